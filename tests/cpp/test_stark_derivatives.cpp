// Stark-multiplier gradients and products (stark_grad, stark_vjp) for every
// (model, instrument) pair, at the default accuracy:
//   - dot-product test against forward mode: the flat pipeline with dual
//     per-line scalars on stark_mult gives J_m v; for a random covector u,
//     <u, J_m v> = <stark_vjp(u), v>;
//   - stark_grad = stark_vjp(dL/dy) with dL/dy the loss adjoint at fixed scale;
//   - exact values: lines below the grid, above it (ending their group) and
//     after their group's end get exactly 0, so does a line without Stark
//     data (N = 0: a Doppler profile that no multiplier widens); a line of
//     multiplier 0 gets its Gaussian-limit derivative; y_scratch is the primal
//     spectrum bit for bit; entries add and never clear;
//   - null per-line arrays when there are no lines.
// Below the pipeline: dV/dY of the four-term profile against central
// differences, and the emission pass of one line against its closed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ad/dual.hpp"
#include "atomic_data/databases.hpp"
#include "atomic_data/settings.hpp"
#include "derivatives/engine/loss_adjoint.hpp"
#include "derivatives/engine/zone_passes.hpp"
#include "derivatives/reverse/reverse_entries.hpp"
#include "entry_points/entry_points.hpp"
#include "fitting/block_builder.hpp"
#include "fitting/pipeline/pipeline.hpp"
#include "physics/line_emission.hpp"
#include "physics/voigt.hpp"
#include "pipeline_cases.hpp"
#include "saved_tables.hpp"

using namespace corvane;
using namespace corvane::test_cases;

namespace {

// Positions in line order of the Ca I lines whose entries are known exactly.
// Ca I holds, in file order: a line below the grid, one without Stark
// data, one of multiplier 0, four regular lines, one above the grid (ending
// the group) and one inside the grid after that end.  The special lines come
// first so that ChemCam's VIO detector, whose grid ends at 469.3 nm, still
// draws the multiplier-0 line.  That line (a Gaussian of about 0.002 nm, no
// wider than 4 sigma) sits at 462.05 nm, within a sigma of a point of every
// model grid, the sloping grid included.
enum CaI : int { BELOW = 0, NO_DENSITY = 1, ZERO_MULT = 2, ABOVE = 7, AFTER_END = 8 };
const int EXACT_ZEROS[] = {BELOW, NO_DENSITY, ABOVE, AFTER_END};

EmissionLine line_at(double wl, double aki, double e_i, double g_k) {
    EmissionLine ln{};
    ln.wavelength = wl;
    ln.aki = aki;
    ln.e_i = e_i;
    ln.e_k = e_i + 1239.841984 / wl;
    ln.g_i = 1.0;
    ln.g_k = g_k;
    ln.stark_ref_density = 1e16;
    ln.electron_a0 = -0.8;  // Stark half-widths of about 0.01 nm: Y of order 1
    ln.electron_a1 = -0.08;
    ln.electron_a2 = 0.01;
    ln.electron_b0 = -0.3;  // a shift that moves with T
    ln.electron_b1 = 0.04;
    ln.stark_mult = 1.0;
    return ln;
}

// Ca, Na and Mg with stages I..VI and four levels each; Ca and Na stages I
// and II carry lines over 462..478 nm (both sides of the ChemCam VIO/VISNIR
// gap), with multipliers from 0.6 to 1.5; Mg has no lines.
void install_tables() {
    LINES.clear();
    LEVELS.clear();
    IONIZATION_ENERGIES.clear();
    const char* roman[] = {"I", "II", "III", "IV", "V", "VI"};
    const std::map<std::string, std::vector<double>> ie{{"Ca", {6.113, 11.872, 50.913, 67.27, 84.5, 108.78}},
                                                        {"Na", {5.139, 47.286, 71.62, 98.94, 138.40, 172.18}},
                                                        {"Mg", {7.646, 15.035, 80.14, 109.27, 141.33, 186.76}}};
    for (const auto& [el, energies] : ie) {
        for (int s = 0; s < 6; ++s) {
            const std::string ion = el + " " + roman[s];
            IONIZATION_ENERGIES[ion] = energies[s];
            LEVELS[ion] = {{1.0, 0.0}, {3.0, 0.35 * energies[s]}, {5.0, 0.65 * energies[s]}, {7.0, 0.85 * energies[s]}};
            if (s >= 2 || el == "Mg") continue;
            std::vector<EmissionLine> lines;
            for (int k = 0; k < 4; ++k) {
                lines.push_back(line_at(463.2 + 3.9 * k + 1.1 * s + (el == "Na" ? 0.5 : 0.0), 3e7 * (k + 1), 0.12 * k,
                                        3.0 + 2.0 * (k % 2)));
                lines.back().stark_mult = 0.6 + 0.3 * k;  // gamma and gamma per unit multiplier differ
            }
            if (el == "Ca" && s == 0) {
                EmissionLine below = line_at(455.0, 5e7, 0.1, 3.0), no_density = line_at(467.9, 6e7, 0.2, 5.0),
                             zero_mult = line_at(462.05, 8e7, 0.05, 5.0), above = line_at(485.0, 5e7, 0.1, 3.0),
                             after_end = line_at(466.3, 9e7, 0.1, 5.0);
                no_density.stark_ref_density = 0.0;
                zero_mult.stark_mult = 0.0;
                lines.insert(lines.begin(), {below, no_density, zero_mult});
                lines.insert(lines.end(), {above, after_end});
            }
            LINES[ion] = lines;
        }
    }
    LINES_BACKUP = LINES;
}

// Loss settings, one per pair in turn, so every loss and normalisation is seen.
struct LossCase {
    LossType loss;
    NormalizationType norm;
};
const LossCase LOSSES[] = {{LossType::L2Loss, NormalizationType::OptimizedScaleNorm},
                           {LossType::IntensityWeightedLoss, NormalizationType::MaxNorm},
                           {LossType::L1Loss, NormalizationType::AnalyticNorm},
                           {LossType::LogL2Loss, NormalizationType::OptimizedScaleNorm},
                           {LossType::WeightedL2Loss, NormalizationType::MaxNorm}};

constexpr int N_OUT = 321;

Experiment experiment_of(int model_kind, int inst_kind, int loss_case, const Ratios& ratios = RATIOS,
                         const Ratios& second_layer = SECOND_LAYER) {
    Spectrum s;
    s.wavelengths = Eigen::VectorXd::LinSpaced(N_OUT, 462.0, 478.0);
    s.irradiance.resize(N_OUT);
    for (int i = 0; i < N_OUT; ++i) s.irradiance[i] = 1.0 + 0.6 * std::sin(0.07 * i);
    const LossCase& lc = LOSSES[loss_case % 5];
    Experiment e(lc.loss, *make_model(model_kind, ratios, second_layer), *make_instrument(inst_kind), s, lc.norm);
    e.scale_factor = 0.7;
    if (lc.loss == LossType::WeightedL2Loss) e.loss_weights = Eigen::VectorXd::LinSpaced(N_OUT, 0.5, 2.0);
    return e;
}

std::vector<double> random_vector(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v) x = u(rng);
    return v;
}

double max_abs(const std::vector<double>& v) {
    double m = 0.0;
    for (double x : v) m = std::max(m, std::abs(x));
    return m;
}

}  // namespace

class StarkPair : public SavedTables, public ::testing::WithParamInterface<std::tuple<int, int>> {
protected:
    void SetUp() override {
        install_tables();
        set_accuracy(1e-5);
    }
};

TEST_P(StarkPair, ProductsMatchForwardModeAndGradientIsTheProductWithTheLossAdjoint) {
    const auto [model_kind, inst_kind] = GetParam();
    const Experiment e = experiment_of(model_kind, inst_kind, model_kind + inst_kind);
    const EnzymeConstData cd = build_const_data(e);
    const std::vector<double> p = build_parameter_vector(e, cd);
    ASSERT_EQ(cd.model_kind, model_kind);
    ASSERT_EQ(cd.instrument_kind, inst_kind);
    ASSERT_EQ(cd.n_aki, 2 * 2 * 4 + 5);
    ASSERT_EQ(cd.stark_mult[ZERO_MULT], 0.0);
    const int64_t n = cd.n_out;
    const std::size_t n_aki = static_cast<std::size_t>(cd.n_aki);
    const StarkVjpEntry vjp = stark_vjp_entry(cd.model_kind, cd.instrument_kind);
    const StarkGradEntry grad = stark_grad_entry(cd.model_kind, cd.instrument_kind);
    ASSERT_NE(vjp, nullptr);
    ASSERT_NE(grad, nullptr);

    dispatch_pipeline(cd.model_kind, cd.instrument_kind, [&](auto m, auto i) {
        using M = decltype(m);
        using I = decltype(i);
        // Forward mode: tangents along two random directions and along the
        // multiplier-0 line alone.
        using D = ad::Dual<3>;
        const std::vector<double> v0 = random_vector(n_aki, 11), v1 = random_vector(n_aki, 12);
        std::vector<D> aki_d(cd.aki.begin(), cd.aki.end()), stark_d(n_aki);
        for (std::size_t k = 0; k < n_aki; ++k)
            stark_d[k] = D(cd.stark_mult[k], {v0[k], v1[k], k == ZERO_MULT ? 1.0 : 0.0});
        std::vector<D> yd(static_cast<std::size_t>(n));
        compute_y_sim_into<M, I, double, D, D>(p.data(), aki_d.data(), stark_d.data(), &cd, yd.data());
        std::vector<double> y(static_cast<std::size_t>(n));
        compute_y_sim_into<M, I, double, double, double>(p.data(), cd.aki.data(), cd.stark_mult.data(), &cd, y.data());

        // Reverse mode with a random covector.
        const std::vector<double> u = random_vector(static_cast<std::size_t>(n), 13);
        const std::vector<double> u_before = u;
        std::vector<double> d(n_aki, 0.0), scratch(static_cast<std::size_t>(n), 0.0);
        vjp(const_cast<double*>(p.data()), cd.aki.data(), cd.stark_mult.data(), d.data(), &cd, u.data(),
            scratch.data());
        EXPECT_EQ(u, u_before) << "the covector is only read";
        for (int64_t j = 0; j < n; ++j) ASSERT_EQ(scratch[j], y[j]) << "y_scratch differs from the primal at " << j;

        const std::vector<double>* dirs[] = {&v0, &v1};
        for (int t = 0; t < 3; ++t) {
            double lhs = 0.0, lhs_scale = 0.0, rhs = 0.0;
            for (int64_t j = 0; j < n; ++j) {
                lhs += u[j] * yd[j].d[t];
                lhs_scale += std::abs(u[j] * yd[j].d[t]);
            }
            for (std::size_t k = 0; k < n_aki; ++k)
                rhs += d[k] * (t < 2 ? (*dirs[t])[k] : (k == ZERO_MULT ? 1.0 : 0.0));
            ASSERT_GT(lhs_scale, 0.0) << "direction " << t << " moves nothing";
            EXPECT_LE(std::abs(lhs - rhs), 1e-12 * lhs_scale) << "direction " << t << ": " << lhs << " vs " << rhs;
        }
        // The multiplier-0 line: Y = 0, a purely Gaussian profile, still moves
        // with its width.
        EXPECT_NE(d[ZERO_MULT], 0.0);
        for (int k : EXACT_ZEROS) EXPECT_EQ(d[k], 0.0) << "line " << k;
        for (std::size_t k = 0; k < n_aki; ++k) EXPECT_TRUE(std::isfinite(d[k])) << "line " << k;

        // Entries add and never clear (a line's evaluations are summed in
        // turn, so a second call doubles it only to rounding).
        std::vector<double> d2 = d, scratch2 = scratch;
        vjp(const_cast<double*>(p.data()), cd.aki.data(), cd.stark_mult.data(), d2.data(), &cd, u.data(),
            scratch2.data());
        for (std::size_t k = 0; k < n_aki; ++k) EXPECT_NEAR(d2[k], 2.0 * d[k], 1e-14 * max_abs(d)) << "line " << k;
        for (int64_t j = 0; j < n; ++j) EXPECT_EQ(scratch2[j], 2.0 * y[j]) << "sample " << j;

        // The gradient is the product with dL/dy at the fixed scale.
        std::vector<double> dy(static_cast<std::size_t>(n), 0.0);
        const double scale = cd.free_scale ? p[free_scale_slot<M>(cd)] : 0.0;
        adjoint_pipeline_loss_kernel_fixed_scale(y.data(), dy.data(), n, cd.y_exp.data(), cd.normalization_type,
                                                 cd.loss_type,
                                                 cd.loss_weights.empty() ? nullptr : cd.loss_weights.data(), scale,
                                                 static_cast<int64_t>(cd.loss_weights.size()));
        std::vector<double> g(n_aki, 0.0), gv(n_aki, 0.0), scratch3(static_cast<std::size_t>(n), 0.0);
        grad(const_cast<double*>(p.data()), cd.aki.data(), cd.stark_mult.data(), g.data(), &cd);
        vjp(const_cast<double*>(p.data()), cd.aki.data(), cd.stark_mult.data(), gv.data(), &cd, dy.data(),
            scratch3.data());
        ASSERT_GT(max_abs(g), 0.0);
        const Eigen::VectorXd public_g = get_stark_gradient(e);
        ASSERT_EQ(public_g.size(), cd.n_aki);
        for (std::size_t k = 0; k < n_aki; ++k) {
            EXPECT_LE(std::abs(g[k] - gv[k]), 1e-14 * max_abs(g)) << "line " << k;
            EXPECT_EQ(public_g[static_cast<Eigen::Index>(k)], g[k]) << "line " << k;
        }
        for (int k : EXACT_ZEROS) EXPECT_EQ(g[k], 0.0) << "line " << k;
        EXPECT_NE(g[ZERO_MULT], 0.0);
    });
}

INSTANTIATE_TEST_SUITE_P(AllPairs, StarkPair, test_cases::all_pairs());

// No lines at all (Mg has none): the entries get null per-line arrays and
// must neither read nor write through them; the spectrum is still formed.
TEST_P(StarkPair, NullPerLineArraysWithoutLines) {
    const auto [model_kind, inst_kind] = GetParam();
    const Experiment e = experiment_of(model_kind, inst_kind, 0, {{"Mg", 1.0}}, {{"Mg", 0.5}});
    const EnzymeConstData cd = build_const_data(e);
    std::vector<double> p = build_parameter_vector(e, cd);
    ASSERT_EQ(cd.n_aki, 0);
    ASSERT_EQ(cd.n_elements, 1);
    std::vector<double> u(static_cast<std::size_t>(cd.n_out), 1.0), scratch(static_cast<std::size_t>(cd.n_out), 0.0);
    stark_vjp_entry(cd.model_kind, cd.instrument_kind)(p.data(), nullptr, nullptr, nullptr, &cd, u.data(),
                                                       scratch.data());
    stark_grad_entry(cd.model_kind, cd.instrument_kind)(p.data(), nullptr, nullptr, nullptr, &cd);
    for (double y : scratch) EXPECT_EQ(y, 0.0);
    EXPECT_EQ(get_stark_gradient(e).size(), 0);
    EXPECT_EQ(spectrum_vjp_stark(e, Eigen::VectorXd::Ones(cd.n_out)).size(), 0);
}

TEST(StarkTables, KindsOutsideTheListHaveNoEntry) {
    EXPECT_EQ(stark_grad_entry(1, 0), nullptr);
    EXPECT_EQ(stark_vjp_entry(0, 4), nullptr);
    EXPECT_EQ(stark_vjp_entry(-1, 2), nullptr);
    EXPECT_EQ(stark_grad_entry(5, 3), &stark_grad_shared_layers_aryelle);
    EXPECT_EQ(stark_vjp_entry(3, 2), &stark_vjp_time_integrated_chemcam);
}

// dV/dY (and dV/dX) of the four-term sum against central differences, the
// value against the profile's own sum bit for bit: Y = 0 (the Gaussian limit),
// the negative lobe beyond 4 sigma, large |X| and large Y included.
TEST(StarkVoigt, PartialsMatchCentralDifferences) {
    namespace vd = physics::voigt_detail;
    const double table[][2] = {{0.0, 0.0},  {0.7, 0.0},  {-3.9, 0.0}, {4.5, 0.0},    {-6.0, 0.004}, {1.3, 0.8},
                               {-2.2, 3.5}, {0.0, 25.0}, {50.0, 0.1}, {-400.0, 0.0}, {1e3, 2.0},    {-2e4, 0.3}};
    // Central differences with one Richardson step, on the scale s over which
    // V varies (|X| in the far wings).  The check's scale is |dV| + |V| / s (a
    // derivative that crosses 0 is measured against V), plus the rounding of
    // the differences: in the far wings the four terms cancel to a V many
    // orders below each of them.
    auto richardson = [](auto&& f, double z, double h) {
        auto d = [&](double k) { return (f(z + k) - f(z - k)) / ((z + k) - (z - k)); };
        return (4.0 * d(0.5 * h) - d(h)) / 3.0;
    };
    for (const auto& xy : table) {
        const double X = xy[0], Y = xy[1];
        const vd::VoigtTerms t = vd::voigt_terms(X, Y);
        EXPECT_EQ(t.v, vd::voigt_sum(X, Y)) << X << " " << Y;
        const double s = std::max({1.0, std::abs(X), std::abs(Y)});
        const double fy = richardson([&](double y) { return vd::voigt_sum(X, y); }, Y, 1e-3 * s);
        const double fx = richardson([&](double x) { return vd::voigt_sum(x, Y); }, X, 1e-3 * s);
        double terms = 0.0;
        for (int q = 0; q < 4; ++q) {
            const double ya = Y - vd::A[q], xb = X - vd::B[q];
            terms += std::abs((vd::C[q] * ya + vd::D[q] * xb) / (ya * ya + xb * xb));
        }
        const double tol = 1e-8 * (std::abs(t.v) / s) + 1e-15 * terms / (1e-3 * s);
        EXPECT_NEAR(t.v_y, fy, tol + 1e-8 * std::abs(fy)) << X << " " << Y;
        EXPECT_NEAR(t.v_x, fx, tol + 1e-8 * std::abs(fx)) << X << " " << Y;
    }
}

// The emission pass of one group on a hand-made plasma: with an emission
// adjoint injected, the one line drawn gets
//   gamma0 F sum_j d_eps_j eps_j (dV/dY / V)(X_j, Y),   F = 1 / (sigma sqrt2),
// (the line's term in eps is linear in its strength), with gamma0, sigma, the
// centre and Y formed here from the line data; every other line keeps what
// its entry held.  Also at multiplier 0 (Y = 0, the Gaussian limit).
TEST(StarkEmissionPass, OneLineAgainstItsClosedForm) {
    physics::PlasmaData data;
    data.n_elements = 1;
    data.atomic_masses = {40.078};
    data.n_stages = {2};
    data.max_stages = 2;
    data.ion_offsets = {0};
    data.ionization_energies = {6.113, 11.872, 1e30};
    for (double ie : {6.113, 11.872, 50.913}) {
        physics::IonLevels lv;
        lv.n_levels = 3;
        lv.ionization_limit = ie;
        lv.g = {1.0, 3.0, 5.0};
        lv.energies = {0.0, 0.4 * ie, 0.8 * ie};
        data.ion_levels.push_back(lv);
    }
    data.accuracy = 1e-3;
    EmissionLine main = line_at(400.0, 6e7, 0.0, 5.0);
    main.electron_a0 = -1.2;  // gamma0 of about 2e-3 nm at 1e23 m^-3, near sigma
    main.electron_a1 = -0.3;
    main.electron_a2 = 0.0;
    main.electron_b0 = 0.5;
    main.electron_b1 = -0.05;
    main.electron_b2 = 0.001;
    EmissionLine no_density = line_at(400.2, 6e7, 0.0, 5.0);
    no_density.stark_ref_density = 0.0;
    physics::IonLineData group;
    group.element_index = 0;
    group.stage = 0;
    group.atomic_mass = 40.078;
    // below the grid, the line, no Stark reference density, above (ends the group), after the end
    group.lines = {line_at(398.5, 6e7, 0.0, 3.0), main, no_density, line_at(401.5, 6e7, 0.0, 3.0),
                   line_at(400.4, 6e7, 0.0, 3.0)};
    data.ion_line_groups = {group};

    const double T = 9000.0, ne = 1e23, L = 1e-8, ratio = 1.0;  // optically thin
    const int64_t n = 801;
    std::vector<double> wl(n);
    for (int64_t j = 0; j < n; ++j) wl[j] = 399.8 + 0.001 * static_cast<double>(j);
    const std::vector<double> aki{6e7, 6e7, 6e7, 6e7, 6e7};
    for (double m : {1.0, 0.0, 2.5}) {
        const std::vector<double> stark{1.0, m, 1.0, 1.0, 1.0};
        std::vector<double> eps, d_eps, primal;
        ZoneTape tape = augmented_compute_emission_coeff_stark(T, ne, L, &ratio, 1, &data, wl.data(), n, eps, d_eps,
                                                               aki.data(), stark.data());
        physics::compute_emission_coeff(T, ne, L, &ratio, 1, &data, wl.data(), n, primal, aki.data(), stark.data());
        ASSERT_EQ(eps, primal);
        ASSERT_EQ(d_eps, std::vector<double>(n, 0.0));
        d_eps = random_vector(static_cast<std::size_t>(n), 21);

        // The closed form, from the line data.
        const double t = std::log10(T);
        const double rw = std::pow(10.0, main.electron_a0 + main.electron_a1 * t + main.electron_a2 * t * t);
        const double gamma0 = ((rw / 10.0) * ne / main.stark_ref_density) * 1e-6 * 0.5;
        const double sigma =
            main.wavelength * std::sqrt(1.380649e-23 * T / (40.078 * 1.66053906892e-27 * 299792458.0 * 299792458.0));
        const double center =
            main.wavelength + rw * (main.electron_b0 + main.electron_b1 * t + main.electron_b2 * t * t) / 10.0;
        const double F = 1.0 / (sigma * std::sqrt(2.0));
        const double Y = m * gamma0 * F;
        double expected = 0.0, scale = 0.0;
        int window = 0;
        for (int64_t j = 0; j < n; ++j) {
            if (eps[j] == 0.0 || wl[j] > 400.1) continue;  // the line without Stark data draws near 400.2 nm
            ++window;
            const physics::voigt_detail::VoigtTerms v = physics::voigt_detail::voigt_terms((wl[j] - center) * F, Y);
            const double term = d_eps[j] * eps[j] * (v.v_y / v.v) * gamma0 * F;
            expected += term;
            scale += std::abs(term);
        }
        ASSERT_GT(window, 10) << "m = " << m;
        ASSERT_LT(window, n / 2) << "m = " << m;
        int doppler_points = 0;  // the line without Stark data: a Gaussian within 4 sigma of 400.2 nm
        for (int64_t j = 0; j < n; ++j) doppler_points += wl[j] > 400.1 && eps[j] > 0.0;
        EXPECT_GT(doppler_points, 2) << "m = " << m;
        EXPECT_LT(doppler_points, 20) << "m = " << m;

        std::vector<double> d_stark(5, 0.25);
        reverse_compute_emission_coeff_stark(d_stark.data(), wl.data(), n, d_eps.data(), std::move(tape));
        EXPECT_NEAR(d_stark[1] - 0.25, expected, 1e-12 * scale) << "m = " << m;
        EXPECT_NE(expected, 0.0) << "m = " << m;
        for (int k : {0, 2, 3, 4}) EXPECT_EQ(d_stark[k], 0.25) << "line " << k << ", m = " << m;
        EXPECT_EQ(d_eps, std::vector<double>(n, 0.0)) << "the emission adjoint is consumed";
    }
}
