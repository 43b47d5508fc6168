#include "instruments/voigt_step.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "atomic_data/number_text.hpp"
#include "atomic_data/refusal.hpp"
#include "instruments/instrument_kernels.hpp"
#include "physics/constants.hpp"
#include "physics/voigt.hpp"

namespace corvane {

Eigen::VectorXd voigt_fine_grid(const PlasmaModel& model, const Eigen::VectorXd& wavelengths, double sigma,
                                double gamma) {
    const double fwhm = voigt_instrument_fwhm(sigma, gamma);
    return model.build_fine_wavelength_grid(
        wavelengths, fwhm / INSTRUMENT_STEPS_PER_FWHM,
        "the instrument function's FWHM (" + short_number(fwhm) + " nm) / " + number_text(INSTRUMENT_STEPS_PER_FWHM),
        [](double step) {
            return "an instrument function of FWHM at least " +
                   short_number(step * INSTRUMENT_STEPS_PER_FWHM, Rounding::up) + " nm";
        });
}

VoigtKernel voigt_kernel(double sigma, double gamma, double accuracy, double step, int64_t n_fine) {
    VoigtKernel k;
    const double extent = compute_kernel_extent(sigma, gamma, accuracy);
    const int64_t h = kernel_half_width(extent, step);
    // Refused: the span a call may have at this step, its fine grid beside the padding.
    const double room = static_cast<double>(MAX_GRID_POINTS - 1) - 2.0 * static_cast<double>(h);
    const int64_t N = transform_length(
        n_fine + 2 * h, ": the fine grid of " + std::to_string(n_fine) + " points padded by the kernel half-width of " +
                            std::to_string(h) + " points on either side" +
                            (room >= 1.0 ? "; at this step (" + short_number(step) + " nm) a call can span at most " +
                                               short_number(room * step, Rounding::down) + " nm: split the range"
                                         : ""));
    k.half_width = h;
    k.fft_length = N;
    // The spectrum depends on the widths, the step, the half-width and the length.
    k.spectrum = cached_kernel_spectrum(KernelKey{KernelKind::Voigt, {sigma, gamma, step}, {h, N}}, [=] {
        const Eigen::VectorXcd wrapped = wrap_kernel(sample_voigt_kernel(sigma, gamma, step, h), h, N);
        KernelSpectrum spectrum(wrapped.data(), wrapped.data() + wrapped.size());
        fft_forward(spectrum.data(), N);
        return spectrum;
    });
    return k;
}

VoigtGrid voigt_grid(const PlasmaModel& model, const Eigen::VectorXd& wavelengths, double sigma, double gamma,
                     double accuracy) {
    VoigtGrid g;
    g.fine = voigt_fine_grid(model, wavelengths, sigma, gamma);
    const Eigen::Index n_fine = g.fine.size();
    g.step = n_fine >= 2 ? g.fine[1] - g.fine[0] : 0.0;
    if (!(std::isfinite(g.step) && g.step > 0.0))
        throw Refused<std::runtime_error>("the model's fine grid is not uniform and ascending");
    g.kernel = voigt_kernel(sigma, gamma, accuracy, g.step, n_fine);
    return g;
}

}  // namespace corvane
