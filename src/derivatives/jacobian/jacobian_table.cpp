// Dispatch of the Jacobian entries over (model kind, instrument kind).
#include "derivatives/jacobian/jacobian_entries.hpp"

namespace corvane {
namespace {

// Row index = model kind; row 1 (never produced) is null.
template <class Fn>
Fn lookup(const Fn* const (&rows)[6], int32_t model_kind, int32_t instrument_kind) {
    if (model_kind < 0 || model_kind >= 6 || instrument_kind < 0 || instrument_kind >= 4) return nullptr;
    const Fn* row = rows[model_kind];
    return row ? row[instrument_kind] : nullptr;
}

const JacobianEntry* const ENTRY_ROWS[6] = {JACOBIAN_LTE_ROW,      nullptr,
                                            JACOBIAN_LAYERS_ROW,   JACOBIAN_TIME_INTEGRATED_ROW,
                                            JACOBIAN_TWO_TIME_ROW, JACOBIAN_SHARED_LAYERS_ROW};
const JacobianBlockEntry* const BLOCK_ROWS[6] = {JACOBIAN_BLOCK_LTE_ROW,      nullptr,
                                                 JACOBIAN_BLOCK_LAYERS_ROW,   JACOBIAN_BLOCK_TIME_INTEGRATED_ROW,
                                                 JACOBIAN_BLOCK_TWO_TIME_ROW, JACOBIAN_BLOCK_SHARED_LAYERS_ROW};

}  // namespace

JacobianEntry jacobian_entry(int32_t model_kind, int32_t instrument_kind) {
    return lookup(ENTRY_ROWS, model_kind, instrument_kind);
}

JacobianBlockEntry jacobian_block_entry(int32_t model_kind, int32_t instrument_kind) {
    return lookup(BLOCK_ROWS, model_kind, instrument_kind);
}

}  // namespace corvane
