#pragma once
// Loss and normalisation settings, the free loss functions, the optimal scale
// factor, and the loss kernel of the flat pipeline.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <Eigen/Dense>

#include "ad/scalar.hpp"
#include "atomic_data/refusal.hpp"

namespace corvane {

enum class LossType : uint32_t {
    L2Loss = 0,
    IntensityWeightedLoss = 1,
    L1Loss = 2,
    LogL2Loss = 3,
    WeightedL2Loss = 4,
};

enum class NormalizationType : uint32_t {
    MaxNorm = 0,
    AnalyticNorm = 1,
    OptimizedScaleNorm = 2,
};

// (y_sim . y_sim) / (y_sim . y_ref + 1e-30): the c for which y_sim / c best
// matches y_ref in least squares.  Lengths must agree (the binding checks).
double optimal_scale_factor(const Eigen::VectorXd& y_sim, const Eigen::VectorXd& y_ref);

// optimal_scale_factor as Python calls it: spectra of different lengths are
// refused (std::invalid_argument), and a factor that is not finite from
// finite spectra (models/finite_results.hpp).
double checked_optimal_scale_factor(const Eigen::VectorXd& y_sim, const Eigen::VectorXd& y_ref);

// The two sums of optimal_scale_factor, in its order: a = y_sim . y_sim and
// b = y_sim . y_ref over n entries.
void optimal_scale_sums(const double* y_sim, const double* y_ref, int64_t n, double& a, double& b);

// Free losses: sums over the length n of `a`; the other vectors need >= n entries.
double l2loss(const Eigen::VectorXd& a, const Eigen::VectorXd& b);
double intensity_weighted_loss(const Eigen::VectorXd& a, const Eigen::VectorXd& b);
double l1loss(const Eigen::VectorXd& a, const Eigen::VectorXd& b);
double log_l2loss(const Eigen::VectorXd& a, const Eigen::VectorXd& b);
// w empty: plain sum of squares; else sum w_i d_i^2 / (sum_{i<n} w_i + 1e-30).
double weighted_l2loss(const Eigen::VectorXd& a, const Eigen::VectorXd& b, const Eigen::VectorXd& w);

// Running maximum from 0 (strictly greater replaces; NaN and values <= 0 never do).
inline double max_from_zero(const double* y, int64_t n) {
    double m = 0.0;
    for (int64_t i = 0; i < n; ++i)
        if (y[i] > m) m = y[i];
    return m;
}

// --- Divisors no normalisation can use ----------------------------------------
// Both roads divide the measured spectrum by its maximum m_exp and the
// simulated one by a divisor that some inputs make 0 (or infinite).  There the
// loss has no value: near an AnalyticNorm divisor of 0 it grows without bound
// as the simulated spectrum y goes to 0 (s = y (y.y_exp + 1e-30) / (|y|^2 m)),
// near an OptimizedScaleNorm divisor of 0 as the scale goes to 0, so a finite
// number there would be made up and its gradient that of nothing the user
// minimises.  Those inputs are refused on both roads (ValueError); MaxNorm's
// divisor 1 for a simulated spectrum whose largest value is 0 is the one
// defined replacement and both roads use it.  The texts below name no
// function, as no refusal does (atomic_data/refusal.hpp).  NaN and infinite
// measured values are not checked: where only they make a divisor unusable it
// is left to propagate NaN.

// Every normalisation divides the measured spectrum by m_exp = max(0, largest
// value): a spectrum with no positive value (all 0, all <= 0, NaN everywhere)
// has none to divide by.
inline bool measured_maximum_refused(double m_exp) { return !(m_exp > 0.0); }
std::string measured_maximum_message(const double* y_exp, int64_t n);

// OptimizedScaleNorm divides by scale * m_exp: a scale that is 0 or not
// finite has no loss (it goes to infinity as the scale goes to 0), nor does a
// product that underflows to 0 or overflows.
bool scale_divisor_refused(double scale, double m_exp);
std::string scale_divisor_message(double scale, double m_exp);

// AnalyticNorm divides by c * m_exp with c = sum_sq / (cross + 1e-30): a
// simulated spectrum whose squares sum to 0 (0 everywhere) has no optimal
// scale (the loss grows without bound as the spectrum goes to 0), nor does a
// zero denominator or a product c * m_exp that is 0 or not finite.
bool analytic_divisor_refused(double sum_sq, double cross, double m_exp);
std::string analytic_divisor_message(double sum_sq, double cross, double m_exp, bool simulated_all_zero);

// The flat road's refusal of a simulated spectrum that is 0 at every
// wavelength under AnalyticNorm.  Its cause may be what that road leaves out
// (the continuum, which the class road adds), so it has a type of its own: the
// entry points, which know the model, say so (entry_points/refusals.hpp).
struct ZeroSimulatedSpectrum : Refused<std::domain_error> {
    using Refused<std::domain_error>::Refused;
};

// Throws the flat road's refusal of an AnalyticNorm divisor, with the text of
// analytic_divisor_message: ZeroSimulatedSpectrum for a simulated spectrum 0
// everywhere, std::domain_error otherwise.
[[noreturn]] void refuse_analytic_divisor(double sum_sq, double cross, double m_exp, bool simulated_all_zero);

// Whether every value of y[0 .. n) is 0 (the message tells that case apart).
template <class S>
bool all_zero(const S* y, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
        if (value(y[i]) != 0.0) return false;
    return true;
}

// Normalisation and loss of the flat road.  Templated over the scalar of the
// simulated spectrum; every decision (the two maxima, the MaxNorm fallback, the
// sign of |d|) is taken on values.  y_exp, the weights and the measured
// normalisation are constants.  n == 0 gives 0.  A divisor refused above
// throws std::domain_error with the text of its *_message function
// (a refusal, atomic_data/refusal.hpp).
template <class S>
S pipeline_loss_kernel_t(const S* y, int64_t n, const double* y_exp, int normalization_type, int loss_type,
                         const double* w, const S& scale, int64_t n_w) {
    using std::log;
    if (n <= 0) return S(0.0);
    const double m_exp = max_from_zero(y_exp, n);
    if (measured_maximum_refused(m_exp)) throw Refused<std::domain_error>(measured_maximum_message(y_exp, n));
    S divisor(1.0);
    if (normalization_type == static_cast<int>(NormalizationType::OptimizedScaleNorm)) {
        if (scale_divisor_refused(value(scale), m_exp))
            throw Refused<std::domain_error>(scale_divisor_message(value(scale), m_exp));
        divisor = scale * m_exp;
    } else if (normalization_type == static_cast<int>(NormalizationType::AnalyticNorm)) {
        S a(0.0), b(0.0);
        for (int64_t i = 0; i < n; ++i) a = a + y[i] * y[i];
        for (int64_t i = 0; i < n; ++i) b = b + y[i] * y_exp[i];
        if (analytic_divisor_refused(value(a), value(b), m_exp))
            refuse_analytic_divisor(value(a), value(b), m_exp, all_zero(y, n));
        const S c = a / (b + 1e-30);
        divisor = c * m_exp;
    } else {
        // MaxNorm (and any other code): running maximum from 0; 1 when it stays 0.
        S m_sim(0.0);
        for (int64_t i = 0; i < n; ++i)
            if (value(y[i]) > value(m_sim)) m_sim = y[i];
        divisor = value(m_sim) > 0.0 ? m_sim : S(1.0);
    }

    S total(0.0);
    switch (loss_type) {
        case static_cast<int>(LossType::IntensityWeightedLoss):
            for (int64_t i = 0; i < n; ++i) {
                const double e = y_exp[i] / m_exp;
                const S d = y[i] / divisor - e;
                total = total + d * d / (e * e + 0.05);
            }
            break;
        case static_cast<int>(LossType::L1Loss):
            for (int64_t i = 0; i < n; ++i) {
                const double e = y_exp[i] / m_exp;
                total = total + abs_value(S(y[i] / divisor - e));
            }
            break;
        case static_cast<int>(LossType::LogL2Loss):
            for (int64_t i = 0; i < n; ++i) {
                const double e = y_exp[i] / m_exp;
                const S r = log(y[i] / divisor + 1.0) - std::log(e + 1.0);
                total = total + r * r;
            }
            break;
        case static_cast<int>(LossType::WeightedL2Loss):
            if (w != nullptr && n_w == n) {
                S num(0.0);
                double den = 0.0;
                for (int64_t i = 0; i < n; ++i) {
                    const double e = y_exp[i] / m_exp;
                    const S d = y[i] / divisor - e;
                    num = num + (w[i] * d) * d;
                }
                for (int64_t i = 0; i < n; ++i) den += w[i];
                total = num / (den + 1e-30);
                break;
            }
            [[fallthrough]];
        default:  // L2Loss and any other code
            for (int64_t i = 0; i < n; ++i) {
                const double e = y_exp[i] / m_exp;
                const S d = y[i] / divisor - e;
                total = total + d * d;
            }
            break;
    }
    return total;
}

// The double instance (the primal of the loss adjoints).
double pipeline_loss_kernel(const double* y_sim, int64_t n_out, const double* y_exp, int normalization_type,
                            int loss_type, const double* loss_weights, double scale, int64_t n_weights);

}  // namespace corvane
