#include "instruments/generic_spectrometer.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "atomic_data/settings.hpp"
#include "instruments/fft.hpp"
#include "instruments/instrument_kernels.hpp"

namespace corvane {

Eigen::VectorXd GenericSpectrometer::calculate_spectrum(const Eigen::VectorXd& wavelengths,
                                                        const PlasmaModel& model) const {
    static const char* const who = "GenericSpectrometer::calculate_spectrum";
    check_wavelength_grid(wavelengths, who);
    check_voigt_widths(sigma, gamma, who);

    const Eigen::VectorXd fine = model.build_fine_wavelength_grid(wavelengths);
    const Eigen::Index n_fine = fine.size();
    check_point_count(static_cast<double>(n_fine), "a fine grid", who);
    const double step = n_fine >= 2 ? fine[1] - fine[0] : 0.0;
    if (!(std::isfinite(step) && step > 0.0))
        throw std::runtime_error(std::string(who) + ": the model's fine grid is not uniform and ascending");
    const Eigen::VectorXd irr = irradiance_on(model, fine, who);

    const double extent = compute_kernel_extent(sigma, gamma, get_accuracy());
    const std::int64_t half = kernel_half_width(extent, step, who);
    const std::int64_t n_fft = transform_length(n_fine + 2 * half, who);

    // Zero-padded signal and the wrapped kernel: with n_fft >= n_fine + 2h the
    // circular product is the linear, centred convolution.
    Eigen::VectorXcd signal = Eigen::VectorXcd::Zero(n_fft);
    for (Eigen::Index i = 0; i < n_fine; ++i) signal[i] = std::complex<double>(irr[i], 0.0);
    Eigen::VectorXcd kernel = wrap_kernel(sample_voigt_kernel(sigma, gamma, step, half), half, n_fft);
    fft(signal);
    fft(kernel);
    signal = signal.cwiseProduct(kernel);
    ifft(signal);

    Eigen::VectorXd convolved;
    extract_real_clamp<double>(signal, static_cast<long>(n_fine), convolved);

    Eigen::VectorXd out(wavelengths.size());
    for (Eigen::Index j = 0; j < wavelengths.size(); ++j)
        out[j] = interpolate_uniform(convolved, fine[0], step, wavelengths[j]);
    return out;
}

std::shared_ptr<Instrument> GenericSpectrometer::clone() const {
    return std::make_shared<GenericSpectrometer>(*this);
}

}  // namespace corvane
