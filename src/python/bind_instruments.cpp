// Bindings of Spectrum and the instruments.
#include "python/pybind.hpp"

namespace corvane::python {
void register_spectrum(py::module_&) {}
void register_instruments(py::module_&) {}
}  // namespace corvane::python
