// The twenty pipeline-loss instantiations, their table, and compute_loss.
#include "fitting/pipeline/pipeline.hpp"

namespace corvane {

void throw_unknown_kinds(const char* who, int32_t model_kind, int32_t instrument_kind) {
    throw std::logic_error(std::string(who) + ": no flat pipeline for model kind " + std::to_string(model_kind) +
                           " and instrument kind " + std::to_string(instrument_kind));
}

namespace {

template <class M>
constexpr PipelineLossFn LOSS_ROW[4] = {
    &pipeline_loss<M, GenericInstrumentTraits>,
    &pipeline_loss<M, SlopingInstrumentTraits>,
    &pipeline_loss<M, ChemCamInstrumentTraits>,
    &pipeline_loss<M, AryelleInstrumentTraits>,
};

}  // namespace

const PipelineLossFn* const PIPELINE_LOSS_TABLE[6] = {
    LOSS_ROW<LTEModelTraits>,   nullptr,
    LOSS_ROW<LTELayersTraits>,  LOSS_ROW<LTETimeIntegratedTraits>,
    LOSS_ROW<LTETwoTimeTraits>, LOSS_ROW<LTESharedLayersTraits>,
};

std::vector<double> flat_spectrum(const Experiment& experiment) {
    const EnzymeConstData cd = build_const_data(experiment);
    std::vector<double> params = build_parameter_vector(experiment, cd);
    std::vector<double> y(static_cast<std::size_t>(cd.n_out), 0.0);
    dispatch_pipeline("flat_spectrum", cd.model_kind, cd.instrument_kind, [&](auto model, auto instrument) {
        using M = decltype(model);
        using I = decltype(instrument);
        compute_y_sim_into<M, I, double, double, double>(params.data(), cd.aki.data(), cd.stark_mult.data(), &cd,
                                                          y.data());
    });
    return y;
}

double compute_loss(const Experiment& experiment) {
    const EnzymeConstData cd = build_const_data(experiment);
    std::vector<double> params = build_parameter_vector(experiment, cd);
    const bool in_table = cd.model_kind >= 0 && cd.model_kind < 6 && cd.instrument_kind >= 0 &&
                          cd.instrument_kind < 4 && PIPELINE_LOSS_TABLE[cd.model_kind] != nullptr;
    if (!in_table) throw_unknown_kinds("compute_loss", cd.model_kind, cd.instrument_kind);
    const PipelineLossFn f = PIPELINE_LOSS_TABLE[cd.model_kind][cd.instrument_kind];
    return f(params.data(), cd.aki.data(), cd.stark_mult.data(), &cd);
}

}  // namespace corvane
