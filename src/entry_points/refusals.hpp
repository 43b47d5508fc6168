#pragma once
// The loss kernel and its adjoints refuse a divisor that no normalisation can
// use (fitting/losses.hpp), in plain texts like every refusal
// (atomic_data/refusal.hpp).  A simulated spectrum that is 0 everywhere under
// AnalyticNorm may be 0 only because the flat road leaves out the continuum
// of a model whose include_continuum is on, while the class road (loss,
// calculate_spectrum) has it: the entry points that compute a loss then say
// so after the refusal's text.
#include <stdexcept>
#include <string>
#include <utility>

#include "atomic_data/refusal.hpp"
#include "fitting/experiment.hpp"
#include "fitting/losses.hpp"

namespace corvane {

template <class F>
decltype(auto) telling_the_continuum(const Experiment& experiment, F&& run) {
    try {
        return std::forward<F>(run)();
    } catch (const ZeroSimulatedSpectrum& refused) {
        if (experiment.plasma_model->continuum_elements().empty()) throw;
        throw Refused<std::domain_error>(
            refused.text() +
            ". The model adds continuum emission (include_continuum), but the differentiable road (compute_loss and "
            "the derivative functions) leaves out the continuum: it simulates the lines alone, and they give 0 at "
            "every wavelength of this grid (loss and calculate_spectrum include the continuum)");
    }
}

}  // namespace corvane
