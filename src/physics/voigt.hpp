#pragma once
// The Voigt line profile of every kernel, instrument and derivative: one
// four-term rational approximation with the same constants everywhere.
#include <array>
#include <cmath>
#include <cstddef>

#include "ad/dual.hpp"
#include "physics/constants.hpp"

namespace corvane::physics {

using ad::value;

// ---------------------------------------------------------------------------
// Voigt profile: unit area in x, four-term rational approximation.
// sigma is the Gaussian standard deviation (NOT the FWHM), gamma the
// Lorentzian half width at half maximum; all in one length unit, result per
// that unit.  With gamma = 0 it reaches 0 near 4.01 sigma and is slightly
// negative beyond.
// ---------------------------------------------------------------------------
namespace voigt_detail {
inline constexpr double A[4] = {-1.2150, -1.3509, -1.2150, -1.3509};
inline constexpr double B[4] = {1.2359, 0.3786, -1.2359, -0.3786};
inline constexpr double C[4] = {-0.3085, 0.5906, -0.3085, 0.5906};
inline constexpr double D[4] = {0.0210, -1.1858, -0.0210, 1.1858};

// The four-term sum V(X, Y): the value behind every profile.
inline double voigt_sum(double X, double Y) {
    double v = 0.0;
    for (int i = 0; i < 4; ++i) {
        const double ya = Y - A[i];
        const double xb = X - B[i];
        v = v + (C[i] * ya + D[i] * xb) / (ya * ya + xb * xb);
    }
    return v;
}

// Whether voigt_sum(X, Y) forms every term: each denominator (Y - A)^2 +
// (X - B)^2 finite.  Where one overflows (X or Y beyond about 1.3e154) its
// term comes out 0, and with Y that large every term does.
inline bool voigt_sum_formable(double X, double Y) {
    for (int i = 0; i < 4; ++i) {
        const double ya = Y - A[i];
        const double xb = X - B[i];
        if (!std::isfinite(ya * ya + xb * xb)) return false;
    }
    return true;
}

// The four-term sum V(X, Y) and its partial derivatives dV/dX, dV/dY, in one
// pass: the value by the profile's own operations in its order (bit for bit).
// The one routine behind every derivative of the profile; WithX = false leaves
// out the dV/dX work (v_x stays 0) where only the Lorentzian width is active.
struct VoigtTerms {
    double v = 0.0;
    double v_x = 0.0;
    double v_y = 0.0;
};

template <bool WithX = true>
inline VoigtTerms voigt_terms(double X, double Y) {
    VoigtTerms t;
    for (int i = 0; i < 4; ++i) {
        const double ya = Y - A[i];
        const double xb = X - B[i];
        const double q = ya * ya + xb * xb;
        const double f = (C[i] * ya + D[i] * xb) / q;
        t.v = t.v + f;
        const double inv_q = 1.0 / q;
        if constexpr (WithX) t.v_x += (D[i] - 2.0 * xb * f) * inv_q;
        t.v_y += (C[i] - 2.0 * ya * f) * inv_q;
    }
    return t;
}

}  // namespace voigt_detail

template <std::size_t N>
ad::Dual<N> voigt_dual(const ad::Dual<N>& x, const ad::Dual<N>& sigma, const ad::Dual<N>& gamma);

template <class T>
inline T voigt(const T& x, const T& sigma, const T& gamma) {
    if constexpr (ad::scalar_traits<T>::n_tangents > 0) {
        return voigt_dual(x, sigma, gamma);
    } else {
        const T s = 1.0 / (sigma * constants::sqrt2);
        const T X = x * s;
        const T Y = gamma * s;
        const T v = voigt_detail::voigt_sum(X, Y);
        return v * constants::inv_sqrt_2pi / sigma;
    }
}

// The profile of dual arguments: the value by the double profile's own
// operations in its order (bit for bit), each tangent the full derivative in
// x, sigma and gamma from the partials of the four terms,
// dV = V_x dx + V_sigma dsigma + V_gamma dgamma: one pass for all N tangents
// instead of N through every operation.
template <std::size_t N>
ad::Dual<N> voigt_dual(const ad::Dual<N>& x, const ad::Dual<N>& sigma, const ad::Dual<N>& gamma) {
    const double s = 1.0 / (sigma.v * constants::sqrt2);
    const double X = x.v * s;
    const double Y = gamma.v * s;
    const voigt_detail::VoigtTerms t = voigt_detail::voigt_terms(X, Y);
    ad::Dual<N> r(t.v * constants::inv_sqrt_2pi / sigma.v);
    // V = v k / sigma with X = x s, Y = gamma s, s = 1 / (sigma sqrt2).
    const double k = constants::inv_sqrt_2pi / sigma.v;
    const double a_x = k * t.v_x * s;
    const double a_gamma = k * t.v_y * s;
    const double a_sigma = -(k * (t.v_x * X + t.v_y * Y) + r.v) / sigma.v;
    for (std::size_t j = 0; j < N; ++j) r.d[j] = a_x * x.d[j] + a_sigma * sigma.d[j] + a_gamma * gamma.d[j];
    return r;
}

inline double voigt_profile(double x, double sigma, double gamma) { return voigt<double>(x, sigma, gamma); }

// The FWHM of a Voigt profile from the FWHM of its Gaussian and of its
// Lorentzian (an approximation, within 0.03 %).
inline double voigt_fwhm(double gaussian_fwhm, double lorentzian_fwhm) {
    return 0.5343 * lorentzian_fwhm +
           std::sqrt(0.2169 * lorentzian_fwhm * lorentzian_fwhm + gaussian_fwhm * gaussian_fwhm);
}

}  // namespace corvane::physics

namespace corvane {
using physics::voigt_profile;
}  // namespace corvane
