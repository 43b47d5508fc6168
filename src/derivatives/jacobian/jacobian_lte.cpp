// Jacobian entries of LTEModelTraits with the four instruments.
#include "derivatives/jacobian/tangent_pass.hpp"

CORVANE_JACOBIAN_MODEL(lte, LTE, corvane::LTEModelTraits)
