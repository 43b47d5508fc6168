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

// Loss of an experiment by the flat road.
double compute_loss(const Experiment& experiment);

// n_out x n_params, column-major: entry (i, j) = d y_sim[i] / d params[j], in
// the slot order of the parameter vector.  Parameters the pipeline never
// reads (the free scale factor, the first three slots of the time-resolved
// models) give zero columns.
Eigen::MatrixXd get_jacobian(const Experiment& experiment);

// dL/dslot for every slot of the parameter vector, by slot name (a map, so in
// ascending byte order of the names).  Decisions are held fixed.
std::map<std::string, double> get_gradients(const Experiment& experiment);

}  // namespace corvane
