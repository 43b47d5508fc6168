#include "physics/line_emission.hpp"

#include "physics/cpu_features.hpp"

namespace corvane::physics {

namespace {

// Points evaluated ahead of the stopping test.
constexpr std::int64_t BLOCK = 16;

// The per-line constants of the profile: value at wavelength w is
// ((voigt_sum((w - center) s, Y) * inv_sqrt_2pi) / sigma) * S9, the double
// profile's own operations in its order.
struct LineProfile {
    double center, s, Y, sigma, S9;
    explicit LineProfile(const LineRecord<double, double>& rec)
        : center(rec.center),
          s(1.0 / (rec.sigma * constants::sqrt2)),
          Y(rec.gamma * (1.0 / (rec.sigma * constants::sqrt2))),
          sigma(rec.sigma),
          S9(rec.strength * 1e9) {}
};

inline __attribute__((always_inline)) void profile_block_body(const LineProfile& p, const double* w, std::int64_t count,
                                                              double* out) {
    for (std::int64_t k = 0; k < count; ++k) {
        const double X = (w[k] - p.center) * p.s;
        const double v = voigt_detail::voigt_sum(X, p.Y);
        out[k] = ((v * constants::inv_sqrt_2pi) / p.sigma) * p.S9;
    }
}

// Vector lanes of the machine where it has them; IEEE operations either way
// (no fused multiply-add), so both give the scalar profile's bits.
__attribute__((target("avx2"))) void profile_block_avx2(const LineProfile& p, const double* w, std::int64_t count,
                                                        double* out) {
    profile_block_body(p, w, count, out);
}

void profile_block_default(const LineProfile& p, const double* w, std::int64_t count, double* out) {
    profile_block_body(p, w, count, out);
}

using ProfileBlock = void (*)(const LineProfile&, const double*, std::int64_t, double*);

const ProfileBlock profile_block = cpu_features().avx2 ? &profile_block_avx2 : &profile_block_default;

inline __attribute__((always_inline)) void dual_profile_block_body(const DualProfileLine& p, const double* w,
                                                                   std::int64_t count, DualProfileBlock& out) {
    for (std::int64_t k = 0; k < count; ++k) {
        // voigt_dual's value parts at x = w - center, in its order.
        const double X = (w[k] - p.center) * p.s;
        const voigt_detail::VoigtTerms t = voigt_detail::voigt_terms(X, p.Y);
        const double rv = t.v * constants::inv_sqrt_2pi / p.sigma;
        out.rv[k] = rv;
        out.value[k] = rv * p.S9;
        out.a_x[k] = p.k * t.v_x * p.s;
        out.a_gamma[k] = p.k * t.v_y * p.s;
        out.a_sigma[k] = -(p.k * (t.v_x * X + t.v_y * p.Y) + rv) / p.sigma;
    }
}

__attribute__((target("avx2"))) void dual_profile_block_avx2(const DualProfileLine& p, const double* w,
                                                             std::int64_t count, DualProfileBlock& out) {
    dual_profile_block_body(p, w, count, out);
}

void dual_profile_block_default(const DualProfileLine& p, const double* w, std::int64_t count, DualProfileBlock& out) {
    dual_profile_block_body(p, w, count, out);
}

using DualBlockFn = void (*)(const DualProfileLine&, const double*, std::int64_t, DualProfileBlock&);

const DualBlockFn dual_block = cpu_features().avx2 ? &dual_profile_block_avx2 : &dual_profile_block_default;

}  // namespace

void dual_profile_block(const DualProfileLine& p, const double* w, std::int64_t count, DualProfileBlock& out) {
    dual_block(p, w, count, out);
}

namespace {

// One kept line's walks: the window [lo, hi) of the points whose profile value
// is above the cutoff, outward from the line's start point (the grid point
// nearest its shifted centre), each walk stopping at its first value that is
// not (NaN included); nothing when the start point's value is not.  With an
// emission array the values are added as they are found (the fused
// single-thread run); without one only the window is recorded.
void walk_one(LineRecord<double, double>& rec, const double* wl, std::int64_t n, double cutoff, double* emission) {
    const LineProfile p(rec);
    double values[BLOCK];
    // Left walk: start, start - 1, ... down to 0.
    const std::int64_t start = rec.start;
    std::int64_t lo = start + 1;
    bool stopped = false;
    for (std::int64_t top = start; top >= 0 && !stopped; top -= BLOCK) {
        const std::int64_t first = top - BLOCK + 1 > 0 ? top - BLOCK + 1 : 0;
        profile_block(p, wl + first, top - first + 1, values);
        for (std::int64_t i = top; i >= first; --i) {
            const double v = values[i - first];
            if (!(v > cutoff)) {
                stopped = true;
                break;
            }
            if (emission) emission[i] += v;
            lo = i;
        }
    }
    // Right walk: one above the start point, upward.
    std::int64_t hi = start + 1;
    stopped = lo > start;  // the start point is not above the cutoff: the line adds nothing
    for (std::int64_t first = hi; first < n && !stopped; first += BLOCK) {
        const std::int64_t end = first + BLOCK < n ? first + BLOCK : n;
        profile_block(p, wl + first, end - first, values);
        for (std::int64_t i = first; i < end; ++i) {
            const double v = values[i - first];
            if (!(v > cutoff)) {
                stopped = true;
                break;
            }
            if (emission) emission[i] += v;
            hi = i + 1;
        }
    }
    rec.lo = lo;
    rec.hi = hi;
}

}  // namespace

void walk_window(LineRecord<double, double>& rec, const double* wl, std::int64_t n, double cutoff) {
    walk_one(rec, wl, n, cutoff, nullptr);
}

void walk_lines(EmissionPlan<double, double>& plan, const double* wl, std::int64_t n, double* emission) {
    const int threads = walk_threads(n, plan.lines.size());
    if (threads < 2) {
        for (auto& rec : plan.lines)
            if (rec.kept) walk_one(rec, wl, n, plan.cutoff, emission);
        return;
    }
    walk_lines_tiled(plan, wl, n, threads, [&](const LineRecord<double, double>& rec, std::int64_t a, std::int64_t b) {
        const LineProfile p(rec);
        double values[BLOCK];
        for (std::int64_t first = a; first < b; first += BLOCK) {
            const std::int64_t end = first + BLOCK < b ? first + BLOCK : b;
            profile_block(p, wl + first, end - first, values);
            for (std::int64_t j = first; j < end; ++j) emission[j] += values[j - first];
        }
    });
}

void compute_emission_coeff(double temperature, double electron_density, double length, const double* element_ratios,
                            int n_elements, const PlasmaData* data, const double* wavelengths, long n,
                            std::vector<double>& emission, const double* aki_override, const double* stark_override,
                            const LineRange* lines) {
    emission_coefficient<double, double>(temperature, electron_density, length, element_ratios, n_elements, data,
                                         wavelengths, n, emission, aki_override, stark_override, lines);
}

void compute_irradiance_lte(double temperature, double electron_density, double length, const double* element_ratios,
                            int n_elements, const PlasmaData* data, const double* wavelengths, long n,
                            std::vector<double>& irradiance, const double* aki_override, const double* stark_override,
                            const LineRange* lines) {
    irradiance_lte<double, double>(temperature, electron_density, length, element_ratios, n_elements, data, wavelengths,
                                   n, irradiance, aki_override, stark_override, nullptr, lines);
}

template void population_levels<double>(const PlasmaData*, int, double, double, double*, int);

}  // namespace corvane::physics
