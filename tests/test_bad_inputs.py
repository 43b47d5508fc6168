"""Bad input gets a clear error, never a silent zero.

A table of bad inputs per Python entry point, each with its exception type and
the words its message must contain after the public name called (every
message begins with it): plasma states outside the physical domain (every
computation that evaluates a model), the refusals of an experiment (every
function that takes one), settings no computation can use (where a
computation reads them), wavelength grids that are not finite, > 0 nm and
strictly ascending, and grids above the size limit.  Beside them the cases
that must stay valid: a model without elements, time constants of 0 and inf
and the shortest integration window, accuracy >= 1 and 0 fine samples, and the
unit of calculate_irradiance_test.
"""

import functools
import math

import numpy as np
import pytest

import _corvane as c
from cases import EXPERIMENT_ROADS, make_instrument, make_model
from cases import INSTRUMENTS as INSTRUMENT_KINDS
from cases import MODELS as MODEL_KINDS
from plasma_oracle import kernel_extent

WL = np.linspace(380.0, 440.0, 3001)  # lines at 383.3 and 401.7 nm; ChemCam's VIO detector from 382.1 nm
RATIOS = {"Ca": 0.6, "Na": 0.4}


@pytest.fixture(autouse=True)
def database(loaded_db):
    return loaded_db


def lte(T=9000.0, ne=1e23, L=1e-3, ratios=RATIOS):
    return c.LTEModel(dict(ratios), T, ne, L)


def layers(T1=7000.0, ne1=5e22, L0=2e-3, ratios1=None):
    return c.LTELayers([RATIOS, dict(ratios1 or {"Ca": 0.3, "Na": 0.7})], [10000.0, T1], [1e23, ne1], [L0, 1e-3])


def shared(ne1=5e22, L1=1e-3, ratios=RATIOS):
    return c.LTESharedLayers(dict(ratios), [10000.0, 7000.0], [1e23, ne1], [2e-3, L1])


def time_integrated(**changes):
    args = dict(
        start_temperature=11000.0,
        end_temperature=7000.0,
        tau_temperature=2e-6,
        start_electron_density=1e23,
        end_electron_density=2e22,
        tau_electron_density=3e-6,
        start_length=1e-3,
        end_length=2e-3,
        tau_length=4e-6,
        integration_time=5e-6,
        integration_points=3,
    )
    ratios = changes.pop("ratios", RATIOS)
    args.update(changes)
    return c.LTETimeIntegrated(dict(ratios), **args)


def two_time(**changes):
    args = dict(
        early_temperature=11000.0,
        early_electron_density=1e23,
        early_length=1e-3,
        late_temperature=7500.0,
        late_electron_density=3e22,
        late_length=2e-3,
        weight_early=0.3,
    )
    args.update(changes)
    return c.LTETwoTime(dict(RATIOS), **args)


def with_base_temperature(model, value):
    model.set_parameter("temperature", value)  # the base state apart from the start values
    return model


NAN, INF = math.nan, math.inf

# (id, model factory, the words the message must contain after the caller's name)
BAD_STATES = [
    ("T nan", lambda: lte(T=NAN), "temperature must be finite and > 0 (in K), got nan"),
    ("T 0", lambda: lte(T=0.0), "temperature must be finite and > 0 (in K), got 0"),
    ("T negative", lambda: lte(T=-5000.0), "temperature must be finite and > 0 (in K), got -5000"),
    ("T inf", lambda: lte(T=INF), "temperature must be finite and > 0 (in K), got inf"),
    ("ne 0", lambda: lte(ne=0.0), "electron_density must be finite and > 0 (in m^-3), got 0"),
    ("ne negative", lambda: lte(ne=-1e22), "electron_density must be finite and > 0 (in m^-3), got -1e+22"),
    ("ne nan", lambda: lte(ne=NAN), "electron_density must be finite and > 0 (in m^-3), got nan"),
    ("L negative", lambda: lte(L=-1e-3), "length must be finite and >= 0 (in m), got -0.001"),
    ("L nan", lambda: lte(L=NAN), "length must be finite and >= 0 (in m), got nan"),
    ("L inf", lambda: lte(L=INF), "length must be finite and >= 0 (in m), got inf"),
    (
        "ratio negative",
        lambda: lte(ratios={"Ca": -0.5, "Na": 1.0}),
        "element ratio Ca must be finite and >= 0, got -0.5",
    ),
    ("ratio nan", lambda: lte(ratios={"Ca": 1.0, "Na": NAN}), "element ratio Na must be finite and >= 0, got nan"),
    ("ratio inf", lambda: lte(ratios={"Ca": INF, "Na": 1.0}), "element ratio Ca must be finite and >= 0, got inf"),
    (
        "ratios all 0",
        lambda: lte(ratios={"Ca": 0.0, "Na": 0.0}),
        "every element ratio is 0 (Ca, Na); at least one must be > 0",
    ),
    ("layers T", lambda: layers(T1=0.0), "layer_1_temperature must be finite and > 0 (in K), got 0"),
    ("layers ne", lambda: layers(ne1=NAN), "layer_1_electron_density must be finite and > 0 (in m^-3), got nan"),
    ("layers L", lambda: layers(L0=-2.0), "layer_0_length must be finite and >= 0 (in m), got -2"),
    (
        "layers ratio",
        lambda: layers(ratios1={"Ca": 1.0, "Na": -1.0}),
        "element ratio layer_1_Na must be finite and >= 0, got -1",
    ),
    (
        "layers ratios all 0",
        lambda: layers(ratios1={"Ca": 0.0, "Na": 0.0}),
        "every element ratio of layer 1 is 0 (Ca, Na); at least one must be > 0",
    ),
    ("shared ne", lambda: shared(ne1=-1.0), "layer_1_electron_density must be finite and > 0 (in m^-3), got -1"),
    ("shared L", lambda: shared(L1=INF), "layer_1_length must be finite and >= 0 (in m), got inf"),
    (
        "shared ratio",
        lambda: shared(ratios={"Ca": NAN, "Na": 1.0}),
        "element ratio Ca must be finite and >= 0, got nan",
    ),
    (
        "shared ratios all 0",
        lambda: shared(ratios={"Ca": 0.0}),
        "every element ratio is 0 (Ca); at least one must be > 0",
    ),
    (
        "time end T",
        lambda: time_integrated(end_temperature=0.0),
        "end_temperature must be finite and > 0 (in K), got 0",
    ),
    (
        "time start ne",
        lambda: time_integrated(start_electron_density=NAN),
        "start_electron_density must be finite and > 0 (in m^-3), got nan",
    ),
    ("time end L", lambda: time_integrated(end_length=-1e-3), "end_length must be finite and >= 0 (in m), got -0.001"),
    (
        "time tau T nan",
        lambda: time_integrated(tau_temperature=NAN),
        "tau_temperature must be >= 0 (in s; 0 and inf allowed), got nan",
    ),
    (
        "time tau ne negative",
        lambda: time_integrated(tau_electron_density=-3e-6),
        "tau_electron_density must be >= 0 (in s; 0 and inf allowed), got -3e-06",
    ),
    (
        "time tau T -0",
        lambda: time_integrated(tau_temperature=-0.0),
        "tau_temperature must be >= 0 (in s; 0 and inf allowed), got -0",
    ),
    (
        "time tau L -inf",
        lambda: time_integrated(tau_length=-INF),
        "tau_length must be >= 0 (in s; 0 and inf allowed), got -inf",
    ),
    (
        "time ratios all 0",
        lambda: time_integrated(ratios={"Ca": 0.0, "Na": 0.0}),
        "every element ratio is 0 (Ca, Na); at least one must be > 0",
    ),
    (
        "time window 0",
        lambda: time_integrated(integration_time=0.0),
        "integration_time must be finite and > 0 (in s), got 0",
    ),
    (
        "time window negative",
        lambda: time_integrated(integration_time=-5e-6),
        "integration_time must be finite and > 0 (in s), got -5e-06",
    ),
    (
        "time window nan",
        lambda: time_integrated(integration_time=NAN),
        "integration_time must be finite and > 0 (in s), got nan",
    ),
    (
        "time window inf",
        lambda: time_integrated(integration_time=INF),
        "integration_time must be finite and > 0 (in s), got inf",
    ),
    (
        "time window subnormal",
        lambda: time_integrated(integration_time=5e-324),
        "integration_time must be >= 2^-511 = 1.4916681462400413e-154 (in s; the derivatives with respect to the "
        "times grow as 1 / time, and this bound keeps them finite), got 5e-324",
    ),
    (
        "time window below 2^-511",
        lambda: time_integrated(integration_time=1e-200),
        "integration_time must be >= 2^-511 = 1.4916681462400413e-154 (in s; the derivatives with respect to the "
        "times grow as 1 / time, and this bound keeps them finite), got 1e-200",
    ),
    ("time points 0", lambda: time_integrated(integration_points=0), "integration_points must be >= 1, got 0"),
    ("time points negative", lambda: time_integrated(integration_points=-2), "integration_points must be >= 1, got -2"),
    (
        "time base T",
        lambda: with_base_temperature(time_integrated(), -1.0),
        "temperature must be finite and > 0 (in K), got -1",
    ),
    (
        "two-time late T",
        lambda: two_time(late_temperature=-1.0),
        "late_temperature must be finite and > 0 (in K), got -1",
    ),
    ("two-time early L", lambda: two_time(early_length=NAN), "early_length must be finite and >= 0 (in m), got nan"),
    (
        "two-time late ne",
        lambda: two_time(late_electron_density=0.0),
        "late_electron_density must be finite and > 0 (in m^-3), got 0",
    ),
]


def experiment(model, instrument, wl=WL):
    return c.Experiment(c.L2Loss, model, instrument, c.Spectrum(wl, 1.0 + np.sin(wl) ** 2))


# One instrument of each kind (cases.py), under its class name.
INSTRUMENTS = {
    type(make_instrument(kind)).__name__: functools.partial(make_instrument, kind) for kind in INSTRUMENT_KINDS
}

# Functions through the constant-data block; those not built into this module are left out.
BLOCK_FUNCTIONS = [
    name
    for name in ("compute_loss", "get_jacobian", "get_gradients", "get_aki_gradient", "get_stark_gradient")
    if hasattr(c, name)
]
BLOCK_PRODUCTS = [name for name in ("spectrum_vjp_aki", "spectrum_vjp_stark") if hasattr(c, name)]

# Every function that takes an experiment, called on it (the products with an adjoint of ones): the
# function axis of the table below, for the plasma states and for the refusals of an experiment.
EXPERIMENT_FUNCTIONS = {
    "loss": c.loss,
    **{name: getattr(c, name) for name in BLOCK_FUNCTIONS},
    **{
        name: lambda e, name=name: getattr(c, name)(e, np.ones(e.true_spectrum.wavelengths.size))
        for name in BLOCK_PRODUCTS
    },
}

# (id, call on a model, prefix of the message, whether the call needs an LTEModel)
ENTRY_POINTS = (
    [
        ("calculate_irradiance", lambda m: m.calculate_irradiance(WL), "{model}::calculate_irradiance: ", False),
        (
            "calculate_irradiance_test",
            lambda m: c.calculate_irradiance_test(m, WL),
            "calculate_irradiance_test: ",
            False,
        ),
        ("get_minimum_voigt_fwhm", lambda m: m.get_minimum_voigt_fwhm(WL), "{model}::get_minimum_voigt_fwhm: ", False),
        ("get_fine_grid_spacing", lambda m: m.get_fine_grid_spacing(WL), "{model}::get_fine_grid_spacing: ", False),
        (
            "build_fine_wavelength_grid",
            lambda m: m.build_fine_wavelength_grid(WL),
            "{model}::build_fine_wavelength_grid: ",
            False,
        ),
        ("get_lines", lambda m: m.get_lines(WL), "LTEModel::get_lines: ", True),
        (
            "get_population_fractions",
            lambda m: m.get_population_fractions(),
            "LTEModel::get_population_fractions: ",
            True,
        ),
        (
            "calculate_element_fractions",
            lambda m: m.calculate_element_fractions(),
            "LTEModel::calculate_element_fractions: ",
            True,
        ),
        (
            "calculate_continuum_emission",
            lambda m: m.calculate_continuum_emission(WL),
            "LTEModel::calculate_continuum_emission: ",
            True,
        ),
    ]
    + [
        (
            f"{name}.calculate_spectrum",
            lambda m, make=make: make().calculate_spectrum(WL, m),
            f"{name}::calculate_spectrum: ",
            False,
        )
        for name, make in INSTRUMENTS.items()
    ]
    + [
        (
            f"{fn}[{name}]",
            lambda m, fn=fn, make=make: EXPERIMENT_FUNCTIONS[fn](experiment(m, make())),
            f"{fn}: ",
            False,
        )
        for fn in EXPERIMENT_FUNCTIONS
        for name, make in INSTRUMENTS.items()
    ]
)

CASES = [
    pytest.param(make, words, call, prefix, id=f"{entry}-{state}")
    for entry, call, prefix, lte_only in ENTRY_POINTS
    for state, make, words in BAD_STATES
    if not lte_only or state.split()[0] in ("T", "ne", "L", "ratio", "ratios")
]


@pytest.mark.parametrize("make, words, call, prefix", CASES)
def test_plasma_state_outside_the_domain_is_refused(make, words, call, prefix):
    model = make()
    with pytest.raises(ValueError) as err:
        call(model)
    assert str(err.value) == prefix.format(model=type(model).__name__) + words


@pytest.mark.parametrize("entry, call", [(e[0], e[1]) for e in ENTRY_POINTS])
def test_a_model_without_elements_stays_valid(entry, call):
    result = call(lte(ratios={}))
    if isinstance(result, np.ndarray) and entry.startswith(("calculate_irradiance", "GenericSpectrometer")):
        assert not result.any()


@pytest.mark.parametrize("entry, call", [(e[0], e[1]) for e in ENTRY_POINTS if not e[3]])
def test_time_constants_of_0_and_inf_and_the_shortest_window_stay_valid(entry, call):
    # 0: the quantity at its end value; inf: at its start value.  With time
    # constants >= 0 the states between start and end need no check of their own.
    for model in (
        time_integrated(tau_temperature=0.0, tau_electron_density=INF, tau_length=0.0),
        time_integrated(tau_temperature=INF, tau_length=INF, integration_time=2.0**-511),
    ):
        result = call(model)
        assert np.all(np.isfinite(list(result.values()) if isinstance(result, dict) else result)), entry


def test_time_parameters_keep_their_results():
    both = two_time(weight_early=1.5).calculate_irradiance(WL)
    early = lte(11000.0, 1e23, 1e-3).calculate_irradiance(WL)
    late = lte(7500.0, 3e22, 2e-3).calculate_irradiance(WL)
    np.testing.assert_allclose(both, 1.5 * early - 0.5 * late, rtol=1e-12, atol=1e-12 * early.max())


def test_blackbody_keeps_ieee_results_and_the_tables_refuse_bad_temperatures():
    # No check on the blackbody radiance: the formula gives its IEEE values.
    assert math.isnan(c.blackbody_irradiance(500.0, math.nan))
    assert c.blackbody_irradiance(500.0, -1000.0) < 0
    assert c.blackbody_irradiance(500.0, 0.0) == 0.0
    # The partition and Saha functions gave NaN (exp(-0 / 0) at the ground
    # level) and inf here; they refuse the temperature (test_finite_results.py).
    for who, call in [
        ("calculate_partition_function", lambda: c.calculate_partition_function("Ca I", 0.0)),
        ("calculate_partition_function", lambda: c.calculate_partition_function("Ca I", -5.0)),
        ("calculate_saha_function", lambda: c.calculate_saha_function("Ca", 0, 0.0)),
    ]:
        with pytest.raises(ValueError, match=f"^{who}: temperature must be finite and > 0 \\(in K\\), got "):
            call()


# --- settings: refused where a computation reads them --------------------------------

SETTING_READERS = [
    ("calculate_irradiance", lambda: lte().calculate_irradiance(WL), "LTEModel::calculate_irradiance: "),
    (
        "layers calculate_irradiance",
        lambda: layers().calculate_irradiance(WL),
        "LTELayers::calculate_irradiance: ",
    ),
    ("calculate_irradiance_test", lambda: c.calculate_irradiance_test(lte(), WL), "calculate_irradiance_test: "),
    ("get_lines", lambda: lte().get_lines(WL), "LTEModel::get_lines: "),
    ("get_minimum_voigt_fwhm", lambda: lte().get_minimum_voigt_fwhm(WL), "LTEModel::get_minimum_voigt_fwhm: "),
    (
        "layers get_fine_grid_spacing",
        lambda: layers().get_fine_grid_spacing(WL),
        "LTELayers::get_fine_grid_spacing: ",
    ),
    (
        "build_fine_wavelength_grid",
        lambda: two_time().build_fine_wavelength_grid(WL),
        "LTETwoTime::build_fine_wavelength_grid: ",
    ),
    (
        "GenericSpectrometer",
        lambda: c.GenericSpectrometer(0.02, 0.005).calculate_spectrum(WL, lte()),
        "GenericSpectrometer::calculate_spectrum: ",
    ),
    ("Aryelle", lambda: c.Aryelle().calculate_spectrum(WL, lte()), "Aryelle::calculate_spectrum: "),
    (
        "Sloping",
        lambda: c.SlopingSpectrometer(1e-4, 0.02).calculate_spectrum(WL, lte()),
        "SlopingSpectrometer::calculate_spectrum: ",
    ),
    ("loss", lambda: c.loss(experiment(lte(), c.GenericSpectrometer(0.02, 0.005))), "loss: "),
    ("loss Aryelle", lambda: c.loss(experiment(lte(), c.Aryelle())), "loss: "),
    ("compute_loss", lambda: c.compute_loss(experiment(lte(), c.Aryelle())), "compute_loss: "),
]


@pytest.mark.parametrize("name, call, prefix", SETTING_READERS, ids=[s[0] for s in SETTING_READERS])
def test_nan_accuracy_is_refused_where_read(name, call, prefix):
    c.set_accuracy(math.nan)  # stored unchecked
    assert math.isnan(c.get_accuracy())
    with pytest.raises(ValueError) as err:
        call()
    assert str(err.value) == prefix + (
        "the setting accuracy (set_accuracy) is nan; it must be a number, a "
        "fraction of the highest line peak (1e-05 by default)"
    )


FINE_READERS = [
    (
        "build_fine_wavelength_grid",
        lambda: lte().build_fine_wavelength_grid(WL),
        "LTEModel::build_fine_wavelength_grid: ",
    ),
    ("get_fine_grid_spacing", lambda: lte().get_fine_grid_spacing(WL), "LTEModel::get_fine_grid_spacing: "),
    (
        "GenericSpectrometer",
        lambda: c.GenericSpectrometer(0.02, 0.005).calculate_spectrum(WL, lte()),
        "GenericSpectrometer::calculate_spectrum: ",
    ),
    (
        "ChemCam",
        lambda: c.ChemCam().calculate_spectrum(WL, lte()),
        "ChemCam::calculate_spectrum, VIO detector (382.1-469.3 nm): ",
    ),
    ("Aryelle", lambda: c.Aryelle().calculate_spectrum(WL, lte()), "Aryelle::calculate_spectrum: "),
    ("loss", lambda: c.loss(experiment(lte(), c.GenericSpectrometer(0.02, 0.005))), "loss: "),
    (
        "compute_loss",
        lambda: c.compute_loss(experiment(lte(), c.GenericSpectrometer(0.02, 0.005))),
        "compute_loss: ",
    ),
    ("get_jacobian", lambda: c.get_jacobian(experiment(lte(), c.Aryelle())), "get_jacobian: "),
    ("get_gradients", lambda: c.get_gradients(experiment(lte(), c.SlopingSpectrometer(1e-4, 0.02))), "get_gradients: "),
    (
        "SlopingSpectrometer",  # its transformed grid resolves the narrowest line as the fine grid does
        lambda: c.SlopingSpectrometer(1e-4, 0.02).calculate_spectrum(WL, lte()),
        "SlopingSpectrometer::calculate_spectrum: ",
    ),
]


@pytest.mark.parametrize("value, text", [(math.nan, "nan"), (math.inf, "inf"), (-1.0, "-1"), (-math.inf, "-inf")])
@pytest.mark.parametrize("name, call, prefix", FINE_READERS, ids=[s[0] for s in FINE_READERS])
def test_unusable_fine_samples_are_refused_where_read(name, call, prefix, value, text):
    c.set_fine_samples_per_fwhm(value)
    with pytest.raises(ValueError) as err:
        call()
    assert str(err.value) == prefix + (
        f"the setting fine_samples_per_fwhm (set_fine_samples_per_fwhm) is {text}; "
        "it must be finite and >= 0 (5 by default)"
    )


def test_settings_are_read_only_where_used():
    c.set_fine_samples_per_fwhm(math.nan)  # the irradiance on a given grid does not read the fine-grid setting
    assert lte().calculate_irradiance(WL).max() > 0


def test_accuracy_of_one_or_more_and_zero_samples_keep_their_meaning():
    c.set_accuracy(2.0)
    assert not lte().calculate_irradiance(WL).any()  # no line passes
    c.set_accuracy(1e-5)
    c.set_fine_samples_per_fwhm(0.0)  # no finer step than the input spacing
    step = WL[1] - WL[0]
    points = int(np.ceil((WL[-1] - WL[0]) / step)) + 1
    np.testing.assert_array_equal(lte().build_fine_wavelength_grid(WL), np.arange(points) * step + WL[0])


# Every road of an experiment: (name, call).
ROADS = [
    ("calculate_spectrum", lambda e: e.instrument.calculate_spectrum(e.true_spectrum.wavelengths, e.plasma_model)),
    *EXPERIMENT_ROADS.items(),
]


@pytest.mark.parametrize("kind", INSTRUMENT_KINDS)
def test_negative_zero_samples_are_zero_samples(kind):
    """set_fine_samples_per_fwhm(-0.0) passed "finite and >= 0", and the fine
    step, the narrowest FWHM / -0, became -inf: Aryelle gave 0 everywhere,
    SlopingSpectrometer a spectrum off by most of its maximum, Generic and
    ChemCam "the model's fine grid is not uniform and ascending".  -0 is read
    as 0 (the input spacing sets the fine grid): every road gives what 0 gives,
    bit for bit."""
    wl = np.linspace(380.0, 405.0, 200)  # both lines of the database
    model = lte()
    e = c.Experiment(c.L2Loss, model, make_instrument(kind), c.Spectrum(wl, np.ones(wl.size)), c.MaxNorm)
    results = {}
    for samples in (0.0, -0.0):
        c.set_fine_samples_per_fwhm(samples)
        results[math.copysign(1.0, samples)] = [call(e) for _, call in ROADS]
    for (name, _), zero, negative in zip(ROADS, results[1.0], results[-1.0]):
        if name == "get_gradients":
            assert zero == negative and all(math.isfinite(v) for v in zero.values()), name
        else:
            assert np.array_equal(zero, negative) and np.all(np.isfinite(zero)), name
    assert np.max(results[1.0][0]) > 0.0


# --- wavelength grids -------------------------------------------------------------------

BAD_GRIDS = [
    ([400.0, math.nan, 410.0], "wavelength 1 is not finite (nan)"),
    ([400.0, math.inf], "wavelength 1 is not finite (inf)"),
    ([0.0, 400.0, 410.0], "wavelength 0 is not > 0 (0); wavelengths are in nm"),
    ([-1.0, 400.0], "wavelength 0 is not > 0 (-1); wavelengths are in nm"),
    ([410.0, 400.0, 390.0], "wavelengths must be strictly ascending, but wavelength 1 (400) follows 410"),
    ([400.0, 400.0, 410.0], "wavelengths must be strictly ascending, but wavelength 1 (400) follows 400"),
    ([-math.inf], "wavelength 0 is not finite (-inf)"),
]

# One model of each kind (cases.py), under its class name.
MODELS = {type(make_model(kind)).__name__: functools.partial(make_model, kind) for kind in MODEL_KINDS}


@pytest.mark.parametrize("grid, words", BAD_GRIDS)
@pytest.mark.parametrize("name", MODELS)
def test_irradiance_refuses_bad_grids(name, grid, words):
    model = MODELS[name]()
    with pytest.raises(ValueError) as err:
        model.calculate_irradiance(np.array(grid))
    assert str(err.value) == f"{name}::calculate_irradiance: {words}"
    with pytest.raises(ValueError) as err:
        c.calculate_irradiance_test(model, np.array(grid))
    assert str(err.value) == f"calculate_irradiance_test: {words}"


@pytest.mark.parametrize("grid", [[], [400.0]])
def test_irradiance_of_short_grids(grid):
    assert lte().calculate_irradiance(np.array(grid)).shape == (len(grid),)


@pytest.mark.parametrize("grid, words", BAD_GRIDS[:6])
@pytest.mark.parametrize("name", INSTRUMENTS)
def test_instruments_refuse_bad_grids(name, grid, words):
    with pytest.raises(ValueError) as err:
        INSTRUMENTS[name]().calculate_spectrum(np.array(grid), lte())
    assert str(err.value) == f"{name}::calculate_spectrum: {words}"


@pytest.mark.parametrize("name", INSTRUMENTS)
def test_grid_from_zero_nm_is_refused_everywhere(name):
    # A grid starting at 0 nm gave a NaN sloping spectrum; now every road refuses it.
    grid = np.linspace(0.0, 900.0, 901)
    words = "wavelength 0 is not > 0 (0); wavelengths are in nm"
    with pytest.raises(ValueError) as err:
        INSTRUMENTS[name]().calculate_spectrum(grid, lte())
    assert str(err.value) == f"{name}::calculate_spectrum: {words}"
    with pytest.raises(ValueError) as err:
        c.compute_loss(experiment(lte(), INSTRUMENTS[name](), grid))
    assert str(err.value) == f"compute_loss: {words}"


def test_aryelle_single_wavelength_must_be_valid():
    assert c.Aryelle().calculate_spectrum(np.array([400.0]), lte()).tolist() == [0.0]
    with pytest.raises(ValueError, match=r"^Aryelle::calculate_spectrum: wavelength 0 is not > 0 \(-5\)"):
        c.Aryelle().calculate_spectrum(np.array([-5.0]), lte())


def test_line_list_and_fine_grid_keep_their_edge_cases():
    assert lte().get_lines(np.array([850.0, 250.0])) == []  # descending: no line in range
    np.testing.assert_array_equal(
        c.LTEModel({}, 1e4, 1e23, 1e-3).build_fine_wavelength_grid(np.array([401.0, 400.5, 400.0])),
        [401.0, 400.5, 400.0],
    )


# --- the size guard ---------------------------------------------------------------------

LIMIT = "more than the limit of 16777216 (2^24)"
# Fine inside the UV detector; a spacing of 1e-7 nm inside the VIO detector.
CHEMCAM_GRID = np.array([300.0, 301.0, 400.0, 400.0 + 2**-23, 460.0])


def test_fine_grid_guard_names_the_instrument_span_and_step():
    grid = np.array([380.0, 380.0 + 2**-23, 440.0])  # exact spacing 2^-23 nm
    with pytest.raises(ValueError) as err:
        c.GenericSpectrometer(0.02, 0.005).calculate_spectrum(grid, lte())
    fwhm = lte().get_minimum_voigt_fwhm(grid)
    # Three digits of each step and width; what to do: a first spacing of at
    # least (60 nm + the kernel's reach on either side) / 2^24, rounded up.
    # At this step the kernel alone, out to 1.58 nm (300 gamma) on either
    # side, holds more than 2^24 points: no call fits, however short (it was
    # told "a call can span at most 1.99 nm", which the kernel's guard refused
    # again).
    reach = kernel_extent(0.02, 0.005, 1e-5)
    assert 2 * reach / 2**-23 > 2**24 and 3.76e-06 < (60.0 + 2 * reach) / 2**24 < 3.77e-06
    assert str(err.value) == (
        f"GenericSpectrometer::calculate_spectrum: the fine grid would hold 503316481 points, {LIMIT}: it spans 380 "
        "to 440 nm (wavelengths are in nm) in steps of 1.19e-07 nm, the first spacing of the requested wavelengths "
        f"(the narrowest line FWHM {fwhm:.3g} nm / fine_samples_per_fwhm 5 is {fwhm / 5:.3g} nm); use a first "
        "spacing of the requested wavelengths of at least 3.77e-06 nm"
    )


def test_fine_grid_guard_names_fine_samples_per_fwhm():
    c.set_fine_samples_per_fwhm(1e6)
    fwhm = lte().get_minimum_voigt_fwhm(WL)
    with pytest.raises(ValueError) as err:
        c.GenericSpectrometer(0.02, 0.005).calculate_spectrum(WL, lte())
    text = str(err.value)
    assert text.startswith("GenericSpectrometer::calculate_spectrum: the fine grid would hold ")
    assert LIMIT in text and "it spans 380 to 440 nm (wavelengths are in nm)" in text
    assert f"= the narrowest line FWHM {fwhm:.3g} nm / fine_samples_per_fwhm 1e+06 (the first spacing" in text
    # The setting that would fit the range with the kernel beside it: the
    # narrowest FWHM over (60 nm + the kernel's reach on either side) / 2^24,
    # rounded down.
    most = float(text.split("a fine_samples_per_fwhm of at most ")[1].split(" ")[0])
    need = (60.0 + 2 * kernel_extent(0.02, 0.005, 1e-5)) / 2**24
    assert fwhm / most >= need > fwhm / (most * 1.01)
    assert text.endswith(" (set_fine_samples_per_fwhm)")


@pytest.mark.parametrize(
    "call, prefix",
    [
        (lambda: c.ChemCam().calculate_spectrum(CHEMCAM_GRID, lte()), "ChemCam::calculate_spectrum"),
        (lambda: c.loss(experiment(lte(), c.ChemCam(), CHEMCAM_GRID)), "loss: ChemCam"),
        (lambda: c.compute_loss(experiment(lte(), c.ChemCam(), CHEMCAM_GRID)), "compute_loss: ChemCam"),
    ],
    ids=["calculate_spectrum", "loss", "compute_loss"],
)
def test_chemcam_guard_names_the_detector(call, prefix):
    with pytest.raises(ValueError) as err:
        call()
    assert str(err.value).startswith(
        f"{prefix}, VIO detector (382.1-469.3 nm): the fine grid would hold 503316481 points, {LIMIT}: it spans "
        "400 to 460 nm (wavelengths are in nm) in steps of 1.19e-07 nm"
    )


# --- every refusal of an experiment names the function called ---------------------------
# The refusal axis beside the plasma states, on the same function axis (EXPERIMENT_FUNCTIONS).


def weights_of_length(n):
    e = experiment(lte(), c.GenericSpectrometer(0.02, 0.005))
    e.loss_weights = np.ones(n)
    return e


def irradiance_of_length(n):
    e = experiment(lte(), c.GenericSpectrometer(0.02, 0.005))
    e.true_spectrum.irradiance = np.ones(n)  # a live reference: the experiment's own spectrum
    return e


def with_setting(setter, value):
    """An experiment, with a setting changed (until the test ends)."""
    setter(value)
    return experiment(lte(), c.GenericSpectrometer(0.02, 0.005))


def with_aki_multiplier(factor):
    """An experiment whose first Ca I line has its A_ki multiplied (until the test ends)."""
    count = len(c.get_aki_values()["Ca I"])
    c.set_aki_multipliers({"Ca I": [factor] + [1.0] * (count - 1)})
    return experiment(lte(), c.GenericSpectrometer(0.02, 0.005))


# (id, experiment factory, exception, the message after "<function>: ")
EXPERIMENT_REFUSALS = [
    (
        "weights length",
        lambda: weights_of_length(3),
        RuntimeError,
        f"Experiment.loss_weights length (3) must match true_spectrum length ({WL.size})",
    ),
    (
        "irradiance length",
        lambda: irradiance_of_length(5),
        ValueError,
        f"Experiment.true_spectrum irradiance length (5) is shorter than its wavelengths length ({WL.size})",
    ),
    (
        "descending grid",
        lambda: experiment(lte(), c.GenericSpectrometer(0.02, 0.005), np.array([400.0, 399.0, 410.0])),
        ValueError,
        "wavelengths must be strictly ascending, but wavelength 1 (399) follows 400",
    ),
    (
        "one wavelength",
        lambda: experiment(lte(), c.GenericSpectrometer(0.02, 0.005), np.array([400.0])),
        ValueError,
        "the wavelength grid needs at least two points, got 1",
    ),
    (
        "sigma 0",
        lambda: experiment(lte(), c.GenericSpectrometer(0.0, 0.005)),
        ValueError,
        "sigma must be finite and positive, got 0",
    ),
    (
        "fwhm_slope 0",
        lambda: experiment(lte(), c.SlopingSpectrometer(0.0, 0.02)),
        ValueError,
        "fwhm_slope must be finite and non-zero, got 0",
    ),
    (
        "accuracy nan",
        lambda: with_setting(c.set_accuracy, math.nan),
        ValueError,
        "the setting accuracy (set_accuracy) is nan; it must be a number, a fraction of the highest line peak "
        "(1e-05 by default)",
    ),
    (
        "fine samples nan",
        lambda: with_setting(c.set_fine_samples_per_fwhm, math.nan),
        ValueError,
        "the setting fine_samples_per_fwhm (set_fine_samples_per_fwhm) is nan; it must be finite and >= 0 "
        "(5 by default)",
    ),
    (
        "fine grid too large",
        lambda: experiment(lte(), c.GenericSpectrometer(0.02, 0.005), np.array([380.0, 380.0 + 2**-23, 440.0])),
        ValueError,
        f"the fine grid would hold 503316481 points, {LIMIT}: it spans 380 to 440 nm",
    ),
    (
        "A_ki inf",
        lambda: with_aki_multiplier(math.inf),
        ValueError,
        "Ca I line 0 (",
    ),
]


@pytest.mark.parametrize(
    "make, kind, words", [r[1:] for r in EXPERIMENT_REFUSALS], ids=[r[0] for r in EXPERIMENT_REFUSALS]
)
@pytest.mark.parametrize("name", EXPERIMENT_FUNCTIONS)
def test_every_refusal_names_the_function_called(name, make, kind, words):
    with pytest.raises(kind) as err:
        EXPERIMENT_FUNCTIONS[name](make())
    text = str(err.value)
    assert text.startswith(f"{name}: {words}")
    assert "::" not in text  # no inner function or method named


@pytest.mark.parametrize("continuum", [True, False])
def test_the_differentiable_road_says_it_leaves_out_the_continuum(continuum):
    # 500-510 nm holds no line: the lines give 0 there, the continuum does not.
    wl = np.linspace(500.0, 510.0, 101)
    model = lte()
    model.include_continuum = continuum
    e = c.Experiment(
        c.L2Loss, model, c.GenericSpectrometer(0.02, 0.005), c.Spectrum(wl, np.ones(wl.size)), c.AnalyticNorm
    )
    zero = (
        "AnalyticNorm cannot scale a simulated spectrum that is 0 at every wavelength: its divisor, c times the "
        "measured maximum with c = sum(y^2) / (sum(y*y_exp) + 1e-30), is 0 (c = 0, measured maximum 1); MaxNorm "
        "divides such a spectrum by 1"
    )
    note = (
        ". The model adds continuum emission (include_continuum), but the differentiable road (compute_loss and "
        "the derivative functions) leaves out the continuum: it simulates the lines alone, and they give 0 at every "
        "wavelength of this grid (loss and calculate_spectrum include the continuum)"
    )
    if continuum:
        assert e.instrument.calculate_spectrum(wl, model).min() > 0
        assert math.isfinite(c.loss(e))
    for name in ("compute_loss", "get_gradients", "get_aki_gradient", "get_stark_gradient"):
        with pytest.raises(ValueError) as err:
            getattr(c, name)(e)
        assert str(err.value) == f"{name}: {zero}" + (note if continuum else "")


# --- units ------------------------------------------------------------------------------


def test_irradiance_test_unit_is_that_of_the_blackbody():
    doc = c.calculate_irradiance_test.__doc__
    assert "W m^-3 sr^-1" in doc and "W m^-2 nm^-1" not in doc
    thick = lte(T=9000.0, L=1e6)  # optically thick at the strong lines
    y = c.calculate_irradiance_test(thick, WL)
    i = int(np.argmax(y))
    assert y[i] == pytest.approx(c.blackbody_irradiance(WL[i], 9000.0), rel=1e-9)
