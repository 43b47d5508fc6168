#include "instruments/chemcam.hpp"

#include "instruments/generic_spectrometer.hpp"
#include "instruments/instrument_kernels.hpp"

namespace corvane {

Eigen::VectorXd ChemCam::calculate_spectrum(const Eigen::VectorXd& wavelengths, const PlasmaModel& model) const {
    check_wavelength_grid(wavelengths, "ChemCam::calculate_spectrum");
    Eigen::VectorXd out = Eigen::VectorXd::Zero(wavelengths.size());
    const double scales[3] = {1.0, scale_vio, scale_visnir};
    for (std::size_t r = 0; r < CHEMCAM_CCD_TABLE.size(); ++r) {
        const CCDSpec& ccd = CHEMCAM_CCD_TABLE[r];
        const auto [first, last] = ccd_index_range(wavelengths, ccd);
        if (first < 0) continue;  // no sample on this detector: no model evaluation
        const GenericSpectrometer detector(ccd.fwhm * SIGMA_PER_FWHM, 0.0);
        if (first == last) {
            // A single sample: simulate the two-point grid [lambda, lambda + FWHM]
            // and keep the value at lambda.
            Eigen::VectorXd pair(2);
            pair << wavelengths[first], wavelengths[first] + ccd.fwhm;
            out[first] = detector.calculate_spectrum(pair, model)[0] * scales[r];
            continue;
        }
        const Eigen::VectorXd spec = detector.calculate_spectrum(wavelengths.segment(first, last - first + 1), model);
        for (Eigen::Index k = 0; k <= last - first; ++k) out[first + k] = spec[k] * scales[r];
    }
    return out;
}

std::shared_ptr<Instrument> ChemCam::clone() const { return std::make_shared<ChemCam>(*this); }

}  // namespace corvane
