#pragma once
// Voigt instrument function of fixed width, applied by FFT convolution on the
// model's fine uniform grid.
#include "instruments/instrument.hpp"

namespace corvane {

class GenericSpectrometer : public Instrument {
public:
    double sigma;  // Gaussian standard deviation, nm
    double gamma;  // Lorentzian half-width at half-maximum, nm

    GenericSpectrometer(double sigma, double gamma) : sigma(sigma), gamma(gamma) {}

    Eigen::VectorXd calculate_spectrum(const Eigen::VectorXd& wavelengths,
                                       const PlasmaModel& model) const override;
    std::shared_ptr<Instrument> clone() const override;
};

}  // namespace corvane
