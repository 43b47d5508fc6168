#pragma once
// Physical constants of the array kernels and the table functions (SI unless a
// unit is given).
namespace corvane::physics {

namespace constants {
inline constexpr double k_B_eV = 8.617333262e-05;                // Boltzmann constant, eV/K
inline constexpr double k_B = 1.380649e-23;                      // Boltzmann constant, J/K
inline constexpr double amu = 1.66053906892e-27;                 // atomic mass constant, kg
inline constexpr double c_light = 299792458.0;                   // m/s
inline constexpr double c_light_squared = c_light * c_light;     // m^2/s^2, 8.987551787368176e16
inline constexpr double two_hc2 = 1.1910429723971884e-16;        // 2hc^2, W m^2 sr^-1
inline constexpr double hc = 1.9864458571489286e-25;             // J m
inline constexpr double e_over_4pi = 1.2749716550371721e-20;     // eV*A -> W per emitter per sr
inline constexpr double saha_numerator = 6.987666833373485e-68;  // 2 pi hbar^2, J^2 s^2: the kernels'
inline constexpr double me_kB = 1.2576861498092276e-53;          // m_e k_B, kg J/K
inline constexpr double sqrt2 = 1.4142135623730951;
inline constexpr double inv_sqrt_2pi = 0.39894228040143265;
// A Gaussian's FWHM over its standard deviation, sqrt(8 ln 2), and the inverse.
inline constexpr double fwhm_per_sigma = 2.3548200450309493;
inline constexpr double sigma_per_fwhm = 0.42466090014400953;
// 2 pi hbar^2 (J^2 s^2) of the table functions (physics_functions.hpp): one
// unit in the last place below the kernels' saha_numerator.  Each road keeps
// its own value, so that neither road's results move.
inline constexpr double saha_numerator_tables = 6.987666833373484e-68;
// The product rounds once, to the double nearest c^2: the literal's bits.
static_assert(c_light_squared == 8.987551787368176e16);
}  // namespace constants

}  // namespace corvane::physics
