#include "instruments/sloping_spectrometer.hpp"

#include <complex>

#include "atomic_data/settings.hpp"
#include "instruments/fft.hpp"
#include "instruments/instrument_kernels.hpp"
#include "instruments/kernel_cache.hpp"
#include "instruments/work_buffer.hpp"
#include "models/line_checks.hpp"

namespace corvane {

Eigen::VectorXd SlopingSpectrometer::calculate_spectrum(const Eigen::VectorXd& wavelengths,
                                                        const PlasmaModel& model) const {
    const SlopingLaw law = sloping_law(wavelengths, fwhm_slope, fwhm_intercept);
    check_model_and_lines(model, Populations::line_list);
    // The u grid resolves the narrowest line as the model's fine grid does; its
    // sizes are checked before the model is evaluated.
    const SlopingGrid grid =
        build_sloping_grid(wavelengths, law, model.fine_grid_step(wavelengths), checked_accuracy());
    const Eigen::Index n = grid.points;
    const std::int64_t n_fft = grid.fft_length, half = grid.half_width;
    Eigen::VectorXd lam(n);
    sloping_points(grid, lam.data());
    const Eigen::VectorXd irr = irradiance_on(model, lam, lines_of(wavelengths));

    // Signal in u: irradiance times d lambda / du = a lambda' + b, zero-padded;
    // with the wrapped kernel and n_fft >= n + 2h the circular product is the
    // linear, centred convolution.  The buffer is the thread's own, reused.
    WorkBuffer buffer(n_fft);
    Eigen::Map<Eigen::VectorXcd> signal(buffer.data(), n_fft);
    physics::parallel_for(0, n_fft, physics::grain::COPY, [&](Eigen::Index k) {
        signal[k] = std::complex<double>(k < n ? law.sigma(lam[k]) * irr[k] : 0.0, 0.0);
    });
    const double du = grid.du;
    const auto kernel = cached_kernel_spectrum(KernelKey{KernelKind::ClassSloping, {du}, {half, n_fft}}, [=] {
        Eigen::VectorXcd k = wrap_kernel(sloping_kernel(du, half), half, n_fft);
        fft(k);
        return KernelSpectrum(k.data(), k.data() + k.size());
    });
    class_fft(signal.data(), n_fft);
    multiply_spectrum(signal, kernel->data());
    class_ifft(signal.data(), n_fft);

    // Back to d/d lambda (division by a lambda' + b) at the samples the
    // interpolation reads, with a cursor that only moves forward.
    const auto z = [&](Eigen::Index k) { return signal[k].real() / law.sigma(lam[k]); };
    Eigen::VectorXd out(wavelengths.size());
    Eigen::Index c = 0;
    for (Eigen::Index j = 0; j < wavelengths.size(); ++j) {
        while (c < n - 2 && wavelengths[j] > lam[c + 1]) ++c;
        const double f = (wavelengths[j] - lam[c]) / (lam[c + 1] - lam[c]);
        out[j] = (1.0 - f) * z(c) + f * z(c + 1);
    }
    return out;
}

std::shared_ptr<Instrument> SlopingSpectrometer::clone() const { return std::make_shared<SlopingSpectrometer>(*this); }

}  // namespace corvane
