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
#include "physics/constants.hpp"
#include "physics/plasma_data.hpp"
#include "physics/populations.hpp"
#include "physics/transfer.hpp"

namespace corvane {

// Planck spectral radiance B_lambda in W m^-3 sr^-1 (per metre of
// wavelength) at a wavelength in nm and a temperature in K: the kernels'
// own (physics::planck_radiance), bit for bit.
inline double blackbody_irradiance(double wavelength, double temperature) {
    return physics::planck_radiance<double>(wavelength, temperature);
}

namespace physics_detail {

// The ion's ionisation energy and levels; a missing one throws
// std::out_of_range naming the ion (atomic_data/lookups.hpp).
struct IonEntries {
    double limit;
    const std::vector<EnergyLevel>* levels;
};
inline IonEntries ion_entries(const std::string& ion) {
    const auto energy = IONIZATION_ENERGIES.find(ion);
    const auto levels = LEVELS.find(ion);
    if (energy == IONIZATION_ENERGIES.end() || levels == LEVELS.end())
        missing_ion(ion, energy != IONIZATION_ENERGIES.end(), levels != LEVELS.end());
    return {energy->second, &levels->second};
}

// The tables' partition function: levels in file order up to the first one at
// or above the ionisation energy.  A level at energy 0 adds its weight g,
// also where kT underflowed to 0 (Boltzmann factor 0 / 0, limit 1: the ground
// weight, down to the smallest temperature).
inline double partition_over(const IonEntries& entries, double temperature) {
    double u = 0.0;
    const double kT = temperature * physics::constants::k_B_eV;
    for (const EnergyLevel& level : *entries.levels) {
        if (level.energy >= entries.limit) break;
        u = u + (level.energy == 0.0 ? level.g : std::exp((-level.energy) / kT) * level.g);
    }
    return u;
}

inline double partition_function(const std::string& ion, double temperature) {
    return partition_over(ion_entries(ion), temperature);
}

// The Saha function from the lower stage's ionisation energy (eV) and the two
// partition functions: (2 / Lambda^3) u_upper / u_lower exp(-IE / kT), m^-3,
// with Lambda^2 = 2 pi hbar^2 / (m_e k_B T) the electron's squared thermal
// wavelength (the tables' own numerator, constants.hpp).
inline double saha_from_partitions(double ionisation_energy, double temperature, double u_upper, double u_lower) {
    namespace k = physics::constants;
    const double lam2 = k::saha_numerator_tables / (k::me_kB * temperature);
    const double lam = std::sqrt(lam2);
    const double c = std::pow(lam, 3.0);
    return (((2.0 / c) * u_upper) / u_lower) * std::exp(ionisation_energy / (temperature * (-k::k_B_eV)));
}

}  // namespace physics_detail

// U(T) = sum of g exp(-E/kT) over the ion's levels in file order, stopping at
// the first level at or above the ionisation energy.  Throws
// std::out_of_range naming the ion for an ion missing from either table.
inline double calculate_partition_function(const std::string& ion, double temperature) {
    return physics_detail::partition_function(ion, temperature);
}

// Saha function S (m^-3) with n(s+1) n_e / n(s) = S for s = level.  An ion
// missing from either table throws std::out_of_range naming it (and the
// symbol, when that is no element symbol).
inline double calculate_saha_function(const std::string& element, unsigned int level, double temperature) {
    const std::string lower = element + " " + to_roman(level + 1u);
    const std::string upper = element + " " + to_roman(level + 2u);
    const double ie = physics_detail::ion_entries(lower).limit;
    const double u_upper = physics_detail::partition_function(upper, temperature);
    const double u_lower = physics_detail::partition_function(lower, temperature);
    return physics_detail::saha_from_partitions(ie, temperature, u_upper, u_lower);
}

// The Saha chain of stages I to n + 1 of an element from the tables, by the
// operations of calculate_saha_function: ratio[s] = S_s / n_e with S_s the
// Saha function of stage s (physics/populations.hpp).  An ion missing from
// either table throws as calculate_saha_function does, the lowest first.
inline physics::SahaChain<double> table_saha_chain(const std::string& element, unsigned n, double temperature,
                                                   double electron_density) {
    physics::SahaChain<double> c;
    c.n = static_cast<int>(n);
    double limits[6] = {};
    for (unsigned s = 0; s <= n; ++s) {
        const physics_detail::IonEntries entries = physics_detail::ion_entries(element + " " + to_roman(s + 1u));
        limits[s] = entries.limit;
        c.u[s] = physics_detail::partition_over(entries, temperature);
    }
    c.p[0] = 1.0;
    c.sums[0] = 1.0;
    for (unsigned s = 0; s < n; ++s) {
        c.ratio[s] =
            physics_detail::saha_from_partitions(limits[s], temperature, c.u[s + 1], c.u[s]) / electron_density;
        c.p[s + 1] = c.p[s] * c.ratio[s];
        c.sums[s + 1] = c.sums[s] + c.p[s + 1];
    }
    return c;
}

// Saha-Boltzmann fractions of stages 0 .. n-1 (n = min(Z - 1, 5)), normalised
// over n + 1 stages; empty for hydrogen.
inline Eigen::VectorXd calculate_population_levels(const std::string& element, double temperature,
                                                   double electron_density) {
    const std::int32_t z = element_data(element).atomic_number;
    const unsigned n = physics::stage_count(z);
    Eigen::VectorXd fractions(static_cast<Eigen::Index>(n));
    if (n == 0) return fractions;
    physics::stage_fractions(table_saha_chain(element, n, temperature, electron_density), fractions.data());
    return fractions;
}

}  // namespace corvane
