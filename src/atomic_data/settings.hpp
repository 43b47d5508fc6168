#pragma once
// Per-line multipliers and the process-wide numeric settings.
#include <string>
#include <unordered_map>
#include <vector>

namespace corvane {

using PerIonValues = std::unordered_map<std::string, std::vector<double>>;

void set_aki_multipliers(const PerIonValues& multipliers);
void reset_aki();
void set_stark_multipliers(const PerIonValues& multipliers);
void reset_stark();
PerIonValues get_aki_values();
PerIonValues get_aki_accuracies();
PerIonValues get_stark_multipliers();

void set_accuracy(double accuracy);
double get_accuracy();  // 1e-5 until set
void set_fine_samples_per_fwhm(double samples);
double get_fine_samples_per_fwhm();  // 5.0 until set

// The settings as a computation reads them.  The setters store any value; a
// value that no computation can use is refused here, when it is read, with
// std::invalid_argument naming the setting: an accuracy that is
// NaN, a fine_samples_per_fwhm that is NaN, infinite or negative.  Accuracy
// >= 1 (no line passes) and 0 samples (the input spacing sets the fine grid)
// keep their meaning; -0 samples are read as 0.
double checked_accuracy();
double checked_fine_samples_per_fwhm();

}  // namespace corvane
