// Flat pipeline pieces that Python cannot reach: the in-place FFT against a
// direct DFT, the loss kernel's edge cases, the parameter vector and its slot
// names for every model kind, the dispatch guard, and the dual instantiation
// of the twenty pipelines (value plane bitwise equal to the double run,
// tangents in a parameter, an A_ki and a Stark multiplier against central
// differences).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "atomic_data/databases.hpp"
#include "atomic_data/settings.hpp"
#include "entry_points/entry_points.hpp"
#include "fitting/block_builder.hpp"
#include "fitting/pipeline/pipeline.hpp"
#include "instruments/instrument_kernels.hpp"
#include "instruments/instruments.hpp"
#include "models/models.hpp"
#include "pipeline_cases.hpp"

using namespace corvane;
using cd_t = std::complex<double>;

namespace {

// Direct DFT with the forward kernel e^(+2 pi i jk/n), in long double.
std::vector<cd_t> direct_dft(const std::vector<cd_t>& x, double sign) {
    const std::size_t n = x.size();
    std::vector<cd_t> out(n);
    const long double two_pi = 6.283185307179586476925286766559L;
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<long double> s = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const long double a = sign * two_pi * static_cast<long double>((j * k) % n) / n;
            s += std::complex<long double>(x[j].real(), x[j].imag()) *
                 std::complex<long double>(std::cos(a), std::sin(a));
        }
        out[k] = cd_t(static_cast<double>(s.real()), static_cast<double>(s.imag()));
    }
    return out;
}

std::vector<cd_t> random_complex(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g;
    std::vector<cd_t> x(n);
    for (auto& v : x) v = cd_t(g(rng), g(rng));
    return x;
}

double max_abs_diff(const std::vector<cd_t>& a, const std::vector<cd_t>& b) {
    double m = 0;
    for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

}  // namespace

class FftPowerOfTwo : public ::testing::TestWithParam<int> {};

TEST_P(FftPowerOfTwo, MatchesDirectDftAndRoundTrips) {
    const std::size_t n = std::size_t(1) << GetParam();
    const auto x = random_complex(n, 11 + GetParam());
    auto y = x;
    fft_forward(y.data(), static_cast<int64_t>(n));
    const double tol = 1e-13 * std::sqrt(static_cast<double>(n)) * (1 + GetParam());
    EXPECT_LT(max_abs_diff(y, direct_dft(x, +1.0)), tol * std::sqrt(static_cast<double>(n)));
    auto z = x;
    fft_inverse(z.data(), static_cast<int64_t>(n));
    auto expect_inv = direct_dft(x, -1.0);
    for (auto& v : expect_inv) v /= static_cast<double>(n);
    EXPECT_LT(max_abs_diff(z, expect_inv), tol);
    fft_inverse(y.data(), static_cast<int64_t>(n));
    EXPECT_LT(max_abs_diff(y, x), tol);
}

INSTANTIATE_TEST_SUITE_P(Lengths, FftPowerOfTwo, ::testing::Range(0, 11));

TEST(Fft, ImpulseConstantAndTrivialLengths) {
    std::vector<cd_t> impulse(8, 0.0);
    impulse[0] = 1.0;
    fft_forward(impulse.data(), 8);
    for (const auto& v : impulse) EXPECT_EQ(v, cd_t(1.0, 0.0));
    std::vector<cd_t> ones(8, 1.0);
    fft_forward(ones.data(), 8);
    EXPECT_NEAR(ones[0].real(), 8.0, 1e-15);
    for (std::size_t k = 1; k < 8; ++k) EXPECT_LT(std::abs(ones[k]), 1e-14);
    cd_t one(3.0, -2.0);
    fft_forward(&one, 1);
    fft_inverse(&one, 1);
    EXPECT_EQ(one, cd_t(3.0, -2.0));
    fft_forward(nullptr, 0);
    fft_inverse(nullptr, 0);
}

// --- loss kernel edge cases -------------------------------------------------

TEST(PipelineLossKernel, EdgeCases) {
    const std::vector<double> zero(3, 0.0), y_exp{1.0, 2.0, 4.0};
    // MaxNorm with an all-zero simulation divides by 1: L2 = sum e_i^2.
    EXPECT_DOUBLE_EQ(pipeline_loss_kernel(zero.data(), 3, y_exp.data(), 0, 0, nullptr, 0.0, 0),
                     0.25 * 0.25 + 0.5 * 0.5 + 1.0);
    // Empty spectrum: 0 for every setting.
    for (int norm = 0; norm < 3; ++norm)
        for (int loss = 0; loss < 5; ++loss)
            EXPECT_EQ(pipeline_loss_kernel(nullptr, 0, nullptr, norm, loss, nullptr, 1.0, 0), 0.0);
    // WeightedL2 with a weight count other than n is the plain L2 loss.
    const std::vector<double> y{1.0, 3.0, 4.0}, w{1.0, 1.0};
    const double l2 = pipeline_loss_kernel(y.data(), 3, y_exp.data(), 0, 0, nullptr, 0.0, 0);
    EXPECT_EQ(pipeline_loss_kernel(y.data(), 3, y_exp.data(), 0, 4, w.data(), 0.0, 2), l2);
    // Negative measured entries never become the maximum.
    const std::vector<double> neg{-5.0, 2.0, -1.0}, yy{1.0, 2.0, 1.0};
    const double got = pipeline_loss_kernel(yy.data(), 3, neg.data(), 0, 2, nullptr, 0.0, 0);
    EXPECT_DOUBLE_EQ(got, std::abs(0.5 + 2.5) + 0.0 + std::abs(0.5 + 0.5));
}

namespace {

// The flat road's normalisation and loss from their definitions: explicit work
// arrays s and e, long double, maxima from 0.
long double reference_loss(const std::vector<double>& y, const std::vector<double>& y_exp, int norm, int loss,
                           const std::vector<double>& w, double scale) {
    const std::size_t n = y.size();
    long double m_exp = 0, m_sim = 0, yy = 0, ye = 0;
    for (std::size_t i = 0; i < n; ++i) {
        m_exp = std::max<long double>(m_exp, y_exp[i]);
        m_sim = std::max<long double>(m_sim, y[i]);
        yy += static_cast<long double>(y[i]) * y[i];
        ye += static_cast<long double>(y[i]) * y_exp[i];
    }
    long double divisor = m_sim > 0 ? m_sim : 1.0L;
    if (norm == 2) divisor = scale * m_exp;
    if (norm == 1) divisor = yy / (ye + 1e-30L) * m_exp;
    std::vector<long double> s(n), e(n);
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = y[i] / divisor;
        e[i] = y_exp[i] / m_exp;
    }
    long double total = 0, wsum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const long double d = s[i] - e[i];
        switch (loss) {
            case 1:
                total += d * d / (e[i] * e[i] + 0.05L);
                break;
            case 2:
                total += std::fabs(d);
                break;
            case 3:
                total += std::pow(std::log(s[i] + 1) - std::log(e[i] + 1), 2);
                break;
            case 4:
                if (w.size() == n) {
                    total += w[i] * d * d;
                    wsum += w[i];
                    break;
                }
                [[fallthrough]];
            default:
                total += d * d;
        }
    }
    return loss == 4 && w.size() == n ? total / (wsum + 1e-30L) : total;
}

}  // namespace

TEST(PipelineLossKernel, EveryNormalisationAndLossAgainstTheDefinitions) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const int n = 40;
    std::vector<double> y(n), y_exp(n), w(n), w_short(n - 1, 1.0), nonpositive(n), empty;
    for (int i = 0; i < n; ++i) {
        y[i] = u(rng);
        y_exp[i] = u(rng) - 0.2;  // some negative entries, a positive maximum
        w[i] = 0.5 + u(rng);
        nonpositive[i] = -u(rng);
    }
    y[5] = 0.0;
    y_exp[9] = 0.0;  // IntensityWeighted multiplies this squared difference by 20
    for (const std::vector<double>* sim : {&y, &nonpositive})
        for (int norm : {0, 1, 2, 7})
            for (int loss : {0, 1, 2, 3, 4, 9})
                for (const std::vector<double>* weights : {&w, &w_short, &empty}) {
                    if (loss == 3 && sim == &nonpositive && norm != 0) continue;  // log of a negative
                    SCOPED_TRACE(testing::Message() << "norm " << norm << " loss " << loss << " weights "
                                                    << weights->size() << (sim == &y ? "" : " y <= 0"));
                    const double got = pipeline_loss_kernel(sim->data(), n, y_exp.data(), norm, loss,
                                                            weights->empty() ? nullptr : weights->data(), 1.7,
                                                            static_cast<int64_t>(weights->size()));
                    const long double want = reference_loss(*sim, y_exp, norm, loss, *weights, 1.7);
                    EXPECT_NEAR(got, static_cast<double>(want), 1e-13 * std::fabs(static_cast<double>(want)));
                }
    // OptimizedScaleNorm against the measurement itself: scale 1 matches exactly,
    // scale 2 halves every s_i, leaving d_i = -e_i / 2.
    double m = 0, quarter = 0;
    for (double v : y) m = std::max(m, v);
    for (double v : y) quarter += 0.25 * (v / m) * (v / m);
    EXPECT_EQ(pipeline_loss_kernel(y.data(), n, y.data(), 2, 0, nullptr, 1.0, 0), 0.0);
    EXPECT_NEAR(pipeline_loss_kernel(y.data(), n, y.data(), 2, 0, nullptr, 2.0, 0), quarter, 1e-14 * quarter);
}

TEST(FreeLosses, SumOverTheFirstVector) {
    Eigen::VectorXd a(3), b(4), w(4), none(0);
    a << 1.0, 2.0, 0.5;
    b << 0.5, 2.5, 0.0, 100.0;  // entries past a's length are not read
    w << 1.0, 2.0, 3.0, 99.0;
    EXPECT_DOUBLE_EQ(l2loss(a, b), 0.75);
    EXPECT_DOUBLE_EQ(intensity_weighted_loss(a, b), 0.25 / 1.05 + 0.25 / 4.05 + 0.25 / 0.3);
    EXPECT_DOUBLE_EQ(l1loss(a, b), 1.5);
    EXPECT_DOUBLE_EQ(log_l2loss(a, b),
                     std::pow(std::log(2.0 / 1.5), 2) + std::pow(std::log(3.0 / 3.5), 2) + std::pow(std::log(1.5), 2));
    EXPECT_DOUBLE_EQ(weighted_l2loss(a, b, w), (0.25 + 0.5 + 0.75) / 6.0);  // weights summed over i < 3
    EXPECT_EQ(weighted_l2loss(a, b, none), l2loss(a, b));
    for (double v : {l2loss(none, none), intensity_weighted_loss(none, none), l1loss(none, none),
                     log_l2loss(none, none), weighted_l2loss(none, none, none), weighted_l2loss(none, b, w)})
        EXPECT_EQ(v, 0.0);
}

// --- block, parameter vector, slot names ----------------------------------------

namespace {

// A tiny synthetic database: Ca, Na and Mg, stages I..VI with three levels
// each; Ca and Na have lines of stages I and II between 391 and 399 nm.
void install_tables() {
    LINES.clear();
    LEVELS.clear();
    IONIZATION_ENERGIES.clear();
    const char* roman[] = {"I", "II", "III", "IV", "V", "VI"};
    const double ie_ca[] = {6.113, 11.872, 50.913, 67.27, 84.5, 108.78};
    const double ie_na[] = {5.139, 47.286, 71.62, 98.94, 138.40, 172.18};
    const double ie_mg[] = {7.646, 15.035, 80.14, 109.27, 141.33, 186.76};
    for (const char* el : {"Ca", "Na", "Mg"}) {
        const std::string sym(el);
        const double* ie = sym == "Ca" ? ie_ca : (sym == "Na" ? ie_na : ie_mg);
        for (int s = 0; s < 6; ++s) {
            const std::string ion = std::string(el) + " " + roman[s];
            IONIZATION_ENERGIES[ion] = ie[s];
            LEVELS[ion] = {{1.0, 0.0}, {3.0, 0.4 * ie[s]}, {5.0, 0.8 * ie[s]}};
            if (s < 2 && sym != "Mg") {  // Mg has levels but no lines
                std::vector<EmissionLine> lines;
                for (int k = 0; k < 3; ++k) {
                    EmissionLine ln{};
                    ln.wavelength = 391.0 + 3.0 * k + (s == 1 ? 1.0 : 0.0) + (el[0] == 'N' ? 0.5 : 0.0);
                    ln.aki = 1e7 * (k + 1);
                    ln.e_i = 0.0;
                    ln.e_k = 1239.841984 / ln.wavelength;
                    ln.g_i = 1.0;
                    ln.g_k = 3.0;
                    ln.stark_ref_density = 1e16;
                    ln.electron_a0 = -1.2;
                    ln.electron_a1 = -0.3;
                    ln.stark_mult = 1.0;
                    lines.push_back(ln);
                }
                LINES[ion] = lines;
            }
        }
    }
    LINES_BACKUP = LINES;
}

Spectrum grid_spectrum(double lo, double hi, int n) {
    Spectrum s;
    s.wavelengths = Eigen::VectorXd::LinSpaced(n, lo, hi);
    s.irradiance = Eigen::VectorXd::Ones(n);
    return s;
}

const std::map<std::string, double> CA_NA{{"Ca", 0.7}, {"Na", 0.3}};

}  // namespace

class BlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        install_tables();
        set_accuracy(1e-5);
    }
};

// The slot views of the traits (where the pipeline, the reverse engine and the
// block builder find each quantity) point at the slots the model's own names
// give, for every model kind; ChemCam's own slots follow the model block.
TEST_F(BlockTest, SlotViewsPointAtTheNamedSlots) {
    const Spectrum spec = grid_spectrum(390.0, 400.0, 101);
    const ChemCam chemcam;
    for (int kind : test_cases::MODEL_KINDS) {
        const Experiment e(LossType::L2Loss, *test_cases::make_model(kind, CA_NA, CA_NA), chemcam, spec);
        const EnzymeConstData cd = build_const_data(e);
        const std::vector<std::string> names = build_parameter_names(e, cd);
        const auto at = [&](int64_t slot) { return names.at(static_cast<std::size_t>(slot)); };
        const auto expect_zone = [&](const ZoneSlots& z, const std::string& prefix, const std::string& ratios) {
            EXPECT_EQ(at(z.T), prefix + "temperature");
            EXPECT_EQ(at(z.ne()), prefix + "electron_density");
            EXPECT_EQ(at(z.L()), prefix + "length");
            EXPECT_EQ(at(z.ratios), ratios + "Ca");
            EXPECT_EQ(at(z.ratios + 1), ratios + "Na");
        };
        dispatch_model(cd.model_kind, [&](auto traits) {
            using M = decltype(traits);
            EXPECT_EQ(at(instrument_slot<M>(cd)), "scale_vio");
            EXPECT_EQ(at(instrument_slot<M>(cd) + 1), "scale_visnir");
            EXPECT_EQ(static_cast<int64_t>(names.size()),
                      M::block_length(cd) + ChemCamInstrumentTraits::PARAMETER_COUNT);
            if constexpr (std::is_same_v<M, LTEModelTraits>) expect_zone(M::zone(cd), "", "");
            if constexpr (std::is_same_v<M, LTELayersTraits>)
                for (int i = 0; i < cd.n_layers; ++i)
                    expect_zone(M::layer(cd, i), layer_prefix(static_cast<std::size_t>(i)),
                                layer_prefix(static_cast<std::size_t>(i)));
            if constexpr (std::is_same_v<M, LTESharedLayersTraits>)
                for (int i = 0; i < cd.n_layers; ++i)
                    expect_zone(M::layer(cd, i), layer_prefix(static_cast<std::size_t>(i)), "");
            if constexpr (std::is_same_v<M, LTETimeIntegratedTraits>) {
                expect_zone(M::zone(cd), "", "");
                EXPECT_EQ(at(M::time_slot(cd)), "start_temperature");
                EXPECT_EQ(at(M::time_slot(cd) + M::TIME_PARAMETERS - 1), "integration_time");
            }
            if constexpr (std::is_same_v<M, LTETwoTimeTraits>) {
                expect_zone(M::early(cd), "early_", "");
                expect_zone(M::late(cd), "late_", "");
                EXPECT_EQ(at(M::weight_slot(cd)), "weight_early");
            }
        });
    }
}

TEST_F(BlockTest, ParameterVectorAndNamesForEveryModelKind) {
    const Spectrum spec = grid_spectrum(390.0, 400.0, 101);
    const GenericSpectrometer generic(0.02, 0.005);
    struct Case {
        std::shared_ptr<PlasmaModel> model;
        ModelKind kind;
        std::vector<std::string> names;
        std::vector<double> values;
    };
    const std::vector<Case> cases = {
        {std::make_shared<LTEModel>(CA_NA, 9000.0, 1e23, 2e-3),
         ModelKind::LTEModel,
         {"temperature", "electron_density", "length", "Ca", "Na"},
         {9000.0, 1e23, 2e-3, 0.7, 0.3}},
        {std::make_shared<LTELayers>(
             std::vector<std::map<std::string, double>>{CA_NA, {{"Ca", 0.5}, {"Mg", 1.0}, {"Na", 0.5}}},
             std::vector<double>{8000.0, 11000.0}, std::vector<double>{1e22, 2e23}, std::vector<double>{1e-3, 3e-3}),
         ModelKind::LTELayers,
         {"layer_0_temperature", "layer_0_electron_density", "layer_0_length", "layer_0_Ca", "layer_0_Na",
          "layer_1_temperature", "layer_1_electron_density", "layer_1_length", "layer_1_Ca", "layer_1_Na"},
         {8000.0, 1e22, 1e-3, 0.7, 0.3, 11000.0, 2e23, 3e-3, 0.5, 0.5}},
        {std::make_shared<LTESharedLayers>(CA_NA, std::vector<double>{8000.0, 11000.0}, std::vector<double>{1e22, 2e23},
                                           std::vector<double>{1e-3, 3e-3}),
         ModelKind::LTESharedLayers,
         {"layer_0_temperature", "layer_0_electron_density", "layer_0_length", "layer_1_temperature",
          "layer_1_electron_density", "layer_1_length", "Ca", "Na"},
         {8000.0, 1e22, 1e-3, 11000.0, 2e23, 3e-3, 0.7, 0.3}},
        {std::make_shared<LTETimeIntegrated>(CA_NA, 12000.0, 7000.0, 1e-6, 1e23, 1e22, 2e-6, 2e-3, 1e-3, 3e-6, 5e-6, 4),
         ModelKind::LTETimeIntegrated,
         {"temperature", "electron_density", "length", "Ca", "Na", "start_temperature", "end_temperature",
          "tau_temperature", "start_electron_density", "end_electron_density", "tau_electron_density", "start_length",
          "end_length", "tau_length", "integration_time"},
         {12000.0, 1e23, 2e-3, 0.7, 0.3, 12000.0, 7000.0, 1e-6, 1e23, 1e22, 2e-6, 2e-3, 1e-3, 3e-6, 5e-6}},
        {std::make_shared<LTETwoTime>(CA_NA, 12000.0, 1e23, 2e-3, 8000.0, 3e22, 1e-3, 0.25),
         ModelKind::LTETwoTime,
         {"temperature", "electron_density", "length", "Ca", "Na", "early_temperature", "early_electron_density",
          "early_length", "late_temperature", "late_electron_density", "late_length", "weight_early"},
         {12000.0, 1e23, 2e-3, 0.7, 0.3, 12000.0, 1e23, 2e-3, 8000.0, 3e22, 1e-3, 0.25}},
    };
    for (const Case& c : cases) {
        Experiment plain(LossType::L2Loss, *c.model, generic, spec);
        const EnzymeConstData cd = build_const_data(plain);
        EXPECT_EQ(cd.model_kind, static_cast<int32_t>(c.kind));
        EXPECT_EQ(cd.n_params, static_cast<int32_t>(c.names.size()));
        EXPECT_EQ(build_parameter_names(plain, cd), c.names);
        EXPECT_EQ(build_parameter_vector(plain, cd), c.values);

        // Free scale, then the two ChemCam detector scales.
        ChemCam chemcam;
        chemcam.scale_vio = 1.5;
        chemcam.scale_visnir = 0.5;
        Experiment scaled(LossType::L2Loss, *c.model, chemcam, spec, NormalizationType::OptimizedScaleNorm);
        scaled.scale_factor = 2.5;
        const EnzymeConstData cd2 = build_const_data(scaled);
        auto names = c.names;
        auto values = c.values;
        names.insert(names.end(), {"scale_factor", "scale_vio", "scale_visnir"});
        values.insert(values.end(), {2.5, 1.5, 0.5});
        EXPECT_EQ(cd2.instrument_kind, static_cast<int32_t>(InstrumentKind::ChemCam));
        EXPECT_EQ(build_parameter_names(scaled, cd2), names);
        EXPECT_EQ(build_parameter_vector(scaled, cd2), values);
    }
}

TEST_F(BlockTest, LineOrderAndPerLineArrays) {
    LINES["Ca II"][1].stark_mult = 1.75;
    const Experiment e(LossType::L2Loss, LTEModel(CA_NA, 9000.0, 1e23, 2e-3), Aryelle(),
                       grid_spectrum(390.0, 400.0, 51));
    const EnzymeConstData cd = build_const_data(e);
    ASSERT_EQ(cd.n_aki, 12);
    // Ca I, Ca II, Na I, Na II, each in file order.
    const std::vector<std::string> ions{"Ca I", "Ca II", "Na I", "Na II"};
    for (std::size_t g = 0; g < ions.size(); ++g)
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(cd.aki[3 * g + k], LINES[ions[g]][k].aki);
            EXPECT_EQ(cd.stark_mult[3 * g + k], LINES[ions[g]][k].stark_mult);
        }
    EXPECT_EQ(cd.stark_mult[4], 1.75);
}

TEST_F(BlockTest, LayersMissingFirstLayerElementIsNamed) {
    const LTELayers layers({CA_NA, {{"Ca", 1.0}}}, {8000.0, 9000.0}, {1e22, 1e22}, {1e-3, 1e-3});
    const Experiment e(LossType::L2Loss, layers, GenericSpectrometer(0.02, 0.0), grid_spectrum(390.0, 400.0, 51));
    try {
        build_const_data(e);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& err) {
        EXPECT_STREQ(err.what(),
                     "layer 1 has no element 'Na', which layer 0 has (this road takes every layer's elements from "
                     "layer 0: give 'Na' a ratio in layer 1, 0 if need be)");
    }
}

TEST_F(BlockTest, UnknownKindsThrowLogicError) {
    EXPECT_THROW(dispatch_pipeline(1, 0, [](auto, auto) {}), std::logic_error);
    EXPECT_THROW(dispatch_pipeline(0, 4, [](auto, auto) {}), std::logic_error);
    EXPECT_THROW(dispatch_pipeline(-1, 0, [](auto, auto) {}), std::logic_error);
}

// The shared factories give the class of every kind code of the lists (as the
// block classifies it) and refuse every other code.
TEST_F(BlockTest, TestFactoriesGiveEveryKindAndRefuseOtherCodes) {
    const Spectrum spec = grid_spectrum(462.0, 478.0, 41);
    for (int model_kind : test_cases::MODEL_KINDS) {
        for (int inst_kind : test_cases::INSTRUMENT_KINDS) {
            const Experiment e(LossType::L2Loss, *test_cases::make_model(model_kind),
                               *test_cases::make_instrument(inst_kind), spec);
            const EnzymeConstData cd = build_const_data(e);
            EXPECT_EQ(cd.model_kind, model_kind);
            EXPECT_EQ(cd.instrument_kind, inst_kind);
        }
    }
    for (int code : {-1, 1, 6}) EXPECT_THROW(test_cases::make_model(code), std::invalid_argument) << code;
    for (int code : {-1, 4}) EXPECT_THROW(test_cases::make_instrument(code), std::invalid_argument) << code;
}

// --- the dual instantiation serves the forward-mode family ---------------------

namespace {

using D1 = ad::Dual<1>;

// One model (on CA_NA, both layers alike) and one instrument of each kind.
std::vector<std::shared_ptr<PlasmaModel>> all_models() {
    std::vector<std::shared_ptr<PlasmaModel>> models;
    for (int kind : test_cases::MODEL_KINDS) models.push_back(test_cases::make_model(kind, CA_NA, CA_NA));
    return models;
}

std::vector<std::shared_ptr<Instrument>> all_instruments() {
    std::vector<std::shared_ptr<Instrument>> instruments;
    for (int kind : test_cases::INSTRUMENT_KINDS) instruments.push_back(test_cases::make_instrument(kind));
    return instruments;
}

}  // namespace

TEST_F(BlockTest, DualValuePlaneIsBitwiseAndTangentMatchesDifferences) {
    set_accuracy(0.0);  // no line or walk end flips between p - h and p + h
    for (const auto& model : all_models()) {
        for (const auto& inst : all_instruments()) {
            const Experiment e(LossType::L2Loss, *model, *inst, grid_spectrum(390.0, 400.0, 1000));
            const EnzymeConstData cd = build_const_data(e);
            const std::vector<double> p = build_parameter_vector(e, cd);
            const int64_t n = cd.n_out;
            dispatch_pipeline(cd.model_kind, cd.instrument_kind, [&](auto m, auto i) {
                using M = decltype(m);
                using I = decltype(i);
                std::vector<double> y(n);
                compute_y_sim_into<M, I, double, double, double>(p.data(), cd.aki.data(), cd.stark_mult.data(), &cd,
                                                                 y.data());
                // A temperature the step reads: the first layer's or zone's, the first gate's, the start value.
                int64_t slot = 0;
                if constexpr (std::is_same_v<M, LTETwoTimeTraits>)
                    slot = M::early(cd).T;
                else if constexpr (std::is_same_v<M, LTETimeIntegratedTraits>)
                    slot = M::time_slot(cd);
                std::vector<D1> pd(p.begin(), p.end());
                pd[slot].d[0] = 1.0;
                std::vector<D1> yd(n);
                compute_y_sim_into<M, I, D1, double, D1>(pd.data(), cd.aki.data(), cd.stark_mult.data(), &cd,
                                                         yd.data());
                const double h = 1e-4 * p[slot];
                std::vector<double> pp = p, pm = p, yp(n), ym(n);
                pp[slot] += h;
                pm[slot] -= h;
                compute_y_sim_into<M, I, double, double, double>(pp.data(), cd.aki.data(), cd.stark_mult.data(), &cd,
                                                                 yp.data());
                compute_y_sim_into<M, I, double, double, double>(pm.data(), cd.aki.data(), cd.stark_mult.data(), &cd,
                                                                 ym.data());
                double scale = 0;
                for (int64_t k = 0; k < n; ++k) scale = std::max(scale, std::abs(yd[k].d[0]));
                ASSERT_GT(scale, 0.0) << "model kind " << cd.model_kind << " instrument " << cd.instrument_kind;
                for (int64_t k = 0; k < n; ++k) {
                    ASSERT_EQ(yd[k].v, y[k]) << "value plane differs at " << k;
                    EXPECT_NEAR(yd[k].d[0], (yp[k] - ym[k]) / (2 * h), 1e-5 * scale)
                        << "model kind " << cd.model_kind << " instrument " << cd.instrument_kind << " at " << k;
                }

                // Per-line scalars: tangent 0 along A_ki of line 0, tangent 1 along its Stark multiplier.
                using D2 = ad::Dual<2>;
                std::vector<D2> aki(cd.aki.begin(), cd.aki.end()), stark(cd.stark_mult.begin(), cd.stark_mult.end());
                aki[0].d[0] = 1.0;
                stark[0].d[1] = 1.0;
                std::vector<D2> yl(n);
                compute_y_sim_into<M, I, double, D2, D2>(p.data(), aki.data(), stark.data(), &cd, yl.data());
                for (int t = 0; t < 2; ++t) {
                    std::vector<double> plus = t == 0 ? cd.aki : cd.stark_mult, minus = plus;
                    const double hl = 1e-4 * plus[0];
                    plus[0] += hl;
                    minus[0] -= hl;
                    const double* ap = t == 0 ? plus.data() : cd.aki.data();
                    const double* am = t == 0 ? minus.data() : cd.aki.data();
                    const double* sp = t == 0 ? cd.stark_mult.data() : plus.data();
                    const double* sm = t == 0 ? cd.stark_mult.data() : minus.data();
                    compute_y_sim_into<M, I, double, double, double>(p.data(), ap, sp, &cd, yp.data());
                    compute_y_sim_into<M, I, double, double, double>(p.data(), am, sm, &cd, ym.data());
                    double lscale = 0;
                    for (int64_t k = 0; k < n; ++k) lscale = std::max(lscale, std::abs(yl[k].d[t]));
                    ASSERT_GT(lscale, 0.0) << "per-line tangent " << t;
                    for (int64_t k = 0; k < n; ++k) {
                        ASSERT_EQ(yl[k].v, y[k]);
                        EXPECT_NEAR(yl[k].d[t], (yp[k] - ym[k]) / (2 * hl), 1e-5 * lscale)
                            << "per-line tangent " << t << " model kind " << cd.model_kind << " instrument "
                            << cd.instrument_kind << " at " << k;
                    }
                }
            });
        }
    }
    set_accuracy(1e-5);
}

// --- instrument data of the block ---------------------------------------------------

TEST_F(BlockTest, GenericKernelSpectrumIsTheWrappedUnitSumVoigt) {
    const Experiment e(LossType::L2Loss, LTEModel(CA_NA, 9000.0, 1e23, 2e-3), GenericSpectrometer(0.02, 0.004),
                       grid_spectrum(390.0, 400.0, 201));
    const EnzymeConstData cd = build_const_data(e);
    const int64_t N = cd.fft_length;
    ASSERT_EQ(static_cast<int64_t>(cd.kernel_spectrum.size()), N);
    ASSERT_EQ(N & (N - 1), 0);
    std::vector<cd_t> k = cd.kernel_spectrum;
    fft_inverse(k.data(), N);
    const double step = cd.fine_step;
    const int64_t h = static_cast<int64_t>(std::ceil(compute_kernel_extent(0.02, 0.004, cd.accuracy) / step));
    EXPECT_GE(N, cd.n_fine + 2 * h);
    double sum = 0;
    for (const auto& v : k) sum += v.real();
    EXPECT_NEAR(sum, 1.0, 1e-12);
    const double norm = voigt_profile(0.0, 0.02, 0.004) / k[0].real();
    for (int64_t j = 1; j <= h; ++j) {
        EXPECT_NEAR(k[j].real(), k[N - j].real(),
                    1e-12 * k[0].real());  // centred: right half first, left half at the end
        EXPECT_NEAR(k[j].real() * norm, voigt_profile(static_cast<double>(j) * step, 0.02, 0.004), 1e-9 * norm);
    }
    for (int64_t j = h + 1; j < N - h; ++j) EXPECT_LT(std::abs(k[j]), 1e-12 * k[0].real());  // round-trip rounding only
}

// The Sloping transformed grid resolves the narrowest line (its wavelength step never
// exceeds the model's fine-grid step, where a grid of as many points as the
// output left narrow lines between samples), spans the output range, and its
// kernel is centred on a sample (a kernel without a sample at 0 moved every
// line by half a step) and padded so that nothing wraps.
TEST_F(BlockTest, SlopingGridAndKernel) {
    const double slope = 1e-4, intercept = 0.02;
    const LTEModel model(CA_NA, 9000.0, 1e23, 2e-3);
    const Spectrum measured = grid_spectrum(390.0, 400.0, 300);
    const Experiment e(LossType::L2Loss, model, SlopingSpectrometer(slope, intercept), measured);
    const EnzymeConstData cd = build_const_data(e);
    const double a = slope / 2.3548200450309493, b = intercept / 2.3548200450309493;
    const double lines_step =
        std::min(measured.wavelengths[1] - measured.wavelengths[0],
                 model.get_minimum_voigt_fwhm(measured.wavelengths) / get_fine_samples_per_fwhm());
    EXPECT_LT(lines_step, 0.01);  // lines narrower than the output step
    // The instrument's own Gaussian asks for steps of at most its FWHM / 48 where it is widest.
    const double fine_step = std::min(lines_step, (a * 400.0 + b) * 2.3548200450309493 / INSTRUMENT_STEPS_PER_FWHM);
    EXPECT_EQ(cd.n_fine, cd.sloping_n);
    EXPECT_DOUBLE_EQ(cd.sloping_sigma_slope, a);
    EXPECT_DOUBLE_EQ(cd.sloping_sigma_intercept, b);
    const int64_t n = cd.sloping_n;
    ASSERT_GT(n, 300);
    const std::vector<double>& lam = cd.fine_wavelengths;  // the model is evaluated on the transformed grid
    ASSERT_EQ(static_cast<int64_t>(lam.size()), n);
    // Uniform in v = ln(sigma(lambda) / sigma(390 nm)) / a, from 0 at the
    // first wavelength: lambda_k = 390 + sigma0 expm1(a v_k) / a (long
    // double), to 1e-12 nm (a few units in the last place of lambda).
    const long double sigma0 = a * 390.0 + b;
    for (int64_t k = 0; k < n; ++k) {
        const long double v = static_cast<long double>(k) * cd.sloping_du;
        const long double exact = 390.0L + sigma0 * std::expm1(static_cast<long double>(a) * v) / a;
        EXPECT_NEAR(lam[k], static_cast<double>(exact), 1e-12) << k;
        if (k > 0) {
            EXPECT_LE(lam[k] - lam[k - 1], fine_step * (1 + 1e-9)) << k;
        }
    }
    // The largest step lies at the widest end, within one interval of the limit.
    EXPECT_GT(lam[n - 1] - lam[n - 2], fine_step * (1.0 - 2.0 / static_cast<double>(n)));
    EXPECT_EQ(lam.front(), 390.0);
    EXPECT_NEAR(lam.back(), 400.0, 1e-9);
    // Inverse transform: the unit-sum Gaussian exp(-x^2/2) in steps of v, centred
    // at index 0, out to 4 standard deviations (the unit Gaussian's extent at
    // this accuracy), zeros (rounding) beyond, inside a transform long enough
    // for grid and kernel.
    const double du = cd.sloping_du;
    const int64_t h = static_cast<int64_t>(std::ceil(compute_kernel_extent(1.0, 0.0, 1e-5) / du));
    const int64_t N = cd.fft_length;
    EXPECT_GE(N, n + 2 * h);
    EXPECT_LT(N / 2, n + 2 * h);
    std::vector<cd_t> g = cd.kernel_spectrum;
    fft_inverse(g.data(), N);
    double sum = 0;
    for (const auto& v : g) sum += v.real();
    EXPECT_NEAR(sum, 1.0, 1e-12);
    for (int64_t j = 1; j <= h; ++j) {
        const double x = static_cast<double>(j) * du;
        EXPECT_NEAR(g[j].real() / g[0].real(), std::exp(-0.5 * x * x), 1e-12) << j;
        EXPECT_NEAR(g[N - j].real() / g[0].real(), std::exp(-0.5 * x * x), 1e-12) << j;
    }
    for (int64_t j = h + 1; j < N - h; ++j) EXPECT_LT(std::abs(g[j]), 1e-12 * g[0].real()) << j;
}

TEST_F(BlockTest, ChemCamRangesIncludeTheirBoundsAndMayBeEmpty) {
    // 240.1 and 342.2 (UV bounds) and 382.1 (VIO) lie on the grid; VISNIR is not reached.
    Spectrum s;
    s.wavelengths = Eigen::VectorXd(7);
    s.wavelengths << 230.0, 240.1, 300.0, 342.2, 360.0, 382.1, 400.0;
    s.irradiance = Eigen::VectorXd::Ones(7);
    const Experiment e(LossType::L2Loss, LTEModel(CA_NA, 9000.0, 1e23, 2e-3), ChemCam(), s);
    const EnzymeConstData cd = build_const_data(e);
    ASSERT_EQ(cd.ccd_ranges.size(), 3u);
    EXPECT_EQ(cd.ccd_ranges[0].out_offset, 1);
    EXPECT_EQ(cd.ccd_ranges[0].n_out, 3);
    EXPECT_EQ(cd.ccd_ranges[1].out_offset, 5);
    EXPECT_EQ(cd.ccd_ranges[1].n_out, 2);
    const CCDRange& visnir = cd.ccd_ranges[2];
    EXPECT_EQ(visnir.n_out, 0);
    EXPECT_EQ(visnir.fft_length, 0);
    EXPECT_TRUE(visnir.fine_wavelengths.empty() && visnir.kernel_spectrum.empty());
    EXPECT_EQ(cd.ccd_ranges[0].fine_wavelengths.front(), 240.1);
    EXPECT_GE(cd.ccd_ranges[0].fine_wavelengths.back(), 342.2);
}

TEST_F(BlockTest, SlopingStepClampsNegativeDeconvolvedValuesAtZero) {
    const Experiment e(LossType::L2Loss, LTEModel(CA_NA, 9000.0, 1e23, 2e-3), SlopingSpectrometer(1e-4, 0.03),
                       grid_spectrum(390.0, 400.0, 200));
    const EnzymeConstData cd = build_const_data(e);
    // Positive irradiance on the first half, negative on the second.
    std::vector<double> irr(static_cast<std::size_t>(cd.n_fine));
    for (std::size_t k = 0; k < irr.size(); ++k) irr[k] = k < irr.size() / 2 ? 1.0 : -1.0;
    std::vector<double> y(static_cast<std::size_t>(cd.n_out), -7.0);
    SlopingStepRecord step;
    sloping_instrument_y_sim(irr, &cd, cd.out_wavelengths.data(), cd.n_out, y, &step);
    const std::vector<unsigned char>& kept = step.kept;
    EXPECT_GT(y[10], 0.5);
    EXPECT_EQ(kept[10], 1);
    for (int64_t i = cd.n_out / 2 + 10; i < cd.n_out; ++i) EXPECT_EQ(y[i], 0.0) << i;  // negative deconvolved values
    ASSERT_EQ(static_cast<int64_t>(kept.size()), cd.sloping_n);
    for (int64_t k = cd.sloping_n / 2 + cd.sloping_n / 20; k < cd.sloping_n; ++k) EXPECT_EQ(kept[k], 0) << k;
    for (double v : y) EXPECT_GE(v, 0.0);
}

TEST_F(BlockTest, AryelleStepIntegratesOverTheFineGrid) {
    // A unit irradiance on the block's fine grid: every sample whose +-4 sigma
    // window lies inside the grid is 1 (the weights have unit sum), on an
    // output grid that resolves the instrument (0.001 nm) and on one of 1 nm
    // steps alike; the first sample keeps the half of its Gaussian inside the
    // grid, the last sample (about half a window inside the grid) too; one
    // output wavelength too.
    // The quadrature once read only the output grid's own points: zero on the
    // coarse grid, and 0 at the last sample everywhere.
    for (const int n : {10001, 11}) {
        const Experiment e(LossType::L2Loss, LTEModel(CA_NA, 9000.0, 1e23, 2e-3), Aryelle(),
                           grid_spectrum(390.0, 400.0, n));
        const EnzymeConstData cd = build_const_data(e);
        ASSERT_LE(cd.fine_step, 0.002);  // sigma is about 0.028 nm
        ASSERT_EQ(cd.fine_wavelengths.front(), 390.0);
        const std::vector<double> irr(static_cast<std::size_t>(cd.n_fine), 1.0);
        std::vector<double> y(static_cast<std::size_t>(n), -7.0);
        aryelle_instrument_y_sim(irr, &cd, cd.out_wavelengths.data(), cd.n_out, y);
        for (int i = 0; i < n; ++i) {
            const double w = cd.out_wavelengths[i], half = 4.0 * (ARYELLE_SIGMA_SLOPE * w + ARYELLE_SIGMA_INTERCEPT);
            if (w - half > 390.0 && w + half < 400.0) {
                EXPECT_NEAR(y[i], 1.0, 1e-13) << n << " " << i;
            }
        }
        EXPECT_NEAR(y[0], 0.5, 1e-9);
        EXPECT_GT(y[n - 1], 0.4);
        std::vector<double> one{-7.0};
        aryelle_instrument_y_sim(irr, &cd, cd.out_wavelengths.data() + n / 2, 1, one);
        EXPECT_EQ(one[0], y[n / 2]);
    }
}

TEST_F(BlockTest, FlatSpectrumMatchesTheInstrumentClasses) {
    // Without continuum and with every layer on the first layer's elements, the
    // two roads differ only by rounding (and the Sloping clamp of rounding-level
    // negative values).
    const Spectrum spec = grid_spectrum(390.0, 400.0, 1000);
    for (const auto& model : all_models()) {
        for (const auto& inst : all_instruments()) {
            const Experiment e(LossType::L2Loss, *model, *inst, spec);
            const std::vector<double> flat = flat_spectrum(e);
            const Eigen::VectorXd klass = inst->calculate_spectrum(spec.wavelengths, *model);
            ASSERT_EQ(static_cast<Eigen::Index>(flat.size()), klass.size());
            const double peak = klass.cwiseAbs().maxCoeff();
            ASSERT_GT(peak, 0.0);
            for (Eigen::Index i = 0; i < klass.size(); ++i) ASSERT_NEAR(flat[i], klass[i], 1e-10 * peak) << "at " << i;
        }
    }
}

namespace {

// A transform length the allocator refuses must leave the caller's output as it was.
TEST(FftConvolveReal, RefusedLengthLeavesOutputUntouched) {
    const std::vector<double> signal{1.0, 2.0};
    const std::vector<cd_t> kernel(1, cd_t(1.0, 0.0));
    std::vector<double> out(5, 7.0);
    EXPECT_THROW(fft_convolve_real(signal, kernel.data(), int64_t(1) << 59, out), std::length_error);
    EXPECT_EQ(out, std::vector<double>(5, 7.0));
}

}  // namespace
