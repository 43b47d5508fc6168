// The check of the populations refuses a state exactly where the road's own
// computation cannot form them: at every state of the refusal table (the
// cold states, an extreme temperature or electron density, unusable levels
// and ionisation energies, hydrogen and helium alone) and over a sweep of
// states, each road's check refuses where, and only where, the populations
// that road's computation forms are not finite or all 0 (their sum
// overflowed), or 0 (or a density above MAX_ELEMENT_DENSITY) where they
// divide: the line emission's plan
// (physics::plan_emission) for the spectrum, the model's stage fractions,
// charge sum and element densities (LTEModel) for the line list, the
// fractions and the densities.  Fault guarded: a check that forms the
// populations by arithmetic of its own, which a change to a road leaves
// behind, turning a refusal into a NaN or a silent zero (or refusing states
// the road forms).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "atomic_data/databases.hpp"
#include "models/models.hpp"
#include "models/population_checks.hpp"
#include "physics/line_emission.hpp"
#include "physics/physics_functions.hpp"
#include "physics/plasma_data.hpp"
#include "saved_tables.hpp"

using namespace corvane;

namespace {

using Ratios = std::map<std::string, double>;

bool usable_density(double n) { return n <= MAX_ELEMENT_DENSITY; }  // false for NaN and inf

// An element's stage fractions as a road returns them, f_j = p_j / (p_0 + ...
// + p_n) with p_0 = 1: finite, and the neutral stage's 1 / sum > 0 (a sum past
// the largest double leaves every fraction 0, a silent zero).
bool usable_fractions(const double* f, std::uint32_t n) {
    for (std::uint32_t j = 0; j < n; ++j)
        if (!std::isfinite(f[j])) return false;
    return n == 0 || f[0] > 0.0;
}

// Ca and Na with stages I to VI, He and Li with all theirs, each stage a
// ground level and two excited ones below its ionisation energy; one line for
// each of Ca I, Ca II, Na I, He I and Li I.
class PopulationRoads : public SavedTables {
protected:
    void SetUp() override {
        const std::map<std::string, std::vector<double>> energies = {
            {"Ca", {6.113, 11.872, 50.913, 67.27, 84.5, 108.78}},
            {"Na", {5.139, 47.286, 71.62, 98.91, 138.4, 172.18}},
            {"He", {24.587, 54.418}},
            {"Li", {5.392, 75.64, 122.45}},
        };
        LINES.clear();
        LEVELS.clear();
        IONIZATION_ENERGIES.clear();
        for (const auto& [symbol, limits] : energies) {
            for (std::size_t s = 0; s < limits.size(); ++s) {
                const std::string ion = symbol + " " + to_roman(static_cast<unsigned>(s) + 1u);
                IONIZATION_ENERGIES[ion] = limits[s];
                LEVELS[ion] = {{s % 2 == 0 ? 1.0 : 3.0, 0.0}, {3.0, 0.4 * limits[s]}, {5.0, 0.8 * limits[s]}};
            }
        }
        for (const char* ion : {"Ca I", "Ca II", "Na I", "He I", "Li I"}) {
            const double e_k = 0.4 * IONIZATION_ENERGIES[ion];
            LINES[ion] = {
                EmissionLine{1239.84198 / e_k, 1e7, 0.0, e_k, 1.0, 3.0, 1e17, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.1, 1.0}};
        }
    }

    // The data cases of the refusal table: values the loader takes from
    // which no state near the reference forms the populations.
    static void unusable(const std::string& variant) {
        if (variant == "g 1e-300 on every Ca I level") {
            for (EnergyLevel& level : LEVELS["Ca I"]) level.g = 1e-300;
        } else if (variant == "Ca I levels at 900+ eV under a 2000 eV limit") {
            for (EnergyLevel& level : LEVELS["Ca I"]) level.energy += 900.0;
            IONIZATION_ENERGIES["Ca I"] = 2000.0;
        } else if (variant == "first ionisation energies of 1e5 and 2e5 eV") {
            IONIZATION_ENERGIES["Ca I"] = 1e5;
            IONIZATION_ENERGIES["Na I"] = 2e5;
        }
    }
};

// Which populations reach a result, as the road divides: the symbols with
// lines, with a charged stage below the top one (lithium on), or all.
bool has_lines(const std::string& symbol) {
    for (unsigned s = 0; s < 5; ++s)
        if (LINES.count(symbol + " " + to_roman(s + 1u)) > 0) return true;
    return false;
}

// The array kernels: the line emission's own plan at the model's state.
bool kernels_form(const LTEModel& m) {
    std::vector<std::string> symbols;
    std::vector<double> ratios;
    for (const auto& [symbol, ratio] : m.element_ratio) {
        symbols.push_back(symbol);
        ratios.push_back(ratio);
    }
    const physics::PlasmaData data = physics::build_data_from_elements(symbols, 1e-5);
    const double grid[2] = {100.0, 5000.0};
    physics::EmissionPlan<double> plan;
    physics::plan_emission<double>(m.temperature, m.electron_density, m.length, ratios.data(),
                                   static_cast<int>(symbols.size()), &data, grid, 2, nullptr, nullptr, plan);
    const std::size_t stride = static_cast<std::size_t>(data.max_stages) + 1;
    for (std::size_t e = 0; e < symbols.size(); ++e) {
        // The populations of an element reach the charge sum (lithium on) or its lines (helium).
        if (data.n_stages[e] < 2 && !has_lines(symbols[e])) continue;
        if (!usable_fractions(plan.populations.data() + e * stride, data.n_stages[e])) return false;
    }
    for (const physics::GroupRecord<double>& group : plan.groups)
        if (!usable_density(group.n_el) || !(std::isfinite(group.U) && group.U > 0.0)) return false;
    return true;
}

// The tables: the model's stage fractions, and the densities it divides
// (the elements with lines, lithium on, or all) with the partition functions
// of the stages with lines.
enum class Densities { none, with_lines, with_ions, all };

bool tables_form(const LTEModel& m, Densities densities) {
    const auto fractions = m.get_population_fractions();
    for (const auto& [symbol, f] : fractions)
        if (!usable_fractions(f.data(), static_cast<std::uint32_t>(f.size()))) return false;
    if (densities == Densities::none) return true;
    const auto n_el = m._calculate_element_fractions();
    for (const auto& [symbol, n] : n_el) {
        const std::uint32_t stages = physics::stage_count(ELEMENT_DATA.at(symbol).atomic_number);
        const bool divides = densities == Densities::all || (densities == Densities::with_ions && stages >= 2) ||
                             (densities == Densities::with_lines && has_lines(symbol));
        if (divides && !usable_density(n)) return false;
        if (densities != Densities::with_lines) continue;
        for (std::uint32_t s = 0; s < stages; ++s) {
            const std::string ion = symbol + " " + to_roman(s + 1u);
            if (LINES.count(ion) == 0) continue;
            const double u = calculate_partition_function(ion, m.temperature);
            if (!(std::isfinite(u) && u > 0.0)) return false;
        }
    }
    return true;
}

bool refused(const LTEModel& m, PopulationUse use) {
    try {
        check_model_populations(m, use);
    } catch (const std::invalid_argument&) {
        return true;
    } catch (const std::out_of_range&) {
        return true;
    }
    return false;
}

struct Road {
    const char* name;
    PopulationUse use;
    bool (*forms)(const LTEModel&);
};

const Road ROADS[] = {
    {"spectrum (kernels)", PopulationUse::spectrum, [](const LTEModel& m) { return kernels_form(m); }},
    {"line list (tables)", PopulationUse::line_list,
     [](const LTEModel& m) { return tables_form(m, Densities::with_lines); }},
    {"stage fractions", PopulationUse::stage_fractions,
     [](const LTEModel& m) { return tables_form(m, Densities::none); }},
    {"continuum densities", PopulationUse::element_densities,
     [](const LTEModel& m) { return tables_form(m, Densities::with_ions); }},
    {"element densities", PopulationUse::all_element_densities,
     [](const LTEModel& m) { return tables_form(m, Densities::all); }},
};

const Ratios CA_NA = {{"Ca", 0.6}, {"Na", 0.4}};

struct TableCase {
    const char* variant;
    Ratios ratios;
    double T, ne;
    // The roads that refuse (in ROADS' order); the others form finite populations.
    bool refuses[5];
};

// The refusal table of the Python tests (test_populations.py), with states
// beside it that every road forms.
const TableCase TABLE[] = {
    {"", CA_NA, 20.0, 1e23, {true, true, false, true, true}},     // no element ionises: charge sum 0
    {"", CA_NA, 100.0, 1e23, {true, true, false, true, true}},    // densities above 2^511
    {"", CA_NA, 1e300, 1e23, {true, true, true, true, true}},     // 2 / Lambda^3 overflows
    {"", CA_NA, 9000.0, 1e-310, {true, true, true, true, true}},  // the ratio over n_e overflows
    {"g 1e-300 on every Ca I level", CA_NA, 9000.0, 1e23, {true, true, true, true, true}},
    {"Ca I levels at 900+ eV under a 2000 eV limit", CA_NA, 9000.0, 1e23, {true, true, true, true, true}},
    {"first ionisation energies of 1e5 and 2e5 eV", CA_NA, 9000.0, 1e23, {true, true, false, true, true}},
    {"", {{"He", 1.0}}, 1e4, 1e23, {true, true, false, false, true}},
    {"", {{"H", 0.5}, {"He", 0.5}}, 1e4, 1e23, {true, true, false, false, true}},
    {"", {{"H", 1.0}}, 1e4, 1e23, {false, false, false, false, true}},
    {"", CA_NA, 9000.0, 1e23, {false, false, false, false, false}},
    {"", {{"H", 1.0}, {"Li", 1.0}}, 3000.0, 1e20, {false, false, false, false, false}},
    {"", {{"Ca", 1.0}, {"He", 0.5}}, 50000.0, 1e25, {false, false, false, false, false}},
};

}  // namespace

// Each state of the table is refused on the roads that cannot form its
// populations, by the check and by the road's own computation alike, and
// computes on the others.
TEST_F(PopulationRoads, TheRefusalTableIsTheRoadsOwnComputation) {
    for (const TableCase& t : TABLE) {
        SetUp();
        unusable(t.variant);
        const LTEModel m(t.ratios, t.T, t.ne, 1e-3);
        for (std::size_t r = 0; r < 5; ++r) {
            SCOPED_TRACE(std::string(ROADS[r].name) + " " + t.variant + " T = " + std::to_string(t.T) +
                         " ne = " + std::to_string(t.ne));
            EXPECT_EQ(refused(m, ROADS[r].use), t.refuses[r]);
            EXPECT_EQ(ROADS[r].forms(m), !t.refuses[r]);
        }
    }
}

// Over states from 1e-3 K to 1e300 K and electron densities from 1e-310 to
// 1e300 m^-3, and more densely over 1e3-1e6 K and 1e15-1e28 m^-3, for every
// data case and composition: each road's check refuses exactly where that
// road's computation does not form its populations.  Both outcomes occur on
// every road.
TEST_F(PopulationRoads, EveryRoadRefusesExactlyWhereItsComputationFails) {
    const char* variants[] = {"", "g 1e-300 on every Ca I level", "Ca I levels at 900+ eV under a 2000 eV limit",
                              "first ionisation energies of 1e5 and 2e5 eV"};
    const Ratios compositions[] = {
        CA_NA, {{"Ca", 1.0}}, {{"Na", 1.0}, {"He", 0.5}}, {{"Li", 1.0}, {"H", 1.0}}, {{"H", 1.0}, {"He", 1.0}}};
    std::vector<std::pair<double, double>> states;
    for (int i = 0; i <= 36; ++i)
        for (int j = 0; j <= 24; ++j)
            states.emplace_back(std::pow(10.0, -3.0 + i * (303.0 / 36.0)), std::pow(10.0, -310.0 + j * (610.0 / 24.0)));
    for (int i = 0; i <= 24; ++i)
        for (int j = 0; j <= 26; ++j)
            states.emplace_back(std::pow(10.0, 3.0 + i * 0.125), std::pow(10.0, 15.0 + j * 0.5));
    int counts[5][2] = {};
    for (const char* variant : variants) {
        SetUp();
        unusable(variant);
        for (const auto& [T, ne] : states) {
            for (const Ratios& ratios : compositions) {
                const LTEModel m(ratios, T, ne, 1e-3);
                for (std::size_t r = 0; r < 5; ++r) {
                    const bool refuses = refused(m, ROADS[r].use);
                    ASSERT_EQ(refuses, !ROADS[r].forms(m))
                        << ROADS[r].name << " " << variant << " T = " << T << " ne = " << ne;
                    ++counts[r][refuses ? 1 : 0];
                }
            }
        }
    }
    for (std::size_t r = 0; r < 5; ++r) {
        EXPECT_GT(counts[r][0], 0) << ROADS[r].name;
        EXPECT_GT(counts[r][1], 0) << ROADS[r].name;
    }
}
