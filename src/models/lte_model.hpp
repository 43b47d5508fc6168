#pragma once
// One homogeneous plasma column in local thermodynamic equilibrium.
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "atomic_data/databases.hpp"
#include "models/plasma_model.hpp"

namespace corvane {

class LTEModel : public PlasmaModel {
public:
    using LineTuple = std::tuple<std::string, double, double, double, double>;  // ion, nm, S, FWHM nm, acc
    using KeptLines = std::map<std::string, std::vector<std::pair<EmissionLine, double>>>;

    std::map<std::string, double> element_ratio;  // symbol -> mass ratio (relative)
    double temperature;                           // K
    double electron_density;                      // m^-3
    double length;                                // m
    bool include_continuum = false;               // add free-free + free-bound emission

    LTEModel(std::map<std::string, double> element_ratio, double temperature, double electron_density, double length);
    LTEModel(const LTEModel&) = default;
    LTEModel& operator=(const LTEModel&) = default;
    ~LTEModel() override = default;

    Eigen::VectorXd irradiance_of_lines(const Eigen::VectorXd& grid, const physics::LineRange& lines) const override;
    double& get_parameter(const std::string& name) override;
    void set_parameter(const std::string& name, double value) override;
    std::vector<std::string> get_parameter_names() const override;
    double get_minimum_voigt_fwhm(const Eigen::VectorXd& wavelengths) const override;
    std::shared_ptr<PlasmaModel> clone() const override;
    std::string class_name() const override;
    void check_plasma_state() const override;  // models/model_checks.cpp
    std::set<std::string> line_elements() const override;
    std::set<std::string> continuum_elements() const override;
    std::vector<PlasmaState> plasma_states() const override;

    // Charge sum over elements: sum of (ratio / mass) * sum_{s>=1} s * p[s].
    double calculate_f_sum(const std::map<std::string, Eigen::VectorXd>& populations) const;
    // Per element symbol: stage fractions of stages 0 .. min(Z - 1, 5) - 1.
    std::map<std::string, Eigen::VectorXd> get_population_fractions() const;
    // Per element symbol: number density of all its stages together, m^-3.
    std::map<std::string, double> _calculate_element_fractions() const;
    // Line emission (plus continuum when include_continuum), W m^-4 sr^-1: the
    // lines of the grid's own range, or of `lines`.
    Eigen::VectorXd calculate_emission_coefficient(const Eigen::VectorXd& wavelengths) const;
    Eigen::VectorXd calculate_emission_coefficient(const Eigen::VectorXd& grid, const physics::LineRange& lines) const;

    // Line list over [wavelengths[0], wavelengths[last]]: kept lines per ion and
    // the largest peak height.
    std::pair<KeptLines, double> get_emission_coefficient_data(const Eigen::VectorXd& wavelengths) const;
    std::vector<LineTuple> get_lines(const Eigen::VectorXd& wavelengths) const;
    // Line strength S (W m^-3 sr^-1) of one line of stage s.
    double calculate_emission_for_one_line(unsigned int stage, double element_density,
                                           const Eigen::VectorXd& populations, double partition_function,
                                           const EmissionLine& line) const;

    // (free-free, free-bound) continuum emission coefficients per steradian,
    // W m^-4 sr^-1 (the unit of the line emission).
    std::pair<Eigen::VectorXd, Eigen::VectorXd> calculate_continuum_emission(const Eigen::VectorXd& wavelengths) const;
    // emission[i] += free_free[i] + free_bound[i]; lengths must agree.
    void add_continuum_emission(const Eigen::VectorXd& wavelengths, Eigen::VectorXd& emission) const;

protected:
    // The names set_parameter takes, as its refusal of another name states
    // them ("Valid names are <this>."); each derived class says its own.
    virtual std::string valid_parameter_names() const;
};

}  // namespace corvane
