#pragma once
// The Voigt instrument step, written once: GenericSpectrometer and each ChemCam
// detector on the class road, the flat pipeline's Generic and ChemCam steps,
// their tangent planes (a Jacobian pass) and their recorded passes (the
// reverse families) all call voigt_grid for the grid and the kernel and
// voigt_step for the convolution and the interpolation.
//
// The plasma is convolved on a uniform fine grid that resolves both the
// narrowest line (the model's fine grid) and the instrument function itself
// (voigt_fine_grid), by FFT with the kernel's spectrum; the convolved grid is
// clamped at 0 and interpolated linearly onto the requested wavelengths.
//
// Templated over the spectrum scalar R (double or a dual number): the value
// plane goes through the transform first and decides the clamp; each tangent
// plane that is not all zeros through a real-input transform of its own
// (tangent_convolution.hpp), which follows the value plane's clamp.
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "ad/scalar.hpp"
#include "instruments/fft_inplace.hpp"
#include "instruments/instrument_kernels.hpp"
#include "instruments/interpolation.hpp"
#include "instruments/kernel_cache.hpp"
#include "instruments/tangent_convolution.hpp"
#include "instruments/voigt_rules.hpp"
#include "instruments/work_buffer.hpp"
#include "models/plasma_model.hpp"
#include "physics/parallel.hpp"

namespace corvane {

// The kernel of a Voigt instrument on a grid of n_fine points of this step:
// voigt_profile((i - h) step, sigma, gamma) for i = 0 .. 2h, h = ceil(extent /
// step) (compute_kernel_extent at `accuracy`), scaled to unit sum and wrapped
// circularly over the transform length N >= n_fine + 2h (a power of two), and
// its spectrum by fft_forward, kept between calls.  The half-width and the
// length are refused above the size limit before anything is allocated,
// remedy() saying what to do.
struct VoigtKernel {
    int64_t half_width = 0;
    int64_t fft_length = 0;
    std::shared_ptr<const KernelSpectrum> spectrum;
};
VoigtKernel voigt_kernel(double sigma, double gamma, double accuracy, double step, int64_t n_fine,
                         const std::function<std::string()>& remedy = {});

// The grid and the kernel of one Voigt instrument over a requested grid (at
// least two wavelengths, ascending): the model's fine grid, its step also at
// most voigt_step_bound of the instrument function's FWHM (voigt_rules.hpp;
// the grid of the model alone, bit for bit, where that is already fine
// enough), its step fine[1] - fine[0] and the kernel there.  Everything is
// sized and checked before the model is evaluated: the grid, the kernel and
// the transform are refused above the size limit naming what sets them and
// saying what to do, the kernel beside the grid counted (the span a call may
// have, the FWHM, first spacing or setting that would fit the range).
struct VoigtGrid {
    Eigen::VectorXd fine;
    double step = 0.0;
    VoigtKernel kernel;
};
VoigtGrid voigt_grid(const PlasmaModel& model, const Eigen::VectorXd& wavelengths, double sigma, double gamma,
                     double accuracy);

// The constants of one Voigt step: the uniform grid x0 + k step of n_fine
// points the plasma is given on, the kernel's spectrum and its transform length.
struct VoigtStepConstants {
    double x0 = 0.0;
    double step = 0.0;
    const std::complex<double>* kernel_spectrum = nullptr;
    int64_t fft_length = 0;
};

// Decisions of a clamped convolution followed by linear interpolation (the
// Generic step, one ChemCam detector): the clamp mask per convolved sample and
// the position of every output sample; with a scale also the interpolated
// value before it.
struct ConvolutionStepRecord {
    std::vector<unsigned char> kept;  // 1 where the convolved real part was > 0
    std::vector<InterpolationPoint> positions;
    std::vector<double> unscaled;
};

// Linear convolution by circular FFT of length fft_length (>= signal length +
// kernel support), clamped at 0: out_i = Re > 0 ? Re : 0 (NaN gives 0).  The
// value plane decides the clamp, which the tangent planes
// (convolve_tangent_planes) follow.  When `kept` is given it receives the
// clamp mask (1 where kept).  `out` may be `signal` itself (a convolution in
// place): every plane is read before it is written.  With `wanted` the
// tangent planes are written only where it is 1 (the samples a step reads
// afterwards; elsewhere they keep what `out` held).
template <class R>
void fft_convolve_real(const std::vector<R>& signal, const std::complex<double>* kernel_spectrum, int64_t fft_length,
                       std::vector<R>& out, std::vector<unsigned char>* kept = nullptr,
                       const std::vector<unsigned char>* wanted = nullptr) {
    const int64_t n = static_cast<int64_t>(signal.size());
    std::vector<unsigned char> mask(signal.size(), 0);
    const auto load = [&](int p, int64_t k) { return get_plane(signal[k], p); };
    {
        // The value plane into a transform buffer (refused before `out` is
        // touched when its length is impossible), the convolution, the clamp.
        WorkBuffer buffer(fft_length);
        load_plane(buffer.data(), fft_length, n, [&](int64_t k) { return load(0, k); });
        fft_convolve_plane(buffer.data(), kernel_spectrum, fft_length, false);
        if (&out != &signal) out.assign(signal.size(), R(0.0));
        physics::parallel_for(0, n, physics::grain::COPY, [&](int64_t i) {
            mask[i] = buffer[i].real() > 0.0 ? 1 : 0;
            set_plane(out[i], 0, mask[i] ? buffer[i].real() : 0.0);
        });
    }
    R* o = out.data();
    const unsigned char* w = wanted ? wanted->data() : nullptr;
    convolve_tangent_planes<R>(fft_length, n, kernel_spectrum, load, [&](int first, int count, auto&& get) {
        physics::parallel_for(0, n, physics::grain::COPY / count, [&](int64_t i) {
            if (w && !w[i]) return;
            for (int p = first; p < first + count; ++p) set_plane(o[i], p, mask[i] ? get(p, i) : 0.0);
        });
    });
    if (kept) *kept = std::move(mask);
}

// (1 - phi) c[k] + phi c[k + 1]: c at the position p.
template <class R>
R interpolated(const std::vector<R>& c, const InterpolationPoint& p) {
    return (1.0 - p.phi) * c[p.k] + p.phi * c[p.k + 1];
}

// Linear interpolation of c (m samples on the uniform grid x0 + k step) at the
// n points x, times scale: y[i] = ((1 - phi) c[k] + phi c[k + 1]) * scale, or
// without the product when scale is null.
template <class R>
void interpolate_convolved(const std::vector<R>& c, double x0, double step, const double* x, int64_t n, const R* scale,
                           R* y, ConvolutionStepRecord* record) {
    const int64_t m = static_cast<int64_t>(c.size());
    if (record) {
        record->positions.resize(static_cast<std::size_t>(n));
        if (scale) record->unscaled.resize(static_cast<std::size_t>(n));
    }
    for (int64_t i = 0; i < n; ++i) {
        const InterpolationPoint p = uniform_grid_position(x[i], x0, step, m);
        const R u = interpolated(c, p);
        y[i] = scale ? R(u * *scale) : u;
        if (record) {
            record->positions[static_cast<std::size_t>(i)] = p;
            if (scale) record->unscaled[static_cast<std::size_t>(i)] = value(u);
        }
    }
}

// The samples of a convolved grid (m samples on x0 + k step) that
// interpolate_convolved reads for the n points x: 1 at k and k + 1 of each.
// Empty for a scalar without tangents, whose convolution is written whole.
template <class R>
std::vector<unsigned char> interpolation_support(double x0, double step, const double* x, int64_t n, int64_t m) {
    std::vector<unsigned char> wanted;
    if (plane_count<R>() == 1 || m < 2) return wanted;
    wanted.assign(static_cast<std::size_t>(m), 0);
    for (int64_t i = 0; i < n; ++i) {
        const InterpolationPoint p = uniform_grid_position(x[i], x0, step, m);
        wanted[static_cast<std::size_t>(p.k)] = wanted[static_cast<std::size_t>(p.k + 1)] = 1;
    }
    return wanted;
}

// The Voigt step: the irradiance on the fine grid convolved with the kernel
// (clamped at 0) into `work` (which may be the irradiance itself, then
// overwritten), then interpolated onto the n_out wavelengths wl into y, times
// *scale when given.  With `record`, the clamp mask and the output positions
// (and the values before the scale).
template <class R>
void voigt_step(const VoigtStepConstants& vc, const std::vector<R>& irradiance, std::vector<R>& work, const double* wl,
                int64_t n_out, const R* scale, R* y, ConvolutionStepRecord* record = nullptr) {
    const std::vector<unsigned char> wanted =
        interpolation_support<R>(vc.x0, vc.step, wl, n_out, static_cast<int64_t>(irradiance.size()));
    fft_convolve_real(irradiance, vc.kernel_spectrum, vc.fft_length, work, record ? &record->kept : nullptr,
                      wanted.empty() ? nullptr : &wanted);
    interpolate_convolved<R>(work, vc.x0, vc.step, wl, n_out, scale, y, record);
}

}  // namespace corvane
