#pragma once
// Gaussian instrument function whose FWHM grows linearly with wavelength,
// FWHM(lambda) = fwhm_slope * lambda + fwhm_intercept.  The change of variable
// v = ln(sigma(lambda)/sigma(lambda_0))/a (instrument_kernels.hpp, formed by
// log1p and expm1 so that it keeps its precision for every non-zero slope)
// makes it shift-invariant (a unit Gaussian in v); the plasma is evaluated on
// a uniform v grid whose wavelength step nowhere exceeds the model's fine-grid
// step (it resolves the narrowest line), convolved there by zero-padded FFT
// and read at the requested wavelengths by linear interpolation
// (sloping_step.hpp, the step both roads run).
#include "instruments/instrument.hpp"

namespace corvane {

class SlopingSpectrometer : public Instrument {
public:
    double fwhm_slope;      // dimensionless
    double fwhm_intercept;  // nm

    SlopingSpectrometer(double fwhm_slope, double fwhm_intercept)
        : fwhm_slope(fwhm_slope), fwhm_intercept(fwhm_intercept) {}

    Eigen::VectorXd calculate_spectrum(const Eigen::VectorXd& wavelengths, const PlasmaModel& model) const override;
    std::shared_ptr<Instrument> clone() const override;
};

}  // namespace corvane
