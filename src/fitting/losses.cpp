// Free losses, the optimal scale factor and the double loss kernel.
#include "fitting/losses.hpp"

#include <cmath>
#include <limits>

#include "atomic_data/number_text.hpp"
#include "models/finite_results.hpp"

namespace corvane {

// Zeroes both outputs itself, then takes each sum in its own loop in index order, so callers need
// not initialise a and b and the rounding follows the flat road's sums.
void optimal_scale_sums(const double* y_sim, const double* y_ref, int64_t n, double& a, double& b) {
    // Plain index-order sums, as the flat road's AnalyticNorm takes them.
    a = 0.0;
    b = 0.0;
    for (int64_t i = 0; i < n; ++i) a += y_sim[i] * y_sim[i];
    for (int64_t i = 0; i < n; ++i) b += y_sim[i] * y_ref[i];
}

// Example: y_sim = {1, 2} and y_ref = {2, 4} give a = 5, b = 10 and c = 0.5, and y_sim / 0.5 = {2,
// 4} matches exactly. With b = 0 the result is a * 1e30 rather than a division by 0.
double optimal_scale_factor(const Eigen::VectorXd& y_sim, const Eigen::VectorXd& y_ref) {
    double a, b;
    optimal_scale_sums(y_sim.data(), y_ref.data(), y_sim.size(), a, b);
    return a / (b + 1e-30);
}

double checked_optimal_scale_factor(const Eigen::VectorXd& y_sim, const Eigen::VectorXd& y_ref) {
    // Lengths are compared first because the sums read y_ref at every index of y_sim.
    if (y_sim.size() != y_ref.size())
        throw Refused<std::invalid_argument>("y_sim and y_ref must have the same length, got " +
                                             std::to_string(y_sim.size()) + " and " + std::to_string(y_ref.size()));
    return finite_scale_factor(optimal_scale_factor(y_sim, y_ref), y_sim, y_ref);
}

std::string measured_maximum_message(const double* y_exp, int64_t n) {
    double largest = -std::numeric_limits<double>::infinity();
    int64_t nan = 0;
    // NaN is counted apart because it never compares greater than the running largest. Example:
    // {-2, NaN, -1} yields a text naming -1 as the largest of 3 values and one value as NaN.
    for (int64_t i = 0; i < n; ++i) {
        if (std::isnan(y_exp[i]))
            ++nan;
        else if (y_exp[i] > largest)
            largest = y_exp[i];
    }
    std::string what;
    if (n == 1)
        what = "its only value is " + number_text(nan ? y_exp[0] : largest);
    else if (nan == n)
        what = "all its " + std::to_string(n) + " values are NaN";
    else {
        what = "the largest of its " + std::to_string(n) + " values is " + number_text(largest);
        if (nan > 0) what += ", and " + std::to_string(nan) + (nan == 1 ? " is NaN" : " are NaN");
    }
    return "the measured spectrum has no positive value (" + what +
           "): every normalisation divides it by its maximum, which must be > 0";
}

bool scale_divisor_refused(double scale, double m_exp) {
    // A bad scale is refused whatever m_exp is; after that an infinite m_exp is let through, and
    // otherwise the product must be finite and non-zero. Example: scale 1e-200 with m_exp 1e-200
    // underflows to 0 and is refused.
    if (!std::isfinite(scale) || scale == 0.0) return true;
    if (!std::isfinite(m_exp)) return false;  // an infinite measured value: NaN propagates
    const double divisor = scale * m_exp;
    return !(std::isfinite(divisor) && divisor != 0.0);
}

std::string scale_divisor_message(double scale, double m_exp) {
    // scale_itself chooses which requirement the text states, following the first test of
    // scale_divisor_refused.
    const bool scale_itself = !std::isfinite(scale) || scale == 0.0;
    return "OptimizedScaleNorm cannot scale the simulated spectrum: its divisor, scale_factor times the measured "
           "maximum, is " +
           number_text(scale * m_exp) + " (scale_factor = " + number_text(scale) + ", measured maximum " +
           number_text(m_exp) + "); " +
           (scale_itself ? "scale_factor must be finite and non-zero" : "the divisor must be finite and non-zero");
}

// A zero sum of squares is refused first, then a denominator cross + 1e-30 that comes out exactly
// 0; a non-finite cross or m_exp passes so that NaN propagates. Example: sum_sq 4, cross 2 and
// m_exp 1 give divisor 2, which is accepted.
bool analytic_divisor_refused(double sum_sq, double cross, double m_exp) {
    if (sum_sq == 0.0) return true;  // whatever the measured side
    const double den = cross + 1e-30;
    if (den == 0.0) return true;
    if (!std::isfinite(cross) || !std::isfinite(m_exp)) return false;  // NaN or inf measured values propagate
    const double divisor = (sum_sq / den) * m_exp;
    return !(std::isfinite(divisor) && divisor != 0.0);
}

std::string analytic_divisor_message(double sum_sq, double cross, double m_exp, bool simulated_all_zero) {
    // c is formed as the kernel forms it, so the text shows the refused divisor. The three
    // descriptions separate a spectrum that is all 0, one whose small values square to 0, and any
    // other case.
    const double c = sum_sq / (cross + 1e-30);
    const std::string what = simulated_all_zero ? "a simulated spectrum that is 0 at every wavelength"
                             : sum_sq == 0.0    ? "a simulated spectrum whose squares all underflow to 0"
                                                : "the simulated spectrum";
    return "AnalyticNorm cannot scale " + what +
           ": its divisor, c times the measured maximum with c = sum(y^2) / (sum(y*y_exp) + 1e-30), is " +
           number_text(c * m_exp) + " (c = " + number_text(c) + ", measured maximum " + number_text(m_exp) + "); " +
           (simulated_all_zero ? "MaxNorm divides such a spectrum by 1" : "the divisor must be finite and non-zero");
}

void refuse_analytic_divisor(double sum_sq, double cross, double m_exp, bool simulated_all_zero) {
    const std::string text = analytic_divisor_message(sum_sq, cross, m_exp, simulated_all_zero);
    // ZeroSimulatedSpectrum derives from Refused<std::domain_error>, so a handler of the broader
    // type catches both.
    if (simulated_all_zero) throw ZeroSimulatedSpectrum(text);
    throw Refused<std::domain_error>(text);
}

double l2loss(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    double s = 0.0;
    for (Eigen::Index i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
    return s;
}

double intensity_weighted_loss(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    double s = 0.0;
    // The weight uses a, the first argument, in its denominator, and the 0.05 keeps it finite
    // where a is 0.
    for (Eigen::Index i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]) / (a[i] * a[i] + 0.05);
    return s;
}

double l1loss(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    double s = 0.0;
    for (Eigen::Index i = 0; i < a.size(); ++i) s += std::abs(a[i] - b[i]);
    return s;
}

double log_l2loss(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    double s = 0.0;
    for (Eigen::Index i = 0; i < a.size(); ++i) {
        const double d = std::log(a[i] + 1.0) - std::log(b[i] + 1.0);
        s += d * d;
    }
    return s;
}

double weighted_l2loss(const Eigen::VectorXd& a, const Eigen::VectorXd& b, const Eigen::VectorXd& w) {
    // Empty weights fall back to l2loss; otherwise the numerator and the denominator accumulate in
    // the same loop over the length of a.
    if (w.size() == 0) return l2loss(a, b);
    double num = 0.0, den = 0.0;
    for (Eigen::Index i = 0; i < a.size(); ++i) {
        num += w[i] * (a[i] - b[i]) * (a[i] - b[i]);
        den += w[i];
    }
    return num / (den + 1e-30);
}

double pipeline_loss_kernel(const double* y_sim, int64_t n_out, const double* y_exp, int normalization_type,
                            int loss_type, const double* loss_weights, double scale, int64_t n_weights) {
    // Forwards to the template with S = double, so the double loss takes the same steps as every
    // other instance of the kernel.
    return pipeline_loss_kernel_t<double>(y_sim, n_out, y_exp, normalization_type, loss_type, loss_weights, scale,
                                          n_weights);
}

}  // namespace corvane
