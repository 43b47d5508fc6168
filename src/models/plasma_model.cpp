#include "models/plasma_model.hpp"

#include <cmath>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "atomic_data/settings.hpp"

namespace corvane {

namespace {

// Largest fine grid we allocate: 2^27 points (1 GiB of doubles).
constexpr double kMaxFinePoints = 134217728.0;

void require_two_wavelengths(const Eigen::VectorXd& wavelengths, const char* who) {
    if (wavelengths.size() < 2)
        throw std::invalid_argument(std::string(who) + ": at least two wavelengths are required, got " +
                                    std::to_string(wavelengths.size()));
}

}  // namespace

Eigen::VectorXd calculate_irradiance_test(PlasmaModel& model, Eigen::VectorXd& wavelengths) {
    return model.calculate_irradiance(wavelengths);
}

double PlasmaModel::get_fine_grid_spacing(const Eigen::VectorXd& wavelengths) const {
    require_two_wavelengths(wavelengths, "get_fine_grid_spacing");
    return get_minimum_voigt_fwhm(wavelengths) / get_fine_samples_per_fwhm();
}

Eigen::VectorXd PlasmaModel::build_fine_wavelength_grid(const Eigen::VectorXd& wavelengths) const {
    require_two_wavelengths(wavelengths, "build_fine_wavelength_grid");
    const Eigen::Index n = wavelengths.size();
    const double first = wavelengths[1] - wavelengths[0];
    const double q = get_minimum_voigt_fwhm(wavelengths) / get_fine_samples_per_fwhm();
    const double step = first < q ? first : q;
    const double intervals = std::ceil((wavelengths[n - 1] - wavelengths[0]) / step);

    // A quotient that is not finite (zero or infinite span over a zero step)
    // gives the two-point grid; so does any count below 2.
    std::int64_t points = 2;
    if (std::isfinite(intervals) && intervals >= 2.0) {
        if (intervals + 1.0 > kMaxFinePoints) {
            std::ostringstream msg;
            msg.precision(17);
            msg << "build_fine_wavelength_grid: the fine grid would hold " << intervals + 1.0
                << " points, more than the limit of 134217728 points";
            throw std::invalid_argument(msg.str());
        }
        points = static_cast<std::int64_t>(intervals) + 1;
    }
    Eigen::VectorXd grid(points);
    for (std::int64_t i = 0; i < points; ++i) grid[i] = static_cast<double>(i) * step + wavelengths[0];
    return grid;
}

}  // namespace corvane
