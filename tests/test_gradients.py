"""get_gradients from Python: every slot of the twenty (model, instrument) pairs
against central differences of compute_loss, the transpose identity through the
linear probe at the default accuracy, and the contract Python sees.

Oracles: central differences of compute_loss with parameter-free fine grids and
no decision flipping (fd_settings); the Jacobian, through the linear probe of
cases.py, whose gradient is J^T sigma / (c m) plus the scale factor's own
derivative -sigma . y / (c^2 m).
"""

import math

import numpy as np
import pytest

import _corvane as c
from cases import (
    INSTRUMENTS,
    MODELS,
    PROBE_WL,
    RATIOS,
    SIGMAS,
    get_slot,
    linear_probe,
    make_instrument,
    make_model,
    set_slot,
    slot_names,
)

WL = PROBE_WL
NORMS = [c.NormalizationType.MaxNorm, c.NormalizationType.AnalyticNorm, c.NormalizationType.OptimizedScaleNorm]


def measured(model_kind, inst_kind):
    y = make_instrument(inst_kind).calculate_spectrum(WL, make_model(model_kind, 1.05))
    return c.Spectrum(WL, y + 0.01 * y.max())


@pytest.mark.parametrize("inst_kind", INSTRUMENTS)
@pytest.mark.parametrize("model_kind", MODELS)
def test_every_slot_against_central_differences(fd_settings, model_kind, inst_kind):
    for loss, norm in ((c.L2Loss, NORMS[0]), (c.LogL2Loss, NORMS[1]), (c.IntensityWeightedLoss, NORMS[2])):
        e = c.Experiment(
            loss, make_model(model_kind), make_instrument(inst_kind), measured(model_kind, inst_kind), norm
        )
        e.scale_factor = 1.3
        g = c.get_gradients(e)
        names = slot_names(e, inst_kind)
        assert sorted(g) == sorted(names)
        # In units of each slot's value, so every slot counts whatever its scale.
        scale = max(abs(g[n] * get_slot(e, n)) for n in names)
        for name in names:
            p = get_slot(e, name)
            h = 1e-6 * abs(p)
            set_slot(e, name, p + h)
            up = c.compute_loss(e)
            set_slot(e, name, p - h)
            down = c.compute_loss(e)
            set_slot(e, name, p)
            fd = (up - down) / (2 * h)
            assert g[name] * p == pytest.approx(fd * p, abs=1e-6 * scale), (loss, norm, name)
        if model_kind in ("time", "twotime"):  # never read by the pipeline
            assert g["temperature"] == g["electron_density"] == g["length"] == 0.0


@pytest.mark.parametrize("inst_kind", INSTRUMENTS)
@pytest.mark.parametrize("model_kind", MODELS)
def test_transpose_identity_at_the_default_accuracy(probe_db, model_kind, inst_kind):
    """Both sides freeze the same decisions, so the identity holds where
    central differences would not (walk ends move with every parameter)."""
    sigma = SIGMAS["random"]
    e, cm = linear_probe(model_kind, inst_kind, sigma)
    g = c.get_gradients(e)
    J = c.get_jacobian(e)
    names = slot_names(e, inst_kind)
    expected = J.T @ sigma / cm
    # The probe's loss n + sigma . y / (scale m) also depends on the scale itself.
    y_dot = (c.compute_loss(e) - WL.size) * cm
    expected[names.index("scale_factor")] += -y_dot / (e.scale_factor * cm)
    values = np.array([get_slot(e, n) for n in names])
    got = np.array([g[n] for n in names])
    scale = np.abs(got * values).max()
    np.testing.assert_allclose(got * values, expected * values, rtol=0, atol=1e-10 * scale)


def test_keys_in_byte_order_and_scale_slots(probe_db):
    spec = c.Spectrum(WL, np.ones(WL.size))
    fe = c.LTEModel({"Ca": 1.0}, 9000.0, 1e23, 1e-3)
    g = c.get_gradients(c.Experiment(c.L2Loss, fe, make_instrument("generic"), spec))
    assert list(g) == ["Ca", "electron_density", "length", "temperature"]
    g = c.get_gradients(c.Experiment(c.L2Loss, fe, make_instrument("chemcam"), spec, c.OptimizedScaleNorm))
    assert list(g) == ["Ca", "electron_density", "length", "scale_factor", "scale_vio", "scale_visnir", "temperature"]
    assert all(isinstance(v, float) for v in g.values())


def test_model_identities(probe_db):
    spec = measured("lte", "generic")

    def grad(model, inst="generic"):
        return c.get_gradients(c.Experiment(c.L2Loss, model, make_instrument(inst), spec))

    # One layer is LTEModel.
    lte = grad(c.LTEModel(RATIOS, 9000.0, 1e23, 1e-3))
    layer = grad(c.LTELayers([RATIOS], [9000.0], [1e23], [1e-3]))
    for name, value in lte.items():
        other = layer.get("layer_0_" + name, layer.get(name))
        assert other == pytest.approx(value, rel=1e-12), name
    # Equal gates: the weight does not matter.
    tt = grad(c.LTETwoTime(RATIOS, 9000.0, 1e23, 1e-3, 9000.0, 1e23, 1e-3, 0.3))
    assert tt["weight_early"] == 0.0
    # Ratios and times scale: sum ratio dL/dratio = 0, T_int dL/dT_int + sum tau dL/dtau = 0.
    ti = make_model("time")
    g = grad(ti, "chemcam")
    ratio_terms = [r * g[el] for el, r in RATIOS.items()]
    assert abs(sum(ratio_terms)) < 1e-10 * sum(map(abs, ratio_terms))
    time_terms = [
        ti.get_parameter(n) * g[n]
        for n in ("integration_time", "tau_temperature", "tau_electron_density", "tau_length")
    ]
    assert abs(sum(time_terms)) < 1e-10 * sum(map(abs, time_terms))


@pytest.mark.parametrize("inst_kind", INSTRUMENTS)
def test_degenerate_models(probe_db, inst_kind):
    spec = c.Spectrum(WL, np.linspace(1.0, 2.0, WL.size))

    def grad(model):
        return c.get_gradients(c.Experiment(c.L2Loss, model, make_instrument(inst_kind), spec))

    # No elements: nothing emits, every slot 0.
    assert all(v == 0.0 for v in grad(c.LTEModel({}, 9000.0, 1e23, 1e-3)).values())
    # No integration step: refused before any work.
    none = c.LTETimeIntegrated(RATIOS, 11000.0, 7000.0, 2e-6, 1e23, 2e22, 3e-6, 1e-3, 2e-3, 4e-6, 5e-6, 0)
    with pytest.raises(ValueError, match="integration_points must be >= 1"):
        grad(none)
    # A time constant of 0: the temperature is at its end value; its tau and
    # start slots are 0, every slot finite (test_time_limits.py: the limit).
    zero_tau = c.LTETimeIntegrated(RATIOS, 11000.0, 7000.0, 0.0, 1e23, 2e22, 3e-6, 1e-3, 2e-3, 4e-6, 5e-6, 3)
    g = grad(zero_tau)
    assert all(math.isfinite(v) for v in g.values())
    assert g["tau_temperature"] == g["start_temperature"] == 0.0 != g["end_temperature"]


def test_errors_are_the_blocks(probe_db):
    spec = c.Spectrum(WL, np.ones(WL.size))
    e = c.Experiment(c.WeightedL2Loss, make_model("lte"), make_instrument("generic"), spec)
    e.loss_weights = np.ones(3)
    with pytest.raises(RuntimeError) as grad_err:
        c.get_gradients(e)
    with pytest.raises(RuntimeError) as loss_err:
        c.compute_loss(e)
    assert str(grad_err.value) == str(loss_err.value).replace("compute_loss: ", "get_gradients: ")
    bad = c.Experiment(c.L2Loss, make_model("lte"), make_instrument("generic"), c.Spectrum(WL[::-1], np.ones(WL.size)))
    with pytest.raises(ValueError):
        c.get_gradients(bad)
    bad = c.Experiment(c.L2Loss, make_model("lte"), c.GenericSpectrometer(-0.1, 0.0), spec)
    with pytest.raises(ValueError):
        c.get_gradients(bad)
    fe = c.Experiment(c.L2Loss, c.LTEModel({"Fe": 1.0}, 9000.0, 1e23, 1e-3), make_instrument("generic"), spec)
    with pytest.raises(IndexError, match=r"^get_gradients: element 'Fe' has no ionisation energy or levels for Fe I, "):
        c.get_gradients(fe)


def test_binding_signature_and_docstring(probe_db):
    e = c.Experiment(c.L2Loss, make_model("lte"), make_instrument("generic"), c.Spectrum(WL, np.ones(WL.size)))
    assert c.get_gradients.__doc__.splitlines()[2] == (
        "Calculate gradients using Enzyme reverse-mode AD (recommended default)."
    )
    with pytest.raises(TypeError):
        c.get_gradients(experiment=e)
    with pytest.raises(TypeError):
        c.get_gradients(None)
