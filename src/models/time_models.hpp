#pragma once
// Time-resolved plasmas evaluated through temporary LTEModel states.  The
// inherited temperature, electron density and length hold the start (early)
// state: they steer get_minimum_voigt_fwhm and the fine grids, never the
// spectrum.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "models/lte_model.hpp"

namespace corvane {

// Mean of the LTE spectra over [0, integration_time] (midpoint rule), with
// X(t) = X_f + (X_0 - X_f) exp(-t / tau_X) for T, n_e and L.
class LTETimeIntegrated : public LTEModel {
public:
    double start_temperature;       // K
    double end_temperature;         // K
    double tau_temperature;         // s
    double start_electron_density;  // m^-3
    double end_electron_density;    // m^-3
    double tau_electron_density;    // s
    double start_length;            // m
    double end_length;              // m
    double tau_length;              // s
    double integration_time;        // s
    int integration_points;         // midpoint-rule steps (not a named parameter)

    LTETimeIntegrated(std::map<std::string, double> element_ratio, double start_temperature, double end_temperature,
                      double tau_temperature, double start_electron_density, double end_electron_density,
                      double tau_electron_density, double start_length, double end_length, double tau_length,
                      double integration_time, int integration_points);
    LTETimeIntegrated(const LTETimeIntegrated&) = default;

    Eigen::VectorXd irradiance_of_lines(const Eigen::VectorXd& grid, const physics::LineRange& lines) const override;
    double& get_parameter(const std::string& name) override;
    void set_parameter(const std::string& name, double value) override;
    std::vector<std::string> get_parameter_names() const override;
    std::shared_ptr<PlasmaModel> clone() const override;
    std::string class_name() const override;
    void check_plasma_state() const override;  // models/model_checks.cpp
    // Evaluates states of its own, without the continuum.
    std::set<std::string> continuum_elements() const override { return {}; }
    // The state of every time step, then the start state (the fine grid's).
    std::vector<PlasmaState> plasma_states() const override;

protected:
    std::string valid_parameter_names() const override;

private:
    // The midpoint t of step i and the state (T, n_e, L) there.
    void step_state(int i, double& t, double& temperature, double& density, double& length) const;
};

// w * I_early + (1 - w) * I_late of two LTE plasmas with one composition.
class LTETwoTime : public LTEModel {
public:
    double early_temperature;       // K
    double early_electron_density;  // m^-3
    double early_length;            // m
    double late_temperature;        // K
    double late_electron_density;   // m^-3
    double late_length;             // m
    double weight_early;            // w, not clamped

    LTETwoTime(std::map<std::string, double> element_ratio, double early_temperature, double early_electron_density,
               double early_length, double late_temperature, double late_electron_density, double late_length,
               double weight_early);
    LTETwoTime(const LTETwoTime&) = default;

    Eigen::VectorXd irradiance_of_lines(const Eigen::VectorXd& grid, const physics::LineRange& lines) const override;
    double& get_parameter(const std::string& name) override;
    void set_parameter(const std::string& name, double value) override;
    std::vector<std::string> get_parameter_names() const override;
    std::shared_ptr<PlasmaModel> clone() const override;
    std::string class_name() const override;
    void check_plasma_state() const override;  // models/model_checks.cpp
    // Evaluates states of its own, without the continuum.
    std::set<std::string> continuum_elements() const override { return {}; }
    // The early and late states, then the early one (the fine grid's).
    std::vector<PlasmaState> plasma_states() const override;

protected:
    std::string valid_parameter_names() const override;
};

}  // namespace corvane
