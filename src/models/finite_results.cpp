// The rule on results that are not finite.
#include "models/finite_results.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "atomic_data/number_text.hpp"

namespace corvane {

std::int64_t first_non_finite(const double* v, std::int64_t n) {
    // One branch-free pass (it vectorises); the index only on failure.
    constexpr double largest = std::numeric_limits<double>::max();
    bool bad = false;
    for (std::int64_t i = 0; i < n; ++i) bad |= !(std::fabs(v[i]) <= largest);
    if (!bad) return -1;
    for (std::int64_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return i;
    return -1;
}

void refuse_non_finite(const std::string& who, const std::string& quantity, double value, const std::string& entry) {
    // A NaN's sign says nothing: "nan" for every NaN.
    const std::string text = std::isnan(value) ? "nan" : number_text(value);
    throw std::range_error(who + ": " + quantity + " is " + text + entry +
                           ": no finite result exists in double precision for these inputs (a value on the way "
                           "overflowed, or was undefined)");
}

std::string wavelength_entry(const double* wavelengths, std::int64_t i, const char* index) {
    return " at wavelength " + number_text(wavelengths[i]) + " nm (" + index + " " + std::to_string(i) + ")";
}

Eigen::VectorXd finite_on_grid(Eigen::VectorXd values, const Eigen::VectorXd& wavelengths, const std::string& who,
                               const char* quantity) {
    require_finite(who, quantity, values.data(), values.size(),
                   [&](std::int64_t i) { return wavelength_entry(wavelengths.data(), i); });
    return values;
}

}  // namespace corvane
