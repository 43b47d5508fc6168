#pragma once
// The single-zone model passes under their own names, one forward with
// record and one reverse per output family:
//
//   augmented_/reverse_compute_irradiance_lte_{params,aki,stark}   emission + transfer
//   augmented_/reverse_compute_emission_coeff_{params,aki,stark}   emission alone
//   augmented_/reverse_population_levels                            fractions, no derivative
//
// Every forward is the primal step run with its recorder (the same values bit
// for bit), taking the lines of `lines` (null: the grid's own ends), and
// returns a ZoneTape; every reverse reads and zeroes the adjoint
// of its output, adds into its outputs and consumes the tape.  The three
// output families are views of the one zone adjoint (zone_adjoint.hpp), so a
// forward of any family serves the reverse of any other.  One signature per
// pass serves all its callers: the tape carries the zone's inputs (T, ne, L,
// ratios), the plasma data and the recorded f_sum and threshold.
#include <cstdint>
#include <vector>

#include "derivatives/engine/zone_adjoint.hpp"

namespace corvane {

struct ZoneTape {
    ZoneRecord zone;  // plan (f_sum, threshold, kept lines, windows); the irradiance passes also keep the emission
    ZoneState state;
    const physics::PlasmaData* data = nullptr;
    int n_elements = 0;
};

using IrradianceLteParamsTape = ZoneTape;
using EmissionCoeffParamsTape = ZoneTape;

// out (resized to n) = the single-zone irradiance; d_out = n zeros.
ZoneTape augmented_compute_irradiance_lte_params(double T, double ne, double L, const double* ratios, int n_elements,
                                                 const physics::PlasmaData* data, const double* wavelengths, int64_t n,
                                                 std::vector<double>& out, std::vector<double>& d_out,
                                                 const double* aki, const double* stark_mult,
                                                 const physics::LineRange* lines = nullptr);
ZoneTape augmented_compute_irradiance_lte_aki(double T, double ne, double L, const double* ratios, int n_elements,
                                              const physics::PlasmaData* data, const double* wavelengths, int64_t n,
                                              std::vector<double>& out, std::vector<double>& d_out, const double* aki,
                                              const double* stark_mult, const physics::LineRange* lines = nullptr);
ZoneTape augmented_compute_irradiance_lte_stark(double T, double ne, double L, const double* ratios, int n_elements,
                                                const physics::PlasmaData* data, const double* wavelengths, int64_t n,
                                                std::vector<double>& out, std::vector<double>& d_out, const double* aki,
                                                const double* stark_mult, const physics::LineRange* lines = nullptr);

// emission (resized to n) = the emission coefficient; d_emission = n zeros.
ZoneTape augmented_compute_emission_coeff_params(double T, double ne, double L, const double* ratios, int n_elements,
                                                 const physics::PlasmaData* data, const double* wavelengths, int64_t n,
                                                 std::vector<double>& emission, std::vector<double>& d_emission,
                                                 const double* aki, const double* stark_mult,
                                                 const physics::LineRange* lines = nullptr);
ZoneTape augmented_compute_emission_coeff_aki(double T, double ne, double L, const double* ratios, int n_elements,
                                              const physics::PlasmaData* data, const double* wavelengths, int64_t n,
                                              std::vector<double>& emission, std::vector<double>& d_emission,
                                              const double* aki, const double* stark_mult,
                                              const physics::LineRange* lines = nullptr);
ZoneTape augmented_compute_emission_coeff_stark(double T, double ne, double L, const double* ratios, int n_elements,
                                                const physics::PlasmaData* data, const double* wavelengths, int64_t n,
                                                std::vector<double>& emission, std::vector<double>& d_emission,
                                                const double* aki, const double* stark_mult,
                                                const physics::LineRange* lines = nullptr);

// The engine's choice among the forward passes above, by the rule of its
// reverse choice below: a run that asks for one output family takes that
// family's pass, a run asking for several the parameter pass (any forward
// serves any reverse).  The single zones and the two gates run the
// irradiance passes, every layer and every time step the emission passes.
using ZoneForwardPass = ZoneTape (*)(double T, double ne, double L, const double* ratios, int n_elements,
                                     const physics::PlasmaData* data, const double* wavelengths, int64_t n,
                                     std::vector<double>& out, std::vector<double>& d_out, const double* aki,
                                     const double* stark_mult, const physics::LineRange* lines);
ZoneForwardPass single_zone_forward(const ZoneOutputs& outputs);
ZoneForwardPass emission_forward(const ZoneOutputs& outputs);

// The tape of a layer whose emission pass ran inside the layered step (the
// record that step kept, with the layer's inputs).
ZoneTape zone_tape(ZoneRecord&& record, const ZoneState& state, const physics::PlasmaData* data, int n_elements);

// Reverse of the irradiance pass: reads and zeroes d_out (n values) and
// returns (dT, dne, dL); the ratio adjoints go into d_ratios (n_elements).
ZoneScalars reverse_compute_irradiance_lte_params(double* d_ratios, const double* wavelengths, int64_t n, double* d_out,
                                                  ZoneTape&& tape);
// Reverse of the emission pass: the same from the emission adjoint; dL is 0
// (the length enters the emission only through the cut-off, a decision).
ZoneScalars reverse_compute_emission_coeff_params(double* d_ratios, const double* wavelengths, int64_t n,
                                                  double* d_emission, ZoneTape&& tape);

// Per-line reverses: add into d_aki or d_stark_mult (per line, line order).
void reverse_compute_irradiance_lte_aki(double* d_aki, const double* wavelengths, int64_t n, double* d_out,
                                        ZoneTape&& tape);
void reverse_compute_emission_coeff_aki(double* d_aki, const double* wavelengths, int64_t n, double* d_emission,
                                        ZoneTape&& tape);
void reverse_compute_irradiance_lte_stark(double* d_stark_mult, const double* wavelengths, int64_t n, double* d_out,
                                          ZoneTape&& tape);
void reverse_compute_emission_coeff_stark(double* d_stark_mult, const double* wavelengths, int64_t n,
                                          double* d_emission, ZoneTape&& tape);

// The engine's choice among the reverse passes above: a run that asks for one
// output family takes that family's pass; a run asking for several takes the
// one zone adjoint with all of them.  Both read and zero the output adjoint.
ZoneScalars reverse_single_zone_pass(ZoneTape&& tape, const double* wavelengths, int64_t n, double* d_out,
                                     const ZoneOutputs& outputs);
ZoneScalars reverse_emission_pass(ZoneTape&& tape, const double* wavelengths, int64_t n, double* d_emission,
                                  const ZoneOutputs& outputs);

// Stage fractions of one element, exactly as physics::population_levels; the
// record keeps, per stage, which levels lay below the ionisation limit.
struct PopulationTape {
    std::vector<std::vector<unsigned char>> below_limit;  // stage 0 .. n_stages, per level
};
PopulationTape augmented_population_levels(const physics::PlasmaData* data, int element, double T, double ne,
                                           double* fractions, int n_stages);
// Forms no derivative (temperature and density are constants where it is
// used): sets the n_stages shadow entries to 0 and consumes the record.
void reverse_population_levels(double* d_fractions, int n_stages, PopulationTape&& tape);

}  // namespace corvane
