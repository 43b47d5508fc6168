"""Normalisation by zero, on both roads.

Every normalisation divides the measured spectrum by its maximum and the
simulated one by a divisor (MaxNorm: its own maximum, AnalyticNorm: the optimal
scale c times the measured maximum, OptimizedScaleNorm: scale_factor times the
measured maximum).  Where that divisor is 0 the class road (`loss`) and the flat
road (`compute_loss` and the gradients of the loss) must do the same thing:
refuse with one ValueError text behind each function's name, or, where a value
is defined (MaxNorm's divisor 1 for a simulated spectrum whose largest value is
0), give it on both roads with gradients that are its exact derivatives.

Faults guarded: NaN from one road beside a finite loss from the other, a NaN or
infinite loss beside finite gradients, a refusal on one road only.
"""

import numpy as np
import pytest

import _corvane as c
from cases import RATIOS, central_difference, make_instrument, make_model

# Both roads' loss, and every function that differentiates the loss.
LOSS_FUNCTIONS = ["loss", "compute_loss", "get_gradients", "get_aki_gradient", "get_stark_gradient"]
LOSSES = [c.L2Loss, c.IntensityWeightedLoss, c.L1Loss, c.LogL2Loss, c.WeightedL2Loss]
NORMS = [c.MaxNorm, c.AnalyticNorm, c.OptimizedScaleNorm]

WL = np.linspace(462.0, 478.0, 321)  # with lines of the probe database
DARK = np.linspace(500.0, 510.0, 201)  # none of its lines: the simulated spectrum is 0


@pytest.fixture(autouse=True)
def line_db(fd_settings):
    """Ca and Na lines between 460 and 480 nm, with fine grids that do not move."""
    return fd_settings


def measured(wl, peak=1.5):
    """A positive measured spectrum whose maximum is exactly `peak` (its first value)."""
    return peak * (2.0 + np.cos(np.linspace(0.0, 6.0, wl.size))) / 3.0


def experiment(loss_type, norm, y_exp, wl=WL, model=None, scale=1.0):
    e = c.Experiment(
        loss_type,
        make_model("lte") if model is None else model,
        make_instrument("generic"),
        c.Spectrum(wl, y_exp),
        norm,
    )
    e.scale_factor = scale
    if loss_type == c.WeightedL2Loss:
        e.loss_weights = np.linspace(0.5, 2.0, wl.size)
    return e


def refusal(name, e):
    with pytest.raises(ValueError) as info:
        getattr(c, name)(e)
    return str(info.value)


# --- a measured spectrum with no positive value -----------------------------------------

N = WL.size
NO_POSITIVE_VALUE = {
    "zero": (np.zeros(N), f"the largest of its {N} values is 0"),
    "negative": (np.linspace(-2.0, -0.25, N), f"the largest of its {N} values is -0.25"),
    "zero and negative": (np.where(np.arange(N) % 2, -1.0, 0.0), f"the largest of its {N} values is 0"),
    "NaN": (np.full(N, np.nan), f"all its {N} values are NaN"),
    "NaN and negative": (
        np.where(np.arange(N) % 2, np.nan, -0.5),
        f"the largest of its {N} values is -0.5, and {N // 2} are NaN",
    ),
}


@pytest.mark.parametrize("name", LOSS_FUNCTIONS)
@pytest.mark.parametrize("norm", NORMS, ids=str)
@pytest.mark.parametrize("case", NO_POSITIVE_VALUE)
def test_measured_spectrum_without_a_positive_value_is_refused(case, norm, name):
    """Was NaN or inf on one road and finite on the other, NaN gradients, or
    finite gradients beside a NaN loss (L1Loss under MaxNorm)."""
    y_exp, what = NO_POSITIVE_VALUE[case]
    for loss_type in LOSSES:
        assert refusal(name, experiment(loss_type, norm, y_exp)) == (
            f"{name}: the measured spectrum has no positive value ({what}): "
            "every normalisation divides it by its maximum, which must be > 0"
        )


def test_spectrum_functions_do_not_read_the_measured_values():
    """The Jacobian and the vector-Jacobian products differentiate the spectrum,
    not the loss: a measured spectrum of zeros (a placeholder) and a zero scale
    factor change nothing in them."""
    placeholder = experiment(c.L2Loss, c.OptimizedScaleNorm, np.zeros(N), scale=0.0)
    real = experiment(c.L2Loss, c.OptimizedScaleNorm, measured(WL))
    assert np.array_equal(c.get_jacobian(placeholder), c.get_jacobian(real))
    adjoint = np.sin(WL)
    for name in ("spectrum_vjp_aki", "spectrum_vjp_stark"):
        assert np.array_equal(getattr(c, name)(placeholder, adjoint), getattr(c, name)(real, adjoint)), name


# --- AnalyticNorm of a simulated spectrum that is 0 everywhere --------------------------

ZERO_SIMULATIONS = {
    "grid without lines": (DARK, None),
    "length 0": (WL, c.LTEModel(RATIOS, 9000.0, 1e23, 0.0)),
    "no elements": (WL, c.LTEModel({}, 9000.0, 1e23, 1e-3)),
}


@pytest.mark.parametrize("name", LOSS_FUNCTIONS)
@pytest.mark.parametrize("case", ZERO_SIMULATIONS)
def test_analytic_norm_of_a_zero_simulation_is_refused(case, name):
    """Was NaN from loss and compute_loss beside finite gradients."""
    wl, model = ZERO_SIMULATIONS[case]
    for loss_type in LOSSES:
        assert refusal(name, experiment(loss_type, c.AnalyticNorm, measured(wl), wl, model)) == (
            f"{name}: AnalyticNorm cannot scale a simulated spectrum that is 0 at every wavelength: its divisor, "
            "c times the measured maximum with c = sum(y^2) / (sum(y*y_exp) + 1e-30), is 0 "
            "(c = 0, measured maximum 1.5); MaxNorm divides such a spectrum by 1"
        )


# --- OptimizedScaleNorm with a divisor of 0 or not finite ----------------------------------

# (scale_factor, measured maximum, the texts of the scale factor and the divisor, what must hold)
SCALE_FACTORS = {
    "0": (0.0, 1.5, "0", "0", "scale_factor must be finite and non-zero"),
    "-0": (-0.0, 1.5, "-0", "-0", "scale_factor must be finite and non-zero"),
    "nan": (np.nan, 1.5, "nan", "nan", "scale_factor must be finite and non-zero"),
    "inf": (np.inf, 1.5, "inf", "inf", "scale_factor must be finite and non-zero"),
    "-inf": (-np.inf, 1.5, "-inf", "-inf", "scale_factor must be finite and non-zero"),
    "underflow": (5e-324, 0.25, "5e-324", "0", "the divisor must be finite and non-zero"),
    "overflow": (1e308, 4.0, "1e+308", "inf", "the divisor must be finite and non-zero"),
}


@pytest.mark.parametrize("name", LOSS_FUNCTIONS)
@pytest.mark.parametrize("case", SCALE_FACTORS)
def test_unusable_scale_factor_is_refused(case, name):
    """Was inf from both roads with NaN gradients (scale 0), or a plausible
    finite loss with zero gradients (an infinite divisor)."""
    scale, peak, scale_text, divisor, rule = SCALE_FACTORS[case]
    for wl in (WL, DARK):  # the simulated spectrum does not matter
        for loss_type in LOSSES:
            e = experiment(loss_type, c.OptimizedScaleNorm, measured(wl, peak), wl, scale=scale)
            assert refusal(name, e) == (
                f"{name}: OptimizedScaleNorm cannot scale the simulated spectrum: its divisor, scale_factor times "
                f"the measured maximum, is {divisor} (scale_factor = {scale_text}, measured maximum {peak:g}); {rule}"
            )


# --- the defined value: a simulated spectrum that is 0 everywhere --------------------------


def zero_simulation_losses(y_exp, w):
    """Loss of s = 0 against e = y_exp / max(y_exp) by type: (flat road, class road).
    The roads differ only in IntensityWeightedLoss's weight (measured side on the
    flat road, simulated side on the class road: 1 / 0.05)."""
    e = y_exp / y_exp.max()
    plain = {
        c.L2Loss: np.sum(e * e),
        c.L1Loss: np.sum(np.abs(e)),
        c.LogL2Loss: np.sum(np.log1p(e) ** 2),
        c.WeightedL2Loss: np.sum(w * e * e) / (np.sum(w) + 1e-30) if len(w) else np.sum(e * e),
    }
    flat = {**plain, c.IntensityWeightedLoss: np.sum(e * e / (e * e + 0.05))}
    klass = {**plain, c.IntensityWeightedLoss: np.sum(e * e / 0.05)}
    return flat, klass


@pytest.mark.parametrize("norm, scale", [(c.MaxNorm, 1.0), (c.OptimizedScaleNorm, 1.3)], ids=["MaxNorm", "Scale"])
@pytest.mark.parametrize("loss_type", LOSSES, ids=str)
@pytest.mark.parametrize("case", ZERO_SIMULATIONS)
def test_zero_simulation_has_one_value_on_both_roads(case, loss_type, norm, scale):
    """MaxNorm divides a spectrum whose largest value is 0 by 1 (the class road
    divided by 0: NaN); OptimizedScaleNorm's divisor does not involve it.  The
    gradients are 0 and equal central differences wherever a symmetric step
    stays valid (not for a length of 0): no line reaches the grid, a length of
    0 holds the instrument's clamp at 0 (its derivative is 0 there), no
    elements leave nothing to vary."""
    wl, model = ZERO_SIMULATIONS[case]
    y_exp = measured(wl)
    e = experiment(loss_type, norm, y_exp, wl, model, scale)
    flat, klass = zero_simulation_losses(y_exp, e.loss_weights)
    assert c.compute_loss(e) == pytest.approx(flat[loss_type], rel=1e-13)
    assert c.loss(e) == pytest.approx(klass[loss_type], rel=1e-13)
    if loss_type != c.IntensityWeightedLoss:
        assert c.loss(e) == c.compute_loss(e)
    for slot, g in c.get_gradients(e).items():
        p = e.scale_factor if slot == "scale_factor" else e.plasma_model.get_parameter(slot)
        assert g == 0.0, slot
        if p != 0.0:
            assert central_difference(e, slot, 1e-4 * abs(p)) == 0.0, slot
    for name in ("get_aki_gradient", "get_stark_gradient"):
        assert np.all(getattr(c, name)(e) == 0.0), name


# --- NaN in the measured spectrum: NaN loss, NaN gradients ---------------------------------


@pytest.mark.parametrize("norm", NORMS, ids=str)
@pytest.mark.parametrize("loss_type", LOSSES, ids=str)
def test_nan_measured_value_gives_nan_loss_and_nan_gradients(loss_type, norm):
    """Not checked (a NaN among positive values), but never a finite gradient
    beside the NaN loss: L1Loss gave finite gradients under MaxNorm and
    OptimizedScaleNorm.  Lines that the spectrum does not feel keep gradient 0."""
    y_exp = measured(WL)
    y_exp[N // 2] = np.nan
    e = experiment(loss_type, norm, y_exp)
    assert np.isnan(c.loss(e)) and np.isnan(c.compute_loss(e))
    assert all(np.isnan(g) for g in c.get_gradients(e).values())
    for name in ("get_aki_gradient", "get_stark_gradient"):
        g = getattr(c, name)(e)
        assert np.all(np.isnan(g) | (g == 0.0)) and np.any(np.isnan(g)), name
