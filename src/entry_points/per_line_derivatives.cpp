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

// The block of one per-line call, its entry, and a run of it: the parameter
// vector, a copy of the active per-line array and its zeroed shadow, which
// the run returns; null pointers stand for empty arrays.
struct PerLineCall {
    const Experiment& experiment;
    EnzymeConstData cd;

    PerLineCall(const Experiment& e, BlockUse use) : experiment(e), cd(build_const_data(e, use)) {}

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

    // body(params, active, shadow) with the A_ki (aki_active) or the Stark
    // multipliers active; the shadow it fills, refused where it is not
    // finite (against the adjoint of a product, where there is one).
    template <class Body>
    std::vector<double> run(bool aki_active, const std::vector<double>* adjoint, Body&& body) const {
        std::vector<double> params = build_parameter_vector(experiment, cd);
        std::vector<double> active = aki_active ? cd.aki : cd.stark_mult;
        std::vector<double> shadow(active.size(), 0.0);
        body(params, active, shadow);
        require_finite_per_line(experiment, cd, shadow.data(), adjoint ? adjoint->data() : nullptr);
        return shadow;
    }

    static Eigen::VectorXd result(const std::vector<double>& shadow) {
        return Eigen::Map<const Eigen::VectorXd>(shadow.data(), static_cast<Eigen::Index>(shadow.size()));
    }
};

}  // namespace

std::vector<double> get_aki_gradient_impl(const Experiment& experiment) {
    const PerLineCall call(experiment, BlockUse::loss);
    const AkiGradEntry f = call.entry(aki_grad_entry(call.cd.model_kind, call.cd.instrument_kind));
    return call.run(true, nullptr,
                    [&](std::vector<double>& params, std::vector<double>& active, std::vector<double>& shadow) {
                        telling_the_continuum(experiment, [&] {
                            f(params.data(), PerLineCall::data(active), PerLineCall::data(shadow),
                              PerLineCall::data(call.cd.stark_mult), &call.cd);
                        });
                    });
}

Eigen::VectorXd get_aki_gradient(const Experiment& experiment) {
    return PerLineCall::result(get_aki_gradient_impl(experiment));
}

Eigen::VectorXd spectrum_vjp_aki(const Experiment& experiment, const Eigen::VectorXd& adjoint) {
    const PerLineCall call(experiment, BlockUse::spectrum);
    std::vector<double> a = call.adjoint_copy(adjoint);
    const AkiVjpEntry f = call.entry(aki_vjp_entry(call.cd.model_kind, call.cd.instrument_kind));
    return PerLineCall::result(
        call.run(true, &a, [&](std::vector<double>& params, std::vector<double>& active, std::vector<double>& shadow) {
            std::vector<double> each = a, y_scratch(a.size(), 0.0);
            f(params.data(), PerLineCall::data(active), PerLineCall::data(shadow),
              PerLineCall::data(call.cd.stark_mult), &call.cd, PerLineCall::data(each), PerLineCall::data(y_scratch));
        }));
}

Eigen::VectorXd get_stark_gradient(const Experiment& experiment) {
    const PerLineCall call(experiment, BlockUse::loss);
    const StarkGradEntry f = call.entry(stark_grad_entry(call.cd.model_kind, call.cd.instrument_kind));
    return PerLineCall::result(call.run(
        false, nullptr, [&](std::vector<double>& params, std::vector<double>& active, std::vector<double>& shadow) {
            telling_the_continuum(experiment, [&] {
                f(params.data(), PerLineCall::data(call.cd.aki), PerLineCall::data(active), PerLineCall::data(shadow),
                  &call.cd);
            });
        }));
}

Eigen::VectorXd spectrum_vjp_stark(const Experiment& experiment, const Eigen::VectorXd& adjoint) {
    const PerLineCall call(experiment, BlockUse::spectrum);
    std::vector<double> a = call.adjoint_copy(adjoint);
    const StarkVjpEntry f = call.entry(stark_vjp_entry(call.cd.model_kind, call.cd.instrument_kind));
    return PerLineCall::result(
        call.run(false, &a, [&](std::vector<double>& params, std::vector<double>& active, std::vector<double>& shadow) {
            std::vector<double> each = a, y_scratch(a.size(), 0.0);
            f(params.data(), PerLineCall::data(call.cd.aki), PerLineCall::data(active), PerLineCall::data(shadow),
              &call.cd, PerLineCall::data(each), PerLineCall::data(y_scratch));
        }));
}

}  // namespace corvane
