#pragma once
// Three CCD spectrometers (UV, VIO, VISNIR; CHEMCAM_CCD_TABLE) with Gaussian
// instrument functions, each simulated as a GenericSpectrometer on the output
// samples inside its range.  Samples outside every range are 0.
#include "instruments/instrument.hpp"

namespace corvane {

class ChemCam : public Instrument {
public:
    double scale_vio = 1.0;     // relative intensity of the VIO CCD (UV is 1)
    double scale_visnir = 1.0;  // relative intensity of the VISNIR CCD

    ChemCam() = default;

    Eigen::VectorXd calculate_spectrum(const Eigen::VectorXd& wavelengths, const PlasmaModel& model) const override;
    std::shared_ptr<Instrument> clone() const override;
};

}  // namespace corvane
