// Reverse passes of the flat pipeline's instrument steps and transforms.  The
// augmented passes run the pipeline's own step code for their values and only
// add the bookkeeping of their records.
#include "derivatives/instrument_adjoints/instrument_adjoints.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "fitting/pipeline/instrument_steps.hpp"
#include "instruments/fft_inplace.hpp"
#include "instruments/work_buffer.hpp"
#include "physics/parallel.hpp"

namespace corvane {
namespace {

using cplx = std::complex<double>;

// The adjoint of a complex-linear map A is A^H d = conj(A conj(d)) when A is
// symmetric, as both transform matrices are: the reverse of fft_forward is the
// unscaled transform of opposite sign, conj(fft_forward(conj d)), and that of
// fft_inverse is conj(fft_inverse(conj d)), its 1/n scaling included.
void run_conjugated(void (*transform)(cplx*, int64_t), cplx* d, int64_t n, FftRecord&& record) {
    const FftRecord released = std::move(record);
    (void)released;
    physics::parallel_for(0, n, physics::grain::COPY, [&](int64_t i) { d[i] = std::conj(d[i]); });
    transform(d, n);
    physics::parallel_for(0, n, physics::grain::COPY, [&](int64_t i) { d[i] = std::conj(d[i]); });
}

// Transpose of buffer -> fft_inverse(K . fft_forward(buffer)) on N entries, in place.
void reverse_kernel_product(cplx* d_buf, const cplx* kernel_spectrum, int64_t N) {
    reverse_fft_inverse(d_buf, N, FftRecord{N});
    physics::parallel_for(0, N, physics::grain::COPY,
                          [&](int64_t k) { d_buf[k] = std::conj(kernel_spectrum[k]) * d_buf[k]; });
    reverse_fft_forward(d_buf, N, FftRecord{N});
}

// A shadow shorter than its values, refused naming the C++ function called (a
// caller's fault: no public call gets here).
void require_shadow(std::size_t shadow, std::size_t values, const char* function) {
    if (shadow < values)
        throw std::invalid_argument(std::string(function) + ": the shadow holds " + std::to_string(shadow) +
                                    " values for " + std::to_string(values) + " inputs");
}

// Transpose of y_i = ((1 - phi_i) c[k_i] + phi_i c[k_i + 1]) * scale, last
// sample first: reads and zeroes dy[i], adds into d_c and, when d_scale is
// given, dy[i] times the unscaled value u_i into *d_scale.
void reverse_interpolation(const std::vector<InterpolationPoint>& positions, double* dy, double* d_c,
                           double scale = 1.0, const double* unscaled = nullptr, double* d_scale = nullptr) {
    for (int64_t i = static_cast<int64_t>(positions.size()) - 1; i >= 0; --i) {
        const double g = dy[i];
        dy[i] = 0.0;
        if (d_scale) *d_scale += g * unscaled[i];
        const double gs = g * scale;
        const InterpolationPoint& p = positions[static_cast<std::size_t>(i)];
        d_c[p.k + 1] += p.phi * gs;
        d_c[p.k] += (1.0 - p.phi) * gs;
    }
}

}  // namespace

// --- transforms --------------------------------------------------------------

FftRecord augmented_fft_forward(cplx* data, int64_t n) {
    fft_forward(data, n);
    return FftRecord{n};
}

FftRecord augmented_fft_inverse(cplx* data, int64_t n) {
    fft_inverse(data, n);
    return FftRecord{n};
}

void reverse_fft_forward(cplx* d_data, int64_t n, FftRecord&& record) {
    run_conjugated(fft_forward, d_data, n, std::move(record));
}

void reverse_fft_inverse(cplx* d_data, int64_t n, FftRecord&& record) {
    run_conjugated(fft_inverse, d_data, n, std::move(record));
}

// --- clamped convolution -------------------------------------------------------

void reverse_clamped_convolution(const ClampedConvolutionTape& tape, double* d_out, double* d_signal) {
    const int64_t n = static_cast<int64_t>(tape.kept.size());
    WorkBuffer d_buf(tape.fft_length);
    // max(Re z, 0) passes where Re z > 0; the imaginary parts get nothing.
    physics::parallel_for(0, n, physics::grain::COPY, [&](int64_t i) {
        d_buf[i] = tape.kept[static_cast<std::size_t>(i)] ? cplx(d_out[i], 0.0) : cplx(0.0, 0.0);
        d_out[i] = 0.0;
    });
    physics::parallel_for(n, tape.fft_length, physics::grain::COPY, [&](int64_t i) { d_buf[i] = cplx(0.0, 0.0); });
    reverse_kernel_product(d_buf.data(), tape.kernel_spectrum, tape.fft_length);
    // Copy-in of the signal's real parts; the padding's adjoint is dropped.
    physics::parallel_for(0, n, physics::grain::COPY, [&](int64_t i) { d_signal[i] += d_buf[i].real(); });
}

namespace {

// The record of a convolution whose step has run: the step's clamp mask, the
// shadows and d_out's previous length; d_out grows to the signal length.
FftConvolveRecord convolution_record(std::size_t n, std::vector<double>& d_signal,
                                     const std::vector<cplx>& kernel_spectrum, int64_t fft_length,
                                     std::vector<unsigned char>&& kept, std::vector<double>& d_out) {
    FftConvolveRecord record;
    record.tape.kernel_spectrum = kernel_spectrum.data();
    record.tape.fft_length = fft_length;
    record.tape.kept = std::move(kept);
    record.d_signal = d_signal.data();
    record.d_out = &d_out;
    record.d_out_previous_size = d_out.size();
    d_out.resize(n, 0.0);
    return record;
}

// Checks of a recorded convolution, before anything is written.
void check_convolution(std::size_t d_signal, std::size_t signal, int64_t fft_length, const char* function) {
    require_shadow(d_signal, signal, function);
    // The work buffer's length is refused before the caller's output is
    // resized, with the text of the allocation that would fail.
    if (static_cast<std::size_t>(fft_length) > std::vector<cplx>().max_size())
        throw std::length_error("cannot create std::vector larger than max_size()");
}

}  // namespace

FftConvolveRecord augmented_fft_convolve_real(const std::vector<double>& signal, std::vector<double>& d_signal,
                                              const std::vector<cplx>& kernel_spectrum, int64_t fft_length,
                                              std::vector<double>& out, std::vector<double>& d_out) {
    check_convolution(d_signal.size(), signal.size(), fft_length, "augmented_fft_convolve_real");
    std::vector<unsigned char> kept;
    fft_convolve_real(signal, kernel_spectrum.data(), fft_length, out, &kept);
    return convolution_record(signal.size(), d_signal, kernel_spectrum, fft_length, std::move(kept), d_out);
}

void reverse_fft_convolve_real(FftConvolveRecord&& record) {
    const FftConvolveRecord r = std::move(record);
    reverse_clamped_convolution(r.tape, r.d_out->data(), r.d_signal);
    r.d_out->resize(r.d_out_previous_size, 0.0);
}

// --- GenericSpectrometer ---------------------------------------------------------

GenericInstrumentRecord augmented_generic_instrument_y_sim(const std::vector<double>& irradiance,
                                                           std::vector<double>& d_irradiance, const EnzymeConstData* cd,
                                                           const double* wl, int64_t n_out,
                                                           std::vector<double>& y_sim) {
    require_shadow(d_irradiance.size(), irradiance.size(), "augmented_generic_instrument_y_sim");
    ConvolutionStepRecord step;
    generic_instrument_y_sim(irradiance, cd, wl, n_out, y_sim, &step);
    GenericInstrumentRecord record;
    record.tape.kernel_spectrum = cd->kernel_spectrum.data();
    record.tape.fft_length = cd->fft_length;
    record.tape.kept = std::move(step.kept);
    record.positions = std::move(step.positions);
    record.d_irradiance = d_irradiance.data();
    return record;
}

void reverse_generic_instrument_y_sim(int64_t n_out, double* dy_sim, GenericInstrumentRecord&& record) {
    const GenericInstrumentRecord r = std::move(record);
    (void)n_out;  // the record holds one position per output sample
    std::vector<double> d_conv(r.tape.kept.size(), 0.0);
    reverse_interpolation(r.positions, dy_sim, d_conv.data());
    reverse_clamped_convolution(r.tape, d_conv.data(), r.d_irradiance);
}

// --- SlopingSpectrometer ---------------------------------------------------------

SlopingInstrumentRecord augmented_sloping_instrument_y_sim(const std::vector<double>& irradiance,
                                                           std::vector<double>& d_irradiance, const EnzymeConstData* cd,
                                                           const double* wl, int64_t n_out,
                                                           std::vector<double>& y_sim) {
    require_shadow(d_irradiance.size(), static_cast<std::size_t>(cd->sloping_n), "augmented_sloping_instrument_y_sim");
    SlopingStepRecord step;
    sloping_instrument_y_sim(irradiance, cd, wl, n_out, y_sim, &step);
    SlopingInstrumentRecord record;
    record.const_data = cd;
    record.d_irradiance = d_irradiance.data();
    record.tape.kernel_spectrum = cd->kernel_spectrum.data();
    record.tape.fft_length = cd->fft_length;
    record.tape.kept = std::move(step.kept);
    record.positions = std::move(step.positions);
    return record;
}

void reverse_sloping_instrument_y_sim(int64_t n_out, double* dy_sim, SlopingInstrumentRecord&& record) {
    const SlopingInstrumentRecord r = std::move(record);
    (void)n_out;  // the record holds one position per output sample
    const SlopingStepConstants sc = sloping_constants(r.const_data);
    const int64_t d = sc.d;
    // Interpolation (unclamped weights, so outputs beyond the grid extrapolate).
    std::vector<double> d_z(static_cast<std::size_t>(d), 0.0);
    for (int64_t i = static_cast<int64_t>(r.positions.size()) - 1; i >= 0; --i) {
        const double g = dy_sim[i];
        dy_sim[i] = 0.0;
        const InterpolationPoint& p = r.positions[static_cast<std::size_t>(i)];
        if (p.k < d - 1) {
            d_z[p.k + 1] += p.phi * g;
            d_z[p.k] += (1.0 - p.phi) * g;
        } else {
            d_z[d - 1] += g;
        }
    }
    // Division by w_m, then the clamped convolution's transpose (its mask is
    // the recorded one); the signal was w_l * irradiance_l.
    physics::parallel_for(0, d, physics::grain::COPY, [&](int64_t m) { d_z[m] = d_z[m] / sc.width(m); });
    std::vector<double> d_signal(static_cast<std::size_t>(d), 0.0);
    reverse_clamped_convolution(r.tape, d_z.data(), d_signal.data());
    physics::parallel_for(0, d, physics::grain::COPY,
                          [&](int64_t l) { r.d_irradiance[l] += d_signal[l] * sc.width(l); });
}

// --- Aryelle -----------------------------------------------------------------------

AryelleInstrumentRecord augmented_aryelle_instrument_y_sim(const std::vector<double>& irradiance,
                                                           std::vector<double>& d_irradiance, const EnzymeConstData* cd,
                                                           const double* wl, int64_t n_out,
                                                           std::vector<double>& y_sim) {
    require_shadow(d_irradiance.size(), static_cast<std::size_t>(cd->n_fine), "augmented_aryelle_instrument_y_sim");
    AryelleStepRecord step;
    aryelle_instrument_y_sim(irradiance, cd, wl, n_out, y_sim, &step);
    AryelleInstrumentRecord record;
    record.const_data = cd;
    record.wavelengths = wl;
    record.windows = std::move(step.windows);
    record.d_irradiance = d_irradiance.data();
    return record;
}

void reverse_aryelle_instrument_y_sim(int64_t n_out, double* dy_sim, AryelleInstrumentRecord&& record) {
    const AryelleInstrumentRecord r = std::move(record);
    if (n_out < 1) return;  // empty grid: no sample, nothing to read or clear
    const EnzymeConstData* cd = r.const_data;
    aryelle_quadrature_transpose(r.wavelengths, n_out, cd->aryelle_sigma_slope, cd->aryelle_sigma_intercept,
                                 cd->fine_wavelengths.data(), cd->n_fine, r.windows, dy_sim, r.d_irradiance);
    for (int64_t i = 0; i < n_out; ++i) dy_sim[i] = 0.0;
}

// --- ChemCam detectors ------------------------------------------------------------

CcdRangeRecord augmented_ccd_range_y_sim(const std::vector<double>& irradiance, std::vector<double>& d_irradiance,
                                         const CCDRange& range, double scale, std::vector<double>& conv,
                                         std::vector<double>& d_conv, double* y_sim) {
    check_convolution(d_irradiance.size(), irradiance.size(), range.fft_length, "augmented_fft_convolve_real");
    ConvolutionStepRecord step;
    ccd_range_y_sim<double>(irradiance, range, scale, conv, y_sim, &step);
    CcdRangeRecord record;
    record.convolution = convolution_record(irradiance.size(), d_irradiance, range.kernel_spectrum, range.fft_length,
                                            std::move(step.kept), d_conv);
    record.out_offset = range.out_offset;
    record.scale = scale;
    record.positions = std::move(step.positions);
    record.unscaled = std::move(step.unscaled);
    return record;
}

void reverse_ccd_range_y_sim(double* dy_sim, double* d_scale, CcdRangeRecord&& record) {
    CcdRangeRecord r = std::move(record);
    reverse_interpolation(r.positions, dy_sim + r.out_offset, r.convolution.d_out->data(), r.scale, r.unscaled.data(),
                          d_scale);
    reverse_fft_convolve_real(std::move(r.convolution));
}

void discard_chemcam_gap_adjoint(const EnzymeConstData* cd, double* dy_sim) {
    std::vector<unsigned char> covered(static_cast<std::size_t>(cd->n_out), 0);
    for (const CCDRange& range : cd->ccd_ranges)
        for (int64_t j = 0; j < range.n_out; ++j) covered[static_cast<std::size_t>(range.out_offset + j)] = 1;
    for (int64_t i = cd->n_out - 1; i >= 0; --i)
        if (!covered[static_cast<std::size_t>(i)]) dy_sim[i] = 0.0;
}

}  // namespace corvane
