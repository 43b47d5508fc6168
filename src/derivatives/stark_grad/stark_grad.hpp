#pragma once
// Stark-multiplier gradients of the flat pipeline's loss: stark_grad_<model>_<instrument>
// (params, aki, stark_mult, d_stark_mult, const_data) adds dL/dstark_mult of every
// line, in line order, into d_stark_mult and never clears it; params, aki and the
// block are constants.  Each is the reverse engine with the Stark output,
// seeded with the loss adjoint at a fixed scale: the same passes as stark_vjp
// seeded with that covector.  With no lines, the per-line arrays may be null.
#include <cstdint>

#include "fitting/const_data.hpp"
#include "fitting/pipeline/kinds.hpp"

namespace corvane {

using StarkGradEntry = void (*)(double* params, const double* aki, const double* stark_mult, double* d_stark_mult,
                                const EnzymeConstData* const_data);

#define CORVANE_DECLARE_STARK_GRAD_(mt, it, M, I)                                                                  \
    void stark_grad_##mt##_##it(double* params, const double* aki, const double* stark_mult, double* d_stark_mult, \
                                const EnzymeConstData* const_data);
CORVANE_FOR_EACH_PAIR(CORVANE_DECLARE_STARK_GRAD_)
#undef CORVANE_DECLARE_STARK_GRAD_

// The entry of (model kind, instrument kind), or null outside the table.
StarkGradEntry stark_grad_entry(int32_t model_kind, int32_t instrument_kind);

}  // namespace corvane
