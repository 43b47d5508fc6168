#include "instruments/instrument_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "atomic_data/number_text.hpp"
#include "atomic_data/refusal.hpp"
#include "atomic_data/settings.hpp"
#include "models/plasma_model.hpp"
#include "physics/cpu_features.hpp"
#include "physics/line_emission.hpp"

namespace corvane {

const std::array<CCDSpec, 3> CHEMCAM_CCD_TABLE = {{
    {240.1, 342.2, 0.15, "UV", ""},
    {382.1, 469.3, 0.20, "VIO", "scale_vio"},
    {474.0, 906.5, 0.61, "VISNIR", "scale_visnir"},
}};

std::string ccd_part(const CCDSpec& ccd) {
    return std::string(ccd.name) + " detector (" + number_text(ccd.min_wavelength) + "-" +
           number_text(ccd.max_wavelength) + " nm)";
}

void check_chemcam_scales(double scale_vio, double scale_visnir) {
    for (const auto& [name, scale] :
         {std::pair<const char*, double>{"scale_vio", scale_vio}, {"scale_visnir", scale_visnir}})
        if (!std::isfinite(scale))
            throw Refused<std::invalid_argument>(std::string(name) + " must be finite, got " + number_text(scale));
}

void refuse_scaled_sample(const CCDSpec& ccd, double scale, int plane, double unscaled, double scaled,
                          double wavelength, std::int64_t index) {
    throw Refused<std::range_error>(
        std::string(plane == 0 ? "the " : "a derivative of the ") + ccd.name + " detector's spectrum, " +
        short_number(unscaled) + " at wavelength " + number_text(wavelength) + " nm (index " + std::to_string(index) +
        "), times " + ccd.scale_name + " (" + number_text(scale) + ") is " + number_text(scaled) +
        ": beyond double precision (" + ccd.scale_name + " at most " +
        short_number(std::numeric_limits<double>::max() / std::fabs(unscaled), Rounding::down) +
        " keeps it finite there)");
}

double compute_kernel_extent(double sigma, double gamma, double accuracy) {
    const double threshold = accuracy * voigt_profile(0.0, sigma, gamma);
    double lo = 0.0;
    double hi = 4.0 * sigma + 300.0 * gamma;
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) * 0.5;
        if (voigt_profile(mid, sigma, gamma) > threshold)
            lo = mid;
        else
            hi = mid;
    }
    return hi;
}

namespace {

// Whether voigt_profile(x, sigma, gamma) forms every term for every |x| up to
// the kernel's farthest sample: the end of compute_kernel_extent's bracket, 4
// sigma + 300 gamma, and a fine-grid step beyond (the step is at most the
// FWHM / INSTRUMENT_STEPS_PER_FWHM), the offsets scaled as voigt() scales
// them.  The denominators grow with |x| past |B| < 1.24, so the two ends
// decide.
bool voigt_kernel_formable(double sigma, double gamma) {
    const double reach = 4.0 * sigma + 300.0 * gamma + voigt_instrument_fwhm(sigma, gamma) / INSTRUMENT_STEPS_PER_FWHM;
    const double s = 1.0 / (sigma * physics::constants::sqrt2);
    return std::isfinite(s) && physics::voigt_detail::voigt_sum_formable(0.0, gamma * s) &&
           physics::voigt_detail::voigt_sum_formable(reach * s, gamma * s);
}

// The least double sigma >= from (not formable) with which the kernel of
// (sigma, gamma) is formable, by bisection over the doubles in order (their
// bit patterns): formable grows with sigma, and max(gamma, 1e-300) forms it
// (its offsets within 216 of them).
double least_formable_sigma(double from, double gamma) {
    const auto bits = [](double x) {
        std::uint64_t u;
        std::memcpy(&u, &x, sizeof u);
        return u;
    };
    const auto real = [](std::uint64_t u) {
        double x;
        std::memcpy(&x, &u, sizeof x);
        return x;
    };
    std::uint64_t lo = bits(from), hi = bits(std::max({from, gamma, 1e-300}));
    while (hi - lo > 1) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        (voigt_kernel_formable(real(mid), gamma) ? hi : lo) = mid;
    }
    return real(hi);
}

// Refuses (sigma, gamma) whose kernel voigt_profile cannot form, naming the
// least sigma that forms it.
void check_voigt_profile(double sigma, double gamma) {
    if (voigt_kernel_formable(sigma, gamma)) return;
    throw Refused<std::invalid_argument>(
        "sigma " + number_text(sigma) + " nm is too small beside gamma " + number_text(gamma) +
        " nm for the Voigt instrument function in double precision: the profile is formed from the offsets in "
        "units of sigma, and out to the kernel's reach (" +
        short_number(4.0 * sigma + 300.0 * gamma) +
        " nm, 4 sigma + 300 gamma, and a step) their squares pass the largest double, so the function would come out 0 "
        "or "
        "cut short; use sigma at least " +
        short_number(least_formable_sigma(sigma, gamma), Rounding::up) +
        " nm, with which it is already the Lorentzian of gamma (sigma's share lies far below double precision)");
}

}  // namespace

void check_voigt_widths(double sigma, double gamma, const Eigen::VectorXd& wavelengths) {
    if (!(std::isfinite(sigma) && sigma > 0.0))
        throw Refused<std::invalid_argument>("sigma must be finite and positive, got " + number_text(sigma));
    if (!(std::isfinite(gamma) && gamma >= 0.0))
        throw Refused<std::invalid_argument>("gamma must be finite and non-negative, got " + number_text(gamma));
    // The step voigt_fine_grid bounds the fine grid's by, and the interval
    // count build_fine_wavelength_grid forms from it.
    const Eigen::Index n = wavelengths.size();
    const double fwhm = voigt_instrument_fwhm(sigma, gamma);
    const double step = fwhm / INSTRUMENT_STEPS_PER_FWHM;
    const double span = wavelengths[n - 1] - wavelengths[0];
    if (step > 0.0 && std::isfinite(span / step)) {
        check_voigt_profile(sigma, gamma);
        return;
    }
    // The narrowest FWHM whose grid over this range stays within the size limit.
    const double least = INSTRUMENT_STEPS_PER_FWHM * (span / static_cast<double>(MAX_GRID_POINTS - 1));
    throw Refused<std::invalid_argument>(
        "sigma " + number_text(sigma) + " nm and gamma " + number_text(gamma) +
        " nm give an instrument function too narrow for any grid: its FWHM comes out " + short_number(fwhm) +
        " nm in double precision, so its grid over " + number_text(wavelengths[0]) + " to " +
        number_text(wavelengths[n - 1]) + " nm, in steps of the FWHM / " + number_text(INSTRUMENT_STEPS_PER_FWHM) +
        " (" + short_number(step) +
        " nm), would hold no finite number of points; over this range the instrument function needs a FWHM of "
        "at least " +
        short_number(least, Rounding::up) + " nm (sigma " +
        short_number(least * physics::constants::sigma_per_fwhm, Rounding::up) +
        " nm with gamma 0), where its grid reaches the limit of 2^24 points; the model's calculate_irradiance "
        "gives the plasma's spectrum without an instrument");
}

Eigen::VectorXd irradiance_on(const PlasmaModel& model, const Eigen::VectorXd& grid, const physics::LineRange& lines) {
    checked_accuracy();  // the model's emission reads it: refused here, before the model runs
    Eigen::VectorXd irr = model.irradiance_of_lines(grid, lines);
    if (irr.size() != grid.size())
        throw Refused<std::runtime_error>("the model returned " + std::to_string(irr.size()) +
                                          " irradiance values for " + std::to_string(grid.size()) + " wavelengths");
    return irr;
}

std::int64_t kernel_half_width(double extent, double step, const std::function<std::string()>& remedy) {
    const double h = std::ceil(extent / step);
    if (!(2.0 * h + 1.0 <= static_cast<double>(MAX_GRID_POINTS)))
        check_point_count(2.0 * h + 1.0, "the instrument kernel",
                          ": its half-width of " + number_text(extent) +
                              " nm (where the instrument function falls below the accuracy threshold) is sampled at "
                              "the fine-grid step of " +
                              number_text(step) + " nm; wavelengths are in nm" + (remedy ? remedy() : ""));
    if (!(h >= 0.0))
        throw Refused<std::invalid_argument>("kernel half-width is not defined (extent " + number_text(extent) +
                                             " nm, step " + number_text(step) + " nm)");
    return static_cast<std::int64_t>(h);
}

std::int64_t transform_length(std::int64_t min_points, const std::string& why) {
    check_point_count(static_cast<double>(min_points), "the FFT buffer", why);
    std::int64_t n = 1;
    while (n < min_points) n *= 2;
    return n;
}

std::vector<double> sample_voigt_kernel(double sigma, double gamma, double step, std::int64_t half_width) {
    const std::int64_t count = 2 * half_width + 1;
    std::vector<double> k(static_cast<std::size_t>(count));
    double sum = 0.0;
    for (std::int64_t i = 0; i < count; ++i) {
        k[i] = voigt_profile(static_cast<double>(i - half_width) * step, sigma, gamma);
        sum += k[i];
    }
    const double norm = step * sum;
    for (double& v : k) v = v * step / norm;
    return k;
}

Eigen::VectorXcd wrap_kernel(const std::vector<double>& kernel, std::int64_t half_width, std::int64_t n) {
    Eigen::VectorXcd out = Eigen::VectorXcd::Zero(n);
    const std::int64_t count = static_cast<std::int64_t>(kernel.size());
    for (std::int64_t i = 0; i < count; ++i) {
        std::int64_t pos = (i - half_width) % n;
        if (pos < 0) pos += n;
        out[pos] = std::complex<double>(kernel[i], 0.0);
    }
    return out;
}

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

SlopingSizes sloping_sizes(double v, double by_lines, double by_instrument, double extent) {
    const bool bounded = by_instrument < by_lines;
    SlopingSizes z;
    z.intervals = std::max(std::ceil(v / (bounded ? by_instrument : by_lines)), 1.0);
    z.du = v / z.intervals;
    z.half = std::ceil(extent / z.du);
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
    const double limit = static_cast<double>(MAX_GRID_POINTS) - 2.0;  // a span followed may end one interval on
    const Eigen::Index n = wavelengths.size();
    const double a = law.a, lambda0 = wavelengths[0];
    const double sigma0 = law.sigma(lambda0), widest = std::max(sigma0, law.sigma(wavelengths[n - 1]));
    const double v_last = transformed_span(a, sigma0, wavelengths[n - 1] - lambda0);
    const double max_step = parts.model_step();
    const double by_lines = max_step / widest;
    const double by_instrument = physics::constants::fwhm_per_sigma / INSTRUMENT_STEPS_PER_FWHM;
    const auto fits = [&](double v, double lines) {
        return sloping_sizes(v, lines, by_instrument, extent).needed() <= limit;
    };
    // A call from the first wavelength as the wavelengths hold it, at most as
    // wide as the widest standard deviation here (the lines' bound no finer).
    const double dv = std::min(by_lines, by_instrument);
    const auto call_fits = [&](double span) {
        return fits(transformed_span(a, sigma0, (lambda0 + span) - lambda0), by_lines);
    };
    double reach = 0.0;
    const double room = limit - 4.0 - 2.0 * std::ceil(extent / dv);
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
            wider ? least_printed(v_last / (by_instrument * (limit - 4.0 - 2.0 * std::ceil(extent / by_instrument))),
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
        double need = max_step;
        while (std::isfinite(need) && !step_fits(need)) need *= 1.0 + 0x1p-10;
        if (std::isfinite(need) && parts.first < need) {
            const double spacing = least_printed(need, [&](double t) { return (lambda0 + t) - lambda0 >= need; });
            raise.push_back("a first spacing of the requested wavelengths of at least " + short_number(spacing) +
                            " nm");
        }
        if (std::isfinite(need) && parts.fwhm != NO_LINE_FWHM && parts.lines_step() < need) {
            const double samples =
                greatest_printed(parts.fwhm / need, [&](double y) { return parts.fwhm / y >= need; });
            raise.push_back("a fine_samples_per_fwhm of at most " + short_number(samples) +
                            " (set_fine_samples_per_fwhm)");
        }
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
    const double by_instrument = physics::constants::fwhm_per_sigma / INSTRUMENT_STEPS_PER_FWHM;
    const bool bounded = by_instrument < by_lines;
    const double extent = compute_kernel_extent(1.0, 0.0, accuracy);
    const SlopingSizes sizes = sloping_sizes(v_last, by_lines, by_instrument, extent);
    const auto remedy = [&] { return sloping_remedy(wavelengths, law, parts, extent); };
    if (!(sizes.intervals + 1.0 <= static_cast<double>(MAX_GRID_POINTS))) {
        const std::string lines_step = short_number(max_step) +
                                       " nm (the model's fine-grid step, which resolves the narrowest line), reached "
                                       "where the instrument's standard deviation is largest (" +
                                       short_number(widest) + " nm)";
        check_point_count(sizes.intervals + 1.0, "the transformed grid",
                          ": it spans " + number_text(wavelengths[0]) + " to " + number_text(wavelengths[n - 1]) +
                              " nm " +
                              (bounded ? "in steps of " + short_number(by_instrument) +
                                             " standard deviations of the instrument (its FWHM / " +
                                             number_text(INSTRUMENT_STEPS_PER_FWHM) +
                                             ", which resolves the instrument function; the lines alone ask for "
                                             "wavelength steps of at most " +
                                             lines_step + ")"
                                       : "in wavelength steps of at most " + lines_step) +
                              "; wavelengths are in nm" + remedy());
    }
    const std::int64_t points = static_cast<std::int64_t>(sizes.intervals) + 1;
    g.du = sizes.du;
    if (!(std::isfinite(g.du) && g.du > 0.0))
        throw Refused<std::invalid_argument>(
            "the transformed grid cannot be formed: the grid's span of " + number_text(span) + " nm is " +
            number_text(v_last) + " standard deviations of the instrument (" + number_text(first) + " nm at " +
            number_text(lambda0) + " nm, " + number_text(last) + " nm at " + number_text(wavelengths[n - 1]) +
            " nm), which gives no finite positive step");
    const double h = sizes.half;
    if (!(2.0 * h + 1.0 <= static_cast<double>(MAX_GRID_POINTS)))
        check_point_count(2.0 * h + 1.0, "the instrument kernel",
                          ": its half-width of " + number_text(extent) +
                              " standard deviations (where the instrument function falls below the accuracy "
                              "threshold) is sampled at the transformed grid's step of " +
                              number_text(g.du) + " standard deviations" + remedy());
    g.half_width = static_cast<std::int64_t>(h);
    const std::int64_t padded = points + 2 * g.half_width;
    g.fft_length = transform_length(
        padded, padded <= MAX_GRID_POINTS ? ""
                                          : ": the transformed grid of " + std::to_string(points) +
                                                " points padded by the kernel half-width of " +
                                                std::to_string(g.half_width) + " points on either side" + remedy());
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

std::pair<Eigen::Index, Eigen::Index> ccd_index_range(const Eigen::VectorXd& wavelengths, const CCDSpec& ccd) {
    Eigen::Index first = -1, last = -1;
    for (Eigen::Index j = 0; j < wavelengths.size(); ++j) {
        if (ccd.min_wavelength <= wavelengths[j] && wavelengths[j] <= ccd.max_wavelength) {
            if (first < 0) first = j;
            last = j;
        }
    }
    return {first, last};
}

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

// The products of Aryelle's quadrature for a call over the wavelengths within
// [w0, w0 + span] on a fine grid from w0 in steps of `step`, at most: each
// sample's window, 8 sigma / step points and one more for the grid's phase,
// at most the grid's points (the guard counts them exactly; this bound is
// for its remedies).
double aryelle_products_within(const Eigen::VectorXd& wavelengths, double span, double step) {
    const double w0 = wavelengths[0], end = w0 + span;
    const double grid = std::max(std::ceil(span / step), 1.0) + 1.0;
    double products = 0.0;
    for (Eigen::Index i = 0; i < wavelengths.size() && wavelengths[i] <= end; ++i) {
        const double sigma = aryelle_sigma(ARYELLE_SIGMA_SLOPE, ARYELLE_SIGMA_INTERCEPT, wavelengths[i]);
        products += std::min(std::floor(8.0 * sigma / step) + 2.0, grid);
    }
    return products;
}

// Aryelle adds no kernel to its grid, and its width is fixed: a call must
// keep its quadrature's products within MAX_ARYELLE_PRODUCTS (the size
// guards' remedies).
InstrumentPadding aryelle_padding(const Eigen::VectorXd& wavelengths) {
    InstrumentPadding pad;
    pad.fits = [&wavelengths](double span, double step) {
        return aryelle_products_within(wavelengths, span, step) <= static_cast<double>(MAX_ARYELLE_PRODUCTS);
    };
    return pad;
}

double aryelle_bound(const Eigen::VectorXd& wavelengths) {
    return aryelle_sigma(ARYELLE_SIGMA_SLOPE, ARYELLE_SIGMA_INTERCEPT, wavelengths[0]) / ARYELLE_STEPS_PER_SIGMA;
}

}  // namespace

Eigen::VectorXd aryelle_fine_grid(const PlasmaModel& model, const Eigen::VectorXd& wavelengths) {
    require_two_wavelengths(wavelengths);
    const double sigma = aryelle_sigma(ARYELLE_SIGMA_SLOPE, ARYELLE_SIGMA_INTERCEPT, wavelengths[0]);
    return model.build_fine_wavelength_grid(wavelengths, aryelle_bound(wavelengths),
                                            "Aryelle's standard deviation at the first wavelength (" +
                                                short_number(sigma) + " nm) / " + number_text(ARYELLE_STEPS_PER_SIGMA),
                                            aryelle_padding(wavelengths));
}

std::string aryelle_remedy(const PlasmaModel& model, const Eigen::VectorXd& wavelengths) {
    FineGridParts parts = model.fine_grid_parts(wavelengths);
    parts.bound = aryelle_bound(wavelengths);
    return fine_grid_remedy(parts, wavelengths[0], wavelengths[wavelengths.size() - 1] - wavelengths[0],
                            aryelle_padding(wavelengths));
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

void check_aryelle_products(const double* wavelengths, std::int64_t n_out, double slope, double intercept,
                            const double* fine, std::int64_t n_fine, const std::function<std::string()>& remedy) {
    const std::int64_t products = window_points(window_bounds(wavelengths, n_out, slope, intercept, fine, n_fine));
    if (products > MAX_ARYELLE_PRODUCTS) {
        const double step = n_fine >= 2 ? aryelle_grid_step(fine, n_fine) : 0.0;
        throw Refused<std::length_error>(
            "the quadrature would form " + std::to_string(products) + " products, more than the limit of " +
            std::to_string(MAX_ARYELLE_PRODUCTS) + " (2^32): each of the " + std::to_string(n_out) +
            " wavelengths is integrated over the points of the fine grid (" + std::to_string(n_fine) +
            " points in steps of " + number_text(step) +
            " nm) within 4 standard deviations of the instrument's Gaussian; wavelengths are in nm" +
            (remedy ? remedy() : ""));
    }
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
