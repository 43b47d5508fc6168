// Free losses, the optimal scale factor and the double loss kernel.
#include "fitting/losses.hpp"

#include <cmath>

namespace corvane {

double optimal_scale_factor(const Eigen::VectorXd& y_sim, const Eigen::VectorXd& y_ref) {
    // Plain index-order sums, as the flat road's AnalyticNorm takes them.
    double a = 0.0, b = 0.0;
    for (Eigen::Index i = 0; i < y_sim.size(); ++i) a += y_sim[i] * y_sim[i];
    for (Eigen::Index i = 0; i < y_sim.size(); ++i) b += y_sim[i] * y_ref[i];
    return a / (b + 1e-30);
}

double l2loss(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    double s = 0.0;
    for (Eigen::Index i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
    return s;
}

double intensity_weighted_loss(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    double s = 0.0;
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
    return pipeline_loss_kernel_t<double>(y_sim, n_out, y_exp, normalization_type, loss_type, loss_weights, scale,
                                          n_weights);
}

}  // namespace corvane
