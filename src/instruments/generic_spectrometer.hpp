#pragma once
// Voigt instrument function of fixed width, applied by FFT convolution on a
// fine uniform grid that resolves the narrowest line and the instrument
// function itself (instruments/voigt_step.hpp).
#include "instruments/instrument.hpp"

namespace corvane {

// The spectrum of a Voigt instrument function (sigma, gamma in nm) on an
// ascending grid of at least two wavelengths: the model's irradiance on the
// instrument's fine grid (voigt_grid) from the lines in `lines`, convolved by
// FFT, clamped at 0 and interpolated back (voigt_step, the flat pipeline's
// step).  Neither the grid, the widths nor the model is checked
// here; the sizes are, before anything is allocated.  GenericSpectrometer
// (the lines of its wavelengths) and each ChemCam detector (those of its own
// wavelengths) use it.
Eigen::VectorXd voigt_instrument_spectrum(double sigma, double gamma, const Eigen::VectorXd& wavelengths,
                                          const PlasmaModel& model, const physics::LineRange& lines);

class GenericSpectrometer : public Instrument {
public:
    double sigma;  // Gaussian standard deviation, nm
    double gamma;  // Lorentzian half-width at half-maximum, nm

    GenericSpectrometer(double sigma, double gamma) : sigma(sigma), gamma(gamma) {}

    Eigen::VectorXd calculate_spectrum(const Eigen::VectorXd& wavelengths, const PlasmaModel& model) const override;
    std::shared_ptr<Instrument> clone() const override;
};

}  // namespace corvane
