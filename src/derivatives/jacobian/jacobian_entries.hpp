#pragma once
// Forward-mode derivatives of the flat pipeline: the Jacobian of the simulated
// spectrum with respect to the parameter vector.
//
// jacobian_<model>_<instrument> gives one column per call: with the seed
// d_params (n_params values) it overwrites y_sim with the spectrum
// (compute_y_sim_into) and dy_sim with J d_params (n_out values each).  aki,
// stark_mult and the block carry no tangent.  All twenty are the pipeline
// instantiated with a dual number (tangent_pass.hpp); a block entry does the
// same for a block of seeds at once (JACOBIAN_BLOCK_WIDTHS), with the same
// columns bit for bit as the single entries, whatever the block's width.
#include <cstddef>
#include <cstdint>

#include "fitting/const_data.hpp"
#include "fitting/pipeline/kinds.hpp"

namespace corvane {

using JacobianEntry = void (*)(double* params, double* d_params, const double* aki, const double* stark_mult,
                               const EnzymeConstData* const_data, double* y_sim, double* dy_sim);

#define CORVANE_DECLARE_JACOBIAN_(mt, it, M, I)                                                              \
    void jacobian_##mt##_##it(double* params, double* d_params, const double* aki, const double* stark_mult, \
                              const EnzymeConstData* const_data, double* y_sim, double* dy_sim);
CORVANE_FOR_EACH_PAIR(CORVANE_DECLARE_JACOBIAN_)
#undef CORVANE_DECLARE_JACOBIAN_

// Seeds per block pass: a parameter vector of up to this many slots takes one
// pass, so the value's profiles, walks and transform run once.  Each plane of
// a block is a vector as long as the fine grid: 13 planes keep a pass within
// the memory of the eight-seed pass and the single column that it replaces
// for the usual nine parameters (the convolutions now run in place).
inline constexpr std::size_t JACOBIAN_BLOCK = 12;

// The widths of block passes, JACOBIAN_BLOCK the widest: a pass takes the
// narrowest that holds its columns, since every seed costs its tangent
// arithmetic through the model whether or not it is a column (nine parameters
// take a pass of nine, not of twelve with three idle).
inline constexpr std::size_t JACOBIAN_BLOCK_WIDTHS[] = {6, 9, JACOBIAN_BLOCK};

// `width` columns per call: d_params holds `width` seeds of n_params values
// one after another, dy_sim receives `width` tangents of n_out values in the
// same order; y_sim as in the single entries.
using JacobianBlockEntry = void (*)(const double* params, const double* d_params, const double* aki,
                                    const double* stark_mult, const EnzymeConstData* const_data, double* y_sim,
                                    double* dy_sim);

// The entry of (model kind, instrument kind), or null outside the table
// (model kind 1 is never produced); a block entry also null for a width not
// in JACOBIAN_BLOCK_WIDTHS.
JacobianEntry jacobian_entry(int32_t model_kind, int32_t instrument_kind);
JacobianBlockEntry jacobian_block_entry(int32_t model_kind, int32_t instrument_kind,
                                        std::size_t width = JACOBIAN_BLOCK);

// The narrowest block width that holds `columns` columns (JACOBIAN_BLOCK for
// more than it holds).
constexpr std::size_t jacobian_block_width(std::size_t columns) {
    for (std::size_t w : JACOBIAN_BLOCK_WIDTHS)
        if (columns <= w) return w;
    return JACOBIAN_BLOCK;
}

}  // namespace corvane
