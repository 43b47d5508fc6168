// Bindings of the loss enumerations, Experiment, losses and derivative functions.
#include "python/pybind.hpp"

namespace corvane::python {
void register_enums(py::module_&) {}
void register_experiment(py::module_&) {}
void register_fitting_functions(py::module_&) {}
void register_loss(py::module_&) {}
void register_stark_functions(py::module_&) {}
}  // namespace corvane::python
