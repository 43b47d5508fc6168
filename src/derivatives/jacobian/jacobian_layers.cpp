// Tangent passes of LTELayersTraits with every instrument.
#include "derivatives/jacobian/tangent_pass.hpp"

CORVANE_INSTRUMENT_KINDS(CORVANE_INSTANTIATE_TANGENT_PASSES, ::corvane::LTELayersTraits)
