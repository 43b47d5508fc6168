"""LTETimeIntegrated at the ends of its time domain: time constants of 0 (the
quantity is at its end value) and inf (it stays at its start value), and the
shortest integration windows.

Oracles.  A time constant of 0 (inf) against one of 1e-30 s (1e300 s), where the
decay factor exp(-t / tau) is already exactly 0 (1) at every step while the
derivatives still take the quotient rule of an ordinary time constant; the
other columns against central differences through the linear probe of cases.py
(fd_settings).  Windows: the decay law and the weights read the times only
through t / tau and dt / integration_time, so multiplying every time by a power
of 2 leaves the spectrum and every derivative but the time ones bit for bit and
divides the time derivatives by that power.
"""

import math

import numpy as np
import pytest

import _corvane as c
from cases import (
    INSTRUMENTS,
    PROBE_WL,
    SIGMAS,
    central_difference,
    get_slot,
    linear_probe,
    make_instrument,
    make_model,
    slot_names,
)

WL = PROBE_WL
TIMES = ("tau_temperature", "tau_electron_density", "tau_length", "integration_time")


def time_model(**changes):
    """The cases' time-integrated model (four steps) with some times changed."""
    model = make_model("time")
    for name, value in changes.items():
        model.set_parameter(name, value)
    return model


def measured():
    y = make_instrument("generic").calculate_spectrum(WL, time_model(start_temperature=11500.0))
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


def results(model, inst_kind):
    """The spectra (class road, loss, flat road) and every derivative of model."""
    inst = make_instrument(inst_kind)
    e = c.Experiment(c.L2Loss, model, inst, measured())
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
    e, cm = linear_probe("time", inst_kind, sigma)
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
    "2^-511 = 1.4916681462400413e-154 (in s; the derivatives divide by its square, which is subnormal below that)"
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
        e = c.Experiment(c.L2Loss, model, make_instrument(inst_kind), measured())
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
    times = [slots.index(n) for n in TIMES]
    for what, got in short.items():
        assert np.all(np.isfinite(got)), what
        want = base[what]
        if what not in ("get_jacobian", "get_gradients"):
            np.testing.assert_array_equal(got, want, err_msg=what)
            continue
        got, want = (got.T, want.T) if got.ndim == 2 else (got[:, None], want[:, None])  # one row per slot
        for j, (row, ref) in enumerate(zip(got, want)):
            if j in times:
                np.testing.assert_allclose(row * scale, ref, rtol=1e-13, atol=1e-13 * np.abs(ref).max(), err_msg=what)
            else:
                np.testing.assert_array_equal(row, ref, err_msg=what)
