#pragma once
// Forward-mode dual number: a value and N tangents.
//
// Value first: comparisons look at the value only, so every branch, clamp and
// index of a templated kernel is decided exactly as in the double run, and the
// value part of a dual evaluation equals the double evaluation bit for bit
// (same operations in the same order; the build uses -ffp-contract=off).
// There is no conversion to double or to an integer: use value(x).
// sqrt has derivative 0 at 0 (and where the value is not a number).
#include <array>
#include <cmath>
#include <cstddef>

namespace corvane::ad {

template <std::size_t N>
struct Dual {
    double v = 0.0;
    std::array<double, N> d{};

    Dual() = default;
    Dual(double value) : v(value) {}  // NOLINT: constants promote implicitly
    Dual(double value, const std::array<double, N>& tangents) : v(value), d(tangents) {}

    static Dual seeded(double value, std::size_t k) {
        Dual r(value);
        r.d[k] = 1.0;
        return r;
    }

    Dual& operator+=(const Dual& o) {
        v += o.v;
        for (std::size_t k = 0; k < N; ++k) d[k] += o.d[k];
        return *this;
    }
    Dual& operator-=(const Dual& o) {
        v -= o.v;
        for (std::size_t k = 0; k < N; ++k) d[k] -= o.d[k];
        return *this;
    }
    Dual& operator*=(const Dual& o) { return *this = *this * o; }
    Dual& operator/=(const Dual& o) { return *this = *this / o; }

    friend Dual operator+(const Dual& a) { return a; }
    friend Dual operator-(const Dual& a) {
        Dual r(-a.v);
        for (std::size_t k = 0; k < N; ++k) r.d[k] = -a.d[k];
        return r;
    }
    friend Dual operator+(const Dual& a, const Dual& b) {
        Dual r(a.v + b.v);
        for (std::size_t k = 0; k < N; ++k) r.d[k] = a.d[k] + b.d[k];
        return r;
    }
    friend Dual operator-(const Dual& a, const Dual& b) {
        Dual r(a.v - b.v);
        for (std::size_t k = 0; k < N; ++k) r.d[k] = a.d[k] - b.d[k];
        return r;
    }
    friend Dual operator*(const Dual& a, const Dual& b) {
        Dual r(a.v * b.v);
        for (std::size_t k = 0; k < N; ++k) r.d[k] = a.d[k] * b.v + a.v * b.d[k];
        return r;
    }
    // Quotients: (a' - (a / b) b') / b, not (a' b - a b') / b^2, whose
    // products overflow (or underflow) long before the derivative does (a
    // population of 1e200 relative to the neutral stage, over a sum of 1e200).
    friend Dual operator/(const Dual& a, const Dual& b) {
        Dual r(a.v / b.v);
        for (std::size_t k = 0; k < N; ++k) r.d[k] = (a.d[k] - r.v * b.d[k]) / b.v;
        return r;
    }
    // Mixed operations with a constant keep the constant's tangent out entirely.
    friend Dual operator+(const Dual& a, double b) {
        Dual r = a;
        r.v = a.v + b;
        return r;
    }
    friend Dual operator+(double a, const Dual& b) {
        Dual r = b;
        r.v = a + b.v;
        return r;
    }
    friend Dual operator-(const Dual& a, double b) {
        Dual r = a;
        r.v = a.v - b;
        return r;
    }
    friend Dual operator-(double a, const Dual& b) {
        Dual r(a - b.v);
        for (std::size_t k = 0; k < N; ++k) r.d[k] = -b.d[k];
        return r;
    }
    friend Dual operator*(const Dual& a, double b) {
        Dual r(a.v * b);
        for (std::size_t k = 0; k < N; ++k) r.d[k] = a.d[k] * b;
        return r;
    }
    friend Dual operator*(double a, const Dual& b) {
        Dual r(a * b.v);
        for (std::size_t k = 0; k < N; ++k) r.d[k] = a * b.d[k];
        return r;
    }
    friend Dual operator/(const Dual& a, double b) {
        Dual r(a.v / b);
        for (std::size_t k = 0; k < N; ++k) r.d[k] = a.d[k] / b;
        return r;
    }
    friend Dual operator/(double a, const Dual& b) {
        Dual r(a / b.v);
        for (std::size_t k = 0; k < N; ++k) r.d[k] = -(r.v * b.d[k]) / b.v;
        return r;
    }

    // Comparisons on the value only.
    friend bool operator<(const Dual& a, const Dual& b) { return a.v < b.v; }
    friend bool operator>(const Dual& a, const Dual& b) { return a.v > b.v; }
    friend bool operator<=(const Dual& a, const Dual& b) { return a.v <= b.v; }
    friend bool operator>=(const Dual& a, const Dual& b) { return a.v >= b.v; }
    friend bool operator==(const Dual& a, const Dual& b) { return a.v == b.v; }
    friend bool operator!=(const Dual& a, const Dual& b) { return a.v != b.v; }
};

// Chain rule helper: f(a) with f'(a) = fp.
template <std::size_t N>
inline Dual<N> chain(const Dual<N>& a, double f, double fp) {
    Dual<N> r(f);
    for (std::size_t k = 0; k < N; ++k) r.d[k] = fp * a.d[k];
    return r;
}

// a * b, except that an exact 0 in a gives 0 whatever b is: the derivative
// through a step whose own derivative is exactly 0 (an exponential that
// underflowed, the radiance of a saturated line) is 0, also where the other
// factor overflowed to infinity or is 0 * inf on its way.  Every finite b
// gives the plain product's bits.
inline double zero_wins(double a, double b) { return a == 0.0 && !std::isfinite(b) ? 0.0 : a * b; }

// exp: where the value underflowed to 0 its derivative is 0 (zero_wins), so an
// argument whose tangent overflowed (the optical depth of a saturated line)
// gives tangent 0, not 0 * inf.
template <std::size_t N>
inline Dual<N> exp(const Dual<N>& a) {
    const double e = std::exp(a.v);
    Dual<N> r(e);
    for (std::size_t k = 0; k < N; ++k) r.d[k] = zero_wins(e, a.d[k]);
    return r;
}
// expm1: as exp, a derivative that underflowed to 0 gives tangent 0.
template <std::size_t N>
inline Dual<N> expm1(const Dual<N>& a) {
    const double e = std::exp(a.v);
    Dual<N> r(std::expm1(a.v));
    for (std::size_t k = 0; k < N; ++k) r.d[k] = zero_wins(e, a.d[k]);
    return r;
}
template <std::size_t N>
inline Dual<N> log(const Dual<N>& a) {
    return chain(a, std::log(a.v), 1.0 / a.v);
}
template <std::size_t N>
inline Dual<N> log10(const Dual<N>& a) {
    return chain(a, std::log10(a.v), 1.0 / (a.v * 2.302585092994045684));
}
// sqrt: the tangent is 0 where the value is 0 or not a number, whatever the
// argument's tangent (an infinite or NaN tangent there gives 0, not 0 * inf).
template <std::size_t N>
inline Dual<N> sqrt(const Dual<N>& a) {
    const double s = std::sqrt(a.v);
    if (!(s > 0.0 && std::isfinite(s))) return Dual<N>(s);
    return chain(a, s, 0.5 / s);
}
// x^p with a constant exponent.
template <std::size_t N>
inline Dual<N> pow(const Dual<N>& a, double p) {
    const double f = std::pow(a.v, p);
    return chain(a, f, p == 0.0 ? 0.0 : p * std::pow(a.v, p - 1.0));
}
// b^x with a constant base (e.g. 10^x).
template <std::size_t N>
inline Dual<N> pow(double b, const Dual<N>& x) {
    const double f = std::pow(b, x.v);
    return chain(x, f, f * std::log(b));
}
template <std::size_t N>
inline Dual<N> pow(const Dual<N>& a, const Dual<N>& p) {
    const double f = std::pow(a.v, p.v);
    Dual<N> r(f);
    const double da = p.v == 0.0 ? 0.0 : p.v * std::pow(a.v, p.v - 1.0);
    const double dp = f * std::log(a.v);
    for (std::size_t k = 0; k < N; ++k) r.d[k] = da * a.d[k] + (p.d[k] == 0.0 ? 0.0 : dp * p.d[k]);
    return r;
}
template <std::size_t N>
inline Dual<N> abs(const Dual<N>& a) {
    return chain(a, std::fabs(a.v), a.v > 0.0 ? 1.0 : (a.v < 0.0 ? -1.0 : 0.0));
}
template <std::size_t N>
inline bool isfinite(const Dual<N>& a) {
    return std::isfinite(a.v);
}
template <std::size_t N>
inline bool isnan(const Dual<N>& a) {
    return std::isnan(a.v);
}

// Value and tangent access that also works for plain doubles.
inline double value(double x) { return x; }
template <std::size_t N>
inline double value(const Dual<N>& x) {
    return x.v;
}

inline double tangent(double, std::size_t) { return 0.0; }
template <std::size_t N>
inline double tangent(const Dual<N>& x, std::size_t k) {
    return x.d[k];
}

template <class S>
struct scalar_traits {
    static constexpr std::size_t n_tangents = 0;
};
template <std::size_t N>
struct scalar_traits<Dual<N>> {
    static constexpr std::size_t n_tangents = N;
};

}  // namespace corvane::ad
