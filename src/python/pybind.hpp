#pragma once
// Included first by every binding file: pybind11 headers and the registrars.
#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "atomic_data/refusal.hpp"

namespace py = pybind11;

namespace corvane::python {

// ---- the public name in front of a refusal -----------------------------------
// The code below the bindings refuses in plain texts (atomic_data/refusal.hpp).
// Every binding that can meet a refusal wraps its callable in `named` (or
// `model_method`), once, with the name the messages give the function:
// "compute_loss", "GenericSpectrometer::calculate_spectrum",
// "<model class>::calculate_irradiance" (the class of the model called),
// "Spectrum.wavelengths", "LTELayers" (a constructor).  The wrapper turns a
// refusal into its standard exception with "<name>: " in front; anything else
// passes unchanged.  This is the only place a public name is put in front.

// A fixed name; names_owner: the name is a method of the object a refusal's
// part belongs to (an instrument's calculate_spectrum: "ChemCam::calculate_spectrum,
// VIO detector (...): ...").
struct PublicName {
    std::string text;
    bool names_owner = false;
    template <class... Args>
    const std::string& of(const Args&...) const {
        return text;
    }
};

// "<class of the model called>::<method>": methods bound once for every model class.
struct ModelMethodName {
    const char* method;
    static constexpr bool names_owner = false;
    template <class Model, class... Args>
    std::string of(const Model& model, const Args&...) const {
        return model.class_name() + "::" + method;
    }
};

namespace naming_detail {

template <class Name, class F, class R, class... Args>
auto wrap(Name name, F f) {
    return [name = std::move(name), f = std::move(f)](Args... args) -> R {
        try {
            return std::invoke(f, std::forward<Args>(args)...);
        } catch (const Refusal& refused) {
            refused.throw_named(name.of(args...), name.names_owner);
        }
    };
}

// The signature of a callable: a function pointer, a member function pointer
// (self first) or a lambda.
template <class F>
struct signature : signature<decltype(&F::operator())> {};
template <class R, class... Args>
struct signature<R (*)(Args...)> {
    template <class Name, class F>
    static auto named(Name name, F f) {
        return wrap<Name, F, R, Args...>(std::move(name), std::move(f));
    }
};
template <class R, class C, class... Args>
struct signature<R (C::*)(Args...) const> {
    // A lambda's call operator, or a const method (self first).
    template <class Name, class F>
    static auto named(Name name, F f) {
        if constexpr (std::is_same_v<F, R (C::*)(Args...) const>)
            return wrap<Name, F, R, const C&, Args...>(std::move(name), f);
        else
            return wrap<Name, F, R, Args...>(std::move(name), std::move(f));
    }
};
template <class R, class C, class... Args>
struct signature<R (C::*)(Args...)> {
    // A method (self first), or a mutable lambda's call operator.
    template <class Name, class F>
    static auto named(Name name, F f) {
        if constexpr (std::is_same_v<F, R (C::*)(Args...)>)
            return wrap<Name, F, R, C&, Args...>(std::move(name), f);
        else
            return wrap<Name, F, R, Args...>(std::move(name), std::move(f));
    }
};

}  // namespace naming_detail

// f with its refusals named `name` (the signature of f kept: pybind11 shows
// the same arguments).
template <class F>
auto named(PublicName name, F f) {
    return naming_detail::signature<F>::named(std::move(name), std::move(f));
}
template <class F>
auto named(const char* name, F f) {
    return named(PublicName{name}, std::move(f));
}

// f, a method of every model class, with its refusals named "<class>::<method>".
template <class F>
auto model_method(const char* method, F f) {
    return naming_detail::signature<F>::named(ModelMethodName{method}, std::move(f));
}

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
