#pragma once
// A_ki gradients of the flat pipeline's loss: aki_grad_<model>_<instrument>
// (params, aki, d_aki, stark_mult, const_data) adds dL/dA_ki of every line,
// in line order, into d_aki and never clears it; params, stark_mult and the
// block are constants.  Each is the reverse engine with the A_ki output,
// seeded with the loss adjoint at a fixed scale: the same passes as aki_vjp
// seeded with that covector.  With no lines, aki and d_aki may be null.
#include <cstdint>

#include "fitting/const_data.hpp"
#include "fitting/pipeline/kinds.hpp"

namespace corvane {

using AkiGradEntry = void (*)(double* params, const double* aki, double* d_aki, const double* stark_mult,
                              const EnzymeConstData* const_data);

#define CORVANE_DECLARE_AKI_GRAD_(mt, it, M, I)                                                           \
    void aki_grad_##mt##_##it(double* params, const double* aki, double* d_aki, const double* stark_mult, \
                              const EnzymeConstData* const_data);
CORVANE_FOR_EACH_PAIR(CORVANE_DECLARE_AKI_GRAD_)
#undef CORVANE_DECLARE_AKI_GRAD_

// The entry of (model kind, instrument kind), or null outside the table.
AkiGradEntry aki_grad_entry(int32_t model_kind, int32_t instrument_kind);

}  // namespace corvane
