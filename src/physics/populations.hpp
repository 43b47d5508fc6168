#pragma once
// Partition functions and Saha-Boltzmann ion-stage fractions of the array
// kernels, templated over the scalar type (double, or a dual number).
#include <array>
#include <cmath>
#include <cstdint>

#include "physics/constants.hpp"
#include "physics/plasma_data.hpp"

namespace corvane::physics {

// Partition function of one stage at kT (eV): levels at or above the stage's
// ionisation limit are left out and the sum goes on past them.
template <class S>
inline S partition_sum(const IonLevels& levels, const S& kT) {
    using std::exp;
    S u = 0.0;
    for (std::int32_t j = 0; j < levels.n_levels; ++j) {
        const double e = levels.energies[j];
        if (e >= levels.ionization_limit) continue;
        u = u + exp((-e) / kT) * levels.g[j];
    }
    return u;
}

// Saha-Boltzmann fractions of stages 0..n_stages-1 of one element, normalised
// over n_stages + 1 stages (the top stage only enters the sum).  Writes
// out[0..n_stages-1] and nothing else; n_stages <= 5.
template <class S>
inline void population_levels(const PlasmaData* data, int element, S T, S electron_density, S* out, int n_stages) {
    using std::exp;
    using std::pow;
    using std::sqrt;
    if (n_stages <= 0) return;
    const std::int32_t o = data->ion_offsets[element];
    const S kT = T * constants::k_B_eV;
    const S lam2 = constants::saha_numerator / (constants::me_kB * T);
    const S lam = sqrt(lam2);
    const S lam3 = pow(lam, 3.0);
    std::array<S, 6> p{};  // scratch: P_0 .. P_n
    p[0] = 1.0;
    S sum = 1.0;
    for (int i = 0; i < n_stages; ++i) {
        const double chi = data->ionization_energies[o + i];
        const S u_up = partition_sum(data->ion_levels[o + i + 1], kT);
        const S u_low = partition_sum(data->ion_levels[o + i], kT);
        const S saha = ((2.0 / lam3) * u_up) / u_low;
        const S r = (exp((-chi) / kT) * saha) / electron_density;
        p[i + 1] = p[i] * r;
        sum = sum + p[i + 1];
    }
    for (int j = 0; j < n_stages; ++j) out[j] = p[j] / sum;
}

}  // namespace corvane::physics
