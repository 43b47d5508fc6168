// Bindings of the plasma models and of calculate_irradiance_test.  Every
// method takes its arguments by position only unless keyword names are given.
#include "python/pybind.hpp"

#include <cmath>
#include <iomanip>
#include <sstream>

#include "models/model_calls.hpp"
#include "models/models.hpp"

namespace corvane::python {

namespace {

using Ratios = std::map<std::string, double>;

// A parameter's value (a copy: Python never holds a reference into the model).
template <class Model>
double parameter_of(Model& model, const std::string& name) {
    // Returns the value as a double, so Python gets a number rather than a reference into the
    // model. Taking Model& lets the call work whether or not get_parameter is const.
    return model.get_parameter(name);
}

// checked_irradiance with the model's own class in the signature.
template <class Model>
Eigen::VectorXd irradiance_of(const Model& model, const Eigen::VectorXd& wavelengths) {
    // Instantiated per model class, so pybind11 sees the concrete class as self and rejects other
    // models there.
    return checked_irradiance(model, wavelengths);
}

// The four virtual operations of the models other than LTEModel (which
// documents its parameter methods and binds them in its own order).
template <class Model, class Class>
void bind_plasma_model(Class& cls) {
    // The name and value arguments are positional-only for every model bound through this helper.
    cls.def("get_parameter", model_method("get_parameter", &parameter_of<Model>), py::arg("name"), py::pos_only());
    cls.def("set_parameter", model_method("set_parameter", &Model::set_parameter), py::arg("name"), py::arg("value"),
            py::pos_only());
    // Bound directly, without model_method, and takes no arguments.
    cls.def("get_parameter_names", &Model::get_parameter_names);
    // calculate_irradiance goes through irradiance_of, so the grid and state checks of
    // checked_irradiance apply to every model bound here.
    cls.def("calculate_irradiance", model_method("calculate_irradiance", &irradiance_of<Model>), py::arg("wavelengths"),
            py::pos_only());
}

// ---- representations -------------------------------------------------------

std::string repr_lte_model(const LTEModel& m) {
    std::ostringstream os;
    // The stream starts in default float format, so the temperature prints with 6 significant
    // digits, for example 10000 as "10000".
    os << "LTEModel("
       << "T = " << m.temperature << ", ";
    // std::scientific and precision 5 persist on the stream until std::fixed replaces the format
    // on the next line.
    os << "n_e = " << std::scientific << std::setprecision(5) << m.electron_density << ", ";
    // std::fixed with precision 5 stays in effect for the length and for every ratio. For T 10000,
    // n_e 1e23, L 1e-3 and {"Fe": 1.0} the result is "LTEModel(T = 10000, n_e = 1.00000e+23, L =
    // 0.00100, elements = {Fe: 1.00000})".
    os << "L = " << std::fixed << std::setprecision(5) << m.length << ", "
       << "elements = {";
    // Every entry is followed by ", ", including the last one; the erase below removes that tail.
    for (const auto& [symbol, ratio] : m.element_ratio) os << symbol << ": " << ratio << ", ";
    std::string text = os.str();
    // Guarded because an empty map leaves no trailing ", ". Erasing anyway would cut " {" and
    // break the output, which is "elements = {})" with no elements.
    if (!m.element_ratio.empty()) text.erase(text.size() - 2);
    return text + "})";
}

std::string repr_time_integrated(const LTETimeIntegrated& m) {
    std::ostringstream os;
    // Densities are divided by 1e18 and printed in default format. For example, 4e23 prints as
    // "400000e18" and 0.8e23 as "80000e18"; times print in seconds, so 195e-9 prints as
    // "1.95e-07s".
    os << "LTETimeIntegrated(T₀: " << m.start_temperature << "K → " << m.end_temperature
       << "K, τ_T: " << m.tau_temperature << "s, ne₀: " << m.start_electron_density / 1e18 << "e18 → "
       << m.end_electron_density / 1e18 << "e18 m⁻³, τ_ne: " << m.tau_electron_density
       << "s, t_int: " << m.integration_time << "s)";
    return os.str();
}

std::string repr_two_time(const LTETwoTime& m) {
    std::ostringstream os;
    // Same 1e18 scaling as repr_time_integrated: an early density of 2e23 prints as "200000e18".
    os << "LTETwoTime(T: " << m.early_temperature << "K → " << m.late_temperature
       << "K, ne: " << m.early_electron_density / 1e18 << "e18 → " << m.late_electron_density / 1e18
       << "e18 m⁻³, L: " << m.early_length << "m → " << m.late_length << "m, w_early: " << m.weight_early << ")";
    return os.str();
}

// ---- list-taking constructors of the layered models -------------------------

template <class T>
std::vector<T> cast_items(const py::list& items) {
    // Converts each element of a Python list to T. An element that does not convert, such as a
    // string among the temperatures, makes item.cast throw pybind11's cast_error before the model
    // is built.
    std::vector<T> out;
    // Reserves the list's length up front, so the push_back loop does not reallocate.
    out.reserve(items.size());
    for (const py::handle item : items) out.push_back(item.cast<T>());
    return out;
}

// Taking py::list means only real lists match; a tuple fails overload resolution with TypeError.
// The four lists are converted in order, and the vectors are moved into the LTELayers constructor.
std::unique_ptr<LTELayers> make_layers(const py::list& ratios, const py::list& temperatures, const py::list& densities,
                                       const py::list& lengths) {
    auto r = cast_items<Ratios>(ratios);
    auto t = cast_items<double>(temperatures);
    auto n = cast_items<double>(densities);
    auto l = cast_items<double>(lengths);
    return std::make_unique<LTELayers>(std::move(r), std::move(t), std::move(n), std::move(l));
}

// The composition must be a dict, converted whole to a map from symbol to ratio. The three
// per-layer lists go through cast_items as in make_layers.
std::unique_ptr<LTESharedLayers> make_shared_layers(const py::dict& ratios, const py::list& temperatures,
                                                    const py::list& densities, const py::list& lengths) {
    auto r = ratios.cast<Ratios>();
    auto t = cast_items<double>(temperatures);
    auto n = cast_items<double>(densities);
    auto l = cast_items<double>(lengths);
    return std::make_unique<LTESharedLayers>(std::move(r), std::move(t), std::move(n), std::move(l));
}

// index is std::size_t, so a negative Python index such as model[-1] fails argument conversion and
// never reaches this check. An index equal to or past the layer count is refused here; for a
// 2-layer model, index 2 is refused.
LTEModel& layer_at(LTELayers& model, std::size_t index) {
    if (index >= model.layers.size())
        throw Refused<std::out_of_range>(layer_index_text(std::to_string(index), model.layers.size()));
    // Returns a reference into the vector of layers, not a copy; the binding's reference_internal
    // policy relies on this.
    return model.layers[index];
}

// ---- mapping protocol of LTEModel over element_ratio ------------------------

// A symbol the ratios lack: a refusal that Python receives as KeyError, as a
// mapping raises it.
class MissingKey : public std::exception, public Refusal {
public:
    // The text is the message that Python receives as the KeyError's argument.
    explicit MissingKey(const std::string& text) : Refusal(text, "", "") {}
    // Exposes the text held by Refusal as the std::exception message.
    const char* what() const noexcept override { return text().c_str(); }

protected:
    // Turns the refusal into py::key_error, so model["Xx"] raises KeyError as a Python mapping
    // would.
    std::exception_ptr standard(const std::string& text) const override {
        return std::make_exception_ptr(py::key_error(text));
    }
    // Ignores both strings and returns a copy of itself, so the message stays the plain "Element
    // '...' not found".
    std::exception_ptr placed(const std::string&, const std::string&) const override {
        return std::make_exception_ptr(*this);
    }
    // Builds a new MissingKey rather than a plain Refusal, so the KeyError mapping survives a
    // change of text.
    std::exception_ptr retexted(const std::string& text) const override {
        return std::make_exception_ptr(MissingKey(text));
    }
};

// Uses find rather than operator[], so reading a missing symbol never inserts it into
// element_ratio.
double ratio_of(const LTEModel& m, const std::string& symbol) {
    const auto it = m.element_ratio.find(symbol);
    if (it == m.element_ratio.end()) throw MissingKey("Element '" + symbol + "' not found");
    return it->second;
}

// operator[] inserts a new symbol or overwrites an existing one; no value check happens here. Both
// __setitem__ and set_element_ratio are bound to this function.
void set_ratio(LTEModel& m, const std::string& symbol, double ratio) { m.element_ratio[symbol] = ratio; }

// Returns a list, not a live view, in element_ratio's iteration order. A later change to the model
// does not update a list already handed out.
std::vector<std::string> ratio_keys(const LTEModel& m) {
    std::vector<std::string> keys;
    for (const auto& entry : m.element_ratio) keys.push_back(entry.first);
    return keys;
}

// Each pair becomes a (symbol, ratio) tuple in Python, in the same order as ratio_keys.
std::vector<std::pair<std::string, double>> ratio_items(const LTEModel& m) {
    return {m.element_ratio.begin(), m.element_ratio.end()};
}

// ---- docstrings ----------------------------------------------------------------

const char* const LTE_DOC = R"doc(Local Thermodynamic Equilibrium (LTE) plasma model.

One homogeneous plasma column in LTE: Saha-Boltzmann ion-stage populations,
line emission with Voigt profiles (Doppler and Stark widths) and radiative
transfer I = B(T) (1 - exp(-eps L / B(T))).

Args:
    element_ratio: dict from element symbol to mass ratio (relative; only the
        proportions matter).
    temperature: plasma temperature in K.
    electron_density: free-electron density in m^-3.
    length: plasma length along the line of sight in m.

Example:
    >>> model = LTEModel({"Fe": 0.7, "Ca": 0.3}, 10000.0, 1e23, 1e-3)
    >>> irradiance = model.calculate_irradiance(np.linspace(300, 400, 1000)))doc";

const char* const LAYERS_DOC = R"doc(Multi-layer plasma model for spatially varying plasmas.

A stack of homogeneous LTE slabs, layer 0 farthest from the observer; each
layer has its own composition, temperature (K), electron density (m^-3) and
length (m).  Parameters are named "layer_<i>_<name>"; model[i] is a live
reference to layer i.

Args:
    element_ratios: list of dicts (one composition per layer).
    temperatures, electron_densities, lengths: lists, one value per layer.

Example:
    >>> model = LTELayers([{"Fe": 1.0}, {"Fe": 1.0}], [12000.0, 8000.0],
    ...                   [1e23, 5e22], [1e-3, 2e-3]))doc";

const char* const SHARED_DOC = R"doc(Multi-layer LTE plasma model with one shared elemental composition.

Every layer uses the same element ratios; per layer only the temperature
(K), electron density (m^-3) and length (m) vary.  Parameters:
"layer_<i>_temperature", "layer_<i>_electron_density", "layer_<i>_length"
and the element symbols.

Example:
    >>> model = LTESharedLayers({"Fe": 1.0}, [1e4, 8e3], [1e24, 1e23], [1e-4, 1e-3]))doc";

// Worked numbers for the example: at t = tau_temperature = 195 ns, T = 6500 + 6500 * e^-1 ≈ 8891
// K. With the default 5 points over 1990 ns, the midpoint rule samples t = 199, 597, 995, 1393 and
// 1791 ns.
const char* const TIME_INTEGRATED_DOC = R"doc(Time-integrated plasma model.

Temperature, electron density and plasma length relax exponentially from
their start values towards their end values,
X(t) = X_f + (X_0 - X_f) exp(-t / tau_X), and the spectrum is the mean of the
instantaneous LTE spectra over [0, integration_time], sampled by the midpoint
rule at integration_points instants.  Temperatures in K, electron densities in
m^-3, lengths in m (the plasma length grows with saturation when the end
length exceeds the start length), times in s.  Every computation refuses
(ValueError) a time constant tau_* that is NaN or negative, -0 included (0:
the quantity is at its end value, inf: it stays at its start value; the
derivatives there are the limits), an integration_time that is not finite or
below 2^-511 s (about 1.49e-154 s: the derivatives with respect to the
times grow as 1 / time, and this bound keeps them finite) and
integration_points < 1.

Example:
    >>> model = LTETimeIntegrated({"Fe": 1.0}, start_temperature=13000.0,
    ...     end_temperature=6500.0, tau_temperature=195e-9,
    ...     start_electron_density=4e23, end_electron_density=0.8e23,
    ...     tau_electron_density=90e-9, start_length=0.5e-3, end_length=3.0e-3,
    ...     tau_length=109e-9, integration_time=1990e-9))doc";

// With w = 0.6 the spectrum is 0.6 I_early + 0.4 I_late. Because w is not clamped, w = 1.5 gives
// the late spectrum a weight of -0.5.
const char* const TWO_TIME_DOC = R"doc(Two-time surrogate plasma model.

The weighted sum I = w I_early + (1 - w) I_late of the spectra of two
homogeneous LTE plasmas with one composition.  Temperatures in K, electron
densities in m^-3, lengths in m; w = weight_early (default 0.5, not clamped).

Example:
    >>> model = LTETwoTime({"Fe": 1.0}, 12000.0, 2e23, 1e-3, 7000.0, 5e22, 2e-3, 0.6))doc";

}  // namespace

// PlasmaModel is registered first, because every model class below names it as a base.
void register_models(py::module_& m) {
    // No constructor is bound, so PlasmaModel itself cannot be created from Python. The three
    // fine-grid methods are inherited by every model class registered after it.
    py::class_<PlasmaModel>(m, "PlasmaModel", R"doc(Abstract base class for plasma models.

Every model computes the spectral irradiance on a wavelength grid (nm) and
offers the fine-grid helpers below, which follow its narrowest line.  Every
computation refuses a model with an element, whatever its ratio, whose ions
the loaded database lacks or holds unusable (a stage whose levels give a
partition function of 0: no level with g > 0 below its ionisation energy);
IndexError names the element, the ions and why.  Call load_databases()
first.  An element symbol the element table lacks raises IndexError naming
it (symbols are case-sensitive: "Fe", not "fe").

Every computation also forms the ion-stage populations at each state it
evaluates (every layer, every time step, the state that sets the fine grid)
and refuses one where they come out not finite, or 0 where they divide (the
partition functions, the Saha ratios, the charge sum by which the element
densities divide; no density may exceed 2^511 m^-3): ValueError where the
state is the cause (they form at 10000 K and 1e23 m^-3 with the same data: a
temperature too low for the elements to give the electrons, below about
250 K at 1e23 m^-3, or an extreme temperature or electron density; or no
element but hydrogen and helium, which carry no charge), IndexError where
the data is (they cannot be formed at 10000 K and 1e23 m^-3 either).)doc")
        .def("get_fine_grid_spacing", model_method("get_fine_grid_spacing", &checked_fine_grid_spacing),
             py::arg("wavelengths"), py::pos_only(),
             R"doc(Get the fine grid spacing determined by the narrowest emission line.

Returns get_minimum_voigt_fwhm(wavelengths) / get_fine_samples_per_fwhm() in
nm.  Needs at least two wavelengths.  A spacing that would not be finite (a
fine_samples_per_fwhm of 0) raises ValueError.)doc")
        .def("build_fine_wavelength_grid", model_method("build_fine_wavelength_grid", &checked_fine_wavelength_grid),
             py::arg("wavelengths"), py::pos_only(),
             R"doc(Build a uniform fine wavelength grid for accurate spectral computation.

The grid starts at wavelengths[0] with step min(wavelengths[1] - wavelengths[0],
narrowest Voigt FWHM / fine_samples_per_fwhm) and reaches at least the last
wavelength.  Needs at least two wavelengths; a grid of more than 2^24 points
raises ValueError.)doc")
        .def("get_minimum_voigt_fwhm", model_method("get_minimum_voigt_fwhm", &checked_minimum_voigt_fwhm),
             py::arg("wavelengths"), py::pos_only(),
             R"doc(Get the minimum Voigt FWHM across all emission lines in the range.

In nm; the largest finite float when no line in the range passes the
accuracy threshold.)doc");

    py::class_<LTEModel, PlasmaModel> lte(m, "LTEModel", LTE_DOC);
    // A Python dict converts to Ratios for element_ratio. All four arguments are positional-only,
    // as in LTE_DOC's example.
    lte.def(py::init<Ratios, double, double, double>(), py::arg("element_ratio"), py::arg("temperature"),
            py::arg("electron_density"), py::arg("length"), py::pos_only());
    // The getter returns a copy that becomes a new dict, so model.element_ratio["Fe"] = 2.0
    // changes only that dict. To change the model, use model["Fe"] = 2.0 or assign a whole dict.
    def_named_property(
        lte, "element_ratio", [](const LTEModel& self) { return self.element_ratio; },
        [](LTEModel& self, Ratios ratios) { self.element_ratio = std::move(ratios); });
    // __getitem__ raises KeyError through MissingKey. __contains__ tests with count, so "Xx" in
    // model returns False instead of raising; __setitem__ inserts or overwrites through set_ratio.
    lte.def("__getitem__", named("LTEModel::__getitem__", &ratio_of), py::arg("symbol"), py::pos_only())
        .def("__setitem__", &set_ratio, py::arg("symbol"), py::arg("ratio"), py::pos_only())
        .def(
            "__contains__", [](const LTEModel& self, const std::string& s) { return self.element_ratio.count(s) > 0; },
            py::arg("symbol"), py::pos_only())
        .def("keys", &ratio_keys)
        .def("items", &ratio_items)
        .def("set_element_ratio", &set_ratio, py::arg("symbol"), py::arg("ratio"), py::pos_only(),
             "Set the ratio for a specific element");
    // Plain scalar fields; writing one changes the state the next calculation uses.
    def_named_field(lte, "temperature", &LTEModel::temperature);
    def_named_field(lte, "electron_density", &LTEModel::electron_density);
    def_named_field(lte, "length", &LTEModel::length);
    def_named_field(lte, "include_continuum", &LTEModel::include_continuum,
                    R"doc(Whether to include continuum emission (bremsstrahlung + recombination).

When True, free-free and free-bound continuum emission (hydrogen-like ions,
Gaunt factors 1; W m^-4 sr^-1, as calculate_continuum_emission returns it) is
added to the line emission coefficient before the radiative transfer, on the
class road only (compute_loss and the derivatives leave it out).  Default
False.)doc");
    // This is the one array method here without py::pos_only, so
    // calculate_continuum_emission(wavelengths=wl) is accepted as well.
    lte.def("calculate_continuum_emission", model_method("calculate_continuum_emission", &checked_continuum),
            py::arg("wavelengths"),
            R"doc(Calculate free-free and free-bound continuum emission separately.

Returns the tuple (free_free, free_bound) of emission coefficients in
W m^-4 sr^-1 (per metre of wavelength per steradian, the unit of the line
emission coefficient), one value per wavelength (nm; finite, > 0 and strictly
ascending).  Hydrogen-like ions of charge 1 to 4, Gaunt factors 1: free-free
is Kramers' bremsstrahlung over 4 pi, free-bound the recombination onto
shells up to n = 30.  ValueError where a value would not be finite.)doc")
        .def("__repr__", &repr_lte_model)
        .def("calculate_irradiance", model_method("calculate_irradiance", &irradiance_of<LTEModel>),
             py::arg("wavelengths"), py::pos_only())
        .def("calculate_element_fractions", model_method("calculate_element_fractions", &checked_element_fractions))
        .def("get_population_fractions", model_method("get_population_fractions", &checked_population_fractions))
        .def("get_lines", model_method("get_lines", &checked_lines), py::arg("wavelengths"), py::pos_only(),
             R"doc(Get emission lines with ion, wavelength, line strength, FWHM, and accuracy fraction

Returns one tuple per line on the grid that passes the accuracy threshold,
ions in ascending name order: (ion name, vacuum wavelength in nm, line
strength in W m^-3 sr^-1, Voigt FWHM in nm, accuracy fraction of A_ki).  The
line strength is the line's emission coefficient integrated over its profile,
n_k A_ki (E_k - E_i) / (4 pi) with n_k the upper level's number density, not
the peak of the profile.)doc");
    // LTEModel binds its parameter methods here, with docstrings, instead of through
    // bind_plasma_model. The argument conventions are the same.
    lte.def("get_parameter_names", &LTEModel::get_parameter_names,
            "Get list of all parameter names (temperature, electron_density, length, elements)")
        .def("get_parameter", model_method("get_parameter", &parameter_of<LTEModel>), py::arg("name"), py::pos_only(),
             "Get a parameter value by name")
        .def("set_parameter", model_method("set_parameter", &LTEModel::set_parameter), py::arg("name"),
             py::arg("value"), py::pos_only(), "Set a parameter value by name");

    py::class_<LTELayers, PlasmaModel> layers(m, "LTELayers", LAYERS_DOC);
    // The factory returns a unique_ptr, whose ownership pybind11 takes over as the new Python
    // object.
    layers.def(py::init(named("LTELayers", &make_layers)), py::arg("element_ratios"), py::arg("temperatures"),
               py::arg("electron_densities"), py::arg("lengths"), py::pos_only());
    // The generic parameter methods take names such as "layer_0_temperature", as LAYERS_DOC
    // describes.
    bind_plasma_model<LTELayers>(layers);
    // With reference_internal, model[0] returns an LTEModel that refers to the layer inside the
    // parent and keeps the parent alive. So model[0].temperature = 9000.0 changes layer 0 of model
    // itself.
    layers
        .def("__repr__",
             [](const LTELayers& self) { return "LTELayers(" + std::to_string(self.layers.size()) + " layers)"; })
        .def("__len__", [](const LTELayers& self) { return self.layers.size(); })
        .def("__getitem__", named("LTELayers::__getitem__", &layer_at), py::arg("index"), py::pos_only(),
             py::return_value_policy::reference_internal);

    py::class_<LTESharedLayers, PlasmaModel> shared(m, "LTESharedLayers", SHARED_DOC);
    // ratios is a single dict here, shared by every layer, unlike the list of dicts that LTELayers
    // takes.
    shared.def(py::init(named("LTESharedLayers", &make_shared_layers)), py::arg("element_ratio"),
               py::arg("temperatures"), py::arg("electron_densities"), py::arg("lengths"), py::pos_only());
    bind_plasma_model<LTESharedLayers>(shared);
    shared
        .def("__repr__",
             [](const LTESharedLayers& self) {
                 // The layer count is taken from the size of temperatures; the element count is
                 // the number of shared ratios.
                 return "LTESharedLayers(" + std::to_string(self.temperatures.size()) + " layers, " +
                        std::to_string(self.element_ratio.size()) + " elements)";
             })
        .def("__len__", [](const LTESharedLayers& self) { return self.temperatures.size(); });

    py::class_<LTETimeIntegrated, PlasmaModel> integrated(m, "LTETimeIntegrated", TIME_INTEGRATED_DOC);
    // No py::pos_only, so the keyword form in TIME_INTEGRATED_DOC's example works.
    // integration_points is an int that defaults to 5 when omitted.
    integrated.def(
        py::init<Ratios, double, double, double, double, double, double, double, double, double, double, int>(),
        py::arg("element_ratio"), py::arg("start_temperature"), py::arg("end_temperature"), py::arg("tau_temperature"),
        py::arg("start_electron_density"), py::arg("end_electron_density"), py::arg("tau_electron_density"),
        py::arg("start_length"), py::arg("end_length"), py::arg("tau_length"), py::arg("integration_time"),
        py::arg("integration_points") = 5);
    bind_plasma_model<LTETimeIntegrated>(integrated);
    // Bound read-only: assigning, for example, model.tau_length = 1e-7 raises AttributeError in
    // Python.
    integrated.def_readonly("start_temperature", &LTETimeIntegrated::start_temperature)
        .def_readonly("end_temperature", &LTETimeIntegrated::end_temperature)
        .def_readonly("tau_temperature", &LTETimeIntegrated::tau_temperature)
        .def_readonly("start_electron_density", &LTETimeIntegrated::start_electron_density)
        .def_readonly("end_electron_density", &LTETimeIntegrated::end_electron_density)
        .def_readonly("tau_electron_density", &LTETimeIntegrated::tau_electron_density)
        .def_readonly("start_length", &LTETimeIntegrated::start_length)
        .def_readonly("end_length", &LTETimeIntegrated::end_length)
        .def_readonly("tau_length", &LTETimeIntegrated::tau_length)
        .def_readonly("integration_time", &LTETimeIntegrated::integration_time)
        .def_readonly("integration_points", &LTETimeIntegrated::integration_points)
        .def("__repr__", &repr_time_integrated);

    py::class_<LTETwoTime, PlasmaModel> two_time(m, "LTETwoTime", TWO_TIME_DOC);
    // Keywords are allowed; weight_early defaults to 0.5 when omitted.
    two_time.def(py::init<Ratios, double, double, double, double, double, double, double>(), py::arg("element_ratio"),
                 py::arg("early_temperature"), py::arg("early_electron_density"), py::arg("early_length"),
                 py::arg("late_temperature"), py::arg("late_electron_density"), py::arg("late_length"),
                 py::arg("weight_early") = 0.5);
    bind_plasma_model<LTETwoTime>(two_time);
    // The first entry's explicit std::pair sets the element type of the braced list. Every later
    // entry must therefore convert to a name paired with a double member of LTETwoTime.
    for (const auto& [name, field] : {std::pair{"early_temperature", &LTETwoTime::early_temperature},
                                      {"early_electron_density", &LTETwoTime::early_electron_density},
                                      {"early_length", &LTETwoTime::early_length},
                                      {"late_temperature", &LTETwoTime::late_temperature},
                                      {"late_electron_density", &LTETwoTime::late_electron_density},
                                      {"late_length", &LTETwoTime::late_length},
                                      {"weight_early", &LTETwoTime::weight_early}})
        def_named_field(two_time, name, field);
    // Bound after the fields; it prints densities in units of 1e18 (see repr_two_time).
    two_time.def("__repr__", &repr_two_time);
}

void register_irradiance_test(py::module_& m) {
    // A module function rather than a method: the model comes first, then the wavelengths, both
    // positional-only. It runs the same checked_irradiance as calculate_irradiance.
    m.def("calculate_irradiance_test", named("calculate_irradiance_test", &checked_irradiance), py::arg("plasma_model"),
          py::arg("wavelengths"), py::pos_only(),
          R"doc(Reference irradiance calculation used by the test suite.

Returns plasma_model.calculate_irradiance(wavelengths) unchanged: the spectral
radiance per metre of wavelength in W m^-3 sr^-1 (the unit of
blackbody_irradiance, which it equals where the plasma is optically thick) at
each wavelength in nm.  The grid and the plasma state are checked as in
calculate_irradiance.)doc");
}

}  // namespace corvane::python
