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
#include <cmath>
#include <cstdint>
#include <vector>

#include "fitting/const_data.hpp"
#include "physics/line_emission.hpp"

namespace corvane {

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
// layer attenuates what lies before it and adds its own emission.
// M::layer_state(params, cd, i, T, ne, L, ratios) gives layer i's temperature
// (K), density (m^-3), length (m) and ratios; emission(T, ne, L, ratios, zone)
// forms its emission coefficient and plan as LayerEmission does.
template <class M, class S, class L, class Emission>
void layered_irradiance(const S* params, const EnzymeConstData* cd, const double* wl, int64_t n,
                        std::vector<spectrum_scalar_t<S, L>>& out, LayeredRecord<S, L>* record, Emission&& emission) {
    using std::exp;
    using R = spectrum_scalar_t<S, L>;
    const int n_layers = cd->n_layers;
    out.assign(static_cast<std::size_t>(n), R(0.0));
    physics::ZoneRecord<S, L> local;
    if (record) {
        record->layers.assign(static_cast<std::size_t>(n_layers > 0 ? n_layers : 0), physics::ZoneRecord<S, L>{});
        record->incoming.assign(record->layers.size(), std::vector<R>{});
    }
    for (int i = 0; i < n_layers; ++i) {
        const S* block = nullptr;
        S T, ne, len;
        M::layer_state(params, cd, i, T, ne, len, block);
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

// (T, ne, L) = params[0..2], ratios at params + 3.
struct LTEModelTraits {
    static constexpr int32_t kind = static_cast<int32_t>(ModelKind::LTEModel);

    static int64_t block_length(const EnzymeConstData& cd) { return cd.n_elements + 3; }

    template <class S, class L>
    static void compute_irradiance(const S* params, const EnzymeConstData* cd, const double* wl, int64_t n,
                                   std::vector<spectrum_scalar_t<S, L>>& out, const L* aki, const L* stark) {
        physics::irradiance_lte<S, L>(params[0], params[1], params[2], params + 3, cd->n_elements, cd, wl, n, out, aki,
                                      stark);
    }
};

// Layer i at params + i (N + 3): (T, ne, L), then its ratios under the first layer's names.
struct LTELayersTraits {
    static constexpr int32_t kind = static_cast<int32_t>(ModelKind::LTELayers);
    template <class S, class L>
    using Record = pipeline_detail::LayeredRecord<S, L>;

    static int64_t block_length(const EnzymeConstData& cd) {
        return static_cast<int64_t>(cd.n_layers) * (cd.n_elements + 3);
    }

    // Layer i's block: (T, ne, L, ratios).
    template <class S>
    static const S* layer_block(const S* params, const EnzymeConstData* cd, int i) {
        return params + static_cast<int64_t>(i) * (cd->n_elements + 3);
    }

    template <class S>
    static void layer_state(const S* params, const EnzymeConstData* cd, int i, S& T, S& ne, S& len, const S*& ratios) {
        const S* b = layer_block(params, cd, i);
        T = b[0];
        ne = b[1];
        len = b[2];
        ratios = b + 3;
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
    template <class S, class L>
    using Record = pipeline_detail::LayeredRecord<S, L>;

    static int64_t block_length(const EnzymeConstData& cd) {
        return 3 * static_cast<int64_t>(cd.n_layers) + cd.n_elements;
    }

    template <class S>
    static void layer_state(const S* params, const EnzymeConstData* cd, int i, S& T, S& ne, S& len, const S*& ratios) {
        T = params[3 * i];
        ne = params[3 * i + 1];
        len = params[3 * i + 2];
        ratios = params + 3 * static_cast<int64_t>(cd->n_layers);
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

    static int64_t block_length(const EnzymeConstData& cd) { return cd.n_elements + 13; }

    // The ten time parameters.
    template <class S>
    static const S* time_parameters(const S* params, const EnzymeConstData* cd) {
        return params + cd->n_elements + 3;
    }

    // Step width dt = integration_time / points and the weight w = dt / integration_time.
    template <class S>
    static void step_width(const S* tp, int points, S& dt, S& w) {
        const S& integration_time = tp[9];
        dt = integration_time / static_cast<double>(points);
        w = dt / integration_time;
    }

    // The state at the midpoint of step i.
    template <class S>
    static void step_state(const S* tp, const S& dt, int i, S& T, S& ne, S& len) {
        using std::exp;
        const S s = (static_cast<double>(i) + 0.5) * (-dt);
        T = exp(s / tp[2]) * (tp[0] - tp[1]) + tp[1];
        ne = exp(s / tp[5]) * (tp[3] - tp[4]) + tp[4];
        len = exp(s / tp[8]) * (tp[6] - tp[7]) + tp[7];
    }

    template <class S, class L>
    static void compute_irradiance(const S* params, const EnzymeConstData* cd, const double* wl, int64_t n,
                                   std::vector<spectrum_scalar_t<S, L>>& out, const L* aki, const L* stark) {
        using R = spectrum_scalar_t<S, L>;
        out.assign(static_cast<std::size_t>(n), R(0.0));
        const int points = cd->integration_points;
        if (points < 1) return;
        const S* ratios = params + 3;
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

    static int64_t block_length(const EnzymeConstData& cd) { return cd.n_elements + 10; }

    template <class S>
    static const S* gate_parameters(const S* params, const EnzymeConstData* cd) {
        return params + cd->n_elements + 3;
    }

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
        const S* ratios = params + 3;
        const S* tp = gate_parameters(params, cd);
        std::vector<R> early, late;
        physics::irradiance_lte<S, L>(tp[0], tp[1], tp[2], ratios, cd->n_elements, cd, wl, n, early, aki, stark);
        physics::irradiance_lte<S, L>(tp[3], tp[4], tp[5], ratios, cd->n_elements, cd, wl, n, late, aki, stark);
        mix_gates(early, late, tp[6], n, out);
    }
};

}  // namespace corvane
