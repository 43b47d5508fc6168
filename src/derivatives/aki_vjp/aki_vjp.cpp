// The twenty aki_vjp entries (covector seed) and their table.
#include "derivatives/aki_vjp/aki_vjp.hpp"

#include "derivatives/engine/engine.hpp"

namespace corvane {

// The covector seed adds adjoint into dy and y_sim into y_scratch, so y_scratch needs n_out slots
// even though only d_aki is requested. If run_reverse returns early (no output samples or no model
// grid), y_scratch is untouched as well.
#define CORVANE_DEFINE_AKI_VJP_(mt, it, M, I)                                                                    \
    void aki_vjp_##mt##_##it(double* params, const double* aki, double* d_aki, const double* stark_mult,         \
                             const EnzymeConstData* cd, const double* adjoint, double* y_scratch) {              \
        run_reverse<M, I>(with_aki(                                                                              \
            ReverseRequest::of(params, aki, stark_mult, cd, ReverseSeed::Covector).covector(adjoint, y_scratch), \
            d_aki));                                                                                             \
    }
// Expanded over the same pair list as the header's declarations, so every declared entry gets a
// definition.
CORVANE_FOR_EACH_PAIR(CORVANE_DEFINE_AKI_VJP_)
#undef CORVANE_DEFINE_AKI_VJP_

namespace {
#define CORVANE_AKI_VJP_ROW_(mt, it, M, I) CORVANE_PAIR_TABLE_ROW(aki_vjp, mt, it, M, I)
// Rows come from the same pair list, so the lookup and the definitions cannot drift apart.
const PairTable<AkiVjpEntry> TABLE{{CORVANE_FOR_EACH_PAIR(CORVANE_AKI_VJP_ROW_)}};
#undef CORVANE_AKI_VJP_ROW_
}  // namespace

// Looks up the (model kind, instrument kind) row in TABLE.
CORVANE_DEFINE_ENTRY_LOOKUP(aki_vjp, AkiVjpEntry, TABLE)

}  // namespace corvane
