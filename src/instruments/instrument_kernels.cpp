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

SlopingGrid build_sloping_grid(const Eigen::VectorXd& wavelengths, double fwhm_slope, double fwhm_intercept,
                               const char* who) {
    check_wavelength_grid(wavelengths, who);
    const Eigen::Index n = wavelengths.size();
    SlopingGrid g;
    g.a = fwhm_slope / FWHM_PER_SIGMA;
    g.b = fwhm_intercept / FWHM_PER_SIGMA;
    if (!(std::isfinite(g.a) && g.a != 0.0))
        throw std::invalid_argument(std::string(who) + ": fwhm_slope must be finite and non-zero, got " +
                                    number_text(fwhm_slope));
    for (const double lambda : {wavelengths[0], wavelengths[n - 1]}) {
        const double fwhm = fwhm_slope * lambda + fwhm_intercept;
        const double width = g.a * lambda + g.b;
        if (!(std::isfinite(width) && width > 0.0 && std::isfinite(fwhm) && fwhm > 0.0))
            throw std::invalid_argument(std::string(who) +
                                        ": the FWHM fwhm_slope*lambda + fwhm_intercept must be "
                                        "finite and positive at both ends of the grid, got " +
                                        number_text(fwhm) + " nm at " + number_text(lambda) + " nm");
    }
    g.u0 = std::log(g.a * wavelengths[0] + g.b) / g.a;
    const double u_last = std::log(g.a * wavelengths[n - 1] + g.b) / g.a;
    g.du = (u_last - g.u0) / static_cast<double>(n - 1);
    if (!(std::isfinite(g.du) && g.du > 0.0))
        throw std::invalid_argument(std::string(who) + ": the transformed grid step is not finite and positive (" +
                                    number_text(g.du) + ")");
    g.u.resize(n);
    g.wavelengths.resize(n);
    for (Eigen::Index k = 0; k < n; ++k) {
        g.u[k] = static_cast<double>(k) * g.du + g.u0;
        g.wavelengths[k] = (std::exp(g.a * g.u[k]) - g.b) / g.a;
    }
    return g;
}

std::vector<double> sloping_kernel(std::int64_t n_fft, double du) {
    const double N = static_cast<double>(n_fft);
    const double abscissa_step = N / (N - 1.0);
    const double inv_du = 1.0 / du;
    std::vector<double> g(static_cast<std::size_t>(n_fft));
    double sum = 0.0;
    for (std::int64_t k = 0; k < n_fft; ++k) {
        const double x = (-N / 2.0 + static_cast<double>(k) * abscissa_step) / inv_du;
        g[k] = std::exp(-0.5 * (x * x));
        sum += g[k];
    }
    if (sum > 0.0) {
        for (double& v : g) v /= sum;
    } else {
        std::fill(g.begin(), g.end(), 0.0);
        g[n_fft / 2 - 1] = 0.5;
        g[n_fft / 2] = 0.5;
    }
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

std::vector<AryelleWindow> aryelle_windows(const double* wavelengths, std::int64_t n_out, double slope,
                                           double intercept, const double* fine, std::int64_t n_fine) {
    std::vector<AryelleWindow> windows(static_cast<std::size_t>(n_out > 0 ? n_out : 0));
    // Two binary searches per sample.
    physics::parallel_for(0, n_out, physics::grain::POINTWISE, [&](std::int64_t i) {
        const double centre = wavelengths[i];
        windows[static_cast<std::size_t>(i)] =
            aryelle_window(centre, aryelle_sigma(slope, intercept, centre), fine, n_fine);
    });
    return windows;
}

void aryelle_quadrature_transpose(const double* wavelengths, std::int64_t n_out, double slope, double intercept,
                                  const double* fine, std::int64_t n_fine, const std::vector<AryelleWindow>& windows,
                                  const double* dy, double* d_irr) {
    if (n_fine < 2 || n_out < 1) return;
    const double step = fine[1] - fine[0];
    // The samples whose window holds fine point j lie in [a_j, b_j): a_j is
    // the first sample with max_{k <= i} end_k > j, b_j the first with
    // min_{k >= i} first_k > j.  Both bounds grow with j; each candidate is
    // tested against its own window (windows need not grow with i).
    const std::size_t n = static_cast<std::size_t>(n_out);
    std::vector<std::int64_t> end_max(n), first_min(n);
    std::int64_t points = 0;
    for (std::size_t i = 0; i < n; ++i) {
        end_max[i] = i > 0 ? std::max(end_max[i - 1], windows[i].end) : windows[i].end;
        points += windows[i].end - windows[i].first;
    }
    for (std::size_t i = n; i-- > 0;)
        first_min[i] = i + 1 < n ? std::min(first_min[i + 1], windows[i].first) : windows[i].first;
    std::vector<double> sigma(n), scale(n);
    for (std::size_t i = 0; i < n; ++i) {
        sigma[i] = aryelle_sigma(slope, intercept, wavelengths[i]);
        scale[i] = aryelle_kernel_scale(sigma[i]);
    }
    constexpr std::int64_t BLOCK = std::int64_t(1) << 12;  // fine points per task
    const std::int64_t tasks = (n_fine + BLOCK - 1) / BLOCK;
    const std::int64_t per_task = points / tasks + 1;
    const int threads = physics::threads_for(points, std::max<std::int64_t>(per_task, physics::grain::WINDOW_POINTS));
    physics::parallel_tasks(tasks, threads, [&](std::int64_t task) {
        const std::int64_t j0 = task * BLOCK, j1 = std::min(n_fine, j0 + BLOCK);
        std::int64_t a = std::upper_bound(end_max.begin(), end_max.end(), j0) - end_max.begin();
        std::int64_t b = std::upper_bound(first_min.begin(), first_min.end(), j0) - first_min.begin();
        for (std::int64_t j = j0; j < j1; ++j) {
            while (a < n_out && end_max[static_cast<std::size_t>(a)] <= j) ++a;
            while (b < n_out && first_min[static_cast<std::size_t>(b)] <= j) ++b;
            double sum = 0.0;
            for (std::int64_t i = a; i < b; ++i) {
                const AryelleWindow& w = windows[static_cast<std::size_t>(i)];
                if (j < w.first || j >= w.end || w.end - w.first < 2) continue;
                const std::size_t u = static_cast<std::size_t>(i);
                const double k = aryelle_kernel(wavelengths[i] - fine[j], scale[u], sigma[u]);
                sum += aryelle_weight(k, j, w, step) * dy[i];
            }
            d_irr[j] += sum;
        }
    });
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
