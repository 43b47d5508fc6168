#pragma once
// The size rules of a SlopingSpectrometer, in one place: its width law and
// what its transformed grid resolves, the grid uniform in its transformed
// wavelength (its step, the kernel beside it, the transform that holds both)
// with the size guards of each, and what their refusals say to do.  Both
// roads build the grid here (the class's calculate_spectrum, the constant-data
// block).
#include <cmath>
#include <cstdint>
#include <vector>

#include <Eigen/Dense>

#include "models/fine_grid.hpp"

namespace corvane {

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

}  // namespace corvane
