#pragma once
// Gaussian instrument function of standard deviation
// ARYELLE_SIGMA_SLOPE * lambda + ARYELLE_SIGMA_INTERCEPT (nm), integrated
// against the plasma on the model's fine grid over the requested range (which
// resolves the narrowest line) by the trapezoid rule over the +-4 sigma window
// of every requested wavelength (aryelle_quadrature).  Fewer than two
// wavelengths give zeros.
#include "instruments/instrument.hpp"

namespace corvane {

class Aryelle : public Instrument {
public:
    Aryelle() = default;

    Eigen::VectorXd calculate_spectrum(const Eigen::VectorXd& wavelengths, const PlasmaModel& model) const override;
    std::shared_ptr<Instrument> clone() const override;
};

}  // namespace corvane
