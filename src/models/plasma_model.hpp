#pragma once
// Abstract plasma: irradiance on a wavelength grid (nm) and named parameters.
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Dense>

namespace corvane {

class PlasmaModel {
public:
    virtual Eigen::VectorXd calculate_irradiance(const Eigen::VectorXd& wavelengths) const = 0;
    virtual double& get_parameter(const std::string& name) = 0;
    virtual void set_parameter(const std::string& name, double value) = 0;
    virtual std::vector<std::string> get_parameter_names() const = 0;
    virtual double get_minimum_voigt_fwhm(const Eigen::VectorXd& wavelengths) const = 0;
    virtual std::shared_ptr<PlasmaModel> clone() const = 0;
    virtual ~PlasmaModel() = default;

    // Narrowest Voigt FWHM / fine_samples_per_fwhm.
    double get_fine_grid_spacing(const Eigen::VectorXd& wavelengths) const;
    // Uniform grid from wavelengths[0] with step min(first spacing, fine spacing).
    Eigen::VectorXd build_fine_wavelength_grid(const Eigen::VectorXd& wavelengths) const;

protected:
    PlasmaModel() = default;
    PlasmaModel(const PlasmaModel&) = default;
    PlasmaModel& operator=(const PlasmaModel&) = default;
};

// The model's own calculate_irradiance, unchanged (reference road of the tests).
Eigen::VectorXd calculate_irradiance_test(PlasmaModel& model, Eigen::VectorXd& wavelengths);

}  // namespace corvane
