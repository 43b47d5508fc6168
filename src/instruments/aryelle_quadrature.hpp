#pragma once
// Aryelle's quadrature, on both roads: a Gaussian of standard deviation
// ARYELLE_SIGMA_SLOPE * lambda + ARYELLE_SIGMA_INTERCEPT (nm) over +-4 sigma of
// every requested wavelength, integrated by the trapezoid rule on a uniform
// fine grid (its size rules: aryelle_rules.hpp), its weights of unit sum, and
// the transpose.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "physics/parallel.hpp"

namespace corvane {

constexpr double ARYELLE_SIGMA_SLOPE = 6.3984e-5;
constexpr double ARYELLE_SIGMA_INTERCEPT = 0.0033232;  // nm

// Open window (centre - half, centre + half) on an ascending grid: lo = first
// index with wavelength > centre - half, hi = first index with wavelength >=
// centre + half (size when none); samples lo .. hi-1 lie strictly inside.
std::pair<Eigen::Index, Eigen::Index> open_window(const Eigen::VectorXd& wavelengths, double centre, double half);
std::pair<std::int64_t, std::int64_t> open_window(const double* wavelengths, std::int64_t n, double centre,
                                                  double half);

inline double aryelle_sigma(double slope, double intercept, double wavelength) {
    return slope * wavelength + intercept;
}

// The Aryelle quadrature.  Output sample i at lambda_i (nm) is the Gaussian of
// standard deviation sigma_i = slope lambda_i + intercept integrated against
// the irradiance on the uniform fine grid f (step h = aryelle_grid_step) by
// the trapezoid rule over the fine points strictly inside (lambda_i - 4
// sigma_i, lambda_i + 4 sigma_i), and divided by the same rule's integral of
// the Gaussian alone over its whole window, so that the weights have unit sum
// as the other instruments' kernels do:
//     y_i = sum_j w_ij irr_j,  w_ij = G_i(f_j) c_ij / S_i,
// G_i(x) = exp(-(lambda_i - x)^2 / (2 sigma_i^2)), c_ij = 1 inside the window
// and 1/2 at its first and last point, S_i = sum_j G_i(f_j) c_ij over the
// window on the grid taken on past its ends where the window passes them (the
// plasma beyond the grid counts as 0, as on the other instruments: near the
// ends the samples fall off, away from them a flat plasma gives back its own
// value).  A window holding fewer than two fine points gives 0.  The weights
// depend only on the grids and the two constants: the map is linear, and
// every road (the class, the flat pipeline, its tangent planes and its
// reverse pass) forms each w_ij by the same operations, bit for bit.
struct AryelleWindow {
    std::int64_t first = 0;  // first fine index with f > lambda_i - 4 sigma_i
    std::int64_t end = 0;    // first fine index with f >= lambda_i + 4 sigma_i
    double inv_sum = 0.0;    // 1 / S_i (0 for a window of fewer than two points)
};

// The step h of a uniform fine grid of n_fine >= 2 points, (f[n-1] - f[0]) /
// (n - 1): within a few units in the last place of the step the grid was
// built with (f[1] - f[0] is off by up to half a unit in the last place of
// the wavelength, which the weights' recurrence would carry along).
inline double aryelle_grid_step(const double* fine, std::int64_t n_fine) {
    return (fine[n_fine - 1] - fine[0]) / static_cast<double>(n_fine - 1);
}

// One output sample's constants.
struct AryelleRow {
    double centre, sigma, a;  // nm, nm, 1 / (2 sigma^2)
    double step;              // the fine grid's step h
    double ratio_step;        // exp(-32 a h^2): the recurrence below
    AryelleRow(double wavelength, double slope, double intercept, double fine_step)
        : centre(wavelength),
          sigma(aryelle_sigma(slope, intercept, wavelength)),
          a(0.5 / (sigma * sigma)),
          step(fine_step),
          ratio_step(std::exp(-32.0 * a * (fine_step * fine_step))) {}
};

// w[t] = G(x0 + t h) of the sample for t < count <= aryelle_detail::BLOCK:
// the first four from exp, then each lane m (t = m mod 4) by the exact
// recurrence G(x + 4h) = G(x) R(x), R(x + 4h) = R(x) exp(-32 a h^2), R(x) =
// exp(a (8 (centre - x) h - 16 h^2)) (relative error about count^2 / 32
// units in the last place, 2e-12 at most).  Products only, in vector lanes
// where the machine has them: the same bits either way.
void aryelle_weight_row(const AryelleRow& row, double x0, std::int64_t count, double* w);

// The weights G c (before the division by S) of the window's points j0 ..
// j0 + count - 1: G from aryelle_weight_row, halved at the window's first and
// last point.
inline void aryelle_window_weights(const AryelleRow& row, const AryelleWindow& window, const double* fine,
                                   std::int64_t j0, std::int64_t count, double* w) {
    aryelle_weight_row(row, fine[j0], count, w);
    if (j0 == window.first) w[0] = 0.5 * w[0];
    if (j0 + count == window.end) w[count - 1] = 0.5 * w[count - 1];
}

namespace aryelle_detail {
// Weights formed per block of a window.
inline constexpr std::int64_t BLOCK = 256;

// Output samples per thread for windows of `points` fine points in all.
inline std::int64_t sample_grain(std::int64_t n_out, std::int64_t points) {
    const std::int64_t per_sample = points / (n_out > 0 ? n_out : 1) + 1;
    return std::max<std::int64_t>(1, physics::grain::WINDOW_POINTS / per_sample);
}

// acc[t mod 4] += w[t] x[t] for t < count (count continues a sum whose
// previous blocks were whole multiples of 4): four running sums, so that the
// additions need not wait for each other.
template <class R>
void accumulate4(const double* w, const R* x, std::int64_t count, R* acc) {
    std::int64_t t = 0;
    for (; t + 4 <= count; t += 4) {
        acc[0] = acc[0] + w[t] * x[t];
        acc[1] = acc[1] + w[t + 1] * x[t + 1];
        acc[2] = acc[2] + w[t + 2] * x[t + 2];
        acc[3] = acc[3] + w[t + 3] * x[t + 3];
    }
    for (; t < count; ++t) acc[t & 3] = acc[t & 3] + w[t] * x[t];
}
}  // namespace aryelle_detail

// The fine points of every output sample's window on the fine grid, summed:
// the products the quadrature forms (its size guard's count, aryelle_rules.hpp).
std::int64_t aryelle_window_points(const double* wavelengths, std::int64_t n_out, double slope, double intercept,
                                   const double* fine, std::int64_t n_fine);

// The windows of the n_out output samples on the fine grid, with 1 / S_i.
std::vector<AryelleWindow> aryelle_windows(const double* wavelengths, std::int64_t n_out, double slope,
                                           double intercept, const double* fine, std::int64_t n_fine);

// y[i] = sum_j w_ij irr[j] for i < n_out: four running sums of G_i(f_j) c_ij
// irr_j over the window (the window's points in turn, in blocks of
// aryelle_detail::BLOCK from its first point), added as (s0 + s1) + (s2 + s3)
// and times 1 / S_i.  The samples are shared out to threads, each written
// once: the same bits on any number of threads.  R is double or a dual
// number, whose planes each take the same weights in the same order (the
// value plane is the double's, bit for bit).  n_fine < 2 gives zeros.
template <class R>
void aryelle_quadrature(const double* wavelengths, std::int64_t n_out, double slope, double intercept,
                        const double* fine, std::int64_t n_fine, const std::vector<AryelleWindow>& windows,
                        const R* irr, R* y) {
    if (n_fine < 2) {
        for (std::int64_t i = 0; i < n_out; ++i) y[i] = R(0.0);
        return;
    }
    const double step = aryelle_grid_step(fine, n_fine);
    std::int64_t points = 0;
    for (const AryelleWindow& w : windows) points += w.end - w.first;
    physics::parallel_for(0, n_out, aryelle_detail::sample_grain(n_out, points), [&](std::int64_t i) {
        const AryelleWindow window = windows[static_cast<std::size_t>(i)];
        R acc[4] = {R(0.0), R(0.0), R(0.0), R(0.0)};
        if (window.end - window.first >= 2) {
            const AryelleRow row(wavelengths[i], slope, intercept, step);
            double w[aryelle_detail::BLOCK];
            for (std::int64_t j0 = window.first; j0 < window.end; j0 += aryelle_detail::BLOCK) {
                const std::int64_t m = std::min(aryelle_detail::BLOCK, window.end - j0);
                aryelle_window_weights(row, window, fine, j0, m, w);
                aryelle_detail::accumulate4(w, irr + j0, m, acc);
            }
        }
        y[i] = window.inv_sum * ((acc[0] + acc[1]) + (acc[2] + acc[3]));
    });
}

// The transpose: d_irr[j] += w_ij dy[i] for every sample i and every fine
// point j of its window, in an order fixed by the grids (the samples shared
// out to threads so that no two write a point at once: the same bits on any
// number of threads).
void aryelle_quadrature_transpose(const double* wavelengths, std::int64_t n_out, double slope, double intercept,
                                  const double* fine, std::int64_t n_fine, const std::vector<AryelleWindow>& windows,
                                  const double* dy, double* d_irr);

}  // namespace corvane
