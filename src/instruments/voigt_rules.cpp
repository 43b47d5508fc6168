// The size rules of a Voigt instrument function on the model's fine grid.
#include "instruments/voigt_rules.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "atomic_data/number_text.hpp"
#include "atomic_data/refusal.hpp"
#include "atomic_data/settings.hpp"
#include "instruments/instrument_kernels.hpp"
#include "models/grid_checks.hpp"
#include "models/plasma_model.hpp"
#include "models/remedies.hpp"

namespace corvane {

double voigt_step_bound(double fwhm) { return fwhm / INSTRUMENT_STEPS_PER_FWHM; }

namespace {

// Whether voigt_profile(x, sigma, gamma) forms every term for every |x| up to
// the kernel's farthest sample: the end of compute_kernel_extent's bracket, 4
// sigma + 300 gamma, and a fine-grid step beyond (the step is at most the
// FWHM / INSTRUMENT_STEPS_PER_FWHM), the offsets scaled as voigt() scales
// them.  The denominators grow with |x| past |B| < 1.24, so the two ends
// decide.
bool voigt_kernel_formable(double sigma, double gamma) {
    const double reach = 4.0 * sigma + 300.0 * gamma + voigt_step_bound(voigt_instrument_fwhm(sigma, gamma));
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

// Whether the size guards voigt_grid meets refuse a call with (sigma, gamma)
// over the wavelengths: the model's fine grid at its step with the
// instrument's bound, and beside it the kernel and the transform (fits).  Not
// where the grid's parts are refused: the call's refusal is then that one.
bool voigt_sizes_refused(double sigma, double gamma, const Eigen::VectorXd& wavelengths, const PlasmaModel& model) {
    FineGridParts parts;
    double accuracy = 0.0;
    try {
        accuracy = checked_accuracy();
        parts = model.fine_grid_parts(wavelengths);
    } catch (const Refusal&) {
        return false;
    }
    const VoigtNeeds needs(sigma, gamma, accuracy);
    parts.bound = needs.step_bound();
    if (!(parts.step() > 0.0)) return false;  // a state the model's checks refuse: no step to count
    return !needs.fits(wavelengths[0], wavelengths[wavelengths.size() - 1] - wavelengths[0], parts.step(), 0.0);
}

// Refuses (sigma, gamma) whose kernel voigt_profile cannot form, naming the
// least sigma that forms it, as printed, unless the call's size guards refuse it.
void check_voigt_profile(double sigma, double gamma, const Eigen::VectorXd& wavelengths, const PlasmaModel& model) {
    if (voigt_kernel_formable(sigma, gamma)) return;
    const auto formable = [&](double s) { return voigt_kernel_formable(s, gamma); };
    const double least = least_printed(least_formable_sigma(sigma, gamma), formable);
    throw Refused<std::invalid_argument>(
        "sigma " + number_text(sigma) + " nm is too small beside gamma " + number_text(gamma) +
        " nm for the Voigt instrument function in double precision: the profile is formed from the offsets in "
        "units of sigma, and out to the kernel's reach (" +
        short_number(4.0 * sigma + 300.0 * gamma) +
        " nm, 4 sigma + 300 gamma, and a step) their squares pass the largest double, so the function would come out 0 "
        "or cut short" +
        (voigt_sizes_refused(least, gamma, wavelengths, model)
             ? "; with the least sigma that forms it, where it is already the Lorentzian of gamma, the kernel "
               "passes this call's size limit"
             : "; use sigma at least " + short_number(least) +
                   " nm, with which it is already the Lorentzian of gamma (sigma's share lies far below double "
                   "precision)"));
}

}  // namespace

void check_voigt_widths(double sigma, double gamma, const Eigen::VectorXd& wavelengths, const PlasmaModel& model) {
    if (!(std::isfinite(sigma) && sigma > 0.0))
        throw Refused<std::invalid_argument>("sigma must be finite and positive, got " + number_text(sigma));
    if (!(std::isfinite(gamma) && gamma >= 0.0))
        throw Refused<std::invalid_argument>("gamma must be finite and non-negative, got " + number_text(gamma));
    // The step the fine grid is bounded by, and the interval count the grid
    // builder forms from it.
    const Eigen::Index n = wavelengths.size();
    const double fwhm = voigt_instrument_fwhm(sigma, gamma);
    const double step = voigt_step_bound(fwhm);
    const double span = wavelengths[n - 1] - wavelengths[0];
    if (step > 0.0 && std::isfinite(span / step)) {
        check_voigt_profile(sigma, gamma, wavelengths, model);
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

namespace {

// The largest (4 sigma + 300 gamma) / FWHM of any Voigt instrument function
// (150.0007, where gamma is 223 sigma; 150 for a Lorentzian, 1.7 for a
// Gaussian): compute_kernel_extent's bracket, so its kernel's half-width per
// FWHM at most, whatever sigma and gamma give a FWHM.
constexpr double VOIGT_EXTENT_PER_FWHM = 150.001;

}  // namespace

VoigtNeeds::VoigtNeeds(double sigma, double gamma, double accuracy)
    : fwhm_(voigt_instrument_fwhm(sigma, gamma)),
      bound_(voigt_step_bound(fwhm_)),
      extent_(compute_kernel_extent(sigma, gamma, accuracy)) {}

std::string VoigtNeeds::step_bound_words() const {
    return "the instrument function's FWHM (" + short_number(fwhm_) + " nm) / " +
           number_text(INSTRUMENT_STEPS_PER_FWHM);
}

bool VoigtNeeds::wider(double w0, double span, std::string& words, double& bound) const {
    // A call over the range with an instrument function of this FWHM, of any
    // shape: its step bound, and its kernel at most VOIGT_EXTENT_PER_FWHM times it.
    const auto width_fits = [&](double fwhm) {
        return Size{"", points_needed(w0, span, voigt_step_bound(fwhm), VOIGT_EXTENT_PER_FWHM * fwhm)}.fits(
            REMEDY_SLACK);
    };
    const double limit = REMEDY_POINTS;
    const double spw = INSTRUMENT_STEPS_PER_FWHM;
    const double fwhm = least_printed(
        least_where(spw * span / (limit - 4.0 - 2.0 * VOIGT_EXTENT_PER_FWHM * spw), width_fits), width_fits);
    bound = voigt_step_bound(fwhm);
    words = "an instrument function of FWHM at least " + short_number(fwhm) + " nm";
    return true;
}

}  // namespace corvane
