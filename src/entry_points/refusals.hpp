#pragma once
// The loss kernel and its adjoints refuse a divisor that no normalisation can
// use with std::domain_error, in words that name no function (they cannot know
// which public function runs them); the entry points put their own name in
// front, as the block builder's messages have it.  A simulated spectrum that
// is 0 everywhere under AnalyticNorm may be 0 only because the flat road
// leaves out the continuum of a model whose include_continuum is on, while the
// class road (loss, calculate_spectrum) has it: the entry points then say so.
#include <stdexcept>
#include <string>
#include <utility>

#include "fitting/experiment.hpp"
#include "fitting/losses.hpp"

namespace corvane {

template <class F>
decltype(auto) naming_refusals(const char* who, const Experiment& experiment, F&& run) {
    try {
        return std::forward<F>(run)();
    } catch (const ZeroSimulatedSpectrum& refused) {
        std::string text = std::string(who) + ": " + refused.what();
        if (!experiment.plasma_model->continuum_elements().empty())
            text +=
                ". The model adds continuum emission (include_continuum), but the differentiable road "
                "(compute_loss and the derivative functions) leaves out the continuum: it simulates the lines "
                "alone, and they give 0 at every wavelength of this grid (loss and calculate_spectrum include the "
                "continuum)";
        throw std::domain_error(text);
    } catch (const std::domain_error& refused) {
        throw std::domain_error(std::string(who) + ": " + refused.what());
    }
}

}  // namespace corvane
