// Bindings of the database functions and the settings.  Every function takes
// its arguments by position only, except load_databases(verbose=1).
#include "python/pybind.hpp"

#include "atomic_data/databases.hpp"
#include "atomic_data/settings.hpp"

namespace corvane::python {

namespace {

// A load that fails is reported on the process's standard error in the words
// it raises, the name of the function called in front (report_load_failure).
template <class... Args, class Load>
auto reporting_failure(Load load) {
    return [load](Args... args) {
        try {
            load(args...);
        } catch (const std::exception& failure) {
            report_load_failure(failure);
            throw;
        }
    };
}

}  // namespace

void register_database_functions(py::module_& m) {
    m.def("set_database_path", &corvane::set_database_path, py::arg("path"), py::pos_only(),
          R"doc(Set the path to the atomic databases directory.

The directory must hold lines_processed_all.csv,
ionization_energies_processed.csv and levels_processed.csv.  The path is
stored as given (a relative path resolves against the working directory when
the files are opened) and the databases are marked as not loaded; nothing is
read until the next load_databases() or reload_databases(), and the tables
loaded before stay in use until then.)doc");

    m.def("get_database_path", &corvane::get_database_path,
          R"doc(Get the current path to the atomic databases directory.

Returns the string last given to set_database_path(), or "databases".)doc");

    m.def("load_databases", reporting_failure<int>(named("load_databases", &corvane::load_databases)),
          py::arg("verbose") = 1,
          R"doc(Manually trigger loading of atomic databases.

Reads the line, ionisation-energy and level databases from the database
directory unless they are already loaded, in which case nothing happens.
verbose <= 0 prints nothing on success, 1 prints the progress line and the
totals, 2 or more adds the line count of every ion.  Messages go to the
process's standard output; a failure is written to standard error and raised
as RuntimeError, and the tables loaded before stay as they were.  Besides
malformed files, the load refuses values no physical database holds, naming
the cell, its column, file and line: a negative statistical weight (g of a
level, g_i or g_k of a line), an ionisation energy that is not > 0 (an
empty cell reads as 0) and a line's N (cm-3) below 0.  A line whose N is 0
(empty or written 0) has no Stark data: it has no Stark width and no Stark
shift, whatever its coefficient cells hold, and its profile is the Doppler
Gaussian.  Loading discards all A_ki and Stark multipliers.)doc");

    m.def("reload_databases", reporting_failure(named("reload_databases", &corvane::reload_databases)),
          R"doc(Force reload of atomic databases from current database path.

Always reads the three database files again (with verbosity 1), discarding
all A_ki and Stark multipliers.)doc");

    m.def("set_aki_multipliers", named("set_aki_multipliers", &corvane::set_aki_multipliers), py::arg("multipliers"),
          py::pos_only(),
          R"doc(Multiply each emission line's Einstein A coefficient by a factor.

multipliers: dict from ion name ("Ca II") to one factor per line of that ion,
in the order of get_aki_values().  Repeated calls compound; reset_aki()
restores the loaded values.  An unknown ion or a factor list of the wrong
length raises RuntimeError and changes nothing.  Any factor is stored as
given; a computation that reads the lines of a model's elements raises
ValueError for a line whose A_ki is not finite and >= 0 (0 is valid).)doc");

    m.def("reset_aki", &corvane::reset_aki,
          R"doc(Restore all Einstein A coefficients to their original database values.)doc");

    m.def("get_aki_accuracies", &corvane::get_aki_accuracies,
          R"doc(Get NIST accuracy fractions for all Einstein A coefficients.

Returns a dict from ion name to the accuracy fraction of each of its lines,
in line database order; empty before the databases are loaded.)doc");

    m.def("get_aki_values", &corvane::get_aki_values,
          R"doc(Get the current in-memory A_ji values for every emission line.

Returns a dict from ion name to the current A value (s^-1, multipliers
included) of each of its lines, in line database order; empty before the
databases are loaded.)doc");

    m.def("set_stark_multipliers", named("set_stark_multipliers", &corvane::set_stark_multipliers),
          py::arg("multipliers"), py::pos_only(),
          R"doc(Set per-line multipliers on the Stark FWHM (Lorentzian width in
the Voigt profile).

multipliers: dict from ion name ("Ca II") to one factor per line of that ion,
in the order of get_stark_multipliers().  The factors replace the current
multipliers (they do not compound); reset_stark() sets 1.0 again.  An unknown
ion or a factor list of the wrong length raises RuntimeError and changes
nothing.  Any factor is stored as given; a computation that reads the lines
of a model's elements raises ValueError for a line whose multiplier is not
finite and >= 0 (0 is valid).)doc");

    m.def("reset_stark", &corvane::reset_stark, R"doc(Restore all Stark FWHM multipliers to 1.0.)doc");

    m.def("get_stark_multipliers", &corvane::get_stark_multipliers,
          R"doc(Get the current per-line Stark FWHM multipliers, keyed by ion.

Returns a dict from ion name to the multiplier of each of its lines, in line
database order; empty before the databases are loaded.)doc");
}

void register_settings(py::module_& m) {
    m.def("set_accuracy", &corvane::set_accuracy, py::arg("accuracy"), py::pos_only(),
          R"doc(Set the accuracy threshold as a fraction of the maximum peak height.

Lines whose peak lies below this fraction of the tallest line peak are left
out, and line profile wings and instrument kernels are cut where they fall
below it.  Default 1e-5.  The value is stored unchecked.)doc");

    m.def("get_accuracy", &corvane::get_accuracy, R"doc(Get the current accuracy threshold.)doc");

    m.def("set_fine_samples_per_fwhm", &corvane::set_fine_samples_per_fwhm, py::arg("samples"), py::pos_only(),
          R"doc(Set the number of fine grid samples per narrowest line FWHM.

This sets the resolution of the fine wavelength grid on which the
convolution-based instrument broadening runs.  Default 5; values below 1
undersample the narrowest line.  The value is stored unchecked.)doc");

    m.def("get_fine_samples_per_fwhm", &corvane::get_fine_samples_per_fwhm,
          R"doc(Get the current number of fine grid samples per narrowest line FWHM.)doc");
}

}  // namespace corvane::python
