// Parameter gradients (the reverse engine with the loss seed) against the
// forward-mode Jacobian: for every (model, instrument) pair and every loss and
// normalisation, gradient = J^T dL/dy + dL/dscale in its slot (both sides
// freeze the same decisions, so this holds at the default accuracy).  The loss
// adjoint against central differences of the loss kernel and its scale
// invariances; the recorded forward equals the primal bit for bit; identities
// of the models; exact zeros; entries on empty grids change nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "atomic_data/settings.hpp"
#include "derivatives/engine/engine.hpp"
#include "derivatives/engine/loss_adjoint.hpp"
#include "derivatives/reverse/reverse_entries.hpp"
#include "entry_points/entry_points.hpp"
#include "pipeline_cases.hpp"

using namespace corvane;
using namespace corvane::test_cases;

namespace {

// A measured spectrum on the grid: positive, not proportional to any model.
Spectrum measured(double lo, double hi, int n) {
    Spectrum s = grid(lo, hi, n);
    for (int i = 0; i < n; ++i) s.irradiance[i] = 0.3 + 0.2 * std::sin(0.05 * i) + 0.1 * std::cos(0.31 * i);
    return s;
}

std::vector<double> param_grad(const EnzymeConstData& cd, std::vector<double> p) {
    std::vector<double> d(static_cast<std::size_t>(cd.n_params), 0.0);
    const ParamGradEntry f = param_grad_entry(cd.model_kind, cd.instrument_kind);
    EXPECT_NE(f, nullptr);
    f(p.data(), d.data(), cd.aki.data(), cd.stark_mult.data(), &cd);
    return d;
}

// dL/dy of the loss kernel at y (scale free) and dL/dscale.
double loss_adjoint(const EnzymeConstData& cd, const std::vector<double>& p, const std::vector<double>& y,
                    std::vector<double>& dy) {
    dy.assign(y.size(), 0.0);
    const double scale = cd.free_scale ? p[static_cast<std::size_t>(model_block_length(cd))] : 0.0;
    return adjoint_pipeline_loss_kernel(y.data(), dy.data(), cd.n_out, cd.y_exp.data(), cd.normalization_type,
                                        cd.loss_type, cd.loss_weights.empty() ? nullptr : cd.loss_weights.data(), scale,
                                        static_cast<int64_t>(cd.loss_weights.size()));
}

// Worst |a_j - b_j| |p_j| over max_j |a_j| |p_j|: a comparison in units of
// each slot's own value, so every slot counts whatever its scale.
double scaled_error(const std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& p) {
    double worst = 0.0, scale = 0.0;
    for (std::size_t j = 0; j < a.size(); ++j) {
        const double w = p[j] != 0.0 ? std::fabs(p[j]) : 1.0;
        worst = std::max(worst, std::fabs(a[j] - b[j]) * w);
        scale = std::max(scale, std::fabs(a[j]) * w);
    }
    return scale > 0.0 ? worst / scale : worst;
}

Experiment experiment(int model_kind, int inst_kind, LossType loss, NormalizationType norm) {
    Experiment e(loss, *make_model(model_kind), *make_instrument(inst_kind), measured(462.0, 478.0, 321), norm);
    e.scale_factor = 1.7;
    if (loss == LossType::WeightedL2Loss) {
        e.loss_weights = Eigen::VectorXd::LinSpaced(321, 0.5, 2.0);
    }
    return e;
}

}  // namespace

class ParamGradPair : public ::testing::TestWithParam<std::tuple<int, int>> {
protected:
    void SetUp() override { install_line_tables(); }
};

// The strongest oracle: the transpose of the Jacobian applied to the loss
// adjoint, over every loss and normalisation (to the rounding of transforms
// of up to 2^14 points: the Generic grid resolves its instrument function).
TEST_P(ParamGradPair, GradientIsJacobianTransposeTimesLossAdjoint) {
    const auto [model_kind, inst_kind] = GetParam();
    for (LossType loss : {LossType::L2Loss, LossType::IntensityWeightedLoss, LossType::L1Loss, LossType::LogL2Loss,
                          LossType::WeightedL2Loss}) {
        for (NormalizationType norm :
             {NormalizationType::MaxNorm, NormalizationType::AnalyticNorm, NormalizationType::OptimizedScaleNorm}) {
            const Experiment e = experiment(model_kind, inst_kind, loss, norm);
            const EnzymeConstData cd = build_const_data(e);
            const std::vector<double> p = build_parameter_vector(e, cd);
            const std::vector<double> g = param_grad(cd, p);

            std::vector<double> dy;
            const double d_scale = loss_adjoint(cd, p, primal(cd, p), dy);
            const Eigen::MatrixXd J = get_jacobian(e);
            const Eigen::VectorXd jt = J.transpose() * Eigen::Map<const Eigen::VectorXd>(dy.data(), cd.n_out);
            std::vector<double> expected(jt.data(), jt.data() + jt.size());
            if (cd.free_scale) expected[static_cast<std::size_t>(model_block_length(cd))] += d_scale;
            EXPECT_LT(scaled_error(g, expected, p), 1e-11)
                << "loss " << static_cast<int>(loss) << " norm " << static_cast<int>(norm);
        }
    }
}

// The recorded forward pass is the primal: the covector seed adds y_sim into
// y_scratch, bit for bit the flat pipeline's spectrum.
TEST_P(ParamGradPair, RecordedForwardIsThePrimalBitForBit) {
    const auto [model_kind, inst_kind] = GetParam();
    const Experiment e = experiment(model_kind, inst_kind, LossType::L2Loss, NormalizationType::MaxNorm);
    const EnzymeConstData cd = build_const_data(e);
    const std::vector<double> p = build_parameter_vector(e, cd);
    std::vector<double> adjoint(static_cast<std::size_t>(cd.n_out), 0.0), y(adjoint.size(), 0.0);
    std::vector<double> d(static_cast<std::size_t>(cd.n_params), 0.0);
    ReverseRequest r = ReverseRequest::of(p.data(), cd.aki.data(), cd.stark_mult.data(), &cd, ReverseSeed::Covector);
    run_reverse_for(with_params(r, d.data()).covector(adjoint.data(), y.data()));
    const std::vector<double> y0 = primal(cd, p);
    ASSERT_EQ(y.size(), y0.size());
    EXPECT_EQ(std::memcmp(y.data(), y0.data(), y.size() * sizeof(double)), 0);
    for (double v : d) EXPECT_EQ(v, 0.0);  // a zero covector gives exact zeros
}

// The per-line families run their own named forward passes (the A_ki or the
// Stark pass of every zone, layer and step): each gives the primal too.
TEST_P(ParamGradPair, PerLineFamiliesForwardsAreThePrimalBitForBit) {
    const auto [model_kind, inst_kind] = GetParam();
    const Experiment e = experiment(model_kind, inst_kind, LossType::L2Loss, NormalizationType::MaxNorm);
    const EnzymeConstData cd = build_const_data(e);
    std::vector<double> p = build_parameter_vector(e, cd);
    const std::vector<double> y0 = primal(cd, p);
    const std::vector<double> adjoint(y0.size(), 0.0);
    for (int family = 0; family < 2; ++family) {
        std::vector<double> y(y0.size(), 0.0), d(cd.aki.size(), 0.0);
        if (family == 0)
            aki_vjp_entry(cd.model_kind, cd.instrument_kind)(p.data(), cd.aki.data(), d.data(), cd.stark_mult.data(),
                                                             &cd, adjoint.data(), y.data());
        else
            stark_vjp_entry(cd.model_kind, cd.instrument_kind)(p.data(), cd.aki.data(), cd.stark_mult.data(), d.data(),
                                                               &cd, adjoint.data(), y.data());
        EXPECT_EQ(std::memcmp(y.data(), y0.data(), y.size() * sizeof(double)), 0) << family;
        for (double v : d) EXPECT_EQ(v, 0.0) << family;
    }
}

INSTANTIATE_TEST_SUITE_P(AllPairs, ParamGradPair, test_cases::all_pairs());

// The loss adjoint against central differences of the kernel (no ties, s != e),
// with the scale invariances: sum y dy = 0 under MaxNorm and AnalyticNorm,
// sum y dy + scale dscale = 0 under OptimizedScaleNorm.
TEST(LossAdjoint, MatchesCentralDifferencesAndScaleInvariance) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0.1, 2.0);
    const int64_t n = 40;
    std::vector<double> y(n), y_exp(n), w(n);
    for (int64_t i = 0; i < n; ++i) {
        y[i] = u(rng);
        y_exp[i] = u(rng);
        w[i] = u(rng);
    }
    const double scale = 1.3;
    for (int loss = 0; loss <= 5; ++loss) {      // 5: outside the table, behaves as L2
        for (int norm = 0; norm <= 3; ++norm) {  // 3: outside the table, behaves as MaxNorm
            const double* wp = loss == 4 ? w.data() : nullptr;
            std::vector<double> dy(n, 0.0);
            const double d_scale =
                adjoint_pipeline_loss_kernel(y.data(), dy.data(), n, y_exp.data(), norm, loss, wp, scale, wp ? n : 0);
            auto L = [&](const std::vector<double>& yy, double sc) {
                return pipeline_loss_kernel(yy.data(), n, y_exp.data(), norm, loss, wp, sc, wp ? n : 0);
            };
            double worst = 0.0, dmax = 0.0, ydy = 0.0, ydy_abs = 0.0;
            for (int64_t i = 0; i < n; ++i) {
                std::vector<double> yp = y, ym = y;
                const double h = 1e-6 * y[i];
                yp[i] += h;
                ym[i] -= h;
                const double fd = (L(yp, scale) - L(ym, scale)) / (2 * h);
                worst = std::max(worst, std::fabs(fd - dy[i]));
                dmax = std::max(dmax, std::fabs(dy[i]));
                ydy += y[i] * dy[i];
                ydy_abs += std::fabs(y[i] * dy[i]);
            }
            EXPECT_LT(worst, 1e-6 * dmax) << loss << " " << norm;
            const double hs = 1e-6 * scale;
            const double fd_scale = (L(y, scale + hs) - L(y, scale - hs)) / (2 * hs);
            if (norm == 2) {
                EXPECT_NEAR(d_scale, fd_scale, 1e-6 * std::fabs(fd_scale)) << loss;
                EXPECT_NEAR(ydy + scale * d_scale, 0.0, 1e-12 * ydy_abs) << loss;
            } else {
                EXPECT_EQ(d_scale, 0.0);
                EXPECT_NEAR(ydy, 0.0, 1e-12 * ydy_abs) << loss << " " << norm;
            }
            // The fixed-scale seed adds the same dy and returns nothing.
            std::vector<double> dy_fixed(n, 0.0);
            adjoint_pipeline_loss_kernel_fixed_scale(y.data(), dy_fixed.data(), n, y_exp.data(), norm, loss, wp, scale,
                                                     wp ? n : 0);
            EXPECT_EQ(std::memcmp(dy.data(), dy_fixed.data(), n * sizeof(double)), 0);
        }
    }
}

TEST(LossAdjoint, EdgeCases) {
    std::vector<double> y{0.5, 2.0, 2.0, 1.0}, e{1.0, 0.5, 1.0, 2.0}, dy(4, 0.0);
    // n = 0: nothing added, 0 returned.
    EXPECT_EQ(adjoint_pipeline_loss_kernel(y.data(), dy.data(), 0, e.data(), 2, 0, nullptr, 1.0, 0), 0.0);
    for (double v : dy) EXPECT_EQ(v, 0.0);
    // MaxNorm with two equal largest samples: the maximum's term goes to the first.
    std::vector<double> d1(4, 0.0);
    adjoint_pipeline_loss_kernel(y.data(), d1.data(), 4, e.data(), 0, 0, nullptr, 0.0, 0);
    const double f = 2.0, m = 2.0;
    double ydotg = 0.0;
    for (int i = 0; i < 4; ++i) ydotg += y[i] * 2.0 * (y[i] / f - e[i] / m);
    EXPECT_NEAR(d1[1], 2.0 * (y[1] / f - e[1] / m) / f - ydotg / (f * f), 1e-15);
    EXPECT_NEAR(d1[2], 2.0 * (y[2] / f - e[2] / m) / f, 1e-15);
    // MaxNorm with no sample above 0: f = 1, no maximum term.
    std::vector<double> neg{-1.0, -2.0}, d2(2, 0.0);
    adjoint_pipeline_loss_kernel(neg.data(), d2.data(), 2, e.data(), 0, 0, nullptr, 0.0, 0);
    EXPECT_DOUBLE_EQ(d2[0], 2.0 * (-1.0 - 1.0));  // m = 1 over the first two measured values
    EXPECT_DOUBLE_EQ(d2[1], 2.0 * (-2.0 - 0.5));
    // L1 at s = e: +1.
    std::vector<double> ys{1.0, 2.0}, es{1.0, 2.0}, d3(2, 0.0);
    adjoint_pipeline_loss_kernel(ys.data(), d3.data(), 2, es.data(), 2, 2, nullptr, 1.0, 0);
    EXPECT_DOUBLE_EQ(d3[0], 1.0 / 2.0);
    // OptimizedScaleNorm, L2, y = scale * y_exp: zero derivative everywhere.
    std::vector<double> yo{1.5, 3.0, 0.75}, eo{1.0, 2.0, 0.5}, d4(3, 0.0);
    EXPECT_EQ(adjoint_pipeline_loss_kernel(yo.data(), d4.data(), 3, eo.data(), 2, 0, nullptr, 1.5, 0), 0.0);
    for (double v : d4) EXPECT_EQ(v, 0.0);
}

// What the loss kernel cannot divide by it refuses, and both adjoints refuse
// it alike, with the same text and before adding anything; inputs next to
// those (a NaN measured value, a negative scale, an empty spectrum) are not
// refused.
TEST(LossAdjoint, RefuseWhatTheKernelRefuses) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> y{0.5, 2.0, 1.0}, zero(3, 0.0), tiny(3, 1e-170), e{1.0, 0.5, 2.0};
    const std::vector<double> none_positive{0.0, -1.0, nan}, mostly_negative{1.0, -8.0, -4.0}, with_nan{1.0, nan, 2.0};
    const std::vector<double> denominator_zero{1e-30, 0.0, 0.0}, mixed{-1.0, 2.0, 1.0};
    struct Case {
        const char* name;
        const std::vector<double>& y;
        const std::vector<double>& y_exp;
        int norm;
        double scale;
        const char* refusal;  // null: not refused
    };
    const Case cases[] = {
        {"no positive measured value", y, none_positive, 0, 1.0,
         "the measured spectrum has no positive value (the largest of its 3 values is 0, and 1 is NaN): every "
         "normalisation divides it by its maximum, which must be > 0"},
        {"scale 0", y, e, 2, 0.0,
         "OptimizedScaleNorm cannot scale the simulated spectrum: its divisor, scale_factor times the measured "
         "maximum, is 0 (scale_factor = 0, measured maximum 2); scale_factor must be finite and non-zero"},
        {"scale NaN", y, e, 2, nan,
         "OptimizedScaleNorm cannot scale the simulated spectrum: its divisor, scale_factor times the measured "
         "maximum, is nan (scale_factor = nan, measured maximum 2); scale_factor must be finite and non-zero"},
        {"simulation 0", zero, e, 1, 0.0,
         "AnalyticNorm cannot scale a simulated spectrum that is 0 at every wavelength: its divisor, c times the "
         "measured maximum with c = sum(y^2) / (sum(y*y_exp) + 1e-30), is 0 (c = 0, measured maximum 2); MaxNorm "
         "divides such a spectrum by 1"},
        {"squares underflow", tiny, e, 1, 0.0,
         "AnalyticNorm cannot scale a simulated spectrum whose squares all underflow to 0: its divisor, c times the "
         "measured maximum with c = sum(y^2) / (sum(y*y_exp) + 1e-30), is 0 (c = 0, measured maximum 2); the "
         "divisor must be finite and non-zero"},
        // sum(y*y_exp) + 1e-30 = 0: c = inf.
        {"zero denominator", denominator_zero, mixed, 1, 0.0,
         "AnalyticNorm cannot scale the simulated spectrum: its divisor, c times the measured maximum with c = "
         "sum(y^2) / (sum(y*y_exp) + 1e-30), is inf (c = inf, measured maximum 2); the divisor must be finite and "
         "non-zero"},
        {"negative scale", y, e, 2, -1.5, nullptr},
        {"negative optimal scale", y, mostly_negative, 1, 0.0, nullptr},
        {"NaN measured value", y, with_nan, 1, 0.0, nullptr},  // NaN propagates
        {"MaxNorm of a zero simulation", zero, e, 0, 0.0, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const int64_t n = static_cast<int64_t>(k.y.size());
        std::vector<double> dy(k.y.size(), 0.25), d_fixed(k.y.size(), 0.25);
        auto kernel = [&] {
            return pipeline_loss_kernel(k.y.data(), n, k.y_exp.data(), k.norm, 0, nullptr, k.scale, 0);
        };
        auto free = [&] {
            return adjoint_pipeline_loss_kernel(k.y.data(), dy.data(), n, k.y_exp.data(), k.norm, 0, nullptr, k.scale,
                                                0);
        };
        auto fixed = [&] {
            adjoint_pipeline_loss_kernel_fixed_scale(k.y.data(), d_fixed.data(), n, k.y_exp.data(), k.norm, 0, nullptr,
                                                     k.scale, 0);
        };
        if (k.refusal == nullptr) {
            EXPECT_EQ(std::isfinite(kernel()), &k.y_exp != &with_nan);
            EXPECT_NO_THROW(free());
            EXPECT_NO_THROW(fixed());
            continue;
        }
        for (const auto& run :
             {std::function<void()>(kernel), std::function<void()>(free), std::function<void()>(fixed)}) {
            try {
                run();
                ADD_FAILURE() << "no exception";
            } catch (const std::domain_error& refused) {
                EXPECT_EQ(std::string(refused.what()), k.refusal);
            }
        }
        for (std::size_t i = 0; i < dy.size(); ++i) {
            EXPECT_EQ(dy[i], 0.25);
            EXPECT_EQ(d_fixed[i], 0.25);
        }
    }
    // Nothing is refused for an empty spectrum: every setting gives 0 and adds nothing.
    std::vector<double> untouched{0.25};
    for (int norm = 0; norm < 3; ++norm) {
        EXPECT_EQ(pipeline_loss_kernel(nullptr, 0, nullptr, norm, 0, nullptr, 0.0, 0), 0.0);
        EXPECT_EQ(adjoint_pipeline_loss_kernel(nullptr, untouched.data(), 0, nullptr, norm, 0, nullptr, 0.0, 0), 0.0);
    }
    EXPECT_EQ(untouched[0], 0.25);
}

class ParamGradIdentities : public ::testing::Test {
protected:
    void SetUp() override { install_line_tables(); }

    std::map<std::string, double> gradients(const PlasmaModel& model, int inst_kind = 0,
                                            NormalizationType norm = NormalizationType::MaxNorm) {
        return get_gradients(
            Experiment(LossType::L2Loss, model, *make_instrument(inst_kind), measured(462.0, 478.0, 321), norm));
    }
};

TEST_F(ParamGradIdentities, OneLayerIsLTEModel) {
    for (int inst : test_cases::INSTRUMENT_KINDS) {
        const auto lte = gradients(LTEModel(RATIOS, 9000.0, 1e23, 1e-3), inst);
        const auto layer = gradients(LTELayers({RATIOS}, {9000.0}, {1e23}, {1e-3}), inst);
        for (const auto& [name, value] : lte) {
            const auto it = layer.find("layer_0_" + name);
            const double v = it != layer.end() ? it->second : layer.at(name);
            EXPECT_NEAR(v, value, 1e-12 * std::fabs(value)) << name << " " << inst;
        }
    }
}

TEST_F(ParamGradIdentities, EqualGatesGiveZeroWeightDerivative) {
    for (int inst : test_cases::INSTRUMENT_KINDS) {
        const auto g = gradients(LTETwoTime(RATIOS, 9000.0, 1e23, 1e-3, 9000.0, 1e23, 1e-3, 0.3), inst);
        EXPECT_EQ(g.at("weight_early"), 0.0) << inst;
        EXPECT_NE(g.at("early_temperature"), 0.0);
    }
}

// Scaling every ratio by one factor, and every time by one factor, leaves the
// loss unchanged: sum ratio dL/dratio = 0 and T_int dL/dT_int + sum tau dL/dtau = 0.
TEST_F(ParamGradIdentities, ScaleInvariances) {
    for (int kind : test_cases::MODEL_KINDS) {
        for (int inst : test_cases::INSTRUMENT_KINDS) {
            const auto model = make_model(kind);
            const auto g = gradients(*model, inst);
            double sum = 0.0, norm = 0.0;
            auto add = [&](const std::string& slot, double value) {
                sum += value * g.at(slot);
                norm += std::fabs(value * g.at(slot));
            };
            if (kind == LTELayersTraits::kind) {
                for (const auto& [el, r] : RATIOS) add("layer_0_" + el, r);
                add("layer_1_Ca", 0.3);
                add("layer_1_Na", 0.7);
                // each layer's ratios scale on their own
                double sum0 = 0.0, norm0 = 0.0;
                for (const auto& [el, r] : RATIOS) {
                    sum0 += r * g.at("layer_0_" + el);
                    norm0 += std::fabs(r * g.at("layer_0_" + el));
                }
                EXPECT_NEAR(sum0, 0.0, 1e-10 * norm0) << inst;
            } else {
                for (const auto& [el, r] : RATIOS) add(el, r);
            }
            EXPECT_NEAR(sum, 0.0, 1e-10 * norm) << kind << " " << inst;
            if (kind == LTETimeIntegratedTraits::kind) {
                const auto& m = dynamic_cast<const LTETimeIntegrated&>(*model);
                double t = m.integration_time * g.at("integration_time"), tn = std::fabs(t);
                for (const auto& [tau, value] : {std::pair<const char*, double>{"tau_temperature", m.tau_temperature},
                                                 {"tau_electron_density", m.tau_electron_density},
                                                 {"tau_length", m.tau_length}}) {
                    t += value * g.at(tau);
                    tn += std::fabs(value * g.at(tau));
                }
                EXPECT_NEAR(t, 0.0, 1e-10 * tn) << inst;
            }
        }
    }
}

TEST_F(ParamGradIdentities, ExactZeros) {
    for (int inst : test_cases::INSTRUMENT_KINDS) {
        for (int kind : {3, 4}) {
            const auto g = gradients(*make_model(kind), inst);
            for (const char* slot : {"temperature", "electron_density", "length"}) EXPECT_EQ(g.at(slot), 0.0);
        }
        // No integration step: the entry points refuse it; the flat step,
        // handed a block without steps, gives exact zeros.
        LTETimeIntegrated none(RATIOS, 11000.0, 7000.0, 2e-6, 1e23, 2e22, 3e-6, 1e-3, 2e-3, 4e-6, 5e-6, 0);
        EXPECT_THROW(gradients(none, inst, NormalizationType::OptimizedScaleNorm), std::invalid_argument);
        none.integration_points = 3;
        const Experiment e(LossType::L2Loss, none, *make_instrument(inst), measured(462.0, 478.0, 321),
                           NormalizationType::OptimizedScaleNorm);
        EnzymeConstData cd = build_const_data(e);
        cd.integration_points = 0;
        for (double value : param_grad(cd, build_parameter_vector(e, cd))) EXPECT_EQ(value, 0.0);
    }
}

// A time constant of 0 (inf): the limit, finite, that of a time constant of
// 1e-30 s (1e300 s); its own slot and the start (end) value's are 0.
TEST_F(ParamGradIdentities, TimeConstantsOfZeroAndInfinityGiveTheLimit) {
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& [tau, near, unread] :
         {std::tuple{0.0, 1e-30, "start_temperature"}, std::tuple{inf, 1e300, "end_temperature"}}) {
        const auto g =
            gradients(LTETimeIntegrated(RATIOS, 11000.0, 7000.0, tau, 1e23, 2e22, 3e-6, 1e-3, 2e-3, 4e-6, 5e-6, 3));
        const auto h =
            gradients(LTETimeIntegrated(RATIOS, 11000.0, 7000.0, near, 1e23, 2e22, 3e-6, 1e-3, 2e-3, 4e-6, 5e-6, 3));
        EXPECT_EQ(g.at("tau_temperature"), 0.0);
        EXPECT_EQ(g.at(unread), 0.0);
        for (const auto& [name, value] : h) {
            ASSERT_TRUE(std::isfinite(g.at(name))) << tau << " " << name;
            EXPECT_NEAR(g.at(name), value, 1e-13 * std::fabs(value)) << tau << " " << name;
        }
    }
}

// Lines exactly at the first and last grid wavelength: the windows follow the
// primal (the left walk reaches index 0, a line at the last wavelength starts
// at n - 1), so central differences agree there too.
TEST_F(ParamGradIdentities, LinesAtBothGridEndsMatchCentralDifferences) {
    std::vector<EmissionLine>& ca = LINES.at("Ca I");
    EmissionLine first = ca.front(), last = ca.back();
    first.wavelength = 462.0;
    first.e_k = first.e_i + 1239.841984 / 462.0;
    last.wavelength = 478.0;
    last.e_k = last.e_i + 1239.841984 / 478.0;
    ca.insert(ca.begin(), first);
    ca.push_back(last);
    set_accuracy(0.0);
    for (int inst : {0, 3}) {
        Experiment e(LossType::L2Loss, LTEModel(RATIOS, 9000.0, 1e23, 1e-3), *make_instrument(inst),
                     measured(462.0, 478.0, 321), NormalizationType::MaxNorm);
        const EnzymeConstData cd = build_const_data(e);
        std::vector<double> p = build_parameter_vector(e, cd);
        const std::vector<double> g = param_grad(cd, p);
        for (std::size_t j = 0; j < p.size(); ++j) {
            std::vector<double> pp = p, pm = p;
            const double h = 1e-6 * std::fabs(p[j]);
            pp[j] += h;
            pm[j] -= h;
            double lp = 0.0, lm = 0.0;
            dispatch_pipeline(cd.model_kind, cd.instrument_kind, [&](auto m, auto i) {
                using M = decltype(m);
                using I = decltype(i);
                lp = pipeline_loss<M, I>(pp.data(), cd.aki.data(), cd.stark_mult.data(), &cd);
                lm = pipeline_loss<M, I>(pm.data(), cd.aki.data(), cd.stark_mult.data(), &cd);
            });
            EXPECT_NEAR(g[j] * p[j], (lp - lm) / (2 * h) * p[j], 1e-6 * std::fabs(g[0] * p[0]) + 1e-12)
                << inst << " slot " << j;
        }
    }
    set_accuracy(1e-5);
}

// Entries called with an empty output grid or an empty model grid read no
// wavelength and leave d_params as it was (the sanitizer run checks the reads).
TEST_F(ParamGradIdentities, EmptyGridsChangeNothing) {
    for (int kind : test_cases::MODEL_KINDS) {
        for (int inst : test_cases::INSTRUMENT_KINDS) {
            const Experiment e(LossType::L2Loss, *make_model(kind), *make_instrument(inst), measured(462.0, 478.0, 41),
                               NormalizationType::OptimizedScaleNorm);
            const EnzymeConstData full = build_const_data(e);
            std::vector<double> p = build_parameter_vector(e, full);
            for (int which = 0; which < 2; ++which) {
                EnzymeConstData cd = full;
                if (which == 0) {
                    cd.n_out = 0;
                    cd.out_wavelengths.clear();
                    cd.y_exp.clear();
                    for (CCDRange& r : cd.ccd_ranges) r = CCDRange{};
                } else {
                    cd.n_fine = 0;
                    cd.fine_wavelengths.clear();
                    for (CCDRange& r : cd.ccd_ranges) {
                        r.n_fine = 0;
                        r.fine_wavelengths.clear();
                    }
                }
                std::vector<double> d(p.size(), 7.0);
                param_grad_entry(cd.model_kind, cd.instrument_kind)(p.data(), d.data(), cd.aki.data(),
                                                                    cd.stark_mult.data(), &cd);
                for (double v : d) EXPECT_EQ(v, 7.0) << kind << " " << inst << " " << which;
            }
        }
    }
}

TEST(ParamGradTable, KindsOutsideTheListHaveNoEntryAndThrow) {
    EXPECT_EQ(param_grad_entry(1, 0), nullptr);
    EXPECT_EQ(param_grad_entry(0, 4), nullptr);
    EXPECT_EQ(param_grad_entry(5, 3), &param_grad_shared_layers_aryelle);
    EXPECT_EQ(param_grad_entry(3, 2), &param_grad_time_integrated_chemcam);
    EnzymeConstData cd;
    cd.model_kind = 1;
    cd.n_out = 3;
    ReverseRequest r;
    r.cd = &cd;
    EXPECT_THROW(run_reverse_for(r), std::logic_error);
}
