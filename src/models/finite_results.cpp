// The rule on results that are not finite.
#include "models/finite_results.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "atomic_data/databases.hpp"
#include "atomic_data/number_text.hpp"
#include "atomic_data/refusal.hpp"
#include "atomic_data/settings.hpp"
#include "models/model_checks.hpp"
#include "physics/physics_functions.hpp"
#include "physics/transfer.hpp"

namespace corvane {

// An empty range (n of 0) finds nothing and returns -1. For {1.0, inf, NaN} the first pass sets
// bad and the second returns 1.
std::int64_t first_non_finite(const double* v, std::int64_t n) {
    // One branch-free pass (it vectorises); the index only on failure.
    constexpr double largest = std::numeric_limits<double>::max();
    bool bad = false;
    // !(|v| <= max) is also true for NaN, because every comparison with NaN is false; writing |v|
    // > max instead would let NaN through.
    for (std::int64_t i = 0; i < n; ++i) bad |= !(std::fabs(v[i]) <= largest);
    if (!bad) return -1;
    // The indexed search runs only after the flagging pass has found a bad value.
    for (std::int64_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return i;
    return -1;
}

namespace {

// A NaN's sign says nothing: "nan" for every NaN.
std::string value_text(double value) { return std::isnan(value) ? "nan" : number_text(value); }

// " for <ion> line <i> (<wavelength> nm, A_ki <A> s^-1)": i is the first line
// of the ion at that wavelength, as the multiplier setters count it.
std::string line_entry(const std::string& ion, double wavelength) {
    // Falls back to the wavelength alone when the ion is unknown in LINES or none of its lines
    // matches.
    std::string entry = " for " + ion + " line ";
    const auto lines = LINES.find(ion);
    if (lines != LINES.end()) {
        for (std::size_t i = 0; i < lines->second.size(); ++i) {
            // Exact comparison: only a wavelength equal to a stored one matches, and with two
            // lines at one wavelength the lower index is named.
            if (lines->second[i].wavelength == wavelength)
                return entry + std::to_string(i) + " (" + number_text(wavelength) + " nm, A_ki " +
                       number_text(lines->second[i].aki) + " s^-1)";
        }
    }
    return entry + "at " + number_text(wavelength) + " nm";
}

}  // namespace

// Every refusal of a non-finite result passes through here. For example, ("the loss", NaN, "")
// gives "the loss is nan: no finite result exists ...".
void refuse_non_finite(const std::string& quantity, double value, const std::string& entry) {
    throw Refused<std::range_error>(quantity + " is " + value_text(value) + entry +
                                    ": no finite result exists in double precision for these inputs (a value on the "
                                    "way overflowed, or was undefined)");
}

std::string wavelength_entry(const double* wavelengths, std::int64_t i, const char* index) {
    return " at wavelength " + number_text(wavelengths[i]) + " nm (" + index + " " + std::to_string(i) + ")";
}

// values is taken by value, checked and handed back, and the entry text is built only for the
// failing index.
Eigen::VectorXd finite_on_grid(Eigen::VectorXd values, const Eigen::VectorXd& wavelengths, const char* quantity) {
    require_finite(quantity, values.data(), values.size(),
                   [&](std::int64_t i) { return wavelength_entry(wavelengths.data(), i); });
    return values;
}

void require_finite_loss(double loss, const double* y_exp, std::int64_t n) {
    // A loss made NaN by a non-finite measured value passes unrefused.
    if (!std::isfinite(loss) && all_finite(y_exp, n)) refuse_non_finite("the loss", loss, "");
}

double finite_fine_grid_spacing(double spacing) {
    // The message quotes the current fine_samples_per_fwhm setting, the divisor the spacing came
    // from.
    if (!std::isfinite(spacing))
        refuse_non_finite("the fine grid spacing", spacing,
                          " (the narrowest line's FWHM divided by fine_samples_per_fwhm " +
                              number_text(checked_fine_samples_per_fwhm()) + ")");
    return spacing;
}

double finite_scale_factor(double scale, const Eigen::VectorXd& y_sim, const Eigen::VectorXd& y_ref) {
    // Finite spectra whose products overflow (values near 1e+-155 and beyond)
    // have no scale factor in double precision.
    if (!std::isfinite(scale) && all_finite(y_sim.data(), y_sim.size()) && all_finite(y_ref.data(), y_ref.size()))
        refuse_non_finite("the scale factor", scale, "");
    return scale;
}

LineList finite_lines(LineList lines) {
    // accuracy is bound but not checked. Lines are checked in list order, strength before FWHM, so
    // the first bad value found is the one reported.
    for (const auto& [ion, wavelength, strength, fwhm, accuracy] : lines) {
        if (!std::isfinite(strength)) refuse_non_finite("the line strength", strength, line_entry(ion, wavelength));
        if (!std::isfinite(fwhm)) refuse_non_finite("the Voigt FWHM", fwhm, line_entry(ion, wavelength));
    }
    return lines;
}

double finite_partition_function(const std::string& ion, double temperature) {
    // The temperature is checked before the ion is touched, so a bad temperature is reported even
    // for an ion that may be missing.
    StateCheck().temperature("temperature", temperature);
    const double u = calculate_partition_function(ion, temperature);
    if (!std::isfinite(u))
        refuse_non_finite("the partition function", u, " for " + ion + " at " + number_text(temperature) + " K");
    return u;
}

double finite_saha_function(const std::string& element, unsigned int level, double temperature) {
    StateCheck().temperature("temperature", temperature);
    // Both partition functions are recomputed only on failure, to show in the message which one
    // broke the quotient.
    const double saha = calculate_saha_function(element, level, temperature);
    if (!std::isfinite(saha)) {
        // level counts from 0: level 0 names "<element> I" -> "<element> II".
        const std::string lower = element + " " + to_roman(level + 1u);
        const std::string upper = element + " " + to_roman(level + 2u);
        refuse_non_finite("the Saha function", saha,
                          " for " + lower + " -> " + upper + " at " + number_text(temperature) +
                              " K (partition functions " +
                              value_text(calculate_partition_function(lower, temperature)) + " and " +
                              value_text(calculate_partition_function(upper, temperature)) + ")");
    }
    return saha;
}

double finite_blackbody_irradiance(double wavelength, double temperature) {
    const double b = blackbody_irradiance(wavelength, temperature);
    // A finite value is returned at once. A NaN argument returns the NaN result unchanged instead
    // of being refused.
    if (std::isfinite(b) || std::isnan(wavelength) || std::isnan(temperature)) return b;
    // The logarithmic form is tried only for positive finite arguments; a zero or negative
    // argument whose result is not finite goes straight to the refusal.
    if (wavelength > 0.0 && temperature > 0.0 && std::isfinite(wavelength) && std::isfinite(temperature)) {
        const double radiance = physics::planck_radiance_from_logarithms(wavelength, temperature);
        if (std::isfinite(radiance)) return radiance;
    }
    refuse_non_finite("the radiance", b,
                      " at " + number_text(wavelength) + " nm and " + number_text(temperature) + " K");
}

}  // namespace corvane
