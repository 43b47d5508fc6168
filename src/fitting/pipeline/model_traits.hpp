#pragma once
// Model steps of the flat pipeline: the irradiance of the plasma at n
// wavelengths (nm), one traits struct per model kind.  Each step takes the
// lines of a range given beside the grid (the block's fine_lines, or a ChemCam
// detector's): those of the output wavelengths, whatever grid it runs on.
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
#include <algorithm>
#include <array>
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

// A product of doubles kept as a mantissa and a power of two, so that no
// partial product under- or overflows: the mantissas' products round as
// usual, and only the final ldexp rounds again, where the product is not a
// normal double.  Multiplying a factor by 2^k moves the product by exactly
// 2^k.  Values: m 2^q, m 0 for a zero product.
class ScaledProduct {
public:
    static ScaledProduct zero() { return ScaledProduct(0.0, 0); }
    ScaledProduct() = default;
    bool is_zero() const { return m_ == 0.0; }
    // These factors finite.
    ScaledProduct times(double x) const {
        int e = 0;
        const double m = std::frexp(x, &e);
        return ScaledProduct(m_ * m, q_ + e);
    }
    ScaledProduct over(double x) const {
        int e = 0;
        const double m = std::frexp(x, &e);
        return ScaledProduct(m_ / m, q_ - e);
    }
    // Times exp(u), u >= -2^20 finite: u = n ln 2 + r with |r| <= ln 2 / 2
    // (the high part of ln 2 has 21 trailing zero bits, so n ln2_hi is exact).
    ScaledProduct times_exp(double u) const {
        constexpr double LN2_HI = 6.93147180369123816490e-01, LN2_LO = 1.90821492927058770002e-10;
        const double n = std::nearbyint(u * 1.44269504088896338700e+00);
        return ScaledProduct(m_ * std::exp((u - n * LN2_HI) - n * LN2_LO), q_ + static_cast<int>(n));
    }
    // The product times 2^extra.
    double value(int extra = 0) const { return std::ldexp(m_, q_ + extra); }
    // ilogb of the product (a nonzero one).
    int exponent() const { return q_ - 1; }

private:
    // m 2^q with m renormalised into [0.5, 1).
    ScaledProduct(double m, int q) {
        int e = 0;
        m_ = std::frexp(m, &e);
        q_ = q + e;
    }

    double m_ = 1.0;
    int q_ = 0;
};

// What a layered step keeps: each layer's zone record and the irradiance
// entering it (empty for the first layer, which sees no light).
template <class S, class L>
struct LayeredRecord {
    std::vector<physics::ZoneRecord<S, L>> layers;
    std::vector<std::vector<spectrum_scalar_t<S, L>>> incoming;
};

// The plain run's emission step of one layer: the emission coefficient of the
// lines in `lines` into zone.emission, its plan into zone.plan.
template <class S, class L>
struct LayerEmission {
    const EnzymeConstData* cd;
    const double* wl;
    int64_t n;
    const physics::LineRange* lines;
    const L* aki;
    const L* stark;
    void operator()(const S& T, const S& ne, const S& len, const S* ratios, physics::ZoneRecord<S, L>& zone) const {
        physics::emission_coefficient<S, L>(T, ne, len, ratios, cd->n_elements, cd, wl, n, zone.emission, aki, stark,
                                            zone.plan, lines);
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
            out[j] = physics::slab_radiance(out[j], eps[j], B, len);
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
                                   const physics::LineRange& lines, std::vector<spectrum_scalar_t<S, L>>& out,
                                   const L* aki, const L* stark) {
        const ZoneSlots z = zone(*cd);
        physics::irradiance_lte<S, L>(params[z.T], params[z.ne()], params[z.L()], params + z.ratios, cd->n_elements, cd,
                                      wl, n, out, aki, stark, nullptr, &lines);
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
                                   const physics::LineRange& lines, std::vector<spectrum_scalar_t<S, L>>& out,
                                   const L* aki, const L* stark) {
        pipeline_detail::layered_irradiance<LTELayersTraits, S, L>(
            params, cd, wl, n, out, nullptr, pipeline_detail::LayerEmission<S, L>{cd, wl, n, &lines, aki, stark});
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
                                   const physics::LineRange& lines, std::vector<spectrum_scalar_t<S, L>>& out,
                                   const L* aki, const L* stark) {
        pipeline_detail::layered_irradiance<LTESharedLayersTraits, S, L>(
            params, cd, wl, n, out, nullptr, pipeline_detail::LayerEmission<S, L>{cd, wl, n, &lines, aki, stark});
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

    // Time units.  The derivatives of the decay law divide by squares of
    // times (the quotient rule of s / tau), which under- or overflow for
    // times far from seconds.  They run on times in units of 2^K s, K the
    // exponent of tau (tau 2^-K in [1, 2)): the same bits as on the times
    // themselves wherever those stay normal doubles (every ordinary time),
    // and the same bits for every time scaled by 2^k, since the quotient
    // s / tau and its derivatives do not change with the unit.
    static int time_exponent(double t) { return std::ilogb(t); }
    template <std::size_t N>
    static ad::Dual<N> in_time_units(const ad::Dual<N>& t, int K) {
        ad::Dual<N> r(std::ldexp(t.v, -K));
        for (std::size_t k = 0; k < N; ++k) r.d[k] = std::ldexp(t.d[k], -K);
        return r;
    }

    // Step width dt = integration_time / points and the weight w = dt /
    // integration_time.  The weight is 1 / points whatever the window (its
    // rounding aside, and the rounded quotient is constant between its jumps),
    // so it carries no derivative: a constant in every plane.  The quotient
    // rule would leave the rounding of dt's two terms in it, times the
    // spectrum over integration_time.
    template <class S>
    static void step_width(const S* tp, int points, S& dt, S& w) {
        const S& integration_time = tp[9];
        dt = integration_time / static_cast<double>(points);
        w = S(ad::value(dt) / ad::value(integration_time));
    }

    // The decay factor exp(s / tau) of the midpoint s = -t < 0.
    static double decay_factor(double s, double tau) { return std::exp(s / tau); }

    // Whether the derivatives of X = exp(s / tau) (X_start - X_end) + X_end
    // take the quotient rule of s / tau (in time units of tau): for a finite
    // tau and a factor e that is a normal double (every ordinary time).
    // Elsewhere the scaled form (decay_slope): for tau = 0 and inf (the
    // limits, where the derivatives are 0) and where e is subnormal or 0
    // (t / tau > 708), where the rule would lose the derivative with e's bits
    // or form 0 x inf.  Neither test changes when every time is scaled by 2^k.
    static bool decay_by_quotient_rule(double tau, double e) {
        return std::isfinite(tau) && e >= std::numeric_limits<double>::min();
    }

    // The scaled form: dX = c D exp(u) (ds - u dtau) / tau with u = s / tau,
    // c = 1, as a product of mantissas and one power of two.  This gives
    // c D exp(u) / tau (zero at the limits, where the derivatives are 0:
    // tau = inf, and u below -2^20, tau = 0 included, where exp(u) is below
    // 2^-1500000 and no product of finite doubles brings it back).  The
    // times enter only through u and the power of two of tau, so scaling
    // every time by 2^k moves each derivative by exactly 2^-k wherever it
    // is a normal double.
    static pipeline_detail::ScaledProduct decay_slope(double u, double tau, double D, double c = 1.0) {
        if (std::isinf(tau) || !(u >= -0x1p20)) return pipeline_detail::ScaledProduct::zero();
        return pipeline_detail::ScaledProduct().times(c).times(D).times_exp(u).over(tau);
    }

    // X = exp(s / tau) (X_start - X_end) + X_end with (X_start, X_end, tau) = q[0 .. 2].
    static double decay_state(double s, const double* q) { return decay_factor(s, q[2]) * (q[0] - q[1]) + q[1]; }

    // The same with tangents: plane k's is (decay + e (dX_start - dX_end)) + dX_end,
    // the decay law's term kept as a product of mantissas and a power of two
    // until the plane's scale is known (StepScale).  Times 2^0 it is the
    // quotient rule's Dual arithmetic bit for bit wherever that stays normal.
    template <std::size_t N>
    struct DecayTangents {
        double value = 0.0;
        std::array<pipeline_detail::ScaledProduct, N> decay;
        std::array<double, N> start_end{}, end{};

        // Plane k's tangent times 2^m.
        double tangent(std::size_t k, int m) const {
            return (decay[k].value(m) + std::ldexp(start_end[k], m)) + std::ldexp(end[k], m);
        }
        // About log2 of plane k's largest term over the value (the value taken
        // as 1 where it is 0); INT_MIN where every term is 0.
        int relative_size(std::size_t k) const {
            int size = std::numeric_limits<int>::min();
            if (!decay[k].is_zero()) size = decay[k].exponent();
            for (double x : {start_end[k], end[k]})
                if (x != 0.0 && std::isfinite(x)) size = std::max(size, std::ilogb(x));
            if (size == std::numeric_limits<int>::min() || value == 0.0 || !std::isfinite(value)) return size;
            return size - std::ilogb(value);
        }
    };
    template <std::size_t N>
    static DecayTangents<N> decay_tangents(const ad::Dual<N>& s, const ad::Dual<N>* q) {
        const ad::Dual<N>& tau = q[2];
        const double e = decay_factor(s.v, tau.v);
        const double D = q[0].v - q[1].v;
        DecayTangents<N> X;
        X.value = e * D + q[1].v;
        for (std::size_t k = 0; k < N; ++k) {
            X.start_end[k] = e * (q[0].d[k] - q[1].d[k]);
            X.end[k] = q[1].d[k];
        }
        if (decay_by_quotient_rule(tau.v, e)) {
            // d exp(u) D = (e du) D, u = s / tau in time units of tau.
            const int K = time_exponent(tau.v);
            const ad::Dual<N> u = in_time_units(s, K) / in_time_units(tau, K);
            for (std::size_t k = 0; k < N; ++k)
                X.decay[k] = pipeline_detail::ScaledProduct().times(e).times(u.d[k]).times(D);
            return X;
        }
        const double u = s.v / tau.v;
        const pipeline_detail::ScaledProduct slope = decay_slope(u, tau.v, D);
        for (std::size_t k = 0; k < N; ++k) X.decay[k] = slope.is_zero() ? slope : slope.times(s.d[k] - u * tau.d[k]);
        return X;
    }

    // The state at the midpoint of step i.
    template <class S>
    static void step_state(const S* tp, const S& dt, int i, S& T, S& ne, S& len) {
        const S s = (static_cast<double>(i) + 0.5) * (-dt);
        T = decay_state(s, tp);
        ne = decay_state(s, tp + 3);
        len = decay_state(s, tp + 6);
    }

    // A step's state for the irradiance and the ratios it reads.  The primal:
    // step_state and the parameters' ratios.
    template <class S>
    struct StepScale {
        const S* state(const S* tp, const S& dt, int i, const S* ratios, int64_t, S& T, S& ne, S& len) {
            step_state(tp, dt, i, T, ne, len);
            return ratios;
        }
        template <class R>
        void unscale(std::vector<R>&) const {}
    };

    // With tangents, plane by plane.  The time columns carry 1 / tau and the
    // decay law's factor e v, so at times far from seconds (or where e v is
    // far below 1) a plane's state tangents lie far from the size of the
    // state, and products inside the LTE tangent could underflow (or overflow)
    // while the derivative is a normal double.  Every tangent of the LTE step
    // is linear in its plane, and a plane scaled by 2^m gives its tangents
    // times 2^m, bit for bit where nothing under- or overflows.  So a plane
    // whose largest relative tangent (dT / T, dne / ne, dL / L, the ratios'
    // d r / r; 0 values taken as 1) lies outside about [2^-256, 2^256] runs
    // scaled by the power of two that brings it to about 1/4 (no scaled
    // tangent above half its value), its decay terms scaled before they are
    // rounded, and the step's irradiance tangents are scaled back.  Such a
    // plane's arithmetic then does not depend on the times' scale: scaling
    // every time by 2^k moves its tangents by exactly 2^-k where they are
    // normal doubles.  Ordinary planes run as they are.
    template <std::size_t N>
    struct StepScale<ad::Dual<N>> {
        using D = ad::Dual<N>;
        std::array<int, N> m{};
        bool any = false;
        std::vector<D> scaled_ratios;

        const D* state(const D* tp, const D& dt, int i, const D* ratios, int64_t n_ratios, D& T, D& ne, D& len) {
            const D s = (static_cast<double>(i) + 0.5) * (-dt);
            const DecayTangents<N> X[3] = {decay_tangents(s, tp), decay_tangents(s, tp + 3), decay_tangents(s, tp + 6)};
            any = false;
            for (std::size_t k = 0; k < N; ++k) {
                int size = std::numeric_limits<int>::min();
                for (const DecayTangents<N>& x : X) size = std::max(size, x.relative_size(k));
                for (int64_t j = 0; j < n_ratios; ++j) {
                    const double r = ratios[j].v, d = ratios[j].d[k];
                    if (d != 0.0 && std::isfinite(d))
                        size = std::max(size, std::ilogb(d) - (r != 0.0 && std::isfinite(r) ? std::ilogb(r) : 0));
                }
                m[k] = 0;
                if (size != std::numeric_limits<int>::min() && (size < -256 || size > 256)) {
                    m[k] = -size - 2;
                    any = true;
                }
            }
            D* out[3] = {&T, &ne, &len};
            for (int q = 0; q < 3; ++q) {
                *out[q] = D(X[q].value);
                for (std::size_t k = 0; k < N; ++k) out[q]->d[k] = X[q].tangent(k, m[k]);
            }
            if (!any) return ratios;
            scaled_ratios.assign(ratios, ratios + n_ratios);
            for (D& r : scaled_ratios)
                for (std::size_t k = 0; k < N; ++k) r.d[k] = std::ldexp(r.d[k], m[k]);
            return scaled_ratios.data();
        }
        void unscale(std::vector<D>& irr) const {
            if (!any) return;
            physics::parallel_for(0, static_cast<int64_t>(irr.size()), physics::grain::COPY, [&](int64_t j) {
                D& x = irr[static_cast<std::size_t>(j)];
                for (std::size_t k = 0; k < N; ++k) x.d[k] = std::ldexp(x.d[k], -m[k]);
            });
        }
    };

    template <class S, class L>
    static void compute_irradiance(const S* params, const EnzymeConstData* cd, const double* wl, int64_t n,
                                   const physics::LineRange& lines, std::vector<spectrum_scalar_t<S, L>>& out,
                                   const L* aki, const L* stark) {
        using R = spectrum_scalar_t<S, L>;
        out.assign(static_cast<std::size_t>(n), R(0.0));
        const int points = cd->integration_points;
        if (points < 1) return;
        const S* ratios = params + zone(*cd).ratios;
        const S* tp = time_parameters(params, cd);
        S dt, w;
        step_width(tp, points, dt, w);
        std::vector<R> irr;
        StepScale<S> scale;
        for (int i = 0; i < points; ++i) {
            S T, ne, len;
            const S* step_ratios = scale.state(tp, dt, i, ratios, cd->n_elements, T, ne, len);
            physics::irradiance_lte<S, L>(T, ne, len, step_ratios, cd->n_elements, cd, wl, n, irr, aki, stark, nullptr,
                                          &lines);
            scale.unscale(irr);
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
                                   const physics::LineRange& lines, std::vector<spectrum_scalar_t<S, L>>& out,
                                   const L* aki, const L* stark) {
        using R = spectrum_scalar_t<S, L>;
        const ZoneSlots e = early(*cd), l = late(*cd);
        std::vector<R> early_irr, late_irr;
        physics::irradiance_lte<S, L>(params[e.T], params[e.ne()], params[e.L()], params + e.ratios, cd->n_elements, cd,
                                      wl, n, early_irr, aki, stark, nullptr, &lines);
        physics::irradiance_lte<S, L>(params[l.T], params[l.ne()], params[l.L()], params + l.ratios, cd->n_elements, cd,
                                      wl, n, late_irr, aki, stark, nullptr, &lines);
        mix_gates(early_irr, late_irr, params[weight_slot(*cd)], n, out);
    }
};

}  // namespace corvane
