"""Limits computed as limits.

Planck's law where exp(x) - 1 cancels (x far below 1: a high temperature) or
overflows (x above 709: a short wavelength at a low temperature, where the
radiance is still a double), the transfer of a column so thin that
1 - exp(-tau) cancels, partition and Saha functions where kT underflows to 0,
and the finite values these limits give on every road: the irradiance, the
spectrum of each instrument, both losses, the Jacobian and the gradients.
Each is checked against a computation written here from SciPy's constants
or against the limit's analytic form, not against the module's own
arithmetic.

Faults guarded: blackbody_irradiance(390, 1e20) 16.9 % below Planck's law;
a column of 1e-13 m 5e-6 below its thin limit (and 0 at 1e-20 m); a
line-free grid below 2 nm at 10^4 K refused as "nan" by calculate_irradiance,
by the gradients and by Sloping's class road while the other roads returned
0; the partition function at 5e-324 K refused where it is the ground weight;
T and n_e swapped (10^23 K, 10^4 m^-3) refused by calculate_irradiance while
the spectrum and the loss were finite, and its Jacobian and gradients NaN
(products of quotients that overflow where the quotients do not); a first
pixel below 1.9e-56 nm (lambda^5 underflowed, Planck's law inf * 0) that
made Generic's spectrum and Sloping's flat road 0 at every pixel, and the
other roads refuse the grid as NaN.
"""

import math

import numpy as np
import pytest
import scipy.constants as sc

import _corvane as c
import dbfixture
import plasma_oracle as po
from cases import MODELS, central_difference, make_instrument, make_model
from conftest import DEMO_DATABASE
from test_continuum import ions_of, kramers

TWO_HC2 = 2.0 * sc.h * sc.c**2
HC = sc.h * sc.c
ULP = np.finfo(float).eps


def planck(wavelength_nm, T):
    """Planck's law B_lambda (W m^-3 sr^-1) from SciPy's constants, with
    expm1; beyond x = 700 from its logarithm (exp(x) overflows near 710)."""
    lam = wavelength_nm * 1e-9
    x = HC / (lam * sc.k * T)
    if x > 700.0:
        return math.exp(math.log(TWO_HC2) - 5.0 * math.log(lam) - x - math.log1p(-math.exp(-x)))
    return TWO_HC2 / lam**5 / math.expm1(x)


# (wavelength nm, T K, relative tolerance): x = hc / (lambda k T) from 3.7e-18
# to 757.  Where x is large its own last bit moves the exponential by x ulps.
BLACKBODY = [
    (390.0, 1e20, 4 * ULP),
    (390.0, 1e16, 4 * ULP),
    (390.0, 1e12, 4 * ULP),
    (390.0, 1e8, 4 * ULP),
    (500.0, 1e4, 8 * ULP),
    (1.9, 1e4, 2000 * ULP),  # x = 757: 6e-302, where exp(x) - 1 overflows
    (6.5, 3000.0, 2000 * ULP),  # x = 738
]


@pytest.mark.parametrize(("wavelength", "T", "rtol"), BLACKBODY)
def test_blackbody_irradiance_is_plancks_law(wavelength, T, rtol):
    want = planck(wavelength, T)
    got = c.blackbody_irradiance(wavelength, T)
    assert want > 0.0 and got == pytest.approx(want, rel=rtol, abs=0.0)


# --- the kernels: saturated lines at high temperatures, thin columns -----------------------


@pytest.fixture(scope="module")
def probe_tables(tmp_path_factory):
    """The probe database (Ca and Na lines between 460 and 480 nm): its
    directory, and its tables for the oracle."""
    rows = dbfixture.make_tables(wl_min=460.0, wl_max=480.0, lines_per_ion=10)
    return dbfixture.write_tables(tmp_path_factory.mktemp("limits"), *rows), po.Tables(*rows)


@pytest.fixture
def probe(probe_tables, fixed_decisions):
    """The probe database, loaded with accuracy 0; its tables for the oracle."""
    directory, tables = probe_tables
    dbfixture.use_database(directory)
    return tables


WL = np.linspace(462.0, 478.0, 641)
RATIOS = {"Ca": 0.6, "Na": 0.4}


@pytest.fixture
def saturated():
    c.set_aki_multipliers({ion: [1e299] * len(a) for ion, a in c.get_aki_values().items()})


@pytest.mark.parametrize("T", [1e4, 1e9, 1e12])
def test_saturated_line_centres_are_plancks_law(probe, saturated, T):
    """An A_ki multiplied by 1e299 saturates its line: the irradiance at the
    line's centre is B(T) of the kernels (x = 3.7e-8 at 10^12 K, where
    exp(x) - 1 kept 9 digits)."""
    model = c.LTEModel(RATIOS, T, 1e23, 1e-3)
    irr = model.calculate_irradiance(WL)
    want = np.array([planck(w, T) for w in WL])
    top = irr >= 0.999 * want  # the saturated stretches
    assert top.sum() >= 5
    np.testing.assert_allclose(irr[top], want[top], rtol=8 * ULP, atol=0.0)


@pytest.mark.parametrize("kind", ["lte", "layers"])
def test_thin_column_is_its_thin_limit(probe, kind):
    """A column of 1e-30 m is eps L to the last bits (1 - exp(-tau) was 0
    there); one of 1e-13 m is B (-expm1(-eps L / B)) to 1e-15 with that eps
    (it was 5e-6 low), and eps is the oracle's line emission."""

    def irradiance(length):
        if kind == "lte":
            model = c.LTEModel(RATIOS, 9000.0, 1e23, length)
        else:
            model = c.LTELayers([RATIOS], [9000.0], [1e23], [length])
        return model.calculate_irradiance(WL)

    eps = irradiance(1e-30) / 1e-30
    oracle = probe.emission_all_points(RATIOS, 9000.0, 1e23, WL)
    assert eps.max() > 0.0
    np.testing.assert_allclose(eps, oracle, rtol=1e-10, atol=1e-10 * oracle.max())
    B = np.array([planck(w, 9000.0) for w in WL])
    L = 1e-13
    want = B * -np.expm1(-eps * L / B)
    np.testing.assert_allclose(irradiance(L), want, rtol=2e-15, atol=0.0)


# --- partition and Saha functions where kT underflows ---------------------------------------


@pytest.mark.parametrize("T", [5e-324, 1e-320, 1e-310, 1e-300])
@pytest.mark.parametrize("ion", ["Ca I", "Ca II", "Na I"])
def test_partition_function_at_zero_kT_is_the_ground_weight(probe, T, ion):
    ground = [g for g, e in probe.levels[ion] if e == 0.0]
    assert c.calculate_partition_function(ion, T) == sum(ground)


@pytest.mark.parametrize("T", [5e-324, 1e-320, 1e-300, 1e-3])
@pytest.mark.parametrize(("element", "stage"), [("Ca", 0), ("Ca", 1), ("Na", 0)])
def test_saha_function_at_zero_kT_is_its_limit(probe, T, element, stage):
    """(2 / Lambda^3) U+ / U exp(-IE / kT) tends to 0 with T; at 1e-3 K it is
    0 already in double precision (exp(-IE / kT) underflows)."""
    assert c.calculate_saha_function(element, stage, T) == 0.0


@pytest.fixture
def demo():
    """The demo database, loaded for one test; the database before it loaded again afterwards."""
    before = c.get_database_path()
    c.set_database_path(DEMO_DATABASE)
    c.load_databases(0)
    yield
    c.set_database_path(before)
    c.load_databases(0)


def test_partition_function_of_demo_iron_at_the_smallest_temperature(probe, demo):
    assert c.calculate_partition_function("Fe I", 5e-324) == 9.0 == c.calculate_partition_function("Fe I", 1e-300)
    assert c.calculate_saha_function("Fe", 1, 5e-324) == 0.0


# --- every road on a grid where B underflows, and with T and n_e swapped ---------------------


def experiment(model, inst, wl, norm=c.MaxNorm):
    return c.Experiment(c.L2Loss, model, inst, c.Spectrum(wl, 1.0 + 0.5 * np.cos(np.linspace(0, 6, wl.size))), norm)


def roads(model, inst, wl):
    """Every road's result (as an array) or the text of its refusal, without
    the function's name."""
    e = experiment(model, inst, wl)
    calls = {
        "calculate_irradiance": lambda: model.calculate_irradiance(wl),
        "calculate_spectrum": lambda: inst.calculate_spectrum(wl, model),
        "loss": lambda: c.loss(e),
        "compute_loss": lambda: c.compute_loss(e),
        "get_jacobian": lambda: c.get_jacobian(e),
        "get_gradients": lambda: np.array(list(c.get_gradients(e).values())),
        "get_aki_gradient": lambda: c.get_aki_gradient(e),
        "get_stark_gradient": lambda: c.get_stark_gradient(e),
        "spectrum_vjp_aki": lambda: c.spectrum_vjp_aki(e, np.cos(np.arange(wl.size) * 0.37)),
        "spectrum_vjp_stark": lambda: c.spectrum_vjp_stark(e, np.cos(np.arange(wl.size) * 0.37)),
    }
    out = {}
    for name, call in calls.items():
        try:
            out[name] = np.atleast_1d(np.asarray(call(), dtype=float))
        except ValueError as error:
            out[name] = str(error).split(": ", 1)[1]
    return out


# (T, grid): line-free grids below lambda T = 2.03e-5 m K, where exp(x) - 1
# overflows; below 1.78 nm at 10^4 K (5.97 nm at 3000 K) B itself underflows to 0.
DARK_GRIDS = {
    "1.0-1.9 nm at 10^4 K": (1e4, np.linspace(1.0, 1.9, 46)),
    "1.0-1.7 nm at 10^4 K": (1e4, np.linspace(1.0, 1.7, 36)),
    "5.0-6.7 nm at 3000 K": (3000.0, np.linspace(5.0, 6.7, 35)),
}


@pytest.mark.parametrize("inst", ["generic", "sloping", "aryelle"])
@pytest.mark.parametrize("kind", MODELS)
@pytest.mark.parametrize("grid", DARK_GRIDS)
def test_line_free_grid_where_planck_overflows_is_zero_on_every_road(probe, grid, kind, inst):
    """No line, no continuum: the irradiance, every spectrum, the Jacobian,
    the gradients and the per-line derivatives are 0, and both losses are the
    loss of a zero spectrum, for every model kind (its temperatures scaled to
    the grid's)."""
    T, wl = DARK_GRIDS[grid]
    model = make_model(kind, T / 1e4)
    got = roads(model, make_instrument(inst), wl)
    for name in got:
        if name in ("loss", "compute_loss"):
            continue
        assert not isinstance(got[name], str), (name, got[name])
        assert np.all(got[name] == 0.0), name
    y = 1.0 + 0.5 * np.cos(np.linspace(0, 6, wl.size))
    zero_loss = np.sum((0.0 - y / y.max()) ** 2)  # MaxNorm divides a zero spectrum by 1
    assert got["loss"][0] == pytest.approx(zero_loss, rel=1e-14)
    assert got["compute_loss"][0] == pytest.approx(zero_loss, rel=1e-14)


@pytest.mark.parametrize("grid", DARK_GRIDS)
def test_continuum_where_planck_overflows_is_its_limit(probe, grid):
    """With the continuum on, the irradiance is B (1 - exp(-eps L / B)) with
    Kramers' continuum (test_continuum.kramers, SciPy's constants: 1e-10
    apart) and Planck's law from its logarithm: 0 where B underflows, B
    itself (near 1e-302) where only exp(x) - 1 overflowed; subnormal values
    within 1e-305."""
    T, wl = DARK_GRIDS[grid]
    model = c.LTEModel(RATIOS, T, 1e23, 1e-3)
    model.include_continuum = True
    ff, fb = kramers(ions_of(probe, RATIOS, T, 1e23), T, 1e23, wl)
    eps = ff + fb
    B = np.array([planck(w, T) for w in wl])
    safe = np.where(B > 0.0, B, 1.0)
    want = np.where(B > 0.0, B * -np.expm1(-eps * 1e-3 / safe), 0.0)
    got = model.calculate_irradiance(wl)
    assert want.max() > 1e-303 if wl[-1] > 1.8 else want.max() < 1e-305
    np.testing.assert_allclose(got, want, rtol=1e-8, atol=1e-305)
    spectrum = c.GenericSpectrometer(0.02, 0.005).calculate_spectrum(wl, model)
    assert np.all(np.isfinite(spectrum)) and np.all(spectrum >= 0.0)


# The least first wavelength (nm) whose lambda^5 in m is a double above 0:
# below it 2hc^2 / lambda^5 overflows beside exp(-x / 2), which underflows at
# every temperature below about 1e60 K, and Planck's law met inf * 0.
LEAST_FIFTH_POWER = 1.89911354915196e-56

# (model kind, instrument): every instrument, and every model kind on one;
# Generic and Sloping wide enough that their fine grids from 0 nm stay small.
NEAR_ZERO_CASES = {
    "generic": ("lte", lambda: c.GenericSpectrometer(0.2, 0.05)),
    "sloping": ("lte", lambda: c.SlopingSpectrometer(1e-4, 0.2)),
    "aryelle": ("lte", c.Aryelle),
    "chemcam": ("lte", lambda: make_instrument("chemcam")),  # the pixel lies outside its detectors
    **{f"generic, {kind}": (kind, lambda: c.GenericSpectrometer(0.2, 0.05)) for kind in MODELS if kind != "lte"},
}


@pytest.mark.parametrize("case", NEAR_ZERO_CASES)
def test_a_first_pixel_near_0_nm_radiates_0_on_every_road(probe, case):
    """The lines' grid with one more pixel before it, so close to 0 nm that
    lambda^5 underflows: Planck's radiance there is 0 (it already is at
    1e-30 nm), so every road gives what it gives with that pixel at 1e-30 nm,
    bit for bit (the fine grids are the same doubles): the lines' spectrum,
    and 0 at that pixel.  From LEAST_FIFTH_POWER down, Generic's spectrum
    and Jacobian were 0 at every pixel (its losses those of 0), as were
    Sloping's on compute_loss and get_jacobian, and every other road refused
    the grid as NaN (ChemCam's calculate_irradiance only: the pixel lies
    outside its detectors)."""
    kind, inst = NEAR_ZERO_CASES[case]
    model = make_model(kind)
    want = roads(model, inst(), np.r_[1e-30, WL])
    for first in (np.nextafter(LEAST_FIFTH_POWER, 0.0), 5e-324):
        got = roads(model, inst(), np.r_[first, WL])
        for name, value in want.items():
            assert not isinstance(got[name], str), (first, name, got[name])
            np.testing.assert_array_equal(got[name], value, err_msg=f"{first} {name}")
        assert got["calculate_irradiance"][0] == 0.0 < got["calculate_irradiance"].max()
        assert got["calculate_spectrum"].max() > 0.0 and np.abs(got["get_jacobian"]).max() > 0.0


def probe_sigma(n):
    return np.where(np.random.default_rng(5).random(n) < 0.5, -1.0, 1.0)


@pytest.mark.parametrize("inst", ["generic", "sloping", "aryelle", "chemcam"])
def test_swapped_temperature_and_density_agree_on_every_road(probe, inst):
    """T = 10^23 K and n_e = 10^4 m^-3: Planck's law x = 4e-25 (exp(x) - 1 was
    0, B infinite, the irradiance 0 * inf), populations of 1e250 relative to
    the neutral stage (their quotient rule overflowed) and a spectrum near
    1e-164 (the normalisation's adjoint divided by its square).  The
    irradiance is the oracle's; every road returns, and the gradients are
    J^T of the linear probe (compute_loss = n + sigma . y / (c m)) and its
    central differences."""
    model = c.LTEModel(RATIOS, 1e23, 1e4, 1e-3)
    got = roads(model, make_instrument(inst), WL)
    for name, value in got.items():
        assert not isinstance(value, str), (name, value)
        assert np.all(np.isfinite(value)), name
    # The irradiance against the oracle: a thin plasma, eps L.
    eps = probe.emission_all_points(RATIOS, 1e23, 1e4, WL)
    np.testing.assert_allclose(got["calculate_irradiance"], eps * 1e-3, rtol=1e-9, atol=0.0)
    assert got["calculate_irradiance"].max() > 0.0
    # Gradients against the Jacobian through the linear probe.
    sigma = probe_sigma(WL.size)
    m = 2.0
    inst_ = make_instrument(inst)
    e = c.Experiment(c.L1Loss, model, inst_, c.Spectrum(WL, -m * sigma), c.OptimizedScaleNorm)
    e.scale_factor = 8.0 * inst_.calculate_spectrum(WL, model).max() / m
    cm = e.scale_factor * m
    grads = c.get_gradients(e)
    jac = c.get_jacobian(e)
    names = list(model.get_parameter_names())
    want = jac.T @ (sigma / cm)
    for j, name in enumerate(names):
        assert math.isfinite(grads[name])
        assert grads[name] == pytest.approx(want[j], rel=1e-9, abs=1e-12 * np.abs(want).max()), name
    # And central differences of compute_loss, relative steps of 1e-4.
    for name in ("temperature", "electron_density", "length", "Ca"):
        assert grads[name] == pytest.approx(central_difference(e, name, 1e-4 * model.get_parameter(name)), rel=1e-5)


def test_swapped_case_of_the_demo_database(probe, demo):
    """The case as first met: Ca and Fe with T and n_e swapped; the irradiance
    agrees with the spectrum and both losses are finite and equal."""
    model = c.LTEModel({"Ca": 0.5, "Fe": 0.5}, 1e23, 1e4, 1e-3)
    wl = np.linspace(392.0, 398.0, 61)
    got = roads(model, c.GenericSpectrometer(0.02, 0.005), wl)
    for name, value in got.items():
        assert not isinstance(value, str), (name, value)
        assert np.all(np.isfinite(value)), name
    irr = got["calculate_irradiance"]
    assert irr.max() > 0.0
    # A flat irradiance (Doppler widths of 10^7 nm) is its own spectrum away from the ends.
    np.testing.assert_allclose(got["calculate_spectrum"][10:-10], irr[10:-10], rtol=1e-3)
    assert got["loss"][0] == pytest.approx(got["compute_loss"][0], rel=1e-9)


# (T, n_e) where no spectrum exists in double precision: the charge sum is 0
# (kT underflowed), the Saha ratio overflows.
NO_VALUE = {
    "T = 5e-324 K": (5e-324, 1e23),
    "T = 1e300 K": (1e300, 1e23),
    "n_e = 5e-324 m^-3": (1e4, 5e-324),
}


@pytest.mark.parametrize("inst", ["generic", "sloping", "aryelle", "chemcam"])
@pytest.mark.parametrize("state", NO_VALUE)
def test_where_no_value_exists_every_road_refuses_in_the_same_words(probe, state, inst):
    T, ne = NO_VALUE[state]
    got = roads(c.LTEModel(RATIOS, T, ne, 1e-3), make_instrument(inst), WL)
    assert all(isinstance(v, str) for v in got.values()), got
    assert len(set(got.values())) == 1, got
