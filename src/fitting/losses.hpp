#pragma once
// Loss and normalisation settings, the free loss functions, the optimal scale
// factor, and the loss kernel of the flat pipeline.
#include <cmath>
#include <cstdint>

#include <Eigen/Dense>

#include "ad/scalar.hpp"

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

// Normalisation and loss of the flat road.  Templated over the scalar of the
// simulated spectrum; every decision (the two maxima, the MaxNorm fallback, the
// sign of |d|) is taken on values.  y_exp, the weights and the measured
// normalisation are constants.  n == 0 gives 0.
template <class S>
S pipeline_loss_kernel_t(const S* y, int64_t n, const double* y_exp, int normalization_type, int loss_type,
                         const double* w, const S& scale, int64_t n_w) {
    using std::log;
    const double m_exp = max_from_zero(y_exp, n);
    S divisor(1.0);
    if (normalization_type == static_cast<int>(NormalizationType::OptimizedScaleNorm)) {
        divisor = scale * m_exp;
    } else if (normalization_type == static_cast<int>(NormalizationType::AnalyticNorm)) {
        S a(0.0), b(0.0);
        for (int64_t i = 0; i < n; ++i) a = a + y[i] * y[i];
        for (int64_t i = 0; i < n; ++i) b = b + y[i] * y_exp[i];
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
