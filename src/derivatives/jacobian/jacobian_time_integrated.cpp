// Jacobian entries of LTETimeIntegratedTraits with the four instruments.
#include "derivatives/jacobian/tangent_pass.hpp"

CORVANE_JACOBIAN_MODEL(time_integrated, TIME_INTEGRATED, corvane::LTETimeIntegratedTraits)
