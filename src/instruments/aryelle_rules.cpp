// The size rules of Aryelle: its fine grid and its quadrature's products.
#include "instruments/aryelle_rules.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "atomic_data/number_text.hpp"
#include "instruments/aryelle_quadrature.hpp"
#include "models/grid_checks.hpp"
#include "models/plasma_model.hpp"

namespace corvane {

namespace {

// Sigma grows with wavelength because the slope is positive; the step bound is taken at
// wavelengths[0].
double first_sigma(const Eigen::VectorXd& wavelengths) {
    return aryelle_sigma(ARYELLE_SIGMA_SLOPE, ARYELLE_SIGMA_INTERCEPT, wavelengths[0]);
}

// The products of Aryelle's quadrature for a call over the wavelengths within
// [w0, w0 + span] on a fine grid from w0 in steps of `step`, at most (above).
double products_within(const Eigen::VectorXd& wavelengths, double span, double step) {
    // An upper bound on the products over [w0, w0 + span], used to judge a candidate grid before
    // it is built; aryelle_fine_grid counts exactly afterwards.
    const double w0 = wavelengths[0], end = w0 + span;
    const double grid = grid_points(span, step);
    double products = 0.0;
    // The loop stops at the first wavelength past w0 + span, so only the leading wavelengths
    // within the span are counted.
    for (Eigen::Index i = 0; i < wavelengths.size() && wavelengths[i] <= end; ++i) {
        const double sigma = aryelle_sigma(ARYELLE_SIGMA_SLOPE, ARYELLE_SIGMA_INTERCEPT, wavelengths[i]);
        // Each window holds at most 8 sigma / step points plus one for the grid's phase, capped at
        // the grid's points. At 500 nm, sigma = 6.3984e-5 * 500 + 0.0033232 = 0.0353152 nm, and at
        // step sigma / 8 this gives floor(64) + 2 = 66.
        products += std::min(std::floor(8.0 * sigma / step) + 2.0, grid);
    }
    return products;
}

// The quadrature's products as its size guard counts them.
Size products(double count) {
    // The count is judged against MAX_ARYELLE_PRODUCTS, both for a candidate grid in fits() and
    // for the built grid in aryelle_fine_grid.
    Size size{"the quadrature", count, static_cast<double>(MAX_ARYELLE_PRODUCTS)};
    size.forms = "would form";
    size.units = "products";
    size.whole = true;
    return size;
}

}  // namespace

AryelleNeeds::AryelleNeeds(const Eigen::VectorXd& wavelengths) : wavelengths_(wavelengths) {}

double AryelleNeeds::step_bound() const { return first_sigma(wavelengths_) / ARYELLE_STEPS_PER_SIGMA; }

std::string AryelleNeeds::step_bound_words() const {
    return "Aryelle's standard deviation at the first wavelength (" + short_number(first_sigma(wavelengths_)) +
           " nm) / " + number_text(ARYELLE_STEPS_PER_SIGMA);
}

// A candidate grid is accepted only if the base needs and the product bound both hold.
bool AryelleNeeds::fits(double w0, double span, double step, double room) const {
    return FineGridNeeds::fits(w0, span, step, room) && products(products_within(wavelengths_, span, step)).fits();
}

Eigen::VectorXd aryelle_fine_grid(const PlasmaModel& model, const Eigen::VectorXd& wavelengths) {
    require_two_wavelengths(wavelengths);
    const AryelleNeeds needs(wavelengths);
    Eigen::VectorXd fine = model.build_fine_wavelength_grid(wavelengths, needs);
    const std::int64_t n_out = wavelengths.size(), n_fine = fine.size();
    // The exact count is the sum of window points on the grid actually built, the same windows the
    // quadrature later uses.
    check_size(products(static_cast<double>(aryelle_window_points(wavelengths.data(), n_out, ARYELLE_SIGMA_SLOPE,
                                                                  ARYELLE_SIGMA_INTERCEPT, fine.data(), n_fine))),
               [&] {
                   // Step 0 with fewer than two points, since aryelle_grid_step divides by n_fine
                   // - 1.
                   const double step = n_fine >= 2 ? aryelle_grid_step(fine.data(), n_fine) : 0.0;
                   FineGridParts parts = model.fine_grid_parts(wavelengths);
                   parts.bound = needs.step_bound();
                   return ": each of the " + std::to_string(n_out) +
                          " wavelengths is integrated over the points of the fine grid (" + std::to_string(n_fine) +
                          " points in steps of " + number_text(step) +
                          " nm) within 4 standard deviations of the instrument's Gaussian; wavelengths are in nm" +
                          fine_grid_remedy(parts, wavelengths[0], wavelengths[n_out - 1] - wavelengths[0], needs);
               });
    return fine;
}

}  // namespace corvane
