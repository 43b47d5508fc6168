// The twenty stark_grad entries (loss seed at a fixed scale) and their table.
#include "derivatives/stark_grad/stark_grad.hpp"

#include "derivatives/engine/engine.hpp"

namespace corvane {

// Each entry seeds the reverse engine with the loss adjoint at a fixed scale and sends the Stark
// output to d_stark_mult, which is added into and never cleared. params is passed as an input only
// and gets no gradient from these entries.
#define CORVANE_DEFINE_STARK_GRAD_(mt, it, M, I)                                                                     \
    void stark_grad_##mt##_##it(double* params, const double* aki, const double* stark_mult, double* d_stark_mult,   \
                                const EnzymeConstData* cd) {                                                         \
        run_reverse<M, I>(                                                                                           \
            with_stark(ReverseRequest::of(params, aki, stark_mult, cd, ReverseSeed::LossFixedScale), d_stark_mult)); \
    }
CORVANE_FOR_EACH_PAIR(CORVANE_DEFINE_STARK_GRAD_)
#undef CORVANE_DEFINE_STARK_GRAD_

namespace {
#define CORVANE_STARK_GRAD_ROW_(mt, it, M, I) CORVANE_PAIR_TABLE_ROW(stark_grad, mt, it, M, I)
// Rows come from the same pair list as the entries above, so every entry has a row.
const PairTable<StarkGradEntry> TABLE{{CORVANE_FOR_EACH_PAIR(CORVANE_STARK_GRAD_ROW_)}};
#undef CORVANE_STARK_GRAD_ROW_
}  // namespace

// Defines stark_grad_entry over TABLE; it returns null for a pair outside the table.
CORVANE_DEFINE_ENTRY_LOOKUP(stark_grad, StarkGradEntry, TABLE)

}  // namespace corvane
