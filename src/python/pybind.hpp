#pragma once
// Included first by every binding file: pybind11 headers and the registrars.
#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace py = pybind11;

namespace corvane::python {

// A read-write property whose accessors name their arguments in the signatures
// Python shows: the getter (self), the setter (self, value, /).  pybind11's own
// def_property and def_readwrite show arg0 for the value (and for self where
// the getter is a free function).  extra (a return value policy, a docstring)
// applies to the property as in def_property; a getter returning a reference
// needs reference_internal.
template <class Cls, class Getter, class Setter, class... Extra>
Cls& def_named_property(Cls& cls, const char* name, Getter&& get, Setter&& set, const Extra&... extra) {
    return cls.def_property(name, py::cpp_function(std::forward<Getter>(get), py::is_method(cls)),
                            py::cpp_function(std::forward<Setter>(set), py::is_method(cls), py::arg("value"),
                                             py::pos_only(), py::is_setter()),
                            extra...);
}

// def_readwrite of a field, with the accessors of def_named_property.
template <class Cls, class C, class D, class... Extra>
Cls& def_named_field(Cls& cls, const char* name, D C::*field, const Extra&... extra) {
    using T = typename Cls::type;
    return def_named_property(
        cls, name, [field](const T& self) -> const D& { return self.*field; },
        [field](T& self, const D& value) { self.*field = value; }, py::return_value_policy::reference_internal,
        extra...);
}

// The module body calls these in the fixed registration order (module.cpp);
// each family registers from its own binding file.
// bind_instruments.cpp
void register_spectrum(py::module_& m);     // Spectrum
void register_instruments(py::module_& m);  // Instrument and the four spectrometers
// bind_models.cpp
void register_models(py::module_& m);           // PlasmaModel and the five models
void register_irradiance_test(py::module_& m);  // calculate_irradiance_test
// bind_fitting.cpp
void register_enums(py::module_& m);         // LossType, NormalizationType
void register_experiment(py::module_& m);    // Experiment
void register_scale_factor(py::module_& m);  // optimal_scale_factor
void register_flat_loss(py::module_& m);     // compute_loss
void register_loss(py::module_& m);          // loss
// bind_gradients.cpp
void register_parameter_gradient(py::module_& m);  // get_gradients
void register_jacobian(py::module_& m);            // get_jacobian
// bind_per_line.cpp
void register_aki_functions(py::module_& m);    // get_aki_gradient, spectrum_vjp_aki
void register_stark_functions(py::module_& m);  // get_stark_gradient, spectrum_vjp_stark
// bind_physics.cpp
void register_physics_functions(py::module_& m);  // blackbody, partition and Saha functions
// bind_atomic_data.cpp
void register_database_functions(py::module_& m);  // set_database_path .. get_stark_multipliers
void register_settings(py::module_& m);            // accuracy and fine-grid settings

}  // namespace corvane::python
