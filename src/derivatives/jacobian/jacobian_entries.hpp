#pragma once
// Forward-mode derivatives of the flat pipeline: the Jacobian of the simulated
// spectrum with respect to the parameter vector.
//
// jacobian_<model>_<instrument> gives one column per call: with the seed
// d_params (n_params values) it overwrites y_sim with the spectrum
// (compute_y_sim_into) and dy_sim with J d_params (n_out values each).  aki,
// stark_mult and the block carry no tangent.  All twenty are the pipeline
// instantiated with a dual number (tangent_pass.hpp); a block entry does the
// same for JACOBIAN_BLOCK seeds at once, with the same columns bit for bit.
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

// JACOBIAN_BLOCK columns per call: d_params holds JACOBIAN_BLOCK seeds of
// n_params values one after another, dy_sim receives JACOBIAN_BLOCK tangents of
// n_out values in the same order; y_sim as in the single entries.
using JacobianBlockEntry = void (*)(const double* params, const double* d_params, const double* aki,
                                    const double* stark_mult, const EnzymeConstData* const_data, double* y_sim,
                                    double* dy_sim);

// The entry of (model kind, instrument kind), or null outside the table
// (model kind 1 is never produced).
JacobianEntry jacobian_entry(int32_t model_kind, int32_t instrument_kind);
JacobianBlockEntry jacobian_block_entry(int32_t model_kind, int32_t instrument_kind);

}  // namespace corvane
