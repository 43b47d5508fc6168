#pragma once
// The grid checks: every refusal of a wavelength grid, and of a grid, kernel
// or transform too large to allocate, on both roads (the models, the
// instruments and the constant-data block call these).  The texts name no
// function (atomic_data/refusal.hpp).
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <Eigen/Dense>

namespace corvane {

// Largest grid a computation allocates: 2^24 points (128 MiB of doubles); a
// fine grid, instrument kernel or transform above it is refused beforehand.
constexpr std::int64_t MAX_GRID_POINTS = std::int64_t(1) << 24;

// Throws std::invalid_argument unless every wavelength is finite and > 0 (nm)
// and the wavelengths are strictly ascending.  Any count passes, 0 and 1
// included.
void check_wavelength_values(const Eigen::VectorXd& wavelengths);

// check_wavelength_values of a grid that must hold at least two wavelengths
// (an instrument's output grid, the block's), std::invalid_argument "the
// wavelength grid needs at least two points, got <n>" first.
void check_wavelength_grid(const Eigen::VectorXd& wavelengths);

// The fine-grid functions' own count: std::invalid_argument "at least two
// wavelengths are required, got <n>" for fewer than two.
void require_two_wavelengths(const Eigen::VectorXd& wavelengths);

// Throws std::length_error "<what> would hold <points> points, more than the
// limit of 16777216 (2^24)<why>" when points (a count held as double) is not
// finite or above MAX_GRID_POINTS, before anything is allocated (the count
// as count_text writes it).  why says what produced the count, and what to do.
void check_point_count(double points, const char* what, const std::string& why = "");

// What a size guard's refusal says to do: "; at this step a call can span at
// most <reach> nm<from>: split the range", where that helps (reach > 0, and no
// other remedy is given, or a call of the first two wavelengths,
// first_spacing nm apart, still fits in reach), then the other remedies
// (raise), joined by " and ", after ", or use " (or "; use " alone).  reach is
// rounded down.  Without any remedy, `none` says why.
std::string size_remedy(double reach, const std::string& from, double first_spacing,
                        const std::vector<std::string>& raise, const std::string& none = "");

// The value of three significant digits that a remedy prints (short_number):
// the least one >= v for which ok holds (ok holds from some value on), or the
// greatest one <= v (ok holds up to some value; 0 where none above 0 does),
// each checked as printed, so that the number read back is one that works.
double least_printed(double v, const std::function<bool(double)>& ok);
double greatest_printed(double v, const std::function<bool(double)>& ok);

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

// What an instrument's transform adds to its fine grid, for the size guards'
// remedies: its kernel's half-width on either side, sampled at the grid's
// step, and where its width may change, how its bound on the step and its
// kernel grow with it.
struct InstrumentPadding {
    double extent = 0.0;            // nm
    double steps_per_width = 0.0;   // the width / the bound (0: the width is fixed)
    double extent_per_width = 0.0;  // the kernel's half-width / the width, at most, at any width of this kind
    std::string width;              // what the width is: "an instrument function of FWHM"
    // Whether a call over [w0, w0 + span] at this step keeps within the
    // instrument's other limits (none where empty).
    std::function<bool(double span, double step)> fits;
};

// The points a call over [w0, w0 + span] at this step holds, as the guards
// count them: its fine grid, ceil(span / step) + 1 (at least 2), and beside
// it the kernel's 2 ceil(extent / h) samples, h the grid's first step as built
// ((w0 + step) - w0).
double points_needed(double w0, double span, double step, double extent);

// What a size guard's refusal of a fine grid (its step's parts, from w0 over
// span nm, with an instrument's padding) says to do (size_remedy): the span a
// call may have at this step, and the first spacing, fine_samples_per_fwhm and
// instrument width that would fit the range, each as printed holding
// points_needed within the size limit, the kernel beside the grid, and within
// the instrument's other limits (padding.fits): a call that follows any one
// of them, as printed, passes every size guard of the grid, its kernel, its
// transform and the instrument.
std::string fine_grid_remedy(const FineGridParts& parts, double w0, double span, const InstrumentPadding& padding);

}  // namespace corvane
