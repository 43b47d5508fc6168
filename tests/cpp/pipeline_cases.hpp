#pragma once
// Cases shared by the C++ tests of the flat pipeline and its derivatives:
// small line tables, one model and one instrument of each kind, grids, and
// the flat pipeline's spectrum of a parameter vector on a fixed block.
#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "atomic_data/databases.hpp"
#include "fitting/block_builder.hpp"
#include "fitting/pipeline/kinds.hpp"
#include "fitting/pipeline/pipeline.hpp"
#include "instruments/instruments.hpp"
#include "models/models.hpp"

namespace corvane::test_cases {

// Ca and Na, stages I..VI with four levels each; stages I and II carry lines
// spread over 462..478 nm (both sides of the ChemCam VIO/VISNIR gap), with
// Stark widths of a few 0.01 nm and a Stark shift that moves with T.
inline void install_line_tables() {
    LINES.clear();
    LEVELS.clear();
    IONIZATION_ENERGIES.clear();
    const char* roman[] = {"I", "II", "III", "IV", "V", "VI"};
    const std::map<std::string, std::vector<double>> ie{{"Ca", {6.113, 11.872, 50.913, 67.27, 84.5, 108.78}},
                                                        {"Na", {5.139, 47.286, 71.62, 98.94, 138.40, 172.18}}};
    for (const auto& [el, energies] : ie) {
        for (int s = 0; s < 6; ++s) {
            const std::string ion = el + " " + roman[s];
            IONIZATION_ENERGIES[ion] = energies[s];
            LEVELS[ion] = {{1.0, 0.0}, {3.0, 0.3 * energies[s]}, {5.0, 0.6 * energies[s]}, {7.0, 0.9 * energies[s]}};
            if (s >= 2) continue;
            std::vector<EmissionLine> lines;
            for (int k = 0; k < 4; ++k) {
                EmissionLine ln{};
                ln.wavelength = 463.0 + 4.0 * k + 1.3 * s + (el == "Na" ? 0.6 : 0.0);
                ln.aki = 2e7 * (k + 1);
                ln.e_i = 0.1 * k;
                ln.e_k = ln.e_i + 1239.841984 / ln.wavelength;
                ln.g_i = 1.0;
                ln.g_k = 3.0 + 2.0 * (k % 2);
                ln.stark_ref_density = 1e16;
                ln.electron_a0 = -0.9;
                ln.electron_a1 = -0.05;
                ln.electron_a2 = 0.01;
                ln.electron_b0 = -0.4;
                ln.electron_b1 = 0.05;
                ln.electron_b2 = 0.002;
                ln.stark_mult = 1.0;
                lines.push_back(ln);
            }
            LINES[ion] = lines;
        }
    }
    LINES_BACKUP = LINES;
}

// The kind codes of the module's own lists, in list order: every test that
// runs over the kinds takes them from here.
inline const std::vector<int> MODEL_KINDS = [] {
    std::vector<int> kinds;
    for_each_model_kind([&](auto traits) { kinds.push_back(decltype(traits)::kind); });
    return kinds;
}();

inline const std::vector<int> INSTRUMENT_KINDS = [] {
    std::vector<int> kinds;
    for_each_instrument_kind([&](auto traits) { kinds.push_back(decltype(traits)::kind); });
    return kinds;
}();

// Every (model kind, instrument kind) pair, for INSTANTIATE_TEST_SUITE_P.
inline auto all_pairs() {
    return ::testing::Combine(::testing::ValuesIn(MODEL_KINDS), ::testing::ValuesIn(INSTRUMENT_KINDS));
}

using Ratios = std::map<std::string, double>;

inline const Ratios RATIOS{{"Ca", 0.6}, {"Na", 0.4}};
inline const Ratios SECOND_LAYER{{"Ca", 0.3}, {"Na", 0.7}};

// The model of this kind code (MODEL_KINDS) with these element ratios
// (`second_layer`: the ratios of the second layer of LTELayers).  The one
// factory of "a model of each kind" of the C++ tests.  No default case: a
// kind added to ModelKind without a case here fails to compile (-Wswitch),
// and a code that names no kind throws.
inline std::shared_ptr<PlasmaModel> make_model(int kind, const Ratios& ratios = RATIOS,
                                               const Ratios& second_layer = SECOND_LAYER) {
    switch (static_cast<ModelKind>(kind)) {
        case ModelKind::LTEModel:
            return std::make_shared<LTEModel>(ratios, 9000.0, 1e23, 1e-3);
        case ModelKind::LTELayers:
            return std::make_shared<LTELayers>(std::vector<Ratios>{ratios, second_layer},
                                               std::vector<double>{7000.0, 10000.0}, std::vector<double>{5e22, 1e23},
                                               std::vector<double>{2e-3, 1e-3});
        case ModelKind::LTETimeIntegrated:
            return std::make_shared<LTETimeIntegrated>(ratios, 11000.0, 7000.0, 2e-6, 1e23, 2e22, 3e-6, 1e-3, 2e-3,
                                                       4e-6, 5e-6, 3);
        case ModelKind::LTETwoTime:
            return std::make_shared<LTETwoTime>(ratios, 11000.0, 1e23, 1e-3, 7500.0, 3e22, 2e-3, 0.3);
        case ModelKind::LTESharedLayers:
            return std::make_shared<LTESharedLayers>(ratios, std::vector<double>{7000.0, 10000.0},
                                                     std::vector<double>{5e22, 1e23}, std::vector<double>{2e-3, 1e-3});
    }
    throw std::invalid_argument("make_model: no model kind " + std::to_string(kind));
}

// The instrument of this kind code (INSTRUMENT_KINDS; ChemCam with detector
// scales 1.3, 0.8).  No default case, as for make_model.
inline std::shared_ptr<Instrument> make_instrument(int kind) {
    switch (static_cast<InstrumentKind>(kind)) {
        case InstrumentKind::GenericSpectrometer:
            return std::make_shared<GenericSpectrometer>(0.02, 0.005);
        case InstrumentKind::SlopingSpectrometer:
            return std::make_shared<SlopingSpectrometer>(1e-4, 0.02);
        case InstrumentKind::ChemCam: {
            auto cc = std::make_shared<ChemCam>();
            cc->scale_vio = 1.3;
            cc->scale_visnir = 0.8;
            return cc;
        }
        case InstrumentKind::Aryelle:
            return std::make_shared<Aryelle>();
    }
    throw std::invalid_argument("make_instrument: no instrument kind " + std::to_string(kind));
}

inline Spectrum grid(double lo, double hi, int n) {
    Spectrum s;
    s.wavelengths = Eigen::VectorXd::LinSpaced(n, lo, hi);
    s.irradiance = Eigen::VectorXd::Ones(n);
    return s;
}

// Flat-pipeline spectrum of params on a fixed block.
inline std::vector<double> primal(const EnzymeConstData& cd, const std::vector<double>& p) {
    std::vector<double> y(static_cast<std::size_t>(cd.n_out));
    dispatch_pipeline(cd.model_kind, cd.instrument_kind, [&](auto m, auto i) {
        compute_y_sim_into<decltype(m), decltype(i), double, double, double>(p.data(), cd.aki.data(),
                                                                             cd.stark_mult.data(), &cd, y.data());
    });
    return y;
}

}  // namespace corvane::test_cases
