#pragma once
// Gaussian instrument function of standard deviation
// ARYELLE_SIGMA_SLOPE * lambda + ARYELLE_SIGMA_INTERCEPT (nm) over +-4 sigma of
// every requested wavelength, sampled on a fine grid over the requested range
// that resolves both the narrowest line and the Gaussian where it is narrowest
// (aryelle_fine_grid) and scaled to unit sum (aryelle_quadrature).  Fewer than
// two wavelengths give zeros.
#include "instruments/instrument.hpp"

namespace corvane {

class Aryelle : public Instrument {
public:
    Aryelle() = default;

    Eigen::VectorXd calculate_spectrum(const Eigen::VectorXd& wavelengths, const PlasmaModel& model) const override;
    std::shared_ptr<Instrument> clone() const override;
};

}  // namespace corvane
