#include "instruments/instrument_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "atomic_data/number_text.hpp"
#include "atomic_data/settings.hpp"
#include "models/model_checks.hpp"
#include "models/plasma_model.hpp"
#include "physics/line_emission.hpp"

namespace corvane {

const std::array<CCDSpec, 3> CHEMCAM_CCD_TABLE = {{
    {240.1, 342.2, 0.15, "UV"},
    {382.1, 469.3, 0.20, "VIO"},
    {474.0, 906.5, 0.61, "VISNIR"},
}};

std::string ccd_caller(const std::string& who, const CCDSpec& ccd) {
    return who + ", " + ccd.name + " detector (" + number_text(ccd.min_wavelength) + "-" +
           number_text(ccd.max_wavelength) + " nm)";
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

void check_wavelength_grid(const Eigen::VectorXd& wavelengths, const char* who) {
    const Eigen::Index n = wavelengths.size();
    if (n < 2)
        throw std::invalid_argument(std::string(who) + ": the wavelength grid needs at least two points, got " +
                                    std::to_string(n));
    check_wavelength_values(wavelengths, who);
}

void check_voigt_widths(double sigma, double gamma, const char* who) {
    if (!(std::isfinite(sigma) && sigma > 0.0))
        throw std::invalid_argument(std::string(who) + ": sigma must be finite and positive, got " +
                                    number_text(sigma));
    if (!(std::isfinite(gamma) && gamma >= 0.0))
        throw std::invalid_argument(std::string(who) + ": gamma must be finite and non-negative, got " +
                                    number_text(gamma));
}

void check_point_count(double points, const char* what, const char* who, const std::string& why) {
    if (!(points <= static_cast<double>(MAX_INSTRUMENT_POINTS)))
        throw std::length_error(std::string(who) + ": " + what + " would hold " + number_text(points) +
                                " points, more than the limit of " + std::to_string(MAX_INSTRUMENT_POINTS) + " (2^24)" +
                                why);
}

Eigen::VectorXd irradiance_on(const PlasmaModel& model, const Eigen::VectorXd& grid, const char* who) {
    checked_accuracy(who);  // the model's emission reads it: refused here under the caller's name
    Eigen::VectorXd irr = model.calculate_irradiance(grid);
    if (irr.size() != grid.size())
        throw std::runtime_error(std::string(who) + ": the model returned " + std::to_string(irr.size()) +
                                 " irradiance values for " + std::to_string(grid.size()) + " wavelengths");
    return irr;
}

std::int64_t kernel_half_width(double extent, double step, const char* who) {
    const double h = std::ceil(extent / step);
    check_point_count(2.0 * h + 1.0, "the instrument kernel", who,
                      ": its half-width of " + number_text(extent) +
                          " nm (where the instrument function falls below the accuracy threshold) is sampled at "
                          "the fine-grid step of " +
                          number_text(step) + " nm; wavelengths are in nm");
    if (!(h >= 0.0))
        throw std::invalid_argument(std::string(who) + ": kernel half-width is not defined (extent " +
                                    number_text(extent) + " nm, step " + number_text(step) + " nm)");
    return static_cast<std::int64_t>(h);
}

std::int64_t transform_length(std::int64_t min_points, const char* who, const std::string& why) {
    check_point_count(static_cast<double>(min_points), "the FFT buffer", who, why);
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

double interpolate_uniform(const Eigen::VectorXd& y, double x0, double step, double x) {
    const Eigen::Index n = y.size();
    const double t = (x - x0) / step;
    // Clamp in floating point so that no out-of-range value becomes an integer.
    Eigen::Index k;
    if (!(t > 0.0))
        k = 0;  // also NaN
    else if (t >= static_cast<double>(n - 1))
        k = n - 2;
    else
        k = std::min<Eigen::Index>(static_cast<Eigen::Index>(t), n - 2);
    const double f = t - static_cast<double>(k);
    return (1.0 - f) * y[k] + f * y[k + 1];
}

double fine_grid_step(const PlasmaModel& model, const Eigen::VectorXd& wavelengths, const char* who) {
    checked_accuracy(who);  // the narrowest line reads it: refused here under who
    const double first = wavelengths[1] - wavelengths[0];
    const double q = model.get_minimum_voigt_fwhm(wavelengths) / checked_fine_samples_per_fwhm(who);
    return first < q ? first : q;
}

SlopingLaw sloping_law(const Eigen::VectorXd& wavelengths, double fwhm_slope, double fwhm_intercept, const char* who) {
    check_wavelength_grid(wavelengths, who);
    const Eigen::Index n = wavelengths.size();
    SlopingLaw law;
    law.a = fwhm_slope / FWHM_PER_SIGMA;
    law.b = fwhm_intercept / FWHM_PER_SIGMA;
    if (!(std::isfinite(law.a) && law.a != 0.0))
        throw std::invalid_argument(std::string(who) + ": fwhm_slope must be finite and non-zero, got " +
                                    number_text(fwhm_slope));
    for (const double lambda : {wavelengths[0], wavelengths[n - 1]}) {
        const double fwhm = fwhm_slope * lambda + fwhm_intercept;
        const double width = law.sigma(lambda);
        if (!(std::isfinite(width) && width > 0.0 && std::isfinite(fwhm) && fwhm > 0.0))
            throw std::invalid_argument(std::string(who) +
                                        ": the FWHM fwhm_slope*lambda + fwhm_intercept must be "
                                        "finite and positive at both ends of the grid, got " +
                                        number_text(fwhm) + " nm at " + number_text(lambda) + " nm");
    }
    return law;
}

SlopingGrid build_sloping_grid(const Eigen::VectorXd& wavelengths, const SlopingLaw& law, double max_step,
                               double accuracy, const char* who) {
    const Eigen::Index n = wavelengths.size();
    const double a = law.a;
    const double first = law.sigma(wavelengths[0]), last = law.sigma(wavelengths[n - 1]);
    SlopingGrid g;
    g.law = law;
    g.u0 = std::log(first) / a;
    const double u_last = std::log(last) / a;
    // The wavelength step between u and u + du is at most (a lambda + b) du at
    // its wider end, so du = max_step / (the largest width) keeps every step
    // within max_step; the interval count is rounded up.
    const double widest = std::max(first, last);
    const double intervals = std::max(std::ceil((u_last - g.u0) / (max_step / widest)), 1.0);
    check_point_count(intervals + 1.0, "the transformed grid", who,
                      ": it spans " + number_text(wavelengths[0]) + " to " + number_text(wavelengths[n - 1]) +
                          " nm in wavelength steps of at most " + number_text(max_step) +
                          " nm (the model's fine-grid step, which resolves the narrowest line), reached where "
                          "the instrument's standard deviation is largest (" +
                          number_text(widest) + " nm); wavelengths are in nm");
    const std::int64_t points = static_cast<std::int64_t>(intervals) + 1;
    g.du = (u_last - g.u0) / intervals;
    if (!(std::isfinite(g.du) && g.du > 0.0))
        throw std::invalid_argument(std::string(who) + ": the transformed grid step is not finite and positive (" +
                                    number_text(g.du) + ")");
    // The unit Gaussian of u out to where it falls below the accuracy threshold.
    const double extent = compute_kernel_extent(1.0, 0.0, accuracy);
    const double h = std::ceil(extent / g.du);
    check_point_count(2.0 * h + 1.0, "the instrument kernel", who,
                      ": its half-width of " + number_text(extent) +
                          " standard deviations (where the instrument function falls below the accuracy "
                          "threshold) is sampled at the transformed grid's step of " +
                          number_text(g.du) + " standard deviations");
    g.half_width = static_cast<std::int64_t>(h);
    g.fft_length = transform_length(points + 2 * g.half_width, who,
                                    ": the transformed grid of " + std::to_string(points) +
                                        " points padded by the kernel half-width of " + std::to_string(g.half_width) +
                                        " points on either side");
    g.points = points;
    return g;
}

void sloping_points(const SlopingGrid& grid, double* wavelengths) {
    constexpr std::int64_t RUN = 64;
    const double a = grid.law.a, b = grid.law.b;
    const double factor = std::exp(a * grid.du);
    const std::int64_t runs = (grid.points + RUN - 1) / RUN;
    physics::parallel_for(0, runs, physics::grain::POINTWISE / RUN, [&](std::int64_t r) {
        const std::int64_t first = r * RUN, last = std::min(first + RUN, grid.points);
        double e = std::exp(a * (static_cast<double>(first) * grid.du + grid.u0));
        for (std::int64_t k = first; k < last; ++k, e *= factor) wavelengths[k] = (e - b) / a;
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

std::pair<Eigen::Index, Eigen::Index> open_window(const Eigen::VectorXd& wavelengths, double centre, double half) {
    const double* begin = wavelengths.data();
    const double* end = begin + wavelengths.size();
    const Eigen::Index lo = std::upper_bound(begin, end, centre - half) - begin;
    const Eigen::Index hi = std::lower_bound(begin, end, centre + half) - begin;
    return {lo, hi};
}

void multiply_spectrum(Eigen::Map<Eigen::VectorXcd>& signal, const std::complex<double>* kernel) {
    const Eigen::Index n = signal.size();
    const Eigen::Map<const Eigen::VectorXcd> k(kernel, n);
    constexpr Eigen::Index CHUNK = Eigen::Index(1) << 14;  // even: whole vector packets
    const Eigen::Index chunks = (n + CHUNK - 1) / CHUNK;
    physics::parallel_tasks(chunks, physics::threads_for(n, physics::grain::COPY), [&](Eigen::Index c) {
        const Eigen::Index c0 = c * CHUNK, len = n - c0 < CHUNK ? n - c0 : CHUNK;
        signal.segment(c0, len) = signal.segment(c0, len).cwiseProduct(k.segment(c0, len));
    });
}

}  // namespace corvane
