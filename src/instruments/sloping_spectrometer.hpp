#pragma once
// Gaussian instrument function whose FWHM grows linearly with wavelength,
// FWHM(lambda) = fwhm_slope * lambda + fwhm_intercept.  The change of variable
// u = ln(a lambda + b)/a makes it shift-invariant; the convolution runs by FFT
// (circular, over the next power of two of the grid size) on a uniform u grid.
#include "instruments/instrument.hpp"

namespace corvane {

class SlopingSpectrometer : public Instrument {
public:
    double fwhm_slope;      // dimensionless
    double fwhm_intercept;  // nm

    SlopingSpectrometer(double fwhm_slope, double fwhm_intercept)
        : fwhm_slope(fwhm_slope), fwhm_intercept(fwhm_intercept) {}

    Eigen::VectorXd calculate_spectrum(const Eigen::VectorXd& wavelengths, const PlasmaModel& model) const override;
    Eigen::VectorXd calculate_spectrum(const Eigen::VectorXd& wavelengths, const PlasmaModel& model,
                                       const std::string& who) const override;
    std::shared_ptr<Instrument> clone() const override;
};

}  // namespace corvane
