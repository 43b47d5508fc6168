#pragma once
// Jacobian of the flat pipeline's simulated spectrum with respect to the
// parameter vector.
#include <Eigen/Dense>

#include "fitting/experiment.hpp"

namespace corvane {

// n_out x n_params, column-major: entry (i, j) = d y_sim[i] / d params[j], in
// the slot order of the parameter vector.  Parameters the pipeline never
// reads (the free scale factor, the first three slots of the time-resolved
// models) give zero columns.
Eigen::MatrixXd get_jacobian(const Experiment& experiment);

}  // namespace corvane
