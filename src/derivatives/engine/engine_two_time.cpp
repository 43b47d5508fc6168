// The reverse engine of LTETwoTimeTraits with every instrument.
#include "derivatives/engine/engine_impl.hpp"

CORVANE_INSTRUMENT_KINDS(CORVANE_INSTANTIATE_REVERSE_ENGINE, ::corvane::LTETwoTimeTraits)
