#pragma once
// Flat-pipeline test cases shared by the C++ tests, as tests/cases.py is for
// the Python ones: one plasma model of each kind (model kind code 0, 2, 3, 4,
// 5) and one instrument of each kind (instrument kind code 0 .. 3).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "instruments/instruments.hpp"
#include "models/models.hpp"

namespace pipeline_cases {

using Ratios = std::map<std::string, double>;

inline const Ratios RATIOS{{"Ca", 0.6}, {"Na", 0.4}};
inline const Ratios SECOND_LAYER{{"Ca", 0.3}, {"Na", 0.7}};

// The model of this kind code with these element ratios (`second_layer`: the
// ratios of the second layer of LTELayers).
inline std::shared_ptr<corvane::PlasmaModel> make_model(int kind, const Ratios& ratios = RATIOS,
                                                        const Ratios& second_layer = SECOND_LAYER) {
    using namespace corvane;
    switch (kind) {
        case 0: return std::make_shared<LTEModel>(ratios, 9000.0, 1e23, 1e-3);
        case 2:
            return std::make_shared<LTELayers>(std::vector<Ratios>{ratios, second_layer},
                                               std::vector<double>{7000.0, 10000.0}, std::vector<double>{5e22, 1e23},
                                               std::vector<double>{2e-3, 1e-3});
        case 3:
            return std::make_shared<LTETimeIntegrated>(ratios, 11000.0, 7000.0, 2e-6, 1e23, 2e22, 3e-6, 1e-3, 2e-3,
                                                       4e-6, 5e-6, 3);
        case 4: return std::make_shared<LTETwoTime>(ratios, 11000.0, 1e23, 1e-3, 7500.0, 3e22, 2e-3, 0.3);
        default:
            return std::make_shared<LTESharedLayers>(ratios, std::vector<double>{7000.0, 10000.0},
                                                     std::vector<double>{5e22, 1e23}, std::vector<double>{2e-3, 1e-3});
    }
}

// The instrument of this kind code (ChemCam with detector scales 1.3, 0.8).
inline std::shared_ptr<corvane::Instrument> make_instrument(int kind) {
    using namespace corvane;
    switch (kind) {
        case 0: return std::make_shared<GenericSpectrometer>(0.02, 0.005);
        case 1: return std::make_shared<SlopingSpectrometer>(1e-4, 0.02);
        case 2: {
            auto cc = std::make_shared<ChemCam>();
            cc->scale_vio = 1.3;
            cc->scale_visnir = 0.8;
            return cc;
        }
        default: return std::make_shared<Aryelle>();
    }
}

}  // namespace pipeline_cases
