#pragma once
// The result checks of the class road, and the rule both roads keep on the
// way out: a spectrum, an irradiance, a loss, a gradient, a Jacobian or a
// vector-Jacobian product that is NaN or infinite is an error, never a
// result (the flat road's results: entry_points/finite_outputs.hpp).  The
// inputs are checked before (finite parameters, multipliers, settings, grids,
// weights); what is left is a value that overflowed or was undefined on the
// way (an A_ki multiplier near 1e300, a scale factor near the smallest double,
// measured values near 1e+-300), where double precision holds no answer.
// Where an input the caller does not refuse is itself not finite (a NaN
// measured value, a NaN adjoint), its NaN passes as documented: the caller
// leaves the check out.  One pass over the values; the entry at fault is
// named only on failure.  The texts name no function (atomic_data/refusal.hpp).
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <Eigen/Dense>

namespace corvane {

// Index of the first value of v[0 .. n) that is NaN or infinite, or -1.
std::int64_t first_non_finite(const double* v, std::int64_t n);

// Whether every value of v[0 .. n) is finite.
inline bool all_finite(const double* v, std::int64_t n) { return first_non_finite(v, n) < 0; }

// Throws std::range_error (ValueError)
//   "<quantity> is <value><entry>: no finite result exists in double
//    precision for these inputs (a value on the way overflowed, or was undefined)"
// entry names where ("" for a scalar, else " at wavelength 470.1 nm (index
// 17)", " for parameter 'temperature'", ...); every NaN reads "nan".
[[noreturn]] void refuse_non_finite(const std::string& quantity, double value, const std::string& entry);

// refuse_non_finite for the first value of v[0 .. n) that is not finite;
// entry(i) names entry i.  Nothing when every value is finite.
template <class Entry>
void require_finite(const std::string& quantity, const double* v, std::int64_t n, Entry&& entry) {
    const std::int64_t i = first_non_finite(v, n);
    if (i >= 0) refuse_non_finite(quantity, v[i], entry(i));
}

// " at wavelength <w> nm (<index> <i>)": an entry of a spectrum on a grid
// (index: "index", or "row" for a Jacobian).
std::string wavelength_entry(const double* wavelengths, std::int64_t i, const char* index = "index");

// values (one per wavelength: an irradiance or a spectrum), returned after
// require_finite under the quantity's name ("the irradiance").
Eigen::VectorXd finite_on_grid(Eigen::VectorXd values, const Eigen::VectorXd& wavelengths, const char* quantity);

// A loss (of either road), refused where it is not finite unless a measured
// value y_exp[0 .. n) is itself not finite (NaN in, NaN out).
void require_finite_loss(double loss, const double* y_exp, std::int64_t n);

// The fine-grid spacing of get_fine_grid_spacing, refused where it is not
// finite (a fine_samples_per_fwhm of 0, or below 1 where no line counts and
// the width is the largest double), naming the setting.
double finite_fine_grid_spacing(double spacing);

// The optimal scale factor of two spectra, refused where it is not finite
// while both spectra are (finite spectra whose products overflow); NaN or
// infinite input passes.
double finite_scale_factor(double scale, const Eigen::VectorXd& y_sim, const Eigen::VectorXd& y_ref);

// The line list of get_lines (ion, wavelength in nm, line strength in
// W m^-3 sr^-1, Voigt FWHM in nm, accuracy fraction), returned after
// require_finite of each line's strength and FWHM, the entry naming the line
// as the multiplier setters count it and its A_ki (" for Ca II line 0
// (393.48 nm, A_ki 1.47e+307 s^-1)"): an A_ki multiplied towards the largest
// double overflows the strength, while the spectrum saturates finitely.
using LineList = std::vector<std::tuple<std::string, double, double, double, double>>;
LineList finite_lines(LineList lines);

// calculate_partition_function and calculate_saha_function
// (physics/physics_functions.hpp) under the rule: ValueError
// "temperature must be finite and > 0 (in K), got <T>" first, as
// the plasma states' check words it; then the result, refused where it is not
// finite (a partition function whose weights overflow, a Saha function whose
// lower stage's partition function is 0 or whose 2 / Lambda^3 overflows at an
// extreme temperature), naming the ions, the temperature and, for the Saha
// function, both partition functions.  A missing ion raises IndexError as
// before.
double finite_partition_function(const std::string& ion, double temperature);
double finite_saha_function(const std::string& element, unsigned int level, double temperature);

// blackbody_irradiance (physics/physics_functions.hpp) under the rule, its
// arguments unchecked as before (a temperature of 0 gives 0, a negative one a
// negative radiance): where Planck's quotient is NaN or infinite only because
// one of its factors overflowed while the other vanished (a wavelength or a
// temperature far out, 1e-300 nm say), the radiance is formed from its
// logarithm instead; where that too leaves the doubles, std::range_error
// (ValueError) naming the wavelength and the temperature.  A NaN argument
// gives NaN.
double finite_blackbody_irradiance(double wavelength, double temperature);

}  // namespace corvane
