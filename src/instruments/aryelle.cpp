#include "instruments/aryelle.hpp"

#include "instruments/instrument_kernels.hpp"
#include "models/line_checks.hpp"
#include "models/model_checks.hpp"
#include "physics/line_emission.hpp"

namespace corvane {

Eigen::VectorXd Aryelle::calculate_spectrum(const Eigen::VectorXd& wavelengths, const PlasmaModel& model) const {
    return calculate_spectrum(wavelengths, model, "Aryelle::calculate_spectrum");
}

Eigen::VectorXd Aryelle::calculate_spectrum(const Eigen::VectorXd& wavelengths, const PlasmaModel& model,
                                            const std::string& caller) const {
    const char* const who = caller.c_str();
    const Eigen::Index n = wavelengths.size();
    check_wavelength_values(wavelengths, who);  // fewer than two wavelengths give zeros
    check_model_and_lines(model, who, Populations::emission);
    const Eigen::VectorXd irr = irradiance_on(model, wavelengths, who);
    Eigen::VectorXd out = Eigen::VectorXd::Zero(n);
    if (n < 2) return out;
    for (Eigen::Index i = 0; i + 1 < n; ++i) {
        const double centre = wavelengths[i];
        const double sigma = ARYELLE_SIGMA_SLOPE * centre + ARYELLE_SIGMA_INTERCEPT;
        const auto [lo, hi] = open_window(wavelengths, centre, 4.0 * sigma);
        for (Eigen::Index j = lo + 1; j < hi; ++j) {
            out[i] += (voigt_profile(centre - wavelengths[j - 1], sigma, 0.0) * irr[j - 1] +
                       voigt_profile(centre - wavelengths[j], sigma, 0.0) * irr[j]) *
                      (wavelengths[j] - wavelengths[j - 1]) * 0.5;
        }
    }
    return out;
}

std::shared_ptr<Instrument> Aryelle::clone() const { return std::make_shared<Aryelle>(); }

}  // namespace corvane
