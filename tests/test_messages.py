"""The words of every public refusal, whole.

One bad input per public function, method and constructor, and one per way a
name reaches the front of a message: a module function's own check, a
model's or an instrument's check under the method called, an instrument run
by loss, the flat road's refusals of a divisor under each function that
computes a loss, a ChemCam detector's refusal under calculate_spectrum, loss
and compute_loss, a layer's refusal, a setting read on the way, a result that
leaves double precision, a file the loader refuses.  Each message is compared
whole, so that no refactoring moves a word of it unseen.

Faults guarded: a message that loses the name called or gains a second one,
a name of an inner step in place of the public one, a ChemCam detector named
in the wrong form, a lookup (layer index, element key, layered parameter)
that does not name what it could not find.
"""

import math
import os

import numpy as np
import pytest

import _corvane as c
import dbfixture

WL = np.linspace(380.0, 440.0, 601)  # the fixture database has Ca and Na lines here
NO_LINES = np.linspace(200.0, 201.0, 11)  # below every line of the fixture database
# Fine inside the UV detector; a spacing of 2^-23 nm inside the VIO detector.
CHEMCAM_GRID = np.array([300.0, 301.0, 400.0, 400.0 + 2**-23, 460.0])
VISNIR = np.linspace(570.0, 580.0, 101)  # on ChemCam's VISNIR detector, with lines
RATIOS = {"Ca": 0.6, "Na": 0.4}
NAN = math.nan


@pytest.fixture(autouse=True)
def database(loaded_db):
    """The fixture database."""
    return loaded_db


def lte(T=9000.0, ratios=RATIOS, continuum=False):
    m = c.LTEModel(dict(ratios), T, 1e23, 1e-3)
    m.include_continuum = continuum
    return m


def layers(T1=7000.0, second=None):
    return c.LTELayers([RATIOS, dict(second or RATIOS)], [10000.0, T1], [1e23, 5e22], [2e-3, 1e-3])


def shared(T1=7000.0):
    return c.LTESharedLayers(dict(RATIOS), [10000.0, T1], [1e23, 5e22], [2e-3, 1e-3])


def time_integrated(tau=2e-6):
    return c.LTETimeIntegrated(dict(RATIOS), 11000.0, 7000.0, tau, 1e23, 2e22, 3e-6, 1e-3, 2e-3, 4e-6, 5e-6, 3)


def two_time(early_T=11000.0):
    return c.LTETwoTime(dict(RATIOS), early_T, 1e23, 1e-3, 7500.0, 3e22, 2e-3, 0.3)


def generic():
    return c.GenericSpectrometer(0.02, 0.005)


def chemcam(visnir=1.0):
    inst = c.ChemCam()
    inst.scale_visnir = visnir
    return inst


def experiment(model=None, inst=None, wl=WL, measured=None, norm=c.MaxNorm, loss=c.L2Loss):
    y = 1.0 + np.sin(wl) ** 2 if measured is None else measured
    return c.Experiment(
        loss, lte() if model is None else model, generic() if inst is None else inst, c.Spectrum(wl, y), norm
    )


def weighted(weights):
    e = experiment(loss=c.WeightedL2Loss)
    e.loss_weights = weights
    return e


def scaled(scale):
    e = experiment(norm=c.OptimizedScaleNorm, measured=np.ones(WL.size))
    e.scale_factor = scale
    return e


def after(setup, call):
    setup()
    return call()


ADJOINT_SHORT = np.ones(WL.size - 1)
T0 = "temperature must be finite and > 0 (in K), got 0"
NO_FINITE = (
    ": no finite result exists in double precision for these inputs (a value on the way overflowed, or was undefined)"
)
ACCURACY_NAN = (
    "the setting accuracy (set_accuracy) is nan; it must be a number, a fraction of the highest line peak (1e-05 by "
    "default)"
)
ZERO_SPECTRUM = (
    "AnalyticNorm cannot scale a simulated spectrum that is 0 at every wavelength: its divisor, c times the measured "
    "maximum with c = sum(y^2) / (sum(y*y_exp) + 1e-30), is 0 (c = 0, measured maximum 1.762648169321268); MaxNorm "
    "divides such a spectrum by 1"
)
CONTINUUM_LEFT_OUT = (
    ". The model adds continuum emission (include_continuum), but the differentiable road (compute_loss and the "
    "derivative functions) leaves out the continuum: it simulates the lines alone, and they give 0 at every "
    "wavelength of this grid (loss and calculate_spectrum include the continuum)"
)
CHEMCAM_GUARD = (
    "VIO detector (382.1-469.3 nm): the fine grid would hold 503316481 points, more than the limit of 16777216 "
    "(2^24): it spans 400 to 460 nm (wavelengths are in nm) in steps of 1.19e-07 nm, the first spacing of the "
    "requested wavelengths (the narrowest line FWHM 0.00568 nm / fine_samples_per_fwhm 5 is 0.00114 nm); at this step "
    "a call can span at most 1.32 nm: split the range, or use a first spacing of the requested wavelengths of at "
    "least 3.62e-06 nm"
)
# ChemCam's VISNIR scale 1e300 on VISNIR: the first sample it takes beyond
# double precision, and the largest scale with which that road runs (the
# spectrum's largest sample's; its Jacobian's largest column's).
VISNIR_SCALED = (
    "the VISNIR detector's spectrum, 3365413956 at wavelength 570 nm (index 0), times scale_visnir (1e+300) is inf: "
    "beyond double precision (this call runs with scale_visnir at most {})"
)
NO_DATA = "has no ionisation energy or levels for"
LOSS_FUNCTIONS = ["loss", "compute_loss", "get_gradients", "get_aki_gradient", "get_stark_gradient"]
INSTRUMENTS = {"GenericSpectrometer": generic, "ChemCam": chemcam, "Aryelle": c.Aryelle}

# The layered models' lookups by name: (model, method, arguments, exception,
# the whole message).
MODELS = {"LTELayers": layers, "LTESharedLayers": shared}
LOOKUPS = [
    (
        "LTELayers",
        "get_parameter",
        ["layer_5_temperature"],
        IndexError,
        "LTELayers::get_parameter: parameter 'layer_5_temperature': layer index 5 is out of range (2 layers): Layer "
        "index out of range",
    ),
    (
        "LTELayers",
        "get_parameter",
        ["temperature"],
        ValueError,
        "LTELayers::get_parameter: parameter 'temperature': Parameter name must start with 'layer_'",
    ),
    (
        "LTELayers",
        "get_parameter",
        ["layer_0"],
        ValueError,
        "LTELayers::get_parameter: parameter 'layer_0': Invalid parameter name format. Expected: layer_X_parameter",
    ),
    (
        "LTELayers",
        "get_parameter",
        ["layer_x_temperature"],
        ValueError,
        "LTELayers::get_parameter: parameter 'layer_x_temperature': Invalid layer index in parameter name",
    ),
    (
        "LTELayers",
        "set_parameter",
        ["layer_5_temperature", 1.0],
        IndexError,
        "LTELayers::set_parameter: Layer index out of range",
    ),
    (
        "LTELayers",
        "set_parameter",
        ["layer_0_Xx", 1.0],
        ValueError,
        "LTELayers::set_parameter: unknown parameter name 'layer_0_Xx'. Valid names are 'layer_<i>_' followed by "
        "'temperature', 'electron_density', 'length', or any element symbol present in layer i's element_ratio.",
    ),
    (
        "LTESharedLayers",
        "get_parameter",
        ["layer_9_temperature"],
        IndexError,
        "LTESharedLayers::get_parameter: layer index out of range",
    ),
    (
        "LTESharedLayers",
        "set_parameter",
        ["Zz", 1.0],
        ValueError,
        "LTESharedLayers::set_parameter: unknown parameter 'Zz'",
    ),
]

# (id, call, exception, the whole message it raises).  The three lookups name
# the function called and the culprit: LTEModel.__getitem__ (KeyError, as a
# mapping raises it), LTELayers.__getitem__ and LTELayers.get_parameter.
CASES = [
    # module functions
    (
        "calculate_irradiance_test",
        lambda: c.calculate_irradiance_test(lte(T=0.0), WL),
        ValueError,
        f"calculate_irradiance_test: {T0}",
    ),
    (
        "optimal_scale_factor lengths",
        lambda: c.optimal_scale_factor([1.0, 2.0], [1.0]),
        ValueError,
        "optimal_scale_factor: y_sim and y_ref must have the same length, got 2 and 1",
    ),
    (
        "optimal_scale_factor overflow",
        lambda: c.optimal_scale_factor([1e300] * 3, [1e300] * 3),
        ValueError,
        f"optimal_scale_factor: the scale factor is nan{NO_FINITE}",
    ),
    (
        "blackbody_irradiance",
        lambda: c.blackbody_irradiance(1e-10, 1e300),
        ValueError,
        f"blackbody_irradiance: the radiance is inf at 1e-10 nm and 1e+300 K{NO_FINITE}",
    ),
    (
        "partition function ion",
        lambda: c.calculate_partition_function("Fe IX", 1e4),
        IndexError,
        f"calculate_partition_function: the loaded database {NO_DATA} ion 'Fe IX'",
    ),
    (
        "partition function T",
        lambda: c.calculate_partition_function("Ca I", 0.0),
        ValueError,
        f"calculate_partition_function: {T0}",
    ),
    (
        "saha function symbol",
        lambda: c.calculate_saha_function("Xx", 0, 1e4),
        IndexError,
        f"calculate_saha_function: the loaded database {NO_DATA} ion 'Xx I'; 'Xx' is not an element symbol (element "
        "symbols are case-sensitive, as in 'Fe' or 'Ca')",
    ),
    (
        "saha function T",
        lambda: c.calculate_saha_function("Ca", 0, NAN),
        ValueError,
        "calculate_saha_function: temperature must be finite and > 0 (in K), got nan",
    ),
    (
        "set_aki_multipliers",
        lambda: c.set_aki_multipliers({"Xx I": [1.0]}),
        RuntimeError,
        "set_aki_multipliers: unknown ion 'Xx I'",
    ),
    (
        "set_stark_multipliers",
        lambda: c.set_stark_multipliers({"Ca I": [1.0]}),
        RuntimeError,
        "set_stark_multipliers: expected 12 factors for 'Ca I', got 1",
    ),
    # loss runs the instrument: the instrument's refusals under loss's name
    *[
        (f"loss {name}", lambda make=make: c.loss(experiment(lte(T=0.0), make())), ValueError, f"loss: {T0}")
        for name, make in INSTRUMENTS.items()
    ],
    (
        "loss SlopingSpectrometer",
        lambda: c.loss(experiment(inst=c.SlopingSpectrometer(0.0, 0.02))),
        ValueError,
        "loss: fwhm_slope must be finite and non-zero, got 0",
    ),
    (
        "loss widths",
        lambda: c.loss(experiment(inst=c.GenericSpectrometer(0.0, 0.005))),
        ValueError,
        "loss: sigma must be finite and positive, got 0",
    ),
    (
        "loss grid",
        lambda: c.loss(experiment(wl=WL[::-1])),
        ValueError,
        "loss: wavelengths must be strictly ascending, but wavelength 1 (439.9) follows 440",
    ),
    (
        "loss measured",
        lambda: c.loss(experiment(measured=np.zeros(WL.size))),
        ValueError,
        "loss: the measured spectrum has no positive value (the largest of its 601 values is 0): every normalisation "
        "divides it by its maximum, which must be > 0",
    ),
    (
        "loss ChemCam detector",
        lambda: c.loss(experiment(inst=chemcam(), wl=CHEMCAM_GRID)),
        ValueError,
        f"loss: ChemCam, {CHEMCAM_GUARD}",
    ),
    (
        "loss not finite",
        lambda: c.loss(experiment(inst=chemcam(1e300), wl=VISNIR)),
        ValueError,
        "loss: " + VISNIR_SCALED.format("8.76e+294"),
    ),
    (
        "loss weights",
        lambda: c.loss(weighted(np.full(WL.size, -1.0))),
        ValueError,
        "loss: Experiment.loss_weights[0] is -1: every weight of WeightedL2Loss must be finite and >= 0",
    ),
    (
        "loss weights length",
        lambda: c.loss(weighted(np.ones(3))),
        RuntimeError,
        "loss: Experiment.loss_weights length (3) must match true_spectrum length (601)",
    ),
    # every function that computes a loss refuses a divisor under its own name
    *[
        (
            f"{name} AnalyticNorm",
            lambda name=name: getattr(c, name)(experiment(wl=NO_LINES, norm=c.AnalyticNorm)),
            ValueError,
            f"{name}: {ZERO_SPECTRUM}",
        )
        for name in LOSS_FUNCTIONS
    ],
    (
        "compute_loss AnalyticNorm continuum",
        lambda: c.compute_loss(experiment(lte(continuum=True), wl=NO_LINES, norm=c.AnalyticNorm)),
        ValueError,
        f"compute_loss: {ZERO_SPECTRUM}{CONTINUUM_LEFT_OUT}",
    ),
    (
        "compute_loss scale",
        lambda: c.compute_loss(scaled(0.0)),
        ValueError,
        "compute_loss: OptimizedScaleNorm cannot scale the simulated spectrum: its divisor, scale_factor times the "
        "measured maximum, is 0 (scale_factor = 0, measured maximum 1); scale_factor must be finite and non-zero",
    ),
    (
        "compute_loss measured",
        lambda: c.compute_loss(experiment(measured=np.full(WL.size, NAN))),
        ValueError,
        "compute_loss: the measured spectrum has no positive value (all its 601 values are NaN): every normalisation "
        "divides it by its maximum, which must be > 0",
    ),
    (
        "compute_loss ChemCam detector",
        lambda: c.compute_loss(experiment(inst=chemcam(), wl=CHEMCAM_GRID)),
        ValueError,
        f"compute_loss: ChemCam, {CHEMCAM_GUARD}",
    ),
    (
        "compute_loss state",
        lambda: c.compute_loss(experiment(two_time(early_T=0.0))),
        ValueError,
        f"compute_loss: early_{T0}",
    ),
    (
        "get_gradients layer elements",
        lambda: c.get_gradients(experiment(layers(second={"Ca": 1.0}))),
        IndexError,
        "get_gradients: layer 1 has no element 'Na', which layer 0 has (this road takes every layer's elements from "
        "layer 0: give 'Na' a ratio in layer 1, 0 if need be)",
    ),
    (
        "get_gradients weights",
        lambda: c.get_gradients(weighted(np.zeros(WL.size))),
        ValueError,
        "get_gradients: Experiment.loss_weights sum to 0: WeightedL2Loss divides by their sum, which must be finite "
        "and > 0",
    ),
    (
        "get_jacobian grid",
        lambda: c.get_jacobian(experiment(wl=np.array([400.0]))),
        ValueError,
        "get_jacobian: the wavelength grid needs at least two points, got 1",
    ),
    (
        "get_jacobian not finite",
        lambda: c.get_jacobian(experiment(inst=chemcam(1e300), wl=VISNIR)),
        ValueError,
        "get_jacobian: " + VISNIR_SCALED.format("1.91e+292"),
    ),
    (
        "get_jacobian settings",
        lambda: after(lambda: c.set_fine_samples_per_fwhm(-1.0), lambda: c.get_jacobian(experiment())),
        ValueError,
        "get_jacobian: the setting fine_samples_per_fwhm (set_fine_samples_per_fwhm) is -1; it must be finite and >= 0 "
        "(5 by default)",
    ),
    (
        "spectrum_vjp_aki adjoint",
        lambda: c.spectrum_vjp_aki(experiment(), ADJOINT_SHORT),
        RuntimeError,
        "spectrum_vjp_aki: adjoint length (600) must equal n_out (601)",
    ),
    (
        "spectrum_vjp_stark adjoint",
        lambda: c.spectrum_vjp_stark(experiment(), ADJOINT_SHORT),
        RuntimeError,
        "spectrum_vjp_stark: adjoint length (600) must equal n_out (601)",
    ),
    (
        "spectrum_vjp_aki state",
        lambda: c.spectrum_vjp_aki(experiment(time_integrated(tau=-1.0)), np.ones(WL.size)),
        ValueError,
        "spectrum_vjp_aki: tau_temperature must be >= 0 (in s; 0 and inf allowed), got -1",
    ),
    (
        "spectrum_vjp_stark lines",
        lambda: after(
            lambda: c.set_stark_multipliers({"Ca II": [NAN] * 12}),
            lambda: c.spectrum_vjp_stark(experiment(), np.ones(WL.size)),
        ),
        ValueError,
        "spectrum_vjp_stark: Ca II line 0 (401.661207 nm): Stark multiplier must be finite and >= 0, got nan",
    ),
    # Spectrum
    (
        "Spectrum dimensions",
        lambda: c.Spectrum(np.zeros((2, 2)), np.zeros(4)),
        RuntimeError,
        "Spectrum: Arrays must be 1-dimensional",
    ),
    (
        "Spectrum sizes",
        lambda: c.Spectrum(np.zeros(3), np.zeros(4)),
        RuntimeError,
        "Spectrum: Wavelength and irradiance arrays must have the same size",
    ),
    (
        "Spectrum.wavelengths",
        lambda: setattr(c.Spectrum([1.0], [1.0]), "wavelengths", np.ones((3, 1))),
        RuntimeError,
        "Spectrum.wavelengths: Array must be 1-dimensional",
    ),
    (
        "Spectrum.irradiance",
        lambda: setattr(c.Spectrum([1.0], [1.0]), "irradiance", np.ones((3, 2))),
        RuntimeError,
        "Spectrum.irradiance: Array must be 1-dimensional",
    ),
    # the instruments' calculate_spectrum
    (
        "GenericSpectrometer widths",
        lambda: c.GenericSpectrometer(0.02, -1.0).calculate_spectrum(WL, lte()),
        ValueError,
        "GenericSpectrometer::calculate_spectrum: gamma must be finite and non-negative, got -1",
    ),
    (
        "GenericSpectrometer grid",
        lambda: generic().calculate_spectrum(WL[:1], lte()),
        ValueError,
        "GenericSpectrometer::calculate_spectrum: the wavelength grid needs at least two points, got 1",
    ),
    (
        "GenericSpectrometer state",
        lambda: generic().calculate_spectrum(WL, lte(T=0.0)),
        ValueError,
        f"GenericSpectrometer::calculate_spectrum: {T0}",
    ),
    (
        "GenericSpectrometer accuracy",
        lambda: after(lambda: c.set_accuracy(NAN), lambda: generic().calculate_spectrum(WL, lte())),
        ValueError,
        f"GenericSpectrometer::calculate_spectrum: {ACCURACY_NAN}",
    ),
    (
        "Aryelle grid",
        lambda: c.Aryelle().calculate_spectrum(np.array([400.0, 0.0]), lte()),
        ValueError,
        "Aryelle::calculate_spectrum: wavelength 1 is not > 0 (0); wavelengths are in nm",
    ),
    (
        "Aryelle one wavelength",
        lambda: c.Aryelle().calculate_spectrum(WL[:1], lte(T=0.0)),
        ValueError,
        f"Aryelle::calculate_spectrum: {T0}",
    ),
    (
        "Aryelle symbol",
        lambda: c.Aryelle().calculate_spectrum(WL, lte(ratios={"fe": 1.0})),
        IndexError,
        "Aryelle::calculate_spectrum: 'fe' is not an element symbol (element symbols are case-sensitive: 'Fe')",
    ),
    (
        "ChemCam state",
        lambda: chemcam().calculate_spectrum(WL, lte(T=0.0)),
        ValueError,
        f"ChemCam::calculate_spectrum: {T0}",
    ),
    (
        "ChemCam detector",
        lambda: chemcam().calculate_spectrum(CHEMCAM_GRID, lte()),
        ValueError,
        f"ChemCam::calculate_spectrum, {CHEMCAM_GUARD}",
    ),
    (
        "ChemCam not finite",
        lambda: chemcam(1e300).calculate_spectrum(VISNIR, lte()),
        ValueError,
        "ChemCam::calculate_spectrum: " + VISNIR_SCALED.format("8.76e+294"),
    ),
    (
        "SlopingSpectrometer law",
        lambda: c.SlopingSpectrometer(1e-4, -1.0).calculate_spectrum(WL, lte()),
        ValueError,
        "SlopingSpectrometer::calculate_spectrum: the FWHM fwhm_slope*lambda + fwhm_intercept must be finite and "
        "positive at both ends of the grid, got -0.962 nm at 380 nm",
    ),
    (
        "SlopingSpectrometer state",
        lambda: c.SlopingSpectrometer(1e-4, 0.02).calculate_spectrum(WL, layers(T1=0.0)),
        ValueError,
        f"SlopingSpectrometer::calculate_spectrum: layer_1_{T0}",
    ),
    # the models
    (
        "LTEModel.calculate_irradiance grid",
        lambda: lte().calculate_irradiance(np.array([400.0, NAN])),
        ValueError,
        "LTEModel::calculate_irradiance: wavelength 1 is not finite (nan)",
    ),
    (
        "LTEModel.calculate_irradiance ions",
        lambda: lte(ratios={"Ca": 1.0, "Fe": 1.0}).calculate_irradiance(WL),
        IndexError,
        f"LTEModel::calculate_irradiance: element 'Fe' {NO_DATA} Fe I, Fe II, Fe III, Fe IV, Fe V in the "
        "loaded database; load a database that has them",
    ),
    (
        "LTEModel.calculate_irradiance lines",
        lambda: after(lambda: c.set_aki_multipliers({"Na I": [-1.0] * 12}), lambda: lte().calculate_irradiance(WL)),
        ValueError,
        "LTEModel::calculate_irradiance: Na I line 0 (252.671007 nm): A_ki must be finite and >= 0 (in s^-1), got "
        "-57772000",
    ),
    (
        "LTEModel.calculate_irradiance populations",
        lambda: lte(T=100.0).calculate_irradiance(WL),
        ValueError,
        "LTEModel::calculate_irradiance: the elements barely ionise at T = 100 K and n_e = 1e+23 m^-3: giving these "
        "electrons would take 6.810665736402992e+279 atoms and ions of element 'Na' per m^3, more than 2^511 = "
        "6.7e+153 (element 'Na' ionises most, and the Saha ratio Na I -> Na II is 1.4682852436216364e-257); the "
        "temperature is too low (or the electron density too high) to form the populations",
    ),
    ("LTEModel[]", lambda: lte()["Xx"], KeyError, "LTEModel::__getitem__: Element 'Xx' not found"),
    (
        "LTEModel.set_parameter",
        lambda: lte().set_parameter("Xx", 1.0),
        ValueError,
        "LTEModel::set_parameter: unknown parameter name 'Xx'. Valid names are 'temperature', 'electron_density', "
        "'length', or any element symbol present in element_ratio.",
    ),
    (
        "LTEModel.calculate_continuum_emission",
        lambda: lte().calculate_continuum_emission(np.array([400.0, 300.0])),
        ValueError,
        "LTEModel::calculate_continuum_emission: wavelengths must be strictly ascending, but wavelength 1 (300) "
        "follows 400",
    ),
    (
        "LTEModel.calculate_element_fractions",
        lambda: lte(ratios={"H": 1.0}).calculate_element_fractions(),
        ValueError,
        "LTEModel::calculate_element_fractions: no element with a ratio > 0 can carry charge (hydrogen and "
        "helium have no charged stage below their top one), but the densities of 'H' divide by the charge sum; add an "
        "element from lithium on with a ratio > 0",
    ),
    (
        "LTEModel.get_population_fractions",
        lambda: lte(ratios={"Mg": 1.0}).get_population_fractions(),
        IndexError,
        f"LTEModel::get_population_fractions: element 'Mg' {NO_DATA} Mg I, Mg II, Mg III, Mg IV, Mg V, Mg VI in the "
        "loaded database; load a database that has them",
    ),
    (
        "LTEModel.get_lines",
        lambda: after(lambda: c.set_aki_multipliers({"Ca II": [2e300] * 12}), lambda: lte().get_lines(WL)),
        ValueError,
        "LTEModel::get_lines: the line strength is inf for Ca II line 0 (401.661207 nm, A_ki 6.283000000000001e+306 "
        f"s^-1){NO_FINITE}",
    ),
    (
        "LTEModel.get_fine_grid_spacing",
        lambda: after(lambda: c.set_fine_samples_per_fwhm(0.0), lambda: lte().get_fine_grid_spacing(WL)),
        ValueError,
        "LTEModel::get_fine_grid_spacing: the fine grid spacing is inf (the narrowest line's FWHM divided by "
        f"fine_samples_per_fwhm 0){NO_FINITE}",
    ),
    (
        "LTEModel.build_fine_wavelength_grid",
        lambda: lte().build_fine_wavelength_grid(WL[:1]),
        ValueError,
        "LTEModel::build_fine_wavelength_grid: at least two wavelengths are required, got 1",
    ),
    (
        "LTEModel.get_minimum_voigt_fwhm",
        lambda: lte(T=0.0).get_minimum_voigt_fwhm(WL),
        ValueError,
        f"LTEModel::get_minimum_voigt_fwhm: {T0}",
    ),
    (
        "LTELayers sizes",
        lambda: c.LTELayers([RATIOS], [1e4, 8e3], [1e23, 1e23], [1e-3, 1e-3]),
        ValueError,
        "LTELayers: All input vectors must have the same size",
    ),
    ("LTELayers empty", lambda: c.LTELayers([], [], [], []), ValueError, "LTELayers: Input vectors cannot be empty"),
    (
        "LTELayers.calculate_irradiance",
        lambda: layers(T1=0.0).calculate_irradiance(WL),
        ValueError,
        f"LTELayers::calculate_irradiance: layer_1_{T0}",
    ),
    (
        "LTELayers layer",
        lambda: layers(T1=0.0)[1].calculate_irradiance(WL),
        ValueError,
        f"LTEModel::calculate_irradiance: {T0}",
    ),
    (
        "LTELayers[]",
        lambda: layers()[5],
        IndexError,
        "LTELayers::__getitem__: layer index 5 is out of range (2 layers): Layer index out of range",
    ),
    (
        "LTESharedLayers elements",
        lambda: c.LTESharedLayers({}, [1e4], [1e23], [1e-3]),
        ValueError,
        "LTESharedLayers: element_ratio must contain at least one element",
    ),
    *[
        (f"{model}.{method} {args[0]}", lambda m=model, f=method, a=args: getattr(MODELS[m](), f)(*a), error, text)
        for model, method, args, error, text in LOOKUPS
    ],
    (
        "LTESharedLayers.calculate_irradiance",
        lambda: shared(T1=NAN).calculate_irradiance(WL),
        ValueError,
        "LTESharedLayers::calculate_irradiance: layer_1_temperature must be finite and > 0 (in K), got nan",
    ),
    (
        "LTETimeIntegrated.calculate_irradiance",
        lambda: time_integrated(tau=NAN).calculate_irradiance(WL),
        ValueError,
        "LTETimeIntegrated::calculate_irradiance: tau_temperature must be >= 0 (in s; 0 and inf allowed), got nan",
    ),
    (
        "LTETimeIntegrated.set_parameter",
        lambda: time_integrated().set_parameter("Zz", 1.0),
        ValueError,
        "LTETimeIntegrated::set_parameter: unknown parameter name 'Zz'. Valid names are those that "
        "get_parameter_names() lists.",
    ),
    (
        "LTETwoTime.calculate_irradiance",
        lambda: two_time(early_T=-1.0).calculate_irradiance(WL),
        ValueError,
        "LTETwoTime::calculate_irradiance: early_temperature must be finite and > 0 (in K), got -1",
    ),
    (
        "LTETwoTime.get_fine_grid_spacing",
        lambda: two_time(early_T=0.0).get_fine_grid_spacing(WL),
        ValueError,
        f"LTETwoTime::get_fine_grid_spacing: early_{T0}",
    ),
    (
        "LTELayers.build_fine_wavelength_grid",
        lambda: after(lambda: c.set_accuracy(NAN), lambda: layers().build_fine_wavelength_grid(WL)),
        ValueError,
        f"LTELayers::build_fine_wavelength_grid: {ACCURACY_NAN}",
    ),
]


@pytest.mark.parametrize("call, exception, message", [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_message_reads_whole(call, exception, message):
    with pytest.raises(exception) as info:
        call()
    text = info.value.args[0] if exception is KeyError else str(info.value)
    assert text == message


# The loader: its own refusal of a value named by the function called, on the
# process's standard error in the words it raises; the CSV reader's own error
# keeps its text.
LOADERS = [
    pytest.param(lambda: c.load_databases(0), "load_databases: ", id="load_databases"),
    pytest.param(c.reload_databases, "reload_databases: ", id="reload_databases"),
]


@pytest.mark.parametrize("load, name", LOADERS)
def test_loader_names_its_refusals(tmp_path, capfdbinary, load, name):
    directory = dbfixture.write_database(tmp_path / "negative_weight")
    levels = os.path.join(directory, "levels_processed.csv")
    with open(levels) as f:
        text = f.read()
    with open(levels, "w") as f:
        f.write(text.replace("Ca I,10.0,4.4472075", "Ca I,-10.0,4.4472075", 1))
    c.set_database_path(directory)
    capfdbinary.readouterr()
    with pytest.raises(RuntimeError) as info:
        load()
    message = (
        f'{name}The number "-10.0" is negative, but a statistical weight must be >= 0 in column "g" in file '
        f'"{levels}" in line "3".'
    )
    assert str(info.value) == message
    assert capfdbinary.readouterr().err == f"\u274c Error loading databases: {message}\n".encode()


def test_loader_keeps_the_reader_text(tmp_path, capfdbinary):
    c.set_database_path(str(tmp_path / "missing"))
    capfdbinary.readouterr()
    with pytest.raises(RuntimeError) as info:
        c.load_databases(1)
    message = f'Can not open file "{tmp_path}/missing/lines_processed_all.csv" because "No such file or directory".'
    assert str(info.value) == message
    assert capfdbinary.readouterr().err == f"\u274c Error loading databases: {message}\n".encode()
