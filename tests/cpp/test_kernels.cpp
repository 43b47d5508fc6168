// Line-emission kernels: Voigt constants, the population reference value, the
// plasma-data builder, walk windows, and the dual-number instantiation (values
// bit for bit equal to the double run, tangents against finite differences).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ad/dual.hpp"
#include "atomic_data/databases.hpp"
#include "physics/line_emission.hpp"
#include "saved_tables.hpp"

using namespace corvane;
using corvane::ad::Dual;

namespace {

EmissionLine make_line(double wl, double aki, double ek, double a0 = -1.0, double b0 = 0.1) {
    EmissionLine l{};
    l.wavelength = wl;
    l.aki = aki;
    l.e_i = 0.0;
    l.e_k = ek;
    l.g_i = 1.0;
    l.g_k = 3.0;
    l.stark_ref_density = 1e16;
    l.electron_a0 = a0;
    l.electron_a1 = 0.0;
    l.electron_a2 = 0.0;
    l.electron_b0 = b0;
    l.stark_mult = 1.0;
    return l;
}

// Tables for Ca (stages I..VI, two levels each) with three Ca I lines and one
// Ca II line, and for Na with no lines.
class KernelTables : public SavedTables {
protected:
    void SetUp() override {
        LINES.clear();
        LEVELS.clear();
        IONIZATION_ENERGIES.clear();
        const double ca_ie[] = {6.113, 11.872, 50.913, 67.27, 84.5, 108.78};
        const double na_ie[] = {5.139, 47.286, 71.62, 98.94, 138.40, 172.18};
        for (unsigned s = 0; s < 6; ++s) {
            IONIZATION_ENERGIES["Ca " + to_roman(s + 1)] = ca_ie[s];
            IONIZATION_ENERGIES["Na " + to_roman(s + 1)] = na_ie[s];
            LEVELS["Ca " + to_roman(s + 1)] = {{1.0, 0.0}, {3.0, 2.0}};
            LEVELS["Na " + to_roman(s + 1)] = {{2.0, 0.0}, {6.0, 2.1}};
        }
        LINES["Ca I"] = {make_line(400.0, 1e8, 3.0993), make_line(400.3, 5e7, 3.0970),
                         make_line(401.0, 2e7, 3.0916, -1.3)};
        LINES["Ca II"] = {make_line(400.6, 1e8, 5.1)};
    }
};

std::vector<double> grid(double a, double b, int n) {
    std::vector<double> w(n);
    for (int i = 0; i < n; ++i) w[i] = a + (b - a) * i / (n - 1);
    return w;
}

}  // namespace

TEST(Voigt, ConstantsAndUnitArea) {
    const double two_pi_sqrt = std::sqrt(2.0 * M_PI);
    EXPECT_NEAR(physics::voigt_profile(0.0, 1.0, 0.0) * two_pi_sqrt, 1.00002, 5e-6);
    // Pure Gaussian: the approximation reaches 0 near 4.01 sigma.
    EXPECT_GT(physics::voigt_profile(4.0, 1.0, 0.0), 0.0);
    EXPECT_LE(physics::voigt_profile(4.02, 1.0, 0.0), 0.0);
    // Unit area: trapezoid over +-2000 sigma, minus the Lorentzian wings beyond.
    const double sigma = 0.3, gamma = 0.2, half = 2000.0 * sigma;
    const int n = 400001;
    double area = 0.0;
    const double h = 2.0 * half / (n - 1);
    for (int i = 0; i < n; ++i) {
        const double v = physics::voigt_profile(-half + i * h, sigma, gamma);
        area += (i == 0 || i == n - 1) ? 0.5 * v * h : v * h;
    }
    EXPECT_NEAR(area, 1.0 - 2.0 * gamma / (M_PI * half), 2e-4);
    // Even in x.
    EXPECT_DOUBLE_EQ(physics::voigt_profile(0.7, sigma, gamma), physics::voigt_profile(-0.7, sigma, gamma));
}

// The profile's arguments are scaled by the reciprocal 1 / (sigma sqrt2), as every
// derivative of it assumes; dividing by sigma sqrt2 instead differs in the last bits.
TEST(Voigt, ArgumentsScaledByTheReciprocal) {
    static const double A[4] = {-1.2150, -1.3509, -1.2150, -1.3509};
    static const double B[4] = {1.2359, 0.3786, -1.2359, -0.3786};
    static const double C[4] = {-0.3085, 0.5906, -0.3085, 0.5906};
    static const double D[4] = {0.0210, -1.1858, -0.0210, 1.1858};
    int compared = 0;
    for (double sigma : {3e-4, 0.0017, 0.0123, 0.3, 1.7}) {
        for (double gamma : {0.0, 1e-4, 0.0031, 0.25}) {
            for (int k = -40; k <= 40; ++k) {
                const double x = 0.37 * sigma * k + 1e-3 * sigma;
                const double s = 1.0 / (sigma * 1.4142135623730951);
                const double X = x * s, Y = gamma * s;
                double v = 0.0;
                for (int i = 0; i < 4; ++i)
                    v = v +
                        (C[i] * (Y - A[i]) + D[i] * (X - B[i])) / ((Y - A[i]) * (Y - A[i]) + (X - B[i]) * (X - B[i]));
                ASSERT_EQ(physics::voigt_profile(x, sigma, gamma), v * 0.39894228040143265 / sigma)
                    << "x " << x << " sigma " << sigma << " gamma " << gamma;
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 5 * 4 * 81);
}

TEST_F(KernelTables, PopulationReferenceValue) {
    // One level (g 1, 0 eV) per stage, ionisation energy 10 eV, T 1e4 K, ne 1e23 m^-3.
    LEVELS["He I"] = {{1.0, 0.0}};
    LEVELS["He II"] = {{1.0, 0.0}};
    IONIZATION_ENERGIES["He I"] = 10.0;
    IONIZATION_ENERGIES["He II"] = 54.4;
    const physics::PlasmaData data = physics::build_data_from_elements({"He"}, 1e-5);
    double f[1] = {-1.0};
    physics::population_levels(&data, 0, 1e4, 1e23, f, 1);
    EXPECT_NEAR(f[0], 0.6941222394, 1e-9);
}

TEST_F(KernelTables, BuilderLayout) {
    LINES["H I"] = {make_line(656.3, 4e7, 12.09)};
    LINES["Ca VI"] = {make_line(400.1, 1e8, 3.0)};
    const physics::PlasmaData d = physics::build_data_from_elements({"Na", "H", "Ca"}, 0.25);
    EXPECT_EQ(d.n_elements, 3);
    EXPECT_EQ(d.accuracy, 0.25);
    EXPECT_EQ(d.max_stages, 5);
    EXPECT_EQ(d.ion_offsets, (std::vector<std::int32_t>{0, 6, 7}));
    EXPECT_EQ(d.ion_levels.size(), 13u);
    EXPECT_EQ(d.ionization_energies[6], 1e30);  // hydrogen: no stage to ionise
    EXPECT_EQ(d.ionization_energies[5], 1e30);  // top stage of Na
    EXPECT_EQ(d.ionization_energies[0], 5.139);
    EXPECT_EQ(d.ion_levels[7 + 5].n_levels, 2);  // Ca VI levels enter the last ratio
    EXPECT_EQ(d.ion_levels[6].n_levels, 0);      // no "H I" levels
    ASSERT_EQ(d.ion_line_groups.size(), 2u);     // Ca I, Ca II; never H I or Ca VI
    EXPECT_EQ(d.ion_line_groups[0].element_index, 2);
    EXPECT_EQ(d.ion_line_groups[1].stage, 1);
    EXPECT_EQ(d.total_lines(), 4);
    EXPECT_THROW(physics::build_data_from_elements({"Ca", "Xx"}, 1e-5), std::out_of_range);
}

TEST_F(KernelTables, WindowsReplayAndGridEnds) {
    const physics::PlasmaData data = physics::build_data_from_elements({"Ca"}, 1e-3);
    const double ratio = 1.0;
    for (const auto& w : {grid(400.0, 401.0, 201), grid(399.0, 400.0, 201), grid(399.5, 401.5, 173)}) {
        std::vector<double> eps;
        physics::EmissionPlan<double> plan;
        physics::emission_coefficient<double>(1e4, 1e23, 1e-3, &ratio, 1, &data, w.data(),
                                              static_cast<std::int64_t>(w.size()), eps, nullptr, nullptr, plan);
        // Replaying every kept line over its recorded window gives the same bits.
        std::vector<double> replay(w.size(), 0.0);
        for (const auto& rec : plan.lines) {
            if (!rec.kept) continue;
            ASSERT_LE(rec.lo, rec.hi);
            for (std::int64_t i = rec.lo; i < rec.hi; ++i) replay[i] += physics::line_profile_value(rec, w[i]);
        }
        EXPECT_EQ(replay, eps);
    }
    // A line exactly on the first grid point adds at index 0; one exactly on the
    // last grid point starts both walks at n - 1 (its nearest point).
    const auto first = grid(400.0, 400.2, 41);
    std::vector<double> eps;
    physics::compute_emission_coeff(1e4, 1e23, 1e-3, &ratio, 1, &data, first.data(), 41, eps, nullptr, nullptr);
    EXPECT_GT(eps[0], 0.0);
    const auto last = grid(399.8, 400.0, 41);
    physics::EmissionPlan<double> plan;
    physics::emission_coefficient<double>(1e4, 1e23, 1e-3, &ratio, 1, &data, last.data(), 41, eps, nullptr, nullptr,
                                          plan);
    ASSERT_EQ(plan.lines.size(), 1u);
    EXPECT_EQ(plan.lines[0].start, 40);
    EXPECT_EQ(plan.lines[0].hi, 41);
    EXPECT_GT(eps[40], 0.0);
    // Empty grid.
    physics::compute_emission_coeff(1e4, 1e23, 1e-3, &ratio, 1, &data, last.data(), 0, eps, nullptr, nullptr);
    EXPECT_TRUE(eps.empty());
}

// Every road walks from the grid point nearest each line's shifted centre:
// three narrow lines (the last without Stark data, the middle one shifted by
// 0.02 nm) each have a grid point 0.001 nm below their centre and the next
// one 0.03 nm above it, outside their windows (about +-0.009 nm); the
// shifted line also has a point 0.001 nm above its tabulated wavelength, 0.019
// nm from its centre.  A stretch of fine points elsewhere makes the grid long
// enough for the threaded walks.  The double walk, the blocked and tiled
// walks, the dual walks and the walk of per-line duals find the same windows
// and the same bits: each line adds at its nearest point alone.
TEST_F(KernelTables, EveryRoadStartsAtTheNearestPoint) {
    using D = Dual<1>;
    const double shift = 1e-4 * 2000.0 / 10.0;  // 10^a0 b0 / 10 nm
    LINES["Ca I"] = {make_line(400.0, 1e8, 3.0993, -4.0, 0.0), make_line(400.3, 5e7, 3.0970, -4.0, 2000.0),
                     make_line(400.6, 2e7, 3.0916, -4.0, 0.0)};
    LINES["Ca I"][2].stark_ref_density = 0.0;  // no Stark data: the shift and width cells are not read
    LINES["Ca I"][2].electron_b0 = 2000.0;
    LINES.erase("Ca II");
    const std::vector<double> head = {399.5, 399.999, 400.03, 400.301, 400.319, 400.32 + 0.03, 400.599, 400.63};
    std::vector<double> w = head;
    for (const double x : grid(401.0, 402.0, 70000)) w.push_back(x);
    const std::int64_t n = static_cast<std::int64_t>(w.size());
    const std::int64_t nearest[3] = {1, 4, 6};
    const physics::PlasmaData data = physics::build_data_from_elements({"Ca"}, 1e-3);
    const double ratio = 1.0, L = 1e-8;  // optically thin

    auto run = [&](int threads) {
        const int previous = physics::set_max_threads(threads);
        std::vector<double> eps;
        physics::EmissionPlan<double> plan;
        physics::emission_coefficient<double>(1e4, 1e23, L, &ratio, 1, &data, w.data(), n, eps, nullptr, nullptr, plan);
        std::vector<D> dual;
        physics::EmissionPlan<D> dual_plan;
        const D T = D::seeded(1e4, 0), ne(1e23), length(L), dratio(1.0);
        physics::emission_coefficient<D>(T, ne, length, &dratio, 1, &data, w.data(), n, dual, nullptr, nullptr,
                                         dual_plan);
        std::vector<D> per_line;
        const std::vector<D> aki = {D::seeded(1e8, 0), D(5e7), D(2e7)};
        physics::emission_coefficient<double, D>(1e4, 1e23, L, &ratio, 1, &data, w.data(), n, per_line, aki.data(),
                                                 nullptr);
        physics::set_max_threads(previous);
        EXPECT_EQ(plan.lines.size(), 3u);
        for (std::size_t k = 0; k < plan.lines.size(); ++k) {
            const auto& rec = plan.lines[k];
            EXPECT_TRUE(rec.kept) << "line " << k;
            EXPECT_EQ(rec.start, nearest[k]) << "line " << k;
            EXPECT_EQ(rec.lo, nearest[k]) << "line " << k;
            EXPECT_EQ(rec.hi, nearest[k] + 1) << "line " << k;
            EXPECT_EQ(dual_plan.lines[k].lo, rec.lo) << "line " << k;
            EXPECT_EQ(dual_plan.lines[k].hi, rec.hi) << "line " << k;
            EXPECT_GT(eps[static_cast<std::size_t>(nearest[k])], 0.0) << "line " << k;
        }
        for (std::int64_t i = 0; i < n; ++i) {
            EXPECT_EQ(dual[i].v, eps[i]) << i;
            EXPECT_EQ(per_line[i].v, eps[i]) << i;
            if (i != 1) {
                EXPECT_EQ(per_line[i].d[0], 0.0) << i;
            }
        }
        EXPECT_GT(per_line[1].d[0], 0.0);  // the first line's A_ki tangent, at its one point
        EXPECT_NEAR(plan.lines[1].center - 400.3, shift, 1e-12);
        EXPECT_EQ(plan.lines[2].center, 400.6);
        EXPECT_EQ(plan.lines[2].gamma, 0.0);
        return eps;
    };
    const std::vector<double> one = run(1), four = run(4);
    EXPECT_EQ(one, four);
    EXPECT_EQ(std::count_if(one.begin(), one.end(), [](double v) { return v != 0.0; }), 3);
}

TEST_F(KernelTables, OverridesEqualToRecordsChangeNothing) {
    const physics::PlasmaData data = physics::build_data_from_elements({"Na", "Ca"}, 1e-5);
    const double ratios[2] = {0.3, 0.7};
    const auto w = grid(399.0, 402.0, 600);
    std::vector<double> aki, stark, a, b;
    for (const auto& g : data.ion_line_groups)
        for (const auto& l : g.lines) {
            aki.push_back(l.aki);
            stark.push_back(l.stark_mult);
        }
    physics::compute_irradiance_lte(9e3, 1e23, 2e-3, ratios, 2, &data, w.data(), 600, a, nullptr, nullptr);
    physics::compute_irradiance_lte(9e3, 1e23, 2e-3, ratios, 2, &data, w.data(), 600, b, aki.data(), stark.data());
    EXPECT_EQ(a, b);
    aki[0] = 0.0;  // removes the strongest line
    physics::compute_irradiance_lte(9e3, 1e23, 2e-3, ratios, 2, &data, w.data(), 600, b, aki.data(), stark.data());
    EXPECT_NE(a, b);
}

// Dual run over (T, ne, L, ratio of Ca): values identical to the double run,
// tangents equal to central differences (accuracy 0: no decision flips).
TEST_F(KernelTables, DualTangentsMatchFiniteDifferences) {
    using D = Dual<4>;
    const physics::PlasmaData data = physics::build_data_from_elements({"Ca", "Na"}, 0.0);
    const auto w = grid(399.5, 401.5, 300);
    const std::int64_t n = static_cast<std::int64_t>(w.size());
    const double p0[4] = {9000.0, 1e23, 2e-3, 0.7};
    auto primal = [&](const double* p) {
        std::vector<double> out;
        const double ratios[2] = {p[3], 0.3};
        physics::compute_irradiance_lte(p[0], p[1], p[2], ratios, 2, &data, w.data(), n, out, nullptr, nullptr);
        return out;
    };
    D T = D::seeded(p0[0], 0), ne = D::seeded(p0[1], 1), L = D::seeded(p0[2], 2);
    const D ratios[2] = {D::seeded(p0[3], 3), D(0.3)};
    std::vector<D> dual;
    physics::irradiance_lte<D, double>(T, ne, L, ratios, 2, &data, w.data(), n, dual, nullptr, nullptr);
    const auto base = primal(p0);
    for (std::int64_t i = 0; i < n; ++i) ASSERT_EQ(dual[i].v, base[i]);
    for (int k = 0; k < 4; ++k) {
        double hi[4], lo[4];
        std::copy(p0, p0 + 4, hi);
        std::copy(p0, p0 + 4, lo);
        const double h = 1e-5 * p0[k];
        hi[k] += h;
        lo[k] -= h;
        const auto up = primal(hi), down = primal(lo);
        double scale = 0.0;
        for (std::int64_t i = 0; i < n; ++i) scale = std::max(scale, std::fabs(dual[i].d[k]));
        ASSERT_GT(scale, 0.0);
        for (std::int64_t i = 0; i < n; ++i)
            EXPECT_NEAR(dual[i].d[k], (up[i] - down[i]) / (2 * h), 1e-6 * scale) << "parameter " << k << " point " << i;
    }
}

// Dual over the per-line arrays: the A_ki tangent of the emission is the line's
// own contribution divided by its A_ki; the Stark tangent matches differences.
TEST_F(KernelTables, PerLineDualTangents) {
    using D = Dual<2>;
    const physics::PlasmaData data = physics::build_data_from_elements({"Ca"}, 0.0);
    const auto w = grid(399.5, 401.5, 300);
    const std::int64_t n = static_cast<std::int64_t>(w.size());
    const double ratio = 1.0;
    std::vector<double> aki = {1e8, 5e7, 2e7, 1e8}, stark = {1.0, 1.3, 0.8, 1.0};
    std::vector<D> daki(aki.begin(), aki.end()), dstark(stark.begin(), stark.end());
    daki[1] = D::seeded(aki[1], 0);
    dstark[2] = D::seeded(stark[2], 1);
    std::vector<D> eps;
    physics::emission_coefficient<double, D>(1e4, 1e23, 1e-3, &ratio, 1, &data, w.data(), n, eps, daki.data(),
                                             dstark.data());
    auto primal = [&](const std::vector<double>& a, const std::vector<double>& s) {
        std::vector<double> out;
        physics::compute_emission_coeff(1e4, 1e23, 1e-3, &ratio, 1, &data, w.data(), n, out, a.data(), s.data());
        return out;
    };
    const auto base = primal(aki, stark);
    auto without = aki;
    without[1] = 0.0;
    const auto rest = primal(without, stark);
    const double hs = 1e-6;
    auto s_hi = stark, s_lo = stark;
    s_hi[2] += hs;
    s_lo[2] -= hs;
    const auto up = primal(aki, s_hi), down = primal(aki, s_lo);
    double peak = 0.0;
    for (double v : base) peak = std::max(peak, v);
    for (std::int64_t i = 0; i < n; ++i) {
        ASSERT_EQ(eps[i].v, base[i]);
        EXPECT_NEAR(eps[i].d[0], (base[i] - rest[i]) / aki[1], 1e-9 * peak / aki[1]);
        EXPECT_NEAR(eps[i].d[1], (up[i] - down[i]) / (2 * hs), 1e-5 * peak);
    }
}
