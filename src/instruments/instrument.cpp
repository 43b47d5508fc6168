/*
 * Computes an instrument's spectrum and refuses any NaN or infinite value, naming the caller's
 * quantity in the refusal.
 */
#include "instruments/instrument.hpp"

#include "models/finite_results.hpp"

namespace corvane {

Eigen::VectorXd spectrum_of(const Instrument& instrument, const Eigen::VectorXd& wavelengths, const PlasmaModel& model,
                            const char* quantity) {
    return finite_on_grid(instrument.calculate_spectrum(wavelengths, model), wavelengths, quantity);
}

}  // namespace corvane
