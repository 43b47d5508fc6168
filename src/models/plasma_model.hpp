#pragma once
// Abstract plasma: irradiance on a wavelength grid (nm) and named parameters.
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "models/fine_grid.hpp"
#include "models/grid_checks.hpp"
#include "physics/line_range.hpp"

namespace corvane {

// One plasma state at which the model's computations form the ion-stage
// populations: its composition, temperature and electron density, and which
// computations form them there.
struct PlasmaState {
    const std::map<std::string, double>* ratios;  // the composition (owned by the model)
    double temperature;                           // K
    double electron_density;                      // m^-3
    std::string where;  // for messages: "", " in layer 1", " at t = 2e-06 s", " in the late state", ...
    bool spectrum;      // the spectrum forms them here (array kernels)
    bool line_list;     // the line list behind the fine grids forms them here (from the tables)
    bool continuum;     // the continuum forms them here (from the tables)
};

// The lines of the range of a grid's own ends (physics/line_range.hpp).
inline physics::LineRange lines_of(const Eigen::VectorXd& wavelengths) {
    return physics::LineRange::of_grid(wavelengths.data(), wavelengths.size());
}

class PlasmaModel {
public:
    // The irradiance at the wavelengths from the lines of their own range
    // (irradiance_of_lines with the range of their two ends).
    virtual Eigen::VectorXd calculate_irradiance(const Eigen::VectorXd& wavelengths) const;
    virtual double& get_parameter(const std::string& name) = 0;
    virtual void set_parameter(const std::string& name, double value) = 0;
    virtual std::vector<std::string> get_parameter_names() const = 0;
    virtual double get_minimum_voigt_fwhm(const Eigen::VectorXd& wavelengths) const = 0;
    virtual std::shared_ptr<PlasmaModel> clone() const = 0;
    virtual ~PlasmaModel() = default;

    // The irradiance on a grid from the lines whose wavelength lies in `lines`
    // alone (physics/line_range.hpp): an instrument evaluates the model on a
    // grid of its own (a fine grid running on past the last requested
    // wavelength, a transformed grid) with the range of the requested
    // wavelengths, so that no line outside them contributes.
    virtual Eigen::VectorXd irradiance_of_lines(const Eigen::VectorXd& grid, const physics::LineRange& lines) const = 0;

    // Every class gives these five itself (no defaults, so a new class cannot
    // evaluate unchecked).  Name of the class ("LTEModel", "LTELayers", ...).
    virtual std::string class_name() const = 0;
    // The plasma-state check of the class (check_plasma_state,
    // models/model_checks.hpp; every class's is defined in model_checks.cpp).
    virtual void check_plasma_state() const = 0;
    // The symbols of the elements whose lines the model reads (every layer's
    // for a layered model).
    virtual std::set<std::string> line_elements() const = 0;
    // The symbols of the elements whose populations the model's continuum
    // forms from the tables (none where its emission adds no continuum).
    virtual std::set<std::string> continuum_elements() const = 0;
    // Every state at which its computations form populations (every layer,
    // every time step, the state that sets the fine grid), in the order the
    // computations meet them (models/population_checks.hpp).
    virtual std::vector<PlasmaState> plasma_states() const = 0;
    // The symbols of a ratio map.
    static std::set<std::string> symbols_of(const std::map<std::string, double>& ratios);

    // Narrowest Voigt FWHM / fine_samples_per_fwhm.  Both need at least two
    // wavelengths (require_two_wavelengths, models/grid_checks.hpp), and
    // refuse the settings they read (accuracy, through the narrowest line, and
    // fine_samples_per_fwhm; atomic_data/settings.hpp).
    double get_fine_grid_spacing(const Eigen::VectorXd& wavelengths) const;
    // What makes the fine grid's step, min(first spacing, fine spacing) (nm),
    // its bound infinite; the same needs and refusals.
    FineGridParts fine_grid_parts(const Eigen::VectorXd& wavelengths) const;
    // Uniform grid from wavelengths[0] in steps of min(first spacing, fine
    // spacing, needs.step_bound()) reaching at least the last wavelength: with
    // an instrument's needs (models/fine_grid.hpp), its step also resolves the
    // instrument's own function (the grid of the model alone, bit for bit,
    // where the bound is not below the model's step).  A grid above
    // MAX_GRID_POINTS, or of no finite count (a step too small for the range),
    // is refused before it is allocated (check_size), naming its span, its
    // step and what sets it, and saying what would fit (fine_grid_remedy).
    Eigen::VectorXd build_fine_wavelength_grid(const Eigen::VectorXd& wavelengths,
                                               const FineGridNeeds& needs = NoInstrument()) const;

protected:
    PlasmaModel() = default;
    PlasmaModel(const PlasmaModel&) = default;
    PlasmaModel& operator=(const PlasmaModel&) = default;
};

}  // namespace corvane
