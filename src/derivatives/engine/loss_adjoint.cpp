// Loss adjoints: forward through the normalisation and the loss, seed 1, then
// the loss stage and the normalisation stage in reverse, samples last first.
#include "derivatives/engine/loss_adjoint.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "fitting/losses.hpp"

namespace corvane {
namespace {

// Throws std::length_error for a positive count no vector of doubles can hold,
// naming the C++ function called (a caller's fault: no public call gets here).
void check_sample_count(int64_t n, const char* function) {
    const std::size_t most = std::vector<double>().max_size();
    if (static_cast<uint64_t>(n) > most)
        throw std::length_error(std::string(function) + ": n_out = " + std::to_string(n) +
                                " samples are more than a vector of doubles can hold (at most " + std::to_string(most) +
                                ")");
}

double loss_adjoint(const char* function, const double* y, double* dy, int64_t n, const double* y_exp, int32_t norm,
                    int32_t loss, const double* w, double scale, int64_t n_w) {
    if (n <= 0) return 0.0;
    check_sample_count(n, function);           // before any array is read over n
    const double m = max_from_zero(y_exp, n);  // constant
    // The primal's refusals, before anything is allocated or added.
    if (measured_maximum_refused(m)) throw Refused<std::domain_error>(measured_maximum_message(y_exp, n));

    // Forward: the divisor of the simulated spectrum.
    double divisor = 1.0;
    double P = 0.0, D = 0.0;  // AnalyticNorm: sum y^2 and sum y y_exp + 1e-30
    int64_t argmax = -1;      // MaxNorm: where the running maximum last changed
    if (norm == static_cast<int32_t>(NormalizationType::OptimizedScaleNorm)) {
        if (scale_divisor_refused(scale, m)) throw Refused<std::domain_error>(scale_divisor_message(scale, m));
        divisor = scale * m;
    } else if (norm == static_cast<int32_t>(NormalizationType::AnalyticNorm)) {
        double Q = 0.0;
        for (int64_t i = 0; i < n; ++i) P = P + y[i] * y[i];
        for (int64_t i = 0; i < n; ++i) Q = Q + y[i] * y_exp[i];
        if (analytic_divisor_refused(P, Q, m)) refuse_analytic_divisor(P, Q, m, all_zero(y, n));
        D = Q + 1e-30;
        divisor = (P / D) * m;
    } else {
        double M = 0.0;
        for (int64_t i = 0; i < n; ++i)
            if (y[i] > M) {
                M = y[i];
                argmax = i;
            }
        divisor = M > 0.0 ? M : 1.0;
    }

    // Loss stage: g_i = dL/ds_i with s_i = y_i / divisor and e_i = y_exp_i / m.
    std::vector<double> g(static_cast<std::size_t>(n));
    const bool weighted = loss == static_cast<int32_t>(LossType::WeightedL2Loss) && w != nullptr && n_w == n;
    double W = 0.0;
    if (weighted)
        for (int64_t i = 0; i < n; ++i) W += w[i];
    for (int64_t i = n - 1; i >= 0; --i) {
        const double e = y_exp[i] / m;
        const double s = y[i] / divisor;
        double gi;
        switch (loss) {
            case static_cast<int32_t>(LossType::IntensityWeightedLoss):
                gi = 2.0 * (s - e) / (e * e + 0.05);
                break;
            case static_cast<int32_t>(LossType::L1Loss):
                // Sign of s - e, +1 at 0; NaN where the difference is NaN (a NaN measured value), so
                // that the gradient of a NaN loss is NaN too, not a finite number.
                gi = s < e ? -1.0 : s >= e ? 1.0 : std::numeric_limits<double>::quiet_NaN();
                break;
            case static_cast<int32_t>(LossType::LogL2Loss):
                gi = 2.0 * (std::log(s + 1.0) - std::log(e + 1.0)) / (s + 1.0);
                break;
            default:
                gi = weighted ? 2.0 * (s - e) * w[i] / (W + 1e-30) : 2.0 * (s - e);
                break;
        }
        g[static_cast<std::size_t>(i)] = gi;
    }

    // Normalisation stage.
    double y_dot_g = 0.0;
    for (int64_t i = n - 1; i >= 0; --i) {
        dy[i] += g[static_cast<std::size_t>(i)] / divisor;
        y_dot_g += y[i] * g[static_cast<std::size_t>(i)];
    }
    // d/d divisor of y / divisor: divided by the divisor twice, not by its
    // square, which underflows (or overflows) where the quotient does not (a
    // spectrum near 1e-164 under MaxNorm).
    if (norm == static_cast<int32_t>(NormalizationType::OptimizedScaleNorm)) {
        return -((m * y_dot_g) / divisor) / divisor;
    }
    if (norm == static_cast<int32_t>(NormalizationType::AnalyticNorm)) {
        const double df = -(y_dot_g / divisor) / divisor;
        const double dP = df * m / D;
        const double dQ = -dP * P / D;
        for (int64_t i = n - 1; i >= 0; --i) dy[i] += 2.0 * y[i] * dP + y_exp[i] * dQ;
        return 0.0;
    }
    if (argmax >= 0) dy[argmax] += -(y_dot_g / divisor) / divisor;
    return 0.0;
}

}  // namespace

double adjoint_pipeline_loss_kernel(const double* y_sim, double* dy_sim, int64_t n_out, const double* y_exp,
                                    int32_t normalization_type, int32_t loss_type, const double* loss_weights,
                                    double scale, int64_t n_weights) {
    return loss_adjoint("adjoint_pipeline_loss_kernel", y_sim, dy_sim, n_out, y_exp, normalization_type, loss_type,
                        loss_weights, scale, n_weights);
}

void adjoint_pipeline_loss_kernel_fixed_scale(const double* y_sim, double* dy_sim, int64_t n_out, const double* y_exp,
                                              int32_t normalization_type, int32_t loss_type, const double* loss_weights,
                                              double scale, int64_t n_weights) {
    (void)loss_adjoint("adjoint_pipeline_loss_kernel_fixed_scale", y_sim, dy_sim, n_out, y_exp, normalization_type,
                       loss_type, loss_weights, scale, n_weights);
}

}  // namespace corvane
