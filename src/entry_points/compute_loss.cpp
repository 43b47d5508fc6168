// compute_loss and flat_spectrum: the flat pipeline without derivatives.
#include <vector>

#include "entry_points/entry_points.hpp"
#include "entry_points/refusals.hpp"
#include "fitting/block_builder.hpp"
#include "fitting/pipeline/pipeline.hpp"
#include "fitting/scale_remedy.hpp"
#include "models/finite_results.hpp"

namespace corvane {

std::vector<double> flat_spectrum(const Experiment& experiment) {
    const EnzymeConstData cd = build_const_data(experiment, BlockUse::spectrum);
    std::vector<double> params = build_parameter_vector(experiment, cd);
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
    return with_scale_remedy(cd, build_parameter_vector(experiment, cd), [&](std::vector<double> params) {
        const double loss = telling_the_continuum(experiment, [&] {
            return dispatch_pipeline(cd.model_kind, cd.instrument_kind, [&](auto model, auto instrument) {
                return pipeline_loss<decltype(model), decltype(instrument)>(params.data(), cd.aki.data(),
                                                                            cd.stark_mult.data(), &cd);
            });
        });
        require_finite_loss(loss, cd.y_exp.data(), cd.n_out);
        return loss;
    });
}

}  // namespace corvane
