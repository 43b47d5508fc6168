#pragma once
// Stacks of homogeneous LTE slabs; layer 0 is the farthest from the observer.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "models/lte_model.hpp"
#include "models/plasma_model.hpp"

namespace corvane {

// "layer_<i>_": what precedes a quantity's name to name it in layer i.
std::string layer_prefix(std::size_t i);

// "layer index <index> is out of range (<count> layers): Layer index out of
// range": the refusal of a layer that a model of `count` layers lacks, with
// the index as the caller wrote it.
std::string layer_index_text(const std::string& index, std::size_t count);

// Every layer a complete LTEModel; parameters named "layer_<i>_<name>".
class LTELayers : public PlasmaModel {
public:
    std::vector<LTEModel> layers;

    LTELayers(std::vector<std::map<std::string, double>> element_ratios, std::vector<double> temperatures,
              std::vector<double> electron_densities, std::vector<double> lengths);
    LTELayers(const LTELayers&) = default;
    ~LTELayers() override = default;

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

private:
    // The layer that "layer_<i>_<rest>" names, and rest.  Refuses a name of
    // another form or a layer out of range; naming: the refusal names the
    // name and the layer index (get_parameter), else it says what is wrong
    // alone (set_parameter).
    LTEModel& resolve(const std::string& name, std::string& rest, bool naming);
};

// One composition shared by all layers; per layer T, n_e and L.
class LTESharedLayers : public PlasmaModel {
public:
    std::map<std::string, double> element_ratio;
    std::vector<double> temperatures;        // K
    std::vector<double> electron_densities;  // m^-3
    std::vector<double> lengths;             // m

    LTESharedLayers(std::map<std::string, double> element_ratio, std::vector<double> temperatures,
                    std::vector<double> electron_densities, std::vector<double> lengths);
    LTESharedLayers(const LTESharedLayers&) = default;
    ~LTESharedLayers() override = default;

    Eigen::VectorXd irradiance_of_lines(const Eigen::VectorXd& grid, const physics::LineRange& lines) const override;
    double& get_parameter(const std::string& name) override;
    void set_parameter(const std::string& name, double value) override;
    std::vector<std::string> get_parameter_names() const override;
    double get_minimum_voigt_fwhm(const Eigen::VectorXd& wavelengths) const override;
    std::shared_ptr<PlasmaModel> clone() const override;
    std::string class_name() const override;
    void check_plasma_state() const override;  // models/model_checks.cpp
    std::set<std::string> line_elements() const override;
    // Its layers' models add no continuum.
    std::set<std::string> continuum_elements() const override { return {}; }
    std::vector<PlasmaState> plasma_states() const override;

    // Temporary model of layer i (without continuum).
    LTEModel layer_model(std::size_t i) const;

private:
    double& lookup(const std::string& name);
};

}  // namespace corvane
