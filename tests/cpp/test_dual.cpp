// Forward-mode dual numbers: the value part must equal the double evaluation
// bit for bit, tangents must match central differences, and the non-smooth
// rules (sqrt at 0, comparisons on the value) must hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "ad/dual.hpp"

namespace {

using corvane::ad::Dual;
using D2 = Dual<2>;

// A kernel written once for any scalar, in the style of the physics code.
template <class S>
S kernel(const S& T, const S& ne) {
    using corvane::ad::exp;
    using corvane::ad::log10;
    using corvane::ad::pow;
    using corvane::ad::sqrt;
    using std::exp;
    using std::log10;
    using std::pow;
    using std::sqrt;
    const S kT = 8.617333262e-5 * T;
    const S lam2 = 6.987666833373485e-68 / (1.2576861498092276e-53 * T);
    const S lam = sqrt(lam2);
    const S lam3 = lam * lam * lam;
    const S lgT = log10(T);
    const S width = pow(10.0, -1.2 - 0.3 * lgT + 0.01 * lgT * lgT) / 10.0 * ne * 1e-6 / 1e16;
    S r = exp(-5.1 / kT) * (2.0 / lam3) / ne + width;
    if (r > S(1.0)) r = r - 1.0;  // branch decided on the value
    return r / (1.0 + r) + pow(T, 1.5) * 1e-9;
}

TEST(Dual, ValueIsBitwiseTheDoubleResult) {
    for (double T : {5000.0, 8123.25, 12000.0, 25000.0}) {
        for (double ne : {1e21, 3.3e22, 1e24}) {
            const D2 r = kernel(D2::seeded(T, 0), D2::seeded(ne, 1));
            const double p = kernel(T, ne);
            EXPECT_EQ(std::memcmp(&r.v, &p, sizeof p), 0) << T << " " << ne;
        }
    }
}

TEST(Dual, TangentsMatchCentralDifferences) {
    const double T = 9500.0, ne = 2e22;
    const D2 r = kernel(D2::seeded(T, 0), D2::seeded(ne, 1));
    const double hT = T * 1e-6, hn = ne * 1e-6;
    const double dT = (kernel(T + hT, ne) - kernel(T - hT, ne)) / (2 * hT);
    const double dn = (kernel(T, ne + hn) - kernel(T, ne - hn)) / (2 * hn);
    EXPECT_NEAR(r.d[0], dT, 1e-7 * std::fabs(dT));
    EXPECT_NEAR(r.d[1], dn, 1e-7 * std::fabs(dn));
}

TEST(Dual, ElementaryDerivatives) {
    using namespace corvane::ad;
    const Dual<1> x = Dual<1>::seeded(0.7, 0);
    EXPECT_DOUBLE_EQ(exp(x).d[0], std::exp(0.7));
    EXPECT_DOUBLE_EQ(log(x).d[0], 1.0 / 0.7);
    EXPECT_DOUBLE_EQ(log10(x).d[0], 1.0 / (0.7 * std::log(10.0)));
    EXPECT_DOUBLE_EQ(sqrt(x).d[0], 0.5 / std::sqrt(0.7));
    EXPECT_DOUBLE_EQ(pow(x, 3.0).d[0], 3.0 * 0.49);
    EXPECT_DOUBLE_EQ(pow(10.0, x).d[0], std::pow(10.0, 0.7) * std::log(10.0));
    EXPECT_DOUBLE_EQ(expm1(x).d[0], std::exp(0.7));
    EXPECT_DOUBLE_EQ((1.0 / x).d[0], -1.0 / 0.49);
    EXPECT_DOUBLE_EQ((x / x).d[0], 0.0);
    EXPECT_DOUBLE_EQ((2.0 - x).d[0], -1.0);
}

TEST(Dual, SqrtAtZeroAndNaNHasZeroDerivative) {
    using namespace corvane::ad;
    const Dual<1> z = Dual<1>::seeded(0.0, 0);
    EXPECT_EQ(sqrt(z).v, 0.0);
    EXPECT_EQ(sqrt(z).d[0], 0.0);
    const Dual<1> n = Dual<1>::seeded(std::nan(""), 0);
    EXPECT_EQ(sqrt(n).d[0], 0.0);
    // The rule sets the tangent itself to 0: an infinite or NaN tangent of the
    // argument does not leak through as 0 * inf.
    const double inf = std::numeric_limits<double>::infinity();
    for (double x : {0.0, -0.0, std::nan(""), -1.0})
        for (double dx : {inf, -inf, std::nan("")}) {
            const Dual<1> r = sqrt(Dual<1>(x, {dx}));
            EXPECT_EQ(r.d[0], 0.0) << x << " " << dx;
        }
}

TEST(Dual, ExpThatUnderflowsHasZeroDerivative) {
    using namespace corvane::ad;
    const double inf = std::numeric_limits<double>::infinity();
    // Where exp's value is 0 an infinite or NaN tangent of the argument (the
    // optical depth of a saturated line) gives tangent 0, not 0 * inf ...
    for (double x : {-inf, -1e300, -800.0})
        for (double dx : {inf, -inf, std::nan("")}) {
            const Dual<1> r = exp(Dual<1>(x, {dx}));
            EXPECT_EQ(r.v, 0.0) << x;
            EXPECT_EQ(r.d[0], 0.0) << x << " " << dx;
        }
    // ... and every finite tangent the plain product's bits (a signed 0 included).
    for (double x : {-800.0, -700.0, 0.5})
        for (double dx : {-3.0, 0.0, -0.0, 1e300}) {
            const Dual<1> r = exp(Dual<1>(x, {dx}));
            const double plain = std::exp(x) * dx;
            EXPECT_EQ(std::memcmp(&r.d[0], &plain, sizeof plain), 0) << x << " " << dx;
        }
    EXPECT_EQ(zero_wins(0.0, inf), 0.0);
    EXPECT_EQ(zero_wins(-0.0, std::nan("")), 0.0);
    EXPECT_TRUE(std::isinf(zero_wins(1e-300, inf)));
    EXPECT_TRUE(std::isnan(zero_wins(std::nan(""), 0.0)));
}

TEST(Dual, ComparisonsUseTheValueOnly) {
    D2 a(1.0, {5.0, -3.0});
    D2 b(1.0, {0.0, 0.0});
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a < b);
    EXPECT_TRUE(D2(0.5) < a);
}

}  // namespace
