#pragma once
// Flat, index-addressed snapshot of the atomic data of one ordered element
// list: what the array kernels (populations, line emission) read instead of
// the global per-ion tables.
#include <cstdint>
#include <string>
#include <vector>

#include "atomic_data/databases.hpp"

namespace corvane::physics {

// Levels of one ion stage.  Levels at or above ionization_limit (eV) are left
// out of the partition function (the sum goes on past them).
struct IonLevels {
    std::int32_t n_levels = 0;
    double ionization_limit = 0.0;  // eV
    std::vector<double> g;          // statistical weights, table order
    std::vector<double> energies;   // eV, table order
};

// One ion-line group: the lines of one (element, stage), in file order.
struct IonLineData {
    std::int32_t element_index = 0;
    std::int32_t stage = 0;    // 0 = neutral ("Fe I")
    double atomic_mass = 0.0;  // u
    std::vector<EmissionLine> lines;
};

// Element e has entries for stages 0..n_stages[e] at ion_offsets[e] + s in
// ion_levels and ionization_energies; only stages below n_stages[e] receive a
// population fraction or a line group.
struct PlasmaData {
    std::int32_t n_elements = 0;
    std::vector<double> atomic_masses;         // u, per element
    std::vector<std::uint32_t> n_stages;       // min(Z - 1, 5), per element
    std::int32_t max_stages = 0;               // largest n_stages (0 when empty)
    std::vector<IonLevels> ion_levels;         // per element and stage
    std::vector<std::int32_t> ion_offsets;     // per element: index of its stage 0
    std::vector<double> ionization_energies;   // eV; 1e30 where absent and for the top stage
    std::vector<IonLineData> ion_line_groups;  // line order: element, then stage
    double accuracy = 0.001;                   // fraction of the strongest peak

    // Total number of lines over all groups (length of the per-line arrays).
    std::int64_t total_lines() const;
};

// The element entries alone (masses, stage counts, levels and ionisation
// energies) of build_data_from_elements, without the line groups: what the
// populations read (physics/populations.hpp).  accuracy keeps its default.
PlasmaData build_level_data(const std::vector<std::string>& elements);

// Copies what the kernels need of ELEMENT_DATA, LEVELS, IONIZATION_ENERGIES
// and LINES for these symbols, in this order (no sorting, repeats kept).
// Throws std::out_of_range naming a symbol that is no element (atomic_data/lookups.hpp).
PlasmaData build_data_from_elements(const std::vector<std::string>& elements, double accuracy);

// Number of ion stages that receive a population fraction: min(Z - 1, 5).
inline std::uint32_t stage_count(std::int32_t atomic_number) {
    const std::uint32_t zm1 = static_cast<std::uint32_t>(atomic_number) - 1u;
    return zm1 < 5u ? zm1 : 5u;
}

}  // namespace corvane::physics
