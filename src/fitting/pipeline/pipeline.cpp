// What the flat pipeline's dispatch throws for kinds outside the list.
#include <stdexcept>
#include <string>

#include "fitting/pipeline/kinds.hpp"

namespace corvane {

void throw_unknown_kinds(int32_t model_kind, int32_t instrument_kind) {
    throw std::logic_error("no flat pipeline for model kind " + std::to_string(model_kind) + " and instrument kind " +
                           std::to_string(instrument_kind));
}

}  // namespace corvane
