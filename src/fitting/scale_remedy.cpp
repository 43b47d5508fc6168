// The refusals a ChemCam scale causes, naming the scales that run the call.
#include "fitting/scale_remedy.hpp"

#include <cmath>
#include <memory>

#include "fitting/block_builder.hpp"
#include "instruments/chemcam.hpp"

namespace corvane {

namespace {

// Whether the scales are finite (others are refused before any work) and one
// of them passes magnitude 1.
bool amplifying(const DetectorScales& scales) {
    bool any = false;
    for (const double scale : scales) {
        if (!std::isfinite(scale)) return false;
        any = any || std::fabs(scale) > 1.0;
    }
    return any;
}

// The first scale slot of the block's parameter vector (scale_visnir follows).
std::size_t scale_slot(const EnzymeConstData& cd) {
    return static_cast<std::size_t>(model_block_length(cd) + (cd.free_scale ? 1 : 0));
}

}  // namespace

bool amplifying_scales(const Experiment& experiment, DetectorScales& scales) {
    const auto* chemcam = dynamic_cast<const ChemCam*>(experiment.instrument.get());
    if (!chemcam) return false;
    scales = {1.0, chemcam->scale_vio, chemcam->scale_visnir};
    return amplifying(scales);
}

bool amplifying_scales(const EnzymeConstData& cd, const std::vector<double>& params, DetectorScales& scales) {
    if (cd.instrument_kind != static_cast<int32_t>(InstrumentKind::ChemCam)) return false;
    const std::size_t slot = scale_slot(cd);
    scales = {1.0, params[slot], params[slot + 1]};
    return amplifying(scales);
}

Experiment with_scales(const Experiment& experiment, const DetectorScales& scales) {
    Experiment changed = experiment;
    auto chemcam = std::make_shared<ChemCam>(dynamic_cast<const ChemCam&>(*experiment.instrument));
    chemcam->scale_vio = scales[1];
    chemcam->scale_visnir = scales[2];
    changed.instrument = chemcam;
    return changed;
}

std::vector<double> with_scales(const EnzymeConstData& cd, std::vector<double> params, const DetectorScales& scales) {
    const std::size_t slot = scale_slot(cd);
    params[slot] = scales[1];
    params[slot + 1] = scales[2];
    return params;
}

void refuse_naming_scales(const Refusal& refused, const std::exception_ptr& first, const DetectorScales& given,
                          const ScaleAttempt& attempt) {
    // A size or a lookup is refused whatever the scales.
    if (dynamic_cast<const std::length_error*>(&refused) || dynamic_cast<const std::out_of_range*>(&refused))
        std::rethrow_exception(first);
    DetectorScales found{};
    if (!scales_that_run(given, first, attempt, found)) std::rethrow_exception(first);
    const auto* products = dynamic_cast<const ScaledSampleRefusal*>(&refused);
    refused.throw_with_text(products ? products->sample + scale_remedy_words(given, found)
                                     : refused.text() + scale_cause_words(given, found));
}

}  // namespace corvane
