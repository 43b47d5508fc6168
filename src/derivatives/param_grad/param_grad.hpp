#pragma once
// Parameter gradients of the flat pipeline's loss: param_grad_<model>_<instrument>
// (params, d_params, aki, stark_mult, const_data) adds dL/dparams (every slot
// of the parameter vector, the free scale and the ChemCam detector scales
// included) into d_params and never clears it.  aki, stark_mult and the block
// are constants.  Each is the reverse engine seeded with the loss adjoint,
// free scale active.
#include <cstdint>

#include "fitting/const_data.hpp"
#include "fitting/pipeline/kinds.hpp"

namespace corvane {

using ParamGradEntry = void (*)(double* params, double* d_params, const double* aki, const double* stark_mult,
                                const EnzymeConstData* const_data);

#define CORVANE_DECLARE_PARAM_GRAD_(mt, it, M, I)                                                              \
    void param_grad_##mt##_##it(double* params, double* d_params, const double* aki, const double* stark_mult, \
                                const EnzymeConstData* const_data);
CORVANE_FOR_EACH_PAIR(CORVANE_DECLARE_PARAM_GRAD_)
#undef CORVANE_DECLARE_PARAM_GRAD_

// The entry of (model kind, instrument kind), or null outside the table.
ParamGradEntry param_grad_entry(int32_t model_kind, int32_t instrument_kind);

}  // namespace corvane
