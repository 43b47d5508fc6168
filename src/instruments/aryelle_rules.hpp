#pragma once
// The size rules of Aryelle, in one place: the step of the fine grid it
// integrates on (the model's step, also resolving its Gaussian where it is
// narrowest), no kernel beside the grid, and the products its quadrature forms
// (each sample times the fine points of its window), with what a refusal of
// either says to do.  Both roads build the grid here.
#include <cstdint>
#include <string>

#include <Eigen/Dense>

#include "models/fine_grid.hpp"

namespace corvane {

class PlasmaModel;

// Fine-grid steps per standard deviation of the Aryelle Gaussian where it is
// narrowest on the requested range (at the first wavelength): the grid it
// integrates on resolves its own function (about 19 points per FWHM) as well
// as the narrowest line.
constexpr double ARYELLE_STEPS_PER_SIGMA = 8.0;

// Products the Aryelle quadrature may form in one pass: each output sample
// times the fine points of its window.  2^32, some 2 s on one core.
constexpr std::int64_t MAX_ARYELLE_PRODUCTS = std::int64_t(1) << 32;

// What Aryelle needs of the model's fine grid over the wavelengths (at least
// two): its step at most sigma(wavelengths[0]) / ARYELLE_STEPS_PER_SIGMA, no
// kernel, its width fixed, and for a call over [w0, w0 + span] at a step its
// quadrature's products within MAX_ARYELLE_PRODUCTS, counted for a remedy by
// a bound (each sample's window, 8 sigma / step points and one more for the
// grid's phase, at most the grid's points; the guard counts them exactly on
// the grid built).
class AryelleNeeds : public FineGridNeeds {
public:
    explicit AryelleNeeds(const Eigen::VectorXd& wavelengths);
    double step_bound() const override;
    std::string step_bound_words() const override;
    double kernel_extent() const override { return 0.0; }
    bool fits(double w0, double span, double step, double room) const override;

private:
    const Eigen::VectorXd& wavelengths_;
};

// The grid Aryelle integrates the plasma on (both roads): the model's fine
// grid with AryelleNeeds, refused above the size limit, and where its
// quadrature over the wavelengths would form more than MAX_ARYELLE_PRODUCTS
// products (std::length_error naming the grids), so that a call ends or is
// refused before the work (a fine grid of tiny steps puts most of itself in
// every window: the work grows as the square of its points); each refusal
// says what to do (fine_grid_remedy).  Checked before the model is evaluated.
Eigen::VectorXd aryelle_fine_grid(const PlasmaModel& model, const Eigen::VectorXd& wavelengths);

}  // namespace corvane
