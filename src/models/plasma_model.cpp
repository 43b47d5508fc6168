/*
 * Defines the plasma model's shared computations: the irradiance over a grid's own line range, and
 * the fine wavelength grid with its spacing and parts. The three fine-grid functions first require
 * two wavelengths. Each then goes through fine_step_of, which reads the accuracy and
 * fine_samples_per_fwhm settings and asks the derived class for its narrowest Voigt FWHM.
 */
#include "models/plasma_model.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "atomic_data/number_text.hpp"
#include "atomic_data/settings.hpp"
#include "models/grid_checks.hpp"

namespace corvane {

Eigen::VectorXd PlasmaModel::calculate_irradiance(const Eigen::VectorXd& wavelengths) const {
    return irradiance_of_lines(wavelengths, lines_of(wavelengths));
}

std::set<std::string> PlasmaModel::symbols_of(const std::map<std::string, double>& ratios) {
    std::set<std::string> symbols;
    for (const auto& entry : ratios) symbols.insert(entry.first);
    return symbols;
}

namespace {

FineGridParts fine_step_of(const PlasmaModel& model, const Eigen::VectorXd& wavelengths) {
    checked_accuracy();  // the narrowest line reads it
    FineGridParts s;
    // Index 1 is valid only because every caller ran require_two_wavelengths first.
    s.first = wavelengths[1] - wavelengths[0];
    s.fwhm = model.get_minimum_voigt_fwhm(wavelengths);
    s.samples = checked_fine_samples_per_fwhm();
    return s;
}

}  // namespace

double PlasmaModel::get_fine_grid_spacing(const Eigen::VectorXd& wavelengths) const {
    require_two_wavelengths(wavelengths);
    return fine_step_of(*this, wavelengths).lines_step();
}

FineGridParts PlasmaModel::fine_grid_parts(const Eigen::VectorXd& wavelengths) const {
    require_two_wavelengths(wavelengths);
    return fine_step_of(*this, wavelengths);
}

Eigen::VectorXd PlasmaModel::build_fine_wavelength_grid(const Eigen::VectorXd& wavelengths,
                                                        const FineGridNeeds& needs) const {
    require_two_wavelengths(wavelengths);
    const Eigen::Index n = wavelengths.size();
    FineGridParts parts = fine_step_of(*this, wavelengths);
    // The instrument's bound joins the first spacing and the fine spacing in parts.step().
    parts.bound = needs.step_bound();
    const double step = parts.step();
    const double span = wavelengths[n - 1] - wavelengths[0];
    // check_size refuses a count that is too large or not finite before allocation, so the cast
    // below sees only a count that fits.
    const double points = grid_points(span, step);
    check_size({"the fine grid", points}, [&] {
        return ": it spans " + number_text(wavelengths[0]) + " to " + number_text(wavelengths[n - 1]) +
               " nm (wavelengths are in nm) in steps of " + step_origin(parts, needs) +
               fine_grid_remedy(parts, wavelengths[0], span, needs);
    });
    const auto count = static_cast<std::int64_t>(points);
    Eigen::VectorXd grid(count);
    // Each point is computed from its index rather than by adding step repeatedly, so rounding
    // error does not build up along the grid.
    for (std::int64_t i = 0; i < count; ++i) grid[i] = static_cast<double>(i) * step + wavelengths[0];
    return grid;
}

}  // namespace corvane
