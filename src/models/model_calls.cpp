// The class road's model computations with their checks.
#include "models/model_calls.hpp"

#include "atomic_data/settings.hpp"
#include "models/grid_checks.hpp"
#include "models/line_checks.hpp"
#include "models/model_checks.hpp"
#include "models/population_checks.hpp"

namespace corvane {
namespace {

// The checks of a computation that forms the populations from the tables at
// the model's own state (use: which of them, population_checks.hpp): the
// plasma state, the atomic data of every stage the tables' populations need,
// for the line list the lines and, on a grid that holds a wavelength, the
// accuracy threshold it reads, then the populations.
void check_table_computation(const PlasmaModel& model, PopulationUse use, const Eigen::VectorXd* grid = nullptr) {
    check_plasma_state(model);
    check_model_data(model, Populations::line_list);
    if (use == PopulationUse::line_list) {
        check_model_lines(model);
        if (grid != nullptr && grid->size() > 0) checked_accuracy();
    }
    check_model_populations(model, use);
}

}  // namespace

Eigen::VectorXd checked_irradiance(const PlasmaModel& model, const Eigen::VectorXd& wavelengths) {
    check_wavelength_values(wavelengths);
    check_model_and_lines(model, Populations::emission);
    checked_accuracy();  // the emission reads it on every call
    return finite_on_grid(model.calculate_irradiance(wavelengths), wavelengths, "the irradiance");
}

double checked_fine_grid_spacing(const PlasmaModel& model, const Eigen::VectorXd& wavelengths) {
    check_table_computation(model, PopulationUse::line_list, &wavelengths);
    return finite_fine_grid_spacing(model.get_fine_grid_spacing(wavelengths));
}

Eigen::VectorXd checked_fine_wavelength_grid(const PlasmaModel& model, const Eigen::VectorXd& wavelengths) {
    check_table_computation(model, PopulationUse::line_list, &wavelengths);
    return model.build_fine_wavelength_grid(wavelengths);
}

double checked_minimum_voigt_fwhm(const PlasmaModel& model, const Eigen::VectorXd& wavelengths) {
    check_table_computation(model, PopulationUse::line_list, &wavelengths);
    return model.get_minimum_voigt_fwhm(wavelengths);
}

LineList checked_lines(const LTEModel& model, const Eigen::VectorXd& wavelengths) {
    check_table_computation(model, PopulationUse::line_list, &wavelengths);
    return finite_lines(model.get_lines(wavelengths));
}

std::pair<Eigen::VectorXd, Eigen::VectorXd> checked_continuum(const LTEModel& model,
                                                              const Eigen::VectorXd& wavelengths) {
    check_wavelength_values(wavelengths);
    check_table_computation(model, PopulationUse::element_densities);
    auto [free_free, free_bound] = model.calculate_continuum_emission(wavelengths);
    return {finite_on_grid(std::move(free_free), wavelengths, "the free-free emission"),
            finite_on_grid(std::move(free_bound), wavelengths, "the free-bound emission")};
}

std::map<std::string, Eigen::VectorXd> checked_population_fractions(const LTEModel& model) {
    check_table_computation(model, PopulationUse::stage_fractions);
    return model.get_population_fractions();
}

std::map<std::string, double> checked_element_fractions(const LTEModel& model) {
    check_table_computation(model, PopulationUse::all_element_densities);
    return model._calculate_element_fractions();
}

}  // namespace corvane
