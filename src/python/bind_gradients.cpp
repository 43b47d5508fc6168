// Bindings of the derivatives with respect to the parameter vector: the
// gradient of the loss and the Jacobian of the spectrum.
#include "python/pybind.hpp"

#include "entry_points/entry_points.hpp"

namespace corvane::python {
namespace {

const char* const GET_GRADIENTS_DOC = R"doc(Calculate gradients using Enzyme reverse-mode AD (recommended default).

Differentiates the loss of the flat pipeline (the value ``compute_loss``
returns) in one reverse pass and returns a dict from parameter name to
d loss / d parameter: the model's parameters, then ``scale_factor`` under
OptimizedScaleNorm, then ``scale_vio`` and ``scale_visnir`` for ChemCam.  The
keys come in ascending byte order of the names (capital letters, such as
element symbols, first), not in the column order of ``get_jacobian`` (which
follows ``get_parameter_names()``): look the values up by name.  Decisions
(the fine grid, which lines pass the accuracy threshold, profile windows,
clamps at 0, the maximum of MaxNorm) are held fixed.  The
temperature, electron_density and length of LTETimeIntegrated and LTETwoTime
are not read by the pipeline and get 0.)doc";

const char* const GET_JACOBIAN_DOC = R"doc(Compute the Jacobian matrix of the forward model output w.r.t. parameters.

Differentiates the flat pipeline (the spectrum behind ``compute_loss``) in
forward mode and returns a float64 array J of shape (n_wavelengths, n_params)
in column-major order, J[i, j] = d y_sim[i] / d params[j]: rows follow the
wavelengths of ``true_spectrum``, columns the parameter vector: the model's
parameters in the order of ``plasma_model.get_parameter_names()``, then
``scale_factor`` under OptimizedScaleNorm, then ``scale_vio`` and
``scale_visnir`` for ChemCam.  ``get_gradients`` returns the same parameters
in another order, ascending byte order of the names (element symbols first).
Columns of parameters the spectrum does not depend on (``scale_factor``;
temperature, electron_density and length of LTETimeIntegrated and
LTETwoTime) are zero.  Decisions (the fine grid, which lines pass the
accuracy threshold, profile windows, clamps at 0) are held fixed, so central
differences of ``calculate_spectrum`` agree only where they stay put: with
``set_accuracy(0.0)`` and a fine grid that follows the output grid
(``set_fine_samples_per_fwhm(0.05)``).)doc";

}  // namespace

void register_parameter_gradient(py::module_& m) {
    m.def("get_gradients", &get_gradients, GET_GRADIENTS_DOC, py::arg("experiment"), py::pos_only());
}

void register_jacobian(py::module_& m) {
    m.def("get_jacobian", &get_jacobian, GET_JACOBIAN_DOC, py::arg("experiment"), py::pos_only());
}

}  // namespace corvane::python
