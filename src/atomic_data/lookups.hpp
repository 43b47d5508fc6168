#pragma once
// Lookups in the element table and the per-ion tables that name what they
// looked up when it is not there: the symbol or ion, quoted, and for a symbol
// that element symbols are case-sensitive.  Each refuses with std::out_of_range
// (IndexError in Python; atomic_data/refusal.hpp), never a bare
// "unordered_map::at".
#include <string>

#include "atomic_data/elements.hpp"

namespace corvane {

// "'fe' is not an element symbol (element symbols are case-sensitive: 'Fe')",
// or "'Xx' is not an element symbol (element symbols are case-sensitive, as in
// 'Fe' or 'Ca')" when no symbol matches up to case and surrounding blanks.
std::string unknown_symbol_text(const std::string& symbol);

// The record of `symbol`; throws std::out_of_range unknown_symbol_text(symbol)
// when the table lacks it.
const ElementData& element_data(const std::string& symbol);

// Throws std::out_of_range for an ion that IONIZATION_ENERGIES
// (has_energy false) or LEVELS (has_levels false) lacks, naming the ion, which
// table lacks it, and, when the ion's symbol (the text before its first blank)
// is no element symbol, that one; while no database is loaded it says so.
[[noreturn]] void missing_ion(const std::string& ion, bool has_energy, bool has_levels);

}  // namespace corvane
