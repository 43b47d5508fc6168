#pragma once
// Physics functions straight from the global tables: blackbody radiance,
// partition function, Saha function and the ion-stage fractions of one
// element.  They serve queries (population fractions, line lists, the
// narrowest line width) and Python callers, not the per-wavelength loops.
#include <cmath>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "atomic_data/databases.hpp"
#include "atomic_data/elements.hpp"
#include "atomic_data/lookups.hpp"

namespace corvane {

// Planck spectral radiance B_lambda in W m^-3 sr^-1 (per metre of
// wavelength) at a wavelength in nm and a temperature in K.
inline double blackbody_irradiance(double wavelength, double temperature) {
    const double lam = wavelength * 1e-09;
    const double p = std::pow(lam, 5.0);
    const double x = 1.9864458571489286e-25 / ((lam * 1.380649e-23) * temperature);
    return (1.1910429723971884e-16 / p) / (std::exp(x) - 1.0);
}

namespace physics_detail {

// The ion's ionisation energy and levels; a missing one throws
// std::out_of_range naming `who` and the ion (atomic_data/lookups.hpp).
struct IonEntries {
    double limit;
    const std::vector<EnergyLevel>* levels;
};
inline IonEntries ion_entries(const std::string& ion, const char* who) {
    const auto energy = IONIZATION_ENERGIES.find(ion);
    const auto levels = LEVELS.find(ion);
    if (energy == IONIZATION_ENERGIES.end() || levels == LEVELS.end())
        missing_ion(who, ion, energy != IONIZATION_ENERGIES.end(), levels != LEVELS.end());
    return {energy->second, &levels->second};
}

inline double partition_function(const std::string& ion, double temperature, const char* who) {
    const IonEntries entries = ion_entries(ion, who);
    double u = 0.0;
    const double kT = temperature * 8.617333262e-05;
    for (const EnergyLevel& level : *entries.levels) {
        if (level.energy >= entries.limit) break;
        u = u + std::exp((-level.energy) / kT) * level.g;
    }
    return u;
}

}  // namespace physics_detail

// U(T) = sum of g exp(-E/kT) over the ion's levels in file order, stopping at
// the first level at or above the ionisation energy.  Throws
// std::out_of_range naming the ion for an ion missing from either table.
inline double calculate_partition_function(const std::string& ion, double temperature) {
    return physics_detail::partition_function(ion, temperature, "calculate_partition_function");
}

// Saha function S (m^-3) with n(s+1) n_e / n(s) = S for s = level.  An ion
// missing from either table throws std::out_of_range naming it (and the
// symbol, when that is no element symbol).
inline double calculate_saha_function(const std::string& element, unsigned int level, double temperature) {
    static const char* const who = "calculate_saha_function";
    const std::string lower = element + " " + to_roman(level + 1u);
    const std::string upper = element + " " + to_roman(level + 2u);
    const double ie = physics_detail::ion_entries(lower, who).limit;
    const double lam2 = 6.987666833373484e-68 / (1.2576861498092276e-53 * temperature);
    const double lam = std::sqrt(lam2);
    const double c = std::pow(lam, 3.0);
    const double u_upper = physics_detail::partition_function(upper, temperature, who);
    const double u_lower = physics_detail::partition_function(lower, temperature, who);
    return (((2.0 / c) * u_upper) / u_lower) * std::exp(ie / (temperature * (-8.617333262e-05)));
}

// Saha-Boltzmann fractions of stages 0 .. n-1 (n = min(Z - 1, 5)), normalised
// over n + 1 stages; empty for hydrogen.
template <class S = double>
inline Eigen::Matrix<S, Eigen::Dynamic, 1> calculate_population_levels(const std::string& element, S temperature,
                                                                       S electron_density) {
    const std::int32_t z = element_data(element, "calculate_population_levels").atomic_number;
    const unsigned zm1 = static_cast<unsigned>(z) - 1u;
    const unsigned n = zm1 < 5u ? zm1 : 5u;
    Eigen::Matrix<S, Eigen::Dynamic, 1> fractions(static_cast<Eigen::Index>(n));
    if (n == 0) return fractions;
    S r[6];
    r[0] = 1.0;
    S sum = 1.0;
    for (unsigned s = 0; s < n; ++s) {
        r[s + 1] = r[s] * (calculate_saha_function(element, s, temperature) / electron_density);
        sum = sum + r[s + 1];
    }
    for (unsigned s = 0; s < n; ++s) fractions[s] = r[s] / sum;
    return fractions;
}

}  // namespace corvane
