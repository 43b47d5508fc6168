// Per-line Einstein-coefficient and Stark-width multipliers, applied in place
// to LINES.  A setter checks every entry of its argument before it changes
// any line, so a failing call leaves LINES as it was.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "atomic_data/databases.hpp"
#include "atomic_data/refusal.hpp"
#include "atomic_data/settings.hpp"

namespace corvane {

namespace {

// Throws std::runtime_error for an entry naming an ion that LINES lacks or
// giving the wrong number of factors.
void check_multipliers(const PerIonValues& multipliers) {
    for (const auto& [ion, factors] : multipliers) {
        const auto it = LINES.find(ion);
        if (it == LINES.end()) {
            throw Refused<std::runtime_error>("unknown ion '" + ion + "'");
        }
        const std::size_t n = it->second.size();
        if (factors.size() != n) {
            throw Refused<std::runtime_error>("expected " + std::to_string(n) + " factors for '" + ion + "', got " +
                                              std::to_string(factors.size()));
        }
    }
}

template <class Field>
PerIonValues collect(Field field) {
    PerIonValues result;
    for (const auto& [ion, lines] : LINES) {
        std::vector<double>& values = result[ion];
        values.reserve(lines.size());
        for (const EmissionLine& line : lines) values.push_back(line.*field);
    }
    return result;
}

}  // namespace

void set_aki_multipliers(const PerIonValues& multipliers) {
    check_multipliers(multipliers);
    for (const auto& [ion, factors] : multipliers) {
        std::vector<EmissionLine>& lines = LINES.find(ion)->second;
        for (std::size_t i = 0; i < lines.size(); ++i) lines[i].aki *= factors[i];
    }
}

void reset_aki() {
    for (auto& [ion, lines] : LINES) {
        const auto backup = LINES_BACKUP.find(ion);
        if (backup == LINES_BACKUP.end()) continue;
        const std::size_t n = std::min(lines.size(), backup->second.size());
        for (std::size_t i = 0; i < n; ++i) lines[i].aki = backup->second[i].aki;
    }
}

void set_stark_multipliers(const PerIonValues& multipliers) {
    check_multipliers(multipliers);
    for (const auto& [ion, factors] : multipliers) {
        std::vector<EmissionLine>& lines = LINES.find(ion)->second;
        for (std::size_t i = 0; i < lines.size(); ++i) lines[i].stark_mult = factors[i];
    }
}

void reset_stark() {
    for (auto& [ion, lines] : LINES) {
        for (EmissionLine& line : lines) line.stark_mult = 1.0;
    }
}

PerIonValues get_aki_values() { return collect(&EmissionLine::aki); }
PerIonValues get_aki_accuracies() { return collect(&EmissionLine::acc_fraction); }
PerIonValues get_stark_multipliers() { return collect(&EmissionLine::stark_mult); }

}  // namespace corvane
