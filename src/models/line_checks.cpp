#include "models/line_checks.hpp"

#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "atomic_data/databases.hpp"
#include "atomic_data/elements.hpp"
#include "atomic_data/lookups.hpp"
#include "atomic_data/number_text.hpp"
#include "atomic_data/refusal.hpp"
#include "models/model_checks.hpp"
#include "models/plasma_model.hpp"
#include "models/population_checks.hpp"
#include "physics/plasma_data.hpp"

namespace corvane {

namespace {

bool finite_non_negative(double v) { return std::isfinite(v) && v >= 0.0; }

[[noreturn]] void fail(const std::string& ion, std::size_t index, const EmissionLine& line, const char* rule,
                       double value) {
    throw Refused<std::invalid_argument>(ion + " line " + std::to_string(index) + " (" + number_text(line.wavelength) +
                                         " nm): " + rule + ", got " + number_text(value));
}

// Number of stages, from I up, whose levels and ionisation energy the
// populations of an element with `stages` populated stages need.
std::uint32_t stages_needed(const std::string& symbol, std::uint32_t stages, Populations populations) {
    if (stages == 0) return 0;                                     // hydrogen: no population at all
    if (populations == Populations::line_list) return stages + 1;  // every stage, the top one included
    // The emission: a missing top stage only ends the chain; helium's single
    // population matters only for its lines (it carries no charge).
    if (stages == 1 && LINES.find(symbol + " I") == LINES.end()) return 0;
    return stages;
}

// Whether a partition function over these levels has a term g exp(-E/kT) > 0:
// a level with g > 0 below the limit (the term is then > 0 at every
// temperature, unless exp underflows: E/kT > 745, far above the ground level
// at 0 eV of any physical ion).  The kernels' sum (physics::partition_sum)
// leaves out a level at or above the limit and goes on; the tables' sum
// (calculate_partition_function: the line list, the population fractions,
// the continuum) stops at the first one.
bool has_terms(const std::vector<EnergyLevel>& levels, double limit, bool stops_at_limit) {
    for (const EnergyLevel& level : levels) {
        if (level.energy >= limit) {
            if (stops_at_limit) return false;
            continue;
        }
        if (level.g > 0.0) return true;
    }
    return false;
}

std::string ion_list(const std::vector<std::string>& ions) {
    std::string text;
    for (const std::string& ion : ions) text += (text.empty() ? "" : ", ") + ion;
    return text;
}

// What the populations find wrong with the entries of one ion, in the order
// the message lists them.
enum Defect { neither, no_energy, no_levels, bad_energy, no_terms, no_terms_listed_first, defect_count };

const char* const defect_text[defect_count] = {
    "no ionisation energy or levels for ",
    "no ionisation energy for ",
    "no levels for ",
    "an ionisation energy that is not finite and > 0 for ",
    "no level with g > 0 below the ionisation energy (partition function 0) for ",
    "no level with g > 0 listed before its first level at or above the ionisation energy (partition function 0 "
    "from the tables) for ",
};

// The defect of stage s of an element with `stages` populated stages, or
// defect_count when its entries serve.  Every stage needed must be present.
// A populated stage (below the top one) must be usable too: the Saha ratio
// divides by its partition function (the line emission as well) and takes
// exp(-IE/kT) of its ionisation energy, which also bounds its levels; a
// partition function of 0 or an ionisation energy that is not finite and > 0
// makes the element's populations not a number.  The top stage only enters
// the last ratio's numerator: a partition function of 0 there leaves none of
// the element in it, as a missing top stage does, and its ionisation energy
// only bounds its levels.
Defect stage_defect(const std::string& ion, std::uint32_t s, std::uint32_t stages, Populations populations) {
    const auto ie = IONIZATION_ENERGIES.find(ion);
    const auto lv = LEVELS.find(ion);
    const bool energy = ie != IONIZATION_ENERGIES.end();
    const bool levels = lv != LEVELS.end() && !lv->second.empty();
    if (!energy && !levels) return neither;
    if (!energy) return no_energy;
    if (!levels) return no_levels;
    if (s >= stages) return defect_count;
    if (!(std::isfinite(ie->second) && ie->second > 0.0)) return bad_energy;
    if (!has_terms(lv->second, ie->second, false)) return no_terms;
    if (populations == Populations::line_list && !has_terms(lv->second, ie->second, true)) return no_terms_listed_first;
    return defect_count;
}

void check_element_data(const std::string& symbol, Populations populations) {
    const auto element = ELEMENT_DATA.find(symbol);
    if (element == ELEMENT_DATA.end()) return;
    const std::uint32_t stages = physics::stage_count(element->second.atomic_number);
    const std::uint32_t needed = stages_needed(symbol, stages, populations);
    std::vector<std::string> ions[defect_count];
    bool any = false;
    for (std::uint32_t s = 0; s < needed; ++s) {
        std::string ion = symbol + " " + to_roman(s + 1u);
        const Defect defect = stage_defect(ion, s, stages, populations);
        if (defect == defect_count) continue;
        ions[defect].push_back(std::move(ion));
        any = true;
    }
    if (!any) return;
    std::string found;
    for (int d = 0; d < defect_count; ++d)
        if (!ions[d].empty()) found += (found.empty() ? "" : " and ") + std::string(defect_text[d]) + ion_list(ions[d]);
    const bool nothing_loaded = LEVELS.empty() && IONIZATION_ENERGIES.empty() && LINES.empty();
    throw Refused<std::out_of_range>("element '" + symbol + "' has " + found +
                                     (nothing_loaded ? ": no database is loaded" : " in the loaded database") +
                                     "; load a database that has them");
}

}  // namespace

void check_model_symbols(const PlasmaModel& model) {
    for (const std::string& symbol : model.line_elements()) element_data(symbol);
}

void check_model_data(const PlasmaModel& model, Populations populations) {
    check_model_symbols(model);
    std::map<std::string, Populations> needs;
    for (const std::string& symbol : model.line_elements()) needs[symbol] = populations;
    for (const std::string& symbol : model.continuum_elements()) needs[symbol] = Populations::line_list;
    for (const auto& [symbol, need] : needs) check_element_data(symbol, need);
}

void check_model_lines(const PlasmaModel& model) {
    for (const std::string& symbol : model.line_elements()) {
        const auto element = ELEMENT_DATA.find(symbol);
        if (element == ELEMENT_DATA.end()) continue;
        const std::uint32_t stages = physics::stage_count(element->second.atomic_number);
        for (std::uint32_t s = 0; s < stages; ++s) {
            const std::string ion = symbol + " " + to_roman(s + 1u);
            const auto lines = LINES.find(ion);
            if (lines == LINES.end()) continue;
            for (std::size_t i = 0; i < lines->second.size(); ++i) {
                const EmissionLine& line = lines->second[i];
                if (!finite_non_negative(line.aki))
                    fail(ion, i, line, "A_ki must be finite and >= 0 (in s^-1)", line.aki);
                if (!finite_non_negative(line.stark_mult))
                    fail(ion, i, line, "Stark multiplier must be finite and >= 0", line.stark_mult);
            }
        }
    }
}

void check_model_and_lines(const PlasmaModel& model, Populations populations,
                           const std::vector<std::string>* kernel_elements) {
    check_plasma_state(model);
    check_model_data(model, populations);
    check_model_lines(model);
    check_model_populations(
        model, populations == Populations::emission ? PopulationUse::spectrum : PopulationUse::spectrum_and_line_list,
        kernel_elements);
}

}  // namespace corvane
