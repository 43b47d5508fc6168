// The named single-zone passes: the primal steps with their recorders, and
// views of the one zone adjoint.
#include "derivatives/engine/zone_passes.hpp"

#include <utility>

namespace corvane {
namespace {

// Starts a tape with the zone's scalars, plasma data and element count; its zone record stays
// default until a forward pass fills it, or zone_tape moves in a record made elsewhere.
ZoneTape tape_of(double T, double ne, double L, const double* ratios, int n_elements, const physics::PlasmaData* data) {
    ZoneTape tape;
    tape.state = ZoneState{T, ne, L, ratios};
    tape.data = data;
    tape.n_elements = n_elements;
    return tape;
}

// Records the whole zone, including the per-point emission, because reverse_zone reads
// record.emission in its transfer step and the plan in its emission step.
ZoneTape forward_irradiance(double T, double ne, double L, const double* ratios, int n_elements,
                            const physics::PlasmaData* data, const double* wl, int64_t n, std::vector<double>& out,
                            std::vector<double>& d_out, const double* aki, const double* stark_mult,
                            const physics::LineRange* lines) {
    ZoneTape tape = tape_of(T, ne, L, ratios, n_elements, data);
    physics::irradiance_lte<double, double>(T, ne, L, ratios, n_elements, data, wl, n, out, aki, stark_mult, &tape.zone,
                                            lines);
    // The adjoint buffer gets one zero per output value, so the caller can add the irradiance
    // adjoint into it before the reverse pass reads it and zeroes it.
    d_out.assign(out.size(), 0.0);
    return tape;
}

// Only the plan is recorded, so tape.zone.emission stays empty. Reverse such a tape with
// reverse_emission_only, which reads only the plan, not with reverse_irradiance, whose transfer
// step reads record.emission.
ZoneTape forward_emission(double T, double ne, double L, const double* ratios, int n_elements,
                          const physics::PlasmaData* data, const double* wl, int64_t n, std::vector<double>& emission,
                          std::vector<double>& d_emission, const double* aki, const double* stark_mult,
                          const physics::LineRange* lines) {
    // The emission pass's reverse reads only the plan: the coefficient goes to
    // the caller alone.
    ZoneTape tape = tape_of(T, ne, L, ratios, n_elements, data);
    physics::emission_coefficient<double, double>(T, ne, L, ratios, n_elements, data, wl, n, emission, aki, stark_mult,
                                                  tape.zone.plan, lines);
    d_emission.assign(emission.size(), 0.0);
    return tape;
}

// The tape is moved into a local so its storage goes when the call returns. A single zone has no
// incoming light, so in and d_in are null. reverse_transfer reads d_out and leaves it zeroed.
ZoneScalars reverse_irradiance(ZoneTape&& tape, const double* wl, int64_t n, double* d_out,
                               const ZoneOutputs& outputs) {
    const ZoneTape t = std::move(tape);
    return reverse_zone(t.zone, t.state, t.data, wl, n, nullptr, d_out, nullptr, outputs);
}

ZoneScalars reverse_emission_only(ZoneTape&& tape, const double* wl, int64_t n, double* d_emission,
                                  const ZoneOutputs& outputs) {
    // The emission adjoint is zeroed only after reverse_emission has read all of it. This matches
    // how reverse_transfer zeroes d_out, so after either reverse pass the buffer holds zeros.
    const ZoneTape t = std::move(tape);
    const ZoneScalars s = reverse_emission(t.zone, t.state, t.data, wl, n, d_emission, outputs);
    for (int64_t j = 0; j < n; ++j) d_emission[j] = 0.0;
    return s;
}

// Outputs of exactly one family, or -1: 0 parameters, 1 A_ki, 2 Stark.
int single_family(const ZoneOutputs& o) {
    // Each output family counts once. For example, params together with d_aki gives 2, and nothing
    // asked gives 0; both return -1 and are treated as a combination.
    const int count = (o.params ? 1 : 0) + (o.d_aki ? 1 : 0) + (o.d_stark ? 1 : 0);
    if (count != 1) return -1;
    return o.params ? 0 : o.d_aki ? 1 : 2;
}

ZoneOutputs params_outputs(double* d_ratios) {
    ZoneOutputs o;
    o.params = true;
    o.d_ratios = d_ratios;
    return o;
}

ZoneOutputs aki_outputs(double* d_aki) {
    ZoneOutputs o;
    o.d_aki = d_aki;
    return o;
}

ZoneOutputs stark_outputs(double* d_stark) {
    ZoneOutputs o;
    o.d_stark = d_stark;
    return o;
}

}  // namespace

// All three families of a kind share one forward computation (forward_irradiance or
// forward_emission). The named functions are thin aliases, because what is recorded does not
// depend on which outputs the reverse pass will form.
#define CORVANE_FORWARD_PASS_(name, impl)                                                                 \
    ZoneTape name(double T, double ne, double L, const double* ratios, int n_elements,                    \
                  const physics::PlasmaData* data, const double* wl, int64_t n, std::vector<double>& out, \
                  std::vector<double>& d_out, const double* aki, const double* stark_mult,                \
                  const physics::LineRange* lines) {                                                      \
        return impl(T, ne, L, ratios, n_elements, data, wl, n, out, d_out, aki, stark_mult, lines);       \
    }
CORVANE_FORWARD_PASS_(augmented_compute_irradiance_lte_params, forward_irradiance)
CORVANE_FORWARD_PASS_(augmented_compute_irradiance_lte_aki, forward_irradiance)
CORVANE_FORWARD_PASS_(augmented_compute_irradiance_lte_stark, forward_irradiance)
CORVANE_FORWARD_PASS_(augmented_compute_emission_coeff_params, forward_emission)
CORVANE_FORWARD_PASS_(augmented_compute_emission_coeff_aki, forward_emission)
CORVANE_FORWARD_PASS_(augmented_compute_emission_coeff_stark, forward_emission)
#undef CORVANE_FORWARD_PASS_

namespace {

// The forward pass of the run's family (the parameter pass for several).
ZoneForwardPass chosen(const ZoneOutputs& o, ZoneForwardPass params, ZoneForwardPass aki, ZoneForwardPass stark) {
    // A combination of families, or no family at all, takes the parameter pass. The three passes
    // run the same code, so the choice only picks which named function is returned.
    switch (single_family(o)) {
        case 1:
            return aki;
        case 2:
            return stark;
        default:
            return params;
    }
}

}  // namespace

ZoneForwardPass single_zone_forward(const ZoneOutputs& o) {
    return chosen(o, &augmented_compute_irradiance_lte_params, &augmented_compute_irradiance_lte_aki,
                  &augmented_compute_irradiance_lte_stark);
}

ZoneForwardPass emission_forward(const ZoneOutputs& o) {
    return chosen(o, &augmented_compute_emission_coeff_params, &augmented_compute_emission_coeff_aki,
                  &augmented_compute_emission_coeff_stark);
}

// Returns the T, ne and L adjoints. The ratio adjoints are added into d_ratios, one per element.
ZoneScalars reverse_compute_irradiance_lte_params(double* d_ratios, const double* wl, int64_t n, double* d_out,
                                                  ZoneTape&& tape) {
    return reverse_irradiance(std::move(tape), wl, n, d_out, params_outputs(d_ratios));
}

ZoneScalars reverse_compute_emission_coeff_params(double* d_ratios, const double* wl, int64_t n, double* d_emission,
                                                  ZoneTape&& tape) {
    return reverse_emission_only(std::move(tape), wl, n, d_emission, params_outputs(d_ratios));
}

// The scalars from reverse_irradiance are dropped here. With params false, reverse_transfer skips
// them and reverse_emission returns before adding to them, so they would all be 0.
void reverse_compute_irradiance_lte_aki(double* d_aki, const double* wl, int64_t n, double* d_out, ZoneTape&& tape) {
    reverse_irradiance(std::move(tape), wl, n, d_out, aki_outputs(d_aki));
}

void reverse_compute_emission_coeff_aki(double* d_aki, const double* wl, int64_t n, double* d_emission,
                                        ZoneTape&& tape) {
    reverse_emission_only(std::move(tape), wl, n, d_emission, aki_outputs(d_aki));
}

void reverse_compute_irradiance_lte_stark(double* d_stark_mult, const double* wl, int64_t n, double* d_out,
                                          ZoneTape&& tape) {
    reverse_irradiance(std::move(tape), wl, n, d_out, stark_outputs(d_stark_mult));
}

void reverse_compute_emission_coeff_stark(double* d_stark_mult, const double* wl, int64_t n, double* d_emission,
                                          ZoneTape&& tape) {
    reverse_emission_only(std::move(tape), wl, n, d_emission, stark_outputs(d_stark_mult));
}

// Wraps a zone record made by another pass, for example a layer or a time step, so it can be
// reversed like a single-zone tape. The state's ratios pointer is stored, not the values it points
// to, so the ratios must stay valid until the reverse pass.
ZoneTape zone_tape(ZoneRecord&& record, const ZoneState& state, const physics::PlasmaData* data, int n_elements) {
    ZoneTape tape = tape_of(state.T, state.ne, state.L, state.ratios, n_elements, data);
    tape.zone = std::move(record);
    return tape;
}

// A single family goes to its named reverse function. The A_ki and Stark cases return zero
// scalars, since nothing adds to them. Any other combination makes one reverse_irradiance call
// that forms every requested output at once.
ZoneScalars reverse_single_zone_pass(ZoneTape&& tape, const double* wl, int64_t n, double* d_out,
                                     const ZoneOutputs& o) {
    switch (single_family(o)) {
        case 0:
            return reverse_compute_irradiance_lte_params(o.d_ratios, wl, n, d_out, std::move(tape));
        case 1:
            reverse_compute_irradiance_lte_aki(o.d_aki, wl, n, d_out, std::move(tape));
            return {};
        case 2:
            reverse_compute_irradiance_lte_stark(o.d_stark, wl, n, d_out, std::move(tape));
            return {};
        default:
            return reverse_irradiance(std::move(tape), wl, n, d_out, o);
    }
}

// Same dispatch as reverse_single_zone_pass, but for emission-only tapes, whose reverse leaves
// d_emission zeroed.
ZoneScalars reverse_emission_pass(ZoneTape&& tape, const double* wl, int64_t n, double* d_emission,
                                  const ZoneOutputs& o) {
    switch (single_family(o)) {
        case 0:
            return reverse_compute_emission_coeff_params(o.d_ratios, wl, n, d_emission, std::move(tape));
        case 1:
            reverse_compute_emission_coeff_aki(o.d_aki, wl, n, d_emission, std::move(tape));
            return {};
        case 2:
            reverse_compute_emission_coeff_stark(o.d_stark, wl, n, d_emission, std::move(tape));
            return {};
        default:
            return reverse_emission_only(std::move(tape), wl, n, d_emission, o);
    }
}

// Runs the primal first, so the fractions are written even when n_stages is 0 or negative. In that
// case the tape stays empty.
PopulationTape augmented_population_levels(const physics::PlasmaData* data, int element, double T, double ne,
                                           double* fractions, int n_stages) {
    PopulationTape tape;
    physics::population_levels<double>(data, element, T, ne, fractions, n_stages);
    if (n_stages <= 0) return tape;
    const int32_t o = data->ion_offsets[static_cast<std::size_t>(element)];
    // Records stages 0 through n_stages, which is one more than the number of fractions. This
    // matches reverse_populations, which needs the partition sums of all n_stages + 1 stages.
    for (int s = 0; s <= n_stages; ++s) {
        const physics::IonLevels& levels = data->ion_levels[static_cast<std::size_t>(o + s)];
        std::vector<unsigned char> below(static_cast<std::size_t>(levels.n_levels));
        for (int32_t j = 0; j < levels.n_levels; ++j)
            below[static_cast<std::size_t>(j)] =
                !(levels.energies[static_cast<std::size_t>(j)] >= levels.ionization_limit);
        tape.below_limit.push_back(std::move(below));
    }
    return tape;
}

// The tape is moved into a local and released on return. The fraction adjoints d_fractions[0 ..
// n_stages) are set to zero, and nothing is added to any T or ne adjoint here.
void reverse_population_levels(double* d_fractions, int n_stages, PopulationTape&& tape) {
    const PopulationTape released = std::move(tape);
    (void)released;
    for (int s = n_stages - 1; s >= 0; --s) d_fractions[s] = 0.0;
}

}  // namespace corvane
