"""LTETimeIntegrated at the ends of its time domain: time constants of 0 (the
quantity is at its end value) and inf (it stays at its start value), the
shortest integration windows, and times far from seconds either way.

Oracles.  A time constant of 0 (inf) against one of 1e-30 s (1e300 s), where the
decay factor exp(-t / tau) is already exactly 0 (1) at every step while the
derivatives still take the quotient rule of an ordinary time constant; the
other columns against central differences through the linear probe of cases.py
(fd_settings).  Scaling: the decay law and the weights read the times only
through t / tau and dt / integration_time, so multiplying every time by a power
of 2 leaves the spectrum and every derivative but the time ones bit for bit and
divides the time derivatives by that power.  Closed form: with one step the
decay law X = (X_start - X_end) e + X_end, e = exp(-v), v = t / tau, gives
dy/dtau = dy/dX (X_start - X_end) e v / tau and dy/dintegration_time =
-sum over X of dy/dX (X_start - X_end) e v / integration_time, where
dy/dX = dy/dX_start + dy/dX_end (the two columns share dX as e and 1 - e).
"""

import math

import numpy as np
import pytest

import _corvane as c
from cases import (
    INSTRUMENTS,
    PROBE_WL,
    RATIOS,
    SIGMAS,
    central_difference,
    get_slot,
    linear_probe,
    make_instrument,
    make_model,
    slot_names,
)

WL = PROBE_WL


def instrument(kind):
    """The cases' instrument of this kind, but for Generic and Sloping ones
    wide enough (FWHM 1.4 nm, over 48 of the probe's 0.025 nm pixels) that
    under fd_settings their grids follow the output grid: the time limits do
    not depend on the instrument's width, and the grids that resolve the
    cases' 0.05 nm-wide instruments take transforms 20 to 30 times longer."""
    wide = {"generic": lambda: c.GenericSpectrometer(0.6, 0.005), "sloping": lambda: c.SlopingSpectrometer(1e-4, 1.35)}
    return wide[kind]() if kind in wide else make_instrument(kind)


TIMES = ("tau_temperature", "tau_electron_density", "tau_length", "integration_time")


def time_model(**changes):
    """The cases' time-integrated model (four steps) with some times changed."""
    model = make_model("time")
    for name, value in changes.items():
        model.set_parameter(name, value)
    return model


def measured():
    y = instrument("generic").calculate_spectrum(WL, time_model(start_temperature=11500.0))
    return c.Spectrum(WL, y + 0.01 * y.max())


COVECTOR = np.random.default_rng(7).standard_normal(WL.size)

# Every derivative of a model with an instrument, each as one array (the
# gradients in slot order).
DERIVATIVES = {
    "get_jacobian": c.get_jacobian,
    "get_gradients": lambda e: np.array([c.get_gradients(e)[n] for n in e.plasma_model.get_parameter_names()]),
    "get_aki_gradient": c.get_aki_gradient,
    "get_stark_gradient": c.get_stark_gradient,
    "spectrum_vjp_aki": lambda e: c.spectrum_vjp_aki(e, COVECTOR),
    "spectrum_vjp_stark": lambda e: c.spectrum_vjp_stark(e, COVECTOR),
}


def results(model, inst_kind, norm=c.MaxNorm):
    """The spectra (class road, loss, flat road) and every derivative of model
    (under OptimizedScaleNorm with the scale factor 1.3)."""
    inst = instrument(inst_kind)
    e = c.Experiment(c.L2Loss, model, inst, measured(), norm)
    e.scale_factor = 1.3
    out = {
        "calculate_irradiance": model.calculate_irradiance(WL),
        "calculate_spectrum": inst.calculate_spectrum(WL, model),
        "loss": np.array([c.loss(e), c.compute_loss(e)]),
    }
    out.update({name: np.asarray(f(e)) for name, f in DERIVATIVES.items()})
    return out


# --- time constants at 0 and inf ----------------------------------------------------------

# The three decay laws share their code: under the sanitizers the temperature's
# cases stand for all three.
QUANTITIES = [
    "temperature",
    pytest.param("electron_density", marks=pytest.mark.slow),
    pytest.param("length", marks=pytest.mark.slow),
]
# (time constant, its near-limit stand-in, the value the quantity keeps, the slot it no longer reads)
LIMITS = [(0.0, 1e-30, "end", "start"), (math.inf, 1e300, "start", "end")]


@pytest.mark.parametrize("inst_kind", INSTRUMENTS)
@pytest.mark.parametrize("tau, near, kept, unread", LIMITS, ids=["tau 0", "tau inf"])
@pytest.mark.parametrize("quantity", QUANTITIES)
def test_time_constant_limits_on_every_road(fd_settings, quantity, tau, near, kept, unread, inst_kind):
    """Finite everywhere and equal to the near-limit model's; the time constant's
    own column and gradient are exactly 0, and so is the slot of the value the
    quantity no longer takes (start for tau 0, end for tau inf)."""
    name = "tau_" + quantity
    limit, reference = results(time_model(**{name: tau}), inst_kind), results(time_model(**{name: near}), inst_kind)
    for what in ("calculate_irradiance", "calculate_spectrum", "loss"):
        np.testing.assert_array_equal(limit[what], reference[what], err_msg=what)
    for what in DERIVATIVES:
        got, want = limit[what], reference[what]
        assert np.all(np.isfinite(got)), what
        np.testing.assert_allclose(got, want, rtol=1e-13, atol=1e-13 * np.abs(want).max(), err_msg=what)
    slots = list(time_model().get_parameter_names())
    for slot in (name, f"{unread}_{quantity}"):
        assert np.all(limit["get_jacobian"][:, slots.index(slot)] == 0.0), slot
        assert limit["get_gradients"][slots.index(slot)] == 0.0, slot
    assert np.any(limit["get_jacobian"][:, slots.index(f"{kept}_{quantity}")] != 0.0)


@pytest.mark.parametrize("inst_kind", ["generic", "chemcam"])
@pytest.mark.parametrize("tau", [0.0, math.inf], ids=["tau 0", "tau inf"])
@pytest.mark.parametrize("quantity", QUANTITIES)
def test_time_constant_limits_against_central_differences(fd_settings, quantity, tau, inst_kind):
    """Every column the spectrum reads, and the gradient, against central
    differences of the linear probe's loss (n + sigma . y / (c m))."""
    sigma = SIGMAS["random"]
    e, cm = linear_probe("time", instrument(inst_kind), sigma)
    e.plasma_model.set_parameter("tau_" + quantity, tau)
    J, g = c.get_jacobian(e), c.get_gradients(e)
    names = slot_names(e, inst_kind)
    fixed = {"temperature", "electron_density", "length", "scale_factor", "tau_" + quantity}
    for j, name in enumerate(names):
        if name in fixed:
            continue
        fd = central_difference(e, name, 1e-4 * abs(get_slot(e, name))) * cm
        scale = np.abs(J[:, j]).sum()
        assert sigma @ J[:, j] == pytest.approx(fd, abs=1e-6 * scale), name
        assert g[name] * cm == pytest.approx(fd, abs=1e-6 * scale), name


# --- the shortest windows ------------------------------------------------------------------

SHORTEST = (
    "2^-511 = 1.4916681462400413e-154 (in s; the derivatives with respect to the times grow as 1 / time, "
    "and this bound keeps them finite)"
)
# (integration_time, 2^k by which every time of the base model is multiplied, or None: refused)
WINDOWS = [
    (5e-324, None),
    (1e-320, None),
    (1e-300, None),
    (1e-200, None),
    (1e-155, None),
    (2.0**-511, -493),
    (2.0**-300, -282),
    (2.0**-18, 0),
]
# The base model's times: every step inside the window; tau_electron_density
# 1.5e-8 s, scaled with the shortest window to 9.5e-157 s, whose square is
# subnormal (there the derivatives form no square), while the decay factor of
# the first step is not 0.
SCALED_TIMES = dict(tau_temperature=2e-6, tau_electron_density=1.5e-8, tau_length=4e-6, integration_time=2.0**-18)


@pytest.mark.parametrize("inst_kind", INSTRUMENTS)
@pytest.mark.parametrize("window, k", WINDOWS, ids=[f"{w!r}" for w, _ in WINDOWS])
def test_shortest_windows(fd_settings, window, k, inst_kind):
    if k is None:
        model = time_model(integration_time=window)
        e = c.Experiment(c.L2Loss, model, instrument(inst_kind), measured())
        words = f"integration_time must be >= {SHORTEST}, got {window!r}"
        for call, prefix in (
            (lambda: model.calculate_irradiance(WL), "LTETimeIntegrated::calculate_irradiance: "),
            (lambda: c.get_jacobian(e), "get_jacobian: "),
            (lambda: c.get_gradients(e), "get_gradients: "),
        ):
            with pytest.raises(ValueError) as err:
                call()
            assert str(err.value) == prefix + words
        return
    scale = 2.0**k
    base = results(time_model(**SCALED_TIMES), inst_kind)
    short = results(time_model(**{n: v * scale for n, v in SCALED_TIMES.items()}), inst_kind)
    assert time_model(**{n: v * scale for n, v in SCALED_TIMES.items()}).integration_time == window
    slots = list(time_model().get_parameter_names())
    assert_times_scaled(short, base, [slots.index(n) for n in TIMES], k)


def assert_times_scaled(scaled, base, times, k):
    """The results with every time multiplied by 2^k against those of the
    times themselves: spectra, losses and per-line derivatives bit for bit;
    the Jacobian's and the gradients' rows of the other slots bit for bit; the
    rows of the times (`times`) times 2^k the same, bit for bit but for the
    rounding of a subnormal result (2^-1074 a few times, times 2^k): a
    Jacobian column's transform is linear in its own plane alone, so it keeps
    the plane's scaling by 2^k."""
    for what, got in scaled.items():
        assert np.all(np.isfinite(got)), what
        want = base[what]
        if what not in ("get_jacobian", "get_gradients"):
            np.testing.assert_array_equal(got, want, err_msg=what)
            continue
        got, want = (got.T, want.T) if got.ndim == 2 else (got[:, None], want[:, None])  # one row per slot
        for j, (row, ref) in enumerate(zip(got, want)):
            if j in times:
                tol = 4 * math.ldexp(2.0**-1074, k)
                assert np.abs(np.ldexp(row, k) - ref).max() <= tol, (what, j)
            else:
                np.testing.assert_array_equal(row, ref, err_msg=what)


# --- times far from seconds ------------------------------------------------------------------

# The decay derivatives' quotient rule once formed 0 x inf where the factor
# exp(-t / tau) is 0 while t / tau^2 overflows: NaN in the time constant's
# column and gradient (and, through it, in the window's).
ZERO_FACTOR_CASES = {
    "tau 1.5e-154 s, window 8 s": dict(tau_temperature=1.5e-154, integration_time=8.0),
    "window 1e300 s": dict(integration_time=1e300),
}


@pytest.mark.parametrize("inst_kind", INSTRUMENTS)
@pytest.mark.parametrize("changes", ZERO_FACTOR_CASES.values(), ids=ZERO_FACTOR_CASES.keys())
def test_factor_zero_against_central_differences(fd_settings, changes, inst_kind):
    """Every derivative finite; every column the spectrum reads, and the
    gradient, against central differences of the linear probe's loss (a time
    constant whose factor is 0 at every step has column and gradient 0, as its
    differences do)."""
    for what, got in results(time_model(**changes), inst_kind).items():
        assert np.all(np.isfinite(got)), what
    sigma = SIGMAS["random"]
    e, cm = linear_probe(time_model(**changes), instrument(inst_kind), sigma)
    J, g = c.get_jacobian(e), c.get_gradients(e)
    for j, name in enumerate(slot_names(e, inst_kind)):
        if name in ("temperature", "electron_density", "length", "scale_factor"):
            continue
        fd = central_difference(e, name, 1e-4 * abs(get_slot(e, name))) * cm
        scale = np.abs(J[:, j]).sum()
        assert sigma @ J[:, j] == pytest.approx(fd, abs=1e-6 * scale), name
        assert g[name] * cm == pytest.approx(fd, abs=1e-6 * scale), name
    if "tau_temperature" in changes:
        assert np.all(J[:, slot_names(e, inst_kind).index("tau_temperature")] == 0.0)
        assert g["tau_temperature"] == 0.0


# 2^k by which every time of the scaled-times model is multiplied: the shortest
# window accepted (2^-511 s), the windows whose square is finite and is not
# (2^511 s, 2^512 s; tau_length's square overflows from 2^530 on), 2^540, from
# where every time's square overflows, and 2^1000.  (The longest windows,
# near 2^1024 s, where time planes run through the transforms apart from the
# others, are left to tests/cpp/test_time_derivatives.cpp.)
SCALES = [-493, 529, 530, 540, 800, 1000]


@pytest.mark.parametrize("inst_kind", INSTRUMENTS)
@pytest.mark.parametrize("k", SCALES)
def test_scaled_times(fd_settings, k, inst_kind):
    """As for the shortest windows, under OptimizedScaleNorm (a loss that does
    not divide out the spectrum's size, which the weights dt /
    integration_time set).  Before, at 2^530
    the tau_length column was 0 and the window's 10 % off, from 2^540 every
    time column 0, and the window's gradient off by a factor of 3.5 from 2^512."""
    base = results(time_model(**SCALED_TIMES), inst_kind, c.OptimizedScaleNorm)
    scaled = results(
        time_model(**{n: math.ldexp(v, k) for n, v in SCALED_TIMES.items()}), inst_kind, c.OptimizedScaleNorm
    )
    slots = list(time_model().get_parameter_names())
    assert_times_scaled(scaled, base, [slots.index(n) for n in TIMES], k)


def closed_form(model, slots, d):
    """One-step model: the expected tau_temperature column (or gradient) and
    integration_time column from the derivative array d (one entry or column
    per slot), by the closed form of the module docstring."""
    t = model.integration_time / 2
    window = np.zeros_like(d[slots.index("start_temperature")])
    for q in ("temperature", "electron_density", "length"):
        start, end, tau = (model.get_parameter(f"{p}_{q}") for p in ("start", "end", "tau"))
        v = t / tau
        # (start - end) exp(-v) v / tau in logarithms: exp(-v) may underflow
        # where the product does not.
        f = math.copysign(math.exp(math.log(abs(start - end)) - v + math.log(v) - math.log(tau)), start - end)
        dy_dx = d[slots.index(f"start_{q}")] + d[slots.index(f"end_{q}")]
        window -= dy_dx * (f * tau / model.integration_time)
        if q == "temperature":
            tau_column = dy_dx * f
    return tau_column, window


# One step (t = integration_time / 2) with t / tau_temperature = v: the factor
# exp(-v) subnormal (v = 740), 0 with a derivative that is a normal double
# (v = 800, tau 1e-150 s), 0 at v = 5.3e154 (t / tau^2 overflows), and v = 2^-120
# with tau_temperature = 2^520 s, whose square overflows.
CLOSED_FORM = {
    "factor subnormal": (1e-6, 1.48e-3),
    "factor 0, derivative 1e-191": (1e-150, 1.6e-147),
    "factor 0 at t/tau 5.3e154": (1.5e-154, 16.0),
    "tau 2^520 s": (2.0**520, 2.0**401),
}


@pytest.mark.parametrize("inst_kind", INSTRUMENTS)
@pytest.mark.parametrize("tau, window", CLOSED_FORM.values(), ids=CLOSED_FORM.keys())
def test_decay_derivatives_in_closed_form(fd_settings, tau, window, inst_kind):
    """The tau_temperature and integration_time columns and gradients against
    the closed form.  Before, the first lost the derivative with the factor's
    bits, the second and last gave 0, the third NaN."""
    model = c.LTETimeIntegrated(RATIOS, 11000.0, 7000.0, tau, 1e23, 2e22, 3e-6, 1e-3, 2e-3, 4e-6, window, 1)
    e = c.Experiment(c.L2Loss, model, instrument(inst_kind), measured(), c.OptimizedScaleNorm)
    e.scale_factor = 1.3
    slots = slot_names(e, inst_kind)
    J, g = c.get_jacobian(e), c.get_gradients(e)
    gradient = np.array([g[n] for n in slots])[:, None]
    for what, d in (("get_jacobian", J.T), ("get_gradients", gradient)):
        assert np.all(np.isfinite(d)), what
        tau_column, window_column = closed_form(model, slots, d)
        for name, want in (("tau_temperature", tau_column), ("integration_time", window_column)):
            got = d[slots.index(name)]
            # A gradient may be subnormal (a few roundings of 2^-1074).
            atol = 1e-12 * np.abs(want).max()
            if what == "get_gradients":
                atol += 4 * 2.0**-1074
            np.testing.assert_allclose(got, want, rtol=1e-12, atol=atol, err_msg=(what, name))
            # The closed form is 0 where the factor is 0 even without rounding
            # (then atol is 0 and got must be 0 too).
            assert np.any(want != 0.0) == (tau != 1.5e-154), (what, name)


# --- the reverse road against the tangent road ------------------------------------------------

# The weight dt / integration_time of every step is 1 / integration_points
# whatever the window, so it has no derivative.  The reverse road once added its
# two terms, each dLoss/dw / integration_time, which cancel only up to the
# rounding of the spectrum's size over the window, and the tangent road took
# the quotient rule of dt / integration_time (exact for 1 and 4 steps, not for
# 7): where the window's own derivative is far smaller (a decay of 1e-9 K, or a
# window of 2^-390 s) that rounding was all of it.  The decay's reverse product
# dX e (X_start - X_end) was formed in plain doubles, subnormal where the
# adjoint times 1 / tau is not (t / tau = 705, tau_temperature = 2^-400 s).
# The density and the length stay at their start values, so the window's
# derivative is the temperature's decay alone.
# (tau_temperature, integration_time, integration_points, start - end temperature)
REVERSE_CASES = {
    "tau 1 s, window 6 s, 1 step, 1e-9 K": (1.0, 6.0, 1, 1e-9),
    "tau 1 s, window 6 s, 4 steps, 1e-9 K": (1.0, 6.0, 4, 1e-9),
    "tau 1 s, window 4.41 s, 7 steps, 1e-9 K": (1.0, 4.412371134020619, 7, 1e-9),
    "tau 2^-400 s, window 708.3 tau": (2.0**-400, 708.3 * 2.0**-400, 1, 4000.0),
    "tau 2^-400 s, t / tau 705, 1e-9 K": (2.0**-400, 1410.0 * 2.0**-400, 1, 1e-9),
}


@pytest.mark.parametrize("inst_kind", INSTRUMENTS)
@pytest.mark.parametrize("tau, window, steps, apart", REVERSE_CASES.values(), ids=REVERSE_CASES.keys())
def test_gradients_are_the_transposed_jacobian(probe_db, tau, window, steps, apart, inst_kind):
    """Every slot of get_gradients against J^T dL/dy through the linear probe
    (cases.py), to the rounding of the sum (1e-12 of sum_i |J_ij dL/dy_i|, and
    the subnormal spacing: the start temperature's slot is e dL/dT with the
    factor e near 2^-1000).  Before, the window's slot was 1e-3 off in the
    first three cases, 0 or 1e101 in the last two (for 1e-33 and 1e-199), and
    tau_temperature's 1e-6 off in the last."""
    model = c.LTETimeIntegrated(RATIOS, 10000.0, 10000.0 - apart, tau, 1e23, 1e23, 1.0, 1e-3, 1e-3, 1.0, window, steps)
    sigma = SIGMAS["random"]
    e, cm = linear_probe(model, instrument(inst_kind), sigma)
    g, J = c.get_gradients(e), c.get_jacobian(e)
    expected, scale = J.T @ sigma / cm, np.abs(J).T @ np.abs(sigma) / cm
    for j, name in enumerate(slot_names(e, inst_kind)):
        if name == "scale_factor":  # the probe's own, not the model's
            continue
        assert np.isfinite(g[name]), name
        assert abs(g[name] - expected[j]) <= 1e-12 * scale[j] + WL.size * 2.0**-1074, name
    assert g["integration_time"] != 0.0
