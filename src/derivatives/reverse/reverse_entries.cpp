// The named entries of the five reverse families, their tables and lookups.
// The engine behind them is instantiated once per pair (derivatives/engine).
#include "derivatives/reverse/reverse_entries.hpp"

#include "derivatives/engine/engine.hpp"

namespace corvane {

// Expanded once per pair and family. The name joins family, model and instrument. The parameter
// list is spliced in with its own parentheses. The request expression is written in terms of those
// parameters, so it may name only them.
#define CORVANE_DEFINE_REVERSE_ENTRY_(mt, it, M, I, family, Entry, parameters, request) \
    void family##_##mt##_##it parameters { run_reverse<M, I>(request); }
// CORVANE_FOR_EACH_PAIR_WITH places the family's four fields after each pair's four, the order the
// entry macro expects.
#define CORVANE_DEFINE_REVERSE_FAMILY_(family, Entry, parameters, request) \
    CORVANE_FOR_EACH_PAIR_WITH(CORVANE_DEFINE_REVERSE_ENTRY_, (family, Entry, parameters, request))
// Expands every family of CORVANE_REVERSE_FAMILIES, so a family added there gets its entries here.
// The lookups below keep each table as a function-local static, built on first call.
CORVANE_REVERSE_FAMILIES(CORVANE_DEFINE_REVERSE_FAMILY_)
#undef CORVANE_DEFINE_REVERSE_FAMILY_
#undef CORVANE_DEFINE_REVERSE_ENTRY_

#define CORVANE_REVERSE_ROW_(mt, it, M, I, family, Entry, parameters, request) \
    CORVANE_PAIR_TABLE_ROW(family, mt, it, M, I)
#define CORVANE_DEFINE_REVERSE_LOOKUP_(family, Entry, parameters, request)                             \
    Entry family##_entry(int32_t model_kind, int32_t instrument_kind) {                                \
        static const PairTable<Entry> table{                                                           \
            {CORVANE_FOR_EACH_PAIR_WITH(CORVANE_REVERSE_ROW_, (family, Entry, parameters, request))}}; \
        return find_pair_entry(table, model_kind, instrument_kind);                                    \
    }
CORVANE_REVERSE_FAMILIES(CORVANE_DEFINE_REVERSE_LOOKUP_)
#undef CORVANE_DEFINE_REVERSE_LOOKUP_
#undef CORVANE_REVERSE_ROW_

}  // namespace corvane
