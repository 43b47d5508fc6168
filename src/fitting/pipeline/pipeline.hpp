#pragma once
// The flat forward pipeline: parameter vector + per-line arrays + constant
// block -> simulated spectrum on the output grid -> loss, with plain arrays,
// static dispatch and no virtual calls.  It is the primal of every derivative
// family: model steps (model_traits.hpp), instrument steps
// (instrument_steps.hpp), the loss kernel (losses.hpp), and the list of kinds
// that every family's table and dispatch come from (kinds.hpp).
#include <cstdint>
#include <vector>

#include "fitting/const_data.hpp"
#include "fitting/losses.hpp"
#include "fitting/pipeline/instrument_steps.hpp"
#include "fitting/pipeline/kinds.hpp"
#include "fitting/pipeline/model_traits.hpp"

namespace corvane {

// y_out[0 .. n_out) = the simulated spectrum (primal of the Jacobian family).
template <class M, class I, class S, class L, class R>
void compute_y_sim_into(const S* params, const L* aki, const L* stark, const EnzymeConstData* cd, R* y_out) {
    std::vector<spectrum_scalar_t<S, L>> y(static_cast<std::size_t>(cd->n_out), spectrum_scalar_t<S, L>(0.0));
    I::template compute_y_sim<M, S, L>(params, aki, stark, cd, y);
    for (int64_t i = 0; i < cd->n_out; ++i) y_out[i] = y[i];
}

// y_out[i] += simulated spectrum (primal of the vector-Jacobian families).
template <class M, class I, class S, class L, class R>
void accumulate_y_sim(const S* params, const L* aki, const L* stark, const EnzymeConstData* cd, R* y_out) {
    std::vector<spectrum_scalar_t<S, L>> y(static_cast<std::size_t>(cd->n_out), spectrum_scalar_t<S, L>(0.0));
    I::template compute_y_sim<M, S, L>(params, aki, stark, cd, y);
    for (int64_t i = 0; i < cd->n_out; ++i) y_out[i] = y_out[i] + y[i];
}

// Slot of the free scale factor: right after the model block.
template <class M>
int64_t free_scale_slot(const EnzymeConstData& cd) {
    return M::block_length(cd);
}

// The loss kernel of the block on the simulated spectrum y (n_out values),
// with the free scale taken from the parameter vector right after the model
// block.
template <class M, class R, class S>
R block_loss(const R* y, const S* params, const EnzymeConstData* cd) {
    const R scale = cd->free_scale ? R(params[free_scale_slot<M>(*cd)]) : R(0.0);
    const double* w = cd->loss_weights.empty() ? nullptr : cd->loss_weights.data();
    return pipeline_loss_kernel_t<R>(y, cd->n_out, cd->y_exp.data(), cd->normalization_type, cd->loss_type, w, scale,
                                     static_cast<int64_t>(cd->loss_weights.size()));
}

// Loss of the flat road for one pair: simulate, then block_loss.
template <class M, class I, class S, class L>
spectrum_scalar_t<S, L> pipeline_loss_t(const S* params, const L* aki, const L* stark, const EnzymeConstData* cd) {
    using R = spectrum_scalar_t<S, L>;
    std::vector<R> y(static_cast<std::size_t>(cd->n_out), R(0.0));
    I::template compute_y_sim<M, S, L>(params, aki, stark, cd, y);
    return block_loss<M>(y.data(), params, cd);
}

template <class M, class I>
double pipeline_loss(double* params, const double* aki, const double* stark_mult, const EnzymeConstData* cd) {
    return pipeline_loss_t<M, I, double, double>(params, aki, stark_mult, cd);
}

}  // namespace corvane
