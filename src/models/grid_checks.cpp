// The grid checks.
#include "models/grid_checks.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "atomic_data/number_text.hpp"
#include "atomic_data/refusal.hpp"

namespace corvane {

// Each wavelength is checked for finiteness, then positivity, then order against its predecessor,
// and the first failure ends the check. For example, {400, 400} fails at wavelength 1 with
// "follows 400".
void check_wavelength_values(const Eigen::VectorXd& wavelengths) {
    for (Eigen::Index i = 0; i < wavelengths.size(); ++i) {
        const double w = wavelengths[i];
        if (!std::isfinite(w))
            throw Refused<std::invalid_argument>("wavelength " + std::to_string(i) + " is not finite (" +
                                                 number_text(w) + ")");
        // NaN and infinities were already refused above, so this catches only 0 and negative
        // values.
        if (!(w > 0.0))
            throw Refused<std::invalid_argument>("wavelength " + std::to_string(i) + " is not > 0 (" + number_text(w) +
                                                 "); wavelengths are in nm");
        // Equal neighbours fail too: the order must be strictly ascending.
        if (i > 0 && !(w > wavelengths[i - 1]))
            throw Refused<std::invalid_argument>("wavelengths must be strictly ascending, but wavelength " +
                                                 std::to_string(i) + " (" + number_text(w) + ") follows " +
                                                 number_text(wavelengths[i - 1]));
    }
}

void check_wavelength_grid(const Eigen::VectorXd& wavelengths) {
    const Eigen::Index n = wavelengths.size();
    // The count is checked before the values, so a one-point grid holding NaN reports its count.
    if (n < 2)
        throw Refused<std::invalid_argument>("the wavelength grid needs at least two points, got " + std::to_string(n));
    check_wavelength_values(wavelengths);
}

void require_two_wavelengths(const Eigen::VectorXd& wavelengths) {
    // Checks only the count; the values are left to check_wavelength_values.
    if (wavelengths.size() < 2)
        throw Refused<std::invalid_argument>("at least two wavelengths are required, got " +
                                             std::to_string(wavelengths.size()));
}

void check_size(const Size& size, const std::function<std::string()>& why) {
    if (size.fits()) return;
    // A whole count is written through long long, otherwise through count_text.
    const std::string count = size.whole ? std::to_string(static_cast<long long>(size.count)) : count_text(size.count);
    // The exponent comes from ilogb of the limit, so 16777216 prints "(2^24)". why is called only
    // here, and an empty function adds nothing.
    throw Refused<std::length_error>(std::string(size.what) + " " + size.forms + " " + count + " " + size.units +
                                     ", more than the limit of " + std::to_string(static_cast<long long>(size.limit)) +
                                     " (2^" + std::to_string(std::ilogb(size.limit)) + ")" + (why ? why() : ""));
}

}  // namespace corvane
