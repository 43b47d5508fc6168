#pragma once
// The size rules of a Voigt instrument function convolved on the model's fine
// grid (GenericSpectrometer, and each ChemCam detector on its own range), in
// one place: the step that resolves it (its FWHM / INSTRUMENT_STEPS_PER_FWHM),
// the kernel beside the grid (compute_kernel_extent) and the points the
// transform holds (the grid and the kernel, points_needed), which the grid
// builder asks through VoigtNeeds; and the widths it can be formed with.
#include <string>

#include <Eigen/Dense>

#include "models/fine_grid.hpp"
#include "physics/constants.hpp"
#include "physics/voigt.hpp"

namespace corvane {

class PlasmaModel;

// The FWHM (nm) of the Voigt instrument function of Gaussian standard
// deviation sigma and Lorentzian half-width gamma (nm), as the grid that
// resolves it takes it (physics::voigt_fwhm).
inline double voigt_instrument_fwhm(double sigma, double gamma) {
    return physics::voigt_fwhm(physics::constants::fwhm_per_sigma * sigma, 2.0 * gamma);
}

// The fine-grid step (nm) that resolves an instrument function of this FWHM:
// FWHM / INSTRUMENT_STEPS_PER_FWHM.
double voigt_step_bound(double fwhm);

// Throws std::invalid_argument unless sigma is finite and positive and gamma
// finite and non-negative, and unless the instrument function of (sigma,
// gamma) can be resolved on a grid of doubles over the wavelengths (at least
// two, checked): a FWHM that comes out so small in double precision (sigma
// below 6.7e-163 nm with gamma 0, where its square underflows) that its
// grid's step, the FWHM / INSTRUMENT_STEPS_PER_FWHM, is 0 or gives the range
// no finite point count.  A narrow instrument whose grid has a count is the
// size guard's (build_fine_wavelength_grid).  Then unless the profile can be
// formed over the whole kernel: sigma so small beside gamma (below about
// gamma / 6.3e151) that the offsets in units of sigma square past the largest
// double within the kernel's reach, where voigt_profile would come out 0
// (the kernel cut short, or 0 everywhere and its unit sum 0 / 0); the refusal
// names the least sigma that forms it, with which the function is already
// the Lorentzian of gamma, where the call with it passes the size guards of
// its grid, kernel and transform too (the model's fine-grid step decides).
void check_voigt_widths(double sigma, double gamma, const Eigen::VectorXd& wavelengths, const PlasmaModel& model);

// What the Voigt instrument of (sigma, gamma) needs of the model's fine grid
// (models/fine_grid.hpp): its step at most voigt_step_bound(FWHM), its kernel
// of compute_kernel_extent(sigma, gamma, accuracy) beside the grid, and, where
// that bound holds the step down, an instrument function at least so wide (any
// shape: its kernel at most VOIGT_EXTENT_PER_FWHM times the FWHM).
class VoigtNeeds : public FineGridNeeds {
public:
    VoigtNeeds(double sigma, double gamma, double accuracy);
    double step_bound() const override { return bound_; }
    std::string step_bound_words() const override;
    double kernel_extent() const override { return extent_; }
    bool wider(double w0, double span, std::string& words, double& bound) const override;

private:
    double fwhm_, bound_, extent_;
};

}  // namespace corvane
