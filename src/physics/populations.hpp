#pragma once
// Partition functions and Saha-Boltzmann ion-stage fractions of the array
// kernels, templated over the scalar type (double, or a dual number), and
// the steps every road shares once it has its stage fractions: the charge
// an element's stages carry and the element densities that divide by the
// charge sum.  The checks of the populations (models/population_checks.hpp)
// call these very functions, so they judge what the computations form.
#include <array>
#include <cmath>
#include <cstdint>

#include "physics/constants.hpp"
#include "physics/plasma_data.hpp"

namespace corvane::physics {

// Partition function of one stage at kT (eV): levels at or above the stage's
// ionisation limit are left out and the sum goes on past them.  A level at
// energy 0 adds its weight g at every temperature, also where kT underflowed
// to 0 (its Boltzmann factor is then 0 / 0; its limit is 1).
template <class S>
inline S partition_sum(const IonLevels& levels, const S& kT) {
    using std::exp;
    S u = 0.0;
    for (std::int32_t j = 0; j < levels.n_levels; ++j) {
        const double e = levels.energies[j];
        if (e >= levels.ionization_limit) continue;
        u = u + (e == 0.0 ? S(levels.g[j]) : exp((-e) / kT) * levels.g[j]);
    }
    return u;
}

// One element's Saha chain at one state, every step as its road forms it:
// the partition functions u[0..n] of stages I to n + 1, the ratios
// ratio[i] = n(i+1) / n(i) for i < n, the populations p[0..n] relative to
// stage I (p[0] = 1, p[i+1] = p[i] ratio[i]) and their running sums
// sums[i] = p[0] + ... + p[i].  n <= 5.
template <class S>
struct SahaChain {
    int n = 0;
    std::array<S, 6> u{};
    std::array<S, 5> ratio{};
    std::array<S, 6> p{};
    std::array<S, 6> sums{};
};

// The chain of the array kernels for element `element` of the data at
// temperature T (K) and electron density n_e (m^-3), with the squared
// thermal wavelength of the electron 2 pi hbar^2 / (m_e k_B T) (m^2):
// ratio[i] = exp(-chi_i / kT) (2 / Lambda^3) u[i+1] / u[i] / n_e.
template <class S>
inline SahaChain<S> saha_chain(const PlasmaData* data, int element, const S& T, const S& electron_density,
                               int n_stages) {
    using std::exp;
    using std::pow;
    using std::sqrt;
    SahaChain<S> c;
    c.n = n_stages;
    const std::int32_t o = data->ion_offsets[element];
    const S kT = T * constants::k_B_eV;
    const S lam2 = constants::saha_numerator / (constants::me_kB * T);
    const S lam = sqrt(lam2);
    const S lam3 = pow(lam, 3.0);
    for (int s = 0; s <= n_stages; ++s) c.u[s] = partition_sum(data->ion_levels[o + s], kT);
    c.p[0] = 1.0;
    c.sums[0] = 1.0;
    for (int i = 0; i < n_stages; ++i) {
        const double chi = data->ionization_energies[o + i];
        const S saha = ((2.0 / lam3) * c.u[i + 1]) / c.u[i];
        c.ratio[i] = (exp((-chi) / kT) * saha) / electron_density;
        c.p[i + 1] = c.p[i] * c.ratio[i];
        c.sums[i + 1] = c.sums[i] + c.p[i + 1];
    }
    return c;
}

// The stage fractions of a chain, out[j] = p[j] / (p[0] + ... + p[n]) for
// j < n: the top stage n only enters the sum.
template <class S>
inline void stage_fractions(const SahaChain<S>& c, S* out) {
    for (int j = 0; j < c.n; ++j) out[j] = c.p[j] / c.sums[c.n];
}

// Saha-Boltzmann fractions of stages 0..n_stages-1 of one element, normalised
// over n_stages + 1 stages (the top stage only enters the sum).  Writes
// out[0..n_stages-1] and nothing else; n_stages <= 5.
template <class S>
inline void population_levels(const PlasmaData* data, int element, S T, S electron_density, S* out, int n_stages) {
    if (n_stages <= 0) return;
    stage_fractions(saha_chain<S>(data, element, T, electron_density, n_stages), out);
}

// The charge of an element's stages per atom, sum over s of s f[s], from its
// stage fractions f[0..n_stages) (stage 0 neutral).
template <class S>
inline S stage_charge(const S* fractions, int n_stages) {
    S charge = 0.0;
    for (int s = 1; s < n_stages; ++s) charge = charge + static_cast<double>(s) * fractions[s];
    return charge;
}

// One element's term of the charge sum f_sum = sum_e (ratio_e / mass_e) charge_e.
template <class S>
inline S charge_term(const S& ratio, double mass, const S& charge) {
    return (ratio / mass) * charge;
}

// An element's number density (m^-3, every stage together): its share of the
// electron density divided by the charge sum.
template <class S>
inline S element_density(const S& ratio, const S& electron_density, double mass, const S& f_sum) {
    return ((ratio * electron_density) / mass) / f_sum;
}

}  // namespace corvane::physics
