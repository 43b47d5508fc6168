/*
 * Sizes and builds one Voigt instrument's fine grid and kernel spectrum before the model is
 * evaluated. voigt_grid asks the model for a fine grid that meets VoigtNeeds and takes its first
 * spacing as the step. voigt_kernel then turns the widths into a half-width and a padded transform
 * length, and gets the kernel's spectrum through the kernel cache.
 */
#include "instruments/voigt_step.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "atomic_data/number_text.hpp"
#include "atomic_data/refusal.hpp"
#include "instruments/instrument_kernels.hpp"
#include "instruments/voigt_rules.hpp"

namespace corvane {

VoigtKernel voigt_kernel(double sigma, double gamma, double accuracy, double step, int64_t n_fine,
                         const std::function<std::string()>& remedy) {
    VoigtKernel k;
    const double extent = compute_kernel_extent(sigma, gamma, accuracy);
    const int64_t h = kernel_half_width(extent, step, remedy);
    const int64_t N = padded_transform_length(n_fine, h, FINE_GRID_KERNEL, remedy);
    k.half_width = h;
    k.fft_length = N;
    // The spectrum depends on the widths, the step, the half-width and the length.
    k.spectrum = cached_kernel_spectrum(KernelKey{KernelKind::Voigt, {sigma, gamma, step}, {h, N}}, [=] {
        // The 2h + 1 samples are wrapped circularly into N entries, copied into a KernelSpectrum
        // and transformed in place there.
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
    const VoigtNeeds needs(sigma, gamma, accuracy);
    g.fine = model.build_fine_wavelength_grid(wavelengths, needs);
    const Eigen::Index n_fine = g.fine.size();
    // Fewer than two points give step 0, which the check below refuses, as it does a NaN or
    // non-positive first spacing.
    g.step = n_fine >= 2 ? g.fine[1] - g.fine[0] : 0.0;
    if (!(std::isfinite(g.step) && g.step > 0.0))
        throw Refused<std::runtime_error>("the model's fine grid is not uniform and ascending");
    // The kernel's and the transform's guards say what would fit the grid
    // with the kernel beside it, as the grid's own does.
    g.kernel = voigt_kernel(sigma, gamma, accuracy, g.step, n_fine, [&] {
        // Called only to word a refusal; the bound is set to the Voigt step bound so the remedy's
        // step matches the grid's.
        FineGridParts parts = model.fine_grid_parts(wavelengths);
        parts.bound = needs.step_bound();
        return fine_grid_remedy(parts, wavelengths[0], wavelengths[wavelengths.size() - 1] - wavelengths[0], needs);
    });
    return g;
}

}  // namespace corvane
