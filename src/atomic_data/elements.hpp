#pragma once
// Constant element table: symbol ("Fe") -> atomic number and atomic mass (u).
#include <cstdint>
#include <string>
#include <unordered_map>

namespace corvane {

struct ElementData {
    std::int32_t atomic_number;  // Z, 1..118
    double atomic_mass;          // unified atomic mass units
};

// 118 entries, "H" .. "Og"; lookups with at() throw std::out_of_range "unordered_map::at".
extern const std::unordered_map<std::string, ElementData> ELEMENT_DATA;

}  // namespace corvane
