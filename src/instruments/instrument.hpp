#pragma once
// Abstract instrument: turns a plasma model's emission into the spectrum a
// spectrometer records on a wavelength grid (nm, ascending).
#include <memory>
#include <string>

#include <Eigen/Dense>

#include "models/plasma_model.hpp"

namespace corvane {

class Instrument {
public:
    // One value per entry of wavelengths, in the same order.  Refusals begin
    // with "<class>::calculate_spectrum".
    virtual Eigen::VectorXd calculate_spectrum(const Eigen::VectorXd& wavelengths, const PlasmaModel& model) const = 0;
    // Independent copy (std::make_shared of the concrete class).
    virtual std::shared_ptr<Instrument> clone() const = 0;
    virtual ~Instrument() = default;
    // The same spectrum for a public function that runs the instrument on the
    // user's behalf (loss): its refusals begin with who, the name called.
    virtual Eigen::VectorXd calculate_spectrum(const Eigen::VectorXd& wavelengths, const PlasmaModel& model,
                                               const std::string& who) const = 0;

protected:
    Instrument() = default;
    Instrument(const Instrument&) = default;
    Instrument& operator=(const Instrument&) = default;
};

}  // namespace corvane
