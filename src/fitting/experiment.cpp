// Experiment and the class-road loss.
#include "fitting/experiment.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace corvane {

Experiment::Experiment(LossType loss_type, const PlasmaModel& plasma_model, const Instrument& instrument,
                       const Spectrum& true_spectrum, NormalizationType normalization_type)
    : loss_type(loss_type),
      normalization_type(normalization_type),
      plasma_model(plasma_model.clone()),
      instrument(instrument.clone()),
      true_spectrum(true_spectrum) {}

void check_experiment_lengths(const Experiment& experiment) {
    const Eigen::Index n = experiment.true_spectrum.wavelengths.size();
    const Eigen::Index n_irr = experiment.true_spectrum.irradiance.size();
    if (n_irr < n) {
        throw std::invalid_argument("Experiment.true_spectrum irradiance length (" + std::to_string(n_irr) +
                                    ") is shorter than its wavelengths length (" + std::to_string(n) + ")");
    }
    const Eigen::Index n_w = experiment.loss_weights.size();
    if (n_w != 0 && n_w != n) {
        throw std::runtime_error("Experiment.loss_weights length (" + std::to_string(n_w) +
                                 ") must match true_spectrum length (" + std::to_string(n) + ")");
    }
}

namespace {

double plain_max(const Eigen::VectorXd& v, Eigen::Index n) {
    double m = v[0];
    for (Eigen::Index i = 1; i < n; ++i)
        if (v[i] > m) m = v[i];
    return m;
}

}  // namespace

double loss_func(const Experiment& experiment) {
    check_experiment_lengths(experiment);
    const Spectrum& ts = experiment.true_spectrum;
    const Eigen::Index n = ts.wavelengths.size();
    const Eigen::VectorXd y = experiment.instrument->calculate_spectrum(ts.wavelengths, *experiment.plasma_model);
    if (n == 0) return 0.0;  // nothing to compare (the maxima below need one entry)
    const Eigen::VectorXd& y_exp = ts.irradiance;

    const double m_exp = plain_max(y_exp, n);
    double divisor;
    switch (experiment.normalization_type) {
        case NormalizationType::OptimizedScaleNorm:
            divisor = experiment.scale_factor * m_exp;
            break;
        case NormalizationType::AnalyticNorm:
            divisor = optimal_scale_factor(y, y_exp.head(n)) * m_exp;
            break;
        default:
            divisor = plain_max(y, n);
            break;
    }

    double total = 0.0;
    switch (experiment.loss_type) {
        case LossType::IntensityWeightedLoss:
            for (Eigen::Index i = 0; i < n; ++i) {
                const double s = y[i] / divisor, d = s - y_exp[i] / m_exp;
                total += d * d / (s * s + 0.05);
            }
            break;
        case LossType::L1Loss:
            for (Eigen::Index i = 0; i < n; ++i) total += std::abs(y[i] / divisor - y_exp[i] / m_exp);
            break;
        case LossType::LogL2Loss:
            for (Eigen::Index i = 0; i < n; ++i) {
                const double r = std::log(y[i] / divisor + 1.0) - std::log(y_exp[i] / m_exp + 1.0);
                total += r * r;
            }
            break;
        case LossType::WeightedL2Loss:
            if (experiment.loss_weights.size() != 0) {
                const Eigen::VectorXd& w = experiment.loss_weights;
                double num = 0.0, den = 0.0;
                for (Eigen::Index i = 0; i < n; ++i) {
                    const double d = y[i] / divisor - y_exp[i] / m_exp;
                    num += w[i] * d * d;
                }
                for (Eigen::Index i = 0; i < n; ++i) den += w[i];
                total = num / (den + 1e-30);
                break;
            }
            [[fallthrough]];
        default:
            for (Eigen::Index i = 0; i < n; ++i) {
                const double d = y[i] / divisor - y_exp[i] / m_exp;
                total += d * d;
            }
            break;
    }
    return total;
}

}  // namespace corvane
