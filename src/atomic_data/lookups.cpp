/*
 * Builds the refusal texts for failed element and ion lookups and throws them as
 * Refused<std::out_of_range>. element_data finds a symbol in ELEMENT_DATA, and on a miss its text
 * suggests the case-folded symbol when that one exists. missing_ion always throws. It says either
 * that no database is loaded or which table lacks the ion, and it adds the symbol text when the
 * ion's leading word is no element.
 */
#include "atomic_data/lookups.hpp"

#include <cctype>
#include <stdexcept>

#include "atomic_data/databases.hpp"
#include "atomic_data/refusal.hpp"

namespace corvane {

namespace {

// The symbol with its surrounding blanks removed and its letters folded to
// the table's case (first upper, the rest lower).
std::string folded(const std::string& symbol) {
    const std::size_t first = symbol.find_first_not_of(" \t");
    // An empty or all-blank symbol folds to "", so its hint falls back to the examples.
    if (first == std::string::npos) return "";
    const std::size_t last = symbol.find_last_not_of(" \t");
    std::string s = symbol.substr(first, last - first + 1);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        s[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
    }
    return s;
}

}  // namespace

std::string unknown_symbol_text(const std::string& symbol) {
    const std::string near = folded(symbol);
    // The folded form is offered only when it differs from the input and names an element: "fe"
    // becomes "Fe" and gets ": 'Fe'", while "Xx" gets the examples.
    const std::string hint =
        near != symbol && ELEMENT_DATA.count(near) > 0 ? ": '" + near + "'" : ", as in 'Fe' or 'Ca'";
    return "'" + symbol + "' is not an element symbol (element symbols are case-sensitive" + hint + ")";
}

const ElementData& element_data(const std::string& symbol) {
    const auto it = ELEMENT_DATA.find(symbol);
    if (it == ELEMENT_DATA.end()) throw Refused<std::out_of_range>(unknown_symbol_text(symbol));
    return it->second;
}

void missing_ion(const std::string& ion, bool has_energy, bool has_levels) {
    const char* lacks = !has_energy && !has_levels ? "no ionisation energy or levels"
                        : !has_energy              ? "no ionisation energy"
                                                   : "no levels";
    // All three global tables empty is taken to mean nothing has been loaded.
    std::string text = LINES.empty() && LEVELS.empty() && IONIZATION_ENERGIES.empty()
                           ? "there is no ion '" + ion + "': no database is loaded; call load_databases() first"
                           : "the loaded database has " + std::string(lacks) + " for ion '" + ion + "'";
    // "Fe I" gives "Fe"; an ion with no blank keeps the whole string, because npos as a length
    // takes the rest.
    const std::string symbol = ion.substr(0, ion.find(' '));
    if (ELEMENT_DATA.count(symbol) == 0) text += "; " + unknown_symbol_text(symbol);
    throw Refused<std::out_of_range>(text);
}

}  // namespace corvane
