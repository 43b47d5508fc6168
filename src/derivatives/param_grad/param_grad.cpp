// The twenty param_grad entries and their table.
#include "derivatives/param_grad/param_grad.hpp"

#include "derivatives/engine/engine.hpp"

namespace corvane {

#define CORVANE_DEFINE_PARAM_GRAD_(mt, it, M, I)                                                             \
    void param_grad_##mt##_##it(double* params, double* d_params, const double* aki, const double* stark_mult, \
                                const EnzymeConstData* const_data) {                                         \
        ReverseRequest request;                                                                              \
        request.params = params;                                                                             \
        request.aki = aki;                                                                                   \
        request.stark_mult = stark_mult;                                                                     \
        request.cd = const_data;                                                                             \
        request.d_params = d_params;                                                                         \
        request.seed = ReverseSeed::LossFreeScale;                                                           \
        run_reverse<M, I>(request);                                                                          \
    }
CORVANE_FOR_EACH_PAIR(CORVANE_DEFINE_PARAM_GRAD_)
#undef CORVANE_DEFINE_PARAM_GRAD_

namespace {
#define CORVANE_PARAM_GRAD_ROW_(mt, it, M, I) CORVANE_PAIR_TABLE_ROW(param_grad, mt, it, M, I)
const PairTable<ParamGradEntry> TABLE{{CORVANE_FOR_EACH_PAIR(CORVANE_PARAM_GRAD_ROW_)}};
#undef CORVANE_PARAM_GRAD_ROW_
}  // namespace

ParamGradEntry param_grad_entry(int32_t model_kind, int32_t instrument_kind) {
    return find_pair_entry(TABLE, model_kind, instrument_kind);
}

}  // namespace corvane
