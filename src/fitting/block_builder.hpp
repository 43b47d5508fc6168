#pragma once
// Building the constant-data block and the flat parameter vector of an
// experiment: the class road's objects turned into the flat pipeline's input.
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "fitting/const_data.hpp"
#include "fitting/experiment.hpp"

namespace corvane {

// Element names of the experiment's model in ascending byte order (the first
// layer's for LTELayers).
std::vector<std::string> get_model_element_names(const Experiment& experiment);

// What the caller computes from the block: the loss (compute_loss and the
// gradients of the loss), which normalises the measured spectrum, or the
// spectrum alone (the Jacobian and the vector-Jacobian products), which reads
// only the measured wavelengths.
enum class BlockUse { loss, spectrum };

// The block for an experiment.  Throws std::invalid_argument (ValueError) for a
// grid of fewer than two, non-finite or not strictly ascending wavelengths, for
// instrument widths that are not finite and positive, and for counts above the
// instrument size limit; the length errors of check_experiment_lengths; for
// BlockUse::loss, what check_normalisation_inputs refuses (a measured spectrum
// with no positive value, an unusable OptimizedScaleNorm scale factor) and
// what check_loss_weights refuses (WeightedL2Loss weights); and
// passes through table lookups (std::out_of_range).  These are the flat
// road's input checks, all made here before anything is computed; they
// refuse in plain texts (atomic_data/refusal.hpp), a ChemCam detector's
// placed in it.
EnzymeConstData build_const_data(const Experiment& experiment, BlockUse use = BlockUse::loss);

// Length of the model's block of the parameter vector (0 outside the table).
int64_t model_block_length(const EnzymeConstData& data);

// Parameter vector in slot order: model block, then scale_factor under
// OptimizedScaleNorm, then scale_vio and scale_visnir for ChemCam.
std::vector<double> build_parameter_vector(const Experiment& experiment, const EnzymeConstData& data);

// Slot names of the parameter vector, in slot order.
std::vector<std::string> build_parameter_names(const Experiment& experiment, const EnzymeConstData& data);

}  // namespace corvane
