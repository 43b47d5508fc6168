#pragma once
// The flat forward pipeline: parameter vector + per-line arrays + constant
// block -> simulated spectrum on the output grid, with plain arrays, static
// dispatch and no virtual calls.  It is the primal of every derivative family.
//
// Scalars.  Model steps are templated over the parameter scalar S and the
// per-line scalar L (A_ki, Stark multipliers); the spectrum scalar is
// R = physics::promote_t<S, L>.  double/double is the primal; a forward-mode
// dual gives tangents.  Instrument steps are templated over R: their
// interpolations and quadratures are linear with constant weights and run on R
// directly; their FFT convolutions run in double, once per plane (value, then
// each tangent), with the clamp mask decided on the value plane.  Every
// decision (indices, windows, cursors, clamps) comes from constants or values.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fitting/const_data.hpp"
#include "fitting/pipeline/fft_inplace.hpp"
#include "ad/scalar.hpp"
#include "physics/line_emission.hpp"

namespace corvane {

template <class S, class L>
using spectrum_scalar_t = physics::promote_t<S, L>;

// ---------------------------------------------------------------------------
// Model traits: irradiance of the plasma at n wavelengths (nm).
// ---------------------------------------------------------------------------

namespace pipeline_detail {

// Transfer through layers in order (layer 0 deepest): every layer attenuates
// what lies before it and adds its own emission.  state(i, T, ne, L, ratios)
// gives layer i's temperature (K), density (m^-3), length (m) and ratios.
template <class S, class L, class State>
void layered_irradiance(const EnzymeConstData* cd, const double* wl, int64_t n,
                        std::vector<spectrum_scalar_t<S, L>>& out, const L* aki, const L* stark, int n_layers,
                        State&& state) {
    using std::exp;
    using R = spectrum_scalar_t<S, L>;
    out.assign(static_cast<std::size_t>(n), R(0.0));
    std::vector<R> eps;
    for (int i = 0; i < n_layers; ++i) {
        const S* block = nullptr;
        S T, ne, len;
        state(i, T, ne, len, block);
        physics::emission_coefficient<S, L>(T, ne, len, block, cd->n_elements, cd, wl, n, eps, aki, stark);
        for (int64_t j = 0; j < n; ++j) {
            const S B = physics::planck_radiance<S>(wl[j], T);
            const R e = exp(((-eps[j]) / B) * len);
            out[j] = e * out[j] + (1.0 - e) * B;
        }
    }
}

}  // namespace pipeline_detail

// (T, ne, L) = params[0..2], ratios at params + 3.
struct LTEModelTraits {
    static int64_t block_length(const EnzymeConstData& cd) { return cd.n_elements + 3; }

    template <class S, class L>
    static void compute_irradiance(const S* params, const EnzymeConstData* cd, const double* wl, int64_t n,
                                   std::vector<spectrum_scalar_t<S, L>>& out, const L* aki, const L* stark) {
        physics::irradiance_lte<S, L>(params[0], params[1], params[2], params + 3, cd->n_elements, cd, wl, n, out,
                                      aki, stark);
    }
};

// Layer i at params + i (N + 3): (T, ne, L), then its ratios under the first layer's names.
struct LTELayersTraits {
    static int64_t block_length(const EnzymeConstData& cd) {
        return static_cast<int64_t>(cd.n_layers) * (cd.n_elements + 3);
    }

    template <class S, class L>
    static void compute_irradiance(const S* params, const EnzymeConstData* cd, const double* wl, int64_t n,
                                   std::vector<spectrum_scalar_t<S, L>>& out, const L* aki, const L* stark) {
        const int64_t stride = cd->n_elements + 3;
        pipeline_detail::layered_irradiance<S, L>(
            cd, wl, n, out, aki, stark, cd->n_layers, [&](int i, S& T, S& ne, S& len, const S*& ratios) {
                const S* b = params + i * stride;
                T = b[0];
                ne = b[1];
                len = b[2];
                ratios = b + 3;
            });
    }
};

// (T_i, ne_i, L_i) = params[3i .. 3i + 2]; shared ratios at params + 3 n_layers.
struct LTESharedLayersTraits {
    static int64_t block_length(const EnzymeConstData& cd) {
        return 3 * static_cast<int64_t>(cd.n_layers) + cd.n_elements;
    }

    template <class S, class L>
    static void compute_irradiance(const S* params, const EnzymeConstData* cd, const double* wl, int64_t n,
                                   std::vector<spectrum_scalar_t<S, L>>& out, const L* aki, const L* stark) {
        const S* shared = params + 3 * static_cast<int64_t>(cd->n_layers);
        pipeline_detail::layered_irradiance<S, L>(
            cd, wl, n, out, aki, stark, cd->n_layers, [&](int i, S& T, S& ne, S& len, const S*& ratios) {
                T = params[3 * i];
                ne = params[3 * i + 1];
                len = params[3 * i + 2];
                ratios = shared;
            });
    }
};

// Ratios at params + 3; the ten time parameters at params[N + 3 .. N + 12]:
// start, end, tau of T, of ne and of L, then the integration time.  Midpoint
// rule over integration_points steps with X(t) = (X_start - X_end) exp(-t/tau) + X_end.
struct LTETimeIntegratedTraits {
    static int64_t block_length(const EnzymeConstData& cd) { return cd.n_elements + 13; }

    template <class S, class L>
    static void compute_irradiance(const S* params, const EnzymeConstData* cd, const double* wl, int64_t n,
                                   std::vector<spectrum_scalar_t<S, L>>& out, const L* aki, const L* stark) {
        using std::exp;
        using R = spectrum_scalar_t<S, L>;
        out.assign(static_cast<std::size_t>(n), R(0.0));
        const int points = cd->integration_points;
        if (points < 1) return;
        const S* ratios = params + 3;
        const S* tp = params + cd->n_elements + 3;
        const S& integration_time = tp[9];
        const S dt = integration_time / static_cast<double>(points);
        const S w = dt / integration_time;
        std::vector<R> irr;
        for (int i = 0; i < points; ++i) {
            const S s = (static_cast<double>(i) + 0.5) * (-dt);
            const S T = exp(s / tp[2]) * (tp[0] - tp[1]) + tp[1];
            const S ne = exp(s / tp[5]) * (tp[3] - tp[4]) + tp[4];
            const S len = exp(s / tp[8]) * (tp[6] - tp[7]) + tp[7];
            physics::irradiance_lte<S, L>(T, ne, len, ratios, cd->n_elements, cd, wl, n, irr, aki, stark);
            for (int64_t j = 0; j < n; ++j) out[j] = irr[j] * w + out[j];
        }
    }
};

// Ratios at params + 3; early (T, ne, L) at params[N + 3 .. N + 5], late at
// params[N + 6 .. N + 8], weight_early at params[N + 9].
struct LTETwoTimeTraits {
    static int64_t block_length(const EnzymeConstData& cd) { return cd.n_elements + 10; }

    template <class S, class L>
    static void compute_irradiance(const S* params, const EnzymeConstData* cd, const double* wl, int64_t n,
                                   std::vector<spectrum_scalar_t<S, L>>& out, const L* aki, const L* stark) {
        using R = spectrum_scalar_t<S, L>;
        const S* ratios = params + 3;
        const S* tp = params + cd->n_elements + 3;
        std::vector<R> early, late;
        physics::irradiance_lte<S, L>(tp[0], tp[1], tp[2], ratios, cd->n_elements, cd, wl, n, early, aki, stark);
        physics::irradiance_lte<S, L>(tp[3], tp[4], tp[5], ratios, cd->n_elements, cd, wl, n, late, aki, stark);
        const S& w = tp[6];
        out.resize(static_cast<std::size_t>(n));
        for (int64_t j = 0; j < n; ++j) out[j] = early[j] * w + late[j] * (1.0 - w);
    }
};

// ---------------------------------------------------------------------------
// Instrument steps.
// ---------------------------------------------------------------------------

// Linear convolution by circular FFT of length fft_length (>= signal length +
// kernel support), clamped at 0: out_i = Re > 0 ? Re : 0 (NaN gives 0).  Runs
// once per plane; the value plane decides the clamp, which the tangent planes
// follow.  When `kept` is given it receives the clamp mask (1 where kept).
template <class R>
void fft_convolve_real(const std::vector<R>& signal, const std::vector<std::complex<double>>& kernel_spectrum,
                       int64_t fft_length, std::vector<R>& out, std::vector<unsigned char>* kept = nullptr) {
    const int64_t n = static_cast<int64_t>(signal.size());
    // Allocate the transform buffer first: a refused size leaves `out` untouched.
    std::vector<std::complex<double>> buffer(static_cast<std::size_t>(fft_length));
    std::vector<unsigned char> mask(signal.size(), 0);
    out.assign(signal.size(), R(0.0));
    for (int p = 0; p < plane_count<R>(); ++p) {
        std::fill(buffer.begin(), buffer.end(), std::complex<double>(0.0, 0.0));
        for (int64_t i = 0; i < n; ++i) buffer[i] = std::complex<double>(get_plane(signal[i], p), 0.0);
        fft_convolve_plane(buffer.data(), kernel_spectrum.data(), fft_length, p > 0);  // tangents: plain products
        for (int64_t i = 0; i < n; ++i) {
            const double re = buffer[i].real();
            if (p == 0) mask[i] = re > 0.0 ? 1 : 0;
            set_plane(out[i], p, mask[i] ? re : 0.0);
        }
    }
    if (kept) *kept = std::move(mask);
}

// Position of x on the uniform grid x0 + k step of m >= 2 points: k = trunc(t)
// clamped to 0 .. m - 2, weight phi = t - k unclamped.  The clamp is taken in
// floating point, so no out-of-range value becomes an integer.
inline void uniform_grid_position(double x, double x0, double step, int64_t m, int64_t& k, double& phi) {
    const double t = (x - x0) / step;
    if (!(t > 0.0))
        k = 0;
    else if (t >= static_cast<double>(m - 1))
        k = m - 2;
    else
        k = std::min<int64_t>(static_cast<int64_t>(t), m - 2);
    phi = t - static_cast<double>(k);
}

// Forward-only cursor over the sloping grid lp[0 .. d): advances `cursor` to
// the segment of x (it never moves back between calls) and gives its index k
// and unclamped weight phi; k = d - 1 (phi 0) when the grid has one sample.
inline void sloping_grid_position(double x, const double* lp, int64_t d, int64_t& cursor, int64_t& k, double& phi) {
    while (cursor < d - 2 && x > lp[cursor + 1]) ++cursor;
    if (cursor < d - 1) {
        k = cursor;
        phi = (x - lp[cursor]) / (lp[cursor + 1] - lp[cursor]);
    } else {
        k = d - 1;
        phi = 0.0;
    }
}

// Convolution with the block's Voigt kernel on the fine grid, then linear
// interpolation onto the n_out wavelengths.
template <class R>
void generic_instrument_y_sim(const std::vector<R>& irradiance, const EnzymeConstData* cd, const double* wl,
                              int64_t n_out, std::vector<R>& y_sim) {
    std::vector<R> c;
    fft_convolve_real(irradiance, cd->kernel_spectrum, cd->fft_length, c);
    const int64_t m = static_cast<int64_t>(c.size());
    for (int64_t i = 0; i < n_out; ++i) {
        int64_t k;
        double phi;
        uniform_grid_position(wl[i], cd->fine_wavelengths[0], cd->fine_step, m, k, phi);
        y_sim[i] = (1.0 - phi) * c[k] + phi * c[k + 1];
    }
}

// Sloping instrument on the uniform u grid: signal (a lambda' + b) irr, circular
// convolution with the stored (unwrapped) kernel, half-length shift, division
// by (a lambda' + b), clamp at 0, then a forward-only cursor interpolation onto
// the output wavelengths.  `kept` receives the clamp mask when given.
template <class R>
void sloping_instrument_y_sim(const std::vector<R>& irradiance, const EnzymeConstData* cd, const double* wl,
                              int64_t n_out, std::vector<R>& y_sim, std::vector<unsigned char>* kept = nullptr) {
    const double a = cd->sloping_sigma_slope;
    const double b = cd->sloping_sigma_intercept;
    const double* lp = cd->sloping_wavelengths.data();
    const int64_t d = cd->sloping_n;
    const int64_t N = cd->fft_length;
    const int64_t half = N / 2;
    std::vector<std::complex<double>> buffer(static_cast<std::size_t>(N));
    std::vector<R> z(static_cast<std::size_t>(d), R(0.0));
    std::vector<unsigned char> mask(static_cast<std::size_t>(d), 0);
    for (int p = 0; p < plane_count<R>(); ++p) {
        std::fill(buffer.begin(), buffer.end(), std::complex<double>(0.0, 0.0));
        for (int64_t k = 0; k < d; ++k)
            buffer[k] = std::complex<double>((lp[k] * a + b) * get_plane(irradiance[k], p), 0.0);
        fft_convolve_plane(buffer.data(), cd->kernel_spectrum.data(), N, p > 0);  // tangents: plain products
        for (int64_t k = 0; k < d; ++k) {
            // shifted_k = buffer_(k + N/2 mod N)
            const int64_t src = k < half ? k + half : k - half;
            const double zk = buffer[src].real() / (lp[k] * a + b);
            if (p == 0) mask[k] = zk > 0.0 ? 1 : 0;
            set_plane(z[k], p, mask[k] ? zk : 0.0);
        }
    }
    int64_t cursor = 0;
    for (int64_t i = 0; i < n_out; ++i) {
        int64_t k;
        double phi;
        sloping_grid_position(wl[i], lp, d, cursor, k, phi);
        y_sim[i] = k < d - 1 ? (1.0 - phi) * z[k] + phi * z[k + 1] : z[d - 1];
    }
    if (kept) *kept = std::move(mask);
}

// Trapezoid quadrature of the Gaussian of standard deviation
// aryelle_sigma_slope * lambda + aryelle_sigma_intercept (nm) over the samples
// strictly inside +-4 sigma of each output wavelength; the last sample is 0.
template <class R>
void aryelle_instrument_y_sim(const std::vector<R>& irradiance, const EnzymeConstData* cd, const double* wl,
                              int64_t n_out, std::vector<R>& y_sim) {
    for (int64_t i = 0; i + 1 < n_out; ++i) {
        const double sigma = cd->aryelle_sigma_slope * wl[i] + cd->aryelle_sigma_intercept;
        const int64_t p = std::upper_bound(wl, wl + n_out, wl[i] - 4.0 * sigma) - wl;
        const int64_t q = std::lower_bound(wl, wl + n_out, wl[i] + 4.0 * sigma) - wl;
        R sum(0.0);
        for (int64_t j = p + 1; j < q; ++j) {
            const double k0 = physics::voigt_profile(wl[i] - wl[j - 1], sigma, 0.0);
            const double k1 = physics::voigt_profile(wl[i] - wl[j], sigma, 0.0);
            sum = sum + (k0 * irradiance[j - 1] + k1 * irradiance[j]) * ((wl[j] - wl[j - 1]) * 0.5);
        }
        y_sim[i] = sum;
    }
    if (n_out >= 1) y_sim[n_out - 1] = R(0.0);
}

// ---------------------------------------------------------------------------
// Instrument traits: compute_y_sim<ModelTraits>(params, aki, stark_mult, block, y_sim).
// y_sim holds n_out entries (zeros) on entry.
// ---------------------------------------------------------------------------

struct GenericInstrumentTraits {
    template <class M, class S, class L>
    static void compute_y_sim(const S* params, const L* aki, const L* stark, const EnzymeConstData* cd,
                              std::vector<spectrum_scalar_t<S, L>>& y_sim) {
        std::vector<spectrum_scalar_t<S, L>> irr;
        M::template compute_irradiance<S, L>(params, cd, cd->fine_wavelengths.data(), cd->n_fine, irr, aki, stark);
        generic_instrument_y_sim(irr, cd, cd->out_wavelengths.data(), cd->n_out, y_sim);
    }
};

struct SlopingInstrumentTraits {
    template <class M, class S, class L>
    static void compute_y_sim(const S* params, const L* aki, const L* stark, const EnzymeConstData* cd,
                              std::vector<spectrum_scalar_t<S, L>>& y_sim) {
        std::vector<spectrum_scalar_t<S, L>> irr;  // on the Sloping grid (the block's fine grid)
        M::template compute_irradiance<S, L>(params, cd, cd->fine_wavelengths.data(), cd->n_fine, irr, aki, stark);
        sloping_instrument_y_sim(irr, cd, cd->out_wavelengths.data(), cd->n_out, y_sim);
    }
};

struct AryelleInstrumentTraits {
    template <class M, class S, class L>
    static void compute_y_sim(const S* params, const L* aki, const L* stark, const EnzymeConstData* cd,
                              std::vector<spectrum_scalar_t<S, L>>& y_sim) {
        std::vector<spectrum_scalar_t<S, L>> irr;
        M::template compute_irradiance<S, L>(params, cd, cd->out_wavelengths.data(), cd->n_out, irr, aki, stark);
        aryelle_instrument_y_sim(irr, cd, cd->out_wavelengths.data(), cd->n_out, y_sim);
    }
};

// One generic convolution per detector on its own fine grid, scaled by
// (1, scale_vio, scale_visnir) from the parameter vector; samples outside every
// detector keep their zeros.
struct ChemCamInstrumentTraits {
    template <class M, class S, class L>
    static void compute_y_sim(const S* params, const L* aki, const L* stark, const EnzymeConstData* cd,
                              std::vector<spectrum_scalar_t<S, L>>& y_sim) {
        using R = spectrum_scalar_t<S, L>;
        const int64_t base = M::block_length(*cd) + (cd->free_scale ? 1 : 0);
        std::vector<R> irr, c;
        for (std::size_t r = 0; r < cd->ccd_ranges.size(); ++r) {
            const CCDRange& range = cd->ccd_ranges[r];
            if (range.n_out <= 0) continue;
            const R scale = r == 0 ? R(1.0) : R(params[base + static_cast<int64_t>(r) - 1]);
            M::template compute_irradiance<S, L>(params, cd, range.fine_wavelengths.data(), range.n_fine, irr, aki,
                                                 stark);
            fft_convolve_real(irr, range.kernel_spectrum, range.fft_length, c);
            for (int64_t j = 0; j < range.n_out; ++j) {
                int64_t k;
                double phi;
                uniform_grid_position(range.out_wavelengths[j], range.fine_wavelengths[0], range.fine_step,
                                      range.n_fine, k, phi);
                y_sim[range.out_offset + j] = ((1.0 - phi) * c[k] + phi * c[k + 1]) * scale;
            }
        }
    }
};

// ---------------------------------------------------------------------------
// Wrappers and the pipeline loss of one (model, instrument) pair.
// ---------------------------------------------------------------------------

// y_out[0 .. n_out) = the simulated spectrum (primal of the Jacobian family).
template <class M, class I, class S, class L, class R>
void compute_y_sim_into(const S* params, const L* aki, const L* stark, const EnzymeConstData* cd, R* y_out) {
    std::vector<spectrum_scalar_t<S, L>> y(static_cast<std::size_t>(cd->n_out), spectrum_scalar_t<S, L>(0.0));
    I::template compute_y_sim<M, S, L>(params, aki, stark, cd, y);
    for (int64_t i = 0; i < cd->n_out; ++i) y_out[i] = y[i];
}

// y_out[i] += simulated spectrum (primal of the vector-Jacobian families).
template <class M, class I, class S, class L, class R>
void accumulate_y_sim(const S* params, const L* aki, const L* stark, const EnzymeConstData* cd, R* y_out) {
    std::vector<spectrum_scalar_t<S, L>> y(static_cast<std::size_t>(cd->n_out), spectrum_scalar_t<S, L>(0.0));
    I::template compute_y_sim<M, S, L>(params, aki, stark, cd, y);
    for (int64_t i = 0; i < cd->n_out; ++i) y_out[i] = y_out[i] + y[i];
}

// Loss of the flat road for one pair: simulate, then the loss kernel with the
// free scale taken from the parameter vector right after the model block.
template <class M, class I, class S, class L>
spectrum_scalar_t<S, L> pipeline_loss_t(const S* params, const L* aki, const L* stark, const EnzymeConstData* cd) {
    using R = spectrum_scalar_t<S, L>;
    std::vector<R> y(static_cast<std::size_t>(cd->n_out), R(0.0));
    I::template compute_y_sim<M, S, L>(params, aki, stark, cd, y);
    const R scale = cd->free_scale ? R(params[M::block_length(*cd)]) : R(0.0);
    const double* w = cd->loss_weights.empty() ? nullptr : cd->loss_weights.data();
    return pipeline_loss_kernel_t<R>(y.data(), cd->n_out, cd->y_exp.data(), cd->normalization_type, cd->loss_type,
                                     w, scale, static_cast<int64_t>(cd->loss_weights.size()));
}

template <class M, class I>
double pipeline_loss(double* params, const double* aki, const double* stark_mult, const EnzymeConstData* cd) {
    return pipeline_loss_t<M, I, double, double>(params, aki, stark_mult, cd);
}

// ---------------------------------------------------------------------------
// Dispatch over (model kind, instrument kind): f(ModelTraits{}, InstrumentTraits{}).
// Every flat-pipeline entry and derivative family goes through it; kinds
// outside the tables throw std::logic_error.
// ---------------------------------------------------------------------------

[[noreturn]] void throw_unknown_kinds(const char* who, int32_t model_kind, int32_t instrument_kind);

template <class M, class F>
decltype(auto) dispatch_instrument(const char* who, int32_t model_kind, int32_t instrument_kind, F&& f) {
    switch (instrument_kind) {
        case 0: return f(M{}, GenericInstrumentTraits{});
        case 1: return f(M{}, SlopingInstrumentTraits{});
        case 2: return f(M{}, ChemCamInstrumentTraits{});
        case 3: return f(M{}, AryelleInstrumentTraits{});
        default: throw_unknown_kinds(who, model_kind, instrument_kind);
    }
}

template <class F>
decltype(auto) dispatch_pipeline(const char* who, int32_t model_kind, int32_t instrument_kind, F&& f) {
    switch (model_kind) {
        case 0: return dispatch_instrument<LTEModelTraits>(who, model_kind, instrument_kind, f);
        case 2: return dispatch_instrument<LTELayersTraits>(who, model_kind, instrument_kind, f);
        case 3: return dispatch_instrument<LTETimeIntegratedTraits>(who, model_kind, instrument_kind, f);
        case 4: return dispatch_instrument<LTETwoTimeTraits>(who, model_kind, instrument_kind, f);
        case 5: return dispatch_instrument<LTESharedLayersTraits>(who, model_kind, instrument_kind, f);
        default: throw_unknown_kinds(who, model_kind, instrument_kind);
    }
}

// ---------------------------------------------------------------------------
// The loss table and compute_loss.
// ---------------------------------------------------------------------------

using PipelineLossFn = double (*)(double*, const double*, const double*, const EnzymeConstData*);

// [ModelKind][InstrumentKind]; row 1 is null (ModelKind 1 is never produced).
extern const PipelineLossFn* const PIPELINE_LOSS_TABLE[6];

// Simulated spectrum of an experiment by the flat road (n_out values): the
// block and parameter vector of the experiment through compute_y_sim_into.
std::vector<double> flat_spectrum(const Experiment& experiment);

// Loss of an experiment by the flat road.
double compute_loss(const Experiment& experiment);

}  // namespace corvane
