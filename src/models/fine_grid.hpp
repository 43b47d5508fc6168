#pragma once
// The model's fine grid: what sets its step, how many points it holds, and
// what an instrument that samples the plasma on it needs of it (FineGridNeeds,
// which each instrument's size rules implement: the grid builder asks the
// instrument through it and knows no rule of the instrument's).  The size
// guard's refusal of a fine grid, and of the kernel or transform an
// instrument forms beside it, says what to do (fine_grid_remedy).
#include <cmath>
#include <limits>
#include <string>

namespace corvane {

// get_minimum_voigt_fwhm where no line of the range qualifies (nm): the
// largest finite double, so that the first spacing sets the fine step.
inline constexpr double NO_LINE_FWHM = std::numeric_limits<double>::max();

// What sets a fine grid's step (nm), min(first spacing, fwhm / samples,
// bound): the first spacing of the requested wavelengths, the narrowest line's
// Voigt FWHM (NO_LINE_FWHM where no line asks for a step) over
// fine_samples_per_fwhm, and an instrument's own bound (infinite: none).
struct FineGridParts {
    double first = 0.0;
    double fwhm = 0.0;
    double samples = 0.0;
    double bound = std::numeric_limits<double>::infinity();
    double lines_step() const { return fwhm / samples; }
    double model_step() const {
        const double q = lines_step();
        return first < q ? first : q;
    }
    double step() const {
        const double s = model_step();
        return bound < s ? bound : s;
    }
};

// The points of a uniform grid over span (nm) in steps of `step`, ceil(span /
// step) + 1 and at least 2: a step of 0 (the first two wavelengths the same)
// or a quotient below 1 gives the two-point grid; a step so small beside the
// span that the quotient passes the doubles gives infinity (the size guard's).
double grid_points(double span, double step);

// The samples a kernel reaching `extent` holds on either side of its centre
// on a grid of this step: ceil(extent / step) (the kernel guard's count,
// instruments/instrument_kernels.hpp).
inline double kernel_half_points(double extent, double step) { return std::ceil(extent / step); }

// The points a call over [w0, w0 + span] at this step holds, as the guards
// count them: its fine grid (grid_points) and beside it the kernel's 2
// kernel_half_points(extent, h) samples, h the grid's first step as built
// ((w0 + step) - w0).
double points_needed(double w0, double span, double step, double extent);

// What an instrument that samples the plasma on the model's fine grid needs
// of it: the step that resolves its own function, the kernel its transform
// holds beside the grid, its other limits and how its width may change (its
// size rules, instruments/*_rules.hpp).  The grid builder asks through this,
// and the remedy of every refusal of the grid, its kernel and its transform
// (fine_grid_remedy) asks the same check: fits.
class FineGridNeeds {
public:
    virtual ~FineGridNeeds() = default;
    // The largest step (nm) that resolves the instrument's own function
    // (infinite: none), and what it is ("the instrument function's FWHM
    // (0.00118 nm) / 48").
    virtual double step_bound() const = 0;
    virtual std::string step_bound_words() const = 0;
    // The kernel's half-width (nm) on either side of the grid, sampled at its
    // step (0: no kernel).
    virtual double kernel_extent() const = 0;
    // Whether a call over [w0, w0 + span] at `step` holds every size the
    // instrument forms within its limit, `room` points to spare: the grid and
    // the kernel beside it (points_needed), and its other limits.
    virtual bool fits(double w0, double span, double step, double room) const;
    // Where the instrument's own bound holds the step down, the least width of
    // the instrument with which a call over [w0, w0 + span] fits (room
    // REMEDY_SLACK): its words ("an instrument function of FWHM at least
    // 0.00201 nm") and the step bound it gives; false where its width is fixed.
    virtual bool wider(double w0, double span, std::string& words, double& bound) const;
};

// The needs of no instrument: the model's grid alone.
struct NoInstrument : FineGridNeeds {
    double step_bound() const override { return std::numeric_limits<double>::infinity(); }
    std::string step_bound_words() const override { return ""; }
    double kernel_extent() const override { return 0.0; }
};

// What a size guard's refusal of a fine grid (its step's parts, from w0 over
// span nm, for an instrument's needs) says to do (size_remedy): the span a
// call may have at this step, and the first spacing, fine_samples_per_fwhm
// and instrument width that would fit the range, each as printed passing
// needs.fits with REMEDY_SLACK points to spare: a call that follows any one
// of them, as printed, passes every size guard of the grid, its kernel, its
// transform and the instrument.
std::string fine_grid_remedy(const FineGridParts& parts, double w0, double span, const FineGridNeeds& needs);

// Where a fine grid's step comes from, for the size guard's refusal: "<step>
// nm = the narrowest line FWHM ... / fine_samples_per_fwhm ... (the first
// spacing ...)", or the first spacing's, or the instrument's bound with the
// model's own step beside it.
std::string step_origin(const FineGridParts& parts, const FineGridNeeds& needs);

}  // namespace corvane
