#pragma once
// Planck radiance and transfer through one homogeneous layer, templated over
// the scalar type (double, or a dual number for tangents).
#include <cmath>

#include "physics/constants.hpp"

namespace corvane::physics {

// Planck spectral radiance per metre of wavelength (W m^-3 sr^-1) at a grid
// wavelength in nm; lambda^5 as a product of five factors.
template <class S>
inline S planck_radiance(double wavelength_nm, const S& T) {
    using std::exp;
    const double lam = wavelength_nm * 1e-09;
    const double a = constants::two_hc2 / ((((lam * lam) * lam) * lam) * lam);
    return a / (exp(constants::hc / ((lam * constants::k_B) * T)) - 1.0);
}

// Radiance leaving a homogeneous layer: (1 - exp(-eps/B * L)) * B.
template <class S, class E>
inline auto layer_radiance(const E& eps, const S& B, const S& L) {
    using std::exp;
    return (1.0 - exp(((-eps) / B) * L)) * B;
}

}  // namespace corvane::physics
