// Bindings of the per-line derivatives: gradients of the loss and
// vector-Jacobian products of the spectrum with respect to every line's
// Einstein coefficient A_ki and Stark-width multiplier.
#include "python/pybind.hpp"

#include "entry_points/entry_points.hpp"

namespace corvane::python {
namespace {

// Help text of get_aki_gradient. The other three docstrings refer to its paragraph on line order,
// so the promised order can change only if this text and the entry point change together.
const char* const GET_AKI_GRADIENT_DOC = R"doc(Gradient of the loss w.r.t. every per-line Einstein coefficient A_ji.

Differentiates the loss of the flat pipeline (``compute_loss``) in one reverse
pass with the per-line A_ki active and returns a float64 array of shape
(n_aki,): d loss / d A_ki of every line the model's elements contribute, on
the grid or not, in line order: elements in ascending symbol order (for
LTELayers those of its first layer), their ion stages that have lines from the
neutral one up (at most min(Z - 1, 5) of them), each stage's lines in file
order (the order of ``get_aki_values()``).  The scale factor of
OptimizedScaleNorm is held fixed.  Decisions (which lines pass the accuracy
threshold, profile windows, clamps at 0) are held fixed, so a line with
A_ki = 0 gets 0.

Parameters
----------
experiment : Experiment
    The experiment whose flat-pipeline loss is differentiated (not changed).

Returns
-------
numpy.ndarray of shape (n_aki,), in s (loss per unit A_ki).)doc";

// Help text of spectrum_vjp_aki. n_out is taken from the experiment's true spectrum, so the caller
// sizes the adjoint by those wavelengths, not by any model grid.
const char* const SPECTRUM_VJP_AKI_DOC = R"doc(Vector-Jacobian product against the Aki Jacobian:
returns J_A^T adjoint, the transposed Jacobian of the simulated spectrum with
respect to every line's A_ki times the adjoint, in one Enzyme reverse pass.

Parameters
----------
experiment : Experiment
    The experiment whose flat-pipeline spectrum is differentiated.
adjoint : array_like
    One value per output wavelength (n_out = len(true_spectrum.wavelengths)).

Returns
-------
numpy.ndarray of shape (n_aki,): sum_i adjoint[i] d y_sim[i] / d A_ki, in the
line order of ``get_aki_gradient``.  An adjoint whose length is not n_out
raises RuntimeError.)doc";

// Help text of get_stark_gradient. It has the same length n_aki and the same line order as the
// A_ki results, so index i of either array names the same line.
const char* const GET_STARK_GRADIENT_DOC = R"doc(Gradient of the loss w.r.t. every per-line Stark FWHM multiplier
via Enzyme reverse-mode AD.

Returns a float64 array of shape (n_aki,): d loss / d stark_mult of every line,
in the line order of ``get_aki_gradient``.  A multiplier scales the line's
Lorentzian width only (not its shift).  The scale factor of
OptimizedScaleNorm and every decision (lines kept, profile windows, clamps at
0) are held fixed; a line that adds nothing to the spectrum gets 0.

Parameters
----------
experiment : Experiment
    The experiment whose flat-pipeline loss is differentiated (not changed).

Returns
-------
numpy.ndarray of shape (n_aki,): the loss per unit multiplier.)doc";

// Help text of spectrum_vjp_stark, the Stark-multiplier counterpart of spectrum_vjp_aki with the
// same rule for the adjoint's length.
const char* const SPECTRUM_VJP_STARK_DOC = R"doc(Vector-Jacobian product against the Stark-multiplier Jacobian:
returns J_m^T adjoint, the transposed Jacobian of the simulated spectrum with
respect to every line's Stark-width multiplier times the adjoint, in one
Enzyme reverse pass.

Parameters
----------
experiment : Experiment
    The experiment whose flat-pipeline spectrum is differentiated.
adjoint : array_like
    One value per output wavelength (n_out = len(true_spectrum.wavelengths)).

Returns
-------
numpy.ndarray of shape (n_aki,) in the line order of ``get_aki_gradient``.  An
adjoint whose length is not n_out raises RuntimeError.)doc";

}  // namespace

// Binds the two A_ki entry points. Each callable goes through named with its Python name, so a
// refusal raised below reaches Python as its standard exception with that name in front, e.g.
// "get_aki_gradient: ...".
void register_aki_functions(py::module_& m) {
    // py::pos_only after the last argument makes every argument positional-only:
    // get_aki_gradient(exp) works, while get_aki_gradient(experiment=exp) raises TypeError.
    m.def("get_aki_gradient", named("get_aki_gradient", &get_aki_gradient), GET_AKI_GRADIENT_DOC, py::arg("experiment"),
          py::pos_only());
    // The binding does not check the adjoint's length. The RuntimeError for a wrong length comes
    // from below the binding, still carrying the "spectrum_vjp_aki: " prefix if it is a refusal.
    m.def("spectrum_vjp_aki", named("spectrum_vjp_aki", &spectrum_vjp_aki), SPECTRUM_VJP_AKI_DOC, py::arg("experiment"),
          py::arg("adjoint"), py::pos_only());
}

// Binds the Stark counterparts the same way. module.cpp calls this late in its fixed order, after
// the database functions, not next to register_aki_functions.
void register_stark_functions(py::module_& m) {
    // Same naming and positional-only rule as get_aki_gradient.
    m.def("get_stark_gradient", named("get_stark_gradient", &get_stark_gradient), GET_STARK_GRADIENT_DOC,
          py::arg("experiment"), py::pos_only());
    // As with spectrum_vjp_aki, the binding does not check the adjoint's length.
    m.def("spectrum_vjp_stark", named("spectrum_vjp_stark", &spectrum_vjp_stark), SPECTRUM_VJP_STARK_DOC,
          py::arg("experiment"), py::arg("adjoint"), py::pos_only());
}

}  // namespace corvane::python
