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

namespace {

// The largest (4 sigma + 300 gamma) / FWHM of any Voigt instrument function
// (150.0007, where gamma is 223 sigma; 150 for a Lorentzian, 1.7 for a
// Gaussian): compute_kernel_extent's bracket, so its kernel's half-width per
// FWHM at most, whatever sigma and gamma give a FWHM.
constexpr double VOIGT_EXTENT_PER_FWHM = 150.001;

}  // namespace

InstrumentPadding voigt_padding(double sigma, double gamma, double accuracy) {
    InstrumentPadding pad;
    pad.extent = compute_kernel_extent(sigma, gamma, accuracy);
    pad.steps_per_width = INSTRUMENT_STEPS_PER_FWHM;
    pad.extent_per_width = VOIGT_EXTENT_PER_FWHM;
    pad.width = "an instrument function of FWHM";
    return pad;
}

Eigen::VectorXd voigt_fine_grid(const PlasmaModel& model, const Eigen::VectorXd& wavelengths, double sigma,
                                double gamma, const InstrumentPadding& padding) {
    const double fwhm = voigt_instrument_fwhm(sigma, gamma);
    return model.build_fine_wavelength_grid(
        wavelengths, fwhm / INSTRUMENT_STEPS_PER_FWHM,
        "the instrument function's FWHM (" + short_number(fwhm) + " nm) / " + number_text(INSTRUMENT_STEPS_PER_FWHM),
        padding);
}

VoigtKernel voigt_kernel(double sigma, double gamma, double accuracy, double step, int64_t n_fine,
                         const std::function<std::string()>& remedy) {
    VoigtKernel k;
    const double extent = compute_kernel_extent(sigma, gamma, accuracy);
    const int64_t h = kernel_half_width(extent, step, remedy);
    const int64_t padded = n_fine + 2 * h;
    const int64_t N = transform_length(
        padded, padded <= MAX_GRID_POINTS
                    ? ""
                    : ": the fine grid of " + std::to_string(n_fine) + " points padded by the kernel half-width of " +
                          std::to_string(h) + " points on either side" + (remedy ? remedy() : ""));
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
    // The size guards of the grid, the kernel and the transform say what
    // would fit the grid with the kernel beside it.
    const InstrumentPadding padding = voigt_padding(sigma, gamma, accuracy);
    g.fine = voigt_fine_grid(model, wavelengths, sigma, gamma, padding);
    const Eigen::Index n_fine = g.fine.size();
    g.step = n_fine >= 2 ? g.fine[1] - g.fine[0] : 0.0;
    if (!(std::isfinite(g.step) && g.step > 0.0))
        throw Refused<std::runtime_error>("the model's fine grid is not uniform and ascending");
    g.kernel = voigt_kernel(sigma, gamma, accuracy, g.step, n_fine, [&] {
        FineGridParts parts = model.fine_grid_parts(wavelengths);
        parts.bound = voigt_instrument_fwhm(sigma, gamma) / INSTRUMENT_STEPS_PER_FWHM;
        return fine_grid_remedy(parts, wavelengths[0], wavelengths[wavelengths.size() - 1] - wavelengths[0], padding);
    });
    return g;
}

}  // namespace corvane
