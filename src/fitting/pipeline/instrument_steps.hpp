#pragma once
// Instrument steps of the flat pipeline and one traits struct per instrument
// kind: irradiance of the model on the instrument's grid -> y_sim on the
// output grid.
//
// Templated over the spectrum scalar R: interpolations and quadratures are
// linear with constant weights and run on R directly; FFT convolutions run in
// double: the value plane first (it decides the clamp mask), then each tangent
// plane that is not all zeros in a real-input transform of its own
// (tangent_convolution.hpp).  Every decision (indices, windows, cursors,
// clamps) comes from constants or values, and each step can write it into a
// record for its reverse pass (an optional last argument, a no-op when null).
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "ad/scalar.hpp"
#include "fitting/const_data.hpp"
#include "fitting/pipeline/kept_vector.hpp"
#include "fitting/pipeline/model_traits.hpp"
#include "instruments/aryelle_quadrature.hpp"
#include "instruments/chemcam_rules.hpp"
#include "instruments/fft_inplace.hpp"
#include "instruments/instrument_kernels.hpp"
#include "instruments/sloping_step.hpp"
#include "instruments/voigt_step.hpp"

namespace corvane {

// Decisions of the Aryelle step: the window of each output sample on the fine grid.
struct AryelleStepRecord {
    std::vector<AryelleWindow> windows;
};

// The Voigt step (voigt_step.hpp) of the block's Generic kernel on its fine
// grid, onto the n_out wavelengths.  The convolved grid goes to `work` when
// given (it may be the irradiance itself, then overwritten), else to a vector
// of its own.
template <class R>
void generic_instrument_y_sim(const std::vector<R>& irradiance, const EnzymeConstData* cd, const double* wl,
                              int64_t n_out, std::vector<R>& y_sim, ConvolutionStepRecord* record = nullptr,
                              std::vector<R>* work = nullptr) {
    std::vector<R> local;
    const VoigtStepConstants constants{cd->fine_wavelengths[0], cd->fine_step, cd->kernel_spectrum.data(),
                                       cd->fft_length};
    voigt_step<R>(constants, irradiance, work ? *work : local, wl, n_out, nullptr, y_sim.data(), record);
}

// The Sloping step's constants, read from the block: width law w = a lambda' + b
// (nm), the transformed grid's wavelengths lambda'[0 .. d) (the block's fine
// grid), the kernel spectrum and the transform length N.
inline SlopingStepConstants sloping_constants(const EnzymeConstData* cd) {
    return SlopingStepConstants{cd->sloping_sigma_slope, cd->sloping_sigma_intercept, cd->fine_wavelengths.data(),
                                cd->sloping_n,           cd->kernel_spectrum.data(),  cd->fft_length};
}

// The flat pipeline's Sloping step (sloping_step.hpp, clamped at 0).  The
// convolved grid goes to `work` when given (it may be the irradiance itself,
// then overwritten), else to a vector of its own.
template <class R>
void sloping_instrument_y_sim(const std::vector<R>& irradiance, const EnzymeConstData* cd, const double* wl,
                              int64_t n_out, std::vector<R>& y_sim, SlopingStepRecord* record = nullptr,
                              std::vector<R>* work = nullptr) {
    std::vector<R> local;
    sloping_step<R>(sloping_constants(cd), irradiance.data(), work ? *work : local, wl, n_out, SlopingClamp::at_zero,
                    y_sim.data(), record);
}

// The Aryelle quadrature (instrument_kernels.hpp) of the irradiance on the
// block's grid (aryelle_fine_grid) onto the n_out wavelengths: each sample is
// the Gaussian of standard deviation aryelle_sigma_slope * lambda +
// aryelle_sigma_intercept (nm) integrated by the trapezoid rule over the fine
// points strictly inside its +-4 sigma window, the weights of unit sum.
// Linear with constant weights: every plane of R takes the same ones.
template <class R>
void aryelle_instrument_y_sim(const std::vector<R>& irradiance, const EnzymeConstData* cd, const double* wl,
                              int64_t n_out, std::vector<R>& y_sim, AryelleStepRecord* record = nullptr) {
    const double* fine = cd->fine_wavelengths.data();
    std::vector<AryelleWindow> windows =
        aryelle_windows(wl, n_out, cd->aryelle_sigma_slope, cd->aryelle_sigma_intercept, fine, cd->n_fine);
    aryelle_quadrature<R>(wl, n_out, cd->aryelle_sigma_slope, cd->aryelle_sigma_intercept, fine, cd->n_fine, windows,
                          irradiance.data(), y_sim.data());
    if (record) record->windows = std::move(windows);
}

// One ChemCam detector: the Voigt step (voigt_step.hpp) on its fine grid,
// onto its output samples y_sim[out_offset ..), times its scale (finite, as
// the block is built), a product that leaves double precision refused naming
// the scale (check_scaled_samples).  conv is work space (it may be the
// irradiance itself, then overwritten).
template <class R>
void ccd_range_y_sim(const std::vector<R>& irradiance, const CCDRange& range, const R& scale, std::vector<R>& conv,
                     R* y_sim, ConvolutionStepRecord* record = nullptr) {
    const VoigtStepConstants constants{range.fine_wavelengths[0], range.fine_step, range.kernel_spectrum.data(),
                                       range.fft_length};
    const double* wl = range.out_wavelengths.data();
    R* y = y_sim + range.out_offset;
    voigt_step<R>(constants, irradiance, conv, wl, range.n_out, &scale, y, record);
    // The samples before the scale, as voigt_step formed them (read only on a refusal).
    const auto unscaled = [&](int64_t i) {
        return interpolated(
            conv, uniform_grid_position(wl[i], constants.x0, constants.step, static_cast<int64_t>(conv.size())));
    };
    check_scaled_samples(range.detector, value(scale), y, range.n_out, unscaled, wl, range.out_offset);
}

// Where a step keeps the model's irradiance: a vector of its own, or for a
// dual scalar (a Jacobian pass) storage the process keeps (kept_vector.hpp).
template <class T>
struct OwnVector {
    std::vector<T> v;
    std::vector<T>& get() { return v; }
};
template <class R>
using IrradianceStorage = std::conditional_t<(plane_count<R>() > 1), KeptVector<R>, OwnVector<R>>;

// First slot of the instrument's own parameters (InstrumentTraits::PARAMETER_COUNT
// of them): after the model block and the free scale.
template <class M>
int64_t instrument_slot(const EnzymeConstData& cd) {
    return M::block_length(cd) + (cd.free_scale ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Instrument traits: compute_y_sim<ModelTraits>(params, aki, stark_mult, block, y_sim).
// y_sim holds n_out entries (zeros) on entry.
// ---------------------------------------------------------------------------

struct GenericInstrumentTraits {
    static constexpr int32_t kind = static_cast<int32_t>(InstrumentKind::GenericSpectrometer);
    static constexpr int64_t PARAMETER_COUNT = 0;

    template <class M, class S, class L>
    static void compute_y_sim(const S* params, const L* aki, const L* stark, const EnzymeConstData* cd,
                              std::vector<spectrum_scalar_t<S, L>>& y_sim) {
        IrradianceStorage<spectrum_scalar_t<S, L>> storage;
        std::vector<spectrum_scalar_t<S, L>>& irr = storage.get();
        M::template compute_irradiance<S, L>(params, cd, cd->fine_wavelengths.data(), cd->n_fine, cd->fine_lines, irr,
                                             aki, stark);
        generic_instrument_y_sim(irr, cd, cd->out_wavelengths.data(), cd->n_out, y_sim, nullptr, &irr);  // in place
    }
};

struct SlopingInstrumentTraits {
    static constexpr int32_t kind = static_cast<int32_t>(InstrumentKind::SlopingSpectrometer);
    static constexpr int64_t PARAMETER_COUNT = 0;

    template <class M, class S, class L>
    static void compute_y_sim(const S* params, const L* aki, const L* stark, const EnzymeConstData* cd,
                              std::vector<spectrum_scalar_t<S, L>>& y_sim) {
        IrradianceStorage<spectrum_scalar_t<S, L>> storage;
        std::vector<spectrum_scalar_t<S, L>>& irr = storage.get();  // on the Sloping grid (the block's fine grid)
        M::template compute_irradiance<S, L>(params, cd, cd->fine_wavelengths.data(), cd->n_fine, cd->fine_lines, irr,
                                             aki, stark);
        sloping_instrument_y_sim(irr, cd, cd->out_wavelengths.data(), cd->n_out, y_sim, nullptr, &irr);  // in place
    }
};

// One generic convolution per detector on its own fine grid, scaled by
// (1, scale_vio, scale_visnir) from the parameter vector; samples outside every
// detector keep their zeros.
struct ChemCamInstrumentTraits {
    static constexpr int32_t kind = static_cast<int32_t>(InstrumentKind::ChemCam);
    static constexpr int64_t PARAMETER_COUNT = 2;  // scale_vio, scale_visnir

    // Slot of the VIO scale (VISNIR follows): the instrument's first slot.
    template <class M>
    static int64_t scale_slot(const EnzymeConstData& cd) {
        return instrument_slot<M>(cd);
    }

    // Scale of detector r: 1 for the first, then the parameters.
    template <class R, class S>
    static R range_scale(const S* params, int64_t slot, std::size_t r) {
        return r == 0 ? R(1.0) : R(params[slot + static_cast<int64_t>(r) - 1]);
    }

    template <class M, class S, class L>
    static void compute_y_sim(const S* params, const L* aki, const L* stark, const EnzymeConstData* cd,
                              std::vector<spectrum_scalar_t<S, L>>& y_sim) {
        using R = spectrum_scalar_t<S, L>;
        const int64_t slot = scale_slot<M>(*cd);
        IrradianceStorage<R> storage;
        std::vector<R>& irr = storage.get();
        for (std::size_t r = 0; r < cd->ccd_ranges.size(); ++r) {
            const CCDRange& range = cd->ccd_ranges[r];
            if (range.n_out <= 0) continue;
            M::template compute_irradiance<S, L>(params, cd, range.fine_wavelengths.data(), range.n_fine,
                                                 range.fine_lines, irr, aki, stark);
            try {
                ccd_range_y_sim<R>(irr, range, range_scale<R>(params, slot, r), irr, y_sim.data());  // in place
            } catch (ScaledSampleRefusal& refused) {
                // Where no later detector holds samples, the spectrum at the
                // scale's bound is known, for the road to check.
                bool later = false;
                for (std::size_t q = r + 1; q < cd->ccd_ranges.size(); ++q)
                    later = later || cd->ccd_ranges[q].n_out > 0;
                if (!later) refused.keep_spectrum(y_sim.data(), cd->n_out);
                throw;
            }
        }
    }
};

struct AryelleInstrumentTraits {
    static constexpr int32_t kind = static_cast<int32_t>(InstrumentKind::Aryelle);
    static constexpr int64_t PARAMETER_COUNT = 0;

    template <class M, class S, class L>
    static void compute_y_sim(const S* params, const L* aki, const L* stark, const EnzymeConstData* cd,
                              std::vector<spectrum_scalar_t<S, L>>& y_sim) {
        IrradianceStorage<spectrum_scalar_t<S, L>> storage;
        std::vector<spectrum_scalar_t<S, L>>& irr = storage.get();
        M::template compute_irradiance<S, L>(params, cd, cd->fine_wavelengths.data(), cd->n_fine, cd->fine_lines, irr,
                                             aki, stark);
        aryelle_instrument_y_sim(irr, cd, cd->out_wavelengths.data(), cd->n_out, y_sim);
    }
};

}  // namespace corvane
