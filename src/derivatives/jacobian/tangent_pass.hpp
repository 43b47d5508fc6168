#pragma once
// The one engine behind the Jacobian entries: the flat pipeline
// compute_y_sim_into<M, I> instantiated with params as ad::Dual<N> (N seeds),
// the per-line arrays and the block as plain doubles.  The value plane is the
// double pipeline's own arithmetic, so y_sim equals the primal bit for bit;
// every decision (line selection, walks, interpolation indices, clamp masks)
// is taken on it.  Each tangent is computed by the same per-plane arithmetic
// whatever N is, the convolutions included (each plane in a transform of its
// own, tangent_convolution.hpp): a column depends on its own seed only, bit
// for bit, whatever seeds stand beside it and whatever the block's width.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ad/dual.hpp"
#include "derivatives/jacobian/jacobian_entries.hpp"
#include "fitting/pipeline/pipeline.hpp"

namespace corvane::jacobian_detail {

// d_params: N seeds of n_params values; dy_sim: N tangents of n_out values.
template <class M, class I, std::size_t N>
void tangent_pass(const double* params, const double* d_params, const double* aki, const double* stark_mult,
                  const EnzymeConstData* cd, double* y_sim, double* dy_sim) {
    using D = ad::Dual<N>;
    const int64_t n_params = cd->n_params;
    const int64_t n_out = cd->n_out;
    std::vector<D> p(static_cast<std::size_t>(n_params));
    for (int64_t j = 0; j < n_params; ++j) {
        p[j].v = params[j];
        for (std::size_t k = 0; k < N; ++k) p[j].d[k] = d_params[static_cast<int64_t>(k) * n_params + j];
    }
    // compute_y_sim_into without its copy of the spectrum: one vector of
    // n_out duals less while the pass runs.
    std::vector<D> y(static_cast<std::size_t>(n_out), D(0.0));
    I::template compute_y_sim<M, D, double>(p.data(), aki, stark_mult, cd, y);
    for (int64_t i = 0; i < n_out; ++i) {
        y_sim[i] = y[i].v;
        for (std::size_t k = 0; k < N; ++k) dy_sim[static_cast<int64_t>(k) * n_out + i] = y[i].d[k];
    }
}

template <class M, class I>
void column(double* params, double* d_params, const double* aki, const double* stark_mult, const EnzymeConstData* cd,
            double* y_sim, double* dy_sim) {
    tangent_pass<M, I, 1>(params, d_params, aki, stark_mult, cd, y_sim, dy_sim);
}

template <class M, class I, std::size_t W>
void block(const double* params, const double* d_params, const double* aki, const double* stark_mult,
           const EnzymeConstData* cd, double* y_sim, double* dy_sim) {
    tangent_pass<M, I, W>(params, d_params, aki, stark_mult, cd, y_sim, dy_sim);
}

}  // namespace corvane::jacobian_detail

// Explicit instantiation (definition, or declaration with `extern`) of the
// passes of one pair, the single column and a block of every width of
// JACOBIAN_BLOCK_WIDTHS: the passes of each model compile in a file of their own.
#define CORVANE_BLOCK_PASS_(prefix, I, M, W)                                                                      \
    prefix template void corvane::jacobian_detail::block<M, I, W>(const double*, const double*, const double*,    \
                                                                  const double*, const corvane::EnzymeConstData*, \
                                                                  double*, double*);
#define CORVANE_TANGENT_PASSES_(prefix, it, I, M)                                                                   \
    prefix template void corvane::jacobian_detail::column<M, I>(double*, double*, const double*, const double*,     \
                                                                const corvane::EnzymeConstData*, double*, double*); \
    CORVANE_BLOCK_PASS_(prefix, I, M, 6)                                                                            \
    CORVANE_BLOCK_PASS_(prefix, I, M, 9)                                                                            \
    CORVANE_BLOCK_PASS_(prefix, I, M, 12)
#define CORVANE_INSTANTIATE_TANGENT_PASSES(it, I, M) CORVANE_TANGENT_PASSES_(, it, I, M)
#define CORVANE_DECLARE_TANGENT_PASSES(mt, it, M, I) CORVANE_TANGENT_PASSES_(extern, it, I, M)
