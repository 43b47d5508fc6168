#pragma once
// Abstract instrument: turns a plasma model's emission into the spectrum a
// spectrometer records on a wavelength grid (nm, ascending).
#include <memory>

#include <Eigen/Dense>

#include "models/plasma_model.hpp"

namespace corvane {

class Instrument {
public:
    // One value per entry of wavelengths, in the same order.  The instrument
    // checks its inputs first (the grid, its own settings, the model:
    // models/grid_checks.hpp, models/line_checks.hpp) and refuses in plain
    // texts (atomic_data/refusal.hpp); a refusal inside one part of it (a
    // ChemCam detector) is placed there.
    virtual Eigen::VectorXd calculate_spectrum(const Eigen::VectorXd& wavelengths, const PlasmaModel& model) const = 0;
    // Independent copy (std::make_shared of the concrete class).
    virtual std::shared_ptr<Instrument> clone() const = 0;
    virtual ~Instrument() = default;

protected:
    Instrument() = default;
    Instrument(const Instrument&) = default;
    Instrument& operator=(const Instrument&) = default;
};

// The class road's spectrum: instrument.calculate_spectrum, refused where it
// comes out NaN or infinite (models/finite_results.hpp) under the name of the
// quantity ("the spectrum", "the simulated spectrum" of loss).
Eigen::VectorXd spectrum_of(const Instrument& instrument, const Eigen::VectorXd& wavelengths, const PlasmaModel& model,
                            const char* quantity);

}  // namespace corvane
