#pragma once
// Vector-Jacobian products against the A_ki Jacobian of the simulated
// spectrum: aki_vjp_<model>_<instrument>(params, aki, d_aki, stark_mult,
// const_data, adjoint, y_scratch) adds J_A^T adjoint (per line, line order)
// into d_aki and y_sim into y_scratch; adjoint is only read.  Each is the
// reverse engine with the A_ki output and the covector seed.  With no lines,
// aki and d_aki may be null.
#include <cstdint>

#include "fitting/const_data.hpp"
#include "fitting/pipeline/kinds.hpp"

namespace corvane {

using AkiVjpEntry = void (*)(double* params, const double* aki, double* d_aki, const double* stark_mult,
                             const EnzymeConstData* const_data, const double* adjoint, double* y_scratch);

#define CORVANE_DECLARE_AKI_VJP_(mt, it, M, I)                                                           \
    void aki_vjp_##mt##_##it(double* params, const double* aki, double* d_aki, const double* stark_mult, \
                             const EnzymeConstData* const_data, const double* adjoint, double* y_scratch);
CORVANE_FOR_EACH_PAIR(CORVANE_DECLARE_AKI_VJP_)
#undef CORVANE_DECLARE_AKI_VJP_

// The entry of (model kind, instrument kind), or null outside the table.
AkiVjpEntry aki_vjp_entry(int32_t model_kind, int32_t instrument_kind);

}  // namespace corvane
