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
    Spectrum(Eigen::VectorXd wavelengths_nm, Eigen::VectorXd irradiance_values)
        : wavelengths(std::move(wavelengths_nm)), irradiance(std::move(irradiance_values)) {}
};

}  // namespace corvane
