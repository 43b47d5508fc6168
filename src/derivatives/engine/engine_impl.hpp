#pragma once
// The reverse engine's definition: model adjoints (one per model traits), the
// instrument evaluations (one per instrument traits) and the driver.  Only the
// engine_<model>.cpp files include it, to instantiate run_reverse per pair.
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "derivatives/engine/engine.hpp"
#include "derivatives/engine/loss_adjoint.hpp"
#include "derivatives/engine/zone_adjoint.hpp"
#include "derivatives/engine/zone_passes.hpp"
#include "derivatives/instrument_adjoints/instrument_adjoints.hpp"
#include "fitting/pipeline/pipeline.hpp"

namespace corvane::engine_detail {

// What one reverse run forms, as the model adjoints see it.
struct Outputs {
    double* d_params = nullptr;
    double* d_aki = nullptr;
    double* d_stark = nullptr;
    static Outputs of(const ReverseRequest& req) { return Outputs{req.d_params, req.d_aki, req.d_stark}; }
    bool params() const { return d_params != nullptr; }
    // The zone outputs for ratios at d_params + offset.
    ZoneOutputs zone(int64_t ratio_offset) const {
        ZoneOutputs z;
        z.params = params();
        z.d_ratios = params() ? d_params + ratio_offset : nullptr;
        z.d_aki = d_aki;
        z.d_stark = d_stark;
        return z;
    }
    // Adds a zone's scalar adjoints into the slots of its T, ne and L.
    void add_scalars(const ZoneScalars& s, const ZoneSlots& z) const {
        if (!params()) return;
        d_params[z.T] += s.T;
        d_params[z.ne()] += s.ne;
        d_params[z.L()] += s.L;
    }
};

// The state of the zone at these slots.
inline ZoneState zone_state(const double* params, const ZoneSlots& z) {
    return ZoneState{params[z.T], params[z.ne()], params[z.L()], params + z.ratios};
}

// ---------------------------------------------------------------------------
// Model adjoints: forward(req, wl, n, lines, irr, d_irr, record) runs the
// model's step on a grid, with the lines of `lines` (the block's range beside
// that grid), through the named forward passes of the run's family
// (zone_passes.hpp), giving the irradiance, its zeroed adjoint and the record;
// reverse(req, wl, n, lines, record, d_out, outputs) turns the adjoint of that
// irradiance (read and zeroed) into the outputs through the named reverse
// passes, consuming the record.
// ---------------------------------------------------------------------------

template <class M>
struct ModelAdjoint;

// The output family of the run, as the pass choices read it.
inline ZoneOutputs family_of(const ReverseRequest& req) { return Outputs::of(req).zone(0); }

// The named single-zone forward of the run's family for the zone at these slots.
inline ZoneTape forward_zone(const ReverseRequest& req, const ZoneSlots& z, const double* wl, int64_t n,
                             const physics::LineRange& lines, std::vector<double>& irr, std::vector<double>& d_irr) {
    const ZoneState st = zone_state(req.params, z);
    return single_zone_forward(family_of(req))(st.T, st.ne, st.L, st.ratios, req.cd->n_elements, req.cd, wl, n, irr,
                                               d_irr, req.aki, req.stark_mult, &lines);
}

template <>
struct ModelAdjoint<LTEModelTraits> {
    using Record = ZoneTape;
    static void forward(const ReverseRequest& req, const double* wl, int64_t n, const physics::LineRange& lines,
                        std::vector<double>& irr, std::vector<double>& d_irr, Record& record) {
        record = forward_zone(req, LTEModelTraits::zone(*req.cd), wl, n, lines, irr, d_irr);
    }
    static void reverse(const ReverseRequest& req, const double* wl, int64_t n, const physics::LineRange&,
                        Record&& record, double* d_out, const Outputs& out) {
        const ZoneSlots z = LTEModelTraits::zone(*req.cd);
        out.add_scalars(reverse_single_zone_pass(std::move(record), wl, n, d_out, out.zone(z.ratios)), z);
    }
};

// The layered step of M with each layer's emission formed by the named
// emission pass; the layers' plans go into the record.
template <class M>
void forward_layers(const ReverseRequest& req, const double* wl, int64_t n, const physics::LineRange& lines,
                    std::vector<double>& irr, std::vector<double>& d_irr,
                    pipeline_detail::LayeredRecord<double, double>& record) {
    const EnzymeConstData* cd = req.cd;
    const ZoneOutputs family = family_of(req);
    std::vector<double> d_emission;
    pipeline_detail::layered_irradiance<M, double, double>(
        req.params, cd, wl, n, irr, &record,
        [&](double T, double ne, double len, const double* ratios, ZoneRecord& zone) {
            zone.plan = emission_forward(family)(T, ne, len, ratios, cd->n_elements, cd, wl, n, zone.emission,
                                                 d_emission, req.aki, req.stark_mult, &lines)
                            .zone.plan;
        });
    d_irr.assign(irr.size(), 0.0);
}

// Layers, last first; layer i's scalars and ratios at Traits::layer(cd, i).
template <class Traits>
void reverse_layers(const double* params, const EnzymeConstData* cd, const double* wl, int64_t n,
                    pipeline_detail::LayeredRecord<double, double>&& record, double* d_out, const Outputs& out) {
    pipeline_detail::LayeredRecord<double, double> rec = std::move(record);
    std::vector<double> d_cur(d_out, d_out + n), d_in, d_eps;
    for (int64_t j = 0; j < n; ++j) d_out[j] = 0.0;
    for (int i = static_cast<int>(rec.layers.size()) - 1; i >= 0; --i) {
        const ZoneSlots z = Traits::layer(*cd, i);
        const ZoneState st = zone_state(params, z);
        // The layer's transfer, then its emission pass.  The first layer sees
        // no light: the adjoint of that constant is dropped.
        const bool incoming = i > 0;
        if (incoming) d_in.assign(static_cast<std::size_t>(n), 0.0);
        ZoneRecord& layer = rec.layers[static_cast<std::size_t>(i)];
        ZoneScalars s = reverse_transfer(st, wl, n, layer.emission.data(),
                                         incoming ? rec.incoming[static_cast<std::size_t>(i)].data() : nullptr,
                                         d_cur.data(), incoming ? d_in.data() : nullptr, d_eps, out.params());
        const ZoneScalars e = reverse_emission_pass(zone_tape(std::move(layer), st, cd, cd->n_elements), wl, n,
                                                    d_eps.data(), out.zone(z.ratios));
        s.T += e.T;
        s.ne += e.ne;
        out.add_scalars(s, z);
        if (incoming) std::swap(d_cur, d_in);
    }
}

// Both layered kinds: the one transfer loop, each with its own layer slots.
template <class Traits>
struct LayeredAdjoint {
    using Record = typename Traits::template Record<double, double>;
    static void forward(const ReverseRequest& req, const double* wl, int64_t n, const physics::LineRange& lines,
                        std::vector<double>& irr, std::vector<double>& d_irr, Record& record) {
        forward_layers<Traits>(req, wl, n, lines, irr, d_irr, record);
    }
    static void reverse(const ReverseRequest& req, const double* wl, int64_t n, const physics::LineRange&,
                        Record&& record, double* d_out, const Outputs& out) {
        reverse_layers<Traits>(req.params, req.cd, wl, n, std::move(record), d_out, out);
    }
};

template <>
struct ModelAdjoint<LTELayersTraits> : LayeredAdjoint<LTELayersTraits> {};

template <>
struct ModelAdjoint<LTESharedLayersTraits> : LayeredAdjoint<LTESharedLayersTraits> {};

// Two gates, each a single zone: out = early w + late (1 - w); late reversed first.
template <>
struct ModelAdjoint<LTETwoTimeTraits> {
    struct Record {
        ZoneTape early_zone, late_zone;
        std::vector<double> early, late;
    };
    static void forward(const ReverseRequest& req, const double* wl, int64_t n, const physics::LineRange& lines,
                        std::vector<double>& irr, std::vector<double>& d_irr, Record& record) {
        const EnzymeConstData* cd = req.cd;
        record.early_zone = forward_zone(req, LTETwoTimeTraits::early(*cd), wl, n, lines, record.early, d_irr);
        record.late_zone = forward_zone(req, LTETwoTimeTraits::late(*cd), wl, n, lines, record.late, d_irr);
        LTETwoTimeTraits::mix_gates(record.early, record.late, req.params[LTETwoTimeTraits::weight_slot(*cd)], n, irr);
        d_irr.assign(irr.size(), 0.0);
    }
    static void reverse(const ReverseRequest& req, const double* wl, int64_t n, const physics::LineRange&,
                        Record&& record, double* d_out, const Outputs& out) {
        const double* params = req.params;
        const EnzymeConstData* cd = req.cd;
        Record rec = std::move(record);
        const ZoneSlots early_slots = LTETwoTimeTraits::early(*cd), late_slots = LTETwoTimeTraits::late(*cd);
        const int64_t w_slot = LTETwoTimeTraits::weight_slot(*cd);
        const double w = params[w_slot];
        std::vector<double> d_early(static_cast<std::size_t>(n)), d_late(static_cast<std::size_t>(n));
        double d_w = 0.0;
        for (int64_t j = n - 1; j >= 0; --j) {
            const double g = d_out[j];
            d_out[j] = 0.0;
            if (out.params())
                d_w += g * (rec.early[static_cast<std::size_t>(j)] - rec.late[static_cast<std::size_t>(j)]);
            d_early[static_cast<std::size_t>(j)] = g * w;
            d_late[static_cast<std::size_t>(j)] = g * (1.0 - w);
        }
        out.add_scalars(
            reverse_single_zone_pass(std::move(rec.late_zone), wl, n, d_late.data(), out.zone(late_slots.ratios)),
            late_slots);
        out.add_scalars(
            reverse_single_zone_pass(std::move(rec.early_zone), wl, n, d_early.data(), out.zone(early_slots.ratios)),
            early_slots);
        if (out.params()) out.d_params[w_slot] += d_w;
    }
};

// Time integration: nothing recorded; each step is rerun through the named
// emission pass just before its reverse pass, last step first (same code,
// same bits as the forward sweep).  X_i = exp(s_i / tau) (X_start - X_end) + X_end with
// s_i = (i + 0.5) (-dt), dt = integration_time / P, weight w = dt / integration_time.
// The weight is 1 / P whatever the window and has no adjoint (as in the
// tangent pass, Traits::step_width): integration_time's adjoint is that of
// dt, over P.
template <>
struct ModelAdjoint<LTETimeIntegratedTraits> {
    using Traits = LTETimeIntegratedTraits;
    struct Record {};

    // The plain step: its steps are rerun in the reverse pass.
    static void forward(const ReverseRequest& req, const double* wl, int64_t n, const physics::LineRange& lines,
                        std::vector<double>& irr, std::vector<double>& d_irr, Record&) {
        Traits::compute_irradiance<double, double>(req.params, req.cd, wl, n, lines, irr, req.aki, req.stark_mult);
        d_irr.assign(irr.size(), 0.0);
    }

    // Reverse of X = exp(s / tau) (X0 - X1) + X1 for the adjoint dX: adds into
    // d_tp[0 .. 2] (start, end, tau) and returns the adjoint of s: the
    // quotient rule in time units of tau or, where the factor is subnormal or
    // 0 (Traits::decay_by_quotient_rule), the scaled form: dX D exp(u) / tau
    // times -u for tau, itself for s (u = s / tau), and nothing at the limits.
    // Both keep dX E D apart from its power of two until the time units are
    // undone, as the tangent pass keeps its decay terms (DecayTangents): the
    // product may lie below the normal doubles where the adjoint does not.
    static double reverse_decay(const double* tp, double s, double dX, double* d_tp) {
        using pipeline_detail::ScaledProduct;
        const double E = Traits::decay_factor(s, tp[2]);
        const double D = tp[0] - tp[1];
        d_tp[0] += dX * E;
        d_tp[1] += dX * (1.0 - E);
        if (Traits::decay_by_quotient_rule(tp[2], E)) {
            // In time units of tau (Traits::time_exponent).
            const int K = Traits::time_exponent(tp[2]);
            const double s_k = std::ldexp(s, -K), tau_k = std::ldexp(tp[2], -K);
            const ScaledProduct slope = ScaledProduct().times(E).times(D).times(dX);
            d_tp[2] += slope.times(-s_k / (tau_k * tau_k)).value(-K);
            return slope.over(tau_k).value(-K);
        }
        const double u = s / tp[2];
        const ScaledProduct slope = Traits::decay_slope(u, tp[2], D, dX);
        if (slope.is_zero()) return 0.0;
        d_tp[2] += slope.times(-u).value();
        return slope.value();
    }

    static void reverse(const ReverseRequest& req, const double* wl, int64_t n, const physics::LineRange& lines,
                        Record&&, double* d_out, const Outputs& out) {
        const double* params = req.params;
        const EnzymeConstData* cd = req.cd;
        const int points = cd->integration_points;
        if (points < 1) {
            for (int64_t j = 0; j < n; ++j) d_out[j] = 0.0;
            return;
        }
        const int64_t tslot = Traits::time_slot(*cd);
        const int64_t ratios = Traits::zone(*cd).ratios;
        const double* tp = Traits::time_parameters(params, cd);
        double dt, w;
        Traits::step_width(tp, points, dt, w);
        double d_tp[Traits::TIME_PARAMETERS] = {};
        double d_dt = 0.0;
        std::vector<double> d_irr(static_cast<std::size_t>(n)), eps, d_eps;
        for (int i = points - 1; i >= 0; --i) {
            double T, ne, len;
            Traits::step_state(tp, dt, i, T, ne, len);
            // The step's emission pass rerun with its record.
            ZoneTape tape = emission_forward(out.zone(ratios))(T, ne, len, params + ratios, cd->n_elements, cd, wl, n,
                                                               eps, d_eps, req.aki, req.stark_mult, &lines);
            // out += irr w
            for (int64_t j = n - 1; j >= 0; --j) d_irr[static_cast<std::size_t>(j)] = d_out[j] * w;
            ZoneScalars s =
                reverse_transfer(tape.state, wl, n, eps.data(), nullptr, d_irr.data(), nullptr, d_eps, out.params());
            const ZoneScalars e = reverse_emission_pass(std::move(tape), wl, n, d_eps.data(), out.zone(ratios));
            s.T += e.T;
            s.ne += e.ne;
            if (!out.params()) continue;
            const double si = (static_cast<double>(i) + 0.5) * (-dt);
            double d_s = reverse_decay(tp + 6, si, s.L, d_tp + 6);
            d_s += reverse_decay(tp + 3, si, s.ne, d_tp + 3);
            d_s += reverse_decay(tp, si, s.T, d_tp);
            d_dt += d_s * (-(static_cast<double>(i) + 0.5));
        }
        for (int64_t j = 0; j < n; ++j) d_out[j] = 0.0;
        if (!out.params()) return;
        // dt = integration_time / P
        d_tp[9] += d_dt / static_cast<double>(points);
        for (int64_t k = 0; k < Traits::TIME_PARAMETERS; ++k) out.d_params[tslot + k] += d_tp[k];
    }
};

// ---------------------------------------------------------------------------
// Instrument evaluations: forward(req, y) runs the model and instrument
// forwards with records, reverse(req, dy, out) the reverses, last first.
// ---------------------------------------------------------------------------

template <class M, class I>
struct Evaluation;

// Generic, Sloping and Aryelle: one model evaluation on the block's fine grid.
template <class M, class Record,
          Record (*Augmented)(const std::vector<double>&, std::vector<double>&, const EnzymeConstData*, const double*,
                              int64_t, std::vector<double>&),
          void (*Reverse)(int64_t, double*, Record&&)>
struct FineGridEvaluation {
    typename ModelAdjoint<M>::Record model;
    std::vector<double> irr, d_irr;
    Record instrument;

    static bool has_model_grid(const EnzymeConstData* cd) { return cd->n_fine > 0; }
    void forward(const ReverseRequest& req, std::vector<double>& y) {
        const EnzymeConstData* cd = req.cd;
        ModelAdjoint<M>::forward(req, cd->fine_wavelengths.data(), cd->n_fine, cd->fine_lines, irr, d_irr, model);
        instrument = Augmented(irr, d_irr, cd, cd->out_wavelengths.data(), cd->n_out, y);
    }
    void reverse(const ReverseRequest& req, std::vector<double>& dy, const Outputs& out) {
        const EnzymeConstData* cd = req.cd;
        Reverse(cd->n_out, dy.data(), std::move(instrument));
        ModelAdjoint<M>::reverse(req, cd->fine_wavelengths.data(), cd->n_fine, cd->fine_lines, std::move(model),
                                 d_irr.data(), out);
    }
};

template <class M>
struct Evaluation<M, GenericInstrumentTraits>
    : FineGridEvaluation<M, GenericInstrumentRecord, &augmented_generic_instrument_y_sim,
                         &reverse_generic_instrument_y_sim> {};

template <class M>
struct Evaluation<M, SlopingInstrumentTraits>
    : FineGridEvaluation<M, SlopingInstrumentRecord, &augmented_sloping_instrument_y_sim,
                         &reverse_sloping_instrument_y_sim> {};

template <class M>
struct Evaluation<M, AryelleInstrumentTraits>
    : FineGridEvaluation<M, AryelleInstrumentRecord, &augmented_aryelle_instrument_y_sim,
                         &reverse_aryelle_instrument_y_sim> {};

// ChemCam: one model evaluation per detector with output samples, each with
// shadows of its own (a record points at them until its reverse pass).
template <class M>
struct Evaluation<M, ChemCamInstrumentTraits> {
    struct Range {
        bool active = false;
        typename ModelAdjoint<M>::Record model;
        std::vector<double> irr, d_irr, conv, d_conv;
        CcdRangeRecord instrument;
    };
    std::vector<Range> ranges;

    static bool has_model_grid(const EnzymeConstData* cd) {
        for (const CCDRange& range : cd->ccd_ranges)
            if (range.n_out > 0 && range.n_fine <= 0) return false;
        return true;
    }
    void forward(const ReverseRequest& req, std::vector<double>& y) {
        const EnzymeConstData* cd = req.cd;
        const int64_t slot = ChemCamInstrumentTraits::scale_slot<M>(*cd);
        ranges.resize(cd->ccd_ranges.size());
        for (std::size_t r = 0; r < cd->ccd_ranges.size(); ++r) {
            const CCDRange& range = cd->ccd_ranges[r];
            if (range.n_out <= 0) continue;
            Range& e = ranges[r];
            e.active = true;
            ModelAdjoint<M>::forward(req, range.fine_wavelengths.data(), range.n_fine, range.fine_lines, e.irr, e.d_irr,
                                     e.model);
            const double scale = ChemCamInstrumentTraits::range_scale<double>(req.params, slot, r);
            e.instrument = augmented_ccd_range_y_sim(e.irr, e.d_irr, range, scale, e.conv, e.d_conv, y.data());
        }
    }
    void reverse(const ReverseRequest& req, std::vector<double>& dy, const Outputs& out) {
        const EnzymeConstData* cd = req.cd;
        const int64_t slot = ChemCamInstrumentTraits::scale_slot<M>(*cd);
        discard_chemcam_gap_adjoint(cd, dy.data());
        for (std::size_t r = ranges.size(); r-- > 0;) {
            Range& e = ranges[r];
            if (!e.active) continue;
            // The first detector's scale is the constant 1: its adjoint is dropped.
            double d_scale = 0.0;
            reverse_ccd_range_y_sim(dy.data(), out.params() && r > 0 ? &d_scale : nullptr, std::move(e.instrument));
            if (out.params() && r > 0) out.d_params[slot + static_cast<int64_t>(r) - 1] += d_scale;
            const CCDRange& range = cd->ccd_ranges[r];
            ModelAdjoint<M>::reverse(req, range.fine_wavelengths.data(), range.n_fine, range.fine_lines,
                                     std::move(e.model), e.d_irr.data(), out);
        }
    }
};

}  // namespace corvane::engine_detail

namespace corvane {

template <class M, class I>
void run_reverse(const ReverseRequest& req) {
    const EnzymeConstData* cd = req.cd;
    const int64_t n_out = cd->n_out;
    // No output sample or no model grid: nothing to read and nothing to add.
    if (n_out <= 0 || !engine_detail::Evaluation<M, I>::has_model_grid(cd)) return;
    const engine_detail::Outputs out = engine_detail::Outputs::of(req);
    std::vector<double> y(static_cast<std::size_t>(n_out), 0.0), dy(static_cast<std::size_t>(n_out), 0.0);
    engine_detail::Evaluation<M, I> evaluation;
    evaluation.forward(req, y);

    const double* w = cd->loss_weights.empty() ? nullptr : cd->loss_weights.data();
    const int64_t n_w = static_cast<int64_t>(cd->loss_weights.size());
    const double scale = cd->free_scale ? req.params[free_scale_slot<M>(*cd)] : 0.0;
    switch (req.seed) {
        case ReverseSeed::LossFreeScale: {
            const double d_scale = adjoint_pipeline_loss_kernel(y.data(), dy.data(), n_out, cd->y_exp.data(),
                                                                cd->normalization_type, cd->loss_type, w, scale, n_w);
            if (cd->free_scale && req.d_params) req.d_params[free_scale_slot<M>(*cd)] += d_scale;
            break;
        }
        case ReverseSeed::LossFixedScale:
            adjoint_pipeline_loss_kernel_fixed_scale(y.data(), dy.data(), n_out, cd->y_exp.data(),
                                                     cd->normalization_type, cd->loss_type, w, scale, n_w);
            break;
        case ReverseSeed::Covector:
            for (int64_t i = 0; i < n_out; ++i) {
                dy[static_cast<std::size_t>(i)] += req.adjoint[i];
                req.y_scratch[i] = req.y_scratch[i] + y[static_cast<std::size_t>(i)];
            }
            break;
    }
    evaluation.reverse(req, dy, out);
}

}  // namespace corvane

// Explicit instantiation of the engine for the pairs of one model.
#define CORVANE_INSTANTIATE_REVERSE_ENGINE(it, I, M) \
    template void corvane::run_reverse<M, I>(const corvane::ReverseRequest&);
