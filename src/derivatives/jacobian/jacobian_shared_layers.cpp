// Jacobian entries of LTESharedLayersTraits with the four instruments.
#include "derivatives/jacobian/tangent_pass.hpp"

CORVANE_JACOBIAN_MODEL(shared_layers, SHARED_LAYERS, corvane::LTESharedLayersTraits)
