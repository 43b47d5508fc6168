// The twenty aki_grad entries (loss seed at a fixed scale) and their table.
#include "derivatives/aki_grad/aki_grad.hpp"

#include "derivatives/engine/engine.hpp"

namespace corvane {

// Each entry asks only for the A_ki output, so d_params and d_stark stay null and no parameter or
// Stark adjoint is formed. When the block has no output samples or no model grid, run_reverse
// returns before reading anything and d_aki is left as it was.
#define CORVANE_DEFINE_AKI_GRAD_(mt, it, M, I)                                                              \
    void aki_grad_##mt##_##it(double* params, const double* aki, double* d_aki, const double* stark_mult,   \
                              const EnzymeConstData* cd) {                                                  \
        run_reverse<M, I>(                                                                                  \
            with_aki(ReverseRequest::of(params, aki, stark_mult, cd, ReverseSeed::LossFixedScale), d_aki)); \
    }
// One definition per pair in the list, each calling the run_reverse<M, I> that is declared extern
// and instantiated elsewhere.
CORVANE_FOR_EACH_PAIR(CORVANE_DEFINE_AKI_GRAD_)
#undef CORVANE_DEFINE_AKI_GRAD_

namespace {
#define CORVANE_AKI_GRAD_ROW_(mt, it, M, I) CORVANE_PAIR_TABLE_ROW(aki_grad, mt, it, M, I)
// The rows come from the same pair list as the definitions above, so each lookup row names a
// function defined here.
const PairTable<AkiGradEntry> TABLE{{CORVANE_FOR_EACH_PAIR(CORVANE_AKI_GRAD_ROW_)}};
#undef CORVANE_AKI_GRAD_ROW_
}  // namespace

CORVANE_DEFINE_ENTRY_LOOKUP(aki_grad, AkiGradEntry, TABLE)

}  // namespace corvane
