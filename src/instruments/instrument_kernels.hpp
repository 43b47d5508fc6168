#pragma once
// Building blocks the instruments share, on both roads: the Voigt kernel's
// extent and samples, the wrapped kernel layout, the size guards of a kernel
// and of a transform, the plasma on an instrument's own grid, and how finely a
// convolved instrument function is sampled.  Each instrument's own size rules
// stand in a file of their own (voigt_rules, sloping_rules, chemcam_rules,
// aryelle_rules).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "physics/line_range.hpp"
#include "physics/voigt.hpp"

namespace corvane {

class PlasmaModel;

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

// model.irradiance_of_lines(grid, lines), checked to hold one value per grid
// point (std::runtime_error otherwise): the plasma on an instrument's grid
// from the lines of the requested range alone.  The accuracy setting it reads
// is refused first (checked_accuracy).
Eigen::VectorXd irradiance_on(const PlasmaModel& model, const Eigen::VectorXd& grid, const physics::LineRange& lines);

// The grid a kernel is sampled on, as its size guard names it: the units of
// its half-width and step, the step's name, the grid's, and what follows.
struct KernelGrid {
    const char* units;  // "nm", "standard deviations"
    const char* step;   // "the fine-grid step"
    const char* name;   // "the fine grid"
    const char* tail;   // "; wavelengths are in nm"
};
extern const KernelGrid FINE_GRID_KERNEL;    // the model's fine grid, in nm
extern const KernelGrid TRANSFORMED_KERNEL;  // Sloping's transformed grid, in standard deviations

// ceil(extent / step) as int64, after checking that the kernel of 2h + 1
// samples stays within the size limit (check_size, models/grid_checks.hpp:
// "the instrument kernel would hold ...", naming its half-width and the step
// on `grid`, and what to do: remedy()).
std::int64_t kernel_half_width(double extent, double step, const std::function<std::string()>& remedy = {},
                               const KernelGrid& grid = FINE_GRID_KERNEL);

// Smallest power of two >= min_points (1 for min_points <= 1), doubling from 1;
// refused as "the FFT buffer" by check_size when it would exceed
// MAX_GRID_POINTS (why: what the points are made of).
std::int64_t transform_length(std::int64_t min_points, const std::function<std::string()>& why = {});

// The transform length of a grid of `points` padded by the kernel's half-width
// on either side, refused naming both ("the fine grid of <points> points padded
// by the kernel half-width of <h> points on either side") and what to do.
std::int64_t padded_transform_length(std::int64_t points, std::int64_t half_width, const KernelGrid& grid,
                                     const std::function<std::string()>& remedy);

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

}  // namespace corvane
