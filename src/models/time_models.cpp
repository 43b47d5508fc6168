/*
 * Computes time-resolved LTE spectra by building a temporary LTEModel for each state and mixing
 * their line irradiances: LTETimeIntegrated averages the states of its time steps, and LTETwoTime
 * weights an early and a late state. Each class maps its own parameter names onto its fields, and
 * sends every other name to LTEModel. Setting a start or early temperature, electron density or
 * length also writes the inherited field, so the two never drift apart. plasma_states lists each
 * state the spectrum evaluates, then the inherited state as the one that sets the fine grid.
 */
#include "models/time_models.hpp"

#include <cmath>

#include "atomic_data/number_text.hpp"
#include "models/model_checks.hpp"

namespace corvane {

namespace {

// X(t) = (X_0 - X_f) exp(-t / tau) + X_f.
double relax(double start, double end, double tau, double t) { return (start - end) * std::exp(-t / tau) + end; }

// The valid names of both classes: their own and LTEModel's, as get_parameter_names() gives them.
constexpr const char* LISTED_NAMES = "those that get_parameter_names() lists";

}  // namespace

// ---------------------------------------------------------------------------
// LTETimeIntegrated
// ---------------------------------------------------------------------------

LTETimeIntegrated::LTETimeIntegrated(std::map<std::string, double> element_ratio_, double start_temperature_,
                                     double end_temperature_, double tau_temperature_, double start_electron_density_,
                                     double end_electron_density_, double tau_electron_density_, double start_length_,
                                     double end_length_, double tau_length_, double integration_time_,
                                     int integration_points_)
    : LTEModel(std::move(element_ratio_), start_temperature_, start_electron_density_, start_length_),
      start_temperature(start_temperature_),
      end_temperature(end_temperature_),
      tau_temperature(tau_temperature_),
      start_electron_density(start_electron_density_),
      end_electron_density(end_electron_density_),
      tau_electron_density(tau_electron_density_),
      start_length(start_length_),
      end_length(end_length_),
      tau_length(tau_length_),
      integration_time(integration_time_),
      integration_points(integration_points_) {}

// Copies every field, including integration_points, so a clone computes the same spectrum.
std::shared_ptr<PlasmaModel> LTETimeIntegrated::clone() const { return std::make_shared<LTETimeIntegrated>(*this); }

std::string LTETimeIntegrated::class_name() const { return "LTETimeIntegrated"; }

// Returns a reference, so set_parameter can write the end, tau and time fields through it; an
// unknown name falls to LTEModel, which decides what happens.
double& LTETimeIntegrated::get_parameter(const std::string& name) {
    if (name == "start_temperature") return start_temperature;
    if (name == "end_temperature") return end_temperature;
    if (name == "tau_temperature") return tau_temperature;
    if (name == "start_electron_density") return start_electron_density;
    if (name == "end_electron_density") return end_electron_density;
    if (name == "tau_electron_density") return tau_electron_density;
    if (name == "start_length") return start_length;
    if (name == "end_length") return end_length;
    if (name == "tau_length") return tau_length;
    if (name == "integration_time") return integration_time;
    return LTEModel::get_parameter(name);
}

// The three start values also write the inherited temperature, electron_density or length, which
// steer the fine grid and get_minimum_voigt_fwhm; writing them through get_parameter would skip
// that.
void LTETimeIntegrated::set_parameter(const std::string& name, double value) {
    if (name == "start_temperature") {
        start_temperature = temperature = value;
    } else if (name == "start_electron_density") {
        start_electron_density = electron_density = value;
    } else if (name == "start_length") {
        start_length = length = value;
    } else if (name == "end_temperature" || name == "tau_temperature" || name == "end_electron_density" ||
               name == "tau_electron_density" || name == "end_length" || name == "tau_length" ||
               name == "integration_time") {
        // Only the names without an inherited twin come here, so the reference returned is always
        // one of this class's own fields.
        get_parameter(name) = value;
    } else {
        LTEModel::set_parameter(name, value);
    }
}

std::string LTETimeIntegrated::valid_parameter_names() const { return LISTED_NAMES; }

std::vector<std::string> LTETimeIntegrated::get_parameter_names() const {
    // Base names come first and own names follow, in the order get_parameter checks them;
    // integration_points is not among them.
    std::vector<std::string> names = LTEModel::get_parameter_names();
    for (const char* own :
         {"start_temperature", "end_temperature", "tau_temperature", "start_electron_density", "end_electron_density",
          "tau_electron_density", "start_length", "end_length", "tau_length", "integration_time"})
        names.emplace_back(own);
    return names;
}

void LTETimeIntegrated::step_state(int i, double& t, double& temperature_, double& density, double& length_) const {
    // Midpoint rule: with integration_time 1e-6 s and 4 points, dt = 2.5e-7 s and steps 0..3 sit
    // at 1.25e-7, 3.75e-7, 6.25e-7 and 8.75e-7 s.
    const double dt = integration_time / static_cast<double>(integration_points);
    t = (static_cast<double>(i) + 0.5) * dt;
    temperature_ = relax(start_temperature, end_temperature, tau_temperature, t);
    density = relax(start_electron_density, end_electron_density, tau_electron_density, t);
    length_ = relax(start_length, end_length, tau_length, t);
}

std::vector<PlasmaState> LTETimeIntegrated::plasma_states() const {
    std::vector<PlasmaState> states;
    // With integration_points <= 0 no time steps are listed, and only the fine-grid state remains.
    for (int i = 0; i < integration_points; ++i) {
        double t = 0.0, T = 0.0, ne = 0.0, L = 0.0;
        step_state(i, t, T, ne, L);
        // The label names the step's midpoint time, so a refusal can say which step failed.
        states.push_back({&element_ratio, T, ne, " at t = " + number_text(t) + " s", true, false, false});
    }
    // The inherited fields, which equal the start values unless set directly, are listed last,
    // with flags that differ from the steps' flags.
    states.push_back({&element_ratio, temperature, electron_density,
                      " in the state that sets the fine grid (temperature, electron_density)", false, true, false});
    return states;
}

Eigen::VectorXd LTETimeIntegrated::irradiance_of_lines(const Eigen::VectorXd& wavelengths,
                                                       const physics::LineRange& lines) const {
    Eigen::VectorXd spectrum = Eigen::VectorXd::Zero(wavelengths.size());
    // Guards the division by integration_points below; a zero or negative count gives an all-zero
    // spectrum.
    if (integration_points <= 0) return spectrum;
    const double dt = integration_time / static_cast<double>(integration_points);
    for (int i = 0; i < integration_points; ++i) {
        double t = 0.0, T = 0.0, ne = 0.0, L = 0.0;
        step_state(i, t, T, ne, L);
        const LTEModel state(element_ratio, T, ne, L);
        // The qualified call runs LTEModel's own line irradiance for the temporary state at this
        // step's T, n_e and L.
        const Eigen::VectorXd irradiance = state.LTEModel::irradiance_of_lines(wavelengths, lines);
        // dt / integration_time is 1 / integration_points, so the sum is the plain mean: with 4
        // points each step adds a quarter of its spectrum.
        const double w = dt / integration_time;
        for (Eigen::Index j = 0; j < spectrum.size(); ++j) spectrum[j] = irradiance[j] * w + spectrum[j];
    }
    return spectrum;
}

// ---------------------------------------------------------------------------
// LTETwoTime
// ---------------------------------------------------------------------------

LTETwoTime::LTETwoTime(std::map<std::string, double> element_ratio_, double early_temperature_,
                       double early_electron_density_, double early_length_, double late_temperature_,
                       double late_electron_density_, double late_length_, double weight_early_)
    : LTEModel(std::move(element_ratio_), early_temperature_, early_electron_density_, early_length_),
      early_temperature(early_temperature_),
      early_electron_density(early_electron_density_),
      early_length(early_length_),
      late_temperature(late_temperature_),
      late_electron_density(late_electron_density_),
      late_length(late_length_),
      weight_early(weight_early_) {}

std::shared_ptr<PlasmaModel> LTETwoTime::clone() const { return std::make_shared<LTETwoTime>(*this); }

std::string LTETwoTime::class_name() const { return "LTETwoTime"; }

double& LTETwoTime::get_parameter(const std::string& name) {
    if (name == "early_temperature") return early_temperature;
    if (name == "early_electron_density") return early_electron_density;
    if (name == "early_length") return early_length;
    if (name == "late_temperature") return late_temperature;
    if (name == "late_electron_density") return late_electron_density;
    if (name == "late_length") return late_length;
    if (name == "weight_early") return weight_early;
    return LTEModel::get_parameter(name);
}

// Same pattern as LTETimeIntegrated: the early values keep the inherited fields in step, and the
// late values and the weight are written through get_parameter.
void LTETwoTime::set_parameter(const std::string& name, double value) {
    if (name == "early_temperature") {
        early_temperature = temperature = value;
    } else if (name == "early_electron_density") {
        early_electron_density = electron_density = value;
    } else if (name == "early_length") {
        early_length = length = value;
    } else if (name == "late_temperature" || name == "late_electron_density" || name == "late_length" ||
               name == "weight_early") {
        get_parameter(name) = value;
    } else {
        LTEModel::set_parameter(name, value);
    }
}

std::string LTETwoTime::valid_parameter_names() const { return LISTED_NAMES; }

std::vector<std::string> LTETwoTime::get_parameter_names() const {
    std::vector<std::string> names = LTEModel::get_parameter_names();
    for (const char* own : {"early_temperature", "early_electron_density", "early_length", "late_temperature",
                            "late_electron_density", "late_length", "weight_early"})
        names.emplace_back(own);
    return names;
}

std::vector<PlasmaState> LTETwoTime::plasma_states() const {
    // The early and late states, which the spectrum evaluates, come first; the inherited state
    // follows as the fine grid's.
    return {{&element_ratio, early_temperature, early_electron_density, " in the early state", true, false, false},
            {&element_ratio, late_temperature, late_electron_density, " in the late state", true, false, false},
            {&element_ratio, temperature, electron_density,
             " in the state that sets the fine grid (temperature, electron_density)", false, true, false}};
}

Eigen::VectorXd LTETwoTime::irradiance_of_lines(const Eigen::VectorXd& wavelengths,
                                                const physics::LineRange& lines) const {
    // Both temporaries share element_ratio, so only temperature, electron density and length
    // differ between the two spectra.
    const LTEModel early(element_ratio, early_temperature, early_electron_density, early_length);
    const LTEModel late(element_ratio, late_temperature, late_electron_density, late_length);
    const Eigen::VectorXd i_early = early.LTEModel::irradiance_of_lines(wavelengths, lines);
    const Eigen::VectorXd i_late = late.LTEModel::irradiance_of_lines(wavelengths, lines);
    const double w = weight_early;
    // The weight is not clamped: w = 1.2 gives the late spectrum a weight of -0.2.
    const double w_late = 1.0 - w;
    Eigen::VectorXd result(wavelengths.size());
    for (Eigen::Index j = 0; j < result.size(); ++j) result[j] = i_late[j] * w_late + i_early[j] * w;
    return result;
}

}  // namespace corvane
