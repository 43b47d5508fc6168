// Jacobian entries of LTETwoTimeTraits with the four instruments.
#include "derivatives/jacobian/tangent_pass.hpp"

CORVANE_JACOBIAN_MODEL(two_time, TWO_TIME, corvane::LTETwoTimeTraits)
