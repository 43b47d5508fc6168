// The solver of the remedies and their words.
#include "models/remedies.hpp"

#include <cmath>
#include <cstdlib>

#include "atomic_data/number_text.hpp"
#include "models/fine_grid.hpp"

namespace corvane {

namespace {

// Reads back the value as short_number prints it, so each candidate is tested at exactly the
// number a message will show.
double printed(double v, Rounding rounding) {
    const std::string text = short_number(v, rounding);
    return std::strtod(text.c_str(), nullptr);
}

// Searches end here: a remedy's estimate is within a few units of its last
// digit of the value.
constexpr int PRINTED_TRIES = 4096;

// 60 halvings of [lo, hi], where ok holds on one side of its boundary (below
// it: ok_below); the end on that side.
double bisected(double lo, double hi, bool ok_below, const std::function<bool(double)>& ok) {
    // Each step moves the end whose side ok(mid) matches; after 60 steps the bracket is (hi - lo)
    // * 2^-60 wide.
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (ok(mid) == ok_below ? lo : hi) = mid;
    }
    return ok_below ? lo : hi;
}

}  // namespace

double least_printed(double v, const std::function<bool(double)>& ok) {
    double t = printed(v, Rounding::up);
    // printed(t, up) returns t itself, so stepping one ulp up before rounding reaches the next
    // printed value; after PRINTED_TRIES the last candidate is returned even if ok failed.
    for (int i = 0; i < PRINTED_TRIES && !ok(t); ++i) t = printed(std::nextafter(t, HUGE_VAL), Rounding::up);
    return t;
}

double greatest_printed(double v, const std::function<bool(double)>& ok) {
    double t = printed(v, Rounding::down);
    for (int i = 0; i < PRINTED_TRIES && t > 0.0 && !ok(t); ++i) t = printed(std::nextafter(t, 0.0), Rounding::down);
    // Stepping stops at 0, and 0 is returned when no positive candidate holds.
    return t > 0.0 && ok(t) ? t : 0.0;
}

double largest_where(double hi, const std::function<bool(double)>& ok) {
    return ok(hi) ? hi : bisected(0.0, hi, true, ok);
}

double least_where(double from, const std::function<bool(double)>& ok) {
    if (ok(from)) return from;
    double lo = from, hi = from;
    do {
        // lo keeps the last failing value, so the bisection runs between a failing lo and a
        // passing hi.
        lo = hi;
        hi *= 2.0;
        // Overflow to infinity means no finite value passed, and infinity is returned as that
        // answer.
        if (!std::isfinite(hi)) return hi;
    } while (!ok(hi));
    return bisected(lo, hi, false, ok);
}

double least_by_steps(double from, double factor, const std::function<bool(double)>& ok) {
    double x = from;
    while (std::isfinite(x) && !ok(x)) x *= factor;
    return x;
}

std::string size_remedy(double reach, const std::string& from, double first_spacing,
                        const std::vector<std::string>& raise, const std::string& none) {
    // With reach 5 and first_spacing 2, splitting is offered beside the raises; with first_spacing
    // 8, only the raises are offered.
    const bool split = reach > 0.0 && (raise.empty() || reach >= first_spacing);
    if (!split && raise.empty()) return none;
    std::string remedy = split ? "; at this step a call can span at most " + short_number(reach, Rounding::down) +
                                     " nm" + from + ": split the range" + (raise.empty() ? "" : ", or use ")
                               : "; use ";
    for (std::size_t i = 0; i < raise.size(); ++i) remedy += (i == 0 ? "" : " and ") + raise[i];
    return remedy;
}

void add_step_remedies(const FineGridParts& p, double w0, double need, std::vector<std::string>& raise) {
    if (!std::isfinite(need)) return;
    if (p.first < need) {
        // As the wavelengths hold it: (w0 + spacing) - w0.
        const double spacing = least_printed(need, [&](double t) { return (w0 + t) - w0 >= need; });
        raise.push_back("a first spacing of the requested wavelengths of at least " + short_number(spacing) + " nm");
    }
    if (p.fwhm != NO_LINE_FWHM && p.lines_step() < need) {
        // fwhm 0.1 and need 0.003 give 33.33, printed down as 33.3; 0.1 / 33.3 = 0.003003 >= need
        // holds.
        const double samples = greatest_printed(p.fwhm / need, [&](double y) { return p.fwhm / y >= need; });
        raise.push_back("a fine_samples_per_fwhm of at most " + short_number(samples) + " (set_fine_samples_per_fwhm)");
    }
}

}  // namespace corvane
