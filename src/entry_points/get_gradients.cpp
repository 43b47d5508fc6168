// get_gradients: the parameter gradient of the flat pipeline's loss by name.
#include <map>
#include <string>
#include <vector>

#include "derivatives/reverse/reverse_entries.hpp"
#include "entry_points/entry_points.hpp"
#include "entry_points/finite_outputs.hpp"
#include "entry_points/refusals.hpp"
#include "fitting/block_builder.hpp"

namespace corvane {

std::map<std::string, double> get_gradients(const Experiment& experiment) {
    const EnzymeConstData cd = build_const_data(experiment);
    // Names in slot order, so names[i] labels d_params[i].
    const std::vector<std::string> names = build_parameter_names(experiment, cd);
    const ParamGradEntry entry = param_grad_entry(cd.model_kind, cd.instrument_kind);
    // A null entry means the table has no row for these kinds, so the kinds are refused before any
    // parameter vector is built.
    if (!entry) throw_unknown_kinds(cd.model_kind, cd.instrument_kind);
    std::vector<double> params = build_parameter_vector(experiment, cd);
    // Zero-filled shadow of the parameter vector, which the entry fills with dL/dparams.
    std::vector<double> d_params(static_cast<std::size_t>(cd.n_params), 0.0);
    telling_the_continuum(experiment,
                          [&] { entry(params.data(), d_params.data(), cd.aki.data(), cd.stark_mult.data(), &cd); });
    require_finite_parameter_gradient(experiment, cd, d_params.data());
    std::map<std::string, double> result;
    // Map keys sort by name; two slots with the same name would keep the later slot's value.
    for (std::size_t i = 0; i < names.size(); ++i) result[names[i]] = d_params[i];
    return result;
}

}  // namespace corvane
