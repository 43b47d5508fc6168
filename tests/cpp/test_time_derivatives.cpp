// The time-integrated model's derivatives at times far from seconds, along
// seeds that Python's get_jacobian never forms (several slots in one plane):
//  - a seed of relative changes r_j p_j gives a directional derivative that
//    does not depend on the times' scale: the same bits with every time
//    multiplied by 2^k, from the shortest window accepted to the longest;
//  - the dot-product test of the Jacobian entry (J v) against the reverse
//    engine's covector pass (J^T a) there, and J^T a slot by slot against the
//    Jacobian's columns;
// and the product of mantissas and powers of two that the decay law's
// derivatives use where its factor is subnormal or 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "derivatives/engine/engine.hpp"
#include "derivatives/jacobian/jacobian_entries.hpp"
#include "entry_points/entry_points.hpp"
#include "pipeline_cases.hpp"

using namespace corvane;
using namespace corvane::test_cases;

namespace {

using Traits = LTETimeIntegratedTraits;

// The cases' time-integrated model (window 5e-6 s, time constants 2e-6 to
// 4e-6 s) with every time multiplied by 2^k: k from -493 (a window of
// 2^-510.6 s, the shortest accepted is 2^-511 s) to 1041 (2^1023.4 s).
std::shared_ptr<PlasmaModel> scaled_model(int k) {
    auto m = make_model(static_cast<int>(ModelKind::LTETimeIntegrated));
    for (const char* name : {"tau_temperature", "tau_electron_density", "tau_length", "integration_time"})
        m->set_parameter(name, std::ldexp(m->get_parameter(name), k));
    return m;
}

struct Directional {
    std::vector<double> jv;  // J v
    double forward = 0.0;    // a . J v
    double reverse = 0.0;    // v . J^T a
    double scale = 0.0;      // sum of |a_i (J v)_i| and |v_j (J^T a)_j|
};

// Along v_j = r_j p_j (r_j uniform in [-1, 1]) on the slots the model reads,
// or on its ten time slots only.
Directional directional(int inst, int k, bool times_only) {
    const Experiment e(LossType::L2Loss, *scaled_model(k), *make_instrument(inst), grid(462.0, 478.0, 321),
                       NormalizationType::OptimizedScaleNorm);
    const EnzymeConstData cd = build_const_data(e);
    std::vector<double> p = build_parameter_vector(e, cd);
    const int64_t np = cd.n_params, n = cd.n_out;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> r(-1.0, 1.0);
    std::vector<double> v(static_cast<std::size_t>(np), 0.0);
    for (int64_t j = times_only ? Traits::time_slot(cd) : 3; j < Traits::block_length(cd); ++j) v[j] = r(rng) * p[j];
    std::vector<double> a(static_cast<std::size_t>(n));
    for (double& x : a) x = r(rng);

    Directional out;
    std::vector<double> y(static_cast<std::size_t>(n));
    out.jv.assign(static_cast<std::size_t>(n), 0.0);
    jacobian_entry(cd.model_kind, cd.instrument_kind)(p.data(), v.data(), cd.aki.data(), cd.stark_mult.data(), &cd,
                                                      y.data(), out.jv.data());
    std::vector<double> d(static_cast<std::size_t>(np), 0.0), y_scratch(static_cast<std::size_t>(n), 0.0);
    ReverseRequest req = ReverseRequest::of(p.data(), cd.aki.data(), cd.stark_mult.data(), &cd, ReverseSeed::Covector);
    run_reverse_for(with_params(req, d.data()).covector(a.data(), y_scratch.data()));
    for (int64_t i = 0; i < n; ++i) {
        out.forward += a[i] * out.jv[i];
        out.scale += std::fabs(a[i] * out.jv[i]);
    }
    for (int64_t j = 0; j < np; ++j) {
        out.reverse += v[j] * d[j];
        out.scale += std::fabs(v[j] * d[j]);
    }
    return out;
}

// A temperature that decays by 1e-9 K only (tau 1 s; the density and the
// length stay at their start values), every time multiplied by 2^k: the
// window's derivative is then the faint decay's alone, far below the spectrum
// over the window.  The window, 4.41 s, is one where 7 steps' dt and the
// weight round apart ((1/7) x and x / 7 differ in their last bit).
std::shared_ptr<PlasmaModel> faint_decay(int k, int points) {
    auto m = std::make_shared<LTETimeIntegrated>(RATIOS, 1e4, 1e4 - 1e-9, 1.0, 1e23, 1e23, 1.0, 1e-3, 1e-3, 1.0,
                                                 4.412371134020619, points);
    for (const char* name : {"tau_temperature", "tau_electron_density", "tau_length", "integration_time"})
        m->set_parameter(name, std::ldexp(m->get_parameter(name), k));
    return m;
}

}  // namespace

class TimeDerivatives : public ::testing::Test {
protected:
    void SetUp() override { install_line_tables(); }
};

TEST_F(TimeDerivatives, RelativeSeedsGiveTheSameBitsAtEveryScale) {
    // Before, tau^2 and integration_time^2 under- or overflowed in the
    // quotient rule from 2^512 s on and below 2^-511 s (0 x inf, lost columns).
    for (int inst : INSTRUMENT_KINDS) {
        for (bool times_only : {false, true}) {
            const Directional base = directional(inst, 0, times_only);
            for (int k : {-493, 530, 540, 1000, 1041}) {
                const Directional scaled = directional(inst, k, times_only);
                ASSERT_EQ(scaled.jv.size(), base.jv.size());
                EXPECT_EQ(std::memcmp(scaled.jv.data(), base.jv.data(), base.jv.size() * sizeof(double)), 0)
                    << "instrument " << inst << " k " << k << " times only " << times_only;
            }
        }
    }
}

TEST_F(TimeDerivatives, DotProductOfJacobianAndReverseAtEveryScale) {
    // The two roads share no derivative code of the decay law: the tangent
    // pass forms it in dual numbers, the reverse engine by hand.
    for (int inst : INSTRUMENT_KINDS) {
        for (bool times_only : {false, true}) {
            for (int k : {-493, 0, 530, 1041}) {
                const Directional t = directional(inst, k, times_only);
                ASSERT_TRUE(std::isfinite(t.forward) && std::isfinite(t.reverse));
                EXPECT_GT(t.scale, 0.0);
                EXPECT_LE(std::fabs(t.forward - t.reverse), 1e-12 * t.scale)
                    << "instrument " << inst << " k " << k << " times only " << times_only;
            }
        }
    }
}

TEST_F(TimeDerivatives, ReverseIsTheTransposedJacobianSlotBySlot) {
    // Before, the reverse road added the weight dt / integration_time's two
    // terms, each (dLoss/dw) / integration_time, cancelling only up to their
    // rounding: the window's entry was 1e-4 to 1e-2 off at 1 and 4 steps, and
    // at 7 steps the tangent pass's quotient rule of the weight was off too.
    for (int inst : INSTRUMENT_KINDS) {
        for (int points : {1, 4, 7}) {
            for (int k : {-509, 0, 530, 1020}) {
                const Experiment e(LossType::L2Loss, *faint_decay(k, points), *make_instrument(inst),
                                   grid(462.0, 478.0, 321));
                const EnzymeConstData cd = build_const_data(e);
                const std::vector<double> p = build_parameter_vector(e, cd);
                const int64_t n = cd.n_out;
                std::mt19937 rng(5);
                std::uniform_real_distribution<double> r(-1.0, 1.0);
                std::vector<double> a(static_cast<std::size_t>(n)), y(a.size(), 0.0);
                for (double& x : a) x = r(rng);
                std::vector<double> d(static_cast<std::size_t>(cd.n_params), 0.0);
                ReverseRequest req =
                    ReverseRequest::of(p.data(), cd.aki.data(), cd.stark_mult.data(), &cd, ReverseSeed::Covector);
                run_reverse_for(with_params(req, d.data()).covector(a.data(), y.data()));
                const Eigen::MatrixXd J = get_jacobian(e);
                for (int64_t j = 0; j < cd.n_params; ++j) {
                    double want = 0.0, scale = 0.0;
                    for (int64_t i = 0; i < n; ++i) {
                        want += J(i, j) * a[static_cast<std::size_t>(i)];
                        scale += std::fabs(J(i, j) * a[static_cast<std::size_t>(i)]);
                    }
                    EXPECT_LE(std::fabs(d[static_cast<std::size_t>(j)] - want),
                              1e-12 * scale + static_cast<double>(n) * 0x1p-1074)
                        << "instrument " << inst << " points " << points << " k " << k << " slot " << j;
                }
                EXPECT_NE(d[static_cast<std::size_t>(Traits::time_slot(cd) + 9)], 0.0);
            }
        }
    }
}

TEST(ScaledProduct, MantissasAndPowersOfTwo) {
    using pipeline_detail::ScaledProduct;
    // Partial products far outside the doubles' range, one rounding at the end.
    EXPECT_EQ(ScaledProduct().times(3.0).times(0x1p-1000).over(0x1p600).value(1600), 3.0);
    EXPECT_EQ(ScaledProduct().times(3.0).times(0x1p-1000).over(0x1p600).value(), 0.0);
    EXPECT_EQ(ScaledProduct().times(0x1p1000).times(0x1p1000).exponent(), 2000);
    EXPECT_TRUE(ScaledProduct::zero().times(5.0).is_zero());
    EXPECT_EQ(ScaledProduct().times(0.0).value(), 0.0);
    // exp(u) as 2^n exp(r): within a few roundings of the library's where that
    // is a normal double, and of a long double reference far below.
    for (double u = -708.0; u <= 0.0; u += 0.37) {
        const double want = std::exp(u);
        EXPECT_LE(std::fabs(ScaledProduct().times_exp(u).value() - want), 4e-16 * want) << u;
    }
    for (double u : {-745.5, -1000.0, -5000.0}) {
        const int extra = static_cast<int>(std::floor(-u / std::log(2.0)));
        const long double want = std::exp(static_cast<long double>(u) + extra * std::log(2.0L));
        EXPECT_LE(std::fabs(ScaledProduct().times_exp(u).value(extra) - static_cast<double>(want)),
                  1e-15 * static_cast<double>(want))
            << u;
    }
}

TEST(ScaledProduct, DecaySlopeAtTheLimits) {
    // D exp(u) / tau: 0 for tau = inf (the quantity stays at its start) and
    // for u below -2^20 (tau = 0 included: u = -inf).
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(Traits::decay_slope(-0.0, inf, 4000.0).is_zero());
    EXPECT_TRUE(Traits::decay_slope(-inf, 0.0, 4000.0).is_zero());
    EXPECT_TRUE(Traits::decay_slope(-0x1p21, 1e-300, 4000.0).is_zero());
    // exp(-800) 4000 / 1e-150: the factor underflows, the slope does not.
    const double slope = Traits::decay_slope(-800.0, 1e-150, 4000.0).value();
    const double want = std::exp(-800.0 + std::log(4000.0) - std::log(1e-150));
    EXPECT_NEAR(slope, want, 1e-12 * want);
}
