#pragma once
// The SlopingSpectrometer step, written once: the class road
// (SlopingSpectrometer::calculate_spectrum), the flat pipeline, its tangent
// planes (a Jacobian pass) and its recorded pass (the reverse families) all
// call sloping_step.  The roads differ in one decision, a parameter: whether
// the deconvolved grid is clamped at 0 (the flat pipeline clamps; the class
// road returns negative values as they are).
//
// Templated over the spectrum scalar R (double or a dual number): the value
// plane goes through the transform of the convolution and decides the clamp;
// each tangent plane that is not all zeros through a real-input transform of
// its own (tangent_convolution.hpp), which follows the value plane's clamp.
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include "ad/scalar.hpp"
#include "instruments/fft_inplace.hpp"
#include "instruments/instrument_kernels.hpp"
#include "instruments/interpolation.hpp"
#include "instruments/kernel_cache.hpp"
#include "instruments/sloping_rules.hpp"
#include "instruments/tangent_convolution.hpp"
#include "instruments/work_buffer.hpp"
#include "physics/parallel.hpp"

namespace corvane {

// Decisions of the Sloping step: clamp mask per grid sample, cursor positions.
struct SlopingStepRecord {
    std::vector<unsigned char> kept;
    std::vector<InterpolationPoint> positions;  // k = d - 1 (phi 0): single-sample grid
};

// Forward-only cursor over the sloping grid lp[0 .. d): advances `cursor` to
// the segment of x (it never moves back between calls) and gives its index k
// and unclamped weight phi; k = d - 1 (phi 0) when the grid has one sample.
// Where the instrument is so narrow at the first wavelength that the grid's
// first points round to the same wavelength, the first wavelength is its
// first point (phi 0, not 0 / 0); every later segment has lp[k] < x.
inline void sloping_grid_position(double x, const double* lp, int64_t d, int64_t& cursor, int64_t& k, double& phi) {
    while (cursor < d - 2 && x > lp[cursor + 1]) ++cursor;
    if (cursor < d - 1) {
        k = cursor;
        phi = x == lp[cursor] ? 0.0 : (x - lp[cursor]) / (lp[cursor + 1] - lp[cursor]);
    } else {
        k = d - 1;
        phi = 0.0;
    }
}

// The constants of one Sloping step: the width law w = a lambda' + b (nm,
// the Gaussian's standard deviation), the transformed grid's wavelengths
// lambda'[0 .. d) and the spectrum of the wrapped, centred unit Gaussian over
// the transform length N.
struct SlopingStepConstants {
    double a, b;
    const double* lp;
    int64_t d;
    const std::complex<double>* kernel_spectrum;
    int64_t N;
    double width(int64_t k) const { return lp[k] * a + b; }
};

// The spectrum (fft_forward) of the transformed grid's unit Gaussian, wrapped
// (wrap_kernel) over its transform length; kept between calls, one for both
// roads.
inline std::shared_ptr<const KernelSpectrum> sloping_kernel_spectrum(const SlopingGrid& g) {
    const double du = g.du;
    const int64_t h = g.half_width, N = g.fft_length;
    return cached_kernel_spectrum(KernelKey{KernelKind::Sloping, {du}, {h, N}}, [=] {
        const Eigen::VectorXcd wrapped = wrap_kernel(sloping_kernel(du, h), h, N);
        KernelSpectrum spectrum(wrapped.data(), wrapped.data() + wrapped.size());
        fft_forward(spectrum.data(), N);
        return spectrum;
    });
}

// Whether the deconvolved grid is clamped at 0 (NaN gives 0).
enum class SlopingClamp : bool { none = false, at_zero = true };

// The Sloping instrument on the uniform grid of the transformed variable:
// signal w irr (irradiance[0 .. d) on lambda'), zero-padded linear
// convolution with the unit Gaussian, division by w, the clamp when asked,
// then a forward-only cursor interpolation onto the n_out wavelengths wl into
// y.  The deconvolved grid goes to z[0 .. d), which may be the irradiance
// itself (every plane is read before it is written), else is sized to d
// zeros once the transform buffer is taken (an impossible transform length is
// refused before it is touched); its tangent planes are written only at the
// samples the interpolation reads (elsewhere z keeps what it held).  With
// `record`, the clamp mask (all 1 without the clamp) and the output positions.
template <class R>
void sloping_step(const SlopingStepConstants& sc, const R* irradiance, std::vector<R>& zv, const double* wl,
                  int64_t n_out, SlopingClamp clamp, R* y, SlopingStepRecord* record = nullptr) {
    const int64_t d = sc.d, N = sc.N;
    const bool clamped = clamp == SlopingClamp::at_zero;
    std::vector<unsigned char> mask(static_cast<std::size_t>(d), 0);
    R* z = nullptr;
    const auto load = [&](int p, int64_t k) { return sc.width(k) * get_plane(irradiance[k], p); };
    // The output positions (constants) first: the tangent planes are needed
    // only at the grid samples the interpolation reads.
    std::vector<InterpolationPoint> positions(static_cast<std::size_t>(n_out));
    std::vector<unsigned char> wanted;
    if (plane_count<R>() > 1) wanted.assign(static_cast<std::size_t>(d), 0);
    int64_t cursor = 0;
    for (int64_t i = 0; i < n_out; ++i) {
        InterpolationPoint& pos = positions[static_cast<std::size_t>(i)];
        sloping_grid_position(wl[i], sc.lp, d, cursor, pos.k, pos.phi);
        if (wanted.empty()) continue;
        wanted[static_cast<std::size_t>(pos.k)] = 1;
        if (pos.k < d - 1) wanted[static_cast<std::size_t>(pos.k + 1)] = 1;
    }
    {
        WorkBuffer buffer(N);
        load_plane(buffer.data(), N, d, [&](int64_t k) { return load(0, k); });
        fft_convolve_plane(buffer.data(), sc.kernel_spectrum, N, false);
        if (zv.data() != irradiance) zv.assign(static_cast<std::size_t>(d), R(0.0));
        z = zv.data();
        physics::parallel_for(0, d, physics::grain::COPY, [&](int64_t k) {
            const double zk = buffer[k].real() / sc.width(k);
            mask[k] = !clamped || zk > 0.0 ? 1 : 0;
            set_plane(z[k], 0, mask[k] ? zk : 0.0);
        });
    }
    convolve_tangent_planes<R>(N, d, sc.kernel_spectrum, load, [&](int first, int count, auto&& get) {
        physics::parallel_for(0, d, physics::grain::COPY / count, [&](int64_t k) {
            if (!wanted[static_cast<std::size_t>(k)]) return;
            for (int p = first; p < first + count; ++p) set_plane(z[k], p, mask[k] ? get(p, k) / sc.width(k) : 0.0);
        });
    });
    for (int64_t i = 0; i < n_out; ++i) {
        const InterpolationPoint& pos = positions[static_cast<std::size_t>(i)];
        y[i] = pos.k < d - 1 ? (1.0 - pos.phi) * z[pos.k] + pos.phi * z[pos.k + 1] : z[d - 1];
    }
    if (record) {
        record->positions = std::move(positions);
        record->kept = std::move(mask);
    }
}

}  // namespace corvane
