// Bindings of the database functions and the settings.
#include "python/pybind.hpp"

namespace corvane::python {
void register_database_functions(py::module_&) {}
void register_settings(py::module_&) {}
}  // namespace corvane::python
