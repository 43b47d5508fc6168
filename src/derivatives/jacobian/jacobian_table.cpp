// The twenty Jacobian entries, their tables and lookups.  The passes behind
// them compile per model (jacobian_<model>.cpp).
#include <array>
#include <iterator>

#include "derivatives/jacobian/jacobian_entries.hpp"
#include "derivatives/jacobian/tangent_pass.hpp"

// Marks the column and block passes of every pair extern, so this file refers to the
// instantiations compiled per model instead of instantiating the dual-number pipeline again here.
CORVANE_FOR_EACH_PAIR(CORVANE_DECLARE_TANGENT_PASSES)

namespace corvane {

// Each named entry forwards to the single-seed pass (N = 1): d_params holds one seed of n_params
// values, and dy_sim receives one tangent of n_out values.
#define CORVANE_DEFINE_JACOBIAN_(mt, it, M, I)                                                               \
    void jacobian_##mt##_##it(double* params, double* d_params, const double* aki, const double* stark_mult, \
                              const EnzymeConstData* const_data, double* y_sim, double* dy_sim) {            \
        jacobian_detail::column<M, I>(params, d_params, aki, stark_mult, const_data, y_sim, dy_sim);         \
    }
CORVANE_FOR_EACH_PAIR(CORVANE_DEFINE_JACOBIAN_)
#undef CORVANE_DEFINE_JACOBIAN_

namespace {

#define CORVANE_JACOBIAN_ROW_(mt, it, M, I) CORVANE_PAIR_TABLE_ROW(jacobian, mt, it, M, I)
// The table that jacobian_entry searches. Its rows come from the same pair list as the entries
// above, so every defined entry has a row.
const PairTable<JacobianEntry> ENTRIES{{CORVANE_FOR_EACH_PAIR(CORVANE_JACOBIAN_ROW_)}};
#undef CORVANE_JACOBIAN_ROW_

// One table per block width, in the order of JACOBIAN_BLOCK_WIDTHS.
#define CORVANE_JACOBIAN_BLOCK_ROW_(mt, it, M, I) {M::kind, I::kind, &jacobian_detail::block<M, I, WIDTH>},
// The row macro reads WIDTH when each table expands. Redefining WIDTH before each table makes its
// rows point at block<M, I, 6>, then at block<M, I, 9>, then at block<M, I, 12>.
#define WIDTH 6
const PairTable<JacobianBlockEntry> BLOCKS_6{{CORVANE_FOR_EACH_PAIR(CORVANE_JACOBIAN_BLOCK_ROW_)}};
#undef WIDTH
#define WIDTH 9
const PairTable<JacobianBlockEntry> BLOCKS_9{{CORVANE_FOR_EACH_PAIR(CORVANE_JACOBIAN_BLOCK_ROW_)}};
#undef WIDTH
#define WIDTH 12
const PairTable<JacobianBlockEntry> BLOCKS_12{{CORVANE_FOR_EACH_PAIR(CORVANE_JACOBIAN_BLOCK_ROW_)}};
#undef WIDTH
#undef CORVANE_JACOBIAN_BLOCK_ROW_
// Position i must hold the table for JACOBIAN_BLOCK_WIDTHS[i], because jacobian_block_entry pairs
// the two arrays by index.
const std::array<const PairTable<JacobianBlockEntry>*, 3> BLOCKS{&BLOCKS_6, &BLOCKS_9, &BLOCKS_12};
// Breaks the build if the widths change without a matching table here and matching instantiations
// in tangent_pass.hpp.
static_assert(std::size(JACOBIAN_BLOCK_WIDTHS) == 3 && JACOBIAN_BLOCK_WIDTHS[0] == 6 && JACOBIAN_BLOCK_WIDTHS[1] == 9 &&
                  JACOBIAN_BLOCK_WIDTHS[2] == 12,
              "one table per block width, and one instantiation (tangent_pass.hpp)");

}  // namespace

JacobianEntry jacobian_entry(int32_t model_kind, int32_t instrument_kind) {
    return find_pair_entry(ENTRIES, model_kind, instrument_kind);
}

// Matches width exactly and never rounds it up. A width of 9 selects BLOCKS_9. A width of 8
// matches none and returns null, even though jacobian_block_width(8) is 9.
JacobianBlockEntry jacobian_block_entry(int32_t model_kind, int32_t instrument_kind, std::size_t width) {
    for (std::size_t i = 0; i < BLOCKS.size(); ++i)
        if (JACOBIAN_BLOCK_WIDTHS[i] == width) return find_pair_entry(*BLOCKS[i], model_kind, instrument_kind);
    return nullptr;
}

}  // namespace corvane
