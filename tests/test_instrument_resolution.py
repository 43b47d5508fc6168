"""GenericSpectrometer, each ChemCam detector and SlopingSpectrometer convolve
the plasma on a grid that resolves their own instrument function, not only the
lines: their spectrum is the continuous convolution within 1e-3 of its
maximum at the default setting, however narrow the instrument is against the
lines and the pixels.

Guards against the grid whose step followed only the narrowest line (its FWHM
/ fine_samples_per_fwhm) and the first pixel spacing: where the instrument was
narrow against that step, the linear interpolation onto the wavelengths cut
the convolved peaks (1.6e-2 of the maximum for thin Na through
GenericSpectrometer(0.01, 0) on 0.02 nm pixels, 1.4e-2 for dense Na through
SlopingSpectrometer(1.5e-4, 7.8e-3) on 0.1 nm pixels).

Oracle: tests/instrument_oracle.py, the model's own calculate_irradiance on a
1e-4 nm grid convolved in NumPy with the instrument function as the module
specifies it (the four-term Voigt profile of src/physics/voigt.hpp cut at the
accuracy threshold; Sloping's Gaussian of the transformed wavelength; Aryelle's
Gaussian over +-4 sigma), so that what is left is the grid's share of the
error.  The oracle is checked apart from the module: against closed forms
(Gaussian and Voigt lines), and against the module before the finer grid at
160 samples per FWHM, where its grid resolves every instrument.  Samples
within four instrument FWHMs of either end of the grid (of a ChemCam
detector's part of it) are not compared: the plasma beyond the grid counts
as 0 on both sides, but the module's grid runs on past the last wavelength by
up to one of its steps (the plasma there counts, through the Lorentzian wings
far in) and Sloping's transformed grid counts its end samples whole, which is
the grid's end, not its resolution.  The plasma comes from the demo database
(demo/database: NIST lines of Na, Mg, Al, Si, K, Ca, Fe) at accuracy 1e-5.
"""

import math

import numpy as np
import pytest
from scipy.special import ndtr, voigt_profile

import _corvane as c
import dbfixture
import instrument_oracle as io
from cases import MODELS, PROBE_WL, check_every_derivative_family, linear_probe, make_model

GRID_SHARE = 1e-3  # of the spectrum's maximum


def pixels(first, last, pixel):
    return np.linspace(first, last, int(round((last - first) / pixel)) + 1)


def make(kind, *args):
    return {
        "generic": c.GenericSpectrometer,
        "sloping": c.SlopingSpectrometer,
        "chemcam": c.ChemCam,
        "aryelle": c.Aryelle,
    }[kind](*args)


# (mass ratios, temperature K, electron density m^-3, length m), (first, last,
# pixel nm), instrument: the measured cases, each with its error at the
# default setting before the instrument bounded the step ("thin": 1e-7 m).
REPORTED = {
    # 1.6e-2; fine step 0.0068 nm against the instrument's sigma of 0.01 nm.
    "Na, 1e4 K, 1e23 m^-3, thin, Generic(0.01, 0), 0.02 nm": (
        ({"Na": 1.0}, 1e4, 1e23, 1e-7),
        (585.0, 595.0, 0.02),
        ("generic", 0.01, 0.0),
    ),
    # 2.6e-3; fine step 0.0018 nm.
    "Ca, 1e4 K, 1e23 m^-3, thin, Generic(0.01, 0), 0.02 nm": (
        ({"Ca": 1.0}, 1e4, 1e23, 1e-7),
        (390.0, 400.0, 0.02),
        ("generic", 0.01, 0.0),
    ),
    # 2.1e-3; fine step 0.0015 nm against a sigma of 0.005 nm.
    "Fe, 1e4 K, 1e23 m^-3, 1 mm, Generic(0.005, 0), 0.01 nm": (
        ({"Fe": 1.0}, 1e4, 1e23, 1e-3),
        (380.0, 390.0, 0.01),
        ("generic", 0.005, 0.0),
    ),
    # 1.4e-2 and 3.4e-3; transformed step 0.051 nm against a sigma of 0.041 nm.
    "Na, 2e4 K, 1e24 m^-3, 0.1 mm, Sloping(1.5e-4, 7.8e-3), 0.1 nm": (
        ({"Na": 1.0}, 2e4, 1e24, 1e-4),
        (585.0, 595.0, 0.1),
        ("sloping", 1.5e-4, 7.8e-3),
    ),
    "Na, 2e4 K, 1e24 m^-3, 1 mm, Sloping(1.5e-4, 7.8e-3), 0.1 nm": (
        ({"Na": 1.0}, 2e4, 1e24, 1e-3),
        (585.0, 595.0, 0.1),
        ("sloping", 1.5e-4, 7.8e-3),
    ),
}


def reported(case):
    plasma, grid, inst = REPORTED[case]
    return c.LTEModel(*plasma), pixels(*grid), make(*inst)


@pytest.mark.parametrize("case", REPORTED)
def test_reported_cases_are_the_continuous_convolution(demo_db, case):
    model, wl, inst = reported(case)
    error, where = io.relative_error(inst, model, wl)
    assert error < GRID_SHARE, (error, where)


# A representative part of the realistic table (instrument_oracle.realistic_rows:
# 432 rows, each through five instruments; bench/accuracy_table.py runs all of
# them): each instrument's worst rows before the instrument bounded the step
# (thin Na D on 0.02 nm pixels and Ca II on 0.1 nm pixels through
# Generic(0.01, 0), whose sampled maximum lies on the flank of a line 10
# sigma narrower than a pixel; dense Na D through Generic(0.03, 0.005) and
# Sloping; Fe at 1e24 m^-3 through ChemCam; thin Na D on 0.005 nm pixels
# through Aryelle), and every plasma, temperature, density, length and pixel
# size of the table at least once.
TABLE_ROWS = [
    ("Na D", 20000.0, 1e23, 1e-4, 0.02),
    ("Na D", 20000.0, 1e22, 1e-3, 0.1),
    ("Na D", 20000.0, 1e24, 1e-4, 0.1),
    ("Na D", 20000.0, 1e23, 1e-4, 0.005),
    ("Fe-rich", 20000.0, 1e24, 3e-3, 0.02),
    ("Fe-rich", 10000.0, 1e24, 1e-4, 0.1),
    ("Fe-rich", 6000.0, 1e23, 1e-4, 0.005),
    ("Fe-rich", 20000.0, 1e25, 1e-4, 0.1),
    ("Mg II 279", 20000.0, 1e22, 1e-4, 0.1),
    ("Ca II / Al I 394", 20000.0, 1e22, 1e-4, 0.1),
    ("Ca II / Al I 394", 20000.0, 1e24, 3e-3, 0.02),
]
_PLASMAS = {}  # row -> RememberedPlasma: one oracle plasma for the five instruments


def row_id(row):
    plasma, temperature, density, length, pixel = row
    return f"{plasma}, {temperature / 1000:g} kK, {density:.0e}, {length * 1000:g} mm, {pixel:g} nm"


@pytest.mark.parametrize("instrument", io.INSTRUMENTS)
@pytest.mark.parametrize("row", TABLE_ROWS, ids=row_id)
def test_realistic_table(demo_db, row, instrument):
    model, wl = io.realistic_case(*row)
    plasma = _PLASMAS.setdefault(row, io.RememberedPlasma(io.realistic_case(*row)[0]))
    error, where = io.relative_error(io.INSTRUMENTS[instrument](), model, wl, plasma=plasma)
    assert error < GRID_SHARE, (error, where)


# The oracle, apart from the module: each case above through a grid that
# resolves every instrument (the module before the instrument bounded its step,
# at 160 samples per FWHM of the narrowest line), within 1e-4 of the maximum;
# Aryelle's 6.3e-5 is its cut, whose area its weights give back and the oracle
# does not.
RESOLVED = {case: (lambda case=case: reported(case)) for case in REPORTED}
for row, name in [
    (("Fe-rich", 10000.0, 1e24, 1e-4, 0.1), "ChemCam()"),
    (("Na D", 20000.0, 1e24, 1e-4, 0.1), "GenericSpectrometer(0.03, 0.005)"),
    (("Na D", 20000.0, 1e23, 1e-4, 0.005), "Aryelle()"),
    (("Ca II / Al I 394", 20000.0, 1e22, 1e-4, 0.1), "GenericSpectrometer(0.01, 0)"),
]:
    RESOLVED[f"{row_id(row)}, {name}"] = lambda row=row, name=name: (*io.realistic_case(*row), io.INSTRUMENTS[name]())


@pytest.mark.parametrize("case", RESOLVED)
def test_oracle_is_the_module_on_a_grid_that_resolves_the_instrument(demo_db, case):
    model, wl, inst = RESOLVED[case]()
    c.set_fine_samples_per_fwhm(160.0)
    error, where = io.relative_error(inst, model, wl)
    assert error < 1e-4, (error, where)


class GaussianLines:
    """A plasma of Gaussian lines (area, centre nm, standard deviation nm), far
    from the grid's ends: the stand-in model whose convolutions have closed forms."""

    def __init__(self, lines):
        self.lines = lines

    def calculate_irradiance(self, x):
        return sum(
            area * np.exp(-0.5 * ((x - mu) / s) ** 2) / (s * math.sqrt(2.0 * math.pi)) for area, mu, s in self.lines
        )

    def convolved(self, wl, sigma, gamma=0.0):
        """The lines convolved with the Voigt profile of (sigma (an array: one per
        wavelength), gamma): the Voigt profile of the added variances."""
        return sum(area * voigt_profile(wl - mu, np.sqrt(sigma**2 + s**2), gamma) for area, mu, s in self.lines)


# Two lines, one narrower than every instrument, on a 0.02 nm grid.
LINES = GaussianLines([(2.0, 393.4777, 0.002), (1.0, 396.2, 0.02)])
ORACLE_WL = pixels(390.0, 400.0, 0.02)
ARYELLE_SIGMA = io.ARYELLE_SIGMA[0] * ORACLE_WL + io.ARYELLE_SIGMA[1]
CLOSED_FORMS = {
    # instrument, exact, closed form, tolerance (of the maximum)
    "Generic(0.01, 0), exact": (c.GenericSpectrometer(0.01, 0.0), True, LINES.convolved(ORACLE_WL, 0.01), 1e-7),
    "Generic(0.03, 0.005), exact": (
        c.GenericSpectrometer(0.03, 0.005),
        True,
        LINES.convolved(ORACLE_WL, 0.03, 0.005),
        1e-6,
    ),
    "ChemCam, exact": (c.ChemCam(), True, LINES.convolved(ORACLE_WL, 0.2 / io.FWHM_PER_SIGMA), 1e-7),
    # Constant width (slope 1e-12): no skew; the Gaussian cut at 4.0 sigma and
    # divided by its area there.
    "Sloping(1e-12, 0.05)": (
        c.SlopingSpectrometer(1e-12, 0.05),
        False,
        LINES.convolved(ORACLE_WL, 0.05 / io.FWHM_PER_SIGMA),
        2e-4,
    ),
    "Sloping(1.5e-4, 7.8e-3), exact": (
        c.SlopingSpectrometer(1.5e-4, 7.8e-3),
        True,
        LINES.convolved(ORACLE_WL, (1.5e-4 * ORACLE_WL + 7.8e-3) / io.FWHM_PER_SIGMA),
        1e-7,
    ),
    # The Gaussian of the transformed wavelength: skewed by the width's change
    # across it, a few 1e-5.
    "Sloping(1.5e-4, 7.8e-3)": (
        c.SlopingSpectrometer(1.5e-4, 7.8e-3),
        False,
        LINES.convolved(ORACLE_WL, (1.5e-4 * ORACLE_WL + 7.8e-3) / io.FWHM_PER_SIGMA),
        2e-4,
    ),
    "Aryelle, exact": (c.Aryelle(), True, LINES.convolved(ORACLE_WL, ARYELLE_SIGMA), 1e-7),
    "Aryelle": (c.Aryelle(), False, LINES.convolved(ORACLE_WL, ARYELLE_SIGMA), 2e-4),
}


@pytest.mark.parametrize("case", CLOSED_FORMS)
def test_oracle_against_closed_forms(case):
    inst, exact, expected, tolerance = CLOSED_FORMS[case]
    got = io.instrument_oracle(inst, LINES, ORACLE_WL, exact)
    np.testing.assert_allclose(got, expected, rtol=0, atol=tolerance * expected.max())


class FlatPlasma:
    """A plasma of irradiance 1 everywhere: its continuous convolution over the
    grid [a, b] is the instrument function's mass inside it."""

    def calculate_irradiance(self, x):
        return np.ones(x.size)


# instrument, exact, its standard deviation at each of ORACLE_WL (nm), tolerance
# (Sloping's Gaussian cut at 4.0 sigma: the mass beyond the cut; the four-term
# profile is no Gaussian in its flanks, so Generic and ChemCam take SciPy's).
FLAT_CASES = {
    "Generic(0.01, 0), exact": (c.GenericSpectrometer(0.01, 0.0), True, 0.01, 1e-5),
    "ChemCam, exact": (c.ChemCam(), True, 0.2 / io.FWHM_PER_SIGMA, 1e-5),
    "Sloping(1e-12, 0.05)": (c.SlopingSpectrometer(1e-12, 0.05), False, 0.05 / io.FWHM_PER_SIGMA, 1e-4),
    "Aryelle, exact": (c.Aryelle(), True, ARYELLE_SIGMA, 1e-5),
}


@pytest.mark.parametrize("case", FLAT_CASES)
def test_oracle_ends_are_the_integral_over_the_grid(case):
    # The integral starts and ends at the grid's ends (the trapezoid rule's half
    # weight there): a flat plasma gives Phi((lambda - a) / sigma) - Phi((lambda
    # - b) / sigma), a half at the first and last sample.
    inst, exact, sigma, tolerance = FLAT_CASES[case]
    got = io.instrument_oracle(inst, FlatPlasma(), ORACLE_WL, exact)
    expected = ndtr((ORACLE_WL - ORACLE_WL[0]) / sigma) - ndtr((ORACLE_WL - ORACLE_WL[-1]) / sigma)
    np.testing.assert_allclose(got, expected, rtol=0, atol=tolerance)


def test_oracle_grid_is_fine_enough(demo_db):
    # The oracle's own step, 1e-4 nm, against a quarter of it: 1e-7 of the maximum.
    model, wl, inst = reported("Na, 1e4 K, 1e23 m^-3, thin, Generic(0.01, 0), 0.02 nm")
    ref = io.instrument_oracle(inst, model, wl, step=2.5e-5)
    assert np.abs(io.instrument_oracle(inst, model, wl) - ref).max() < 1e-6 * ref.max()


# ---------------------------------------------------------------- both roads

# A narrow instrument of each kind (Generic(0.01, 0)'s FWHM / 48 is 4.9e-4 nm)
# on Na D at 0.02 nm, where the lines alone set a step of about 0.002 nm.
NARROW = {
    "generic": lambda: c.GenericSpectrometer(0.01, 0.0),
    "sloping": lambda: c.SlopingSpectrometer(1.5e-4, 7.8e-3),
    "chemcam": c.ChemCam,
    "aryelle": c.Aryelle,
}
NA_D = pixels(585.0, 595.0, 0.02)


@pytest.mark.parametrize("inst_kind", NARROW)
@pytest.mark.parametrize("model_kind", MODELS)
def test_loss_is_compute_loss_bit_for_bit(demo_db, model_kind, inst_kind):
    """The class road's loss equals the flat road's bit for bit for every loss
    but IntensityWeightedLoss (which weights by the simulated side on the
    class road) and every normalisation: both roads convolve on the same grid."""
    model, inst = make_model(model_kind), NARROW[inst_kind]()
    y = inst.calculate_spectrum(NA_D, model)
    assert y.max() > 0.0
    for loss_type in (c.L2Loss, c.L1Loss, c.LogL2Loss, c.WeightedL2Loss):
        for norm in (c.MaxNorm, c.AnalyticNorm, c.OptimizedScaleNorm):
            e = c.Experiment(loss_type, model, inst, c.Spectrum(NA_D, 0.9 * y + 0.01 * y.max()), norm)
            e.scale_factor = 1.1
            e.loss_weights = np.linspace(0.5, 2.0, NA_D.size)
            assert c.loss(e) == c.compute_loss(e), (loss_type, norm)


# ---------------------------------------------------------------- derivatives

# On the probe's grid (0.025 nm) the instrument's bound sets the step: under
# fd_settings the lines ask for 20 FWHM and the first spacing is coarser than
# each instrument's FWHM / 48 (Generic(0.01, 0): 4.9e-4 nm; ChemCam's VIO and
# VISNIR detectors: 0.0042 and 0.0127 nm; Sloping: 1/48 of its Gaussian's FWHM
# in the transformed wavelength, wavelength steps of 0.0017 nm at 478 nm).  The
# bound does not depend on the parameters, so the grid stays put between p - h
# and p + h.
DERIVATIVE_INSTRUMENTS = ["generic", "sloping", "chemcam"]
SIGMA = np.where(np.random.default_rng(17).random(PROBE_WL.size) < 0.5, -1.0, 1.0)
# The probe database's lines, in file order, as conftest's probe_db writes them.
PROBE_LINES = dbfixture.make_tables(wl_min=460.0, wl_max=480.0, lines_per_ion=10)[0]


def narrow_instrument(kind):
    inst = NARROW[kind]()
    if kind == "chemcam":
        inst.scale_vio, inst.scale_visnir = 1.3, 0.8
    return inst


@pytest.fixture
def probe_settings(fd_settings):
    """The probe database, reloaded (the demo database may have replaced it),
    under fd_settings; the multipliers reset afterwards."""
    c.set_database_path(fd_settings)
    c.load_databases(0)
    yield
    c.reset_aki()
    c.reset_stark()


class ProbeLinesWithin:
    """A model of the probe database with only the lines of [lo, hi] (the
    others' A_ki times 0): the lines the module takes for wavelengths from lo
    to hi, on every point of its grid, also the one past hi."""

    def __init__(self, model, lo, hi):
        self.model, self.lo, self.hi = model, lo, hi

    def calculate_irradiance(self, x):
        factors, aki = {}, {}
        for element, stage, centre, a_ki, *_ in PROBE_LINES:
            ion = f"{element} {dbfixture.ROMAN[stage - 1]}"
            factors.setdefault(ion, []).append(1.0 if self.lo <= centre <= self.hi else 0.0)
            aki.setdefault(ion, []).append(a_ki)
        assert c.get_aki_values() == aki  # the lines are the loaded database's
        c.set_aki_multipliers(factors)
        try:
            return self.model.calculate_irradiance(x)
        finally:
            c.reset_aki()


def assert_the_instrument_sets_the_step(inst, model, wl):
    """The spectrum is the convolution on the grid whose step the instrument
    bounds (its FWHM / 48: instrument_oracle.instrument_grids), to rounding,
    where the lines' grid is coarser and gives another spectrum."""
    assert io.instrument_points(inst, model, wl) > io.instrument_points(inst, model, wl, bounded=False)
    y = inst.calculate_spectrum(wl, model)
    within = lambda lo, hi: ProbeLinesWithin(model, lo, hi)  # noqa: E731
    on_bound = io.on_instrument_grid(inst, model, wl, within=within)
    on_lines = io.on_instrument_grid(inst, model, wl, bounded=False, within=within)
    assert np.abs(y - on_bound).max() < 1e-10 * y.max()
    assert np.abs(y - on_lines).max() > 1e-2 * y.max()


@pytest.mark.parametrize("model_kind", ["lte", "layers"])
@pytest.mark.parametrize("inst_kind", DERIVATIVE_INSTRUMENTS)
def test_every_derivative_family_where_the_instrument_sets_the_step(probe_settings, inst_kind, model_kind):
    """The instrument's bound sets the step (assert_the_instrument_sets_the_step),
    then cases.check_every_derivative_family: Jacobian columns against central
    differences of the linear probe, the gradient as J^T of its dL/dy (the
    transpose identity), the A_ki and Stark gradients as the products with
    that dL/dy and against central differences in single lines."""
    inst = narrow_instrument(inst_kind)
    e, cm = linear_probe(model_kind, inst, SIGMA, PROBE_WL)
    first = PROBE_WL[1] - PROBE_WL[0]
    assert e.plasma_model.get_fine_grid_spacing(PROBE_WL) > first  # the lines alone take the first spacing
    assert_the_instrument_sets_the_step(inst, e.plasma_model, PROBE_WL)
    check_every_derivative_family(e, cm, SIGMA, model_kind, inst_kind)


# An instrument far narrower than the lines: the grid that resolves it would
# exceed 2^24 points, and every road refuses before the work, naming the
# instrument's step beside the lines'.
TOO_NARROW = {
    "generic": (c.GenericSpectrometer(1e-5, 0.0), "the fine grid would hold ", "the instrument function's FWHM ("),
    "sloping": (c.SlopingSpectrometer(1e-8, 1e-5), "the transformed grid would hold ", "standard deviations of the "),
}


@pytest.mark.parametrize("kind", TOO_NARROW)
def test_a_grid_that_resolves_the_instrument_beyond_the_limit_is_refused(demo_db, kind):
    inst, what, why = TOO_NARROW[kind]
    wl = pixels(200.0, 900.0, 0.02)
    model = c.LTEModel({"Ca": 1.0}, 1e4, 1e23, 1e-3)
    e = c.Experiment(c.L2Loss, model, inst, c.Spectrum(wl, np.ones(wl.size)))
    for call in (lambda: inst.calculate_spectrum(wl, model), lambda: c.compute_loss(e), lambda: c.get_jacobian(e)):
        with pytest.raises(ValueError) as err:
            call()
        text = str(err.value)
        assert what in text and "more than the limit of 16777216 (2^24)" in text and why in text, text
        assert "/ 48" in text and "narrowest line" in text, text
