// Bindings of the loss enumerations, Experiment, the optimal scale factor, the
// class-road loss and the flat-road loss.  The derivative functions have
// binding files of their own (bind_gradients.cpp, bind_per_line.cpp).
#include "python/pybind.hpp"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "entry_points/entry_points.hpp"
#include "fitting/experiment.hpp"

namespace corvane::python {
namespace {

const char* const LOSS_TYPE_DOC = R"doc(Enumeration of available loss function types for optimization.

Every loss compares the normalised simulated spectrum s with the normalised
measured spectrum e, d = s - e, summed over the wavelengths (no mean):

- L2Loss: sum of d**2.
- IntensityWeightedLoss: sum of d**2 / (w**2 + 0.05); the class-road ``loss``
  takes w from the simulated side s, ``compute_loss`` from the measured side e.
- L1Loss: sum of |d|.
- LogL2Loss: sum of (log(s + 1) - log(e + 1))**2.
- WeightedL2Loss: sum of w_i d_i**2 / (sum of w_i + 1e-30) with the
  experiment's ``loss_weights``; plain L2Loss when they are empty.  Every
  weight must be finite and >= 0 and their sum > 0 (ValueError otherwise).)doc";

const char* const NORMALIZATION_TYPE_DOC = R"doc(Enumeration of normalization strategies for spectral fitting.

The measured spectrum is always divided by its maximum; the simulated one by:

- MaxNorm: its own maximum, or 1 when that is 0 (a grid that none of the
  model's lines reaches).
- AnalyticNorm: c times the measured maximum, with c the least-squares optimal
  scale factor (see ``optimal_scale_factor``).
- OptimizedScaleNorm: the experiment's free ``scale_factor`` times the measured
  maximum; the scale factor is then a fitted parameter.

Where a divisor would be 0 the loss has no value, and ``loss``,
``compute_loss`` and the gradients of the loss raise ValueError saying why: a
measured spectrum with no positive value (all 0, all <= 0, NaN everywhere);
under AnalyticNorm a simulated spectrum that is 0 at every wavelength (c = 0);
under OptimizedScaleNorm a ``scale_factor`` that is 0 or not finite.
``compute_loss`` and the gradients simulate no continuum emission
(``include_continuum``), so on a grid that no line reaches their spectrum is
0 where that of ``loss`` is not; their message then says so.)doc";

const char* const EXPERIMENT_DOC = R"doc(Experimental configuration for gradient-based optimization.

Holds a plasma model, an instrument and the measured spectrum, with the loss
settings that compare simulation and measurement.  The experiment keeps its own
copies of the model and the instrument: later changes to the objects passed in
do not reach it, while changes made through ``plasma_model`` and
``instrument`` (live references) do.

Parameters
----------
loss_type : LossType
    How the normalised spectra are compared.
plasma_model : PlasmaModel
    Any plasma model (LTEModel, LTELayers, LTESharedLayers,
    LTETimeIntegrated, LTETwoTime); copied.
instrument : Instrument
    Any instrument (GenericSpectrometer, SlopingSpectrometer, ChemCam,
    Aryelle); copied.
true_spectrum : Spectrum
    The measured spectrum; its wavelengths (nm) are the output grid.
normalization_type : NormalizationType, optional
    Normalisation of the simulated spectrum (default MaxNorm).

Attributes
----------
scale_factor : float
    Free scale factor of OptimizedScaleNorm (1.0 after construction).
loss_weights : numpy.ndarray
    Per-pixel weights of WeightedL2Loss (empty after construction).

Example
-------
>>> model = LTEModel({"Ca": 1.0}, 10000.0, 1e23, 1e-3)
>>> instrument = GenericSpectrometer(0.05, 0.01)
>>> wl = np.linspace(390.0, 400.0, 500)
>>> measured = Spectrum(wl, instrument.calculate_spectrum(wl, model))
>>> experiment = Experiment(LossType.L2Loss, model, instrument, measured)
>>> loss(experiment)
>>> get_gradients(experiment))doc";

const char* const LOSS_WEIGHTS_DOC =
    "Per-pixel weights for WeightedL2Loss (length = spectrum length, or empty for uniform weights).\n\n"
    "Stored as given; under WeightedL2Loss every weight must be finite and >= 0 and their sum > 0, or the "
    "loss and its gradients raise ValueError before computing.";

const char* const OPTIMAL_SCALE_DOC = R"doc(Compute the analytically optimal scale factor between two spectra.

Returns c = (y_sim . y_sim) / (y_sim . y_ref + 1e-30), the factor for which
y_sim / c best matches y_ref in the least-squares sense.  Both arrays must have
the same length (ValueError otherwise).  Finite spectra whose products
overflow (values beyond about 1e154) raise ValueError; NaN in gives NaN.)doc";

const char* const COMPUTE_LOSS_DOC = R"doc(Compute loss using the Enzyme numerical pipeline.

Evaluates the experiment on the flat, differentiable pipeline (the primal of
every derivative function) and returns the loss as a float.  It differs from
``loss`` as documented: no continuum emission, LTELayers takes its elements
from its first layer, the sloping instrument clamps at 0, IntensityWeightedLoss
weights by the measured side, the maxima count from 0, and WeightedL2Loss uses
the weights only when there is one per wavelength.  What no normalisation can
divide by raises ValueError, as for ``loss`` (see NormalizationType), and so
does a loss that comes out NaN or infinite (a value that leaves double
precision on the way), unless a measured value is itself NaN or infinite: NaN
in, NaN out.)doc";

const char* const LOSS_DOC = R"doc(Calculate the loss function value for an experiment.

Simulates the spectrum with the experiment's instrument and plasma model on
the measured wavelengths, normalises both spectra by ``normalization_type``
and compares them by ``loss_type``; returns a float.  What no normalisation
can divide by raises ValueError, as for ``compute_loss`` (see
NormalizationType), and so does a simulated spectrum or a loss that comes out
NaN or infinite, unless a measured value is itself NaN or infinite.)doc";

// Equality of the classic enumerations: equal to an object of the same class
// with the same value and to an int equal to the value; unequal to anything
// else (floats, None, the other enumeration class).
template <class E>
bool enum_equals(const E& a, const py::object& other) {
    const auto va = static_cast<uint32_t>(a);
    if (py::isinstance<E>(other)) return va == static_cast<uint32_t>(other.cast<E>());
    if (PyLong_Check(other.ptr())) return py::int_(va).equal(other);
    return false;
}

// The members the classic enumeration gets besides its own: the equality
// above, and `value` as pybind11 defines it but with the signature (self, /)
// where pybind11's shows (arg0).
template <class E>
void define_value_and_equality(py::enum_<E>& cls) {
    cls.def_property_readonly(
        "value", py::cpp_function([](E v) { return static_cast<uint32_t>(v); }, py::is_method(cls), py::pos_only()));
    // pybind11's class-level __doc__ and __members__ (static properties), their
    // getters likewise named (cls) instead of (arg0).
    const py::object doc = cls.attr("__dict__")["__doc__"].attr("fget");
    cls.def_property_readonly_static(
        "__doc__",
        py::cpp_function([doc](const py::object& c) -> py::str { return doc(c); }, py::arg("cls"), py::pos_only()));
    const py::object members = cls.attr("__dict__")["__members__"].attr("fget");
    cls.def_property_readonly_static("__members__",
                                     py::cpp_function([members](const py::object& c) -> py::dict { return members(c); },
                                                      py::arg("cls"), py::pos_only()));
    cls.attr("__eq__") = py::cpp_function([](const E& a, const py::object& b) { return enum_equals(a, b); },
                                          py::name("__eq__"), py::is_method(cls), py::arg("other"));
    cls.attr("__ne__") = py::cpp_function([](const E& a, const py::object& b) { return !enum_equals(a, b); },
                                          py::name("__ne__"), py::is_method(cls), py::arg("other"));
}

// A live reference to an object the experiment holds through a shared
// pointer: the Python object shares ownership, so replacing the experiment's
// member cannot free it under Python's feet; it also keeps the experiment
// alive.  Both are held by the callback of a weak reference to the returned
// object: when that object dies, the callback drops the weak reference, and
// with it the callback and what it holds.
template <class T>
py::object live_reference(const std::shared_ptr<T>& held, py::handle owner) {
    py::object obj = py::cast(held.get(), py::return_value_policy::reference);
    py::cpp_function release(
        [share = held, keep = py::reinterpret_borrow<py::object>(owner)](py::handle weakref) { weakref.dec_ref(); });
    py::weakref(obj, release).release();
    return obj;
}

Eigen::VectorXd copy_weights(const Experiment& e) { return e.loss_weights; }

}  // namespace

void register_enums(py::module_& m) {
    py::enum_<LossType> loss_type(m, "LossType", LOSS_TYPE_DOC);
    loss_type.value("L2Loss", LossType::L2Loss)
        .value("IntensityWeightedLoss", LossType::IntensityWeightedLoss)
        .value("L1Loss", LossType::L1Loss)
        .value("LogL2Loss", LossType::LogL2Loss)
        .value("WeightedL2Loss", LossType::WeightedL2Loss)
        .export_values();
    define_value_and_equality(loss_type);

    py::enum_<NormalizationType> norm_type(m, "NormalizationType", NORMALIZATION_TYPE_DOC);
    norm_type.value("MaxNorm", NormalizationType::MaxNorm)
        .value("AnalyticNorm", NormalizationType::AnalyticNorm)
        .value("OptimizedScaleNorm", NormalizationType::OptimizedScaleNorm)
        .export_values();
    define_value_and_equality(norm_type);
}

void register_experiment(py::module_& m) {
    py::class_<Experiment> experiment(m, "Experiment", EXPERIMENT_DOC);
    experiment.def(py::init<LossType, const PlasmaModel&, const Instrument&, const Spectrum&, NormalizationType>(),
                   py::arg("loss_type"), py::arg("plasma_model"), py::arg("instrument"), py::arg("true_spectrum"),
                   py::arg("normalization_type") = NormalizationType::MaxNorm);
    def_named_property(
        experiment, "loss_type", [](const Experiment& e) { return e.loss_type; },
        [](Experiment& e, LossType v) { e.loss_type = v; });
    def_named_property(
        experiment, "normalization_type", [](const Experiment& e) { return e.normalization_type; },
        [](Experiment& e, NormalizationType v) { e.normalization_type = v; });
    def_named_property(
        experiment, "plasma_model",
        [](py::handle self) { return live_reference(self.cast<Experiment&>().plasma_model, self); },
        [](Experiment& e, const PlasmaModel& model) { e.set_plasma_model(model); });
    def_named_property(
        experiment, "instrument",
        [](py::handle self) { return live_reference(self.cast<Experiment&>().instrument, self); },
        [](Experiment& e, const Instrument& inst) { e.set_instrument(inst); });
    def_named_property(
        experiment, "true_spectrum", [](Experiment& e) -> Spectrum& { return e.true_spectrum; },
        [](Experiment& e, const Spectrum& s) { e.true_spectrum = s; }, py::return_value_policy::reference_internal);
    def_named_field(experiment, "scale_factor", &Experiment::scale_factor);
    def_named_property(
        experiment, "loss_weights", &copy_weights, [](Experiment& e, const Eigen::VectorXd& w) { e.loss_weights = w; },
        LOSS_WEIGHTS_DOC);
    experiment
        .def("get_plasma_model",
             [](py::handle self) { return live_reference(self.cast<Experiment&>().plasma_model, self); })
        .def("get_instrument",
             [](py::handle self) { return live_reference(self.cast<Experiment&>().instrument, self); });
}

void register_scale_factor(py::module_& m) {
    m.def("optimal_scale_factor", named("optimal_scale_factor", &checked_optimal_scale_factor), OPTIMAL_SCALE_DOC,
          py::arg("y_sim"), py::arg("y_ref"), py::pos_only());
}

void register_flat_loss(py::module_& m) {
    m.def("compute_loss", named("compute_loss", &compute_loss), COMPUTE_LOSS_DOC, py::arg("experiment"),
          py::pos_only());
}

void register_loss(py::module_& m) {
    m.def("loss", named("loss", &loss_func), LOSS_DOC, py::arg("experiment"), py::pos_only());
}

}  // namespace corvane::python
