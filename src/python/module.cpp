// Module definition of _corvane.  The entry point checks that the interpreter
// matches the major.minor version this module was compiled for, then hands
// CPython a multi-phase module definition; the execution step runs the body
// once per interpreter and module name and caches the finished module.
#include "python/pybind.hpp"

#ifndef CORVANE_VERSION
#error "CORVANE_VERSION: the package's version, which CMakeLists.txt reads from pyproject.toml"
#endif

namespace {

const char* const MODULE_DOC = R"doc(
        Corvane native extension module
        ===============================

        This module provides the core native functionality of the Corvane library
        for simulating and analysing laser-induced breakdown spectroscopy (LIBS)
        spectra.

        Example
        -------
        >>> import corvane
        >>> model = corvane.LTEModel({"Fe": 1.0}, 10000.0, 1e23, 1e-3)
        >>> instrument = corvane.GenericSpectrometer(0.05, 0.01)
        >>> wavelengths = np.linspace(200, 900, 5000)
        >>> spectrum = instrument.calculate_spectrum(wavelengths, model)
    )doc";

}  // namespace

namespace corvane::python {

void define_python_module(py::module_& m) {
    using namespace corvane::python;
    m.doc() = MODULE_DOC;
    register_spectrum(m);
    register_instruments(m);
    register_enums(m);
    register_models(m);
    register_experiment(m);
    register_irradiance_test(m);
    register_scale_factor(m);
    register_parameter_gradient(m);
    register_flat_loss(m);
    register_jacobian(m);
    register_aki_functions(m);
    m.attr("ENZYME_ENABLED") = py::bool_(true);
    register_loss(m);
    register_physics_functions(m);
    register_database_functions(m);
    register_stark_functions(m);
    register_settings(m);
    m.attr("__version__") = CORVANE_VERSION;  // pyproject.toml's version (CMakeLists.txt)
}

}  // namespace corvane::python

// Multi-phase initialisation with the per-interpreter module cache; the
// version check compares Py_GetVersion() with the compiled major.minor.
PYBIND11_MODULE(_corvane, m) { corvane::python::define_python_module(m); }
