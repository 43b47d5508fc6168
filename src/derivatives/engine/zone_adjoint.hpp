#pragma once
// Reverse passes of one LTE zone (a single-zone irradiance, one layer, one
// gate or one time step), shared by every reverse-mode family:
//
//   transfer adjoint   out_j = e_j in_j + (1 - e_j) B_j(T), e_j = exp(-eps_j / B_j * L)
//                      (a single zone has in = 0: (1 - e) B)
//   emission adjoint   over the recorded plan: per kept line, sums of the
//                      emission adjoint times V, dV/dX, dV/dY over the line's
//                      window [lo, hi), then the per-line scalars, groups,
//                      charge sum and populations in reverse order.
//
// Outputs are chosen by the caller: the zone's scalars (T, ne, L and the
// ratios), every line's A_ki, every line's Stark multiplier, in any
// combination; what is not asked for is not computed.  Decisions are read
// from the record (kept flags, windows), never taken again.  No numerical
// guard: non-finite values propagate as the formulas give them; a square root
// whose value is 0 (or not finite) contributes 0, as the dual number's does,
// and so does a saturated point (exp(-eps L / B) underflowed to 0: the
// radiance is B there, its derivative dB/dT), however large eps and the
// strengths behind it are (ad::zero_wins, as the dual number's exp).
#include <cstdint>
#include <vector>

#include "physics/line_emission.hpp"

namespace corvane {

using ZoneRecord = physics::ZoneRecord<double, double>;

// The scalar inputs of one zone.
struct ZoneState {
    double T = 0.0;   // K
    double ne = 0.0;  // m^-3
    double L = 0.0;   // m
    const double* ratios = nullptr;
};

// What a zone's reverse pass forms (added to; null: not formed).
struct ZoneOutputs {
    bool params = false;         // the zone's T, ne, L and ratios
    double* d_ratios = nullptr;  // n_elements values (when params)
    double* d_aki = nullptr;     // per line, global line index
    double* d_stark = nullptr;   // per line, global line index
};

// Adjoints of the zone's temperature, density and length.
struct ZoneScalars {
    double T = 0.0;
    double ne = 0.0;
    double L = 0.0;
};

// Transfer adjoint over the n grid points, last first: reads and zeroes
// d_out, writes d_eps (resized to n, overwritten), adds into d_in when given
// (incoming light in: null for a single zone or the first layer) and returns
// the T and L adjoints through B and the optical depth (when want_scalars).
ZoneScalars reverse_transfer(const ZoneState& state, const double* wavelengths, int64_t n, const double* eps,
                             const double* in, double* d_out, double* d_in, std::vector<double>& d_eps,
                             bool want_scalars);

// Emission adjoint: from the adjoint of the emission coefficient (n values,
// read only) to the outputs.  Returns the T and ne adjoints (L: 0, the length
// enters only the cut-off, a decision); ratios go into outputs.d_ratios.
ZoneScalars reverse_emission(const ZoneRecord& record, const ZoneState& state, const physics::PlasmaData* data,
                             const double* wavelengths, int64_t n, const double* d_eps, const ZoneOutputs& outputs);

// Transfer then emission: the zone's irradiance adjoint d_out (read and zeroed)
// to the outputs; the adjoint of the incoming light into d_in when given.
ZoneScalars reverse_zone(const ZoneRecord& record, const ZoneState& state, const physics::PlasmaData* data,
                         const double* wavelengths, int64_t n, const double* in, double* d_out, double* d_in,
                         const ZoneOutputs& outputs);

}  // namespace corvane
