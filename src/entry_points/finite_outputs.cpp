// The flat road's results that are not finite, refused with the entry at fault.
#include "entry_points/finite_outputs.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "atomic_data/databases.hpp"
#include "atomic_data/number_text.hpp"
#include "fitting/block_builder.hpp"
#include "models/finite_results.hpp"

namespace corvane {
namespace {

// Whether the loss's own inputs are finite (the block refuses every other).
bool measured_values_finite(const EnzymeConstData& cd) { return all_finite(cd.y_exp.data(), cd.n_out); }

// " for line <k> (<ion> line <i>, <wavelength> nm)": k in line order, i within its ion.
std::string line_entry(const Experiment& experiment, const EnzymeConstData& cd, int64_t k) {
    // Indexed by each group's element_index to name the line's ion.
    const std::vector<std::string> elements = get_model_element_names(experiment);
    int64_t first = 0;
    // Walks the groups, with first as the line index where each group starts; e.g. groups of 3 and
    // 2 lines and k = 4: the first group gives first = 3, then k falls in the second group with i
    // = 1.
    for (const physics::IonLineData& group : cd.ion_line_groups) {
        const int64_t count = static_cast<int64_t>(group.lines.size());
        if (k < first + count) {
            const int64_t i = k - first;
            // The stage is offset by one before conversion, so stage 0 prints as ion I.
            const std::string ion = elements[static_cast<std::size_t>(group.element_index)] + " " +
                                    to_roman(static_cast<unsigned>(group.stage) + 1u);
            return " for line " + std::to_string(k) + " (" + ion + " line " + std::to_string(i) + ", " +
                   number_text(group.lines[static_cast<std::size_t>(i)].wavelength) + " nm)";
        }
        first += count;
    }
    // A k past every group is named by its index alone.
    return " for line " + std::to_string(k);
}

}  // namespace

void require_finite_parameter_gradient(const Experiment& experiment, const EnzymeConstData& cd,
                                       const double* gradient) {
    // Nothing to refuse if every slot is finite; if a measured value is not finite, a non-finite
    // gradient is expected and passes.
    if (all_finite(gradient, cd.n_params) || !measured_values_finite(cd)) return;
    require_finite("the gradient", gradient, cd.n_params, [&](int64_t i) {
        // i is the slot index, named through the parameter names in slot order.
        return " for parameter '" + build_parameter_names(experiment, cd)[static_cast<std::size_t>(i)] + "'";
    });
}

// No measured-value exemption: the Jacobian reads no measured value.
void require_finite_jacobian(const Experiment& experiment, const EnzymeConstData& cd, const Eigen::MatrixXd& jacobian) {
    require_finite("the Jacobian", jacobian.data(), jacobian.size(), [&](int64_t i) {
        // Column-major flat index i = column * n_out + row; e.g. n_out = 100 and i = 250 give
        // column 2, row 50.
        const int64_t column = i / cd.n_out, row = i % cd.n_out;
        return " in column " + std::to_string(column) + " ('" +
               build_parameter_names(experiment, cd)[static_cast<std::size_t>(column)] + "')" +
               wavelength_entry(cd.out_wavelengths.data(), row, "row");
    });
}

void require_finite_per_line(const Experiment& experiment, const EnzymeConstData& cd, const double* values,
                             const double* adjoint) {
    if (all_finite(values, cd.n_aki)) return;
    // A product passes if its adjoint is not all finite, a gradient if a measured value is not.
    if (adjoint ? !all_finite(adjoint, cd.n_out) : !measured_values_finite(cd)) return;
    require_finite(adjoint ? "the product" : "the gradient", values, cd.n_aki,
                   [&](int64_t k) { return line_entry(experiment, cd, k); });
}

}  // namespace corvane
