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

// Where the fine step min(first, fwhm / samples) comes from, for the size guard.
std::string step_origin(double first, double fwhm, double samples) {
    const double q = fwhm / samples;
    const std::string spacing = "the first spacing of the requested wavelengths";
    const std::string by_lines =
        "the narrowest line FWHM " + short_number(fwhm) + " nm / fine_samples_per_fwhm " + number_text(samples);
    if (first < q) {
        const std::string lines = fwhm == NO_LINE_FWHM ? "no line in the range asks for a finer step"
                                                       : by_lines + " is " + short_number(q) + " nm";
        return short_number(first) + " nm, " + spacing + " (" + lines + ")";
    }
    return short_number(q) + " nm = " + by_lines + " (" + spacing + " is " + short_number(first) + " nm)";
}

FineGridParts fine_step_of(const PlasmaModel& model, const Eigen::VectorXd& wavelengths) {
    checked_accuracy();  // the narrowest line reads it
    FineGridParts s;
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

double PlasmaModel::fine_grid_step(const Eigen::VectorXd& wavelengths) const {
    require_two_wavelengths(wavelengths);
    return fine_step_of(*this, wavelengths).model_step();
}

FineGridParts PlasmaModel::fine_grid_parts(const Eigen::VectorXd& wavelengths) const {
    require_two_wavelengths(wavelengths);
    return fine_step_of(*this, wavelengths);
}

Eigen::VectorXd PlasmaModel::build_fine_wavelength_grid(const Eigen::VectorXd& wavelengths) const {
    return build_fine_wavelength_grid(wavelengths, std::numeric_limits<double>::infinity(), "", {});
}

Eigen::VectorXd PlasmaModel::build_fine_wavelength_grid(const Eigen::VectorXd& wavelengths, double max_step,
                                                        const std::string& bound,
                                                        const InstrumentPadding& padding) const {
    require_two_wavelengths(wavelengths);
    const Eigen::Index n = wavelengths.size();
    FineGridParts s = fine_step_of(*this, wavelengths);
    const double model_step = s.model_step();
    const bool bounded = max_step < model_step;
    const double step = bounded ? max_step : model_step;
    const double span = wavelengths[n - 1] - wavelengths[0];
    const double intervals = std::ceil(span / step);

    // A quotient that is not finite (zero or infinite span over a zero step)
    // gives the two-point grid; so does any count below 2.
    std::int64_t points = 2;
    if (std::isfinite(intervals) && intervals >= 2.0) {
        if (!(intervals + 1.0 <= static_cast<double>(MAX_GRID_POINTS))) {
            const std::string origin = bounded ? short_number(step) + " nm, " + bound + " (the model's own step is " +
                                                     step_origin(s.first, s.fwhm, s.samples) + ")"
                                               : step_origin(s.first, s.fwhm, s.samples);
            s.bound = max_step;
            check_point_count(intervals + 1.0, "the fine grid",
                              ": it spans " + number_text(wavelengths[0]) + " to " + number_text(wavelengths[n - 1]) +
                                  " nm (wavelengths are in nm) in steps of " + origin +
                                  fine_grid_remedy(s, wavelengths[0], span, padding));
        }
        points = static_cast<std::int64_t>(intervals) + 1;
    }
    Eigen::VectorXd grid(points);
    for (std::int64_t i = 0; i < points; ++i) grid[i] = static_cast<double>(i) * step + wavelengths[0];
    return grid;
}

}  // namespace corvane
