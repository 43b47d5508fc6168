#pragma once
// Vector-Jacobian products against the Stark-multiplier Jacobian of the simulated
// spectrum: stark_vjp_<model>_<instrument>(params, aki, stark_mult, d_stark_mult,
// const_data, adjoint, y_scratch) adds J_m^T adjoint (per line, line order)
// into d_stark_mult and y_sim into y_scratch; adjoint is only read.  Each is the
// reverse engine with the Stark output and the covector seed.  With no lines,
// the per-line arrays may be null.
#include <cstdint>

#include "fitting/const_data.hpp"
#include "fitting/pipeline/kinds.hpp"

namespace corvane {

using StarkVjpEntry = void (*)(double* params, const double* aki, const double* stark_mult, double* d_stark_mult,
                               const EnzymeConstData* const_data, const double* adjoint, double* y_scratch);

#define CORVANE_DECLARE_STARK_VJP_(mt, it, M, I)                                                                  \
    void stark_vjp_##mt##_##it(double* params, const double* aki, const double* stark_mult, double* d_stark_mult, \
                               const EnzymeConstData* const_data, const double* adjoint, double* y_scratch);
CORVANE_FOR_EACH_PAIR(CORVANE_DECLARE_STARK_VJP_)
#undef CORVANE_DECLARE_STARK_VJP_

// The entry of (model kind, instrument kind), or null outside the table.
StarkVjpEntry stark_vjp_entry(int32_t model_kind, int32_t instrument_kind);

}  // namespace corvane
