// The size rules of a SlopingSpectrometer: its width law, what its transformed
// grid resolves, the grid, its kernel and its transform, and what a refusal
// of their sizes says to do.
#include "instruments/sloping_rules.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "atomic_data/number_text.hpp"
#include "atomic_data/refusal.hpp"
#include "instruments/instrument_kernels.hpp"
#include "models/grid_checks.hpp"
#include "models/remedies.hpp"
#include "physics/constants.hpp"
#include "physics/parallel.hpp"

namespace corvane {

namespace {

// Where the FWHM nears 0 at an end of the grid, the transformed grid cannot be
// formed right there, for two reasons.  (1) Its wavelengths are doubles,
// placed to a spacing of the doubles there (up to 28 after sloping_points'
// recurrence over 300-900 nm): the interpolation onto the wavelengths carries
// that as a relative error of about the spacing over the FWHM, and the widths
// a lambda' + b as fwhm_slope times that.  Below one spacing the last sample
// came out 1.3-1.6 times its value, or negative, and the first points collided
// (the first sample 0 / 0).  At 2^18 spacings, times |fwhm_slope| where it
// exceeds 1, the error stays below 1e-4 (28 / 2^18; 6e-6 measured at the
// floor).  (2) The step divides the convolution of width times plasma by the
// width, so the transform's rounding, relative to the largest product, grows
// by the ratio of the widest FWHM to the narrowest (measured on grids of
// 1e6-1e7 points, of the spectrum's maximum: up to 1e-3 at a ratio of 2^30,
// 8e-5 at 2^28, 3e-5 at 2^24).
constexpr double SLOPING_MIN_SPACINGS = 262144.0;      // 2^18
constexpr double SLOPING_MAX_FWHM_RATIO = 16777216.0;  // 2^24

// Refuses an FWHM at either end of the grid below what its transformed grid
// resolves (above).
void check_sloping_resolution(double fwhm_slope, double lambda0, double fwhm0, double lambda1, double fwhm1) {
    for (const auto& [lambda, fwhm, other_lambda, other] : {std::array<double, 4>{lambda0, fwhm0, lambda1, fwhm1},
                                                            std::array<double, 4>{lambda1, fwhm1, lambda0, fwhm0}}) {
        const double spacing = std::nextafter(lambda, HUGE_VAL) - lambda;
        const double least = std::max(SLOPING_MIN_SPACINGS * spacing * std::max(1.0, std::fabs(fwhm_slope)),
                                      other / SLOPING_MAX_FWHM_RATIO);
        if (!(fwhm >= least))
            throw Refused<std::invalid_argument>(
                "the FWHM fwhm_slope*lambda + fwhm_intercept is " + number_text(fwhm) + " nm at " +
                number_text(lambda) + " nm, below " + number_text(least) +
                " nm: the transformed grid resolves no instrument narrower there than 2^18 times the spacing of "
                "the doubles at that wavelength (" +
                number_text(spacing) +
                " nm), times |fwhm_slope| where it exceeds 1, or than 2^-24 times its FWHM "
                "at the other end of the grid (" +
                number_text(other) + " nm at " + number_text(other_lambda) + " nm)");
    }
}

}  // namespace

SlopingLaw sloping_law(const Eigen::VectorXd& wavelengths, double fwhm_slope, double fwhm_intercept) {
    check_wavelength_grid(wavelengths);
    const Eigen::Index n = wavelengths.size();
    SlopingLaw law;
    law.a = fwhm_slope / physics::constants::fwhm_per_sigma;
    law.b = fwhm_intercept / physics::constants::fwhm_per_sigma;
    // A slope whose a underflows to 0 is the constant width b (the transform's
    // limit, which it forms): only a slope of exactly 0 is refused.
    if (!(std::isfinite(fwhm_slope) && fwhm_slope != 0.0))
        throw Refused<std::invalid_argument>("fwhm_slope must be finite and non-zero, got " + number_text(fwhm_slope));
    for (const double lambda : {wavelengths[0], wavelengths[n - 1]}) {
        const double fwhm = fwhm_slope * lambda + fwhm_intercept;
        const double width = law.sigma(lambda);
        if (!(std::isfinite(width) && width > 0.0 && std::isfinite(fwhm) && fwhm > 0.0))
            throw Refused<std::invalid_argument>(
                "the FWHM fwhm_slope*lambda + fwhm_intercept must be finite and positive at both ends of the grid, "
                "got " +
                number_text(fwhm) + " nm at " + number_text(lambda) + " nm");
    }
    check_sloping_resolution(fwhm_slope, wavelengths[0], fwhm_slope * wavelengths[0] + fwhm_intercept,
                             wavelengths[n - 1], fwhm_slope * wavelengths[n - 1] + fwhm_intercept);
    return law;
}

namespace {

// The transformed grid over v standard deviations, as build_sloping_grid
// forms it from the bounds on its step in v (the lines' and the
// instrument's): its intervals (at least 1), its step du and its kernel's
// half-width (out to `extent` standard deviations).
struct SlopingSizes {
    double intervals, du, half;
    // The transform's points: the grid and the kernel's padding on either side.
    double needed() const { return intervals + 1.0 + 2.0 * half; }
};

// The step in v that resolves the instrument's own Gaussian, of standard
// deviation 1 in v everywhere: its FWHM / INSTRUMENT_STEPS_PER_FWHM.
constexpr double BY_INSTRUMENT = physics::constants::fwhm_per_sigma / INSTRUMENT_STEPS_PER_FWHM;

SlopingSizes sloping_sizes(double v, double by_lines, double extent) {
    const bool bounded = BY_INSTRUMENT < by_lines;
    SlopingSizes z;
    z.intervals = std::max(std::ceil(v / (bounded ? BY_INSTRUMENT : by_lines)), 1.0);
    z.du = v / z.intervals;
    z.half = kernel_half_points(extent, z.du);
    return z;
}

// The transformed span of [lambda0, lambda0 + span] (standard deviations at
// lambda0 = sigma0): t log1p(a t) / (a t), t = span / sigma0.
double transformed_span(double a, double sigma0, double span) {
    const double t = span / sigma0;
    return t * log1p_ratio(a * t);
}

// What a refusal of the transformed grid (of its points, its kernel or its
// transform) says to do, the grid and the kernel counted together
// (SlopingSizes::needed within the limit, as the guards count them): the
// span a call may have from the first wavelength at this step; an instrument
// K times as wide (v shrinks K times, the lines' bound in v too), wider where
// the grid is too long for the instrument's own step, narrower where a range
// shorter than that step leaves the kernel too many samples; and the first
// spacing and fine_samples_per_fwhm that give the lines' bound room.  Each
// value is checked as printed.
std::string sloping_remedy(const Eigen::VectorXd& wavelengths, const SlopingLaw& law, const FineGridParts& parts,
                           double extent) {
    const double limit = REMEDY_POINTS;
    const Eigen::Index n = wavelengths.size();
    const double a = law.a, lambda0 = wavelengths[0];
    const double sigma0 = law.sigma(lambda0), widest = std::max(sigma0, law.sigma(wavelengths[n - 1]));
    const double v_last = transformed_span(a, sigma0, wavelengths[n - 1] - lambda0);
    const double max_step = parts.model_step();
    const double by_lines = max_step / widest;
    const double by_instrument = BY_INSTRUMENT;
    const auto fits = [&](double v, double lines) {
        return Size{"", sloping_sizes(v, lines, extent).needed()}.fits(REMEDY_SLACK);
    };
    // A call from the first wavelength as the wavelengths hold it, at most as
    // wide as the widest standard deviation here (the lines' bound no finer).
    const double dv = std::min(by_lines, by_instrument);
    const auto call_fits = [&](double span) {
        return fits(transformed_span(a, sigma0, (lambda0 + span) - lambda0), by_lines);
    };
    double reach = 0.0;
    const double room = limit - 4.0 - 2.0 * kernel_half_points(extent, dv);
    if (room >= 1.0 && fits(dv, by_lines)) {
        const double v_most = room * dv;
        reach = greatest_printed(sigma0 * v_most * expm1_ratio(a * v_most), call_fits);
    }
    std::vector<std::string> raise;
    double times = 1.0;
    if (!fits(v_last, HUGE_VAL)) {
        // The instrument's own step: wider where the range is longer than the
        // limit's steps; narrower where it is shorter than one, which widens
        // the lines' bound in v as much as the range (their intervals stay).
        // None where no width fits (the searches end on a value that fails).
        const bool wider = v_last > by_instrument;
        const auto width_fits = [&](double k) {
            return k > 0.0 && (wider ? fits(v_last / k, HUGE_VAL) : fits(v_last / k, by_lines / k));
        };
        const double k =
            wider ? least_printed(
                        v_last / (by_instrument * (limit - 4.0 - 2.0 * kernel_half_points(extent, by_instrument))),
                        width_fits)
                  : greatest_printed(v_last * (limit - 4.0) / (2.0 * extent * std::ceil(v_last / dv)), width_fits);
        if (width_fits(k)) {
            times = k;
            raise.push_back("an instrument " + short_number(times) +
                            " times as wide (fwhm_slope and fwhm_intercept both times that)");
        }
    }
    if (!fits(v_last / times, by_lines / times)) {
        // The model's step that gives the lines' bound room, at the instrument
        // given: the first spacing and the lines' step both at least that;
        // none where no step does (the instrument's kernel alone too long).
        const auto step_fits = [&](double step) { return fits(v_last / times, step / (times * widest)); };
        add_step_remedies(parts, lambda0, least_by_steps(max_step, 1.0 + 0x1p-10, step_fits), raise);
    }
    return size_remedy(reach, " from its first wavelength", parts.first, raise);
}

}  // namespace

SlopingGrid build_sloping_grid(const Eigen::VectorXd& wavelengths, const SlopingLaw& law, const FineGridParts& parts,
                               double accuracy) {
    const Eigen::Index n = wavelengths.size();
    const double a = law.a;
    const double lambda0 = wavelengths[0], span = wavelengths[n - 1] - lambda0;
    const double first = law.sigma(lambda0), last = law.sigma(wavelengths[n - 1]);
    const double max_step = parts.model_step();
    SlopingGrid g;
    g.law = law;
    g.lambda0 = lambda0;
    g.sigma0 = first;
    // The span in the transformed wavelength: t log1p(a t) / (a t), t the
    // span in standard deviations at the first wavelength.
    const double v_last = transformed_span(a, first, span);
    // The wavelength step between v and v + dv is at most (a lambda + b) dv at
    // its wider end, so dv = max_step / (the largest width) keeps every step
    // within max_step; the instrument's own Gaussian, of standard deviation 1
    // in v everywhere, asks for dv at most its FWHM / INSTRUMENT_STEPS_PER_FWHM
    // where that is finer.  The interval count is rounded up.  The unit
    // Gaussian of v is sampled out to where it falls below the accuracy
    // threshold.
    const double widest = std::max(first, last);
    const double by_lines = max_step / widest;
    const double by_instrument = BY_INSTRUMENT;
    const bool bounded = by_instrument < by_lines;
    const double extent = compute_kernel_extent(1.0, 0.0, accuracy);
    const SlopingSizes sizes = sloping_sizes(v_last, by_lines, extent);
    const auto remedy = [&] { return sloping_remedy(wavelengths, law, parts, extent); };
    check_size({"the transformed grid", sizes.intervals + 1.0}, [&] {
        const std::string lines_step = short_number(max_step) +
                                       " nm (the model's fine-grid step, which resolves the narrowest line), reached "
                                       "where the instrument's standard deviation is largest (" +
                                       short_number(widest) + " nm)";
        return ": it spans " + number_text(wavelengths[0]) + " to " + number_text(wavelengths[n - 1]) + " nm " +
               (bounded ? "in steps of " + short_number(by_instrument) +
                              " standard deviations of the instrument (its FWHM / " +
                              number_text(INSTRUMENT_STEPS_PER_FWHM) +
                              ", which resolves the instrument function; the lines alone ask for wavelength steps of "
                              "at most " +
                              lines_step + ")"
                        : "in wavelength steps of at most " + lines_step) +
               "; wavelengths are in nm" + remedy();
    });
    const std::int64_t points = static_cast<std::int64_t>(sizes.intervals) + 1;
    g.du = sizes.du;
    if (!(std::isfinite(g.du) && g.du > 0.0))
        throw Refused<std::invalid_argument>(
            "the transformed grid cannot be formed: the grid's span of " + number_text(span) + " nm is " +
            number_text(v_last) + " standard deviations of the instrument (" + number_text(first) + " nm at " +
            number_text(lambda0) + " nm, " + number_text(last) + " nm at " + number_text(wavelengths[n - 1]) +
            " nm), which gives no finite positive step");
    g.half_width = kernel_half_width(extent, g.du, remedy, TRANSFORMED_KERNEL);
    g.fft_length = padded_transform_length(points, g.half_width, TRANSFORMED_KERNEL, remedy);
    g.points = points;
    return g;
}

void sloping_points(const SlopingGrid& grid, double* wavelengths) {
    constexpr std::int64_t RUN = 64;
    const double a = grid.law.a, du = grid.du;
    // q(v) = v expm1(a v) / (a v): the wavelength's distance from lambda0 in
    // units of sigma0; q(v + du) = q(v) + q(du) + a q(v) q(du).
    const auto q = [&](double v) { return v * expm1_ratio(a * v); };
    const double q1 = q(du);
    const std::int64_t runs = (grid.points + RUN - 1) / RUN;
    physics::parallel_for(0, runs, physics::grain::POINTWISE / RUN, [&](std::int64_t r) {
        const std::int64_t first = r * RUN, last = std::min(first + RUN, grid.points);
        double qk = q(static_cast<double>(first) * du);
        for (std::int64_t k = first; k < last; ++k, qk = qk + q1 + a * qk * q1)
            wavelengths[k] = grid.lambda0 + grid.sigma0 * qk;
    });
}

std::vector<double> sloping_kernel(double du, std::int64_t half_width) {
    const std::int64_t count = 2 * half_width + 1;
    std::vector<double> g(static_cast<std::size_t>(count));
    double sum = 0.0;
    for (std::int64_t i = 0; i < count; ++i) {
        const double x = static_cast<double>(i - half_width) * du;
        g[i] = std::exp(-0.5 * (x * x));
        sum += g[i];
    }
    for (double& v : g) v /= sum;  // sum >= 1: the centre sample is exp(0)
    return g;
}

}  // namespace corvane
