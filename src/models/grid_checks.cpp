// The grid checks.
#include "models/grid_checks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "atomic_data/number_text.hpp"
#include "atomic_data/refusal.hpp"

namespace corvane {

void check_wavelength_values(const Eigen::VectorXd& wavelengths) {
    for (Eigen::Index i = 0; i < wavelengths.size(); ++i) {
        const double w = wavelengths[i];
        if (!std::isfinite(w))
            throw Refused<std::invalid_argument>("wavelength " + std::to_string(i) + " is not finite (" +
                                                 number_text(w) + ")");
        if (!(w > 0.0))
            throw Refused<std::invalid_argument>("wavelength " + std::to_string(i) + " is not > 0 (" + number_text(w) +
                                                 "); wavelengths are in nm");
        if (i > 0 && !(w > wavelengths[i - 1]))
            throw Refused<std::invalid_argument>("wavelengths must be strictly ascending, but wavelength " +
                                                 std::to_string(i) + " (" + number_text(w) + ") follows " +
                                                 number_text(wavelengths[i - 1]));
    }
}

void check_wavelength_grid(const Eigen::VectorXd& wavelengths) {
    const Eigen::Index n = wavelengths.size();
    if (n < 2)
        throw Refused<std::invalid_argument>("the wavelength grid needs at least two points, got " + std::to_string(n));
    check_wavelength_values(wavelengths);
}

void require_two_wavelengths(const Eigen::VectorXd& wavelengths) {
    if (wavelengths.size() < 2)
        throw Refused<std::invalid_argument>("at least two wavelengths are required, got " +
                                             std::to_string(wavelengths.size()));
}

void check_point_count(double points, const char* what, const std::string& why) {
    if (!(points <= static_cast<double>(MAX_GRID_POINTS)))
        throw Refused<std::length_error>(std::string(what) + " would hold " + count_text(points) +
                                         " points, more than the limit of " + std::to_string(MAX_GRID_POINTS) +
                                         " (2^24)" + why);
}

std::string size_remedy(double reach, const std::string& from, double first_spacing,
                        const std::vector<std::string>& raise, const std::string& none) {
    const bool split = reach > 0.0 && (raise.empty() || reach >= first_spacing);
    if (!split && raise.empty()) return none;
    std::string remedy = split ? "; at this step a call can span at most " + short_number(reach, Rounding::down) +
                                     " nm" + from + ": split the range" + (raise.empty() ? "" : ", or use ")
                               : "; use ";
    for (std::size_t i = 0; i < raise.size(); ++i) remedy += (i == 0 ? "" : " and ") + raise[i];
    return remedy;
}

namespace {

double printed(double v, Rounding rounding) {
    const std::string text = short_number(v, rounding);
    return std::strtod(text.c_str(), nullptr);
}

// Searches end here: a remedy's estimate is within a few units of its last
// digit of the value.
constexpr int PRINTED_TRIES = 4096;

}  // namespace

double least_printed(double v, const std::function<bool(double)>& ok) {
    double t = printed(v, Rounding::up);
    for (int i = 0; i < PRINTED_TRIES && !ok(t); ++i) t = printed(std::nextafter(t, HUGE_VAL), Rounding::up);
    return t;
}

double greatest_printed(double v, const std::function<bool(double)>& ok) {
    double t = printed(v, Rounding::down);
    for (int i = 0; i < PRINTED_TRIES && t > 0.0 && !ok(t); ++i) t = printed(std::nextafter(t, 0.0), Rounding::down);
    return t > 0.0 && ok(t) ? t : 0.0;
}

double points_needed(double w0, double span, double step, double extent) {
    const double intervals = std::ceil(span / step);
    const double h = (w0 + step) - w0;
    return std::max(intervals, 1.0) + 1.0 + 2.0 * std::ceil(extent / h);
}

namespace {

// Points kept free below the limit: a span followed as printed may end half a
// spacing of the doubles beyond it (one interval more).
constexpr double REMEDY_SLACK = 2.0;

// The largest x in (0, hi] for which ok holds (ok holds up to some value), by
// bisection; 0 where ok(hi * 2^-60) fails too.
double largest_where(double hi, const std::function<bool(double)>& ok) {
    if (ok(hi)) return hi;
    double lo = 0.0;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (ok(mid) ? lo : hi) = mid;
    }
    return lo;
}

// The least x >= from for which ok holds (ok holds from some value on), by
// doubling and bisection; infinite where no finite x does.
double least_where(double from, const std::function<bool(double)>& ok) {
    if (ok(from)) return from;
    double lo = from, hi = from;
    do {
        lo = hi;
        hi *= 2.0;
        if (!std::isfinite(hi)) return hi;
    } while (!ok(hi));
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (ok(mid) ? hi : lo) = mid;
    }
    return hi;
}

}  // namespace

std::string fine_grid_remedy(const FineGridParts& p, double w0, double span, const InstrumentPadding& pad) {
    const double limit = static_cast<double>(MAX_GRID_POINTS) - REMEDY_SLACK;
    const auto fits = [&](double over, double step, double extent) {
        return points_needed(w0, over, step, extent) <= limit && (!pad.fits || pad.fits(over, step));
    };
    const double step = p.step();
    // The span a call may have at this step, from its first wavelength, beside
    // the kernel (none where the kernel alone leaves no room).
    const double half = std::ceil(pad.extent / ((w0 + step) - w0));
    const double room = limit - 2.0 - 2.0 * half;
    const auto call_fits = [&](double r) { return fits(r, step, pad.extent); };
    const double reach = room >= 1.0 ? greatest_printed(largest_where(room * step, call_fits), call_fits) : 0.0;
    // The least step that fits the whole range with this kernel.
    double need =
        least_where((span + 2.0 * pad.extent) / (limit - 4.0), [&](double s) { return fits(span, s, pad.extent); });
    const std::string none =
        "; no call fits at this step, which the instrument's fixed width holds down: its kernel alone passes the "
        "limit";
    std::vector<std::string> raise;
    if (p.bound < need) {
        // The instrument's own bound holds the step down: a wider instrument,
        // whose kernel is then at most extent_per_width times its width, and
        // the other parts at least its bound; none where its width is fixed.
        if (!(pad.steps_per_width > 0.0)) return size_remedy(reach, "", p.first, raise, none);
        const double spw = pad.steps_per_width, epw = pad.extent_per_width;
        const auto width_fits = [&](double x) { return fits(span, x / spw, epw * x); };
        const double width =
            least_printed(least_where(spw * span / (limit - 4.0 - 2.0 * epw * spw), width_fits), width_fits);
        need = width / spw;
        raise.push_back(pad.width + " at least " + short_number(width) + " nm");
    }
    if (std::isfinite(need) && p.first < need) {
        // As the wavelengths hold it: (w0 + spacing) - w0.
        const double spacing = least_printed(need, [&](double t) { return (w0 + t) - w0 >= need; });
        raise.push_back("a first spacing of the requested wavelengths of at least " + short_number(spacing) + " nm");
    }
    if (std::isfinite(need) && p.fwhm != NO_LINE_FWHM && p.lines_step() < need) {
        const double samples = greatest_printed(p.fwhm / need, [&](double y) { return p.fwhm / y >= need; });
        raise.push_back("a fine_samples_per_fwhm of at most " + short_number(samples) + " (set_fine_samples_per_fwhm)");
    }
    return size_remedy(reach, "", p.first, raise, none);
}

}  // namespace corvane
