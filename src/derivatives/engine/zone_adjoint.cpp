// Transfer and emission adjoints of one LTE zone.  Every factor below is the
// derivative of the operation the primal performs (line_emission.hpp,
// populations.hpp, transfer.hpp), evaluated from recorded or recomputed
// values; sums run over lines, groups and elements in reverse order.
#include "derivatives/engine/zone_adjoint.hpp"

#include <array>
#include <cmath>

#include "ad/dual.hpp"
#include "physics/constants.hpp"
#include "physics/cpu_features.hpp"
#include "physics/populations.hpp"
#include "physics/transfer.hpp"
#include "physics/voigt.hpp"

namespace corvane {
namespace {

namespace k = physics::constants;
constexpr double LN10 = 2.302585092994045684;

// d sqrt(v) / dv at the value s = sqrt(v): 0 where s is 0 or not finite.
double sqrt_derivative(double s) { return s > 0.0 && std::isfinite(s) ? 0.5 / s : 0.0; }

// dU/dkT of a stage's partition function: sum of g exp(-E/kT) E / kT^2 over
// the levels below the ionisation limit.
double partition_derivative(const physics::IonLevels& levels, double kT) {
    double d = 0.0;
    for (int32_t j = levels.n_levels - 1; j >= 0; --j) {
        const double e = levels.energies[static_cast<std::size_t>(j)];
        if (e >= levels.ionization_limit || e == 0.0) continue;  // a level at 0 adds a constant
        d += levels.g[static_cast<std::size_t>(j)] * std::exp((-e) / kT) * (e / (kT * kT));
    }
    return d;
}

// Reverse of population_levels for one element: d_out[0 .. n_stages) are the
// adjoints of its fractions (read); returns the T and ne adjoints.
ZoneScalars reverse_populations(const physics::PlasmaData* data, int element, double T, double ne, const double* d_out,
                                int n_stages) {
    ZoneScalars adj;
    if (n_stages <= 0) return adj;
    const int32_t o = data->ion_offsets[static_cast<std::size_t>(element)];
    // Forward again, as population_levels computes it.
    const double kT = T * k::k_B_eV;
    const double lam2 = k::saha_numerator / (k::me_kB * T);
    const double lam = std::sqrt(lam2);
    const double lam3 = std::pow(lam, 3.0);
    std::array<double, 7> u{}, p{}, r{}, ex{}, saha{};
    for (int i = 0; i <= n_stages; ++i) u[i] = physics::partition_sum(data->ion_levels[o + i], kT);
    p[0] = 1.0;
    double sum = 1.0;
    for (int i = 0; i < n_stages; ++i) {
        const double chi = data->ionization_energies[static_cast<std::size_t>(o + i)];
        ex[i] = std::exp((-chi) / kT);
        saha[i] = ((2.0 / lam3) * u[i + 1]) / u[i];
        r[i] = (ex[i] * saha[i]) / ne;
        p[i + 1] = p[i] * r[i];
        sum = sum + p[i + 1];
    }
    // out_j = p_j / sum for j < n_stages; sum = p_0 + ... + p_n.
    std::array<double, 7> dp{}, du{};
    double d_sum = 0.0;
    for (int j = n_stages - 1; j >= 0; --j) {
        dp[j] = d_out[j] / sum;
        d_sum -= d_out[j] * p[j] / (sum * sum);
    }
    for (int i = n_stages; i >= 0; --i) dp[i] += d_sum;
    double d_kT = 0.0, d_lam3 = 0.0;
    for (int i = n_stages - 1; i >= 0; --i) {
        // p_{i+1} = p_i r_i
        const double d_r = dp[i + 1] * p[i];
        dp[i] += dp[i + 1] * r[i];
        // r_i = exp(-chi/kT) saha_i / ne
        const double chi = data->ionization_energies[static_cast<std::size_t>(o + i)];
        adj.ne -= d_r * r[i] / ne;
        d_kT += d_r * r[i] * chi / (kT * kT);
        // saha_i = (2 / lam3) u_{i+1} / u_i
        const double d_saha = d_r * ex[i] / ne;
        du[i + 1] += d_saha * (2.0 / lam3) / u[i];
        du[i] -= d_saha * saha[i] / u[i];
        d_lam3 -= d_saha * saha[i] / lam3;
    }
    for (int i = n_stages; i >= 0; --i) d_kT += du[i] * partition_derivative(data->ion_levels[o + i], kT);
    // lam3 = lam^3, lam = sqrt(lam2), lam2 = c / (m_e k_B T)
    const double d_lam = d_lam3 * 3.0 * std::pow(lam, 2.0);
    const double d_lam2 = d_lam * sqrt_derivative(lam);
    adj.T += k::k_B_eV * d_kT - d_lam2 * lam2 / T;
    return adj;
}

// Sums over one line's window of the emission adjoint times the four-term V
// and, when asked, its partials: v = sum g V, vx = sum g dV/dX, vy = sum g
// dV/dY, xy = sum g (X dV/dX + Y dV/dY).
struct WindowSums {
    double v = 0.0, vx = 0.0, vy = 0.0, xy = 0.0;
};

// Which partials a line's window needs: none (A_ki alone), dV/dY (the Stark
// multipliers alone) or both (the parameters).
enum class Partials { None, Y, XY };

// Points whose terms are formed ahead of their (ordered) sums.
constexpr int64_t TERM_BLOCK = 16;

// The per-point products of a block: g V, g dV/dX, g dV/dY and
// g (X dV/dX + Y dV/dY), each by the scalar loop's own operations.
struct TermBlock {
    double v[TERM_BLOCK], vx[TERM_BLOCK], vy[TERM_BLOCK], xy[TERM_BLOCK];
};

template <Partials P>
inline __attribute__((always_inline)) void terms_body(const double* wl, const double* g, int64_t count, double center,
                                                      double s, double Y, TermBlock& b) {
    namespace vd = physics::voigt_detail;
    for (int64_t k = 0; k < count; ++k) {
        const double X = (wl[k] - center) * s;
        if constexpr (P == Partials::XY) {
            const vd::VoigtTerms t = vd::voigt_terms<true>(X, Y);
            b.v[k] = g[k] * t.v;
            b.vx[k] = g[k] * t.v_x;
            b.vy[k] = g[k] * t.v_y;
            b.xy[k] = g[k] * (t.v_x * X + t.v_y * Y);
        } else if constexpr (P == Partials::Y) {
            const vd::VoigtTerms t = vd::voigt_terms<false>(X, Y);
            b.v[k] = g[k] * t.v;
            b.vy[k] = g[k] * t.v_y;
        } else {
            b.v[k] = g[k] * vd::voigt_sum(X, Y);
        }
    }
}

// Vector lanes where the machine has them; IEEE operations either way (no
// fused multiply-add), so both give the scalar loop's bits.
template <Partials P>
__attribute__((target("avx2"))) void terms_avx2(const double* wl, const double* g, int64_t count, double center,
                                                double s, double Y, TermBlock& b) {
    terms_body<P>(wl, g, count, center, s, Y, b);
}

template <Partials P>
void terms_default(const double* wl, const double* g, int64_t count, double center, double s, double Y, TermBlock& b) {
    terms_body<P>(wl, g, count, center, s, Y, b);
}

template <Partials P>
using TermsFn = void (*)(const double*, const double*, int64_t, double, double, double, TermBlock&);

// The sums of one line's window, point by point from lo to hi (the order of
// the scalar loop), with the terms formed a block ahead.
template <Partials P>
WindowSums sums_of(const physics::LineRecord<double, double>& rec, const double* wl, const double* d_eps) {
    const TermsFn<P> terms = physics::cpu_features().avx2 ? &terms_avx2<P> : &terms_default<P>;
    WindowSums w;
    const double s = 1.0 / (rec.sigma * k::sqrt2);
    const double Y = rec.gamma * s;
    TermBlock b;
    for (int64_t first = rec.lo; first < rec.hi; first += TERM_BLOCK) {
        const int64_t count = rec.hi - first < TERM_BLOCK ? rec.hi - first : TERM_BLOCK;
        terms(wl + first, d_eps + first, count, rec.center, s, Y, b);
        for (int64_t k = 0; k < count; ++k) {
            w.v += b.v[k];
            if constexpr (P == Partials::XY) {
                w.vx += b.vx[k];
                w.vy += b.vy[k];
                w.xy += b.xy[k];
            } else if constexpr (P == Partials::Y) {
                w.vy += b.vy[k];
            }
        }
    }
    return w;
}

WindowSums window_sums(const physics::LineRecord<double, double>& rec, const double* wl, const double* d_eps,
                       Partials partials) {
    switch (partials) {
        case Partials::XY:
            return sums_of<Partials::XY>(rec, wl, d_eps);
        case Partials::Y:
            return sums_of<Partials::Y>(rec, wl, d_eps);
        default:
            return sums_of<Partials::None>(rec, wl, d_eps);
    }
}

}  // namespace

ZoneScalars reverse_transfer(const ZoneState& st, const double* wl, int64_t n, const double* eps, const double* in,
                             double* d_out, double* d_in, std::vector<double>& d_eps, bool want_scalars) {
    ZoneScalars adj;
    d_eps.assign(static_cast<std::size_t>(n > 0 ? n : 0), 0.0);
    // Per point in parallel; the T and L adjoints are summed afterwards, last
    // point first, in the order of a single thread.
    std::vector<double> dT(want_scalars ? static_cast<std::size_t>(n) : 0), dL(dT.size());
    physics::parallel_for(0, n, physics::grain::POINTWISE, [&](int64_t j) {
        const double g = d_out[j];
        d_out[j] = 0.0;
        const physics::PlanckSlope planck = physics::planck_radiance_slope(wl[j], st.T);
        const double B = planck.B;
        const double incoming = in ? in[j] : 0.0;
        if (eps[j] == 0.0 && physics::source_outside_doubles(B)) {
            // Optical depth 0 / 0 at its limit 0 (physics::slab_radiance):
            // out = in; d out / d eps = L (B - in) / B, L where nothing comes
            // in, beyond the doubles where something does; no T or L adjoint.
            if (d_in) d_in[j] += g;
            const double w = (incoming == 0.0 || std::isinf(B)) ? 1.0 : -std::copysign(INFINITY, incoming);
            d_eps[static_cast<std::size_t>(j)] = ad::zero_wins(g * st.L, w);
            return;
        }
        const double q = ((-eps[j]) / B) * st.L;
        const double e = std::exp(q);
        // out = e in + (1 - e) B, 1 - e = -expm1(q)
        if (d_in) d_in[j] += g * e;
        // Where e underflowed to 0 (a saturated point: out = B) d_q is 0 and
        // so are its terms, however large eps is (zero_wins: not 0 * inf),
        // also where B underflowed to 0 too.
        const double d_q = g * (incoming - B) * e;
        d_eps[static_cast<std::size_t>(j)] = B == 0.0 ? ad::zero_wins(d_q, -INFINITY) : -(d_q * st.L) / B;
        if (want_scalars) {
            dL[static_cast<std::size_t>(j)] = ad::zero_wins(d_q, (-eps[j]) / B);
            // eps / B^2 as (eps / B) / B: B * B underflows where B does not (0 / 0 with no emission).
            const double d_B = g * (-std::expm1(q)) + ad::zero_wins(d_q, ((eps[j] / B) / B) * st.L);
            dT[static_cast<std::size_t>(j)] = d_B * planck.dB_dT;
        }
    });
    if (want_scalars) {
        for (int64_t j = n - 1; j >= 0; --j) {
            adj.L += dL[static_cast<std::size_t>(j)];
            adj.T += dT[static_cast<std::size_t>(j)];
        }
    }
    return adj;
}

ZoneScalars reverse_emission(const ZoneRecord& record, const ZoneState& st, const physics::PlasmaData* data,
                             const double* wl, int64_t n, const double* d_eps, const ZoneOutputs& out) {
    (void)n;  // the recorded windows lie on the grid
    ZoneScalars adj;
    const physics::EmissionPlan<double, double>& plan = record.plan;
    const auto& lines = plan.lines;
    if (lines.empty()) return adj;  // no line on the grid: nothing depends on the inputs here
    const bool params = out.params;
    const bool partials = params || out.d_stark != nullptr;
    const Partials which = params ? Partials::XY : partials ? Partials::Y : Partials::None;

    // 1. Per line with a non-empty window: its window sums.
    //    Lines apart on threads; each window sums in its own fixed order.
    std::vector<WindowSums> sums(lines.size());
    const int64_t n_lines = static_cast<int64_t>(lines.size());
    int64_t window_points = 0;
    for (const auto& rec : lines)
        if (rec.kept && rec.lo < rec.hi) window_points += rec.hi - rec.lo;
    const int64_t groups = (n_lines + 7) / 8;  // lines in groups of eight: their windows differ widely
    const int threads = physics::threads_for(window_points, physics::grain::WINDOW_POINTS);
    physics::parallel_tasks(groups, threads, [&](int64_t g) {
        for (int64_t i = 8 * g; i < std::min(8 * g + 8, n_lines); ++i) {
            const auto& rec = lines[static_cast<std::size_t>(i)];
            if (rec.kept && rec.lo < rec.hi) sums[static_cast<std::size_t>(i)] = window_sums(rec, wl, d_eps, which);
        }
    });

    // 2. Per line, last first: the per-line outputs and, for the parameters,
    //    the adjoints of the group factors, T (through lg T and kT) and ne.
    const double T = st.T, ne = st.ne;
    const double kT = k::k_B_eV * T;
    const double t = std::log10(T);
    const std::size_t n_groups = plan.groups.size();
    std::vector<double> d_n_el(params ? n_groups : 0), d_pop(params ? n_groups : 0), d_U(params ? n_groups : 0),
        d_doppler(params ? n_groups : 0);
    double d_kT = 0.0, d_t = 0.0;
    for (std::size_t i = lines.size(); i-- > 0;) {
        const auto& rec = lines[i];
        if (!(rec.kept && rec.lo < rec.hi)) continue;  // a line that added nothing gets exactly 0
        const WindowSums& w = sums[i];
        const double kv = k::inv_sqrt_2pi / rec.sigma;  // V = kv * v
        const double s = 1.0 / (rec.sigma * k::sqrt2);
        const double S9 = rec.strength * 1e9;
        const double d_S9 = kv * w.v;  // sum over the window of d_eps * V
        if (out.d_aki) out.d_aki[rec.index] += ad::zero_wins(d_S9, rec.strength_per_aki) * 1e9;
        // A line whose windows lie where its emission saturates has window
        // sums of 0, whatever its strength overflowed to (zero_wins).  A line
        // without Stark data has no width to move: its Stark derivative is 0.
        const double d_gamma = partials && rec.stark ? ad::zero_wins(kv * s * w.vy, S9) : 0.0;
        if (out.d_stark && rec.stark) out.d_stark[rec.index] += rec.gamma_per_mult * d_gamma;
        if (!params) continue;

        const double d_center = ad::zero_wins(kv * s * w.vx, -S9);
        const double d_sigma = ad::zero_wins(kv * (w.xy + w.v), -S9) / rec.sigma;
        const double d_strength = d_S9 * 1e9;
        const std::size_t g = static_cast<std::size_t>(rec.group);
        const physics::GroupRecord<double>& grp = plan.groups[g];
        const EmissionLine& ln = data->ion_line_groups[g].lines[static_cast<std::size_t>(rec.line)];

        // strength = (de A) n_upper; n_upper = (((n_el pop) g_k) exp(-E_k/kT)) / U
        // (a saturated line's d_nu is 0 also where n_el or n_upper overflowed)
        const double de = (ln.e_k - ln.e_i) * k::e_over_4pi;
        const double d_nu = ad::zero_wins(d_strength, de * rec.aki);
        const double ex = std::exp((-ln.e_k) / kT);
        d_n_el[g] += ad::zero_wins(d_nu, ((grp.pop * ln.g_k) * ex) / grp.U);
        d_pop[g] += ad::zero_wins(d_nu, ((grp.n_el * ln.g_k) * ex) / grp.U);
        d_kT += ad::zero_wins(d_nu, rec.n_upper) * (ln.e_k / (kT * kT));
        d_U[g] -= ad::zero_wins(d_nu, rec.n_upper / grp.U);
        // sigma = lambda doppler
        d_doppler[g] += d_sigma * rec.wavelength;
        // gamma = ((((m rw) / 10) ne) / N) 1e-6 0.5; center = lambda + (rw sp) / 10.
        // Without Stark data gamma = 0 and center = lambda: nothing flows further.
        if (!rec.stark) continue;
        double d_rw = d_gamma * ((((rec.stark_mult / 10.0) * ne) / ln.stark_ref_density) * 1e-06 * 0.5);
        adj.ne += d_gamma * ((((rec.stark_mult * rec.ref_width) / 10.0) / ln.stark_ref_density) * 1e-06 * 0.5);
        d_rw += d_center * (rec.shift_poly / 10.0);
        const double d_sp = d_center * (rec.ref_width / 10.0);
        // rw = 10^(a0 + a1 t + a2 t^2), sp = b0 + b1 t + b2 t^2
        const double d_wp = d_rw * rec.ref_width * LN10;
        d_t +=
            d_wp * (ln.electron_a1 + ln.electron_a2 * (2.0 * t)) + d_sp * (ln.electron_b1 + ln.electron_b2 * (2.0 * t));
    }
    if (!params) return adj;

    // 3. Per group, last first: Doppler width, partition function, number density.
    const int64_t stride = static_cast<int64_t>(data->max_stages) + 1;
    const int n_elements = data->n_elements;
    std::vector<double> d_populations(plan.populations.size(), 0.0);
    double d_f_sum = 0.0;
    const double f_sum = plan.f_sum;
    for (std::size_t g = n_groups; g-- > 0;) {
        const physics::IonLineData& group = data->ion_line_groups[g];
        const physics::GroupRecord<double>& grp = plan.groups[g];
        const int e = group.element_index;
        const double mass = data->atomic_masses[static_cast<std::size_t>(e)];
        // doppler = sqrt(k_B T / (((m amu) c) c))
        const double denom = ((group.atomic_mass * k::amu) * k::c_light) * k::c_light;
        adj.T += d_doppler[g] * sqrt_derivative(grp.doppler) * (k::k_B / denom);
        d_kT += d_U[g] * partition_derivative(data->ion_levels[data->ion_offsets[e] + group.stage], kT);
        // n_el = ((ratio ne) / mass) / f_sum
        out.d_ratios[e] += ad::zero_wins(d_n_el[g], (ne / mass) / f_sum);
        adj.ne += ad::zero_wins(d_n_el[g], (st.ratios[e] / mass) / f_sum);
        d_f_sum -= ad::zero_wins(d_n_el[g], grp.n_el / f_sum);
        d_populations[static_cast<std::size_t>(e * stride + group.stage)] += d_pop[g];
    }

    // 4. Charge sum f_sum = sum_e (ratio_e / mass_e) sum_s s pop_{e,s}, last element first.
    for (int e = n_elements - 1; e >= 0; --e) {
        const int ns = static_cast<int>(data->n_stages[static_cast<std::size_t>(e)]);
        const double mass = data->atomic_masses[static_cast<std::size_t>(e)];
        double charge = 0.0;
        for (int s = 1; s < ns; ++s) charge = charge + static_cast<double>(s) * plan.populations[e * stride + s];
        out.d_ratios[e] += d_f_sum * charge / mass;
        for (int s = ns - 1; s >= 1; --s)
            d_populations[static_cast<std::size_t>(e * stride + s)] += d_f_sum * (st.ratios[e] / mass) * s;
    }

    // 5. Populations, last element first.
    for (int e = n_elements - 1; e >= 0; --e) {
        const ZoneScalars p = reverse_populations(data, e, T, ne, d_populations.data() + e * stride,
                                                  static_cast<int>(data->n_stages[static_cast<std::size_t>(e)]));
        adj.T += p.T;
        adj.ne += p.ne;
    }
    adj.T += k::k_B_eV * d_kT + d_t / (T * LN10);
    return adj;
}

ZoneScalars reverse_zone(const ZoneRecord& record, const ZoneState& state, const physics::PlasmaData* data,
                         const double* wl, int64_t n, const double* in, double* d_out, double* d_in,
                         const ZoneOutputs& outputs) {
    std::vector<double> d_eps;
    ZoneScalars adj = reverse_transfer(state, wl, n, record.emission.data(), in, d_out, d_in, d_eps, outputs.params);
    const ZoneScalars e = reverse_emission(record, state, data, wl, n, d_eps.data(), outputs);
    adj.T += e.T;
    adj.ne += e.ne;
    return adj;
}

}  // namespace corvane
