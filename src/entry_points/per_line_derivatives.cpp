// The per-line derivative entry points: gradients of the loss and products
// with the Jacobian of the spectrum, with respect to every line's A_ki or
// Stark-width multiplier.
#include <stdexcept>
#include <string>
#include <vector>

#include "derivatives/reverse/reverse_entries.hpp"
#include "entry_points/entry_points.hpp"
#include "entry_points/finite_outputs.hpp"
#include "entry_points/refusals.hpp"
#include "fitting/block_builder.hpp"

namespace corvane {
namespace {

// The block, the parameter vector, a copy of the active per-line array and
// its zeroed shadow; null pointers stand for empty arrays.
struct PerLineCall {
    EnzymeConstData cd;
    std::vector<double> params;
    std::vector<double> active;
    std::vector<double> shadow;

    PerLineCall(const Experiment& experiment, bool aki_active, BlockUse use)
        : cd(build_const_data(experiment, use)),
          params(build_parameter_vector(experiment, cd)),
          active(aki_active ? cd.aki : cd.stark_mult),
          shadow(active.size(), 0.0) {}

    static double* data(std::vector<double>& v) { return v.empty() ? nullptr : v.data(); }
    static const double* data(const std::vector<double>& v) { return v.empty() ? nullptr : v.data(); }

    template <class Entry>
    Entry entry(Entry found) const {
        if (!found) throw_unknown_kinds(cd.model_kind, cd.instrument_kind);
        return found;
    }

    // The adjoint copy after the length check (text kept as callers rely on it).
    std::vector<double> adjoint_copy(const Eigen::VectorXd& adjoint) const {
        if (adjoint.size() != cd.n_out)
            throw Refused<std::runtime_error>("adjoint length (" + std::to_string(adjoint.size()) +
                                              ") must equal n_out (" + std::to_string(cd.n_out) + ")");
        return std::vector<double>(adjoint.data(), adjoint.data() + adjoint.size());
    }

    Eigen::VectorXd result() const {
        return Eigen::Map<const Eigen::VectorXd>(shadow.data(), static_cast<Eigen::Index>(shadow.size()));
    }
};

}  // namespace

std::vector<double> get_aki_gradient_impl(const Experiment& experiment) {
    PerLineCall call(experiment, true, BlockUse::loss);
    const AkiGradEntry f = call.entry(aki_grad_entry(call.cd.model_kind, call.cd.instrument_kind));
    telling_the_continuum(experiment, [&] {
        f(call.params.data(), PerLineCall::data(call.active), PerLineCall::data(call.shadow),
          PerLineCall::data(call.cd.stark_mult), &call.cd);
    });
    require_finite_per_line(experiment, call.cd, call.shadow.data());
    return call.shadow;
}

Eigen::VectorXd get_aki_gradient(const Experiment& experiment) {
    const std::vector<double> g = get_aki_gradient_impl(experiment);
    return Eigen::Map<const Eigen::VectorXd>(g.data(), static_cast<Eigen::Index>(g.size()));
}

Eigen::VectorXd spectrum_vjp_aki(const Experiment& experiment, const Eigen::VectorXd& adjoint) {
    PerLineCall call(experiment, true, BlockUse::spectrum);
    std::vector<double> a = call.adjoint_copy(adjoint);
    std::vector<double> y_scratch(a.size(), 0.0);
    const AkiVjpEntry f = call.entry(aki_vjp_entry(call.cd.model_kind, call.cd.instrument_kind));
    f(call.params.data(), PerLineCall::data(call.active), PerLineCall::data(call.shadow),
      PerLineCall::data(call.cd.stark_mult), &call.cd, PerLineCall::data(a), PerLineCall::data(y_scratch));
    require_finite_per_line(experiment, call.cd, call.shadow.data(), a.data());
    return call.result();
}

Eigen::VectorXd get_stark_gradient(const Experiment& experiment) {
    PerLineCall call(experiment, false, BlockUse::loss);
    const StarkGradEntry f = call.entry(stark_grad_entry(call.cd.model_kind, call.cd.instrument_kind));
    telling_the_continuum(experiment, [&] {
        f(call.params.data(), PerLineCall::data(call.cd.aki), PerLineCall::data(call.active),
          PerLineCall::data(call.shadow), &call.cd);
    });
    require_finite_per_line(experiment, call.cd, call.shadow.data());
    return call.result();
}

Eigen::VectorXd spectrum_vjp_stark(const Experiment& experiment, const Eigen::VectorXd& adjoint) {
    PerLineCall call(experiment, false, BlockUse::spectrum);
    std::vector<double> a = call.adjoint_copy(adjoint);
    std::vector<double> y_scratch(a.size(), 0.0);
    const StarkVjpEntry f = call.entry(stark_vjp_entry(call.cd.model_kind, call.cd.instrument_kind));
    f(call.params.data(), PerLineCall::data(call.cd.aki), PerLineCall::data(call.active),
      PerLineCall::data(call.shadow), &call.cd, PerLineCall::data(a), PerLineCall::data(y_scratch));
    require_finite_per_line(experiment, call.cd, call.shadow.data(), a.data());
    return call.result();
}

}  // namespace corvane
