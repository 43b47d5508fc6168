// Bindings of the bare physics functions: blackbody radiance (its arguments
// unchecked, a result that would not be finite formed otherwise or refused),
// partition and Saha functions (a temperature that is not
// finite and > 0, and a result that is not finite, refused:
// models/finite_results.hpp).
#include "python/pybind.hpp"

#include "models/finite_results.hpp"
#include "physics/physics_functions.hpp"

namespace corvane::python {

// Registers the three functions on the finite_* wrappers, not the bare physics functions. So the
// ValueErrors the docstrings list come from those wrappers and reach Python through named with the
// Python name in front.
void register_physics_functions(py::module_& m) {
    // The string given to named, not the C++ name finite_blackbody_irradiance, is what prefixes a
    // refusal: "blackbody_irradiance: ...". The wavelength is in nm even though the radiance is
    // per metre of wavelength.
    m.def("blackbody_irradiance", named("blackbody_irradiance", &finite_blackbody_irradiance), py::arg("wavelength"),
          py::arg("temperature"), py::pos_only(),
          R"doc(Spectral radiance of a blackbody at temperature ``T``.

Args:
    wavelength: one wavelength in nm.
    temperature: temperature in K.

Returns:
    Planck's spectral radiance per metre of wavelength, W m^-3 sr^-1, as a
    single float, to the last bits from far on the Rayleigh-Jeans side
    (1e20 K) to far on the Wien side (1e-302 at 1.9 nm and 1e4 K).  The
    arguments are used as they stand (a temperature of 0 gives 0, a negative
    one a negative radiance); where the radiance of positive arguments would
    leave the doubles, ValueError.)doc");
    // Takes a full ion name with its stage, such as "Ca I". calculate_saha_function instead takes
    // a bare symbol and a numeric level, so the two are not called with the same string.
    m.def("calculate_partition_function", named("calculate_partition_function", &finite_partition_function),
          py::arg("ion"), py::arg("temperature"), py::pos_only(),
          R"doc(Calculate the partition function for a given ion and temperature.

ion is a full ion name such as "Ca I", temperature in K.  Sums g exp(-E/kT)
over the ion's levels in file order up to the first level at or above its
ionisation energy; where kT underflows to 0 (below 2.9e-320 K) its limit,
the weight of the levels at 0 eV.  An ion missing from the loaded tables
raises IndexError; a temperature that is not finite and > 0, or a result
that would not be finite, raises ValueError.)doc");
    // ionization_level s relates stage s to stage s+1, counting the neutral stage as 0. For
    // example, ("Ca", 1, T) gives n(Ca III) n_e / n(Ca II).
    m.def("calculate_saha_function", named("calculate_saha_function", &finite_saha_function), py::arg("element"),
          py::arg("ionization_level"), py::arg("temperature"), py::pos_only(),
          R"doc(Calculate the Saha function for a given element and ionization level.

element is a bare symbol such as "Ca"; ionization_level 0 relates the neutral
stage to the singly ionised one; temperature in K.  Returns
n(s+1) n_e / n(s) in m^-3.  An ion missing from the loaded tables raises
IndexError; a temperature that is not finite and > 0, or a result that would
not be finite (a lower stage whose partition function is 0, 2 / Lambda^3 past
the largest double at an extreme temperature), raises ValueError.)doc");
}

}  // namespace corvane::python
