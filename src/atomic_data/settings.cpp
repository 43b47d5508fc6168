// Process-wide numeric settings.  Calculations read them through the getters
// every time they run; nothing caches them.
#include "atomic_data/settings.hpp"

namespace corvane {

namespace {
double accuracy_threshold = 1e-5;    // relative peak threshold of line emission and kernels
double fine_samples_per_fwhm = 5.0;  // fine-grid samples per narrowest Voigt FWHM
}  // namespace

void set_accuracy(double accuracy) { accuracy_threshold = accuracy; }
double get_accuracy() { return accuracy_threshold; }
void set_fine_samples_per_fwhm(double samples) { fine_samples_per_fwhm = samples; }
double get_fine_samples_per_fwhm() { return fine_samples_per_fwhm; }

}  // namespace corvane
