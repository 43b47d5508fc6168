#include "instruments/chemcam.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include "atomic_data/refusal.hpp"
#include "instruments/chemcam_rules.hpp"
#include "instruments/generic_spectrometer.hpp"
#include "instruments/instrument_kernels.hpp"
#include "models/grid_checks.hpp"
#include "models/line_checks.hpp"
#include "physics/constants.hpp"

namespace corvane {

Eigen::VectorXd ChemCam::calculate_spectrum(const Eigen::VectorXd& wavelengths, const PlasmaModel& model) const {
    check_wavelength_grid(wavelengths);
    check_chemcam_scales(scale_vio, scale_visnir);
    check_model_and_lines(model, Populations::line_list);
    Eigen::VectorXd out = Eigen::VectorXd::Zero(wavelengths.size());
    const DetectorScales scales{1.0, scale_vio, scale_visnir};
    for (std::size_t r = 0; r < CHEMCAM_CCD_TABLE.size(); ++r) {
        const CCDSpec& ccd = CHEMCAM_CCD_TABLE[r];
        const auto [first, last] = ccd_index_range(wavelengths, ccd);
        if (first < 0) continue;  // no sample on this detector: no model evaluation
        // Each detector is a generic spectrometer of its own width; its refusals are placed in it.
        const double sigma = ccd.fwhm * physics::constants::sigma_per_fwhm;
        const Eigen::VectorXd detector_spectrum = within_detector(ccd, [&]() -> Eigen::VectorXd {
            // The detector takes the lines of its own wavelengths' range.
            if (first == last) {
                // A single sample: simulate the two-point grid [lambda, lambda + FWHM]
                // with the lines at lambda and keep the value at lambda.
                Eigen::VectorXd pair(2);
                pair << wavelengths[first], wavelengths[first] + ccd.fwhm;
                const physics::LineRange at_sample{wavelengths[first], wavelengths[first]};
                return voigt_instrument_spectrum(sigma, 0.0, pair, model, at_sample).head(1);
            }
            const Eigen::VectorXd detector = wavelengths.segment(first, last - first + 1);
            return voigt_instrument_spectrum(sigma, 0.0, detector, model, lines_of(detector));
        });
        const Eigen::Index n = last - first + 1;
        for (Eigen::Index k = 0; k < n; ++k) out[first + k] = detector_spectrum[k] * scales[r];
        try {
            check_scaled_samples(
                r, scales[r], out.data() + first, n, [&](std::int64_t k) { return detector_spectrum[k]; },
                wavelengths.data() + first, first);
        } catch (ScaledSampleRefusal& refused) {
            // The products are all this road forms: their bound runs the call
            // where no later detector, not computed, holds samples.
            bool later = false;
            for (std::size_t q = r + 1; q < CHEMCAM_CCD_TABLE.size(); ++q)
                later = later || ccd_index_range(wavelengths, CHEMCAM_CCD_TABLE[q]).first >= 0;
            if (!later) refused.keep_spectrum(out.data(), out.size());
            refused.refuse([](const std::vector<double>&) { return true; });
        }
    }
    return out;
}

std::shared_ptr<Instrument> ChemCam::clone() const { return std::make_shared<ChemCam>(*this); }

}  // namespace corvane
