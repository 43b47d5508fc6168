/*
 * Computes a Voigt-broadened instrument spectrum. calculate_spectrum runs the grid, width and line
 * checks, then hands off to voigt_instrument_spectrum, which sizes a fine grid and kernel,
 * evaluates the model's irradiance on that grid, and lets voigt_step convolve it and sample it at
 * the requested wavelengths.
 */
#include "instruments/generic_spectrometer.hpp"

#include <vector>

#include "atomic_data/settings.hpp"
#include "instruments/instrument_kernels.hpp"
#include "instruments/voigt_rules.hpp"
#include "instruments/voigt_step.hpp"
#include "models/grid_checks.hpp"
#include "models/line_checks.hpp"

namespace corvane {

Eigen::VectorXd GenericSpectrometer::calculate_spectrum(const Eigen::VectorXd& wavelengths,
                                                        const PlasmaModel& model) const {
    check_wavelength_grid(wavelengths);
    check_voigt_widths(sigma, gamma, wavelengths, model);
    check_model_and_lines(model, Populations::line_list);
    // The line range comes from the requested wavelengths, not the fine grid.
    return voigt_instrument_spectrum(sigma, gamma, wavelengths, model, lines_of(wavelengths));
}

Eigen::VectorXd voigt_instrument_spectrum(double sigma, double gamma, const Eigen::VectorXd& wavelengths,
                                          const PlasmaModel& model, const physics::LineRange& lines) {
    // The grid and the kernel are sized and checked before the model is evaluated.
    const VoigtGrid g = voigt_grid(model, wavelengths, sigma, gamma, checked_accuracy());
    const Eigen::VectorXd irr = irradiance_on(model, g.fine, lines);
    // A mutable copy, because the same buffer is handed to voigt_step twice.
    std::vector<double> convolved(irr.data(), irr.data() + irr.size());
    // The fine grid's origin and step locate each requested wavelength; the kernel spectrum has
    // fft_length entries.
    const VoigtStepConstants constants{g.fine[0], g.step, g.kernel.spectrum->data(), g.kernel.fft_length};
    Eigen::VectorXd out(wavelengths.size());
    voigt_step<double>(constants, convolved, convolved, wavelengths.data(), wavelengths.size(), nullptr, out.data());
    return out;
}

// The copy carries sigma and gamma into the new instance.
std::shared_ptr<Instrument> GenericSpectrometer::clone() const { return std::make_shared<GenericSpectrometer>(*this); }

}  // namespace corvane
