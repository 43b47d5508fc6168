#pragma once
// The rule every public computation keeps on its way out: a spectrum, an
// irradiance, a loss, a gradient, a Jacobian or a vector-Jacobian product that
// is NaN or infinite is an error, never a result.  The inputs are checked
// before (finite parameters, multipliers, settings, grids, weights); what is
// left is a value that overflowed or was undefined on the way (an A_ki
// multiplier near 1e300, a scale factor near the smallest double, measured
// values near 1e+-300), where double precision holds no answer.  Where an
// input the caller does not refuse is itself not finite (a NaN measured
// value, a NaN adjoint), its NaN passes as documented: the caller leaves the
// check out.  One pass over the values; the entry at fault is named only on
// failure.
#include <cstdint>
#include <string>

#include <Eigen/Dense>

namespace corvane {

// Index of the first value of v[0 .. n) that is NaN or infinite, or -1.
std::int64_t first_non_finite(const double* v, std::int64_t n);

// Whether every value of v[0 .. n) is finite.
inline bool all_finite(const double* v, std::int64_t n) { return first_non_finite(v, n) < 0; }

// Throws std::range_error (ValueError)
//   "<who>: <quantity> is <value><entry>: no finite result exists in double
//    precision for these inputs (a value on the way overflowed, or was undefined)"
// entry names where ("" for a scalar, else " at wavelength 470.1 nm (index
// 17)", " for parameter 'temperature'", ...); every NaN reads "nan".
[[noreturn]] void refuse_non_finite(const std::string& who, const std::string& quantity, double value,
                                    const std::string& entry);

// refuse_non_finite for the first value of v[0 .. n) that is not finite;
// entry(i) names entry i.  Nothing when every value is finite.
template <class Entry>
void require_finite(const std::string& who, const std::string& quantity, const double* v, std::int64_t n,
                    Entry&& entry) {
    const std::int64_t i = first_non_finite(v, n);
    if (i >= 0) refuse_non_finite(who, quantity, v[i], entry(i));
}

// " at wavelength <w> nm (<index> <i>)": an entry of a spectrum on a grid
// (index: "index", or "row" for a Jacobian).
std::string wavelength_entry(const double* wavelengths, std::int64_t i, const char* index = "index");

// values (one per wavelength: an irradiance or a spectrum), returned after
// require_finite under the quantity's name ("the irradiance").
Eigen::VectorXd finite_on_grid(Eigen::VectorXd values, const Eigen::VectorXd& wavelengths, const std::string& who,
                               const char* quantity);

}  // namespace corvane
