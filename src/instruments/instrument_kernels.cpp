// The building blocks the instruments share: the Voigt kernel's extent and
// samples, the wrapped layout, and the size guards of a kernel and of a
// transform.
#include "instruments/instrument_kernels.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "atomic_data/number_text.hpp"
#include "atomic_data/refusal.hpp"
#include "atomic_data/settings.hpp"
#include "models/fine_grid.hpp"
#include "models/grid_checks.hpp"
#include "models/plasma_model.hpp"

namespace corvane {

double compute_kernel_extent(double sigma, double gamma, double accuracy) {
    // The threshold is relative to the peak at 0, so the extent depends on the profile's shape and
    // on accuracy, not on its scale.
    const double threshold = accuracy * voigt_profile(0.0, sigma, gamma);
    double lo = 0.0;
    // Each halving keeps lo above the threshold and hi not above it, narrowing the bracket 2^60
    // times; hi, which is returned, is on the fallen side, and it stays at this start if every
    // midpoint is above. For sigma 1 and gamma 0 the bracket starts at 4.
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

Eigen::VectorXd irradiance_on(const PlasmaModel& model, const Eigen::VectorXd& grid, const physics::LineRange& lines) {
    checked_accuracy();  // the model's emission reads it: refused here, before the model runs
    Eigen::VectorXd irr = model.irradiance_of_lines(grid, lines);
    if (irr.size() != grid.size())
        throw Refused<std::runtime_error>("the model returned " + std::to_string(irr.size()) +
                                          " irradiance values for " + std::to_string(grid.size()) + " wavelengths");
    return irr;
}

// These are pieces of the kernel-size refusal text; only the fine grid's extents are in nm.
const KernelGrid FINE_GRID_KERNEL{"nm", "the fine-grid step", "the fine grid", "; wavelengths are in nm"};
const KernelGrid TRANSFORMED_KERNEL{"standard deviations", "the transformed grid's step", "the transformed grid", ""};

std::int64_t kernel_half_width(double extent, double step, const std::function<std::string()>& remedy,
                               const KernelGrid& grid) {
    const double h = kernel_half_points(extent, step);
    // 2h + 1 is checked in double before any integer conversion, so a huge or infinite h is
    // refused rather than cast.
    check_size({"the instrument kernel", 2.0 * h + 1.0}, [&] {
        return ": its half-width of " + number_text(extent) + " " + grid.units +
               " (where the instrument function falls below the accuracy threshold) is sampled at " + grid.step +
               " of " + number_text(step) + " " + grid.units + grid.tail + (remedy ? remedy() : "");
    });
    // The negated comparison also refuses NaN, from an undefined extent or step.
    if (!(h >= 0.0))
        throw Refused<std::invalid_argument>("kernel half-width is not defined (extent " + number_text(extent) +
                                             " nm, step " + number_text(step) + " nm)");
    return static_cast<std::int64_t>(h);
}

std::int64_t transform_length(std::int64_t min_points, const std::function<std::string()>& why) {
    // 1000 points give 1024; 1 or fewer give 1.
    check_size({"the FFT buffer", static_cast<double>(min_points)}, why);
    std::int64_t n = 1;
    while (n < min_points) n *= 2;
    return n;
}

std::int64_t padded_transform_length(std::int64_t points, std::int64_t half_width, const KernelGrid& grid,
                                     const std::function<std::string()>& remedy) {
    // Padding h on each side holds the linear convolution's full length, so the kernel's tails
    // don't wrap onto the opposite end: 1000 points with h = 20 need 1040, giving 2048.
    return transform_length(points + 2 * half_width, [&] {
        return ": " + std::string(grid.name) + " of " + std::to_string(points) +
               " points padded by the kernel half-width of " + std::to_string(half_width) + " points on either side" +
               (remedy ? remedy() : "");
    });
}

std::vector<double> sample_voigt_kernel(double sigma, double gamma, double step, std::int64_t half_width) {
    const std::int64_t count = 2 * half_width + 1;
    std::vector<double> k(static_cast<std::size_t>(count));
    double sum = 0.0;
    for (std::int64_t i = 0; i < count; ++i) {
        k[i] = voigt_profile(static_cast<double>(i - half_width) * step, sigma, gamma);
        sum += k[i];
    }
    // Dividing by step times sum cancels each sample's step, leaving v / sum.
    const double norm = step * sum;
    for (double& v : k) v = v * step / norm;
    return k;
}

Eigen::VectorXcd wrap_kernel(const std::vector<double>& kernel, std::int64_t half_width, std::int64_t n) {
    Eigen::VectorXcd out = Eigen::VectorXcd::Zero(n);
    const std::int64_t count = static_cast<std::int64_t>(kernel.size());
    for (std::int64_t i = 0; i < count; ++i) {
        // C++ % keeps the sign of i - h, so negatives move up by n: with h = 2 and n = 8, samples
        // 0 to 4 land at 6, 7, 0, 1, 2, centring the kernel on index 0.
        std::int64_t pos = (i - half_width) % n;
        if (pos < 0) pos += n;
        out[pos] = std::complex<double>(kernel[i], 0.0);
    }
    return out;
}

}  // namespace corvane
