#pragma once
// A measured (or simulated) spectrum: one value per wavelength.  Users require
// both vectors to have the same length; the Python constructor checks it.
#include <utility>

#include <Eigen/Dense>

namespace corvane {

struct Spectrum {
    Eigen::VectorXd wavelengths;  // nm, ascending
    Eigen::VectorXd irradiance;

    Spectrum() = default;
    Spectrum(Eigen::VectorXd wavelengths, Eigen::VectorXd irradiance)
        : wavelengths(std::move(wavelengths)), irradiance(std::move(irradiance)) {}
};

}  // namespace corvane
