// Instrument classes on a scripted plasma model: the behaviour that needs a
// model whose irradiance and narrowest line width the test chooses.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "atomic_data/settings.hpp"
#include "instruments/instrument_kernels.hpp"
#include "instruments/instruments.hpp"
#include "instruments/voigt_step.hpp"
#include "physics/constants.hpp"
#include "physics/line_emission.hpp"

namespace {

using corvane::PlasmaModel;

// Irradiance from a function of wavelength; counts its evaluations.
class ScriptedModel : public PlasmaModel {
public:
    std::function<double(double)> f;
    double fwhm;
    mutable int calls = 0;
    mutable Eigen::VectorXd last_grid;                             // the wavelengths of the last evaluation
    mutable std::vector<corvane::physics::LineRange> line_ranges;  // the lines asked for, per evaluation
    double param = 0.0;

    ScriptedModel(std::function<double(double)> profile, double fwhm_nm) : f(std::move(profile)), fwhm(fwhm_nm) {}
    Eigen::VectorXd irradiance_of_lines(const Eigen::VectorXd& wl,
                                        const corvane::physics::LineRange& lines) const override {
        ++calls;
        last_grid = wl;
        line_ranges.push_back(lines);
        return wl.unaryExpr(f);
    }
    double& get_parameter(const std::string&) override { return param; }
    void set_parameter(const std::string&, double v) override { param = v; }
    std::vector<std::string> get_parameter_names() const override { return {}; }
    double get_minimum_voigt_fwhm(const Eigen::VectorXd&) const override { return fwhm; }
    std::shared_ptr<PlasmaModel> clone() const override { return std::make_shared<ScriptedModel>(*this); }
    std::string class_name() const override { return "ScriptedModel"; }
    void check_plasma_state() const override {}                          // no plasma state
    std::set<std::string> line_elements() const override { return {}; }  // reads no lines
    std::set<std::string> continuum_elements() const override { return {}; }
    std::vector<corvane::PlasmaState> plasma_states() const override { return {}; }  // forms no populations
};

double bump(double x) { return std::exp(-0.5 * std::pow((x - 300.3) / 0.02, 2)) + 0.1; }

Eigen::VectorXd grid(double a, double b, int n) { return Eigen::VectorXd::LinSpaced(n, a, b); }

// A Gaussian GenericSpectrometer of width sigma at accuracy 1 (three-sample
// kernel), with the fine grid and the documented convolution at fine point j.
// The instrument is wide enough (its FWHM / 48 above the model's step) for the
// model's own fine grid to resolve it.
struct ThreePoint {
    Eigen::VectorXd y, fine;
    double k[3];
    double sum = 0.0;
    double conv(const ScriptedModel& m, Eigen::Index j) const {
        return (k[0] * m.f(fine[j + 1]) + k[1] * m.f(fine[j]) + k[2] * m.f(fine[j - 1])) / sum;
    }
};

ThreePoint three_point_spectrum(const ScriptedModel& model, const Eigen::VectorXd& wl, double sigma) {
    ThreePoint r;
    const double old = corvane::get_accuracy();
    corvane::set_accuracy(1.0);
    r.y = corvane::GenericSpectrometer(sigma, 0.0).calculate_spectrum(wl, model);
    corvane::set_accuracy(old);
    r.fine = model.build_fine_wavelength_grid(wl);
    EXPECT_EQ(corvane::voigt_grid(model, wl, sigma, 0.0, 1.0).fine, r.fine);
    const double step = r.fine[1] - r.fine[0];
    for (int i = 0; i < 3; ++i) r.sum += r.k[i] = corvane::voigt_profile((i - 1) * step, sigma, 0.0);
    return r;
}

TEST(GenericSpectrometer, AccuracyOfOneUsesAThreePointKernel) {
    const ScriptedModel model(bump, 0.05);  // fine step 0.01
    const Eigen::VectorXd wl = grid(300.0, 300.6, 61);
    const ThreePoint r = three_point_spectrum(model, wl, 0.3);
    for (Eigen::Index j = 1; j + 1 < r.fine.size(); ++j) {
        // Output points fall on fine points (up to rounding of the weight).
        EXPECT_NEAR(r.y[j], r.conv(model, j), 1e-9) << j;
    }
    // The first output wavelength is fine[0]: weight 0 exactly, the value of the zero-padded edge.
    EXPECT_NEAR(r.y[0], (r.k[1] * bump(r.fine[0]) + r.k[0] * bump(r.fine[1])) / r.sum, 1e-14);
}

TEST(GenericSpectrometer, NegativeConvolvedValuesAreClampedBeforeInterpolation) {
    // Irradiance that crosses zero.  Output wavelengths halfway between fine
    // points interpolate two clamped values, which differs from clamping the
    // interpolated value wherever the two neighbours have opposite signs.
    const ScriptedModel model([](double x) { return bump(x) - 0.6; }, 0.05);  // fine step 0.01
    std::vector<double> pts = {300.0};
    for (int k = 1; k < 59; ++k) pts.push_back(300.0 + (k + 0.5) * 0.01);
    pts.push_back(300.6);
    const Eigen::VectorXd wl = Eigen::Map<const Eigen::VectorXd>(pts.data(), pts.size());
    const ThreePoint r = three_point_spectrum(model, wl, 0.3);
    const double step = r.fine[1] - r.fine[0];
    int sensitive = 0;
    for (Eigen::Index i = 1; i + 1 < wl.size(); ++i) {
        const double t = (wl[i] - r.fine[0]) / step;
        const Eigen::Index j = static_cast<Eigen::Index>(t);
        if (j < 1 || j + 2 >= r.fine.size()) continue;
        const double f = t - static_cast<double>(j);
        const double a = r.conv(model, j), b = r.conv(model, j + 1);
        const double ref = (1 - f) * std::max(a, 0.0) + f * std::max(b, 0.0);
        EXPECT_NEAR(r.y[i], ref, 1e-12) << i;
        EXPECT_GE(r.y[i], 0.0) << i;
        if ((a < 0) != (b < 0)) ++sensitive;
    }
    EXPECT_GE(sensitive, 2);  // the irradiance crosses zero on both flanks of the bump

    // Entirely negative irradiance: every clamped value is 0.
    const ScriptedModel negative([](double) { return -1.0; }, 0.05);
    EXPECT_TRUE((corvane::GenericSpectrometer(0.02, 0.01).calculate_spectrum(wl, negative).array() == 0.0).all());
}

TEST(ExtractRealClamp, NegativeAndNaNRealPartsGiveZero) {
    Eigen::VectorXcd z(5);
    z << std::complex<double>(2.0, -1.0), std::complex<double>(-3.0, 4.0), std::complex<double>(NAN, 0.0),
        std::complex<double>(0.5, NAN), std::complex<double>(-1.0, 0.0);
    Eigen::VectorXd out = Eigen::VectorXd::Constant(7, 9.0);
    corvane::extract_real_clamp<double>(z, 4, out);
    ASSERT_EQ(out.size(), 4);
    EXPECT_EQ(out[0], 2.0);
    EXPECT_EQ(out[1], 0.0);
    EXPECT_EQ(out[2], 0.0);
    EXPECT_EQ(out[3], 0.5);
}

TEST(Instruments, ClonesAreIndependentCopiesOfTheConcreteClass) {
    corvane::GenericSpectrometer g(0.03, 0.01);
    corvane::SlopingSpectrometer s(1e-4, 0.01);
    corvane::ChemCam c;
    c.scale_vio = 2.0;
    auto gc = std::dynamic_pointer_cast<corvane::GenericSpectrometer>(g.clone());
    auto sc = std::dynamic_pointer_cast<corvane::SlopingSpectrometer>(s.clone());
    auto cc = std::dynamic_pointer_cast<corvane::ChemCam>(c.clone());
    ASSERT_TRUE(gc && sc && cc);
    ASSERT_TRUE(std::dynamic_pointer_cast<corvane::Aryelle>(corvane::Aryelle().clone()));
    g.sigma = 1.0;
    s.fwhm_slope = 0.5;
    c.scale_vio = 7.0;
    EXPECT_EQ(gc->sigma, 0.03);
    EXPECT_EQ(gc->gamma, 0.01);
    EXPECT_EQ(sc->fwhm_slope, 1e-4);
    EXPECT_EQ(sc->fwhm_intercept, 0.01);
    EXPECT_EQ(cc->scale_vio, 2.0);
    EXPECT_EQ(cc->scale_visnir, 1.0);
}

TEST(ChemCam, DetectorsWithoutSamplesCostNoModelEvaluation) {
    const ScriptedModel model(bump, 0.05);
    const Eigen::VectorXd gap = grid(350.0, 380.0, 31);  // between UV and VIO
    const Eigen::VectorXd y = corvane::ChemCam().calculate_spectrum(gap, model);
    EXPECT_EQ(model.calls, 0);
    EXPECT_TRUE((y.array() == 0.0).all());
    corvane::ChemCam().calculate_spectrum(grid(300.0, 400.0, 101), model);  // UV and VIO
    EXPECT_EQ(model.calls, 2);
}

TEST(SlopingSpectrometer, NegativeResultsAreKept) {
    const ScriptedModel model([](double) { return -1.0; }, 0.05);
    const Eigen::VectorXd y = corvane::SlopingSpectrometer(1e-4, 0.02).calculate_spectrum(grid(300, 301, 50), model);
    EXPECT_LT(y.maxCoeff(), 0.0);
}

TEST(Aryelle, ShortGridsStillEvaluateTheModel) {
    const ScriptedModel model(bump, 0.05);
    EXPECT_EQ(corvane::Aryelle().calculate_spectrum(Eigen::VectorXd(0), model).size(), 0);
    EXPECT_EQ(corvane::Aryelle().calculate_spectrum(Eigen::VectorXd::Constant(1, 300.0), model)[0], 0.0);
    EXPECT_EQ(model.calls, 2);
}

// Whatever grid an instrument evaluates the plasma on (here a fine grid whose
// step is the first spacing, 0.3 nm, running on to 301.2 nm), it asks for the
// lines from the first to the last requested wavelength; each ChemCam detector
// for those of its own wavelengths.
TEST(Instruments, AskTheModelForTheLinesOfTheRequestedWavelengths) {
    using corvane::physics::LineRange;
    Eigen::VectorXd uv(4), both(7);
    uv << 300.0, 300.3, 300.5, 301.0;
    both << 300.0, 300.3, 300.5, 301.0, 400.0, 400.3, 401.0;
    struct Case {
        std::shared_ptr<corvane::Instrument> instrument;
        Eigen::VectorXd wl;
        std::vector<LineRange> lines;
    };
    const std::vector<Case> cases = {
        {std::make_shared<corvane::GenericSpectrometer>(0.03, 0.0), uv, {{300.0, 301.0}}},
        {std::make_shared<corvane::SlopingSpectrometer>(1e-4, 0.02), uv, {{300.0, 301.0}}},
        {std::make_shared<corvane::Aryelle>(), uv, {{300.0, 301.0}}},
        {std::make_shared<corvane::ChemCam>(), both, {{300.0, 301.0}, {400.0, 401.0}}},
    };
    for (const Case& c : cases) {
        const ScriptedModel model(bump, 10.0);  // the first spacing sets the fine step
        c.instrument->calculate_spectrum(c.wl, model);
        ASSERT_EQ(model.line_ranges.size(), c.lines.size());
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(model.line_ranges[i].first, c.lines[i].first);
            EXPECT_EQ(model.line_ranges[i].last, c.lines[i].last);
        }
    }
    // An instrument wide enough for the first spacing to resolve it (FWHM / 48 > 0.3 nm).
    const ScriptedModel model(bump, 10.0);
    corvane::GenericSpectrometer(5.0, 0.0).calculate_spectrum(uv, model);
    EXPECT_GT(model.last_grid[model.last_grid.size() - 1], 301.1);  // the grid runs past the range
}

// The plasma is evaluated on a grid uniform in the transformed wavelength
// v(lambda) = ln(sigma(lambda) / sigma_0) / a (standard deviations from the
// first wavelength, sigma = a lambda + b) that spans the output range and
// whose wavelength step never exceeds the model's fine-grid step, min(first
// output spacing, narrowest FWHM / 5), nor the instrument's standard
// deviation times its FWHM in v / 48 (2.3548 / 48 of a standard deviation,
// where the instrument is narrow), whatever the output grid: a grid of as
// many points as the output left lines between samples.
TEST(SlopingSpectrometer, EvaluatesTheModelOnAGridThatResolvesItsNarrowestLine) {
    struct Case {
        Eigen::VectorXd wl;
        double slope, intercept, fine_step;
    };
    Eigen::VectorXd windows(6);
    windows << 300.0, 300.02, 300.04, 305.0, 305.02, 305.04;
    const std::vector<Case> cases = {
        {grid(300.0, 300.5, 2), 1e-4, 0.5, 0.01},     // two points: the narrowest line decides
        {grid(300.0, 301.0, 201), 1e-4, 0.5, 0.005},  // a fine output grid: its spacing decides
        {grid(300.0, 310.0, 11), -5e-4, 0.7, 0.01},   // a width that falls with the wavelength
        {windows, 2e-4, 0.5, 0.01},                   // separate windows
        {grid(300.0, 300.5, 2), 1e-4, 0.02, 0.01},    // a narrow instrument decides
        {grid(300.0, 310.0, 11), -5e-4, 0.2, 0.01},   // a narrow one whose width falls
    };
    for (const Case& c : cases) {
        const ScriptedModel model(bump, 0.05);  // fine step 0.01 nm
        const Eigen::VectorXd y = corvane::SlopingSpectrometer(c.slope, c.intercept).calculate_spectrum(c.wl, model);
        ASSERT_EQ(y.size(), c.wl.size());
        const Eigen::VectorXd& g = model.last_grid;
        ASSERT_GE(g.size(), 2);
        EXPECT_NEAR(g[0], c.wl[0], 1e-9);
        EXPECT_NEAR(g[g.size() - 1], c.wl[c.wl.size() - 1], 1e-9);
        const double a = c.slope / corvane::physics::constants::fwhm_per_sigma,
                     b = c.intercept / corvane::physics::constants::fwhm_per_sigma;
        const double du = (std::log(a * g[1] + b) - std::log(a * g[0] + b)) / a;
        double largest = 0.0;
        for (Eigen::Index k = 1; k < g.size(); ++k) {
            largest = std::max(largest, g[k] - g[k - 1]);
            EXPECT_NEAR((std::log(a * g[k] + b) - std::log(a * g[k - 1] + b)) / a, du, 1e-6 * du) << k;
        }
        const double widest = std::max(a * c.wl[0] + b, a * c.wl[c.wl.size() - 1] + b);
        const double by_instrument =
            widest * corvane::physics::constants::fwhm_per_sigma / corvane::INSTRUMENT_STEPS_PER_FWHM;
        const double step = std::min(c.fine_step, by_instrument);
        EXPECT_LE(largest, step * (1 + 1e-9));
        EXPECT_GT(largest, step * (1 - 2.0 / static_cast<double>(g.size())));  // no finer than it needs
    }
}

}  // namespace
