#pragma once
// One fitting problem: a plasma model, an instrument and a measured spectrum,
// with the loss settings; and its class-road loss.
#include <memory>
#include <string>

#include <Eigen/Dense>

#include "fitting/losses.hpp"
#include "fitting/spectrum.hpp"
#include "instruments/instrument.hpp"
#include "models/plasma_model.hpp"

namespace corvane {

struct Experiment {
    LossType loss_type;
    NormalizationType normalization_type;
    std::shared_ptr<PlasmaModel> plasma_model;  // a clone owned (and shared with Python holders) by the experiment
    std::shared_ptr<Instrument> instrument;     // a clone, likewise
    Spectrum true_spectrum;                     // its wavelengths are the output grid
    double scale_factor = 1.0;                  // free scale c of OptimizedScaleNorm
    Eigen::VectorXd loss_weights;               // WeightedL2Loss weights; empty means uniform

    Experiment(LossType loss_type, const PlasmaModel& plasma_model, const Instrument& instrument,
               const Spectrum& true_spectrum, NormalizationType normalization_type = NormalizationType::MaxNorm);

    PlasmaModel& get_plasma_model() const { return *plasma_model; }
    Instrument& get_instrument() const { return *instrument; }
    // Store a clone of the new object; the previous one is released (Python
    // references to it keep it alive through the shared holder).
    void set_plasma_model(const PlasmaModel& model) { plasma_model = model.clone(); }
    void set_instrument(const Instrument& inst) { instrument = inst.clone(); }
};

// The checks of an experiment, on both roads.  Throws when the measured
// spectrum cannot serve the output grid: an irradiance shorter than the
// wavelengths (std::invalid_argument), or non-empty loss_weights of another
// length (std::runtime_error).
void check_experiment_lengths(const Experiment& experiment);

// Throws std::invalid_argument (after check_experiment_lengths)
// for what no normalisation can divide by, known before any simulation: a
// measured spectrum with no positive value, and under OptimizedScaleNorm a
// scale_factor that is 0 or not finite (or whose product with the measured
// maximum is).  Every road that computes the loss calls it first.
void check_normalisation_inputs(const Experiment& experiment);

// Throws std::invalid_argument (after check_experiment_lengths)
// under WeightedL2Loss for weights it cannot divide by their sum: a weight
// that is not finite and >= 0 (the first one is named), or weights whose sum
// is 0 (all 0) or overflows.  Empty weights (uniform) pass, as do any weights
// under the other losses, which do not read them.  Every road that computes
// the loss calls it first.
void check_loss_weights(const Experiment& experiment);

// Class road: the instrument's spectrum of the model on the measured
// wavelengths, normalised, compared with the measured irradiance.  Refuses
// (atomic_data/refusal.hpp), besides what the instrument and the model refuse:
// check_experiment_lengths, check_normalisation_inputs and
// check_loss_weights before the simulation, AnalyticNorm of a spectrum that
// is 0 everywhere after it, and a simulated spectrum or a loss that comes out
// NaN or infinite (models/finite_results.hpp) unless a measured value is
// itself not finite (NaN in, NaN out).  MaxNorm divides a spectrum whose
// largest value is 0 by 1.
double loss_func(const Experiment& experiment);

}  // namespace corvane
