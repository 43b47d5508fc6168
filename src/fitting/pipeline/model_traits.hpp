#pragma once
// Model steps of the flat pipeline: the irradiance of the plasma at n
// wavelengths (nm), one traits struct per model kind.
//
// Scalars.  Templated over the parameter scalar S and the per-line scalar L
// (A_ki, Stark multipliers); the irradiance scalar is R = promote_t<S, L>.
// double/double is the primal, a forward-mode dual gives tangents.
//
// Records.  The reverse engine runs these steps with its own forward passes
// (derivatives/engine): the single zones and the gates through the named
// single-zone passes, the layers through layered_irradiance with the named
// emission pass as each layer's emission step, recording into LayeredRecord.
// Every recorded run is the plain run's code, so its values are the primal's
// bit for bit.
//
// Slots.  Each traits is the one place that says where its quantities sit in
// the model's block of the parameter vector (block_length and the slot views
// below); the step here, the reverse engine and the block builder read them.
// The block's slots carry, in order, the names of the model's own
// get_parameter_names() (LTELayers: every layer under the first layer's
// names).  Model names the class of the kind.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "ad/dual.hpp"
#include "fitting/const_data.hpp"
#include "physics/line_emission.hpp"

namespace corvane {

class LTEModel;
class LTELayers;
class LTESharedLayers;
class LTETimeIntegrated;
class LTETwoTime;

// Where one zone's state sits in a parameter block: temperature at T, electron
// density at T + 1, length at T + 2; its element ratios from `ratios` on.
struct ZoneSlots {
    int64_t T = 0;
    int64_t ratios = 0;

    int64_t ne() const { return T + 1; }
    int64_t L() const { return T + 2; }

    // The zone's (T, ne, L) and ratios read from params.
    template <class S>
    void read(const S* params, S& t, S& n_e, S& len, const S*& r) const {
        t = params[T];
        n_e = params[ne()];
        len = params[L()];
        r = params + ratios;
    }
};

template <class S, class L>
using spectrum_scalar_t = physics::promote_t<S, L>;

namespace pipeline_detail {

// What a layered step keeps: each layer's zone record and the irradiance
// entering it (empty for the first layer, which sees no light).
template <class S, class L>
struct LayeredRecord {
    std::vector<physics::ZoneRecord<S, L>> layers;
    std::vector<std::vector<spectrum_scalar_t<S, L>>> incoming;
};

// The plain run's emission step of one layer: the emission coefficient into
// zone.emission, its plan into zone.plan.
template <class S, class L>
struct LayerEmission {
    const EnzymeConstData* cd;
    const double* wl;
    int64_t n;
    const L* aki;
    const L* stark;
    void operator()(const S& T, const S& ne, const S& len, const S* ratios, physics::ZoneRecord<S, L>& zone) const {
        physics::emission_coefficient<S, L>(T, ne, len, ratios, cd->n_elements, cd, wl, n, zone.emission, aki, stark,
                                            zone.plan);
    }
};

// Transfer through the cd->n_layers layers in order (layer 0 deepest): every
// layer attenuates what lies before it and adds its own emission.  Layer i's
// temperature (K), density (m^-3), length (m) and ratios at
// Traits::layer(cd, i); emission(T, ne, L, ratios, zone) forms its emission
// coefficient and plan as LayerEmission does.
template <class Traits, class S, class L, class Emission>
void layered_irradiance(const S* params, const EnzymeConstData* cd, const double* wl, int64_t n,
                        std::vector<spectrum_scalar_t<S, L>>& out, LayeredRecord<S, L>* record, Emission&& emission) {
    const int n_layers = cd->n_layers;
    using std::exp;
    using R = spectrum_scalar_t<S, L>;
    out.assign(static_cast<std::size_t>(n), R(0.0));
    physics::ZoneRecord<S, L> local;
    if (record) {
        record->layers.assign(static_cast<std::size_t>(n_layers > 0 ? n_layers : 0), physics::ZoneRecord<S, L>{});
        record->incoming.assign(record->layers.size(), std::vector<R>{});
    }
    for (int i = 0; i < n_layers; ++i) {
        const S* block = nullptr;
        S T, ne, len;
        Traits::layer(*cd, i).read(params, T, ne, len, block);
        physics::ZoneRecord<S, L>& zone = record ? record->layers[static_cast<std::size_t>(i)] : local;
        if (record && i > 0) record->incoming[static_cast<std::size_t>(i)] = out;
        emission(T, ne, len, block, zone);
        const std::vector<R>& eps = zone.emission;
        physics::parallel_for(0, n, physics::grain::POINTWISE, [&](int64_t j) {
            const S B = physics::planck_radiance<S>(wl[j], T);
            const R e = exp(((-eps[j]) / B) * len);
            out[j] = e * out[j] + (1.0 - e) * B;
        });
    }
}

}  // namespace pipeline_detail

// One zone: (temperature, electron_density, length, ratios), the block of an
// LTEModel and the head of the time-resolved models' blocks.
inline ZoneSlots lte_zone_slots() { return ZoneSlots{0, 3}; }
inline int64_t lte_block_length(const EnzymeConstData& cd) { return cd.n_elements + 3; }

// (T, ne, L) = params[0..2], ratios at params + 3.
struct LTEModelTraits {
    static constexpr int32_t kind = static_cast<int32_t>(ModelKind::LTEModel);
    using Model = LTEModel;

    static ZoneSlots zone(const EnzymeConstData&) { return lte_zone_slots(); }
    static int64_t block_length(const EnzymeConstData& cd) { return lte_block_length(cd); }

    template <class S, class L>
    static void compute_irradiance(const S* params, const EnzymeConstData* cd, const double* wl, int64_t n,
                                   std::vector<spectrum_scalar_t<S, L>>& out, const L* aki, const L* stark) {
        const ZoneSlots z = zone(*cd);
        physics::irradiance_lte<S, L>(params[z.T], params[z.ne()], params[z.L()], params + z.ratios, cd->n_elements, cd,
                                      wl, n, out, aki, stark);
    }
};

// Layer i at params + i (N + 3): (T, ne, L), then its ratios under the first layer's names.
struct LTELayersTraits {
    static constexpr int32_t kind = static_cast<int32_t>(ModelKind::LTELayers);
    using Model = LTELayers;
    template <class S, class L>
    using Record = pipeline_detail::LayeredRecord<S, L>;

    static ZoneSlots layer(const EnzymeConstData& cd, int i) {
        const int64_t T = static_cast<int64_t>(i) * lte_block_length(cd);
        return ZoneSlots{T, T + 3};
    }
    static int64_t block_length(const EnzymeConstData& cd) {
        return static_cast<int64_t>(cd.n_layers) * lte_block_length(cd);
    }

    template <class S, class L>
    static void compute_irradiance(const S* params, const EnzymeConstData* cd, const double* wl, int64_t n,
                                   std::vector<spectrum_scalar_t<S, L>>& out, const L* aki, const L* stark) {
        pipeline_detail::layered_irradiance<LTELayersTraits, S, L>(
            params, cd, wl, n, out, nullptr, pipeline_detail::LayerEmission<S, L>{cd, wl, n, aki, stark});
    }
};

// (T_i, ne_i, L_i) = params[3i .. 3i + 2]; shared ratios at params + 3 n_layers.
struct LTESharedLayersTraits {
    static constexpr int32_t kind = static_cast<int32_t>(ModelKind::LTESharedLayers);
    using Model = LTESharedLayers;
    template <class S, class L>
    using Record = pipeline_detail::LayeredRecord<S, L>;

    static ZoneSlots layer(const EnzymeConstData& cd, int i) {
        return ZoneSlots{3 * static_cast<int64_t>(i), 3 * static_cast<int64_t>(cd.n_layers)};
    }
    static int64_t block_length(const EnzymeConstData& cd) {
        return 3 * static_cast<int64_t>(cd.n_layers) + cd.n_elements;
    }

    template <class S, class L>
    static void compute_irradiance(const S* params, const EnzymeConstData* cd, const double* wl, int64_t n,
                                   std::vector<spectrum_scalar_t<S, L>>& out, const L* aki, const L* stark) {
        pipeline_detail::layered_irradiance<LTESharedLayersTraits, S, L>(
            params, cd, wl, n, out, nullptr, pipeline_detail::LayerEmission<S, L>{cd, wl, n, aki, stark});
    }
};

// Ratios at params + 3; the ten time parameters at params[N + 3 .. N + 12]:
// start, end, tau of T, of ne and of L, then the integration time.  Midpoint
// rule over integration_points steps with X(t) = (X_start - X_end) exp(-t/tau) + X_end.
// Nothing is recorded: a reverse pass reruns one step at a time (step_state,
// then the named emission pass with its own record).
struct LTETimeIntegratedTraits {
    static constexpr int32_t kind = static_cast<int32_t>(ModelKind::LTETimeIntegrated);
    using Model = LTETimeIntegrated;
    static constexpr int64_t TIME_PARAMETERS = 10;

    // The start state (steers only the class road's grids) and the ratios.
    static ZoneSlots zone(const EnzymeConstData&) { return lte_zone_slots(); }
    // Slot of the first of the ten time parameters.
    static int64_t time_slot(const EnzymeConstData& cd) { return lte_block_length(cd); }
    static int64_t block_length(const EnzymeConstData& cd) { return time_slot(cd) + TIME_PARAMETERS; }

    // The ten time parameters.
    template <class S>
    static const S* time_parameters(const S* params, const EnzymeConstData* cd) {
        return params + time_slot(*cd);
    }

    // Step width dt = integration_time / points and the weight w = dt / integration_time.
    template <class S>
    static void step_width(const S* tp, int points, S& dt, S& w) {
        const S& integration_time = tp[9];
        dt = integration_time / static_cast<double>(points);
        w = dt / integration_time;
    }

    // Whether the derivatives of the decay factor exp(s / tau) take the form
    // that forms no tau^2: for tau 0 and inf (the limits: the quantity at its
    // end value, at its start value) and where tau^2 is subnormal or 0.  There
    // d exp(s / tau) = exp(s / tau) (ds - (s / tau) dtau) / tau, which is 0
    // where the factor is 0 and for tau = inf; elsewhere the quotient rule.
    static bool decay_without_square(double tau) {
        return std::isinf(tau) || tau * tau < std::numeric_limits<double>::min();
    }

    // The decay factor exp(s / tau) of the midpoint s = -t < 0.
    static double decay_factor(double s, double tau) { return std::exp(s / tau); }
    template <std::size_t N>
    static ad::Dual<N> decay_factor(const ad::Dual<N>& s, const ad::Dual<N>& tau) {
        if (!decay_without_square(tau.v)) return exp(s / tau);
        const double u = s.v / tau.v;
        ad::Dual<N> e(std::exp(u));
        if (e.v == 0.0 || std::isinf(tau.v)) return e;
        const double e_s = e.v / tau.v;
        const double e_tau = -(e.v * (u / tau.v));
        for (std::size_t k = 0; k < N; ++k) e.d[k] = e_s * s.d[k] + e_tau * tau.d[k];
        return e;
    }

    // The state at the midpoint of step i.
    template <class S>
    static void step_state(const S* tp, const S& dt, int i, S& T, S& ne, S& len) {
        const S s = (static_cast<double>(i) + 0.5) * (-dt);
        T = decay_factor(s, tp[2]) * (tp[0] - tp[1]) + tp[1];
        ne = decay_factor(s, tp[5]) * (tp[3] - tp[4]) + tp[4];
        len = decay_factor(s, tp[8]) * (tp[6] - tp[7]) + tp[7];
    }

    template <class S, class L>
    static void compute_irradiance(const S* params, const EnzymeConstData* cd, const double* wl, int64_t n,
                                   std::vector<spectrum_scalar_t<S, L>>& out, const L* aki, const L* stark) {
        using R = spectrum_scalar_t<S, L>;
        out.assign(static_cast<std::size_t>(n), R(0.0));
        const int points = cd->integration_points;
        if (points < 1) return;
        const S* ratios = params + zone(*cd).ratios;
        const S* tp = time_parameters(params, cd);
        S dt, w;
        step_width(tp, points, dt, w);
        std::vector<R> irr;
        for (int i = 0; i < points; ++i) {
            S T, ne, len;
            step_state(tp, dt, i, T, ne, len);
            physics::irradiance_lte<S, L>(T, ne, len, ratios, cd->n_elements, cd, wl, n, irr, aki, stark);
            physics::parallel_for(0, n, physics::grain::COPY, [&](int64_t j) { out[j] = irr[j] * w + out[j]; });
        }
    }
};

// Ratios at params + 3; early (T, ne, L) at params[N + 3 .. N + 5], late at
// params[N + 6 .. N + 8], weight_early at params[N + 9].
struct LTETwoTimeTraits {
    static constexpr int32_t kind = static_cast<int32_t>(ModelKind::LTETwoTime);
    using Model = LTETwoTime;

    // The two gates' states (ratios shared at the start state's) and the weight.
    static ZoneSlots early(const EnzymeConstData& cd) { return ZoneSlots{lte_block_length(cd), 3}; }
    static ZoneSlots late(const EnzymeConstData& cd) { return ZoneSlots{lte_block_length(cd) + 3, 3}; }
    static int64_t weight_slot(const EnzymeConstData& cd) { return lte_block_length(cd) + 6; }
    static int64_t block_length(const EnzymeConstData& cd) { return weight_slot(cd) + 1; }

    // out (resized to n) = early w + late (1 - w).
    template <class S, class R>
    static void mix_gates(const std::vector<R>& early, const std::vector<R>& late, const S& w, int64_t n,
                          std::vector<R>& out) {
        out.resize(static_cast<std::size_t>(n));
        physics::parallel_for(0, n, physics::grain::COPY,
                              [&](int64_t j) { out[j] = early[j] * w + late[j] * (1.0 - w); });
    }

    template <class S, class L>
    static void compute_irradiance(const S* params, const EnzymeConstData* cd, const double* wl, int64_t n,
                                   std::vector<spectrum_scalar_t<S, L>>& out, const L* aki, const L* stark) {
        using R = spectrum_scalar_t<S, L>;
        const ZoneSlots e = early(*cd), l = late(*cd);
        std::vector<R> early_irr, late_irr;
        physics::irradiance_lte<S, L>(params[e.T], params[e.ne()], params[e.L()], params + e.ratios, cd->n_elements, cd,
                                      wl, n, early_irr, aki, stark);
        physics::irradiance_lte<S, L>(params[l.T], params[l.ne()], params[l.L()], params + l.ratios, cd->n_elements, cd,
                                      wl, n, late_irr, aki, stark);
        mix_gates(early_irr, late_irr, params[weight_slot(*cd)], n, out);
    }
};

}  // namespace corvane
