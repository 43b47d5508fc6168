// A_ki gradients and products (aki_grad_*, aki_vjp_*) against the flat
// pipeline they differentiate.  The oracle is forward mode: the pipeline
// instantiated with a dual per-line scalar takes the decisions of the double
// run, so <u, J_A v> from its tangent equals <aki_vjp(u), v> to rounding, at
// the default accuracy, for every (model, instrument) pair; and aki_grad is
// aki_vjp seeded with the loss adjoint at a fixed scale.  Then the exact zeros
// and limits (lines off the grid or after their group's end, A_ki = 0,
// adjoints that reach no line, one layer, one gate), the fixed-scale loss
// adjoint against central differences, and entries without lines called with
// null per-line arrays (which the sanitizer build runs).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "atomic_data/databases.hpp"
#include "atomic_data/refusal.hpp"
#include "atomic_data/settings.hpp"
#include "derivatives/engine/loss_adjoint.hpp"
#include "derivatives/engine/zone_passes.hpp"
#include "derivatives/reverse/reverse_entries.hpp"
#include "entry_points/entry_points.hpp"
#include "fitting/block_builder.hpp"
#include "fitting/pipeline/pipeline.hpp"
#include "instruments/instruments.hpp"
#include "models/models.hpp"
#include "pipeline_cases.hpp"
#include "saved_tables.hpp"

using namespace corvane;

namespace {

using D1 = ad::Dual<1>;

// Lines of the test tables as (wavelength nm, A_ki s^-1), in file order.  The
// grid is 462..478 nm, with a line on each end; Ca I is not sorted: 479.5 nm
// lies beyond the grid and ends its group, so 466.0 nm after it never counts.
// Ca II 465.5 nm has A_ki = 0, Na II 466.0 nm almost.  No line lies in the ChemCam VIO/VISNIR gap
// (469.3..474.0 nm).
const std::map<std::string, std::vector<std::pair<double, double>>> LINE_TABLE{
    {"Ca I", {{461.0, 3e7}, {464.0, 5e7}, {467.5, 2e7}, {476.0, 8e7}, {479.5, 4e7}, {466.0, 6e7}}},
    {"Ca II", {{462.0, 9e7}, {465.5, 0.0}, {468.0, 3e7}, {475.0, 5e7}}},
    {"Na I", {{463.6, 4e7}, {466.8, 7e7}, {475.5, 2e7}, {478.0, 6e7}}},
    {"Na II", {{464.9, 5e7}, {466.0, 1e-2}, {468.9, 3e7}, {476.5, 8e7}, {480.0, 2e7}}},
};
// Line-order indices (Ca I, Ca II, Na I, Na II) that no evaluation adds:
// below the grid, beyond it, after the group's end, A_ki = 0.
const std::vector<int> SILENT_LINES{0, 4, 5, 7, 18};
// Na II 466.0 nm is far below the threshold of the default accuracy.
constexpr int WEAK_LINE = 15;
constexpr int N_LINES = 19;

// Ca, Na and Mg with stages I..VI and five levels each; Mg has no lines.
void install_tables() {
    const std::map<std::string, std::vector<double>> ionisation{{"Ca", {6.113, 11.872, 50.913, 67.27, 84.5, 108.78}},
                                                                {"Na", {5.139, 47.286, 71.62, 98.94, 138.40, 172.18}},
                                                                {"Mg", {7.646, 15.035, 80.14, 109.27, 141.33, 186.76}}};
    const char* roman[] = {"I", "II", "III", "IV", "V", "VI"};
    LINES.clear();
    LEVELS.clear();
    IONIZATION_ENERGIES.clear();
    for (const auto& [element, energies] : ionisation)
        for (int s = 0; s < 6; ++s) {
            const std::string ion = element + " " + roman[s];
            IONIZATION_ENERGIES[ion] = energies[s];
            for (int l = 0; l < 5; ++l) LEVELS[ion].push_back({2.0 * l + 1.0, 0.2 * l * energies[s]});
        }
    for (const auto& [ion, lines] : LINE_TABLE)
        for (std::size_t k = 0; k < lines.size(); ++k) {
            EmissionLine ln{};
            ln.wavelength = lines[k].first;
            ln.aki = lines[k].second;
            ln.e_i = 0.05 * static_cast<double>(k);
            ln.e_k = ln.e_i + 1239.841984 / ln.wavelength;
            ln.g_i = 2.0;
            ln.g_k = 4.0 - static_cast<double>(k % 2);
            ln.stark_ref_density = 1e16;
            ln.electron_a0 = -0.8;
            ln.electron_a1 = -0.04;
            ln.electron_a2 = 0.008;
            ln.electron_b0 = 0.3;
            ln.electron_b1 = -0.06;
            ln.electron_b2 = 0.001;
            ln.stark_mult = 1.0;
            LINES[ion].push_back(ln);
        }
    LINES_BACKUP = LINES;
}

const std::map<std::string, double> CA_NA{{"Ca", 0.7}, {"Na", 0.3}};

// One model of each kind (both layers of LTELayers on the given ratios) and
// one instrument of each kind, from the shared factory.
std::shared_ptr<PlasmaModel> model_of_kind(int kind, const std::map<std::string, double>& r = CA_NA) {
    return test_cases::make_model(kind, r, r);
}

std::shared_ptr<Instrument> instrument_of_kind(int kind) { return test_cases::make_instrument(kind); }

constexpr int N_OUT = 321;

// Measured spectrum on 462..478 nm: positive and uneven.
Spectrum measured() {
    Spectrum s;
    s.wavelengths = Eigen::VectorXd::LinSpaced(N_OUT, 462.0, 478.0);
    s.irradiance.resize(N_OUT);
    for (int i = 0; i < N_OUT; ++i) s.irradiance[i] = 1.0 + 0.5 * std::sin(0.11 * i) + 0.02 * (i % 7);
    return s;
}

std::vector<double> normal_vector(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g;
    std::vector<double> v(n);
    for (double& x : v) x = g(rng);
    return v;
}

const double* data_or_null(const std::vector<double>& v) { return v.empty() ? nullptr : v.data(); }
double* data_or_null(std::vector<double>& v) { return v.empty() ? nullptr : v.data(); }

// The entries of the block's pair, called on fresh zeroed outputs.
std::vector<double> run_grad(const EnzymeConstData& cd, std::vector<double> p) {
    std::vector<double> aki = cd.aki, d(cd.aki.size(), 0.0);
    aki_grad_entry(cd.model_kind, cd.instrument_kind)(p.data(), data_or_null(aki), data_or_null(d),
                                                      data_or_null(cd.stark_mult), &cd);
    return d;
}

std::vector<double> run_vjp(const EnzymeConstData& cd, std::vector<double> p, const std::vector<double>& u,
                            std::vector<double>* y_scratch = nullptr) {
    std::vector<double> aki = cd.aki, d(cd.aki.size(), 0.0), y(u.size(), 0.0);
    aki_vjp_entry(cd.model_kind, cd.instrument_kind)(p.data(), data_or_null(aki), data_or_null(d),
                                                     data_or_null(cd.stark_mult), &cd, u.data(), y.data());
    if (y_scratch) *y_scratch = y;
    return d;
}

// The pipeline's spectrum with A_ki dual along v: values (the primal's bit
// for bit) and J_A v.
void forward_along(const EnzymeConstData& cd, const std::vector<double>& p, const std::vector<double>& v,
                   std::vector<double>& y, std::vector<double>& Jv) {
    const std::size_t n = static_cast<std::size_t>(cd.n_out);
    std::vector<D1> aki(cd.aki.size()), stark(cd.aki.size()), yd(n);
    for (std::size_t k = 0; k < aki.size(); ++k) {
        aki[k] = D1(cd.aki[k], {v[k]});
        stark[k] = D1(cd.stark_mult[k]);
    }
    dispatch_pipeline(cd.model_kind, cd.instrument_kind, [&](auto m, auto i) {
        compute_y_sim_into<decltype(m), decltype(i), double, D1, D1>(p.data(), aki.data(), stark.data(), &cd,
                                                                     yd.data());
    });
    y.resize(n);
    Jv.resize(n);
    for (std::size_t j = 0; j < n; ++j) {
        y[j] = yd[j].v;
        Jv[j] = yd[j].d[0];
    }
}

double max_abs(const std::vector<double>& v) {
    double m = 0.0;
    for (double x : v) m = std::max(m, std::abs(x));
    return m;
}

// |a - b| <= tol * max|a| componentwise, with a message naming the case.
void expect_close(const std::vector<double>& a, const std::vector<double>& b, double tol, const std::string& what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    const double scale = max_abs(a);
    ASSERT_GT(scale, 0.0) << what;
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_LE(std::abs(a[k] - b[k]), tol * scale) << what << " line " << k;
}

// Loss settings the gradient identity runs over.
struct LossCase {
    LossType loss;
    NormalizationType norm;
    bool weights;
};
const LossCase LOSS_CASES[] = {{LossType::L2Loss, NormalizationType::MaxNorm, false},
                               {LossType::IntensityWeightedLoss, NormalizationType::OptimizedScaleNorm, false},
                               {LossType::LogL2Loss, NormalizationType::AnalyticNorm, false},
                               {LossType::WeightedL2Loss, NormalizationType::OptimizedScaleNorm, true},
                               {LossType::L1Loss, NormalizationType::MaxNorm, false}};

class AkiTables : public SavedTables {
protected:
    void SetUp() override { install_tables(); }
    void TearDown() override {
        set_accuracy(accuracy_);
        set_fine_samples_per_fwhm(samples_);
        SavedTables::TearDown();
    }

private:
    double accuracy_ = get_accuracy(), samples_ = get_fine_samples_per_fwhm();
};

}  // namespace

// --- the dot-product test against forward mode, every pair -------------------------

class AkiPair : public AkiTables, public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(AkiPair, ProductMatchesForwardModeAndGradientIsTheProductWithTheLossAdjoint) {
    const auto [model_kind, inst_kind] = GetParam();
    // The free scale moves the ChemCam scales one slot on.
    Experiment e(LossType::L2Loss, *model_of_kind(model_kind), *instrument_of_kind(inst_kind), measured(),
                 NormalizationType::OptimizedScaleNorm);
    const EnzymeConstData cd = build_const_data(e);
    const std::vector<double> p = build_parameter_vector(e, cd);
    ASSERT_EQ(cd.n_aki, N_LINES);
    ASSERT_EQ(cd.accuracy, 1e-5);  // the default: decisions are frozen on both sides alike
    const std::size_t n = static_cast<std::size_t>(cd.n_out);
    const std::vector<double> u = normal_vector(n, 17 + model_kind * 4 + inst_kind);
    std::vector<double> v = normal_vector(N_LINES, 3);
    for (int k = 0; k < N_LINES; ++k) v[k] *= cd.aki[k];

    dispatch_pipeline(cd.model_kind, cd.instrument_kind, [&](auto m, auto i) {
        using M = decltype(m);
        using I = decltype(i);
        // Forward: y and J_A v in one dual run; the double primal.
        std::vector<double> y_dual, Jv, y(n);
        forward_along(cd, p, v, y_dual, Jv);
        compute_y_sim_into<M, I, double, double, double>(p.data(), cd.aki.data(), cd.stark_mult.data(), &cd, y.data());
        double u_Jv = 0.0, magnitude = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            u_Jv += u[j] * Jv[j];
            magnitude += std::abs(u[j] * Jv[j]);
        }
        ASSERT_GT(magnitude, 0.0);

        // Reverse: J_A^T u, and y_sim added into y_scratch.
        std::vector<double> y_scratch;
        std::vector<double> product = run_vjp(cd, p, u, &y_scratch);
        double vjp_v = 0.0;
        for (int k = 0; k < N_LINES; ++k) vjp_v += product[k] * v[k];
        EXPECT_LE(std::abs(u_Jv - vjp_v), 1e-12 * magnitude) << u_Jv << " vs " << vjp_v;
        for (std::size_t j = 0; j < n; ++j) {
            ASSERT_EQ(y_scratch[j], y[j]) << "y_scratch differs from the primal at " << j;
            ASSERT_EQ(y_dual[j], y[j]);
        }
        for (int k : SILENT_LINES) EXPECT_EQ(product[k], 0.0) << "line " << k;
        EXPECT_EQ(product[WEAK_LINE], 0.0);
        if (model_kind == LTETimeIntegratedTraits::kind ||
            model_kind == LTETwoTimeTraits::kind) {  // slots 0 .. 2 are never read
            std::vector<double> moved = p;
            for (int slot = 0; slot < 3; ++slot) moved[slot] *= 1.37;
            EXPECT_EQ(run_vjp(cd, moved, u), product);
        }

        // The entry adds into both outputs and only reads the adjoint.
        std::vector<double> aki_copy = cd.aki, twice = product, u_copy = u, y2 = y_scratch, p2 = p;
        aki_vjp_entry(cd.model_kind, cd.instrument_kind)(p2.data(), aki_copy.data(), twice.data(), cd.stark_mult.data(),
                                                         &cd, u_copy.data(), y2.data());
        for (std::size_t j = 0; j < n; ++j) {
            ASSERT_EQ(y2[j], 2.0 * y[j]);
            ASSERT_EQ(u_copy[j], u[j]);
        }
        for (int k = 0; k < N_LINES; ++k) EXPECT_NEAR(twice[k], 2.0 * product[k], 1e-14 * std::abs(product[k]));

        // aki_grad = aki_vjp(dL/dy at the fixed scale) over losses and normalisations.
        for (const LossCase& lc : LOSS_CASES) {
            e.loss_type = lc.loss;
            e.normalization_type = lc.norm;
            e.scale_factor = 2.5;
            e.loss_weights = lc.weights ? Eigen::VectorXd::LinSpaced(N_OUT, 0.5, 2.0) : Eigen::VectorXd();
            const EnzymeConstData cl = build_const_data(e);
            const std::vector<double> pl = build_parameter_vector(e, cl);
            std::vector<double> dy(n, 0.0);
            const double scale = cl.free_scale ? pl[free_scale_slot<M>(cl)] : 0.0;
            ASSERT_EQ(scale, cl.free_scale ? 2.5 : 0.0);
            adjoint_pipeline_loss_kernel_fixed_scale(y.data(), dy.data(), cl.n_out, cl.y_exp.data(),
                                                     cl.normalization_type, cl.loss_type, data_or_null(cl.loss_weights),
                                                     scale, static_cast<int64_t>(cl.loss_weights.size()));
            expect_close(run_vjp(cl, pl, dy), run_grad(cl, pl), 1e-14,
                         "loss " + std::to_string(static_cast<int>(lc.loss)) + " norm " +
                             std::to_string(static_cast<int>(lc.norm)));
        }
    });
}

INSTANTIATE_TEST_SUITE_P(AllPairs, AkiPair, test_cases::all_pairs());

// --- exact zeros and limits ----------------------------------------------------------

namespace {

// The line ranges of a block's model grids: the output grid's for the fine
// grid (the transformed grid for the sloping spectrometer), each detector's own.
std::vector<physics::LineRange> model_line_ranges(const EnzymeConstData& cd) {
    if (cd.instrument_kind != 2) return {cd.fine_lines};
    std::vector<physics::LineRange> ranges;
    for (const CCDRange& range : cd.ccd_ranges)
        if (range.n_out > 0) ranges.push_back(range.fine_lines);
    return ranges;
}

}  // namespace

TEST_F(AkiTables, LinesOffTheGridAfterTheirGroupEndOrWithoutAkiGetExactlyZero) {
    // A line outside the wavelengths of every model grid's output samples gets
    // exactly 0 (whatever the grid: a fine grid runs past the last sample, the
    // sloping grid's ends are the output grid's up to rounding), as do the
    // silent lines; the lines at 462 and 478 nm, the output grid's ends, are
    // taken.  At accuracy 0 the A_ki = 0 line
    // is kept and its walks add nothing; at the default accuracy the threshold
    // drops it and the weak line.  Every other line adds something at
    // accuracy 0 and so gets a non-zero gradient.
    std::vector<double> wavelengths;
    for (const auto& [ion, lines] : LINE_TABLE)
        for (const auto& line : lines) wavelengths.push_back(line.first);
    for (double accuracy : {0.0, 1e-5}) {
        set_accuracy(accuracy);
        for (int model_kind : test_cases::MODEL_KINDS)
            for (int inst_kind : test_cases::INSTRUMENT_KINDS) {
                const Experiment e(LossType::L2Loss, *model_of_kind(model_kind), *instrument_of_kind(inst_kind),
                                   measured());
                const EnzymeConstData cd = build_const_data(e);
                const std::vector<double> p = build_parameter_vector(e, cd);
                const std::vector<double> grad = run_grad(cd, p);
                const std::vector<double> vjp = run_vjp(cd, p, normal_vector(N_OUT, 5));
                for (int k = 0; k < N_LINES; ++k) {
                    bool silent = std::find(SILENT_LINES.begin(), SILENT_LINES.end(), k) != SILENT_LINES.end();
                    bool in_a_range = false;
                    for (const physics::LineRange& r : model_line_ranges(cd))
                        in_a_range = in_a_range || (wavelengths[k] >= r.first && wavelengths[k] <= r.last);
                    silent = silent || !in_a_range || (accuracy > 0.0 && k == WEAK_LINE);
                    const std::string what = "accuracy " + std::to_string(accuracy) + " model " +
                                             std::to_string(model_kind) + " instrument " + std::to_string(inst_kind) +
                                             " line " + std::to_string(k);
                    if (silent) {
                        EXPECT_EQ(grad[k], 0.0) << what;
                        EXPECT_EQ(vjp[k], 0.0) << what;
                    } else if (accuracy == 0.0) {
                        EXPECT_NE(grad[k], 0.0) << what;
                        EXPECT_NE(vjp[k], 0.0) << what;
                    }
                }
            }
    }
}

TEST_F(AkiTables, AdjointsThatNoSampleCarriesReachNoLine) {
    // ChemCam writes no sample in the VIO/VISNIR gap.  An adjoint there alone
    // gives exactly zero products, while the forward pass still runs and
    // fills y_scratch.
    const Spectrum grid = measured();
    for (int model_kind : test_cases::MODEL_KINDS) {
        const int inst_kind = ChemCamInstrumentTraits::kind;
        const Experiment e(LossType::L2Loss, *model_of_kind(model_kind), *instrument_of_kind(inst_kind), grid);
        const EnzymeConstData cd = build_const_data(e);
        std::vector<double> u(N_OUT, 0.0);
        int seeded = 0;
        for (int j = 0; j < N_OUT; ++j)
            if (grid.wavelengths[j] > 469.3 && grid.wavelengths[j] < 474.0) u[j] = 1e6 * (++seeded);
        ASSERT_GT(seeded, 10);
        std::vector<double> y;
        const std::vector<double> product = run_vjp(cd, build_parameter_vector(e, cd), u, &y);
        EXPECT_GT(max_abs(y), 0.0);
        for (int k = 0; k < N_LINES; ++k)
            EXPECT_EQ(product[k], 0.0) << "model " << model_kind << " instrument " << inst_kind << " line " << k;
    }
}

TEST_F(AkiTables, ModelsThatReduceToOneZoneGiveItsDerivatives) {
    // One layer over no light is the single-zone transfer.  LTETwoTime with
    // weight_early 1 gives its late gate a zero adjoint; with equal gates and
    // weight 0.5 the halves add up; its LTEModel part (the early values) gives
    // it the same fine grid.  LTETimeIntegrated without decay repeats one zone
    // with weights summing to 1 up to rounding.  OptimizedScaleNorm and the
    // ChemCam scales sit in other slots in each model.
    const double T = 10500.0, ne = 1.2e23, L = 1e-3;
    const LTEModel lte(CA_NA, T, ne, L);
    const std::vector<std::pair<std::string, std::shared_ptr<PlasmaModel>>> same{
        {"one layer",
         std::make_shared<LTELayers>(std::vector<std::map<std::string, double>>{CA_NA}, std::vector<double>{T},
                                     std::vector<double>{ne}, std::vector<double>{L})},
        {"one shared layer", std::make_shared<LTESharedLayers>(CA_NA, std::vector<double>{T}, std::vector<double>{ne},
                                                               std::vector<double>{L})},
        {"weight_early 1", std::make_shared<LTETwoTime>(CA_NA, T, ne, L, 7000.0, 2e22, 3e-3, 1.0)},
        {"equal gates", std::make_shared<LTETwoTime>(CA_NA, T, ne, L, T, ne, L, 0.5)},
        {"no decay", std::make_shared<LTETimeIntegrated>(CA_NA, T, T, 2e-6, ne, ne, 3e-6, L, L, 1e-6, 5e-6, 3)},
    };
    const Eigen::VectorXd u = Eigen::Map<const Eigen::VectorXd>(normal_vector(N_OUT, 9).data(), N_OUT);
    for (int inst_kind : test_cases::INSTRUMENT_KINDS) {
        const auto inst = instrument_of_kind(inst_kind);
        Experiment ref(LossType::L2Loss, lte, *inst, measured(), NormalizationType::OptimizedScaleNorm);
        ref.scale_factor = 3.0;
        const Eigen::VectorXd ref_grad = get_aki_gradient(ref), ref_vjp = spectrum_vjp_aki(ref, u);
        for (const auto& [name, model] : same) {
            Experiment e(LossType::L2Loss, *model, *inst, measured(), NormalizationType::OptimizedScaleNorm);
            e.scale_factor = 3.0;
            const std::string what = name + ", instrument " + std::to_string(inst_kind);
            const Eigen::VectorXd grad = get_aki_gradient(e), vjp = spectrum_vjp_aki(e, u);
            EXPECT_LE((grad - ref_grad).cwiseAbs().maxCoeff(), 1e-12 * ref_grad.cwiseAbs().maxCoeff()) << what;
            EXPECT_LE((vjp - ref_vjp).cwiseAbs().maxCoeff(), 1e-12 * ref_vjp.cwiseAbs().maxCoeff()) << what;
        }
    }
}

TEST_F(AkiTables, TimeIntegrationWithoutStepsGivesZerosAndWithoutTimeNaN) {
    // integration_points < 1: no step runs in either direction.  Integration
    // time 0: the step weight is 0/0, so every line a step added gets NaN
    // (the spectrum itself is clamped to 0 by the instruments' convolutions).
    // The entry points refuse both; the flat steps get them in the block.
    const std::vector<double> u = normal_vector(N_OUT, 4);
    for (int inst_kind : test_cases::INSTRUMENT_KINDS)
        for (const auto& [points, time] : {std::pair<int, double>{0, 5e-6}, {-2, 5e-6}, {3, 0.0}}) {
            LTETimeIntegrated model(CA_NA, 12000.0, 7500.0, 2.5e-6, 1.5e23, 3e22, 2e-6, 8e-4, 1.6e-3, 3e-6, time,
                                    points);
            EXPECT_THROW(
                build_const_data(Experiment(LossType::L2Loss, model, *instrument_of_kind(inst_kind), measured())),
                std::invalid_argument);
            model.integration_points = 3;
            model.integration_time = 5e-6;
            const Experiment e(LossType::L2Loss, model, *instrument_of_kind(inst_kind), measured());
            EnzymeConstData cd = build_const_data(e);
            std::vector<double> p = build_parameter_vector(e, cd);
            cd.integration_points = points;
            p[static_cast<std::size_t>(LTETimeIntegratedTraits::time_slot(cd) + 9)] = time;
            for (const std::vector<double>& r : {run_grad(cd, p), run_vjp(cd, p, u)}) {
                int nan = 0;
                for (double x : r) nan += std::isnan(x) ? 1 : 0;
                if (points < 1)
                    EXPECT_EQ(max_abs(r), 0.0) << "points " << points << " instrument " << inst_kind;
                else
                    EXPECT_GT(nan, N_LINES / 2) << "instrument " << inst_kind;
            }
        }
}

TEST_F(AkiTables, ALineOnTwoDetectorGridsIsTakenByItsOwnDetectorAlone) {
    // Coarse output samples and lines that ask for no finer step: each
    // detector's fine grid is set by its own Gaussian (FWHM / 48), so the VIO
    // grid ends within 0.0042 nm of its last sample and never reaches the
    // VISNIR grid (from 474.2 nm).  The Ca II line at 475.0 nm lies among the
    // VISNIR samples alone, so only VISNIR takes it: the VIO adjoint gives it
    // exactly 0, and the product is VISNIR's.
    set_fine_samples_per_fwhm(1e-3);
    set_accuracy(0.0);
    Spectrum grid;
    grid.wavelengths = (Eigen::VectorXd(6) << 440.0, 457.5, 469.0, 474.2, 480.0, 486.0).finished();
    grid.irradiance = Eigen::VectorXd::Ones(6);
    for (int model_kind : {0, 4}) {
        const Experiment e(LossType::L2Loss, *model_of_kind(model_kind), *instrument_of_kind(2), grid);
        const EnzymeConstData cd = build_const_data(e);
        const int line = 9;  // Ca II 475.0 nm
        ASSERT_EQ(cd.ccd_ranges[1].n_out, 3);
        ASSERT_EQ(cd.ccd_ranges[2].n_out, 3);
        ASSERT_LT(cd.ccd_ranges[1].fine_wavelengths.back(), 469.01);
        ASSERT_LE(cd.ccd_ranges[2].fine_wavelengths.front(), 475.0);
        const std::vector<double> p = build_parameter_vector(e, cd);
        const std::vector<double> u{0.7, -1.3, 0.4, 1.1, -0.6, 0.9};
        std::vector<double> vio(u), visnir(u), unit(N_LINES, 0.0), y, Jv;
        for (int j = 0; j < 6; ++j) (j < 3 ? visnir : vio)[j] = 0.0;
        const double both = run_vjp(cd, p, u)[line], a = run_vjp(cd, p, vio)[line], b = run_vjp(cd, p, visnir)[line];
        EXPECT_EQ(a, 0.0);
        EXPECT_NE(b, 0.0);
        EXPECT_NEAR(both, b, 1e-14 * std::abs(b));
        unit[line] = 1.0;
        forward_along(cd, p, unit, y, Jv);
        double u_Jv = 0.0, magnitude = 0.0;
        for (int j = 0; j < 6; ++j) {
            u_Jv += u[j] * Jv[j];
            magnitude += std::abs(u[j] * Jv[j]);
        }
        EXPECT_NEAR(both, u_Jv, 1e-12 * magnitude) << "model " << model_kind;
    }
}

TEST_F(AkiTables, NamedSingleZonePassesAreThePrimalAndItsLineAdjoint) {
    // The A_ki passes of one zone: forwards give the primal step's values bit
    // for bit, reverses consume their adjoint (left zero) and add, per line,
    // <w, d out / d A_k> as the dual tangent gives it; the population pair
    // forms no derivative and clears its shadow.
    const Experiment e(LossType::L2Loss, *model_of_kind(0), *instrument_of_kind(0), measured());
    const EnzymeConstData cd = build_const_data(e);
    const std::vector<double> p = build_parameter_vector(e, cd);
    const double T = p[0], ne = p[1], L = p[2];
    const double* ratios = p.data() + 3;
    const double* wl = cd.fine_wavelengths.data();
    const int64_t n = cd.n_fine;
    const std::vector<double> w = normal_vector(static_cast<std::size_t>(n), 21), v = normal_vector(N_LINES, 22);
    std::vector<D1> aki(N_LINES), stark(N_LINES);
    for (int k = 0; k < N_LINES; ++k) {
        aki[k] = D1(cd.aki[k], {v[k]});
        stark[k] = D1(cd.stark_mult[k]);
    }
    for (bool irradiance : {true, false}) {
        std::vector<double> out, d_out, primal;
        std::vector<D1> dual;
        ZoneTape tape;
        if (irradiance) {
            tape = augmented_compute_irradiance_lte_aki(T, ne, L, ratios, cd.n_elements, &cd, wl, n, out, d_out,
                                                        cd.aki.data(), cd.stark_mult.data());
            physics::compute_irradiance_lte(T, ne, L, ratios, cd.n_elements, &cd, wl, n, primal, cd.aki.data(),
                                            cd.stark_mult.data());
            physics::irradiance_lte<double, D1>(T, ne, L, ratios, cd.n_elements, &cd, wl, n, dual, aki.data(),
                                                stark.data());
        } else {
            tape = augmented_compute_emission_coeff_aki(T, ne, L, ratios, cd.n_elements, &cd, wl, n, out, d_out,
                                                        cd.aki.data(), cd.stark_mult.data());
            physics::compute_emission_coeff(T, ne, L, ratios, cd.n_elements, &cd, wl, n, primal, cd.aki.data(),
                                            cd.stark_mult.data());
            physics::emission_coefficient<double, D1>(T, ne, L, ratios, cd.n_elements, &cd, wl, n, dual, aki.data(),
                                                      stark.data());
        }
        ASSERT_EQ(out, primal);
        ASSERT_EQ(d_out, std::vector<double>(static_cast<std::size_t>(n), 0.0));
        double w_Jv = 0.0, magnitude = 0.0;
        for (int64_t j = 0; j < n; ++j) {
            w_Jv += w[j] * dual[j].d[0];
            magnitude += std::abs(w[j] * dual[j].d[0]);
        }
        d_out = w;
        std::vector<double> d_aki(N_LINES, 0.0);
        if (irradiance)
            reverse_compute_irradiance_lte_aki(d_aki.data(), wl, n, d_out.data(), std::move(tape));
        else
            reverse_compute_emission_coeff_aki(d_aki.data(), wl, n, d_out.data(), std::move(tape));
        EXPECT_EQ(max_abs(d_out), 0.0);
        double vjp_v = 0.0;
        for (int k = 0; k < N_LINES; ++k) vjp_v += d_aki[k] * v[k];
        ASSERT_GT(magnitude, 0.0);
        EXPECT_LE(std::abs(w_Jv - vjp_v), 1e-12 * magnitude) << (irradiance ? "irradiance" : "emission");
    }
    for (int element = 0; element < cd.n_elements; ++element) {
        const int stages = static_cast<int>(cd.n_stages[element]);
        std::vector<double> fractions(6, -1.0), expected(6, -1.0), shadow(6, 3.0);
        PopulationTape tape = augmented_population_levels(&cd, element, T, ne, fractions.data(), stages);
        physics::population_levels<double>(&cd, element, T, ne, expected.data(), stages);
        EXPECT_EQ(fractions, expected);
        reverse_population_levels(shadow.data(), stages, std::move(tape));
        for (int s = 0; s < 6; ++s) EXPECT_EQ(shadow[s], s < stages ? 0.0 : 3.0);
    }
}

// --- the fixed-scale loss adjoint ----------------------------------------------------

TEST(FixedScaleLossAdjoint, MatchesCentralDifferencesWithTheScaleHeld) {
    // Every normalisation and loss (and WeightedL2 with and without weights):
    // dL/dy_i against central differences of the loss kernel at the same scale.
    const int n = 9;
    const std::vector<double> y_exp{0.3, 1.2, 2.0, 0.7, 1.6, 0.1, 0.9, 1.1, 0.4}, w{1, 2, 1, 3, 1, 1, 2, 1, 1};
    std::vector<double> y{0.5, 1.0, 3.0, 0.2, 1.9, 0.6, 0.8, 1.4, 0.3};
    const double scale = 1.7;
    for (int norm = 0; norm < 3; ++norm)
        for (int loss = 0; loss < 6; ++loss) {
            const double* weights = loss == 5 ? w.data() : nullptr;  // 5: WeightedL2 with weights
            const int loss_code = loss == 5 ? 4 : loss;
            std::vector<double> dy(n, 0.0);
            adjoint_pipeline_loss_kernel_fixed_scale(y.data(), dy.data(), n, y_exp.data(), norm, loss_code, weights,
                                                     scale, weights ? n : 0);
            for (int i = 0; i < n; ++i) {
                const double h = 1e-6 * y[i], y0 = y[i];
                y[i] = y0 + h;
                const double up =
                    pipeline_loss_kernel(y.data(), n, y_exp.data(), norm, loss_code, weights, scale, weights ? n : 0);
                y[i] = y0 - h;
                const double down =
                    pipeline_loss_kernel(y.data(), n, y_exp.data(), norm, loss_code, weights, scale, weights ? n : 0);
                y[i] = y0;
                EXPECT_NEAR(dy[i], (up - down) / (2 * h), 1e-6 * std::max(1.0, std::abs(dy[i])))
                    << "norm " << norm << " loss " << loss << " sample " << i;
            }
        }
}

// --- no lines: null per-line arrays ---------------------------------------------------

TEST(AkiEntries, KindsOutsideTheListHaveNoEntry) {
    EXPECT_EQ(aki_grad_entry(1, 0), nullptr);
    EXPECT_EQ(aki_vjp_entry(0, 4), nullptr);
    EXPECT_EQ(aki_vjp_entry(6, 0), nullptr);
    EXPECT_EQ(aki_grad_entry(5, 3), &aki_grad_shared_layers_aryelle);
    EXPECT_EQ(aki_vjp_entry(3, 2), &aki_vjp_time_integrated_chemcam);
}

TEST_F(AkiTables, WithoutLinesTheEntriesReadNoPerLineArray) {
    // Mg has levels but no lines: n_aki = 0, and the entries get null aki and
    // d_aki (never dereferenced: the sanitizer build runs this); a block
    // without output samples also gets null adjoint and y_scratch.  The entry
    // points return empty results after the adjoint length check.
    const std::map<std::string, double> mg{{"Mg", 1.0}};
    for (int model_kind : test_cases::MODEL_KINDS)
        for (int inst_kind : test_cases::INSTRUMENT_KINDS) {
            const Experiment e(LossType::L2Loss, *model_of_kind(model_kind, mg), *instrument_of_kind(inst_kind),
                               measured());
            const EnzymeConstData cd = build_const_data(e);
            ASSERT_EQ(cd.n_aki, 0);
            std::vector<double> p = build_parameter_vector(e, cd);
            const std::vector<double> u = normal_vector(N_OUT, 2);
            std::vector<double> y(N_OUT, 0.0);
            aki_grad_entry(cd.model_kind, cd.instrument_kind)(p.data(), nullptr, nullptr, nullptr, &cd);
            aki_vjp_entry(cd.model_kind, cd.instrument_kind)(p.data(), nullptr, nullptr, nullptr, &cd, u.data(),
                                                             y.data());
            EXPECT_EQ(max_abs(y), 0.0);  // nothing emits
            EnzymeConstData empty = cd;
            empty.n_out = 0;
            aki_grad_entry(cd.model_kind, cd.instrument_kind)(p.data(), nullptr, nullptr, nullptr, &empty);
            aki_vjp_entry(cd.model_kind, cd.instrument_kind)(p.data(), nullptr, nullptr, nullptr, &empty, nullptr,
                                                             nullptr);
            // An output count no vector can hold fails before anything is read or written.
            EnzymeConstData huge = cd;
            huge.n_out = int64_t(1) << 60;
            try {
                aki_grad_entry(cd.model_kind, cd.instrument_kind)(p.data(), nullptr, nullptr, nullptr, &huge);
                ADD_FAILURE() << "no length error";
            } catch (const std::length_error& err) {
                EXPECT_STREQ(err.what(), "cannot create std::vector larger than max_size()");
            }
            EXPECT_EQ(get_aki_gradient(e).size(), 0);
            const Eigen::VectorXd ue = Eigen::Map<const Eigen::VectorXd>(u.data(), N_OUT);
            EXPECT_EQ(spectrum_vjp_aki(e, ue).size(), 0);
            try {
                spectrum_vjp_aki(e, ue.head(N_OUT - 1));
                ADD_FAILURE() << "no length error";
            } catch (const std::runtime_error& err) {
                EXPECT_STREQ(err.what(), "adjoint length (320) must equal n_out (321)");
                EXPECT_EQ(dynamic_cast<const Refusal&>(err).named("spectrum_vjp_aki"),
                          "spectrum_vjp_aki: adjoint length (320) must equal n_out (321)");
            }
        }
}
