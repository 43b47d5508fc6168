// compute_loss and flat_spectrum: the flat pipeline without derivatives.
#include <vector>

#include "entry_points/entry_points.hpp"
#include "entry_points/refusals.hpp"
#include "fitting/block_builder.hpp"
#include "fitting/pipeline/pipeline.hpp"
#include "instruments/chemcam_rules.hpp"
#include "models/finite_results.hpp"

namespace corvane {

std::vector<double> flat_spectrum(const Experiment& experiment) {
    // BlockUse::spectrum skips the checks build_const_data makes only for a loss (normalisation
    // inputs and loss weights), since no loss is taken here.
    const EnzymeConstData cd = build_const_data(experiment, BlockUse::spectrum);
    std::vector<double> params = build_parameter_vector(experiment, cd);
    // Zero-filled n_out values, which compute_y_sim_into writes the spectrum into.
    std::vector<double> y(static_cast<std::size_t>(cd.n_out), 0.0);
    dispatch_pipeline(cd.model_kind, cd.instrument_kind, [&](auto model, auto instrument) {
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
    // The dispatch passes on the lambda's value, so loss is the pipeline loss of the dispatched
    // pair.
    const double loss = dispatch_pipeline(cd.model_kind, cd.instrument_kind, [&](auto model, auto instrument) {
        using M = decltype(model);
        // A ChemCam scale's bound is named where the loss of the spectrum at it is.
        return naming_the_scale(
            [&] {
                // A ZeroSimulatedSpectrum refusal is rethrown with the continuum explanation when
                // the model has continuum elements.
                return telling_the_continuum(experiment, [&] {
                    return pipeline_loss<M, decltype(instrument)>(params.data(), cd.aki.data(), cd.stark_mult.data(),
                                                                  &cd);
                });
            },
            [&](const std::vector<double>& at_most) {
                // The model block's loss at the bound at_most is refused here if it is not finite;
                // returning true lets the bound be named for this call.
                require_finite_loss(block_loss<M>(at_most.data(), params.data(), &cd), cd.y_exp.data(), cd.n_out);
                return true;
            });
    });
    // A loss that is not finite passes only where a measured value is itself not finite.
    require_finite_loss(loss, cd.y_exp.data(), cd.n_out);
    return loss;
}

}  // namespace corvane
