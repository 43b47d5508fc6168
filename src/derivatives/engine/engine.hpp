#pragma once
// The one reverse engine behind every reverse-mode family (parameter
// gradients, A_ki gradients and products, Stark gradients and products).
//
// run_reverse<M, I> runs, for one (model traits, instrument traits) pair:
//   1. the model forward with its record and the instrument forward with its
//      record (per CCD range for ChemCam): the primal steps with recorders,
//      so y_sim is the primal's bit for bit;
//   2. the seed: the loss adjoint with the free scale active, the loss adjoint
//      at a fixed scale, or a caller's covector on y_sim;
//   3. the instrument reverse and the model reverse, last evaluation first.
// Outputs are chosen by the request: the parameter vector (scale slots
// included), every line's A_ki, every line's Stark multiplier, in any
// combination; every output is added to, never cleared.
#include <cstdint>

#include "fitting/const_data.hpp"
#include "fitting/pipeline/kinds.hpp"

namespace corvane {

enum class ReverseSeed {
    LossFreeScale,   // dL/dy_sim, and dL/dscale into the scale slot when d_params is given
    LossFixedScale,  // dL/dy_sim with the scale held constant
    Covector,        // dy_sim = adjoint; y_scratch += y_sim
};

struct ReverseRequest {
    const double* params = nullptr;      // n_params
    const double* aki = nullptr;         // n_aki (null when there are no lines)
    const double* stark_mult = nullptr;  // n_aki
    const EnzymeConstData* cd = nullptr;
    double* d_params = nullptr;  // += d/dparams when given
    double* d_aki = nullptr;     // += d/dA_ki when given
    double* d_stark = nullptr;   // += d/dstark_mult when given
    ReverseSeed seed = ReverseSeed::LossFreeScale;
    const double* adjoint = nullptr;  // Covector: n_out values, unchanged
    double* y_scratch = nullptr;      // Covector: += y_sim

    // A request of these inputs with this seed and no output yet.
    static ReverseRequest of(const double* params, const double* aki, const double* stark_mult,
                             const EnzymeConstData* cd, ReverseSeed seed) {
        ReverseRequest r;
        r.params = params;
        r.aki = aki;
        r.stark_mult = stark_mult;
        r.cd = cd;
        r.seed = seed;
        return r;
    }
    ReverseRequest& covector(const double* a, double* scratch) {
        adjoint = a;
        y_scratch = scratch;
        return *this;
    }
};

// Defined in engine_impl.hpp and instantiated once per pair (engine_<model>.cpp).
template <class M, class I>
void run_reverse(const ReverseRequest& request);

#define CORVANE_DECLARE_REVERSE_ENGINE_(mt, it, M, I) \
    extern template void ::corvane::run_reverse<M, I>(const ::corvane::ReverseRequest&);
CORVANE_FOR_EACH_PAIR(CORVANE_DECLARE_REVERSE_ENGINE_)
#undef CORVANE_DECLARE_REVERSE_ENGINE_

// The request with one more output.
inline ReverseRequest with_params(ReverseRequest r, double* d_params) {
    r.d_params = d_params;
    return r;
}
inline ReverseRequest with_aki(ReverseRequest r, double* d_aki) {
    r.d_aki = d_aki;
    return r;
}
inline ReverseRequest with_stark(ReverseRequest r, double* d_stark) {
    r.d_stark = d_stark;
    return r;
}

// run_reverse of the experiment block's pair; std::logic_error outside the list.
void run_reverse_for(const ReverseRequest& request);

}  // namespace corvane
