// Dispatch of the reverse engine over the experiment block's kinds.
#include "derivatives/engine/engine.hpp"

namespace corvane {

void run_reverse_for(const ReverseRequest& request) {
    dispatch_pipeline(request.cd->model_kind, request.cd->instrument_kind, [&](auto model, auto instrument) {
        run_reverse<decltype(model), decltype(instrument)>(request);
    });
}

}  // namespace corvane
