#pragma once
// A measured (or simulated) spectrum: one irradiance value per wavelength.
// The Python constructor checks that both vectors have the same length.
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
