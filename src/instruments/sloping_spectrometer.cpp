#include "instruments/sloping_spectrometer.hpp"

#include <vector>

#include "atomic_data/settings.hpp"
#include "instruments/instrument_kernels.hpp"
#include "instruments/sloping_rules.hpp"
#include "instruments/sloping_step.hpp"
#include "models/line_checks.hpp"

namespace corvane {

Eigen::VectorXd SlopingSpectrometer::calculate_spectrum(const Eigen::VectorXd& wavelengths,
                                                        const PlasmaModel& model) const {
    const SlopingLaw law = sloping_law(wavelengths, fwhm_slope, fwhm_intercept);
    check_model_and_lines(model, Populations::line_list);
    // The transformed grid resolves the narrowest line as the model's fine
    // grid does; its sizes are checked before the model is evaluated.
    const SlopingGrid grid =
        build_sloping_grid(wavelengths, law, model.fine_grid_parts(wavelengths), checked_accuracy());
    Eigen::VectorXd lam(grid.points);
    sloping_points(grid, lam.data());
    const Eigen::VectorXd irr = irradiance_on(model, lam, lines_of(wavelengths));
    const auto kernel = sloping_kernel_spectrum(grid);
    // The step the flat pipeline runs, without its clamp: negative values are
    // returned as they are.
    const SlopingStepConstants constants{law.a, law.b, lam.data(), grid.points, kernel->data(), grid.fft_length};
    std::vector<double> deconvolved;
    Eigen::VectorXd out(wavelengths.size());
    sloping_step<double>(constants, irr.data(), deconvolved, wavelengths.data(), wavelengths.size(), SlopingClamp::none,
                         out.data());
    return out;
}

std::shared_ptr<Instrument> SlopingSpectrometer::clone() const { return std::make_shared<SlopingSpectrometer>(*this); }

}  // namespace corvane
