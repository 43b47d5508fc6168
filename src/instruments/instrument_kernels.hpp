#pragma once
// Building blocks of the instrument responses, shared by the instrument classes
// and by the flat pipeline's instrument steps: kernel extent and sampling, the
// wrapped kernel layout, transform lengths with their size guard, grid checks,
// the Sloping change of variable, the ChemCam detector table and the Aryelle
// quadrature.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "ad/scalar.hpp"
#include "atomic_data/refusal.hpp"
#include "physics/constants.hpp"
#include "physics/parallel.hpp"
#include "physics/voigt.hpp"

#include "models/grid_checks.hpp"
#include "models/plasma_model.hpp"

namespace corvane {

// Half-width (nm) beyond which voigt_profile(x, sigma, gamma) stays below
// accuracy times its centre value: 60 bisections on [0, 4 sigma + 300 gamma].
double compute_kernel_extent(double sigma, double gamma, double accuracy);

// out = max(Re z[i], 0) for i < n (NaN gives 0); out is resized only when needed.
template <class Real>
void extract_real_clamp(const Eigen::Ref<const Eigen::VectorXcd>& z, long n,
                        Eigen::Matrix<Real, Eigen::Dynamic, 1>& out) {
    if (out.size() != n) out.resize(n);
    for (long i = 0; i < n; ++i) {
        const Real re = static_cast<Real>(z[i].real());
        out[i] = re > Real(0) ? re : Real(0);
    }
}

// The FWHM (nm) of the Voigt instrument function of Gaussian standard
// deviation sigma and Lorentzian half-width gamma (nm), as the grid that
// resolves it takes it (physics::voigt_fwhm).
inline double voigt_instrument_fwhm(double sigma, double gamma) {
    return physics::voigt_fwhm(physics::constants::fwhm_per_sigma * sigma, 2.0 * gamma);
}

// Throws std::invalid_argument unless sigma is finite and positive and gamma
// finite and non-negative, and unless the instrument function of (sigma,
// gamma) can be resolved on a grid of doubles over the wavelengths (at least
// two, checked): a FWHM that comes out so small in double precision (sigma
// below 6.7e-163 nm with gamma 0, where its square underflows) that its
// grid's step, the FWHM / INSTRUMENT_STEPS_PER_FWHM, is 0 or gives the range
// no finite point count.  A narrow instrument whose grid has a count is the
// size guard's (build_fine_wavelength_grid).  Then unless the profile can be
// formed over the whole kernel: sigma so small beside gamma (below about
// gamma / 6.3e151) that the offsets in units of sigma square past the largest
// double within the kernel's reach, where voigt_profile would come out 0
// (the kernel cut short, or 0 everywhere and its unit sum 0 / 0); the refusal
// names the least sigma that forms it, with which the function is already
// the Lorentzian of gamma.
void check_voigt_widths(double sigma, double gamma, const Eigen::VectorXd& wavelengths);

// model.irradiance_of_lines(grid, lines), checked to hold one value per grid
// point (std::runtime_error otherwise): the plasma on an instrument's grid
// from the lines of the requested range alone.  The accuracy setting it reads
// is refused first (checked_accuracy).
Eigen::VectorXd irradiance_on(const PlasmaModel& model, const Eigen::VectorXd& grid, const physics::LineRange& lines);

// ceil(extent / step) as int64, after checking that the kernel of 2h + 1
// samples stays within the size limit (check_point_count, models/grid_checks.hpp;
// remedy() says what to do).
std::int64_t kernel_half_width(double extent, double step, const std::function<std::string()>& remedy = {});

// Smallest power of two >= min_points (1 for min_points <= 1), doubling from 1;
// refused like check_point_count when it would exceed MAX_GRID_POINTS (why:
// what the points are made of).
std::int64_t transform_length(std::int64_t min_points, const std::string& why = "");

// The 2h + 1 samples voigt_profile((i - h) * step, sigma, gamma), i = 0 .. 2h,
// scaled to unit sum (each sample times step, divided by step times the sum).
std::vector<double> sample_voigt_kernel(double sigma, double gamma, double step, std::int64_t half_width);

// A centred kernel of 2h + 1 samples laid out circularly in n complex entries:
// sample i goes to position (i - h) mod n.  Requires n >= 2h + 1.
Eigen::VectorXcd wrap_kernel(const std::vector<double>& kernel, std::int64_t half_width, std::int64_t n);

// Fine-grid steps per FWHM of an instrument function that is convolved on a
// uniform grid and interpolated from it (Generic and each ChemCam detector on
// the fine grid, Sloping on its transformed grid): the convolved line is then
// sampled finely enough that linear interpolation between the grid's points
// stays within (step / FWHM)^2 = 4.3e-4 of its peak (a Lorentzian's
// curvature at its peak is the largest for its FWHM; a Gaussian's is 0.69 of
// that), and within 1e-3 of the spectrum's largest value where pixels several
// FWHM wide see only a line's flank, whose curvature is larger for its value.
constexpr double INSTRUMENT_STEPS_PER_FWHM = 48.0;

// --- SlopingSpectrometer: Gaussian of standard deviation a*lambda + b ---

// Width law of a SlopingSpectrometer: Gaussian standard deviation a*lambda + b (nm).
struct SlopingLaw {
    double a = 0.0;  // fwhm_slope / fwhm_per_sigma
    double b = 0.0;  // fwhm_intercept / fwhm_per_sigma, nm
    double sigma(double lambda) const { return a * lambda + b; }
};

// The law of (fwhm_slope, fwhm_intercept) over an output grid.  Throws
// std::invalid_argument for a checked-invalid grid, a zero or non-finite slope,
// or a width a*lambda+b that is not finite and positive at the first or last
// wavelength, or narrower there than its transformed grid resolves (2^18
// spacings of the doubles, times |fwhm_slope| where it exceeds 1, and 2^-24 of
// the FWHM at the other end).
SlopingLaw sloping_law(const Eigen::VectorXd& wavelengths, double fwhm_slope, double fwhm_intercept);

// The transformed wavelength of a Sloping instrument, in standard deviations
// from the first wavelength lambda_0: v(lambda) = ln(sigma(lambda) /
// sigma_0) / a with sigma_0 = a lambda_0 + b, on which the Gaussian of
// standard deviation sigma(lambda) has standard deviation 1 (dv/dlambda =
// 1/sigma).  Formed as v = t log1p(a t) / (a t), t = (lambda - lambda_0) /
// sigma_0 (the limit t as a t -> 0), and back as lambda = lambda_0 + sigma_0
// v expm1(a v) / (a v): no constant ln(b)/a is formed and then subtracted,
// so both keep their precision for every finite non-zero slope, however
// little the width changes over the grid.
//
// log1p(x)/x and expm1(x)/x, 1 at x = 0 (their limits).
inline double log1p_ratio(double x) { return x == 0.0 ? 1.0 : std::log1p(x) / x; }
inline double expm1_ratio(double x) { return x == 0.0 ? 1.0 : std::expm1(x) / x; }

// The uniform grid v_k = k dv of the transformed wavelength from v = 0 at
// the first wavelength to v(lambda_last), in steps dv small enough that the
// wavelength step (a lambda + b) dv nowhere exceeds max_step (nm), the step
// that resolves the narrowest line, and that dv resolves the instrument's
// Gaussian (dv at most its FWHM in v, 2.3548..., / INSTRUMENT_STEPS_PER_FWHM:
// the grid of the lines alone, bit for bit, where that is already finer); the
// Gaussian kernel sampled at dv out to
// where it falls below `accuracy` of its peak (compute_kernel_extent of a
// unit Gaussian, in v), and the transform length that holds grid and kernel
// without wrapping.  max_step is parts.model_step(), the model's fine-grid
// step.  Every count is refused above MAX_GRID_POINTS (std::length_error)
// before anything is allocated, saying what to do, the grid and its kernel
// counted together: the span a call may have from the first wavelength, how
// much wider (or, where the kernel outgrows a short range, narrower) an
// instrument and what first spacing and fine_samples_per_fwhm would fit, each
// value such that a call following it as printed passes every size guard; and
// a step that is not finite and positive (std::invalid_argument).  The points
// themselves are written by sloping_points.
struct SlopingGrid {
    SlopingLaw law;
    double lambda0 = 0.0;         // the first wavelength, nm
    double sigma0 = 0.0;          // the standard deviation there, a lambda0 + b (nm)
    double du = 0.0;              // v(lambda_last) / (points - 1), standard deviations
    std::int64_t points = 0;      // >= 2
    std::int64_t half_width = 0;  // kernel samples on either side of its centre
    std::int64_t fft_length = 0;  // smallest power of two >= points + 2 half_width
};
SlopingGrid build_sloping_grid(const Eigen::VectorXd& wavelengths, const SlopingLaw& law, const FineGridParts& parts,
                               double accuracy);

// The grid's wavelengths lambda'_k = lambda0 + sigma0 v_k expm1(a v_k) / (a
// v_k) (nm), v_k = k du, for k < points.  The factor q_k = v_k expm1(a v_k) /
// (a v_k) is evaluated afresh every 64 points and carried between by q_(k+1)
// = q_k + q_1 + a q_k q_1 (the addition law of expm1, within 64 roundings).
void sloping_points(const SlopingGrid& grid, double* wavelengths);

// The 2h + 1 samples exp(-0.5 ((i - h) du)^2), i = 0 .. 2h, divided by their
// sum: the unit Gaussian of v, centred on sample h (lay it out with wrap_kernel).
std::vector<double> sloping_kernel(double du, std::int64_t half_width);

// --- ChemCam ---

struct CCDSpec {
    double min_wavelength;   // nm, inclusive
    double max_wavelength;   // nm, inclusive
    double fwhm;             // nm, Gaussian instrument function
    const char* name;        // "UV", "VIO", "VISNIR"
    const char* scale_name;  // its scale's: "" for UV (1), "scale_vio", "scale_visnir"
};

// UV, VIO, VISNIR in this order; row r uses the scale 1, scale_vio, scale_visnir.
extern const std::array<CCDSpec, 3> CHEMCAM_CCD_TABLE;

// "VIO detector (382.1-469.3 nm)": the part of a ChemCam a refusal of one
// detector's simulation is placed in.
std::string ccd_part(const CCDSpec& ccd);

// f(), a refusal it raises placed in the detector ccd of a ChemCam (both
// roads; atomic_data/refusal.hpp).
template <class F>
decltype(auto) within_detector(const CCDSpec& ccd, F&& f) {
    return within("ChemCam", ccd_part(ccd), std::forward<F>(f));
}

// Throws std::invalid_argument naming the scale unless scale_vio and
// scale_visnir are finite (both roads, before any work).
void check_chemcam_scales(double scale_vio, double scale_visnir);

// Throws std::range_error: plane `plane` of the detector's sample `unscaled`
// (finite; plane 0 the spectrum, the others its derivatives) at output index
// `index` times its finite scale is `scaled`, not finite: the scale takes it
// beyond double precision.
[[noreturn]] void refuse_scaled_sample(const CCDSpec& ccd, double scale, int plane, double unscaled, double scaled,
                                       double wavelength, std::int64_t index);

// A detector's sample times its scale (scaled = unscaled * scale, the scale
// finite): refused (refuse_scaled_sample) where a plane of it is not finite
// while that plane of the unscaled sample is (R: double or a dual number;
// both roads).
template <class R>
void check_scaled_sample(const CCDSpec& ccd, const R& scale, const R& unscaled, const R& scaled, double wavelength,
                         std::int64_t index) {
    for (int p = 0; p < plane_count<R>(); ++p)
        if (!std::isfinite(get_plane(scaled, p)) && std::isfinite(get_plane(unscaled, p)))
            refuse_scaled_sample(ccd, value(scale), p, get_plane(unscaled, p), get_plane(scaled, p), wavelength, index);
}

// First and last index j with min <= wavelengths[j] <= max (a full scan), or
// (-1, -1) when no wavelength lies in the range.
std::pair<Eigen::Index, Eigen::Index> ccd_index_range(const Eigen::VectorXd& wavelengths, const CCDSpec& ccd);

// --- Aryelle: Gaussian of standard deviation ARYELLE_SIGMA_SLOPE*lambda + ARYELLE_SIGMA_INTERCEPT ---

constexpr double ARYELLE_SIGMA_SLOPE = 6.3984e-5;
constexpr double ARYELLE_SIGMA_INTERCEPT = 0.0033232;  // nm

// Fine-grid steps per standard deviation of the Aryelle Gaussian where it is
// narrowest on the requested range (at the first wavelength): the grid it
// integrates on resolves its own function (about 19 points per FWHM) as well
// as the narrowest line.
constexpr double ARYELLE_STEPS_PER_SIGMA = 8.0;

// Open window (centre - half, centre + half) on an ascending grid: lo = first
// index with wavelength > centre - half, hi = first index with wavelength >=
// centre + half (size when none); samples lo .. hi-1 lie strictly inside.
std::pair<Eigen::Index, Eigen::Index> open_window(const Eigen::VectorXd& wavelengths, double centre, double half);
std::pair<std::int64_t, std::int64_t> open_window(const double* wavelengths, std::int64_t n, double centre,
                                                  double half);

inline double aryelle_sigma(double slope, double intercept, double wavelength) {
    return slope * wavelength + intercept;
}

// The grid an Aryelle integrates the plasma on (both roads): the model's fine
// grid over the wavelengths (at least two, ascending), its step also at most
// sigma(wavelengths[0]) / ARYELLE_STEPS_PER_SIGMA; refused above the size
// limit saying what to do (aryelle_remedy).
Eigen::VectorXd aryelle_fine_grid(const PlasmaModel& model, const Eigen::VectorXd& wavelengths);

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

// Products the Aryelle quadrature may form in one pass: each output sample
// times the fine points of its window.  2^32, some 2 s on one core.
constexpr std::int64_t MAX_ARYELLE_PRODUCTS = std::int64_t(1) << 32;

// The fine points of every output sample's window, summed; refused above
// MAX_ARYELLE_PRODUCTS (std::length_error) naming the grids and saying what
// to do (remedy()), so that a call ends or is refused before the work (a fine
// grid of tiny steps puts most of itself in every window: the work grows as
// the square of its points).  Both roads check before the model is evaluated.
void check_aryelle_products(const double* wavelengths, std::int64_t n_out, double slope, double intercept,
                            const double* fine, std::int64_t n_fine, const std::function<std::string()>& remedy = {});

// What a refusal of Aryelle's grid or quadrature by their sizes says to do
// (fine_grid_remedy): the span a call may have, the first spacing and
// fine_samples_per_fwhm that would fit, each keeping the fine grid within the
// size limit and the quadrature's products within MAX_ARYELLE_PRODUCTS.
std::string aryelle_remedy(const PlasmaModel& model, const Eigen::VectorXd& wavelengths);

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
