#pragma once
// Line emission of the array kernels: the emission plan (one record of
// scalars per line on the grid, with its kept flag), the one walk routine
// that decides each profile window and adds into it, the emission coefficient
// and LTE transfer through one homogeneous layer.
//
// The scalar code is templated over the scalar type S of the plasma state
// (temperature, density, length, ratios) and L of the per-line data (A_ki,
// Stark multipliers): double is the primal, a dual number gives tangents.
// Every branch compares values only (ad::value), so a dual run takes exactly
// the decisions of the double run; derivative code replays the recorded
// windows [lo, hi).
//
// Units: wavelengths and widths in nm, T in K, n_e in m^-3, L in m, energies
// in eV, A_ki in s^-1.  Emission coefficients in W m^-4 sr^-1 (per metre of
// wavelength), radiance in W m^-3 sr^-1.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "physics/constants.hpp"
#include "physics/line_range.hpp"
#include "physics/parallel.hpp"
#include "physics/plasma_data.hpp"
#include "physics/populations.hpp"
#include "physics/transfer.hpp"
#include "physics/voigt.hpp"

namespace corvane::physics {

using ad::value;

// Result type of a plasma-state scalar times a per-line scalar.
template <class S, class L>
using promote_t = decltype(std::declval<S>() * std::declval<L>());

// Keeps a parameter out of template deduction: the per-line type L is named
// explicitly (or defaults to double), so null override arrays bind too.
template <class T>
struct non_deduced {
    using type = T;
};
template <class T>
using non_deduced_t = typename non_deduced<T>::type;

// ---------------------------------------------------------------------------
// Emission plan: per-line records, then one walk routine.
// ---------------------------------------------------------------------------

// One line on the grid.  `strength` is the line's emission coefficient
// integrated over its profile (W m^-3 sr^-1); the profile value at grid point
// i is voigt(wl[i] - center, sigma, gamma) * strength * 1e9.
template <class S, class L = double>
struct LineRecord {
    using R = promote_t<S, L>;
    std::int64_t index = 0;       // global line index (order of the per-line arrays)
    std::int32_t group = 0;       // index into PlasmaData::ion_line_groups
    std::int32_t line = 0;        // position within the group
    double wavelength = 0.0;      // tabulated (unshifted) centre, nm
    L aki{};                      // A_ki used, s^-1
    L stark_mult{};               // Stark-width multiplier used
    S n_upper{};                  // upper-level density, m^-3
    S strength_per_aki{};         // (E_k - E_i) * e/4pi * n_upper
    R strength{};                 // S = (E_k - E_i) * e/4pi * A * n_upper
    S sigma{};                    // Doppler standard deviation, nm
    bool stark = true;            // the line has Stark data (N != 0); without, gamma = 0 and no shift
    S gamma_per_mult{};           // Lorentzian HWHM per unit Stark multiplier, nm
    R gamma{};                    // Lorentzian HWHM with the multiplier, nm
    S ref_width{};                // 10^(a0 + a1 lgT + a2 lgT^2): Stark full width at N_ref, Angstrom
    S shift_poly{};               // b0 + b1 lgT + b2 lgT^2
    S center{};                   // wavelength + Stark shift, nm
    R peak{};                     // optically thick peak radiance P, W m^-3 sr^-1
    bool kept = false;            // P not below the threshold
    std::int64_t start = 0;       // grid point nearest the centre: both walks start there
    std::int64_t lo = 0, hi = 0;  // the walk added into [lo, hi)
};

// The grid point nearest a line's (shifted) centre, where its profile is
// largest on the grid: both walks start there.  Ties go to the upper point: a
// centre exactly midway between two grid points starts at the one above it
// (the distances compared are the computed w - center the profile sees).  A
// centre beyond either end of the grid starts at that end, one that is not a
// number at the last point (its values end the walk at once).
inline std::int64_t nearest_point(const double* wavelengths, std::int64_t n, double center) {
    const std::int64_t above = std::upper_bound(wavelengths, wavelengths + n, center) - wavelengths;
    if (above == 0) return 0;
    if (above == n) return n - 1;
    return center - wavelengths[above - 1] < wavelengths[above] - center ? above - 1 : above;
}

// The per-group factors shared by a group's lines.
template <class S>
struct GroupRecord {
    S n_el{};     // element number density ratio * ne / mass / f_sum
    S pop{};      // population fraction of the group's stage
    S U{};        // partition function of the stage
    S doppler{};  // Doppler sigma per nm of wavelength
};

template <class S, class L = double>
struct EmissionPlan {
    std::vector<S> populations;           // n_elements rows of max_stages + 1
    S f_sum{};                            // charge sum over elements
    std::vector<GroupRecord<S>> groups;   // every line group, group order (empty without lines or grid)
    std::vector<LineRecord<S, L>> lines;  // lines on the grid, line order
    double max_peak = 0.0;                // largest peak value
    double threshold = 0.0;               // accuracy * max_peak
    double cutoff = 0.0;                  // threshold / L (0 when max_peak <= 0): walk limit
};

// Fills the plan: populations, charge sum, one record per line taken with its
// peak, then the threshold and every line's kept flag.  The lines taken are
// those in `lines` (null: the grid's own ends; line_range.hpp); a taken line's
// profile is walked over the whole grid.  aki and stark_mult are indexed by
// global line index; null uses the line records.
template <class S, class L = double>
void plan_emission(const S& T, const S& electron_density, const S& length, const S* element_ratios, int n_elements,
                   const PlasmaData* data, const double* wavelengths, std::int64_t n, const non_deduced_t<L>* aki,
                   const non_deduced_t<L>* stark_mult, EmissionPlan<S, L>& plan, const LineRange* lines = nullptr) {
    using std::exp;
    using std::log10;
    using std::pow;
    using std::sqrt;
    using R = promote_t<S, L>;
    const std::int64_t stride = static_cast<std::int64_t>(data->max_stages) + 1;
    plan.populations.assign(static_cast<std::size_t>(n_elements * stride), S(0.0));
    plan.groups.clear();
    plan.lines.clear();
    plan.max_peak = plan.threshold = plan.cutoff = 0.0;

    for (int e = 0; e < n_elements; ++e)
        population_levels<S>(data, e, T, electron_density, plan.populations.data() + e * stride,
                             static_cast<int>(data->n_stages[e]));
    S f_sum = 0.0;
    for (int e = 0; e < n_elements; ++e) {
        const S charge = stage_charge(plan.populations.data() + e * stride, static_cast<int>(data->n_stages[e]));
        f_sum = f_sum + charge_term(element_ratios[e], data->atomic_masses[e], charge);
    }
    plan.f_sum = f_sum;
    if (data->ion_line_groups.empty() || n <= 0) return;

    const LineRange range = lines ? *lines : LineRange::of_grid(wavelengths, n);
    const double wl_first = range.first;
    const double wl_last = range.last;
    const S kT = constants::k_B_eV * T;
    const S kT_J = constants::k_B * T;
    const S t = log10(T);
    const S t2 = t * t;

    std::int64_t first_index = 0;
    for (std::size_t g = 0; g < data->ion_line_groups.size(); ++g) {
        const IonLineData& group = data->ion_line_groups[g];
        const std::int64_t group_first = first_index;
        first_index += static_cast<std::int64_t>(group.lines.size());
        const int e = group.element_index;
        const int s = group.stage;
        const S n_el = element_density(element_ratios[e], electron_density, data->atomic_masses[e], f_sum);
        const S pop = plan.populations[e * stride + s];
        const S U = partition_sum(data->ion_levels[data->ion_offsets[e] + s], kT);
        const S doppler =
            sqrt(kT_J / (((group.atomic_mass * constants::amu) * constants::c_light) * constants::c_light));
        plan.groups.push_back(GroupRecord<S>{n_el, pop, U, doppler});

        for (std::size_t j = 0; j < group.lines.size(); ++j) {
            const EmissionLine& ln = group.lines[j];
            const double lam = ln.wavelength;
            if (lam < wl_first) continue;
            if (lam > wl_last) break;
            const std::int64_t k = group_first + static_cast<std::int64_t>(j);
            const L A = aki ? aki[k] : L(ln.aki);
            const L m = stark_mult ? stark_mult[k] : L(ln.stark_mult);

            LineRecord<S, L> rec;
            rec.index = k;
            rec.group = static_cast<std::int32_t>(g);
            rec.line = static_cast<std::int32_t>(j);
            rec.wavelength = lam;
            rec.aki = A;
            rec.stark_mult = m;
            rec.n_upper = (((n_el * pop) * ln.g_k) * exp((-ln.e_k) / kT)) / U;
            const double de = (ln.e_k - ln.e_i) * constants::e_over_4pi;
            rec.strength_per_aki = de * rec.n_upper;
            rec.strength = (de * A) * rec.n_upper;
            rec.sigma = lam * doppler;
            rec.stark = has_stark_data(ln);
            if (rec.stark) {
                const S width_poly = (ln.electron_a0 + ln.electron_a1 * t) + ln.electron_a2 * t2;
                const S ref_width = pow(10.0, width_poly);  // full width in Angstrom at N
                rec.gamma = ((((m * ref_width) / 10.0) * electron_density) / ln.stark_ref_density) * 1e-06 * 0.5;
                rec.gamma_per_mult = (((ref_width / 10.0) * electron_density) / ln.stark_ref_density) * 1e-06 * 0.5;
                const S shift_poly = (ln.electron_b0 + ln.electron_b1 * t) + ln.electron_b2 * t2;
                rec.center = lam + (ref_width * shift_poly) / 10.0;
                rec.ref_width = ref_width;
                rec.shift_poly = shift_poly;
            } else {
                // No Stark data: no width, no shift (the coefficients are not read),
                // whatever the multiplier; the profile is the Doppler Gaussian.
                rec.gamma = R(0.0);
                rec.gamma_per_mult = S(0.0);
                rec.center = S(lam);
            }
            const R eps0 = (rec.strength * 1e9) * voigt<R>(R(0.0), R(rec.sigma), rec.gamma);
            const S B = planck_radiance<S>(lam, T);
            rec.peak = layer_radiance(eps0, B, length);
            if (value(rec.peak) > plan.max_peak) plan.max_peak = value(rec.peak);
            rec.start = nearest_point(wavelengths, n, value(rec.center));
            plan.lines.push_back(rec);
        }
    }

    plan.threshold = data->accuracy * plan.max_peak;
    plan.cutoff = plan.max_peak > 0.0 ? plan.threshold / value(length) : 0.0;
    for (auto& rec : plan.lines) rec.kept = !(plan.threshold > value(rec.peak));
}

// Profile value of a record at grid wavelength w.
template <class S, class L>
inline promote_t<S, L> line_profile_value(const LineRecord<S, L>& rec, double w) {
    using R = promote_t<S, L>;
    return voigt<R>(R(w - rec.center), R(rec.sigma), rec.gamma) * (rec.strength * 1e9);
}

// Walks a kept line outward from its centre, adding profile values into
// emission until a value is no longer above the cutoff (or not a number).
// The left walk starts at the line's start point (the grid point nearest its
// shifted centre) and runs down to index 0; the right walk starts one above
// it.  A line whose start point is not above the cutoff adds nothing.
// Records the window [lo, hi) that was added.
template <class S, class L, class E>
void walk_line(LineRecord<S, L>& rec, const double* wavelengths, std::int64_t n, double cutoff, E* emission) {
    const std::int64_t start = rec.start;
    std::int64_t lo = start + 1;
    for (std::int64_t i = start; i >= 0; --i) {
        const auto v = line_profile_value(rec, wavelengths[i]);
        if (!(value(v) > cutoff)) break;
        emission[i] += v;
        lo = i;
    }
    std::int64_t hi = start + 1;
    for (std::int64_t i = hi; i < n && lo <= start; ++i) {
        const auto v = line_profile_value(rec, wavelengths[i]);
        if (!(value(v) > cutoff)) break;
        emission[i] += v;
        hi = i + 1;
    }
    rec.lo = lo;
    rec.hi = hi;
}

// ---------------------------------------------------------------------------
// The walk of a dual plasma state with double per-line data (the Jacobian's
// pass): walk_line's points, decisions and bits, with the per-point scalars
// of the profile (value and the partial factors of voigt_dual) evaluated in
// blocks of points (vector lanes) ahead of the stopping test, and the line's
// tangents taken once per line instead of once per point.
// ---------------------------------------------------------------------------

// A line's constants of the profile's value parts: s = 1 / (sigma sqrt2),
// Y = gamma s, k = inv_sqrt_2pi / sigma, S9 = strength 1e9 (values).
struct DualProfileLine {
    double center, s, Y, sigma, k, S9;
};

inline constexpr std::int64_t DUAL_PROFILE_BLOCK = 16;

// Per point of a block: the profile value (value * S9), the Voigt value rv
// and its partial factors in x, sigma and gamma, as voigt_dual forms them.
struct DualProfileBlock {
    double value[DUAL_PROFILE_BLOCK], rv[DUAL_PROFILE_BLOCK];
    double a_x[DUAL_PROFILE_BLOCK], a_sigma[DUAL_PROFILE_BLOCK], a_gamma[DUAL_PROFILE_BLOCK];
};

// The block's entries for the count (<= DUAL_PROFILE_BLOCK) points w[0 .. count).
void dual_profile_block(const DualProfileLine& p, const double* w, std::int64_t count, DualProfileBlock& out);

// A dual line's constants: the value parts, and the tangents of x = w - center,
// sigma, gamma and strength * 1e9 (the same for every point).
template <std::size_t N>
struct DualLineWalk {
    using D = ad::Dual<N>;
    DualProfileLine p;
    std::array<double, N> x_d, sigma_d, gamma_d, s9_d;

    explicit DualLineWalk(const LineRecord<D, double>& rec) {
        const double s = 1.0 / (rec.sigma.v * constants::sqrt2);
        p = DualProfileLine{rec.center.v,        s, rec.gamma.v * s, rec.sigma.v, constants::inv_sqrt_2pi / rec.sigma.v,
                            rec.strength.v * 1e9};
        for (std::size_t j = 0; j < N; ++j) {
            x_d[j] = -rec.center.d[j];
            sigma_d[j] = rec.sigma.d[j];
            gamma_d[j] = rec.gamma.d[j];
            s9_d[j] = rec.strength.d[j] * 1e9;
        }
    }

    // e += the profile at entry k of block b: line_profile_value's operations.
    void add(const DualProfileBlock& b, std::int64_t k, D& e) const {
        const double a_x = b.a_x[k], a_sigma = b.a_sigma[k], a_gamma = b.a_gamma[k], rv = b.rv[k];
        e.v += b.value[k];
        for (std::size_t j = 0; j < N; ++j) {
            const double vd = a_x * x_d[j] + a_sigma * sigma_d[j] + a_gamma * gamma_d[j];
            e.d[j] += vd * p.S9 + rv * s9_d[j];
        }
    }
};

// walk_line for a dual record: the same windows and sums, bit for bit.
template <std::size_t N>
void walk_dual_line(LineRecord<ad::Dual<N>, double>& rec, const double* wl, std::int64_t n, double cutoff,
                    ad::Dual<N>* emission) {
    const DualLineWalk<N> line(rec);
    DualProfileBlock b;
    const std::int64_t start = rec.start;
    std::int64_t lo = start + 1;
    bool stopped = false;
    for (std::int64_t top = start; top >= 0 && !stopped; top -= DUAL_PROFILE_BLOCK) {
        const std::int64_t first = top - DUAL_PROFILE_BLOCK + 1 > 0 ? top - DUAL_PROFILE_BLOCK + 1 : 0;
        dual_profile_block(line.p, wl + first, top - first + 1, b);
        for (std::int64_t i = top; i >= first; --i) {
            if (!(b.value[i - first] > cutoff)) {
                stopped = true;
                break;
            }
            line.add(b, i - first, emission[i]);
            lo = i;
        }
    }
    std::int64_t hi = start + 1;
    stopped = lo > start;  // the start point is not above the cutoff: the line adds nothing
    for (std::int64_t first = hi; first < n && !stopped; first += DUAL_PROFILE_BLOCK) {
        const std::int64_t end = first + DUAL_PROFILE_BLOCK < n ? first + DUAL_PROFILE_BLOCK : n;
        dual_profile_block(line.p, wl + first, end - first, b);
        for (std::int64_t i = first; i < end; ++i) {
            if (!(b.value[i - first] > cutoff)) {
                stopped = true;
                break;
            }
            line.add(b, i - first, emission[i]);
            hi = i + 1;
        }
    }
    rec.lo = lo;
    rec.hi = hi;
}

// The profile of a dual record added at points [a, b), in point order.
template <std::size_t N>
void add_dual_window(const LineRecord<ad::Dual<N>, double>& rec, const double* wl, std::int64_t a, std::int64_t b,
                     ad::Dual<N>* emission) {
    const DualLineWalk<N> line(rec);
    DualProfileBlock block;
    for (std::int64_t first = a; first < b; first += DUAL_PROFILE_BLOCK) {
        const std::int64_t end = first + DUAL_PROFILE_BLOCK < b ? first + DUAL_PROFILE_BLOCK : b;
        dual_profile_block(line.p, wl + first, end - first, block);
        for (std::int64_t j = first; j < end; ++j) line.add(block, j - first, emission[j]);
    }
}

// The double run of every kept line's walk, in line order: the same points,
// values and sums as walk_line, bit for bit, with the profile evaluated in
// blocks of points (vector lanes) ahead of the stopping test.
void walk_lines(EmissionPlan<double, double>& plan, const double* wavelengths, std::int64_t n, double* emission);

// The window [lo, hi) that a kept line's walk adds into, without adding: the
// decisions of walk_line, taken on values alone.
void walk_window(LineRecord<double, double>& rec, const double* wavelengths, std::int64_t n, double cutoff);

// Grid points per tile of a threaded walk.
inline constexpr std::int64_t WALK_TILE = 8192;

// The threaded walk of any scalar: first every kept line's window from its
// values (a dual walk takes exactly the decisions of the double walk on its
// value parts), lines apart; then the grid in tiles, each adding its lines'
// profile values in line order, so every point sums its contributions in the
// order of walk_line's single-thread run.
// add(rec, a, b) adds the line's profile values at points [a, b) into the
// emission, in point order.
template <class S, class L, class Add>
void walk_lines_tiled(EmissionPlan<S, L>& plan, const double* wavelengths, std::int64_t n, int threads, Add&& add) {
    auto& lines = plan.lines;
    const std::int64_t n_lines = static_cast<std::int64_t>(lines.size());
    const double cutoff = plan.cutoff;
    // Lines in groups of eight (their windows differ widely in length).
    const std::int64_t groups = (n_lines + 7) / 8;
    parallel_tasks(groups, threads, [&](std::int64_t g) {
        const std::int64_t end = 8 * g + 8 < n_lines ? 8 * g + 8 : n_lines;
        for (std::int64_t i = 8 * g; i < end; ++i) {
            auto& rec = lines[static_cast<std::size_t>(i)];
            if (!rec.kept) continue;
            LineRecord<double, double> values;
            values.start = rec.start;
            values.center = value(rec.center);
            values.sigma = value(rec.sigma);
            values.gamma = value(rec.gamma);
            values.strength = value(rec.strength);
            walk_window(values, wavelengths, n, cutoff);
            rec.lo = values.lo;
            rec.hi = values.hi;
        }
    });
    std::vector<std::int64_t> walked;
    for (std::int64_t i = 0; i < n_lines; ++i) {
        const auto& rec = lines[static_cast<std::size_t>(i)];
        if (rec.kept && rec.lo < rec.hi) walked.push_back(i);
    }
    const std::int64_t n_tiles = (n + WALK_TILE - 1) / WALK_TILE;
    parallel_tasks(n_tiles, threads, [&](std::int64_t t) {
        const std::int64_t t0 = t * WALK_TILE, t1 = t0 + WALK_TILE < n ? t0 + WALK_TILE : n;
        for (std::int64_t i : walked) {
            const auto& rec = lines[static_cast<std::size_t>(i)];
            const std::int64_t a = rec.lo > t0 ? rec.lo : t0, b = rec.hi < t1 ? rec.hi : t1;
            if (a < b) add(rec, a, b);
        }
    });
}

// Threads of a walk of n_lines lines over n grid points: 1 (the single-thread
// run, in line order) unless the grid pays for two threads at least.
inline int walk_threads(std::int64_t n, std::size_t n_lines) {
    return n_lines < 2 || n < 2 * WALK_TILE ? 1 : threads_for(n, grain::WALK_POINTS);
}

// Line emission coefficient on an ascending grid: emission becomes n zeros,
// then every kept line's profile is walked into it, in line order.  The plan
// (with every window) is left in `plan` for replay.  The lines taken are those
// in `lines` (null: the grid's own ends).
template <class S, class L = double>
void emission_coefficient(const S& T, const S& electron_density, const S& length, const S* element_ratios,
                          int n_elements, const PlasmaData* data, const double* wavelengths, std::int64_t n,
                          std::vector<promote_t<S, L>>& emission, const non_deduced_t<L>* aki,
                          const non_deduced_t<L>* stark_mult, EmissionPlan<S, L>& plan,
                          const LineRange* lines = nullptr) {
    using R = promote_t<S, L>;
    emission.assign(static_cast<std::size_t>(n > 0 ? n : 0), R(0.0));
    plan_emission<S, L>(T, electron_density, length, element_ratios, n_elements, data, wavelengths, n, aki, stark_mult,
                        plan, lines);
    if constexpr (std::is_same_v<S, double> && std::is_same_v<L, double>) {
        walk_lines(plan, wavelengths, n, emission.data());
    } else if constexpr (std::is_same_v<S, ad::Dual<ad::scalar_traits<S>::n_tangents>> && std::is_same_v<L, double>) {
        R* e = emission.data();
        if (const int threads = walk_threads(n, plan.lines.size()); threads > 1) {
            walk_lines_tiled(plan, wavelengths, n, threads,
                             [&](const LineRecord<S, L>& rec, std::int64_t a, std::int64_t b) {
                                 add_dual_window(rec, wavelengths, a, b, e);
                             });
        } else {
            for (auto& rec : plan.lines)
                if (rec.kept) walk_dual_line(rec, wavelengths, n, plan.cutoff, e);
        }
    } else if (const int threads = walk_threads(n, plan.lines.size()); threads > 1) {
        R* e = emission.data();
        walk_lines_tiled(plan, wavelengths, n, threads,
                         [&](const LineRecord<S, L>& rec, std::int64_t a, std::int64_t b) {
                             for (std::int64_t j = a; j < b; ++j) e[j] += line_profile_value(rec, wavelengths[j]);
                         });
    } else {
        for (auto& rec : plan.lines)
            if (rec.kept) walk_line(rec, wavelengths, n, plan.cutoff, emission.data());
    }
}

// Same with a plan of its own.
template <class S, class L = double>
void emission_coefficient(const S& T, const S& electron_density, const S& length, const S* element_ratios,
                          int n_elements, const PlasmaData* data, const double* wavelengths, std::int64_t n,
                          std::vector<promote_t<S, L>>& emission, const non_deduced_t<L>* aki,
                          const non_deduced_t<L>* stark_mult, const LineRange* lines = nullptr) {
    EmissionPlan<S, L> plan;
    emission_coefficient<S, L>(T, electron_density, length, element_ratios, n_elements, data, wavelengths, n, emission,
                               aki, stark_mult, plan, lines);
}

// What one LTE evaluation keeps for its reverse pass: the plan (every decision
// and per-line scalar, windows included) and the emission coefficient on the
// grid.  A derivative replays the plan and never walks again.
template <class S, class L = double>
struct ZoneRecord {
    EmissionPlan<S, L> plan;
    std::vector<promote_t<S, L>> emission;
};

// Emission coefficient followed by transfer through one homogeneous layer.
// With a record, the plan and the emission coefficient are kept there; the
// arithmetic is the same either way.  The lines taken are those in `lines`
// (null: the grid's own ends).
template <class S, class L = double>
void irradiance_lte(const S& T, const S& electron_density, const S& length, const S* element_ratios, int n_elements,
                    const PlasmaData* data, const double* wavelengths, std::int64_t n,
                    std::vector<promote_t<S, L>>& irradiance, const non_deduced_t<L>* aki,
                    const non_deduced_t<L>* stark_mult, ZoneRecord<S, L>* record = nullptr,
                    const LineRange* lines = nullptr) {
    ZoneRecord<S, L> local;
    // Without a record the emission coefficient is formed in the result's
    // storage (a caller may keep it from call to call).
    if (!record) local.emission.swap(irradiance);
    ZoneRecord<S, L>& zone = record ? *record : local;
    emission_coefficient<S, L>(T, electron_density, length, element_ratios, n_elements, data, wavelengths, n,
                               zone.emission, aki, stark_mult, zone.plan, lines);
    // Without a record the emission coefficient is not kept: the radiance
    // replaces it in place, point by point, and the vector becomes the result.
    auto& eps = zone.emission;
    std::vector<promote_t<S, L>>& out = record ? irradiance : eps;
    if (record) irradiance.resize(eps.size());
    const std::int64_t m = static_cast<std::int64_t>(eps.size());
    parallel_for(0, m, grain::POINTWISE, [&](std::int64_t i) {
        const S B = planck_radiance<S>(wavelengths[i], T);
        out[static_cast<std::size_t>(i)] = layer_radiance(eps[static_cast<std::size_t>(i)], B, length);
    });
    if (!record) irradiance.swap(eps);
}

// The double kernels (the primal of every derivative).  aki and stark_mult may
// be null: each line then uses its own EmissionLine::aki / stark_mult; lines
// may be null: the lines of the grid's own range.
void compute_emission_coeff(double temperature, double electron_density, double length, const double* element_ratios,
                            int n_elements, const PlasmaData* data, const double* wavelengths, long n,
                            std::vector<double>& emission, const double* aki_override, const double* stark_override,
                            const LineRange* lines = nullptr);

void compute_irradiance_lte(double temperature, double electron_density, double length, const double* element_ratios,
                            int n_elements, const PlasmaData* data, const double* wavelengths, long n,
                            std::vector<double>& irradiance, const double* aki_override, const double* stark_override,
                            const LineRange* lines = nullptr);

}  // namespace corvane::physics
