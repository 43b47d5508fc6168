#pragma once
// A ChemCam scale that takes a value of a call beyond double precision (its
// products with the detector's samples, or the loss, a gradient, a Jacobian
// or a product of the reverse pass further on) is named by the call's
// refusal, with the scales with which that call runs on that road: the
// refusal's check decides, the call run again with other scales
// (instruments/chemcam_rules.hpp, scales_that_run), so that a call that
// follows them runs.  Every other call, and every refusal the scales do not
// cause, passes as it is.
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "atomic_data/refusal.hpp"
#include "fitting/const_data.hpp"
#include "fitting/experiment.hpp"
#include "instruments/chemcam_rules.hpp"

namespace corvane {

// The scales of the experiment's instrument where it is a ChemCam with a
// scale of magnitude above 1 (none else takes a value past double
// precision), and whether it is.
bool amplifying_scales(const Experiment& experiment, DetectorScales& scales);

// The scales as the block's parameter vector holds them.
bool amplifying_scales(const EnzymeConstData& cd, const std::vector<double>& params, DetectorScales& scales);

// Throws `refused` (the exception `first`) with the scales that run the call
// where the scales are its cause (the refusal of a size or of a lookup never
// is), else as it is.
[[noreturn]] void refuse_naming_scales(const Refusal& refused, const std::exception_ptr& first,
                                       const DetectorScales& given, const ScaleAttempt& attempt);

// run() with the call's own arguments, and on a refusal rerun(scales), the
// same call with other scales, to name them.
template <class Run, class Rerun>
decltype(auto) naming_scales(bool amplifying, const DetectorScales& given, Run&& run, Rerun&& rerun) {
    try {
        return run();
    } catch (const Refusal& refused) {
        if (!amplifying) throw;
        refuse_naming_scales(refused, std::current_exception(), given,
                             [&](const DetectorScales& scales) -> std::exception_ptr {
                                 try {
                                     rerun(scales);
                                     return nullptr;
                                 } catch (...) {
                                     return std::current_exception();
                                 }
                             });
    }
}

// The class road: run(experiment), again with a ChemCam of other scales.
template <class Run>
decltype(auto) with_scale_remedy(const Experiment& experiment, Run&& run);

// The flat road: run(params), again with the scale slots set to others.
template <class Run>
decltype(auto) with_scale_remedy(const EnzymeConstData& cd, const std::vector<double>& params, Run&& run);

// An experiment whose ChemCam has these scales (a copy sharing the model).
Experiment with_scales(const Experiment& experiment, const DetectorScales& scales);

// params with the scale slots of the block set to these scales.
std::vector<double> with_scales(const EnzymeConstData& cd, std::vector<double> params, const DetectorScales& scales);

template <class Run>
decltype(auto) with_scale_remedy(const Experiment& experiment, Run&& run) {
    DetectorScales given{};
    const bool amplifying = amplifying_scales(experiment, given);
    return naming_scales(
        amplifying, given, [&]() -> decltype(auto) { return run(experiment); },
        [&](const DetectorScales& scales) { run(with_scales(experiment, scales)); });
}

template <class Run>
decltype(auto) with_scale_remedy(const EnzymeConstData& cd, const std::vector<double>& params, Run&& run) {
    DetectorScales given{};
    const bool amplifying = amplifying_scales(cd, params, given);
    return naming_scales(
        amplifying, given, [&]() -> decltype(auto) { return run(params); },
        [&](const DetectorScales& scales) { run(with_scales(cd, params, scales)); });
}

}  // namespace corvane
