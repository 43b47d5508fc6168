/*
 * Computes the Aryelle spectrum in order: it builds a fine grid sized for the wavelengths and the
 * instrument's Gaussian, then evaluates the model's irradiance on it with the lines of the
 * requested range. Next it finds each sample's window and 1/S_i on that same grid, and passes
 * everything to the shared quadrature. The windows and the irradiance must come from one grid.
 */
#include "instruments/aryelle.hpp"

#include "instruments/aryelle_quadrature.hpp"
#include "instruments/aryelle_rules.hpp"
#include "instruments/instrument_kernels.hpp"
#include "models/grid_checks.hpp"
#include "models/line_checks.hpp"

namespace corvane {

Eigen::VectorXd Aryelle::calculate_spectrum(const Eigen::VectorXd& wavelengths, const PlasmaModel& model) const {
    const Eigen::Index n = wavelengths.size();
    check_wavelength_values(wavelengths);
    if (n < 2) {
        // Fewer than two wavelengths give zeros (the model is still evaluated there).
        check_model_and_lines(model, Populations::emission);
        irradiance_on(model, wavelengths, lines_of(wavelengths));
        return Eigen::VectorXd::Zero(n);
    }
    check_model_and_lines(model, Populations::line_list);
    // Built and size-checked before irradiance_on, so an oversized quadrature is refused before
    // the model is evaluated.
    const Eigen::VectorXd fine = aryelle_fine_grid(model, wavelengths);
    const Eigen::VectorXd irr = irradiance_on(model, fine, lines_of(wavelengths));
    const std::vector<AryelleWindow> windows =
        aryelle_windows(wavelengths.data(), n, ARYELLE_SIGMA_SLOPE, ARYELLE_SIGMA_INTERCEPT, fine.data(), fine.size());
    Eigen::VectorXd out(n);
    aryelle_quadrature<double>(wavelengths.data(), n, ARYELLE_SIGMA_SLOPE, ARYELLE_SIGMA_INTERCEPT, fine.data(),
                               fine.size(), windows, irr.data(), out.data());
    return out;
}

std::shared_ptr<Instrument> Aryelle::clone() const { return std::make_shared<Aryelle>(); }

}  // namespace corvane
