#pragma once
// Gaussian instrument function of standard deviation
// ARYELLE_SIGMA_SLOPE * lambda + ARYELLE_SIGMA_INTERCEPT, applied by trapezoid
// quadrature over the +-4 sigma window on the requested grid itself.  The last
// output sample is always 0.
#include "instruments/instrument.hpp"

namespace corvane {

class Aryelle : public Instrument {
public:
    Aryelle() = default;

    Eigen::VectorXd calculate_spectrum(const Eigen::VectorXd& wavelengths, const PlasmaModel& model) const override;
    Eigen::VectorXd calculate_spectrum(const Eigen::VectorXd& wavelengths, const PlasmaModel& model,
                                       const std::string& who) const override;
    std::shared_ptr<Instrument> clone() const override;
};

}  // namespace corvane
