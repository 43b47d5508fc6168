#pragma once
// Reverse passes of the flat pipeline's loss kernel (pipeline_loss_kernel):
// the seeds of every reverse-mode family that differentiates the loss.
#include <cstdint>

namespace corvane {

// Adds dL/dy_sim (seed 1) into dy_sim[0 .. n_out) and returns dL/dscale with
// the free scale factor active (0.0 for every normalisation but
// OptimizedScaleNorm, and for n_out = 0, which adds nothing).  Decisions are
// the primal's: the measured maximum is constant, MaxNorm's simulated maximum
// passes its derivative to the first sample that reaches it, L1's |d| has
// derivative +1 at d = 0 (NaN where d is NaN).  The divisors the loss kernel
// refuses (fitting/losses.hpp: no positive measured value, a zero or
// non-finite OptimizedScaleNorm divisor, AnalyticNorm of a spectrum 0
// everywhere) throw its std::domain_error before anything is added; other
// non-finite values propagate.  An n_out larger than a vector of doubles can
// hold throws std::length_error before any array is read.
double adjoint_pipeline_loss_kernel(const double* y_sim, double* dy_sim, int64_t n_out, const double* y_exp,
                                    int32_t normalization_type, int32_t loss_type, const double* loss_weights,
                                    double scale, int64_t n_weights);

// The same dL/dy_sim with the scale held constant; nothing is returned.
void adjoint_pipeline_loss_kernel_fixed_scale(const double* y_sim, double* dy_sim, int64_t n_out, const double* y_exp,
                                              int32_t normalization_type, int32_t loss_type, const double* loss_weights,
                                              double scale, int64_t n_weights);

}  // namespace corvane
