// The twenty stark_vjp entries (covector seed) and their table.
#include "derivatives/stark_vjp/stark_vjp.hpp"

#include "derivatives/engine/engine.hpp"

namespace corvane {

// Builds a reverse request from params, aki, stark_mult and the block with the covector seed,
// attaches adjoint and y_scratch to it, and routes the Stark multipliers' shadow to d_stark_mult
// through with_stark; run_reverse<M, I> then runs the engine for this pair's model and instrument
// types.
#define CORVANE_DEFINE_STARK_VJP_(mt, it, M, I)                                                                   \
    void stark_vjp_##mt##_##it(double* params, const double* aki, const double* stark_mult, double* d_stark_mult, \
                               const EnzymeConstData* cd, const double* adjoint, double* y_scratch) {             \
        run_reverse<M, I>(with_stark(                                                                             \
            ReverseRequest::of(params, aki, stark_mult, cd, ReverseSeed::Covector).covector(adjoint, y_scratch),  \
            d_stark_mult));                                                                                       \
    }
// One definition for each (model kind, instrument kind) pair of the shared pair list.
CORVANE_FOR_EACH_PAIR(CORVANE_DEFINE_STARK_VJP_)
#undef CORVANE_DEFINE_STARK_VJP_

namespace {
#define CORVANE_STARK_VJP_ROW_(mt, it, M, I) CORVANE_PAIR_TABLE_ROW(stark_vjp, mt, it, M, I)
// Built from the same pair list as the definitions above, so each defined function has its row.
const PairTable<StarkVjpEntry> TABLE{{CORVANE_FOR_EACH_PAIR(CORVANE_STARK_VJP_ROW_)}};
#undef CORVANE_STARK_VJP_ROW_
}  // namespace

// Defines stark_vjp_entry over TABLE: kinds outside it give null, which callers such as
// spectrum_vjp_stark refuse.
CORVANE_DEFINE_ENTRY_LOOKUP(stark_vjp, StarkVjpEntry, TABLE)

}  // namespace corvane
