"""Calls that end, or are refused before the work, at the instruments' extremes.

Aryelle on a two-point grid [lambda, lambda + s]: its unit-sum weights divide
by the sum of its Gaussian over the whole +-4 sigma window, the fine grid taken
on past its ends, and that sum ran point by point over about 4 sigma / s
points: 0.5-0.7 s per call at s = 1e-9, ten times longer per decade (an hour
or more at 1e-13), in every call that forms the weights (the spectrum, both
losses and every derivative family).  Each case here runs in an interpreter of its own
under a generous time limit, which the old sum overran.  Oracle: the
trapezoid rule of the instrument's Gaussian on the two points over its
integral within +-4 sigma (erf), applied to calculate_irradiance there; the
Jacobian's columns from central differences of calculate_irradiance.

SlopingSpectrometer whose FWHM nears 0 at an end of the grid: below one
spacing of the doubles the first wavelength was refused as "the spectrum is
nan", and the last sample came out 1.3-1.6 times its value, or negative; where
the FWHM at one end was a small part of the other end's, the division by the
width multiplied the transform's rounding (1.2e-2 of the maximum at a ratio of
2^34).  Both roads now refuse these cases in the same words, naming the FWHM,
before computing anything.  An instrument so narrow at the first wavelength
that the transformed grid's first points round to the same double is computed
(its first sample was 0 / 0): against its convolution integral in SciPy.

GenericSpectrometer narrower than a grid of doubles: below sigma = 6.7e-163 nm
(gamma 0 or 5e-324) its FWHM comes out 0, or its step FWHM / 48 does, and
every road raised RuntimeError "the model's fine grid is not uniform and
ascending"; now each refuses it as a ValueError naming sigma, gamma and the
FWHM before any work.  A narrow Generic over a wide range is the size guard's,
which now names its count, steps and widths in a few digits and says what to
do: the span a call can have at that step, or the FWHM that fits the range.

GenericSpectrometer whose sigma is too small beside its gamma (below about
gamma / 6.3e151): the Voigt profile's offsets in units of sigma squared past
the largest double within the kernel's reach, and the kernel came out cut
short, or 0 everywhere (the spectrum 0, the gradients NaN).  Every road now
refuses it, naming the least sigma that forms the profile, with which the
instrument function is the Lorentzian limit (an oracle in NumPy).
"""

import math
import os
import re

import numpy as np
import pytest
from scipy.integrate import quad

import _corvane as c
import instrument_oracle as io
from cases import EXPERIMENT_ROADS, slot_names
from fresh_interpreter import run_script
from instrument_oracle import voigt_fwhm  # the module's own double operations: underflows below 6.7e-163

FWHM_PER_SIGMA = 2.3548200450309493
CA_II_393 = 393.477665  # nm, vacuum: the line the grids hold
SIGMA_SLOPE, SIGMA_INTERCEPT = 6.3984e-5, 0.0033232  # Aryelle's standard deviation, nm
THIN = 1e-7  # m

# --- Aryelle on a grid of one tiny step -----------------------------------------------------------------------

# Every call that forms Aryelle's weights, on the grid [lambda0, lambda0 + s]
# around Ca II 393.48 nm, under OptimizedScaleNorm (scale 1) against a
# measured spectrum of ones; printed as JSON.  The column is optically thin
# (THIN m), so that every parameter and line reads the spectrum.
ARYELLE_CALLS = r"""
import json, sys
import numpy as np
import _corvane as c

c.set_database_path(sys.argv[1])
c.load_databases(0)
centre, s = float(sys.argv[2]), float(sys.argv[3])
wl0 = np.nextafter(centre, 0.0)
wl = np.array([wl0, wl0 + s])
model = c.LTEModel({"Ca": 1.0}, 1e4, 1e23, float(sys.argv[4]))
e = c.Experiment(c.L2Loss, model, c.Aryelle(), c.Spectrum(wl, np.ones(2)), c.OptimizedScaleNorm)
y = c.Aryelle().calculate_spectrum(wl, model)
adjoint = 2.0 * (y - 1.0)  # d loss / d y
out = {
    "wavelengths": wl.tolist(),
    "spectrum": y.tolist(),
    "loss": c.loss(e),
    "compute_loss": c.compute_loss(e),
    "jacobian": c.get_jacobian(e).tolist(),
    "gradients": c.get_gradients(e),
    "aki_gradient": c.get_aki_gradient(e).tolist(),
    "stark_gradient": c.get_stark_gradient(e).tolist(),
    "vjp_aki": c.spectrum_vjp_aki(e, adjoint).tolist(),
    "vjp_stark": c.spectrum_vjp_stark(e, adjoint).tolist(),
}
print(json.dumps(out))
"""


def aryelle_weights(wl):
    """W[i, j]: the trapezoid rule's weight of fine point j (both halved, the
    grid's two points) in sample i, the Gaussian's sum over its +-4 sigma
    window taken as its integral there (off by far less than 1e-12 of it at
    steps below 1e-9 nm)."""
    h = wl[1] - wl[0]
    sigma = SIGMA_SLOPE * wl + SIGMA_INTERCEPT
    g = np.exp(-0.5 * ((wl[:, None] - wl[None, :]) / sigma[:, None]) ** 2)
    window = sigma * math.sqrt(2.0 * math.pi) * math.erf(2.0 * math.sqrt(2.0)) / h
    return 0.5 * g / window[:, None]


def ca_ii_wavelengths(database):
    """The wavelengths of Ca II's lines in the database's file order (nm)."""
    with open(os.path.join(database, "lines_processed_all.csv")) as f:
        rows = [line.split(",") for line in f.read().splitlines()[1:]]
    return [float(r[2]) for r in rows if r[:2] == ["Ca", "2"]]


def irradiance_jacobian(model, wl, names, rel=1e-4):
    """d calculate_irradiance / d parameter by central differences, one column per name."""
    cols = []
    for name in names:
        p = model.get_parameter(name)
        step = rel * p
        model.set_parameter(name, p + step)
        up = model.calculate_irradiance(wl)
        model.set_parameter(name, p - step)
        down = model.calculate_irradiance(wl)
        model.set_parameter(name, p)
        cols.append((up - down) / (2.0 * step))
    return np.array(cols).T


@pytest.mark.parametrize("step", [1e-11, 1e-12, 1e-13])
def test_aryelle_tiny_step_ends_with_the_convolution(demo_db, step):
    out = run_script(ARYELLE_CALLS, [demo_db, repr(CA_II_393), repr(step), repr(THIN)], timeout=60.0)
    wl = np.array(out["wavelengths"])
    assert wl[0] < CA_II_393 <= wl[1]  # the line lies on the grid
    model = c.LTEModel({"Ca": 1.0}, 1e4, 1e23, THIN)
    weights = aryelle_weights(wl)
    ref = weights @ model.calculate_irradiance(wl)
    assert ref.min() > 0.0
    y = np.array(out["spectrum"])
    np.testing.assert_allclose(y, ref, rtol=1e-9)
    loss = np.sum((ref - 1.0) ** 2)  # OptimizedScaleNorm, scale 1, measured ones
    assert out["loss"] == pytest.approx(loss, rel=1e-9)
    assert out["compute_loss"] == pytest.approx(loss, rel=1e-9)

    e = c.Experiment(c.L2Loss, model, c.Aryelle(), c.Spectrum(wl, np.ones(2)), c.OptimizedScaleNorm)
    names = slot_names(e, "aryelle")
    assert names[-1] == "scale_factor"
    jac = np.zeros((2, len(names)))
    jac[:, :-1] = weights @ irradiance_jacobian(model, wl, names[:-1])
    got = np.array(out["jacobian"])
    assert got.shape == jac.shape
    # Per unit of the logarithm of each parameter, so that the columns compare
    # on one scale (the only element's ratio reads nothing: 0).
    values = np.array([model.get_parameter(n) for n in names[:-1]] + [1.0])
    np.testing.assert_allclose(got * values, jac * values, rtol=1e-6, atol=1e-6 * np.abs(jac * values).max())
    grad = 2.0 * (ref - 1.0) @ jac
    grad[-1] = -2.0 * np.sum((ref - 1.0) * ref)  # d loss / d scale_factor
    got = np.array([out["gradients"][n] for n in names])
    np.testing.assert_allclose(got * values, grad * values, rtol=1e-6, atol=1e-6 * np.abs(grad * values).max())
    # The line-resolved families: one line on the grid, Ca II 393.48 nm (after
    # Ca I's lines), whose entry is the adjoint 2 (y - 1) times W d irr / d
    # (its A_ki, its Stark multiplier), the others 0; the gradients are the
    # products with that adjoint.
    aki = c.get_aki_values()
    ca_ii = ca_ii_wavelengths(demo_db)
    assert len(ca_ii) == len(aki["Ca II"])
    (line,) = [k for k, w in enumerate(ca_ii) if w == CA_II_393]
    index = len(aki["Ca I"]) + line
    adjoint = 2.0 * (ref - 1.0)
    for gradient, product, setter, unit in (
        ("aki_gradient", "vjp_aki", c.set_aki_multipliers, aki["Ca II"][line]),
        ("stark_gradient", "vjp_stark", c.set_stark_multipliers, 1.0),
    ):
        g, v = np.array(out[gradient]), np.array(out[product])
        assert np.flatnonzero(g).tolist() == [index]
        np.testing.assert_allclose(g, v, rtol=1e-12)
        delta = 1e-4
        irr = []
        for m in (1.0 + delta, 1.0 - delta):
            multipliers = np.ones(len(aki["Ca II"]))
            multipliers[line] = m
            setter({"Ca II": multipliers})
            irr.append(model.calculate_irradiance(wl))
            c.reset_aki()  # A_ki multipliers compound
            c.reset_stark()
        assert g[index] == pytest.approx(adjoint @ weights @ (irr[0] - irr[1]) / (2.0 * delta * unit), rel=1e-6)


# --- SlopingSpectrometer whose FWHM nears 0 at an end ---------------------------------------------------------

WINDOWS = np.concatenate([np.linspace(lo, lo + 1.0, 101) for lo in (340.69, 355.0, 370.99)])


def sloping_at(wl, slope, end, fwhm):
    """SlopingSpectrometer(slope, intercept) whose FWHM slope * lambda + intercept is `fwhm` at wl[end]."""
    return c.SlopingSpectrometer(slope, fwhm - slope * wl[end])


# (grid, fwhm_slope, end, FWHM there in nm): below one spacing of the doubles
# (5.7e-14 nm at 392-395 nm) at the first and at the last wavelength, where
# the first sample was refused as NaN and the last came out 1.55 times its
# value; three windows ending on a standard deviation of 6.7e-16 nm (the last
# sample -11 times the spectrum's maximum); and 2^-34 of the FWHM at the other
# end, 30 nm, where the step's division by the width carried the transform's
# rounding to 1.2e-2 of the maximum (the last sample 5.8 times its value).
# (Measured against the same instrument with 2^-16 of the other end's FWHM, at
# least 1e-5 nm, there.)
REFUSED = {
    "first wavelength, below one spacing": (np.linspace(392.0, 395.0, 301), 1e-2, 0, 5e-14),
    "last wavelength, below one spacing": (np.linspace(392.0, 395.0, 301), -1e-2, -1, 5e-14),
    "three windows, last 6.7e-16 nm": (WINDOWS, -1e-2, -1, 6.7e-16 * FWHM_PER_SIGMA),
    "2^-34 of the other end": (np.linspace(392.0, 422.0, 3001), -1.0, -1, 30.0 * 2.0**-34),
}


def refusals(wl, inst, model):
    """The message of each road's refusal: the class road's spectrum and loss,
    the flat road's loss and Jacobian."""
    e = c.Experiment(c.L2Loss, model, inst, c.Spectrum(wl, np.ones(wl.size)))
    calls = {
        f"{type(inst).__name__}::calculate_spectrum": lambda: inst.calculate_spectrum(wl, model),
        "loss": lambda: c.loss(e),
        "compute_loss": lambda: c.compute_loss(e),
        "get_jacobian": lambda: c.get_jacobian(e),
    }
    messages = {}
    for name, call in calls.items():
        with pytest.raises(ValueError) as err:
            call()
        messages[name] = str(err.value)
    return messages


@pytest.mark.parametrize("case", REFUSED)
def test_sloping_narrow_end_is_refused_on_both_roads(demo_db, case):
    wl, slope, end, fwhm = REFUSED[case]
    messages = refusals(wl, sloping_at(wl, slope, end, fwhm), c.LTEModel({"Ca": 1.0}, 1e4, 1e23, 1e-3))
    texts = set()
    for name, message in messages.items():
        prefix = f"{name}: the FWHM fwhm_slope*lambda + fwhm_intercept is "
        assert message.startswith(prefix), message
        assert f" nm at {wl[end]:g} nm, below " in message, message
        assert "the transformed grid resolves no instrument narrower there" in message, message
        texts.add(message.split(": ", 1)[1])
    assert len(texts) == 1, texts  # the same words on every road


def test_sloping_first_points_rounding_together(demo_db):
    """FWHM 1.2 x 2^18 spacings of the doubles at the first wavelength and 2.5
    times that at the last (fwhm_slope 1), the first spacing one double: the
    transformed grid's first step, 0.4 of a spacing, rounds to its first point.
    The first sample was refused as NaN (0 / 0).  Oracle: the plasma is
    constant over the 2e-8 nm the grid spans, so each sample is it times the
    integral of N(s) exp(a s) over the grid (s in standard deviations at the
    sample, a the slope over 2.3548), the instrument's unit-sum Gaussian cut at
    4 sigma (6e-5 of its area) aside."""
    slope = 1.0
    first = 1.2 * 2.0**18 * np.spacing(CA_II_393)
    span = 1.5 * first / slope
    start = CA_II_393 - 0.3 * span
    wl = np.array([start, np.nextafter(start, np.inf), start + span])
    inst = sloping_at(wl, slope, 0, first)
    model = c.LTEModel({"Ca": 1.0}, 1e4, 1e23, 1e-3)
    irr = model.calculate_irradiance(wl)
    assert np.ptp(irr) < 1e-10 * irr.max()
    a = slope / FWHM_PER_SIGMA
    sigma = a * wl + inst.fwhm_intercept / FWHM_PER_SIGMA
    v = np.log(sigma / sigma[0]) / a
    ref = [quad(lambda s: math.exp(a * s - 0.5 * s * s), -vi, v[-1] - vi)[0] / math.sqrt(2 * math.pi) for vi in v]
    y = inst.calculate_spectrum(wl, model)
    np.testing.assert_allclose(y / irr, ref, rtol=1e-4)
    # The flat road runs the same step: the same loss (no sample is clamped).
    e = c.Experiment(c.L2Loss, model, inst, c.Spectrum(wl, irr), c.MaxNorm)
    assert c.compute_loss(e) == pytest.approx(c.loss(e), rel=1e-12)


# --- Aryelle on a long grid of tiny steps ---------------------------------------------------------------------


def test_aryelle_quadrature_beyond_its_limit_is_refused_before_the_work(demo_db):
    """100,001 wavelengths 1e-9 nm apart: the fine grid's step is the first
    spacing, and every sample's +-4 sigma window holds the whole grid, 1e10
    products in all (30,001 wavelengths, 9e8 of them, took a quarter of a
    second; this grid would take about ten times ten times that, and 1e6
    wavelengths hours).  Every road refuses at once, naming the count and
    the grid, before the model is evaluated."""
    wl = CA_II_393 + np.arange(100001) * 1e-9
    messages = refusals(wl, c.Aryelle(), c.LTEModel({"Ca": 1.0}, 1e4, 1e23, 1e-3))
    for name, text in messages.items():
        assert text.startswith(f"{name}: the quadrature would form 10000400003 products, more than the limit of "), text
        assert "(2^32): each of the 100001 wavelengths is integrated over the points of the fine grid" in text


# --- GenericSpectrometer narrower than a grid of doubles ------------------------------------------------------

GRID_380_440 = np.linspace(380.0, 440.0, 601)
GRID_200_900 = np.linspace(200.0, 900.0, 35001)


def every_road(wl, inst, model):
    """The message of the refusal on every road: the class road's spectrum and
    loss, the flat road's loss and every derivative family (the products with
    an adjoint of ones)."""
    e = c.Experiment(c.L2Loss, model, inst, c.Spectrum(wl, np.ones(wl.size)))
    calls = {f"{type(inst).__name__}::calculate_spectrum": lambda: inst.calculate_spectrum(wl, model)}
    calls |= {name: lambda call=call: call(e) for name, call in EXPERIMENT_ROADS.items()}
    messages = {}
    for name, call in calls.items():
        with pytest.raises(ValueError) as err:
            call()
        text = str(err.value)
        assert text.startswith(f"{name}: "), text
        messages[name] = text[len(name) + 2 :]
    return messages


def assert_every_road_computes(e):
    """Every road of the experiment returns finite values, not all 0."""
    for name, call in EXPERIMENT_ROADS.items():
        out = call(e)
        values = np.array(list(out.values()) if isinstance(out, dict) else out)
        assert np.isfinite(values).all() and np.any(values != 0.0), name


# (sigma, gamma, their texts, the FWHM's text): the FWHM comes out 0, or 5e-324
# whose step FWHM / 48 is 0, or 1.07e-306 nm, whose step 2.2e-308 nm gives
# 60 nm more intervals than a double holds.  Each was refused as a RuntimeError,
# "the model's fine grid is not uniform and ascending", on every road.
NARROWER_THAN_DOUBLES = {
    "sigma 6.6e-163": (6.6e-163, 0.0, "6.6e-163", "0", "0"),
    "sigma 6e-163, gamma 5e-324": (6e-163, 5e-324, "6e-163", "5e-324", "4.94e-324"),
    "sigma 5e-324": (5e-324, 0.0, "5e-324", "0", "0"),
    "gamma 1e-306": (1e-200, 1e-306, "1e-200", "1e-306", "1.07e-306"),
}


@pytest.mark.parametrize("case", NARROWER_THAN_DOUBLES)
def test_generic_narrower_than_a_grid_of_doubles_is_refused_on_every_road(demo_db, case):
    sigma, gamma, sigma_text, gamma_text, fwhm_text = NARROWER_THAN_DOUBLES[case]
    fwhm = voigt_fwhm(sigma, gamma)
    assert float(fwhm_text) == pytest.approx(fwhm, rel=1e-2, abs=0.0)
    assert fwhm / 48.0 == 0.0 or math.isinf(60.0 / (fwhm / 48.0))
    messages = every_road(GRID_380_440, c.GenericSpectrometer(sigma, gamma), c.LTEModel({"Ca": 1.0}, 1e4, 1e23, 1e-3))
    # The narrowest instrument whose grid over 60 nm keeps to 2^24 points, rounded up.
    least = 48.0 * 60.0 / (2**24 - 1)
    assert f"{least:.3g}" == "0.000172" and 0.000172 > least
    step_text = "0" if fwhm / 48.0 == 0.0 else f"{fwhm / 48.0:.3g}"
    expected = (
        f"sigma {sigma_text} nm and gamma {gamma_text} nm give an instrument function too narrow for any grid: "
        f"its FWHM comes out {fwhm_text} nm in double precision, so its grid over 380 to 440 nm, in steps of the "
        f"FWHM / 48 ({step_text} nm), would hold no finite number of points; over this range the instrument "
        "function needs a FWHM of at least 0.000172 nm (sigma 7.29e-05 nm with gamma 0), where its grid reaches "
        "the limit of 2^24 points; the model's calculate_irradiance gives the plasma's spectrum without an "
        "instrument"
    )
    for name, text in messages.items():
        assert text == expected, name


def test_generic_just_above_the_underflow_keeps_the_size_guard(demo_db):
    """sigma 7e-163 nm: its FWHM is a double, its grid has a count, and the size
    guard refuses it, its count in three digits."""
    assert voigt_fwhm(7e-163, 0.0) > 0.0
    messages = every_road(GRID_380_440, c.GenericSpectrometer(7e-163, 0.0), c.LTEModel({"Ca": 1.0}, 1e4, 1e23, 1e-3))
    for name, text in messages.items():
        assert text.startswith("the fine grid would hold 1.3e+165 points, more than the limit of 16777216 (2^24)"), name
        assert text.endswith("; use an instrument function of FWHM at least 0.000172 nm"), name


# --- GenericSpectrometer whose sigma is too small beside its gamma ---------------------------------------------

FE_CA_WL = np.linspace(392.0, 398.0, 60)


def fe_ca():
    return c.LTEModel({"Fe": 0.5, "Ca": 0.5}, 1e4, 1e23, 1e-3)


def lorentzian_limit(model, wl, sigma, gamma):
    """GenericSpectrometer(sigma, gamma) where sigma is negligible beside gamma,
    in NumPy: the Lorentzian gamma / (x^2 + gamma^2), sampled on the module's
    grid out to its kernel's bracket (4 sigma + 300 gamma; the Lorentzian
    stays above 1e-5 of its peak there), unit sum, convolved (the plasma
    beyond the grid counting as 0), clamped at 0 and interpolated linearly."""
    (x,) = io.instrument_grids(c.GenericSpectrometer(sigma, gamma), model, wl)
    step = x[1] - x[0]
    half = math.ceil((4.0 * sigma + 300.0 * gamma) / step)
    offsets = (np.arange(2 * half + 1) - half) * step
    kernel = gamma / (offsets**2 + gamma**2)
    y = np.maximum(io.convolve_fixed(model.calculate_irradiance(x), kernel / kernel.sum()), 0.0)
    t = (wl - x[0]) / step
    k = np.clip(np.trunc(t).astype(np.int64), 0, x.size - 2)
    return (1.0 - (t - k)) * y[k] + (t - k) * y[k + 1]


# (sigma, gamma) in nm: the profile's offsets in units of sigma square past the
# largest double within the kernel's reach.  Below about gamma / 1.9e154 every
# term overflowed and every road got 0: the spectrum and the Jacobian exact
# zeros, loss and compute_loss a value against them, the gradients and the
# products "nan for parameter 'temperature'".  Above it (6e-158 nm) the kernel
# was cut where the squares overflow, at 0.54 gamma instead of 300 gamma.
TINY_SIGMA = {
    "1e-158 beside 1e-3": (1e-158, 1e-3),
    "5e-158 beside 1e-3": (5e-158, 1e-3),
    "6e-158 beside 1e-3, kernel cut": (6e-158, 1e-3),
    "1e-300 beside 1e-2": (1e-300, 1e-2),
}


@pytest.mark.parametrize("case", TINY_SIGMA)
def test_generic_sigma_too_small_beside_gamma_is_refused_on_every_road(demo_db, case):
    """Each road refuses before any work, naming sigma, gamma and the least
    sigma that forms the profile, rounded up; that sigma, followed, runs on
    every road and gives the Lorentzian limit; a hundredth less is refused."""
    sigma, gamma = TINY_SIGMA[case]
    model = fe_ca()
    messages = every_road(FE_CA_WL, c.GenericSpectrometer(sigma, gamma), model)
    (text,) = set(messages.values())  # the same words on every road
    least = float(text.split("use sigma at least ")[1].split(" ")[0])
    assert text == (
        f"sigma {sigma:g} nm is too small beside gamma {gamma:g} nm for the Voigt instrument function in double "
        "precision: the profile is formed from the offsets in units of sigma, and out to the kernel's reach "
        f"({300.0 * gamma:g} nm, 4 sigma + 300 gamma, and a step) their squares pass the largest double, so the "
        f"function would come out 0 or cut short; use sigma at least {least:g} nm, with which it is already the "
        "Lorentzian of gamma (sigma's share lies far below double precision)"
    )
    assert 1e-153 * gamma < least < 2e-152 * gamma

    refused = every_road(FE_CA_WL, c.GenericSpectrometer(least / 1.01, gamma), model)
    assert set(refused.values()) == {text.replace(f"sigma {sigma:g} nm", f"sigma {least / 1.01!r} nm")}
    inst = c.GenericSpectrometer(least, gamma)
    y = inst.calculate_spectrum(FE_CA_WL, model)
    np.testing.assert_allclose(y, lorentzian_limit(model, FE_CA_WL, least, gamma), rtol=0, atol=1e-9 * y.max())
    e = c.Experiment(c.L2Loss, model, inst, c.Spectrum(FE_CA_WL, np.ones(FE_CA_WL.size)))
    assert_every_road_computes(e)
    # The derivatives of the limit: the Jacobian a narrow Lorentzian instrument
    # accepted before gives (sigma = gamma / 1e9), to the last digits.
    limit = c.Experiment(c.L2Loss, model, c.GenericSpectrometer(gamma * 1e-9, gamma), e.true_spectrum)
    jac, ref = c.get_jacobian(e), c.get_jacobian(limit)
    scale = np.abs(ref).max(axis=0)  # per column
    np.testing.assert_allclose(jac / scale, ref / scale, rtol=0, atol=1e-12)


# gamma (nm) with sigma = gamma * 1e-160 over 390-400 nm, and whether the
# least sigma that forms the profile runs the call.  It was found by the
# profile's check alone: from gamma 100 nm the Lorentzian's kernel (300 gamma
# at the lines' step of 1.55e-3 nm) passes the size limit, and the sigma named
# was refused by the kernel's guard.
SIGMA_FLOORS = {"gamma 1 nm": (1.0, True), "gamma 100 nm": (100.0, False), "gamma 1e3 nm": (1e3, False)}
SIGMA_FLOORS["gamma 1e140 nm"] = (1e140, False)


@pytest.mark.parametrize("case", SIGMA_FLOORS)
def test_a_sigma_floor_is_named_only_where_the_call_runs_with_it(demo_db, case):
    """Every road gives the same words; a sigma is named where the call,
    followed, runs on every road, and where its kernel would pass the size
    limit the refusal says so and names none."""
    gamma, runs = SIGMA_FLOORS[case]
    wl = np.linspace(390.0, 400.0, 201)
    model = fe_ca()
    (text,) = set(every_road(wl, c.GenericSpectrometer(gamma * 1e-160, gamma), model).values())
    named = re.search(r"; use sigma at least (\S+) nm, with which", text)
    assert bool(named) == runs, text
    if not runs:
        assert text.endswith(
            "; with the least sigma that forms it, where it is already the Lorentzian of gamma, "
            "the kernel passes this call's size limit"
        ), text
        return
    inst = c.GenericSpectrometer(float(named[1]), gamma)
    assert_every_road_computes(c.Experiment(c.L2Loss, model, inst, c.Spectrum(wl, np.ones(wl.size))))
    assert np.isfinite(inst.calculate_spectrum(wl, model)).all()


def test_chemcam_flat_road_sizes_only_the_detectors_grids(demo_db):
    """ChemCam evaluates the model on each detector's grid alone, but the flat
    road also built the model's fine grid over the whole output range, unused,
    and refused it by its size: a first spacing of 1e-5 nm at 240.1 nm (the UV
    detector's grid spans 0.1 nm) gave "the fine grid would hold 65990001
    points" on every flat road, where calculate_spectrum and loss computed.
    Every road computes now, compute_loss equal to loss bit for bit."""
    wl = np.r_[240.1, 240.1 + 1e-5, 240.2, np.linspace(383.0, 469.0, 87), np.linspace(475.0, 900.0, 86)]
    model = fe_ca()
    inst = c.ChemCam()
    y = inst.calculate_spectrum(wl, model)
    e = c.Experiment(c.L2Loss, model, inst, c.Spectrum(wl, y * (1.0 + 0.1 * np.sin(wl))), c.MaxNorm)
    assert c.compute_loss(e) == c.loss(e) > 0.0
    assert_every_road_computes(e)


# --- the size guard of a narrow instrument over a wide range --------------------------------------------------


def floor3(x):
    """x rounded down to three significant digits (as the refusals print a bound that must hold)."""
    e = math.floor(math.log10(x)) - 2
    return math.floor(x / 10.0**e) * 10.0**e


def ceil3(x):
    e = math.floor(math.log10(x)) - 2
    return math.ceil(x / 10.0**e) * 10.0**e


def test_narrow_generic_over_a_wide_range_is_refused_readably_with_what_to_do(demo_db):
    """GenericSpectrometer(0.0005, 0) over 200-900 nm: the grid that resolves
    it, in steps of its FWHM / 48, would hold 28.5 million points.  The count
    was named with 17-digit steps and widths, and nothing said what to do:
    now the count as an integer, every step and width in three digits, the
    span a call can have at that step (rounded down) and the FWHM that would
    fit the range (rounded up), the same on every road."""
    model = c.LTEModel({"Ca": 1.0}, 1e4, 1e23, 1e-3)
    fwhm = FWHM_PER_SIGMA * 0.0005
    step = fwhm / 48.0
    count = math.ceil(700.0 / step) + 1
    lines = model.get_minimum_voigt_fwhm(GRID_200_900)
    most = floor3((2**24 - 1) * step)
    least = ceil3(48.0 * 700.0 / (2**24 - 1))
    assert (count, most, f"{least:.3g}") == (28537214, 411, "0.00201")
    expected = (
        f"the fine grid would hold {count} points, more than the limit of 16777216 (2^24): it spans 200 to 900 nm "
        f"(wavelengths are in nm) in steps of {step:.3g} nm, the instrument function's FWHM ({fwhm:.3g} nm) / 48 "
        f"(the model's own step is {lines / 5:.3g} nm = the narrowest line FWHM {lines:.3g} nm / "
        "fine_samples_per_fwhm 5 (the first spacing of the requested wavelengths is 0.02 nm)); at this step a call "
        f"can span at most {most:g} nm: split the range, or use an instrument function of FWHM at least "
        f"{least:.3g} nm"
    )
    for name, text in every_road(GRID_200_900, c.GenericSpectrometer(0.0005, 0.0), model).items():
        assert text == expected, name


def test_narrow_sloping_over_a_wide_range_is_refused_readably_with_what_to_do(demo_db):
    """SlopingSpectrometer(1e-8, 1e-5) over 200-900 nm: its transformed grid, in
    steps of 2.3548 / 48 of its standard deviations, would hold 2.2e9 points.
    Its steps and widths were named in 17 digits; now in three, with the span
    from the first wavelength a call can have at that step, sigma0 expm1(a v) /
    a for v = (2^24 - 1) steps (rounded down), and how many times wider the
    instrument would fit the range (rounded up)."""
    model = c.LTEModel({"Ca": 1.0}, 1e4, 1e23, 1e-3)
    a, b = 1e-8 / FWHM_PER_SIGMA, 1e-5 / FWHM_PER_SIGMA
    dv = FWHM_PER_SIGMA / 48.0
    v_last = math.log((a * 900.0 + b) / (a * 200.0 + b)) / a
    v_most = (2**24 - 1) * dv
    reach = (a * 200.0 + b) * math.expm1(a * v_most) / a
    lines = model.get_minimum_voigt_fwhm(GRID_200_900)
    assert (floor3(reach), ceil3(v_last / v_most)) == (pytest.approx(4.2), 132)
    expected = (
        f"the transformed grid would hold {math.ceil(v_last / dv) + 1} points, more than the limit of 16777216 "
        f"(2^24): it spans 200 to 900 nm in steps of {dv:.3g} standard deviations of the instrument (its FWHM / 48, "
        "which resolves the instrument function; the lines alone ask for wavelength steps of at most "
        f"{lines / 5:.3g} nm (the model's fine-grid step, which resolves the narrowest line), reached where the "
        f"instrument's standard deviation is largest ({a * 900.0 + b:.3g} nm)); wavelengths are in nm; at this step a "
        f"call can span at most {floor3(reach):g} nm from its first wavelength: split the range, or use an instrument "
        f"{ceil3(v_last / v_most):g} times as wide (fwhm_slope and fwhm_intercept both times that)"
    )
    for name, text in every_road(GRID_200_900, c.SlopingSpectrometer(1e-8, 1e-5), model).items():
        assert text == expected, name


@pytest.mark.slow
def test_what_the_narrow_instruments_refusals_advise_is_computed(demo_db):
    """Each remedy of the two refusals above, taken: the range cut to what a
    call can span at the same width, and the whole range with the advised
    instrument; each grid holds just under 2^24 points (seconds each)."""
    model = c.LTEModel({"Ca": 1.0}, 1e4, 1e23, 1e-3)
    for inst, wl in (
        (c.GenericSpectrometer(0.0005, 0.0), np.linspace(200.0, 611.0, 4111)),
        (c.GenericSpectrometer(0.00201 / FWHM_PER_SIGMA, 0.0), GRID_200_900),
        (c.SlopingSpectrometer(1e-8, 1e-5), np.linspace(200.0, 204.2, 211)),
        (c.SlopingSpectrometer(132e-8, 132e-5), GRID_200_900),
    ):
        y = inst.calculate_spectrum(wl, model)
        assert y.shape == wl.shape and np.all(np.isfinite(y))  # computed, not refused


# --- every remedy a size guard prints, followed as printed, runs ----------------------------------------------

SPLIT = re.compile(
    r"; at this step a call can span at most (\S+) nm(?: from its first wavelength)?: split the range"
    r"(?:, or use (.*))?$"
)
REMEDIES = {
    "width": re.compile(r"an instrument function of FWHM at least (\S+) nm"),
    "first": re.compile(r"a first spacing of the requested wavelengths of at least (\S+) nm"),
    "samples": re.compile(r"a fine_samples_per_fwhm of at most (\S+) \(set_fine_samples_per_fwhm\)"),
    "times": re.compile(r"an instrument (\S+) times as wide \(fwhm_slope and fwhm_intercept both times that\)"),
}


def alternatives(text):
    """What a size guard's refusal says to do, as alternatives, each a list of
    (kind, value) to follow together: the span a call may have ("span"), and
    the remedies joined by " and " after "or use" (or "; use")."""
    found = []
    split = SPLIT.search(text)
    if split:
        found.append([("span", float(split[1]))])
        rest = split[2]
    else:
        rest = re.search(r"; use (.*)$", text)[1]
    if rest:
        items = []
        for part in re.split(r" and (?=an? )", rest):
            (kind,) = [k for k, r in REMEDIES.items() if r.fullmatch(part)]
            items.append((kind, float(REMEDIES[kind].fullmatch(part)[1])))
        found.append(items)
    return found


def followed(alternative, wl, inst, part=(0.0, math.inf)):
    """The calls an alternative asks for, each (wavelengths, instrument,
    fine_samples_per_fwhm or None): the first call of the split range, ending
    on the span printed; the first spacing set to the value printed (the
    wavelengths it passes dropped); a Generic instrument of the FWHM printed
    twice, of the shape it had and as a Lorentzian (whose kernel is the widest
    for its FWHM); a Sloping one times the factor printed.  The wavelengths
    changed are those within `part` (a ChemCam detector's, whose refusal it
    is), the others kept."""
    wl = np.asarray(wl, dtype=float)
    inside = (wl >= part[0]) & (wl <= part[1])
    if not inside.all():
        return [
            (np.r_[wl[wl < part[0]], w, wl[wl > part[1]]], i, samples)
            for w, i, samples in followed(alternative, wl[inside], inst)
        ]
    calls = [(wl, inst, None)]
    for kind, value in alternative:
        grown = []
        for w, i, samples in calls:
            if kind == "span":
                end = w[0] + value
                grown.append((np.r_[w[w < end], end], i, samples))
            elif kind == "first":
                second = w[0] + value
                grown.append((np.r_[w[0], second, w[w > second]], i, samples))
            elif kind == "samples":
                grown.append((w, i, value))
            elif kind == "width":
                scale = value / voigt_fwhm(i.sigma, i.gamma)
                gamma = value / voigt_fwhm(0.0, 1.0)  # a Lorentzian of that FWHM (sigma 1e-9 of gamma)
                grown += [(w, c.GenericSpectrometer(i.sigma * scale, i.gamma * scale), samples)]
                grown += [(w, c.GenericSpectrometer(gamma * 1e-9, gamma), samples)]
            else:
                grown.append((w, c.SlopingSpectrometer(i.fwhm_slope * value, i.fwhm_intercept * value), samples))
        calls = grown
    return calls


def fe_ca_al():
    return c.LTEModel({"Fe": 0.4, "Ca": 0.3, "Al": 0.3}, 1e4, 1e23, 1e-3)


GENERIC_50 = (0.05 / FWHM_PER_SIGMA, 0.0)  # a Gaussian of FWHM 0.05 nm


def guard(make, wl, words, samples=5.0, model=fe_ca_al):
    """A call refused by a size guard: (instrument, wavelengths,
    fine_samples_per_fwhm, model, the guard's words)."""
    return make, wl, samples, model, words


# (instrument, wavelengths, fine_samples_per_fwhm, model, the guard's words):
# each refused by a size guard.  The first three were told what was refused
# again (the kernel and its padding left out of the remedy): "a call can span
# at most 0.0167 nm" where the kernel alone holds 1.7e8 points at that step;
# "a first spacing of at least 2.39e-06 nm", refused by the FFT buffer's guard
# (16807477 points); "a fine_samples_per_fwhm of at most 30160" (3101 with
# this model), refused by it again.  The kernel's guards and Aryelle's guard
# of its products said nothing to do.
SIZE_GUARDS = {
    "Generic, first spacing 1e-9 nm": guard(
        lambda: c.GenericSpectrometer(*GENERIC_50),
        np.r_[380.0, 380.0 + 1e-9, np.linspace(380.01, 420.0, 400)],
        "the fine grid would hold 40000423022 points",
    ),
    "Generic, first spacing 2.39e-6 nm": guard(
        lambda: c.GenericSpectrometer(*GENERIC_50),
        np.r_[380.0, 380.0 + 2.39e-6, np.linspace(380.01, 420.0, 400)],
        "the FFT buffer would hold 16807477 points",
    ),
    "Generic, 1e5 samples per FWHM": guard(
        lambda: c.GenericSpectrometer(*GENERIC_50),
        np.linspace(380.0, 420.0, 4001),
        "the fine grid would hold 540851564 points",
        samples=1e5,
    ),
    "Generic, 3101 samples per FWHM": guard(
        lambda: c.GenericSpectrometer(*GENERIC_50),
        np.linspace(380.0, 420.0, 4001),
        "the FFT buffer would hold 16843032 points",
        samples=3101.0,
    ),
    "Generic, a kernel of 3e9 nm": guard(
        lambda: c.GenericSpectrometer(1e-3, 1e7), np.linspace(380.0, 440.0, 601), "the instrument kernel would hold "
    ),
    "Generic, narrow over 700 nm": guard(
        lambda: c.GenericSpectrometer(0.0005, 0.0), GRID_200_900, "the fine grid would hold 28537214 points"
    ),
    "ChemCam, VIO detector": guard(
        c.ChemCam, np.array([300.0, 301.0, 400.0, 400.0 + 2**-23, 460.0]), "the fine grid would hold 503316481 points"
    ),
    "Sloping, narrow over 700 nm": guard(
        lambda: c.SlopingSpectrometer(1e-8, 1e-5), GRID_200_900, "the transformed grid would hold "
    ),
    "Sloping, first spacing 1e-9 nm": guard(
        lambda: c.SlopingSpectrometer(1e-4, 0.02),
        np.r_[380.0, 380.0 + 1e-9, np.linspace(380.01, 420.0, 400)],
        "the transformed grid would hold ",
    ),
    "Sloping, a kernel on a range of 1e-6 nm": guard(
        lambda: c.SlopingSpectrometer(1e-4, FWHM_PER_SIGMA),
        np.r_[400.0, 400.0 + 1e-9, 400.0 + 1e-6],
        "the instrument kernel would hold ",
    ),
    "Sloping, a kernel of 1e300 nm": guard(
        lambda: c.SlopingSpectrometer(1e-3, 1e300), np.linspace(392.0, 394.0, 201), "the instrument kernel would hold "
    ),
    "Sloping, the FFT buffer": guard(
        lambda: c.SlopingSpectrometer(1e-6, FWHM_PER_SIGMA),
        np.r_[400.0, 400.0 + 8e-7, np.linspace(400.01, 406.4, 50)],
        "the FFT buffer would hold ",
    ),
    "Aryelle, 700 nm to 60 um": guard(
        c.Aryelle,
        np.array([200.0, 300.0, 60000.0]),
        "the fine grid would hold 29677421 points",
        model=lambda: c.LTEModel({"Ca": 1.0}, 1e4, 1e25, 1e-3),
    ),
    "Aryelle, a million wavelengths after 1e-9 nm": guard(
        c.Aryelle, np.r_[200.0, 200.0 + 1e-9, np.linspace(200.01, 900.0, 1000000)], "the fine grid would hold "
    ),
    "Aryelle, 100001 wavelengths 1e-9 nm apart": guard(
        c.Aryelle,
        CA_II_393 + np.arange(100001) * 1e-9,
        "the quadrature would form 10000400003 products",
        model=lambda: c.LTEModel({"Ca": 1.0}, 1e4, 1e23, 1e-3),
    ),
}


def size_refusal(inst, wl, samples, model):
    """The refusal of calculate_spectrum, after "<class>::calculate_spectrum: "
    (a ChemCam detector's part kept), checked the same under compute_loss."""
    c.set_fine_samples_per_fwhm(samples)
    with pytest.raises(ValueError) as err:
        inst.calculate_spectrum(wl, model)
    text = str(err.value).split("::calculate_spectrum", 1)[1].removeprefix(": ").removeprefix(", ")
    e = c.Experiment(c.L2Loss, model, inst, c.Spectrum(wl, np.ones(wl.size)))
    with pytest.raises(ValueError) as err:
        c.compute_loss(e)
    assert str(err.value).removeprefix("compute_loss: ").removeprefix("ChemCam, ") == text
    return text


@pytest.mark.parametrize("case", ["Generic, first spacing 1e-9 nm", "Generic, 1e5 samples per FWHM"])
def test_remedies_count_the_kernel_beside_the_grid(demo_db, case):
    """The two remedies that, followed, were refused again: no span at a
    step of 1e-9 nm, where the kernel alone (0.085 nm on either side) passes
    the limit; the first spacing and the setting that fit the grid and the
    kernel, (40 nm + 2 x 0.085 nm) / 2^24 or coarser."""
    make, wl, samples, model, words = SIZE_GUARDS[case]
    text = size_refusal(make(), wl, samples, model())
    assert text.startswith(words)
    (alternative,) = [a for a in alternatives(text) if a[0][0] != "span"]
    need = (40.0 + 2 * 0.08493218165295012) / 2**24
    if case.startswith("Generic, first spacing"):
        assert not SPLIT.search(text)
        ((kind, spacing),) = alternative
        assert kind == "first" and need <= spacing < 1.01 * need
    else:
        ((kind, most),) = alternative
        fwhm = model().get_minimum_voigt_fwhm(wl)
        assert kind == "samples" and fwhm / most >= need > fwhm / (1.01 * most)


@pytest.mark.slow
@pytest.mark.parametrize("case", SIZE_GUARDS)
def test_every_remedy_a_size_guard_prints_runs(demo_db, case):
    """Each alternative a size guard's refusal prints, followed as printed,
    computes (the span from the first wavelength, the first spacing, the
    setting, the width: each as the refusal names it), on the class road and
    the flat road: the grid, its kernel and its transform, and Aryelle's
    products, all fit.  Grids of up to 2^24 points: seconds each."""
    make, wl, samples, model_of, words = SIZE_GUARDS[case]
    model = model_of()
    text = size_refusal(make(), wl, samples, model)
    assert words in text, text
    detector = re.match(r"\w+ detector \((\S+)-(\S+) nm\): ", text)  # a ChemCam detector's grid
    part = (float(detector[1]), float(detector[2])) if detector else (0.0, math.inf)
    for alternative in alternatives(text):
        for w, inst, setting in followed(alternative, wl, make(), part):
            c.set_fine_samples_per_fwhm(samples if setting is None else setting)
            y = inst.calculate_spectrum(w, model)
            assert y.shape == w.shape and np.isfinite(y).all(), alternative
            e = c.Experiment(c.L2Loss, model, inst, c.Spectrum(w, np.ones(w.size)))
            assert math.isfinite(c.compute_loss(e)), alternative


def test_sloping_range_no_single_remedy_fits_is_refused_without_one(demo_db):
    """A Sloping instrument 10 nm wide over 4e-6 nm, its first spacing one
    double (5.7e-14 nm): the lines' step asks for 7e7 points, and the kernel
    alone, 4 standard deviations at a step of at most the range, for 2e7. No
    one change fits both (a narrower instrument with a coarser step would):
    the refusal says so by giving no remedy, at once (the search for a
    narrower instrument found none, and the search for a coarser step then
    ran without end)."""
    wl = np.array([400.0, np.nextafter(400.0, 500.0), 400.0 + 4e-6])
    text = size_refusal(c.SlopingSpectrometer(1e-4, 23.5), wl, 5.0, c.LTEModel({"Ca": 1.0}, 1e4, 1e23, 1e-3))
    assert text.startswith("the transformed grid would hold 70368746 points")
    assert text.endswith("(10 nm); wavelengths are in nm"), text


# --- a fine_samples_per_fwhm past every grid ------------------------------------------------------------------

DOUBLE_MAX = np.finfo(float).max
SAMPLES_REMEDY = re.compile(r"; use a fine_samples_per_fwhm of at most (\S+) \(set_fine_samples_per_fwhm\)$")
CA_FE_390_400 = np.linspace(390.0, 400.0, 201)  # the grid's count passes the doubles from about 1e306 on
SAMPLES_INSTRUMENTS = {
    "generic": lambda: c.GenericSpectrometer(*GENERIC_50),
    "sloping": lambda: c.SlopingSpectrometer(1e-4, 0.02),
    "chemcam": c.ChemCam,
    "aryelle": c.Aryelle,
}


def samples_refusals(kind, samples):
    """The refusal of every road with this fine_samples_per_fwhm, and the
    largest value each names."""
    model, inst = c.LTEModel({"Ca": 0.5, "Fe": 0.5}, 1e4, 1e23, 1e-3), SAMPLES_INSTRUMENTS[kind]()
    e = c.Experiment(c.L2Loss, model, inst, c.Spectrum(CA_FE_390_400, np.ones(CA_FE_390_400.size)))
    calls = {"calculate_spectrum": lambda: inst.calculate_spectrum(CA_FE_390_400, model)}
    calls |= {name: lambda call=call: call(e) for name, call in EXPERIMENT_ROADS.items()}
    c.set_fine_samples_per_fwhm(samples)
    texts = {name: refused_text(call) for name, call in calls.items()}
    return model, inst, texts


@pytest.mark.parametrize("samples", [1e306, DOUBLE_MAX], ids=["1e306", "DBL_MAX"])
@pytest.mark.parametrize("kind", SAMPLES_INSTRUMENTS)
def test_fine_samples_past_every_grid_are_refused_naming_the_setting(demo_db, kind, samples):
    """From a fine_samples_per_fwhm of about 1e306 the fine grid's count over
    390-400 nm was infinite, and the grid builder made a two-point grid of it:
    Generic and ChemCam raised "the model's fine grid is not uniform and
    ascending" on every road, Aryelle "the spectrum is nan" (or the loss, or a
    gradient).  Every instrument now refuses it on every road as it does up to
    1e305, naming the setting and the largest value with which the call runs
    (followed: test_what_the_fine_samples_refusals_advise_is_computed), and
    so does the model's own grid."""
    model, _, texts = samples_refusals(kind, samples)
    for name, text in texts.items():
        assert "grid would hold inf points, more than the limit of 16777216 (2^24)" in text, (name, text)
        assert SAMPLES_REMEDY.search(text), (name, text)
    with pytest.raises(ValueError, match="the fine grid would hold inf points"):
        model.build_fine_wavelength_grid(CA_FE_390_400)


@pytest.mark.slow
@pytest.mark.parametrize("kind", SAMPLES_INSTRUMENTS)
def test_what_the_fine_samples_refusals_advise_is_computed(demo_db, kind):
    """The fine_samples_per_fwhm the roads name for a setting of 1e306 (the
    same on every road), followed, computes on the class road and the flat
    road (grids of about 2^24 points: seconds)."""
    model, inst, texts = samples_refusals(kind, 1e306)
    assert len({SAMPLES_REMEDY.search(text)[1] for text in texts.values()}) == 1, texts
    for name in ("calculate_spectrum", "compute_loss"):
        text = texts[name]
        c.set_fine_samples_per_fwhm(float(SAMPLES_REMEDY.search(text)[1]))
        e = c.Experiment(c.L2Loss, model, inst, c.Spectrum(CA_FE_390_400, np.ones(CA_FE_390_400.size)))
        out = (
            inst.calculate_spectrum(CA_FE_390_400, model) if name == "calculate_spectrum" else EXPERIMENT_ROADS[name](e)
        )
        values = np.array(list(out.values()) if isinstance(out, dict) else out, dtype=float)
        assert np.isfinite(values).all(), name


# --- a ChemCam scale: the largest with which the call runs, where its road can tell ----------------------------

CA_FE = {"Ca": 0.5, "Fe": 0.5}
VIO_RANGE = np.linspace(390.0, 400.0, 201)
VISNIR_RANGE = np.linspace(560.0, 580.0, 81)
SCALE_REMEDY = re.compile(r" \(this call runs with (scale_vio|scale_visnir) at (?:most|least) (\S+?)\)$")
SCALE_ROADS = {
    "calculate_spectrum": lambda e: e.instrument.calculate_spectrum(e.true_spectrum.wavelengths, e.plasma_model)
}
SCALE_ROADS |= EXPERIMENT_ROADS


def chemcam_experiment(wl, scales, norm=c.MaxNorm, ratios=CA_FE, loss=c.L2Loss):
    inst = c.ChemCam()
    inst.scale_vio, inst.scale_visnir = scales
    model = c.LTEModel(ratios, 1e4, 1e23, 1e-3)
    return c.Experiment(loss, model, inst, c.Spectrum(wl, np.ones(wl.size)), norm)


# (wavelengths, (scale_vio, scale_visnir), normalisation, loss, the roads that
# name a scale): Ca 0.5 / Fe 0.5 at 10^4 K, 1e23 m^-3, 1 mm, measured ones.
# The products' bound (5.67e293 on VIO, 2.23e295 on VISNIR, the Jacobian's
# columns' 1.9e291 and 2.32e292) is named where the detector at fault is the
# last with samples and the road's checks past the samples pass the spectrum
# at it: calculate_spectrum forms nothing further, the losses check theirs
# (a negative scale: the class road's MaxNorm divides by the largest value,
# negative; the flat road's by 1, and (y - 1)^2 overflows; LogL2Loss takes the
# log of a negative value), the Jacobian its columns.  The reverse passes
# form values past them that no bound of the samples limits (the loss
# adjoint's sum of y g, d_gamma of the Stark passes, 2.6e292 to 2.98e290 on
# VIO): their refusals name none, and so do those of a value further on.  A
# search that ran the call again for each candidate found them in 16 to 30
# times the call; a negative scale with LogL2Loss was named, and followed,
# refused as "the loss is nan".
BOUNDED = {"calculate_spectrum", "loss", "compute_loss", "get_jacobian"}
SCALE_CASES = {
    "VIO 1e300": (VIO_RANGE, (1e300, 1.0), c.MaxNorm, c.L2Loss, BOUNDED),
    "VIO 1e291": (VIO_RANGE, (1e291, 1.0), c.MaxNorm, c.L2Loss, set()),
    "VIO 1e293": (VIO_RANGE, (1e293, 1.0), c.MaxNorm, c.L2Loss, {"get_jacobian"}),
    "VIO 1e295": (VIO_RANGE, (1e295, 1.0), c.MaxNorm, c.L2Loss, BOUNDED),
    "VISNIR 1e300": (VISNIR_RANGE, (1.0, 1e300), c.MaxNorm, c.L2Loss, BOUNDED),
    "VISNIR 1e295": (VISNIR_RANGE, (1.0, 1e295), c.MaxNorm, c.L2Loss, {"get_jacobian"}),
    "both 1e300": (np.r_[VIO_RANGE, VISNIR_RANGE], (1e300, 1e300), c.MaxNorm, c.L2Loss, set()),
    "VIO -1e300": (VIO_RANGE, (-1e300, 1.0), c.MaxNorm, c.L2Loss, BOUNDED - {"compute_loss"}),
    "VIO -1e300, LogL2Loss": (VIO_RANGE, (-1e300, 1.0), c.MaxNorm, c.LogL2Loss, BOUNDED - {"compute_loss"}),
    "VIO -1e300, LogL2Loss, OptimizedScaleNorm": (
        VIO_RANGE,
        (-1e300, 1.0),
        c.OptimizedScaleNorm,
        c.LogL2Loss,
        {"calculate_spectrum", "get_jacobian"},
    ),
}


@pytest.mark.parametrize("road", SCALE_ROADS)
@pytest.mark.parametrize("case", SCALE_CASES)
def test_a_scale_refusal_names_a_scale_only_where_its_call_runs(demo_db, case, road):
    """Every road either runs or is refused, a product of the samples naming
    the scale at fault; where the refusal names the scale with which the call
    runs, followed once, it runs on that road, and 1 % further it is refused
    (the largest, as printed).  A refusal that names none leaves the scale
    as it is."""
    wl, scales, norm, loss, naming = SCALE_CASES[case]
    call = SCALE_ROADS[road]
    try:
        call(chemcam_experiment(wl, scales, norm, loss=loss))
        assert road not in naming
        return  # runs: nothing to name
    except ValueError as err:
        text = str(err)
    named = SCALE_REMEDY.search(text)
    if not named:
        assert road not in naming, text
        return
    assert re.search(r"times scale_vi\w+ \(\S+\) is -?inf: beyond double precision \(", text)
    found = dict(zip(("scale_vio", "scale_visnir"), scales)) | {named[1]: float(named[2])}
    followed = (found["scale_vio"], found["scale_visnir"])
    out = call(chemcam_experiment(wl, followed, norm, loss=loss))
    values = np.array(list(out.values()) if isinstance(out, dict) else out, dtype=float)
    assert np.isfinite(values).all(), (road, followed)
    assert road in naming, text  # a scale the road can tell runs
    further = tuple(s * 1.01 if s != g else s for s, g in zip(followed, scales))
    with pytest.raises(ValueError, match="scale_vi"):
        call(chemcam_experiment(wl, further, norm, loss=loss))


def test_a_jacobian_pass_names_no_scale_a_later_pass_refuses(demo_db):
    """Three layers, 17 columns, 12 a pass: the thin third layer's length
    column (1.7e19, the largest) lies in the second pass.  The first pass's
    refusal names no scale: the bound of its own columns, 5.09e291, would be
    refused by the second pass; followed, a scale it names runs."""
    ratios = {"Ca": 0.5, "Fe": 0.5}
    model = c.LTELayers([ratios] * 3, [9000.0, 9000.0, 12000.0], [1e23] * 3, [1e-3, 1e-3, 1e-6])

    def jacobian(scale):
        inst = c.ChemCam()
        inst.scale_vio = scale
        return c.get_jacobian(c.Experiment(c.L2Loss, model, inst, c.Spectrum(VIO_RANGE, np.ones(VIO_RANGE.size))))

    text = refused_text(lambda: jacobian(1e300))
    assert "times scale_vio (1e+300) is inf: beyond double precision" in text
    named = SCALE_REMEDY.search(text)
    if named:
        assert np.isfinite(jacobian(float(named[2]))).all(), text


@pytest.mark.parametrize("road", ["loss", "compute_loss", "get_gradients"])
def test_a_refusal_the_scale_does_not_cause_stays_as_it_is(demo_db, road):
    """A call refused whatever its scales (AnalyticNorm of a spectrum 0
    everywhere: a model without elements) with a scale_vio of 1e3 keeps its
    own words: the scale is not named, as it would be if every refusal of a
    call with a scale past 1 were put down to it."""
    call = SCALE_ROADS[road]
    text = refused_text(lambda: call(chemcam_experiment(VIO_RANGE, (1e3, 1.0), c.AnalyticNorm, ratios={})))
    assert "AnalyticNorm cannot scale a simulated spectrum that is 0 at every wavelength" in text
    assert "scale_vio" not in text, text


def refused_text(call):
    with pytest.raises(ValueError) as err:
        call()
    return str(err.value)
