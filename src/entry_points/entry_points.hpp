#pragma once
// Entry points of the flat pipeline and its derivatives: each builds the
// constant-data block and the parameter vector of an experiment, dispatches on
// (model kind, instrument kind) to one entry of its family and converts the
// result.
#include <map>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "fitting/experiment.hpp"

namespace corvane {

// Simulated spectrum of an experiment by the flat road (n_out values).
std::vector<double> flat_spectrum(const Experiment& experiment);

// Loss of an experiment by the flat road.  It and the gradients of the loss
// (get_gradients, get_aki_gradient, get_stark_gradient) refuse what no
// normalisation can divide by (fitting/losses.hpp) and WeightedL2Loss weights
// that are not finite and >= 0 with a positive sum; the Jacobian and the
// vector-Jacobian products read no measured value
// and no weight and refuse none of it.  Every function here refuses a result
// that comes out NaN or infinite, naming the entry at fault
// (entry_points/finite_outputs.hpp), unless an input it reads and does not
// refuse is itself not finite (a measured value, the adjoint).
double compute_loss(const Experiment& experiment);

// n_out x n_params, column-major: entry (i, j) = d y_sim[i] / d params[j], in
// the slot order of the parameter vector.  Parameters the pipeline never
// reads (the free scale factor, the first three slots of the time-resolved
// models) give zero columns.
Eigen::MatrixXd get_jacobian(const Experiment& experiment);

// dL/dslot for every slot of the parameter vector, by slot name (a map, so in
// ascending byte order of the names).  Decisions are held fixed.
std::map<std::string, double> get_gradients(const Experiment& experiment);

// dL/dA_ki of every line, in line order (n_aki values); the decisions,
// among them the accuracy threshold set by the strongest line, are held.
std::vector<double> get_aki_gradient_impl(const Experiment& experiment);
Eigen::VectorXd get_aki_gradient(const Experiment& experiment);

// J_A^T adjoint (n_aki values): adjoint holds one value per output wavelength;
// std::runtime_error "adjoint length (m) must equal n_out (n)" otherwise
// (after the block's own checks).  Every refusal here is a plain text
// (atomic_data/refusal.hpp): the binding puts the public name in front.
Eigen::VectorXd spectrum_vjp_aki(const Experiment& experiment, const Eigen::VectorXd& adjoint);

// dL/dstark_mult of every line, in line order (n_aki values).
Eigen::VectorXd get_stark_gradient(const Experiment& experiment);

// J_m^T adjoint (n_aki values), with the length check of spectrum_vjp_aki.
Eigen::VectorXd spectrum_vjp_stark(const Experiment& experiment, const Eigen::VectorXd& adjoint);

}  // namespace corvane
