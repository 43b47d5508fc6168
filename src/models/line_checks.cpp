#include "models/line_checks.hpp"

#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "atomic_data/databases.hpp"
#include "atomic_data/elements.hpp"
#include "atomic_data/number_text.hpp"
#include "models/model_checks.hpp"
#include "models/plasma_model.hpp"
#include "physics/plasma_data.hpp"

namespace corvane {

namespace {

bool finite_non_negative(double v) { return std::isfinite(v) && v >= 0.0; }

[[noreturn]] void fail(const char* who, const std::string& ion, std::size_t index, const EmissionLine& line,
                       const char* rule, double value) {
    throw std::invalid_argument(std::string(who) + ": " + ion + " line " + std::to_string(index) + " (" +
                                number_text(line.wavelength) + " nm): " + rule + ", got " + number_text(value));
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

std::string ion_list(const std::vector<std::string>& ions) {
    std::string text;
    for (const std::string& ion : ions) text += (text.empty() ? "" : ", ") + ion;
    return text;
}

void check_element_data(const std::string& symbol, Populations populations, const char* who) {
    const auto element = ELEMENT_DATA.find(symbol);
    if (element == ELEMENT_DATA.end()) return;
    const std::uint32_t needed =
        stages_needed(symbol, physics::stage_count(element->second.atomic_number), populations);
    std::vector<std::string> neither, no_energy, no_levels;
    for (std::uint32_t s = 0; s < needed; ++s) {
        std::string ion = symbol + " " + to_roman(s + 1u);
        const bool energy = IONIZATION_ENERGIES.find(ion) != IONIZATION_ENERGIES.end();
        const auto lv = LEVELS.find(ion);
        const bool levels = lv != LEVELS.end() && !lv->second.empty();
        if (!energy && !levels)
            neither.push_back(std::move(ion));
        else if (!energy)
            no_energy.push_back(std::move(ion));
        else if (!levels)
            no_levels.push_back(std::move(ion));
    }
    if (neither.empty() && no_energy.empty() && no_levels.empty()) return;
    std::string missing;
    const auto add = [&missing](const char* what, const std::vector<std::string>& ions) {
        if (!ions.empty()) missing += (missing.empty() ? "" : " and ") + std::string(what) + ion_list(ions);
    };
    add("no ionisation energy or levels for ", neither);
    add("no ionisation energy for ", no_energy);
    add("no levels for ", no_levels);
    const bool nothing_loaded = LEVELS.empty() && IONIZATION_ENERGIES.empty() && LINES.empty();
    throw std::out_of_range(std::string(who) + ": element '" + symbol + "' has " + missing +
                            (nothing_loaded ? ": no database is loaded" : " in the loaded database") +
                            "; load a database that has them");
}

}  // namespace

void check_model_data(const PlasmaModel& model, const char* who, Populations populations) {
    std::map<std::string, Populations> needs;
    for (const std::string& symbol : model.line_elements()) needs[symbol] = populations;
    for (const std::string& symbol : model.continuum_elements()) needs[symbol] = Populations::line_list;
    for (const auto& [symbol, need] : needs) check_element_data(symbol, need, who);
}

void check_model_lines(const PlasmaModel& model, const char* who) {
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
                    fail(who, ion, i, line, "A_ki must be finite and >= 0 (in s^-1)", line.aki);
                if (!finite_non_negative(line.stark_mult))
                    fail(who, ion, i, line, "Stark multiplier must be finite and >= 0", line.stark_mult);
            }
        }
    }
}

void check_model_and_lines(const PlasmaModel& model, const char* who, Populations populations) {
    check_plasma_state(model, who);
    check_model_data(model, who, populations);
    check_model_lines(model, who);
}

}  // namespace corvane
