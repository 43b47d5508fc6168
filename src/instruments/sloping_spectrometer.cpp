#include "instruments/sloping_spectrometer.hpp"

#include <complex>

#include "instruments/fft.hpp"
#include "instruments/instrument_kernels.hpp"
#include "instruments/kernel_cache.hpp"
#include "instruments/work_buffer.hpp"
#include "models/line_checks.hpp"
#include "models/model_checks.hpp"

namespace corvane {

Eigen::VectorXd SlopingSpectrometer::calculate_spectrum(const Eigen::VectorXd& wavelengths,
                                                        const PlasmaModel& model) const {
    return calculate_spectrum(wavelengths, model, "SlopingSpectrometer::calculate_spectrum");
}

Eigen::VectorXd SlopingSpectrometer::calculate_spectrum(const Eigen::VectorXd& wavelengths, const PlasmaModel& model,
                                                        const std::string& caller) const {
    const char* const who = caller.c_str();
    const SlopingGrid grid = build_sloping_grid(wavelengths, fwhm_slope, fwhm_intercept, who);
    check_model_and_lines(model, who, Populations::emission);
    const Eigen::Index n = wavelengths.size();
    const std::int64_t n_fft = transform_length(n, who, ": one point per requested wavelength");
    const Eigen::VectorXd& lam = grid.wavelengths;
    const Eigen::VectorXd irr = irradiance_on(model, lam, who);

    // Signal in u: irradiance times d lambda / du = a lambda' + b.
    WorkBuffer buffer(n_fft);  // the thread's own, reused from call to call
    Eigen::Map<Eigen::VectorXcd> signal(buffer.data(), n_fft);
    physics::parallel_for(0, n_fft, physics::grain::COPY, [&](Eigen::Index k) {
        signal[k] = std::complex<double>(k < n ? (grid.a * lam[k] + grid.b) * irr[k] : 0.0, 0.0);
    });
    const double du = grid.du;
    const auto kernel = cached_kernel_spectrum(KernelKey{KernelKind::ClassSloping, {du}, {n_fft}}, [=] {
        const std::vector<double> g = sloping_kernel(n_fft, du);
        Eigen::VectorXcd k(n_fft);
        for (std::int64_t i = 0; i < n_fft; ++i) k[i] = std::complex<double>(g[i], 0.0);
        fft(k);
        return KernelSpectrum(k.data(), k.data() + k.size());
    });
    class_fft(signal.data(), n_fft);
    multiply_spectrum(signal, kernel->data());
    class_ifft(signal.data(), n_fft);

    // Undo the kernel's centring with a half-length circular shift, back to d/d lambda.
    const std::int64_t half = n_fft / 2;
    Eigen::VectorXd z(n);
    for (Eigen::Index k = 0; k < n; ++k) z[k] = signal[(k + half) % n_fft].real() / (grid.a * lam[k] + grid.b);

    Eigen::VectorXd out(n);
    Eigen::Index c = 0;
    for (Eigen::Index j = 0; j < n; ++j) {
        while (c < n - 2 && wavelengths[j] > lam[c + 1]) ++c;
        const double f = (wavelengths[j] - lam[c]) / (lam[c + 1] - lam[c]);
        out[j] = (1.0 - f) * z[c] + f * z[c + 1];
    }
    return out;
}

std::shared_ptr<Instrument> SlopingSpectrometer::clone() const { return std::make_shared<SlopingSpectrometer>(*this); }

}  // namespace corvane
