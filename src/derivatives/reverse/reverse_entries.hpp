#pragma once
// The five reverse families of the flat pipeline, each one named entry per
// (model kind, instrument kind) pair, <family>_<model>_<instrument>, and a
// lookup <family>_entry(model_kind, instrument_kind) that gives null outside
// the table.  Every entry is the reverse engine (derivatives/engine) with one
// output and one seed; the list below is the one table of families:
//
//   param_grad(params, d_params, aki, stark_mult, const_data)
//       adds dL/dparams (every slot of the parameter vector, the free scale and
//       the ChemCam detector scales included) into d_params; loss seed, free
//       scale active.
//   aki_grad(params, aki, d_aki, stark_mult, const_data)
//       adds dL/dA_ki of every line, in line order, into d_aki; loss seed at
//       a fixed scale.
//   aki_vjp(params, aki, d_aki, stark_mult, const_data, adjoint, y_scratch)
//       adds J_A^T adjoint into d_aki and y_sim into y_scratch; covector seed.
//   stark_grad(params, aki, stark_mult, d_stark_mult, const_data)
//       adds dL/dstark_mult of every line into d_stark_mult; loss seed at a
//       fixed scale.
//   stark_vjp(params, aki, stark_mult, d_stark_mult, const_data, adjoint, y_scratch)
//       adds J_m^T adjoint into d_stark_mult and y_sim into y_scratch;
//       covector seed.
//
// Outputs are added to and never cleared; every other argument is constant
// (the adjoint is only read).  With no lines, the per-line arrays may be null.
#include <cstdint>

#include "fitting/const_data.hpp"
#include "fitting/pipeline/kinds.hpp"

// X(family, Entry, (parameter list), request): the request is the engine's
// run (built where the entries are defined, derivatives/engine/engine.hpp).
#define CORVANE_REVERSE_FAMILIES(X)                                                                                    \
    X(param_grad, ParamGradEntry,                                                                                      \
      (double* params, double* d_params, const double* aki, const double* stark_mult,                                  \
       const EnzymeConstData* const_data),                                                                             \
      with_params(ReverseRequest::of(params, aki, stark_mult, const_data, ReverseSeed::LossFreeScale), d_params))      \
    X(aki_grad, AkiGradEntry,                                                                                          \
      (double* params, const double* aki, double* d_aki, const double* stark_mult, const EnzymeConstData* const_data), \
      with_aki(ReverseRequest::of(params, aki, stark_mult, const_data, ReverseSeed::LossFixedScale), d_aki))           \
    X(aki_vjp, AkiVjpEntry,                                                                                            \
      (double* params, const double* aki, double* d_aki, const double* stark_mult, const EnzymeConstData* const_data,  \
       const double* adjoint, double* y_scratch),                                                                      \
      with_aki(                                                                                                        \
          ReverseRequest::of(params, aki, stark_mult, const_data, ReverseSeed::Covector).covector(adjoint, y_scratch), \
          d_aki))                                                                                                      \
    X(stark_grad, StarkGradEntry,                                                                                      \
      (double* params, const double* aki, const double* stark_mult, double* d_stark_mult,                              \
       const EnzymeConstData* const_data),                                                                             \
      with_stark(ReverseRequest::of(params, aki, stark_mult, const_data, ReverseSeed::LossFixedScale), d_stark_mult))  \
    X(stark_vjp, StarkVjpEntry,                                                                                        \
      (double* params, const double* aki, const double* stark_mult, double* d_stark_mult,                              \
       const EnzymeConstData* const_data, const double* adjoint, double* y_scratch),                                   \
      with_stark(                                                                                                      \
          ReverseRequest::of(params, aki, stark_mult, const_data, ReverseSeed::Covector).covector(adjoint, y_scratch), \
          d_stark_mult))

namespace corvane {

// The entry types.
#define CORVANE_REVERSE_ENTRY_TYPE_(family, Entry, parameters, request) using Entry = void(*) parameters;
CORVANE_REVERSE_FAMILIES(CORVANE_REVERSE_ENTRY_TYPE_)
#undef CORVANE_REVERSE_ENTRY_TYPE_

// The named entries of every family and pair.
#define CORVANE_DECLARE_REVERSE_ENTRY_(mt, it, M, I, family, Entry, parameters, request) \
    void family##_##mt##_##it parameters;
#define CORVANE_DECLARE_REVERSE_FAMILY_(family, Entry, parameters, request) \
    CORVANE_FOR_EACH_PAIR_WITH(CORVANE_DECLARE_REVERSE_ENTRY_, (family, Entry, parameters, request))
CORVANE_REVERSE_FAMILIES(CORVANE_DECLARE_REVERSE_FAMILY_)
#undef CORVANE_DECLARE_REVERSE_FAMILY_
#undef CORVANE_DECLARE_REVERSE_ENTRY_

// The lookups: the entry of (model kind, instrument kind), or null.
#define CORVANE_DECLARE_REVERSE_LOOKUP_(family, Entry, parameters, request) \
    Entry family##_entry(int32_t model_kind, int32_t instrument_kind);
CORVANE_REVERSE_FAMILIES(CORVANE_DECLARE_REVERSE_LOOKUP_)
#undef CORVANE_DECLARE_REVERSE_LOOKUP_

}  // namespace corvane
