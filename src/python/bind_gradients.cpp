// Bindings of the derivatives with respect to the parameter vector: the
// gradient of the loss and the Jacobian of the spectrum.
#include "python/pybind.hpp"

#include "entry_points/entry_points.hpp"

namespace corvane::python {
namespace {

// The statements about key order and zero entries here must stay true together with
// GET_JACOBIAN_DOC, since each docstring refers to the other's names and columns.
const char* const GET_GRADIENTS_DOC = R"doc(Calculate gradients using Enzyme reverse-mode AD (recommended default).

Differentiates the loss of the flat pipeline (the value ``compute_loss``
returns) in one reverse pass and returns a dict from parameter name to
d loss / d parameter, one entry per column of ``get_jacobian`` under that
column's name (see there: for LTELayers not every name of
``get_parameter_names()`` has one).  The keys come in ascending byte order
of the names (capital letters, such as element symbols, first), not in the
column order: look the values up by name.  Decisions
(the fine grid, which lines pass the accuracy threshold, profile windows,
clamps at 0, the maximum of MaxNorm) are held fixed.  The
temperature, electron_density and length of LTETimeIntegrated and LTETwoTime
are not read by the pipeline and get 0.)doc";

// Trace of the docstring's example: layer 0 ({"Ca"}) gives temperature, electron_density, length
// and Ca, so 4 names. Layer 1 adds Fe as well, so 5 names and 9 in all. Columns take the first
// layer's symbols for every layer, so 4 + 4 = 8. Keep this text in step with GET_GRADIENTS_DOC,
// which points here for the names.
const char* const GET_JACOBIAN_DOC = R"doc(Compute the Jacobian matrix of the forward model output w.r.t. parameters.

Differentiates the flat pipeline (the spectrum behind ``compute_loss``) in
forward mode and returns a float64 array J of shape (n_wavelengths, n_params)
in column-major order, J[i, j] = d y_sim[i] / d params[j]: rows follow the
wavelengths of ``true_spectrum``, columns the parameter vector.  Its names,
in column order: those of ``plasma_model.get_parameter_names()`` in that
order, except for LTELayers, whose every layer takes the element symbols of
its first layer (``layer_<i>_<symbol>`` of an element the first layer lacks
has no column, and a later layer that lacks an element of the first raises
IndexError); then ``scale_factor`` under OptimizedScaleNorm; then
``scale_vio`` and ``scale_visnir`` for ChemCam.  So LTELayers([{"Ca": 1.0},
{"Ca": 0.5, "Fe": 0.5}], ...) has 9 parameter names and 8 columns
(no ``layer_1_Fe``).  The keys of ``get_gradients`` are these names, in
ascending byte order (element symbols first) instead of column order.
Columns of parameters the spectrum does not depend on (``scale_factor``;
temperature, electron_density and length of LTETimeIntegrated and
LTETwoTime) are zero.  Decisions (the fine grid, which lines pass the
accuracy threshold, profile windows, clamps at 0) are held fixed, so central
differences of ``calculate_spectrum`` agree only where they stay put: with
``set_accuracy(0.0)`` and a fine grid that follows the output grid
(``set_fine_samples_per_fwhm(0.05)``).)doc";

}  // namespace

// get_gradients becomes a module-level function whose single argument is positional-only
// (py::pos_only follows it), so get_gradients(experiment=e) raises TypeError; only
// get_gradients(e) works.
void register_parameter_gradient(py::module_& m) {
    m.def("get_gradients", named("get_gradients", &get_gradients), GET_GRADIENTS_DOC, py::arg("experiment"),
          py::pos_only());
}

// Registered like get_gradients: one positional-only argument. The column order described in
// GET_JACOBIAN_DOC is the order the get_gradients keys are named after.
void register_jacobian(py::module_& m) {
    m.def("get_jacobian", named("get_jacobian", &get_jacobian), GET_JACOBIAN_DOC, py::arg("experiment"),
          py::pos_only());
}

}  // namespace corvane::python
