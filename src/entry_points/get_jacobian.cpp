// get_jacobian: forward passes over the parameter vector's unit seeds,
// JACOBIAN_BLOCK seeds per pass.
#include "entry_points/entry_points.hpp"

#include <algorithm>
#include <vector>

#include "derivatives/jacobian/jacobian_entries.hpp"
#include "entry_points/finite_outputs.hpp"
#include "fitting/block_builder.hpp"
#include "instruments/chemcam_rules.hpp"

namespace corvane {

namespace {

// The Jacobian of the block at these parameters.
Eigen::MatrixXd jacobian_of(const Experiment& experiment, const EnzymeConstData& cd, std::vector<double> params) {
    const int64_t n_params = cd.n_params;
    const int64_t n_out = cd.n_out;
    Eigen::MatrixXd jac = Eigen::MatrixXd::Zero(n_out, n_params);
    const JacobianEntry entry = jacobian_entry(cd.model_kind, cd.instrument_kind);
    if (!entry || !jacobian_block_entry(cd.model_kind, cd.instrument_kind))
        return jac;  // no pipeline for these kinds: zero columns

    // One block pass per JACOBIAN_BLOCK columns, the last of the narrowest
    // width that holds the columns left (jacobian_block_width); its zero seeds
    // behind the columns skip the transforms.  A single remaining column takes
    // the single entry, whose model evaluation carries one tangent instead of
    // a block's (the same column, bit for bit).
    constexpr int64_t K = static_cast<int64_t>(JACOBIAN_BLOCK);
    std::vector<double> y_sim(static_cast<std::size_t>(n_out));
    std::vector<double> seeds(static_cast<std::size_t>(K * n_params));
    std::vector<double> tangents;  // a pass with idle seeds: all its tangents
    for (int64_t j = 0; j < n_params;) {
        const int64_t columns = std::min(K, n_params - j);
        // A ChemCam scale's refusal counts this pass's columns: its bound is
        // named where no pass after it holds others.
        const auto pass = [&](auto&& run) {
            naming_the_scale(run, [&](const std::vector<double>&) { return j + columns == n_params; });
        };
        if (columns == 1) {
            std::fill(seeds.begin(), seeds.begin() + n_params, 0.0);
            seeds[static_cast<std::size_t>(j)] = 1.0;
            pass([&] {
                entry(params.data(), seeds.data(), cd.aki.data(), cd.stark_mult.data(), &cd, y_sim.data(), &jac(0, j));
            });
            break;
        }
        const std::size_t width = jacobian_block_width(static_cast<std::size_t>(columns));
        const JacobianBlockEntry block = jacobian_block_entry(cd.model_kind, cd.instrument_kind, width);
        std::fill(seeds.begin(), seeds.end(), 0.0);
        for (int64_t k = 0; k < columns; ++k) seeds[static_cast<std::size_t>(k * n_params + j + k)] = 1.0;
        // Column j of the column-major result is n_out contiguous values: a
        // pass without idle seeds writes its tangents there directly.
        const int64_t idle = static_cast<int64_t>(width) - columns;
        if (idle > 0) tangents.resize(static_cast<std::size_t>(static_cast<int64_t>(width) * n_out));
        double* dy = idle > 0 ? tangents.data() : &jac(0, j);
        pass([&] { block(params.data(), seeds.data(), cd.aki.data(), cd.stark_mult.data(), &cd, y_sim.data(), dy); });
        if (idle > 0) std::copy(tangents.begin(), tangents.begin() + columns * n_out, &jac(0, j));
        j += columns;
    }
    require_finite_jacobian(experiment, cd, jac);
    return jac;
}

}  // namespace

Eigen::MatrixXd get_jacobian(const Experiment& experiment) {
    const EnzymeConstData cd = build_const_data(experiment, BlockUse::spectrum);
    return jacobian_of(experiment, cd, build_parameter_vector(experiment, cd));
}

}  // namespace corvane
