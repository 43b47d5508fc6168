// Process-wide numeric settings.  Calculations read them through the getters
// every time they run; nothing caches them.
#include "atomic_data/settings.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "atomic_data/number_text.hpp"
#include "atomic_data/refusal.hpp"

namespace corvane {

namespace {
double accuracy_threshold = 1e-5;    // relative peak threshold of line emission and kernels
double fine_samples_per_fwhm = 5.0;  // fine-grid samples per narrowest Voigt FWHM
}  // namespace

void set_accuracy(double accuracy) { accuracy_threshold = accuracy; }
double get_accuracy() { return accuracy_threshold; }
void set_fine_samples_per_fwhm(double samples) { fine_samples_per_fwhm = samples; }
double get_fine_samples_per_fwhm() { return fine_samples_per_fwhm; }

double checked_accuracy() {
    const double value = get_accuracy();
    if (std::isnan(value))
        throw Refused<std::invalid_argument>(
            "the setting accuracy (set_accuracy) is nan; it must be a number, a fraction of the highest line peak "
            "(1e-05 by default)");
    return value;
}

double checked_fine_samples_per_fwhm() {
    const double value = get_fine_samples_per_fwhm();
    if (!(std::isfinite(value) && value >= 0.0))
        throw Refused<std::invalid_argument>("the setting fine_samples_per_fwhm (set_fine_samples_per_fwhm) is " +
                                             number_text(value) + "; it must be finite and >= 0 (5 by default)");
    // -0 passes as 0 (no finer step than the input spacing): the step, the
    // narrowest FWHM over it, would be -inf.
    return value == 0.0 ? 0.0 : value;
}

}  // namespace corvane
