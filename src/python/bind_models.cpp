// Bindings of the plasma models and the physics functions.
#include "python/pybind.hpp"

namespace corvane::python {
void register_models(py::module_&) {}
void register_irradiance_test(py::module_&) {}
void register_physics_functions(py::module_&) {}
}  // namespace corvane::python
