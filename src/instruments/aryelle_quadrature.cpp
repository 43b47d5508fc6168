// Aryelle's quadrature: its weights, windows, window sums and transpose.
#include "instruments/aryelle_quadrature.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "physics/cpu_features.hpp"

namespace corvane {

std::pair<std::int64_t, std::int64_t> open_window(const double* wavelengths, std::int64_t n, double centre,
                                                  double half) {
    const double* end = wavelengths + n;
    const std::int64_t lo = std::upper_bound(wavelengths, end, centre - half) - wavelengths;
    const std::int64_t hi = std::lower_bound(wavelengths, end, centre + half) - wavelengths;
    return {lo, hi};
}

std::pair<Eigen::Index, Eigen::Index> open_window(const Eigen::VectorXd& wavelengths, double centre, double half) {
    const auto [lo, hi] = open_window(wavelengths.data(), wavelengths.size(), centre, half);
    return {lo, hi};
}

namespace {

inline __attribute__((always_inline)) void weight_row_body(const AryelleRow& r, double x0, std::int64_t count,
                                                           double* w) {
    const double h = r.step;
    double g[4], ratio[4];
    for (int m = 0; m < 4; ++m) {
        const double d = r.centre - (x0 + static_cast<double>(m) * h);
        g[m] = std::exp(-(d * d) * r.a);
        ratio[m] = std::exp(r.a * (8.0 * d * h - 16.0 * (h * h)));
    }
    std::int64_t t = 0;
    for (; t + 4 <= count; t += 4)
        for (int m = 0; m < 4; ++m) {
            w[t + m] = g[m];
            g[m] = g[m] * ratio[m];
            ratio[m] = ratio[m] * r.ratio_step;
        }
    for (int m = 0; t + m < count; ++m) w[t + m] = g[m];
}

// Vector lanes of the machine where it has them; IEEE operations either way
// (no fused multiply-add), so both give the scalar weights' bits.
__attribute__((target("avx2"))) void weight_row_avx2(const AryelleRow& row, double x0, std::int64_t count, double* w) {
    weight_row_body(row, x0, count, w);
}
void weight_row_default(const AryelleRow& row, double x0, std::int64_t count, double* w) {
    weight_row_body(row, x0, count, w);
}

// First index k in 0 .. n with fine[k] > x (strictly, or >= x when
// `inclusive`): the guess of a uniform grid, checked against its neighbours,
// else a binary search (an uneven grid gives the same answer, more slowly).
std::int64_t uniform_bound(const double* fine, std::int64_t n, double x, bool inclusive) {
    const auto beyond = [&](std::int64_t k) { return inclusive ? fine[k] >= x : fine[k] > x; };
    const double t = std::ceil((x - fine[0]) / (fine[1] - fine[0]));
    if (t > -2.0 && t < static_cast<double>(n) + 2.0) {
        const std::int64_t g = static_cast<std::int64_t>(t);
        for (std::int64_t k = std::max<std::int64_t>(g - 1, 0); k <= std::min(g + 1, n); ++k)
            if ((k == n || beyond(k)) && (k == 0 || !beyond(k - 1))) return k;
    }
    const double* end = fine + n;
    return (inclusive ? std::lower_bound(fine, end, x) : std::upper_bound(fine, end, x)) - fine;
}

// sum of G(x0 + t h) for t < count, in blocks of aryelle_detail::BLOCK.
double weight_sum(const AryelleRow& row, double x0, std::int64_t count) {
    double w[aryelle_detail::BLOCK];
    double sum = 0.0;
    for (std::int64_t t0 = 0; t0 < count; t0 += aryelle_detail::BLOCK) {
        const std::int64_t m = std::min(aryelle_detail::BLOCK, count - t0);
        aryelle_weight_row(row, x0 + static_cast<double>(t0) * row.step, m, w);
        for (std::int64_t t = 0; t < m; ++t) sum += w[t];
    }
    return sum;
}

// Points of the grid taken on past an end, x = end_point +- k h (k >= 1),
// that lie strictly inside a window reaching `reach` (> 0) beyond it; a
// double, since the count, up to 4 sigma / h, passes every integer type where
// h nears the spacing of the doubles at a short wavelength.
double points_beyond(double reach, double h) { return reach > 0.0 ? std::ceil(reach / h) - 1.0 : 0.0; }

// Stretches past an end longer than this are summed in closed form
// (gaussian_stretch_sum), shorter ones point by point as the weights are
// formed.  No grid that resolves the lines at an ordinary setting comes near
// it (at most 488 points in every test and stored result: 4 sigma over the
// fine step); the point-by-point sum's cost grows as 4 sigma / h without
// bound (1e12 points on a grid of 1e-13 nm steps).
constexpr double CLOSED_FORM_POINTS = 65536.0;

double gaussian_at(const AryelleRow& row, double x) {
    double g = 0.0;
    aryelle_weight_row(row, x, 1, &g);
    return g;
}

// The trapezoid rule's G over [x0, x0 + k h] on the points x0 + t h (k >= 1):
// the k points from x0, plus half the last one less half the first.
double trapezoid_stretch(const AryelleRow& row, double x0, std::int64_t k) {
    const double last = x0 + static_cast<double>(k) * row.step;
    return weight_sum(row, x0, k) + 0.5 * gaussian_at(row, last) - 0.5 * gaussian_at(row, x0);
}

// The same sum in closed form, the stretch given by its ends' offsets from the
// centre d0 < d1 (nm; d1 = d0 + k h): with u = d / sigma and eta = h / sigma,
// the Euler-Maclaurin formula of the trapezoid rule,
//     int_u0^u1 g(u) du / eta - sum_j B_2j / (2j)! eta^(2j-1) [He_(2j-1)(u) g(u)]_u0^u1,
// g(u) = exp(-u^2 / 2) (G at u), He_n the probabilists' Hermite polynomials
// (g^(n) = (-1)^n He_n g), the integral by erf or erfc of the side where it
// keeps its digits.  Five terms (to eta^9) leave the remainder below 1e-16 of
// the window's sum sqrt(2 pi) / eta for every eta <= 1/8, Aryelle's largest
// step: the sum comes out within 4e-16 of it (checked against 40-digit sums),
// where the point-by-point sum is within 6e-13 (its weights' recurrence).
double gaussian_stretch_sum(const AryelleRow& row, double d0, double d1) {
    constexpr double CORRECTION[] = {1.0 / 12.0, -1.0 / 720.0, 1.0 / 30240.0, -1.0 / 1209600.0, 1.0 / 47900160.0};
    constexpr double SQRT_HALF = 0.70710678118654752, SQRT_HALF_PI = 1.2533141373155003;  // sqrt(1/2), sqrt(pi/2)
    const double u0 = d0 / row.sigma, u1 = d1 / row.sigma, eta = row.step / row.sigma;
    const double r0 = u0 * SQRT_HALF, r1 = u1 * SQRT_HALF;
    const double mass = u0 >= 0.0   ? std::erfc(r0) - std::erfc(r1)
                        : u1 <= 0.0 ? std::erfc(-r1) - std::erfc(-r0)
                                    : std::erf(r1) - std::erf(r0);
    double sum = SQRT_HALF_PI * mass / eta;
    const double g0 = std::exp(-0.5 * (u0 * u0)), g1 = std::exp(-0.5 * (u1 * u1));
    // He_(n+1) = u He_n - n He_(n-1), from He_0 = 1, He_1 = u; eta^(2j-1).
    double he0[2] = {1.0, u0}, he1[2] = {1.0, u1}, power = eta;
    for (int j = 1; j <= 5; ++j) {
        const int n = 2 * j - 1;  // he*[1] holds He_n
        sum -= CORRECTION[j - 1] * power * (he1[1] * g1 - he0[1] * g0);
        for (int m = n; m < n + 2; ++m) {  // to He_(n+2)
            const double next0 = u0 * he0[1] - m * he0[0], next1 = u1 * he1[1] - m * he1[0];
            he0[0] = he0[1], he0[1] = next0, he1[0] = he1[1], he1[1] = next1;
        }
        power *= eta * eta;
    }
    return sum;
}

// S_i: the trapezoid rule's G over the window's fine points, in the blocks the
// quadrature takes, then over the stretches of the grid taken on past either
// end that lie inside the window.
double window_sum(const AryelleRow& row, const AryelleWindow& window, const double* fine, std::int64_t n_fine) {
    double sum = 0.0;
    double block[aryelle_detail::BLOCK];
    for (std::int64_t j0 = window.first; j0 < window.end; j0 += aryelle_detail::BLOCK) {
        const std::int64_t m = std::min(aryelle_detail::BLOCK, window.end - j0);
        aryelle_window_weights(row, window, fine, j0, m, block);
        for (std::int64_t t = 0; t < m; ++t) sum += block[t];
    }
    const double h = row.step, half = 4.0 * row.sigma;
    if (window.first == 0) {
        const double k = points_beyond(fine[0] - (row.centre - half), h), d1 = fine[0] - row.centre;
        if (k > CLOSED_FORM_POINTS)
            sum += gaussian_stretch_sum(row, d1 - k * h, d1);
        else if (k > 0.0)
            sum += trapezoid_stretch(row, fine[0] - k * h, static_cast<std::int64_t>(k));
    }
    if (window.end == n_fine) {
        const double k = points_beyond(row.centre + half - fine[n_fine - 1], h), d0 = fine[n_fine - 1] - row.centre;
        if (k > CLOSED_FORM_POINTS)
            sum += gaussian_stretch_sum(row, d0, d0 + k * h);
        else if (k > 0.0)
            sum += trapezoid_stretch(row, fine[n_fine - 1], static_cast<std::int64_t>(k));
    }
    return sum;
}

}  // namespace

void aryelle_weight_row(const AryelleRow& row, double x0, std::int64_t count, double* w) {
    static const auto fn = physics::cpu_features().avx2 ? &weight_row_avx2 : &weight_row_default;
    fn(row, x0, count, w);
}

namespace {

// The windows' bounds on the fine grid (open_window's: upper_bound of centre
// - 4 sigma, lower_bound of centre + 4 sigma), found from the uniform step
// where the grid has two points or more; inv_sum 0.
std::vector<AryelleWindow> window_bounds(const double* wavelengths, std::int64_t n_out, double slope, double intercept,
                                         const double* fine, std::int64_t n_fine) {
    std::vector<AryelleWindow> windows(static_cast<std::size_t>(n_out > 0 ? n_out : 0));
    if (n_fine < 2) {
        for (std::int64_t i = 0; i < n_out; ++i) {
            const auto [lo, hi] =
                open_window(fine, n_fine, wavelengths[i], 4.0 * aryelle_sigma(slope, intercept, wavelengths[i]));
            windows[static_cast<std::size_t>(i)] = AryelleWindow{lo, hi, 0.0};
        }
        return windows;
    }
    physics::parallel_for(0, n_out, physics::grain::POINTWISE, [&](std::int64_t i) {
        const double centre = wavelengths[i];
        const double half = 4.0 * aryelle_sigma(slope, intercept, centre);
        windows[static_cast<std::size_t>(i)] = AryelleWindow{uniform_bound(fine, n_fine, centre - half, false),
                                                             uniform_bound(fine, n_fine, centre + half, true), 0.0};
    });
    return windows;
}

std::int64_t window_points(const std::vector<AryelleWindow>& windows) {
    std::int64_t points = 0;
    for (const AryelleWindow& w : windows) points += w.end - w.first;
    return points;
}

}  // namespace

std::int64_t aryelle_window_points(const double* wavelengths, std::int64_t n_out, double slope, double intercept,
                                   const double* fine, std::int64_t n_fine) {
    return window_points(window_bounds(wavelengths, n_out, slope, intercept, fine, n_fine));
}

std::vector<AryelleWindow> aryelle_windows(const double* wavelengths, std::int64_t n_out, double slope,
                                           double intercept, const double* fine, std::int64_t n_fine) {
    std::vector<AryelleWindow> windows = window_bounds(wavelengths, n_out, slope, intercept, fine, n_fine);
    if (n_fine < 2) return windows;
    // Each sample's sum of G over its window.
    const double step = aryelle_grid_step(fine, n_fine);
    const std::int64_t points = window_points(windows);
    physics::parallel_for(0, n_out, aryelle_detail::sample_grain(n_out, points), [&](std::int64_t i) {
        AryelleWindow& w = windows[static_cast<std::size_t>(i)];
        if (w.end - w.first >= 2)
            w.inv_sum = 1.0 / window_sum(AryelleRow(wavelengths[i], slope, intercept, step), w, fine, n_fine);
    });
    return windows;
}

void aryelle_quadrature_transpose(const double* wavelengths, std::int64_t n_out, double slope, double intercept,
                                  const double* fine, std::int64_t n_fine, const std::vector<AryelleWindow>& windows,
                                  const double* dy, double* d_irr) {
    if (n_fine < 2 || n_out < 1) return;
    const double step = aryelle_grid_step(fine, n_fine);
    // Each sample scatters its row, w_ij dy_i, into d_irr.  The fine grid is
    // cut into stretches of F points, F at least the longest window, and
    // every sample belongs to the stretch of its window's first point: the
    // samples of stretch k reach only stretches k and k + 1.  The even
    // stretches' samples run first, the odd ones' after them, each stretch's
    // in ascending order on one thread: no point is written by two threads at
    // once, and every point receives its terms in an order fixed by the grids
    // alone (the same bits on any number of threads).
    std::int64_t longest = 1, points = 0;
    for (const AryelleWindow& w : windows) {
        if (w.end - w.first < 2) continue;
        longest = std::max(longest, w.end - w.first);
        points += w.end - w.first;
    }
    const std::int64_t stretches = (n_fine + longest - 1) / longest;
    std::vector<std::vector<std::int64_t>> members(static_cast<std::size_t>(stretches));
    for (std::int64_t i = 0; i < n_out; ++i) {
        const AryelleWindow& w = windows[static_cast<std::size_t>(i)];
        if (w.end - w.first >= 2) members[static_cast<std::size_t>(w.first / longest)].push_back(i);
    }
    const int threads = physics::threads_for(points / 2, physics::grain::WINDOW_POINTS);
    for (const std::int64_t parity : {0, 1}) {
        physics::parallel_tasks((stretches + 1 - parity) / 2, threads, [&](std::int64_t task) {
            double w[aryelle_detail::BLOCK];
            for (const std::int64_t i : members[static_cast<std::size_t>(2 * task + parity)]) {
                const AryelleWindow& window = windows[static_cast<std::size_t>(i)];
                const AryelleRow row(wavelengths[i], slope, intercept, step);
                const double g = window.inv_sum * dy[i];
                for (std::int64_t j0 = window.first; j0 < window.end; j0 += aryelle_detail::BLOCK) {
                    const std::int64_t m = std::min(aryelle_detail::BLOCK, window.end - j0);
                    aryelle_window_weights(row, window, fine, j0, m, w);
                    for (std::int64_t t = 0; t < m; ++t) d_irr[j0 + t] += w[t] * g;
                }
            }
        });
    }
}

}  // namespace corvane
