#include "instruments/chemcam.hpp"

#include <string>

#include "instruments/generic_spectrometer.hpp"
#include "instruments/instrument_kernels.hpp"
#include "models/line_checks.hpp"
#include "models/model_checks.hpp"

namespace corvane {

namespace {
const char* const OWN_NAME = "ChemCam::calculate_spectrum";
}  // namespace

Eigen::VectorXd ChemCam::calculate_spectrum(const Eigen::VectorXd& wavelengths, const PlasmaModel& model) const {
    return calculate_spectrum(wavelengths, model, OWN_NAME);
}

Eigen::VectorXd ChemCam::calculate_spectrum(const Eigen::VectorXd& wavelengths, const PlasmaModel& model,
                                            const std::string& caller) const {
    const char* const who = caller.c_str();
    // A detector's errors name it after the caller: "ChemCam::calculate_spectrum, VIO detector (...)", and for
    // a public function that runs the instrument "loss: ChemCam, VIO detector (...)", as compute_loss has it.
    const std::string detectors = caller == OWN_NAME ? caller : caller + ": ChemCam";
    check_wavelength_grid(wavelengths, who);
    check_model_and_lines(model, who, Populations::line_list);
    Eigen::VectorXd out = Eigen::VectorXd::Zero(wavelengths.size());
    const double scales[3] = {1.0, scale_vio, scale_visnir};
    for (std::size_t r = 0; r < CHEMCAM_CCD_TABLE.size(); ++r) {
        const CCDSpec& ccd = CHEMCAM_CCD_TABLE[r];
        const auto [first, last] = ccd_index_range(wavelengths, ccd);
        if (first < 0) continue;  // no sample on this detector: no model evaluation
        // Each detector is a generic spectrometer of its own width; errors name the detector.
        const double sigma = ccd.fwhm * SIGMA_PER_FWHM;
        const std::string detector = ccd_caller(detectors, ccd);
        if (first == last) {
            // A single sample: simulate the two-point grid [lambda, lambda + FWHM]
            // and keep the value at lambda.
            Eigen::VectorXd pair(2);
            pair << wavelengths[first], wavelengths[first] + ccd.fwhm;
            out[first] = voigt_instrument_spectrum(sigma, 0.0, pair, model, detector)[0] * scales[r];
            continue;
        }
        const Eigen::VectorXd spec =
            voigt_instrument_spectrum(sigma, 0.0, wavelengths.segment(first, last - first + 1), model, detector);
        for (Eigen::Index k = 0; k <= last - first; ++k) out[first + k] = spec[k] * scales[r];
    }
    return out;
}

std::shared_ptr<Instrument> ChemCam::clone() const { return std::make_shared<ChemCam>(*this); }

}  // namespace corvane
