#pragma once
// Recorded forward passes (augmented_*) and reverse passes (reverse_*) of the
// flat pipeline's instrument steps and of its in-place FFT, shared by every
// reverse-mode family.  The irradiance is the only active input (plus the
// ChemCam detector scale); kernels, grids and the block are constants.
//
// Contract of every pair:
// - the augmented pass runs the pipeline's own step with its recorder, so it
//   writes exactly the primal step's values, and returns a record of what its
//   reverse pass needs: clamp masks, interpolation positions, window bounds,
//   unscaled detector values (all as the step recorded them) and where the
//   input shadow lies; never a tape of FFT stages;
// - the reverse pass reads every entry of its output adjoint once and sets it
//   to 0, adds (+=) the transpose of the step into the input shadow, and frees
//   its record, which it takes by rvalue (pass std::move(record));
// - reverse passes run in the opposite order of their augmented passes, with
//   the n_out of their augmented pass; a shadow named by a record, the block
//   and the wavelengths must keep their storage until that record's reverse
//   pass has run.
// Complex shadows hold d/d(real part) + i d/d(imaginary part); the transpose of
// a product with a constant c multiplies by conj(c).
#include <complex>
#include <cstdint>
#include <vector>

#include "fitting/const_data.hpp"
#include "fitting/pipeline/instrument_steps.hpp"

namespace corvane {

// ---------------------------------------------------------------------------
// In-place transforms fft_forward / fft_inverse.
// ---------------------------------------------------------------------------

// Only the length: the transforms are linear with constant twiddles, so their
// reverse passes run the same networks again (on conjugated data) instead of
// reading a tape.
struct FftRecord {
    int64_t n = 0;
};

// Transform data in place exactly as fft_forward / fft_inverse do.
FftRecord augmented_fft_forward(std::complex<double>* data, int64_t n);
FftRecord augmented_fft_inverse(std::complex<double>* data, int64_t n);

// d_data holds the adjoint of the transform's output on entry and the adjoint
// of its input on return (in place): reverse_fft_forward gives
// sum_k d_k e^(-2 pi i jk/n) (unscaled), reverse_fft_inverse
// (1/n) sum_k d_k e^(+2 pi i jk/n).
void reverse_fft_forward(std::complex<double>* d_data, int64_t n, FftRecord&& record);
void reverse_fft_inverse(std::complex<double>* d_data, int64_t n, FftRecord&& record);

// ---------------------------------------------------------------------------
// Clamped FFT convolution (fft_convolve_real), the core of the Generic step and
// of each ChemCam detector.
// ---------------------------------------------------------------------------

// What the transpose of signal -> max(Re fft_inverse(K . fft_forward(pad(signal))), 0) needs.
struct ClampedConvolutionTape {
    const std::complex<double>* kernel_spectrum = nullptr;  // fft_length values, constant
    int64_t fft_length = 0;
    std::vector<unsigned char> kept;  // per output sample: 1 where Re > 0 (strictly)
};

// Reads and zeroes d_out[0 .. n), n = tape.kept.size(); adds the transposed
// convolution into d_signal[0 .. n).
void reverse_clamped_convolution(const ClampedConvolutionTape& tape, double* d_out, double* d_signal);

struct FftConvolveRecord {
    ClampedConvolutionTape tape;
    double* d_signal = nullptr;
    std::vector<double>* d_out = nullptr;
    std::size_t d_out_previous_size = 0;  // restored by the reverse pass
};

// out = fft_convolve_real(signal, ...); d_out is resized with out to the
// signal length (grown entries 0).  d_signal holds at least signal.size()
// values (std::invalid_argument otherwise); a transform longer than a vector
// of complex values can hold raises std::length_error; both before anything
// is written.
FftConvolveRecord augmented_fft_convolve_real(const std::vector<double>& signal, std::vector<double>& d_signal,
                                              const std::vector<std::complex<double>>& kernel_spectrum,
                                              int64_t fft_length, std::vector<double>& out, std::vector<double>& d_out);

// Reads and zeroes d_out[0 .. n) (the entry has added its interpolation and
// scale adjoints there), adds into d_signal, restores d_out's previous length.
// The one argument form serves every family: the record names both shadows.
void reverse_fft_convolve_real(FftConvolveRecord&& record);

// ---------------------------------------------------------------------------
// GenericSpectrometer step: convolution on the fine grid, then interpolation.
// ---------------------------------------------------------------------------

struct GenericInstrumentRecord {
    ClampedConvolutionTape tape;
    std::vector<InterpolationPoint> positions;  // per output sample
    double* d_irradiance = nullptr;             // n_fine values
};

// y_sim[0 .. n_out) = generic_instrument_y_sim(irradiance, ...); d_irradiance
// (at least irradiance.size() values) is only remembered.
GenericInstrumentRecord augmented_generic_instrument_y_sim(const std::vector<double>& irradiance,
                                                           std::vector<double>& d_irradiance,
                                                           const EnzymeConstData* const_data, const double* wavelengths,
                                                           int64_t n_out, std::vector<double>& y_sim);

void reverse_generic_instrument_y_sim(int64_t n_out, double* dy_sim, GenericInstrumentRecord&& record);

// ---------------------------------------------------------------------------
// SlopingSpectrometer step: weight w_m = a lambda'_m + b, zero-padded
// convolution with the wrapped unit Gaussian of the transformed wavelength, division by w_m, clamp at
// 0, forward-cursor interpolation.
// ---------------------------------------------------------------------------

struct SlopingInstrumentRecord {
    const EnzymeConstData* const_data = nullptr;  // w_m is recomputed from it
    ClampedConvolutionTape tape;                  // kernel; per grid sample 1 where q_m > 0 (strictly)
    std::vector<InterpolationPoint> positions;    // final cursor and weight per output sample
    double* d_irradiance = nullptr;               // sloping_n values
};

SlopingInstrumentRecord augmented_sloping_instrument_y_sim(const std::vector<double>& irradiance,
                                                           std::vector<double>& d_irradiance,
                                                           const EnzymeConstData* const_data, const double* wavelengths,
                                                           int64_t n_out, std::vector<double>& y_sim);

void reverse_sloping_instrument_y_sim(int64_t n_out, double* dy_sim, SlopingInstrumentRecord&& record);

// ---------------------------------------------------------------------------
// Aryelle step: trapezoid quadrature of a Gaussian over +-4 sigma of each
// output sample on its fine grid, the weights of unit sum
// (aryelle_quadrature); linear in the irradiance with weights that depend
// only on the grids and the constants.
// ---------------------------------------------------------------------------

// The windows per sample (with 1 / the sum of each one's weights); the
// weights are formed again by the reverse pass (same operations, same values)
// rather than stored per window point.
struct AryelleInstrumentRecord {
    const EnzymeConstData* const_data = nullptr;
    const double* wavelengths = nullptr;
    std::vector<AryelleWindow> windows;  // per output sample, on the fine grid
    double* d_irradiance = nullptr;      // n_fine values
};

// y_sim[0 .. n_out) = aryelle_instrument_y_sim(irradiance, ...); d_irradiance
// (at least n_fine values, std::invalid_argument otherwise) is only
// remembered.  With n_out = 0 it writes nothing.
AryelleInstrumentRecord augmented_aryelle_instrument_y_sim(const std::vector<double>& irradiance,
                                                           std::vector<double>& d_irradiance,
                                                           const EnzymeConstData* const_data, const double* wavelengths,
                                                           int64_t n_out, std::vector<double>& y_sim);

// Reads and zeroes dy_sim[0 .. n_out), adds the transposed quadrature into the
// irradiance shadow; with n_out = 0 nothing is touched.
void reverse_aryelle_instrument_y_sim(int64_t n_out, double* dy_sim, AryelleInstrumentRecord&& record);

// ---------------------------------------------------------------------------
// One ChemCam detector: convolution, interpolation onto its output samples and
// the detector scale (1 for the first detector, a parameter for the others).
// ---------------------------------------------------------------------------

struct CcdRangeRecord {
    FftConvolveRecord convolution;
    int64_t out_offset = 0;
    std::vector<InterpolationPoint> positions;  // per output sample of the range
    std::vector<double> unscaled;               // interpolated value before the scale
    double scale = 1.0;
};

// y_sim[range.out_offset + j] for j < range.n_out, as the pipeline's ChemCam
// step writes them; conv / d_conv are the entry's work vector and its shadow,
// reusable across detectors.  Requires range.n_out > 0.
CcdRangeRecord augmented_ccd_range_y_sim(const std::vector<double>& irradiance, std::vector<double>& d_irradiance,
                                         const CCDRange& range, double scale, std::vector<double>& conv,
                                         std::vector<double>& d_conv, double* y_sim);

// Reads and zeroes the range's dy_sim entries, adds sum_j dy_j * unscaled_j
// into *d_scale (skipped when d_scale is null: scale constant) and the
// transposed convolution into the irradiance shadow.
void reverse_ccd_range_y_sim(double* dy_sim, double* d_scale, CcdRangeRecord&& record);

// The ChemCam output samples outside every detector are constant 0: their
// adjoints are cleared unused.
void discard_chemcam_gap_adjoint(const EnzymeConstData* const_data, double* dy_sim);

}  // namespace corvane
