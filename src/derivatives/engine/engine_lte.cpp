// The reverse engine of LTEModelTraits with every instrument.
#include "derivatives/engine/engine_impl.hpp"

CORVANE_INSTRUMENT_KINDS(CORVANE_INSTANTIATE_REVERSE_ENGINE, ::corvane::LTEModelTraits)
