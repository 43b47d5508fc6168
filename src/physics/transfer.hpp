#pragma once
// Planck radiance and transfer through one homogeneous layer, templated over
// the scalar type (double, or a dual number for tangents).
//
// Both keep their limits: Planck's denominator is expm1(x), not exp(x) - 1
// (which cancels for x = hc / (lambda k T) well below 1: at 390 nm and
// 1e20 K the difference lost 17 %), and the fraction a layer absorbs is
// -expm1(-tau), not 1 - exp(-tau) (which lost 5e-6 of a layer of 1e-13 m
// and all of one of 1e-20 m).  Where the source function has left the doubles (B
// underflowed to 0 far on the Wien side, or overflowed) while nothing is
// emitted (eps = 0), the optical depth eps L / B is 0 / 0: its limit 0 is
// taken, as for every B in between.
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "ad/dual.hpp"
#include "physics/constants.hpp"

namespace corvane::physics {

// a / (exp(x) - 1), Planck's quotient, a = 2hc^2 / lambda^5.  Beyond
// x = 709 exp(x) - 1 is exp(x) in double precision and overflows soon after
// (lambda T below 2.03e-5 m K), while the radiance a exp(-x) is a double down
// to x near 745 + ln a: there it is a exp(-x / 2) exp(-x / 2), whose first
// product does not underflow before the second.
inline double planck_beyond_709(double a, double x) {
    const double half = std::exp(-0.5 * x);
    return (a * half) * half;
}
// The quotient with the factor of its derivative dB/dx = -a e^x / (e^x - 1)^2
// = -B e^x / (e^x - 1), the factor e^x / (e^x - 1) formed as
// 1 + 1 / expm1(x): dB/dx = -B factor is then 0 where B underflowed (e^x - 1
// overflowed), not 0 * inf / inf.
struct PlanckQuotient {
    double value;   // B
    double factor;  // e^x / (e^x - 1)
};
inline PlanckQuotient planck_quotient_parts(double a, double x) {
    const double em = std::expm1(x);
    return {x > 709.0 ? planck_beyond_709(a, x) : a / em, 1.0 + 1.0 / em};
}
// The radiance of the parts, with its tangents: an x whose tangent overflowed
// (T near 0) gives 0 where B is 0.
inline double planck_quotient(const PlanckQuotient& q, double) { return q.value; }
template <std::size_t N>
inline ad::Dual<N> planck_quotient(const PlanckQuotient& q, const ad::Dual<N>& x) {
    ad::Dual<N> r(q.value);
    const double slope = (-r.v) * q.factor;
    for (std::size_t k = 0; k < N; ++k) r.d[k] = ad::zero_wins(slope, x.d[k]);
    return r;
}

// Planck's law, formed here only: the kernels, their tangents and adjoints
// and the public blackbody_irradiance all take these operations, so that a
// saturated plasma radiates blackbody_irradiance bit for bit.  a = 2hc^2 /
// lambda^5 at a grid wavelength in nm, lambda^5 as a product of five factors,
// and x = hc / (lambda k T).
inline double planck_numerator(double wavelength_nm) {
    const double lam = wavelength_nm * 1e-09;
    return constants::two_hc2 / ((((lam * lam) * lam) * lam) * lam);
}
template <class S>
inline S planck_exponent(double wavelength_nm, const S& T) {
    const double lam = wavelength_nm * 1e-09;
    return constants::hc / ((lam * constants::k_B) * T);
}

// The radiance from its logarithm, for a positive and finite wavelength and
// temperature where planck_radiance leaves the doubles (a factor over- or
// underflowed: an overflowing and a vanishing one meeting give NaN) while
// the radiance may not: ln B = ln 2hc^2 - 5 ln lambda - x - ln(1 - exp(-x)),
// with every logarithm taken of a factor that is itself a double (no
// 0 * inf).  1 - exp(-x) is x itself where x underflows to 0 (far on the
// Rayleigh-Jeans side).
inline double planck_radiance_from_logarithms(double wavelength_nm, double T) {
    namespace k = constants;
    const double ln_lam = std::log(wavelength_nm) + std::log(1e-09);
    const double ln_x = std::log(k::hc) - ln_lam - std::log(k::k_B) - std::log(T);
    const double x = std::exp(ln_x);
    const double ln_denominator = x > 0.0 ? std::log(-std::expm1(-x)) : ln_x;
    return std::exp(std::log(k::two_hc2) - 5.0 * ln_lam - x - ln_denominator);
}

// The quotient's parts at a grid wavelength (nm) and temperature (K), x the
// exponent there.  Where an overflowing and a vanishing factor meet (NaN) the
// radiance is formed from its logarithms instead: below 1.9e-56 nm lambda^5
// underflows to 0 (lambda in m) and a overflows, while exp(-x / 2)
// underflows at every temperature below about 1e60 K (a exp(-x) is inf * 0;
// the radiance is 0 there, as everywhere far on the Wien side).  Nowhere else
// does anything change: a NaN quotient made the irradiance NaN there.
inline PlanckQuotient planck_parts(double wavelength_nm, double T, double x) {
    PlanckQuotient q = planck_quotient_parts(planck_numerator(wavelength_nm), x);
    if (std::isnan(q.value)) q.value = planck_radiance_from_logarithms(wavelength_nm, T);
    return q;
}

// Planck spectral radiance per metre of wavelength (W m^-3 sr^-1) at a
// wavelength in nm.
template <class S>
inline S planck_radiance(double wavelength_nm, const S& T) {
    const S x = planck_exponent(wavelength_nm, T);
    return planck_quotient(planck_parts(wavelength_nm, ad::value(T), ad::value(x)), x);
}

// The radiance with its temperature derivative, for the reverse passes:
// dB/dT = -B factor dx/dT = B factor x / T, 0 where B underflowed.
struct PlanckSlope {
    double B, dB_dT;
};
inline PlanckSlope planck_radiance_slope(double wavelength_nm, double T) {
    const double x = planck_exponent(wavelength_nm, T);
    const PlanckQuotient q = planck_parts(wavelength_nm, T, x);
    return {q.value, ad::zero_wins(q.value, (q.factor * x) / T)};
}

// Whether a layer with this source function and no emission is at its
// optical-depth limit 0 rather than at 0 / 0 or 0 / inf (B = 0 or infinite).
inline bool source_outside_doubles(double B) { return B == 0.0 || std::isinf(B); }

// Radiance leaving a homogeneous layer: (1 - exp(-eps/B * L)) * B, the first
// factor as -expm1.  With eps = 0 and B outside the doubles: the thin limit
// eps L (0, with the derivative L d eps).
template <class S, class E>
inline auto layer_radiance(const E& eps, const S& B, const S& L) {
    using std::expm1;
    using R = decltype(eps * L);
    if (ad::value(eps) == 0.0 && source_outside_doubles(ad::value(B))) return R(eps * L);
    return R((-expm1(((-eps) / B) * L)) * B);
}

// The slab of layer_radiance over an incoming radiance:
// out = a in + (1 - a) B with a = exp(-eps/B * L) and 1 - a = -expm1(-eps/B * L).
// With eps = 0 and B outside the doubles the slab passes what comes in
// (a = 1); the derivative d out / d eps = L (B - in) / B is L where nothing
// comes in or B is infinite, and otherwise beyond the doubles: an infinite
// tangent where eps has one (the caller refuses it), none where it has not.
template <class R, class S>
inline R slab_radiance(const R& in, const R& eps, const S& B, const S& L) {
    using std::exp;
    using std::expm1;
    if (ad::value(eps) == 0.0 && source_outside_doubles(ad::value(B))) {
        R out = in;
        if constexpr (!std::is_same_v<R, double>) {
            const double in_v = ad::value(in);
            const double w = (in_v == 0.0 || std::isinf(ad::value(B))) ? 1.0 : -std::copysign(INFINITY, in_v);
            const double l = ad::value(L);
            for (std::size_t k = 0; k < out.d.size(); ++k) out.d[k] += ad::zero_wins(eps.d[k] * l, w);
        }
        return out;
    }
    const R q = ((-eps) / B) * L;
    return exp(q) * in + (-expm1(q)) * B;
}

}  // namespace corvane::physics
