// The twenty param_grad entries (loss seed, free scale active) and their table.
#include "derivatives/param_grad/param_grad.hpp"

#include "derivatives/engine/engine.hpp"

namespace corvane {

// Each entry bundles its arguments into one reverse request, seeded with the loss adjoint with the
// free scale active, and sends the parameter output to d_params. The engine adds into d_params, so
// a fresh gradient needs d_params cleared first.
#define CORVANE_DEFINE_PARAM_GRAD_(mt, it, M, I)                                                                 \
    void param_grad_##mt##_##it(double* params, double* d_params, const double* aki, const double* stark_mult,   \
                                const EnzymeConstData* cd) {                                                     \
        run_reverse<M, I>(                                                                                       \
            with_params(ReverseRequest::of(params, aki, stark_mult, cd, ReverseSeed::LossFreeScale), d_params)); \
    }
CORVANE_FOR_EACH_PAIR(CORVANE_DEFINE_PARAM_GRAD_)
#undef CORVANE_DEFINE_PARAM_GRAD_

namespace {
#define CORVANE_PARAM_GRAD_ROW_(mt, it, M, I) CORVANE_PAIR_TABLE_ROW(param_grad, mt, it, M, I)
// Rows come from the same pair list as the entries, so every entry defined above has a row.
const PairTable<ParamGradEntry> TABLE{{CORVANE_FOR_EACH_PAIR(CORVANE_PARAM_GRAD_ROW_)}};
#undef CORVANE_PARAM_GRAD_ROW_
}  // namespace

// Defines param_grad_entry over TABLE; it returns null for a pair outside the table.
CORVANE_DEFINE_ENTRY_LOOKUP(param_grad, ParamGradEntry, TABLE)

}  // namespace corvane
