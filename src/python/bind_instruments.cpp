// Bindings of Spectrum and the instruments.
#include "python/pybind.hpp"

#include <memory>
#include <stdexcept>
#include <string>

#include "fitting/spectrum.hpp"
#include "instruments/instruments.hpp"

namespace corvane::python {

namespace {

// Any array-like converted (and cast) to float64; float64 arrays pass unchanged.
using Float64Array = py::array_t<double, py::array::forcecast>;

// Reads through the unchecked proxy, which follows strides, so a non-contiguous view such as
// a[::2] is copied element by element correctly. The result owns fresh memory and never aliases
// the NumPy buffer, as SPECTRUM_DOC promises.
Eigen::VectorXd copy_1d(const Float64Array& a) {
    auto r = a.unchecked<1>();  // honours strides
    Eigen::VectorXd v(r.shape(0));
    // An empty array gives an empty vector; the loop then does nothing.
    for (py::ssize_t i = 0; i < r.shape(0); ++i) v[i] = r(i);
    return v;
}

// Assignment to a member.
void assign_1d(Eigen::VectorXd& member, const Float64Array& a) {
    // Refuses a 2-D array (for example one of shape (10, 1)) before anything is read, so a refused
    // assignment leaves the member unchanged.
    if (a.ndim() != 1) throw Refused<std::runtime_error>("Array must be 1-dimensional");
    auto r = a.unchecked<1>();
    // Reallocates only when the length changes; with an equal length the existing storage is
    // overwritten in place.
    if (member.size() != r.shape(0)) member.resize(r.shape(0));
    for (py::ssize_t i = 0; i < r.shape(0); ++i) member[i] = r(i);
}

// Factory behind Spectrum(wavelengths, irradiance). Both checks run before any copy, so 1000
// wavelengths with 999 irradiance values are refused and nothing is allocated.
Spectrum make_spectrum(const Float64Array& wavelengths, const Float64Array& irradiance) {
    if (wavelengths.ndim() != 1 || irradiance.ndim() != 1)
        throw Refused<std::runtime_error>("Arrays must be 1-dimensional");
    if (wavelengths.shape(0) != irradiance.shape(0))
        throw Refused<std::runtime_error>("Wavelength and irradiance arrays must have the same size");
    // Both arrays are copied, so the Spectrum owns its data and later edits to the NumPy inputs do
    // not reach it.
    return Spectrum(copy_1d(wavelengths), copy_1d(irradiance));
}

const char* const SPECTRUM_DOC = R"doc(Container for spectroscopic data with wavelength-intensity pairs.

Args:
    wavelengths: 1-D array of wavelengths in nm (ascending).
    irradiance: 1-D array of the same length, one value per wavelength.

Attributes:
    wavelengths: copy of the wavelengths (nm); assigning replaces them.
    irradiance: copy of the irradiance values; assigning replaces them.

Both arrays are copied in and out: the spectrum never shares memory with NumPy.

Example:
    >>> wl = np.linspace(300.0, 400.0, 1000)
    >>> spectrum = Spectrum(wl, np.zeros_like(wl))
)doc";

const char* const INSTRUMENT_DOC = R"doc(Abstract base class for spectroscopic instrument models.

Every instrument turns a plasma model's emission into the spectrum a
spectrometer records: ``instrument.calculate_spectrum(wavelengths, model)``
returns one value per wavelength (nm, ascending).  Whatever grid it evaluates
the plasma on, the lines computed are those between the first and the last
wavelength (both included); a line outside them adds nothing, not even its
wings.
)doc";

// Worked numbers for the docstring's example: with sigma 0.05 nm and gamma 0, the instrument FWHM
// is about 2.3548 * 0.05 = 0.118 nm. The step is then at most 0.118 / 48 ≈ 0.00245 nm, so 200-900
// nm needs about 286,000 points, well under the 2^24 = 16,777,216 limit.
const char* const GENERIC_DOC = R"doc(Generic spectrometer model with configurable Voigt line broadening.

The plasma irradiance is computed on a fine uniform grid, convolved with a
unit-sum Voigt instrument function by FFT, clamped at zero and interpolated
linearly onto the requested wavelengths.  The grid is the model's fine grid
(build_fine_wavelength_grid, which resolves the narrowest line) with its step
also at most the instrument function's FWHM / 48 (which resolves the
instrument).  A grid of more than 2^24 points raises ValueError before it is
allocated, saying what to do (a narrower range per call, or a wider
instrument function); an instrument function so narrow that its grid's step
comes out 0 in double precision (sigma below 6.7e-163 nm with gamma 0), or
whose profile cannot be formed in double precision (sigma below about
gamma / 6.3e151), raises ValueError before any work.

Args:
    sigma: Gaussian standard deviation of the instrument function in nm
        (finite and positive).
    gamma: Lorentzian half-width at half-maximum in nm (finite, >= 0).

Attributes:
    sigma: Gaussian standard deviation in nm.
    gamma: Lorentzian half-width at half-maximum in nm.

Example:
    >>> instrument = GenericSpectrometer(0.05, 0.01)
    >>> spectrum = instrument.calculate_spectrum(np.linspace(200, 900, 5000), model)
)doc";

// Worked number: at 200 nm, sigma = 6.3984e-5 * 200 + 0.0033232 ≈ 0.01612 nm. The grid step is
// therefore at most 0.01612 / 8 ≈ 0.0020 nm, and each window spans +-4 sigma ≈ +-0.064 nm.
const char* const ARYELLE_DOC = R"doc(Aryelle spectrometer model with instrument-specific characteristics.

A Gaussian instrument function of standard deviation
sigma = 6.3984e-5 * lambda + 0.0033232 nm at each requested wavelength, cut
at +-4 sigma, integrated against the plasma by the trapezoid rule on the
model's fine grid (build_fine_wavelength_grid, which resolves the narrowest
line) with its step also at most sigma / 8 at the first wavelength (which
resolves the Gaussian), the weights of each sample divided by their sum over
its whole window (unit sum; the plasma beyond the grid counts as 0).  Fewer
than two wavelengths give zeros.

Example:
    >>> instrument = Aryelle()
    >>> spectrum = instrument.calculate_spectrum(np.linspace(200, 900, 20000), model)
)doc";

// For example, a requested wavelength of 470 nm lies in the gap between VIO (ends 469.3) and
// VISNIR (starts 474.0), so it gets 0 whatever the plasma emits there.
const char* const CHEMCAM_DOC = R"doc(ChemCam spectrometer model for the Mars Science Laboratory rover.

Three CCD spectrometers with Gaussian instrument functions, each simulated on
the requested wavelengths inside its range, as a GenericSpectrometer of its
width on those wavelengths alone (with the lines between its first and its
last one):

    UV      240.1-342.2 nm   FWHM 0.15 nm   scale 1 (reference)
    VIO     382.1-469.3 nm   FWHM 0.20 nm   scale scale_vio
    VISNIR  474.0-906.5 nm   FWHM 0.61 nm   scale scale_visnir

Wavelengths in the gaps between the detectors (and outside them) get zero
intensity.

Attributes:
    scale_vio: relative intensity scale of the VIO CCD (1.0 initially).
    scale_visnir: relative intensity scale of the VISNIR CCD (1.0 initially).

Example:
    >>> instrument = ChemCam()
    >>> spectrum = instrument.calculate_spectrum(np.linspace(240, 906, 6000), model)
)doc";

// Worked number for the example: at 200 nm, FWHM = 1.5e-4 * 200 + 7.8e-3 = 0.0378 nm. The grid
// step there is at most 0.0378 / 48 ≈ 7.9e-4 nm; at 900 nm the FWHM grows to 0.1428 nm.
const char* const SLOPING_DOC = R"doc(Spectrometer with wavelength-dependent Gaussian broadening.

The Gaussian FWHM grows linearly with wavelength, FWHM(lambda) = m * lambda + b.
The convolution runs by FFT on a grid uniform in v = ln(sigma(lambda) /
sigma(lambda_0)) / a (sigma = a lambda + b the standard deviation, a = m /
2.35482, lambda_0 the first wavelength), where the instrument function has a
constant width; v is formed as t log1p(a t) / (a t), t = (lambda - lambda_0) /
sigma(lambda_0), so any finite non-zero slope, however small, works.  The
plasma is evaluated on that grid, whose wavelength step nowhere exceeds the
model's fine-grid step (it resolves the narrowest line) and whose step there
is at most 1/48 of the Gaussian's FWHM, 2.3548 / 48 of its standard
deviations (it resolves the instrument), and the result is interpolated
linearly onto the wavelengths.  A grid of more than 2^24 points raises
ValueError before it is allocated, saying what to do (a narrower range per
call, or a wider instrument).

Args:
    fwhm_slope: slope m of FWHM(lambda) = m * lambda + b (dimensionless,
        finite and non-zero).
    fwhm_intercept: intercept b in nm.

Attributes:
    fwhm_slope: slope m (dimensionless).
    fwhm_intercept: intercept b in nm.

Example:
    >>> instrument = SlopingSpectrometer(fwhm_slope=1.5e-4, fwhm_intercept=7.8e-3)
    >>> spectrum = instrument.calculate_spectrum(np.linspace(200, 900, 5000), model)
)doc";

// The spectrum of an instrument of class Cls (spectrum_of: the virtual
// operation, which checks its inputs, then the spectrum's result check).
template <class Cls>
Eigen::VectorXd spectrum_by(const Cls& instrument, const Eigen::VectorXd& wavelengths, const PlasmaModel& model) {
    // Instantiated once per concrete class, so each binding receives its own class as self.
    // pybind11 then accepts only that class (or a subclass) as the first argument.
    return spectrum_of(instrument, wavelengths, model, "the spectrum");
}

// calculate_spectrum on a concrete class, its refusals named
// "<class>::calculate_spectrum" (the method of the instrument whose part a
// refusal may name).
template <class Cls, class PyCls>
void def_calculate_spectrum(PyCls& cls, const char* class_name) {
    // The refusal name is the class name with "::calculate_spectrum" appended, for example
    // "ChemCam::calculate_spectrum". Both arguments are positional-only.
    cls.def("calculate_spectrum",
            named(PublicName{std::string(class_name) + "::calculate_spectrum", true}, &spectrum_by<Cls>),
            py::arg("wavelengths"), py::arg("model"), py::pos_only());
}

}  // namespace

void register_spectrum(py::module_& m) {
    // Spectrum is bound by value; each property below hands Python a new array rather than a view
    // into the object.
    py::class_<Spectrum> spectrum(m, "Spectrum", SPECTRUM_DOC);
    spectrum.def(py::init(named("Spectrum", &make_spectrum)), py::arg("wavelengths"), py::arg("irradiance"),
                 py::pos_only());
    // The getter returns an Eigen::VectorXd by value, which pybind11 turns into a new NumPy array.
    // So spectrum.wavelengths[0] = 1.0 changes only that copy; to change the spectrum, assign a
    // whole array, which goes through assign_1d.
    def_named_property(
        spectrum, "wavelengths", [](const Spectrum& s) -> Eigen::VectorXd { return s.wavelengths; },
        named("Spectrum.wavelengths", [](Spectrum& s, const Float64Array& a) { assign_1d(s.wavelengths, a); }));
    // Same copy-in, copy-out scheme as wavelengths; each setter touches only its own member.
    def_named_property(
        spectrum, "irradiance", [](const Spectrum& s) -> Eigen::VectorXd { return s.irradiance; },
        named("Spectrum.irradiance", [](Spectrum& s, const Float64Array& a) { assign_1d(s.irradiance, a); }));
}

void register_instruments(py::module_& m) {
    // Registered before the subclasses, since pybind11 needs a base class known before a derived
    // class names it. No constructor is bound, so Instrument() raises TypeError in Python.
    py::class_<Instrument>(m, "Instrument", INSTRUMENT_DOC);

    py::class_<GenericSpectrometer, Instrument> generic(m, "GenericSpectrometer", GENERIC_DOC);
    // Both constructor arguments are positional-only, so GenericSpectrometer(sigma=0.05,
    // gamma=0.01) is rejected.
    generic.def(py::init<double, double>(), py::arg("sigma"), py::arg("gamma"), py::pos_only());
    def_calculate_spectrum<GenericSpectrometer>(generic, "GenericSpectrometer");
    // sigma and gamma are exposed under their Python names, the ones GENERIC_DOC lists as
    // attributes.
    def_named_field(generic, "sigma", &GenericSpectrometer::sigma);
    def_named_field(generic, "gamma", &GenericSpectrometer::gamma);

    py::class_<Aryelle, Instrument> aryelle(m, "Aryelle", ARYELLE_DOC);
    // Only a default constructor; Aryelle exposes no fields, because its widths follow the fixed
    // formula in ARYELLE_DOC.
    aryelle.def(py::init<>());
    def_calculate_spectrum<Aryelle>(aryelle, "Aryelle");

    py::class_<ChemCam, Instrument> chemcam(m, "ChemCam", CHEMCAM_DOC);
    chemcam.def(py::init<>());
    def_calculate_spectrum<ChemCam>(chemcam, "ChemCam");
    // The UV CCD has no scale field; these two factors are relative to it.
    def_named_field(chemcam, "scale_vio", &ChemCam::scale_vio,
                    "Relative scale factor for the VIO CCD (382.1–469.3 nm). UV is the reference "
                    "(implicitly 1.0).");
    def_named_field(chemcam, "scale_visnir", &ChemCam::scale_visnir,
                    "Relative scale factor for the VISNIR CCD (474.0–906.5 nm). UV is the reference "
                    "(implicitly 1.0).");

    py::class_<SlopingSpectrometer, Instrument> sloping(m, "SlopingSpectrometer", SLOPING_DOC);
    // Unlike GenericSpectrometer, no py::pos_only here, so the keyword form in SLOPING_DOC's
    // example (fwhm_slope=..., fwhm_intercept=...) is accepted.
    sloping.def(py::init<double, double>(), py::arg("fwhm_slope"), py::arg("fwhm_intercept"));
    def_calculate_spectrum<SlopingSpectrometer>(sloping, "SlopingSpectrometer");
    def_named_field(sloping, "fwhm_slope", &SlopingSpectrometer::fwhm_slope);
    def_named_field(sloping, "fwhm_intercept", &SlopingSpectrometer::fwhm_intercept);
}

}  // namespace corvane::python
