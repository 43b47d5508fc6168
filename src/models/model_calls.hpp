#pragma once
// The class road's model computations as Python asks for them, each with all
// its checks in the order it makes them: first what it cannot compute from
// (the grid, models/grid_checks.hpp; a setting it reads,
// atomic_data/settings.hpp; the plasma state, models/model_checks.hpp; the
// atomic data, the lines and the populations, models/line_checks.hpp and
// models/population_checks.hpp), then the result, refused where it comes out
// NaN or infinite (models/finite_results.hpp).  The instruments' own
// calculate_spectrum make the same checks of the model (check_model_and_lines).
// Every refusal is a plain text (atomic_data/refusal.hpp).
#include <map>
#include <string>
#include <utility>

#include <Eigen/Dense>

#include "models/finite_results.hpp"
#include "models/lte_model.hpp"
#include "models/plasma_model.hpp"

namespace corvane {

// calculate_irradiance (any model; also calculate_irradiance_test): a grid
// that is finite, > 0 nm and strictly ascending, the emission's stages, the
// lines, the populations at every state it evaluates, the accuracy; the
// irradiance.
Eigen::VectorXd checked_irradiance(const PlasmaModel& model, const Eigen::VectorXd& wavelengths);

// The fine-grid functions (any model): the line list's stages, the lines and
// the accuracy on the grid, the populations of the line list at the model's
// state; for get_fine_grid_spacing a spacing that is not finite as well.
double checked_fine_grid_spacing(const PlasmaModel& model, const Eigen::VectorXd& wavelengths);
Eigen::VectorXd checked_fine_wavelength_grid(const PlasmaModel& model, const Eigen::VectorXd& wavelengths);
double checked_minimum_voigt_fwhm(const PlasmaModel& model, const Eigen::VectorXd& wavelengths);

// LTEModel's own computations from the tables at its state: the line list
// (as the fine-grid functions; then every line strength and width), the
// continuum (its grid as for the irradiance; then both coefficients), the
// population fractions and the element densities.
LineList checked_lines(const LTEModel& model, const Eigen::VectorXd& wavelengths);
std::pair<Eigen::VectorXd, Eigen::VectorXd> checked_continuum(const LTEModel& model,
                                                              const Eigen::VectorXd& wavelengths);
std::map<std::string, Eigen::VectorXd> checked_population_fractions(const LTEModel& model);
std::map<std::string, double> checked_element_fractions(const LTEModel& model);

}  // namespace corvane
