// Experiment and the class-road loss.
#include "fitting/experiment.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "atomic_data/number_text.hpp"
#include "atomic_data/refusal.hpp"
#include "instruments/chemcam_rules.hpp"
#include "models/finite_results.hpp"

namespace corvane {

// Stores what clone() returns for the model and the instrument, so the experiment holds its own
// objects rather than the caller's, and copies the spectrum by value; scale_factor stays 1.0 and
// loss_weights stay empty until they are set.
Experiment::Experiment(LossType loss_type, const PlasmaModel& plasma_model, const Instrument& instrument,
                       const Spectrum& true_spectrum, NormalizationType normalization_type)
    : loss_type(loss_type),
      normalization_type(normalization_type),
      plasma_model(plasma_model.clone()),
      instrument(instrument.clone()),
      true_spectrum(true_spectrum) {}

// The wavelengths set the length n of the output grid. A longer irradiance passes and its extra
// entries are never read, while the weights must be empty or exactly n long. Example: 100
// wavelengths with 101 irradiance values pass, but 99 weights throw std::runtime_error.
void check_experiment_lengths(const Experiment& experiment) {
    const Eigen::Index n = experiment.true_spectrum.wavelengths.size();
    const Eigen::Index n_irr = experiment.true_spectrum.irradiance.size();
    if (n_irr < n) {
        throw Refused<std::invalid_argument>("Experiment.true_spectrum irradiance length (" + std::to_string(n_irr) +
                                             ") is shorter than its wavelengths length (" + std::to_string(n) + ")");
    }
    const Eigen::Index n_w = experiment.loss_weights.size();
    if (n_w != 0 && n_w != n) {
        throw Refused<std::runtime_error>("Experiment.loss_weights length (" + std::to_string(n_w) +
                                          ") must match true_spectrum length (" + std::to_string(n) + ")");
    }
}

void check_normalisation_inputs(const Experiment& experiment) {
    const Eigen::Index n = experiment.true_spectrum.wavelengths.size();
    if (n == 0) return;  // an empty spectrum has loss 0
    const double* y_exp = experiment.true_spectrum.irradiance.data();
    // max_from_zero starts at 0, so a spectrum whose values are all <= 0 or NaN gives 0 and is
    // refused; {-1, NaN, 0} is one such case.
    const double m_exp = max_from_zero(y_exp, n);
    if (measured_maximum_refused(m_exp)) throw Refused<std::invalid_argument>(measured_maximum_message(y_exp, n));
    const double scale = experiment.scale_factor;
    // Only OptimizedScaleNorm reads the scale, so only that normalisation checks it.
    if (experiment.normalization_type == NormalizationType::OptimizedScaleNorm && scale_divisor_refused(scale, m_exp))
        throw Refused<std::invalid_argument>(scale_divisor_message(scale, m_exp));
}

void check_loss_weights(const Experiment& experiment) {
    // Only WeightedL2Loss reads the weights, so under any other loss even invalid weights pass.
    if (experiment.loss_type != LossType::WeightedL2Loss) return;
    const Eigen::VectorXd& w = experiment.loss_weights;
    const Eigen::Index n = w.size();
    // The loop throws at the first weight that is negative, NaN or infinite, so only that index is
    // named.
    for (Eigen::Index i = 0; i < n; ++i)
        if (!(std::isfinite(w[i]) && w[i] >= 0.0))
            throw Refused<std::invalid_argument>("Experiment.loss_weights[" + std::to_string(i) + "] is " +
                                                 number_text(w[i]) +
                                                 ": every weight of WeightedL2Loss must be finite and >= 0");
    double sum = 0.0;  // as the losses sum them
    for (Eigen::Index i = 0; i < n; ++i) sum += w[i];
    // Empty weights mean uniform and skip this test. {0, 0} sums to 0 and {1e308, 1e308} overflows
    // to infinity, and both are refused.
    if (n > 0 && !(sum > 0.0 && std::isfinite(sum)))
        throw Refused<std::invalid_argument>("Experiment.loss_weights sum to " + number_text(sum) +
                                             ": WeightedL2Loss divides by their sum, which must be finite and > 0");
}

namespace {

// Starts from v[0], not from 0 as max_from_zero does, so it needs n >= 1 and can return a negative
// value; loss_of returns before calling it when n is 0.
double plain_max(const Eigen::VectorXd& v, Eigen::Index n) {
    double m = v[0];
    for (Eigen::Index i = 1; i < n; ++i)
        if (v[i] > m) m = v[i];
    return m;
}

}  // namespace

namespace {

// The loss of the simulated spectrum y against the measured one.
double loss_of(const Experiment& experiment, const Eigen::VectorXd& y) {
    const Spectrum& ts = experiment.true_spectrum;
    const Eigen::Index n = ts.wavelengths.size();
    if (n == 0) return 0.0;  // nothing to compare (the maxima below need one entry)
    const Eigen::VectorXd& y_exp = ts.irradiance;

    // Because loss_func checks first, some measured value is positive and this is the largest one.
    // A NaN in y_exp[0] leaves it NaN, and NaN then reaches the loss.
    const double m_exp = plain_max(y_exp, n);
    double divisor;
    switch (experiment.normalization_type) {
        case NormalizationType::OptimizedScaleNorm:
            divisor = experiment.scale_factor * m_exp;  // checked first (check_normalisation_inputs)
            break;
        case NormalizationType::AnalyticNorm: {
            // optimal_scale_factor's sums, refused as the flat road refuses them (a spectrum 0 everywhere has
            // no optimal scale).
            double a, b;
            optimal_scale_sums(y.data(), y_exp.data(), n, a, b);
            if (analytic_divisor_refused(a, b, m_exp))
                throw Refused<std::invalid_argument>(analytic_divisor_message(a, b, m_exp, all_zero(y.data(), n)));
            // These are the flat kernel's sums and refusal test. Example: y = {2, 0} and y_exp =
            // {1, 1} give a = 4, b = 2, c = 2 and divisor 2, so the normalised simulation {1, 0}
            // is compared with {1, 1}.
            divisor = a / (b + 1e-30) * m_exp;
            break;
        }
        default:
            // As the flat road: a spectrum whose largest value is 0 (0 everywhere: no line on the grid) is
            // divided by 1, not by 0.
            divisor = plain_max(y, n);
            if (divisor == 0.0) divisor = 1.0;
            break;
    }

    double total = 0.0;
    switch (experiment.loss_type) {
        case LossType::IntensityWeightedLoss:
            for (Eigen::Index i = 0; i < n; ++i) {
                const double s = y[i] / divisor, d = s - y_exp[i] / m_exp;
                // Each squared difference is weighted by 1/(s^2 + 0.05) of the normalised
                // simulated value s; the 0.05 keeps the weight finite where s is 0.
                total += d * d / (s * s + 0.05);
            }
            break;
        case LossType::L1Loss:
            for (Eigen::Index i = 0; i < n; ++i) total += std::abs(y[i] / divisor - y_exp[i] / m_exp);
            break;
        case LossType::LogL2Loss:
            for (Eigen::Index i = 0; i < n; ++i) {
                // The +1 keeps the logarithm defined at 0 and shrinks differences between large
                // normalised values.
                const double r = std::log(y[i] / divisor + 1.0) - std::log(y_exp[i] / m_exp + 1.0);
                total += r * r;
            }
            break;
        case LossType::WeightedL2Loss:
            // Empty weights skip this block and fall through to the plain sum of squares, the
            // uniform case; the 1e-30 in the denominator is the same term the flat kernel adds.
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
    // A NaN measured value gives a NaN loss, as documented; from finite ones a
    // loss that is not finite is refused.
    require_finite_loss(total, y_exp.data(), n);
    return total;
}

}  // namespace

// The three checks run in this order and before any simulation, so length, normalisation and
// weight refusals are raised without simulating the spectrum.
double loss_func(const Experiment& experiment) {
    check_experiment_lengths(experiment);
    check_normalisation_inputs(experiment);
    check_loss_weights(experiment);
    const Spectrum& ts = experiment.true_spectrum;
    // A ChemCam scale's bound is named where the loss of the spectrum at it is.
    const Eigen::VectorXd y = naming_the_scale(
        [&] {
            return spectrum_of(*experiment.instrument, ts.wavelengths, *experiment.plasma_model,
                               "the simulated spectrum");
        },
        [&](const std::vector<double>& at_most) {
            // The returned loss is discarded. The call only lets loss_of raise its refusals for
            // the given values, which must hold at least as many entries as there are wavelengths,
            // and the lambda then returns true.
            loss_of(experiment, Eigen::Map<const Eigen::VectorXd>(at_most.data(), ts.wavelengths.size()));
            return true;
        });
    return loss_of(experiment, y);
}

}  // namespace corvane
