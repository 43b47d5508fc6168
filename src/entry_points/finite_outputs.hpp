#pragma once
// The flat road's result checks, under the rule of models/finite_results.hpp
// (whose require_finite_loss checks the loss of both roads): a gradient, a
// Jacobian or a vector-Jacobian product that comes out
// NaN or infinite is refused (std::range_error, ValueError), naming the entry
// at fault: the parameter, the Jacobian's column and row, the line.  The
// inputs the block does not refuse are the measured values (the loss and its
// gradients: a NaN measured value gives NaN, as documented) and the adjoint
// of a product: where they are not all finite the result passes as it is.
#include <cstdint>

#include <Eigen/Dense>

#include "fitting/const_data.hpp"
#include "fitting/experiment.hpp"

namespace corvane {

// A gradient of the loss with respect to the parameter vector (n_params
// values in slot order), named by slot.
void require_finite_parameter_gradient(const Experiment& experiment, const EnzymeConstData& cd, const double* gradient);

// The Jacobian (n_out x n_params, column-major), named by column and row.
void require_finite_jacobian(const Experiment& experiment, const EnzymeConstData& cd, const Eigen::MatrixXd& jacobian);

// A per-line result (n_aki values in line order), named by line: the
// gradient of the loss (adjoint null) or the product with the adjoint
// (n_out values).
void require_finite_per_line(const Experiment& experiment, const EnzymeConstData& cd, const double* values,
                             const double* adjoint = nullptr);

}  // namespace corvane
