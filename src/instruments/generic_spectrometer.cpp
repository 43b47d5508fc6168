#include "instruments/generic_spectrometer.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "atomic_data/refusal.hpp"
#include "atomic_data/settings.hpp"
#include "instruments/fft.hpp"
#include "instruments/instrument_kernels.hpp"
#include "instruments/kernel_cache.hpp"
#include "instruments/work_buffer.hpp"
#include "models/grid_checks.hpp"
#include "models/line_checks.hpp"

namespace corvane {

Eigen::VectorXd GenericSpectrometer::calculate_spectrum(const Eigen::VectorXd& wavelengths,
                                                        const PlasmaModel& model) const {
    check_wavelength_grid(wavelengths);
    check_voigt_widths(sigma, gamma);
    check_model_and_lines(model, Populations::line_list);
    return voigt_instrument_spectrum(sigma, gamma, wavelengths, model, lines_of(wavelengths));
}

Eigen::VectorXd voigt_instrument_spectrum(double sigma, double gamma, const Eigen::VectorXd& wavelengths,
                                          const PlasmaModel& model, const physics::LineRange& lines) {
    const Eigen::VectorXd fine = model.build_fine_wavelength_grid(wavelengths);
    const Eigen::Index n_fine = fine.size();
    check_point_count(static_cast<double>(n_fine), "the fine grid");
    const double step = n_fine >= 2 ? fine[1] - fine[0] : 0.0;
    if (!(std::isfinite(step) && step > 0.0))
        throw Refused<std::runtime_error>("the model's fine grid is not uniform and ascending");
    // The kernel and transform sizes are checked before the model is evaluated.
    const double extent = compute_kernel_extent(sigma, gamma, checked_accuracy());
    const std::int64_t half = kernel_half_width(extent, step);
    const std::int64_t n_fft = transform_length(n_fine + 2 * half, ": the fine grid of " + std::to_string(n_fine) +
                                                                       " points padded by the kernel half-width "
                                                                       "of " +
                                                                       std::to_string(half) + " points on either side");
    const Eigen::VectorXd irr = irradiance_on(model, fine, lines);

    // Zero-padded signal and the wrapped kernel: with n_fft >= n_fine + 2h the
    // circular product is the linear, centred convolution.
    // The transform buffer is one the process keeps from call to call (work_buffer.hpp).
    WorkBuffer buffer(n_fft);
    Eigen::Map<Eigen::VectorXcd> signal(buffer.data(), n_fft);
    physics::parallel_for(0, n_fft, physics::grain::COPY,
                          [&](Eigen::Index i) { signal[i] = std::complex<double>(i < n_fine ? irr[i] : 0.0, 0.0); });
    // The kernel's spectrum depends on the widths, the step, the half-width and the length.
    const double s = sigma, g = gamma;
    const auto kernel = cached_kernel_spectrum(KernelKey{KernelKind::ClassVoigt, {s, g, step}, {half, n_fft}}, [=] {
        Eigen::VectorXcd k = wrap_kernel(sample_voigt_kernel(s, g, step, half), half, n_fft);
        fft(k);
        return KernelSpectrum(k.data(), k.data() + k.size());
    });
    class_fft(signal.data(), n_fft);
    multiply_spectrum(signal, kernel->data());
    class_ifft(signal.data(), n_fft);

    Eigen::VectorXd convolved;
    extract_real_clamp<double>(signal, static_cast<long>(n_fine), convolved);

    Eigen::VectorXd out(wavelengths.size());
    for (Eigen::Index j = 0; j < wavelengths.size(); ++j)
        out[j] = interpolate_uniform(convolved, fine[0], step, wavelengths[j]);
    return out;
}

std::shared_ptr<Instrument> GenericSpectrometer::clone() const { return std::make_shared<GenericSpectrometer>(*this); }

}  // namespace corvane
