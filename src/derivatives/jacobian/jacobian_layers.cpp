// Jacobian entries of LTELayersTraits with the four instruments.
#include "derivatives/jacobian/tangent_pass.hpp"

CORVANE_JACOBIAN_MODEL(layers, LAYERS, corvane::LTELayersTraits)
