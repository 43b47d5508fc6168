"""Test cases shared by several test modules: one plasma model of each kind
(Stark widths of tenths of a nm at their densities) and one instrument of each
kind, with the element ratios they use; the slots of the parameter vector; and
the linear probe through which Python reads derivatives of the spectrum.

Linear probe.  Python cannot read the flat pipeline's spectrum y, only its
loss, so derivatives of y are probed through a loss that is linear in y: L1Loss
under OptimizedScaleNorm with measured values e_i = -1 or +1 (times their
maximum) and a scale factor c large enough that every normalised value
s_i = y_i / (c m) lies in [0, 0.5].  Then |s_i - e_i| = 1 + sigma_i s_i with
sigma_i = -e_i, so

    compute_loss = n + sum_i sigma_i y_i / (c m)

whose gradient is J^T sigma / (c m) (and whose loss adjoint at fixed scale is
sigma / (c m)).  With the fd_settings fixture (conftest.py) the fine grids do
not depend on the parameters and no decision flips, so central differences of
compute_loss agree with every derivative."""

import numpy as np

import _corvane as c
import dbfixture

RATIOS = {"Ca": 0.6, "Na": 0.4}


def make_model(kind, scale=1.0):
    """One model of each kind; `scale` perturbs its temperatures."""
    if kind == "lte":
        return c.LTEModel(RATIOS, 9000.0 * scale, 1e23, 1e-3)
    if kind == "layers":
        return c.LTELayers(
            [RATIOS, {"Ca": 0.3, "Na": 0.7}], [7000.0 * scale, 10000.0 * scale], [5e22, 1e23], [2e-3, 1e-3]
        )
    if kind == "shared":
        return c.LTESharedLayers(RATIOS, [7000.0 * scale, 10000.0 * scale], [5e22, 1e23], [2e-3, 1e-3])
    if kind == "time":
        return c.LTETimeIntegrated(
            RATIOS, 11000.0 * scale, 7000.0 * scale, 2e-6, 1e23, 2e22, 3e-6, 1e-3, 2e-3, 4e-6, 5e-6, 4
        )
    if kind == "twotime":
        return c.LTETwoTime(RATIOS, 11000.0 * scale, 1e23, 1e-3, 7500.0 * scale, 3e22, 2e-3, 0.3)
    raise ValueError(kind)


def make_instrument(kind):
    if kind == "generic":
        return c.GenericSpectrometer(0.02, 0.005)
    if kind == "sloping":
        return c.SlopingSpectrometer(1e-4, 0.02)
    if kind == "chemcam":
        inst = c.ChemCam()
        inst.scale_vio = 1.3
        inst.scale_visnir = 0.8
        return inst
    if kind == "aryelle":
        return c.Aryelle()
    raise ValueError(kind)


# The C++ lists (src/fitting/pipeline/kinds.hpp) spell three of the model kinds
# out: shared_layers, time_integrated and two_time.  The short names stay here:
# the stored reference data (tests/data) are keyed by them.
# Every road an experiment takes, after the instrument's own calculate_spectrum:
# name -> call(experiment); the products with an adjoint of ones.
def _ones(e):
    return np.ones(e.true_spectrum.wavelengths.size)


EXPERIMENT_ROADS = {
    "loss": c.loss,
    "compute_loss": c.compute_loss,
    "get_gradients": c.get_gradients,
    "get_jacobian": c.get_jacobian,
    "get_aki_gradient": c.get_aki_gradient,
    "get_stark_gradient": c.get_stark_gradient,
    "spectrum_vjp_aki": lambda e: c.spectrum_vjp_aki(e, _ones(e)),
    "spectrum_vjp_stark": lambda e: c.spectrum_vjp_stark(e, _ones(e)),
}

MODELS = ["lte", "layers", "shared", "time", "twotime"]
INSTRUMENTS = ["generic", "sloping", "chemcam", "aryelle"]


# Output grid of the probe: across the ChemCam VIO/VISNIR gap, with lines on it.
PROBE_WL = np.linspace(462.0, 478.0, 641)
WL = PROBE_WL


def slot_names(experiment, inst_kind):
    """Slot names of the parameter vector (the columns of get_jacobian), in slot
    order, by the rule get_jacobian's docstring states: the model's
    get_parameter_names(), for LTELayers without the names of elements that its
    first layer lacks, then scale_factor and ChemCam's scales."""
    model = experiment.plasma_model
    names = list(model.get_parameter_names())
    if isinstance(model, c.LTELayers):
        first = set(model[0].keys())
        extra = {f"layer_{i}_{s}" for i in range(len(model)) for s in model[i].keys() if s not in first}
        names = [n for n in names if n not in extra]
    if experiment.normalization_type == c.OptimizedScaleNorm:
        names.append("scale_factor")
    if inst_kind == "chemcam":
        names += ["scale_vio", "scale_visnir"]
    return names


def unread(model_kind, names):
    zero = {"scale_factor"}
    if model_kind in ("time", "twotime"):
        zero |= {"temperature", "electron_density", "length"}
    return [j for j, n in enumerate(names) if n in zero]


def set_slot(experiment, name, value):
    if name == "scale_factor":
        experiment.scale_factor = value
    elif name in ("scale_vio", "scale_visnir"):
        setattr(experiment.instrument, name, value)
    else:
        experiment.plasma_model.set_parameter(name, value)


def get_slot(experiment, name):
    if name == "scale_factor":
        return experiment.scale_factor
    if name in ("scale_vio", "scale_visnir"):
        return getattr(experiment.instrument, name)
    return experiment.plasma_model.get_parameter(name)


def central_difference(experiment, name, h):
    """(compute_loss at slot + h - at slot - h) / (2 h), the slot restored."""
    p = get_slot(experiment, name)
    set_slot(experiment, name, p + h)
    up = c.compute_loss(experiment)
    set_slot(experiment, name, p - h)
    down = c.compute_loss(experiment)
    set_slot(experiment, name, p)
    return (up - down) / (2 * h)


def linear_probe(model_kind, inst_kind, sigma, wl=PROBE_WL):
    """Experiment on grid wl whose compute_loss is n + sigma . y / (c m), and
    c m; see the module docstring.  model_kind: a kind of MODELS or a model;
    inst_kind: a kind of INSTRUMENTS or an instrument."""
    model = make_model(model_kind) if isinstance(model_kind, str) else model_kind
    inst = make_instrument(inst_kind) if isinstance(inst_kind, str) else inst_kind
    m = 2.0
    e = c.Experiment(c.L1Loss, model, inst, c.Spectrum(wl, -m * sigma), c.OptimizedScaleNorm)
    # The class road's spectrum is close to the flat one; 8 times its maximum
    # keeps every s_i below 0.5 with a wide margin.
    e.scale_factor = 8.0 * inst.calculate_spectrum(wl, model).max() / m
    return e, e.scale_factor * m


SIGMAS = {
    "random": np.where(np.random.default_rng(3).random(WL.size) < 0.5, -1.0, 1.0),
    "halves": np.where(np.arange(WL.size) < WL.size // 2, 1.0, -1.0),
}


def line_slots(values):
    """(ion, index in its list) of every line in line order, the order of the
    per-line gradients: elements by symbol, stages from the neutral one up,
    lines in file order (values: ion -> one entry per line)."""
    ions = sorted(values, key=lambda ion: (ion.split()[0], dbfixture.ROMAN.index(ion.split()[1])))
    return [(ion, j) for ion in ions for j in range(len(values[ion]))]


def per_line_differences(e, g, values, set_multipliers, reset):
    """Central differences of compute_loss in the three lines that move it most,
    each line's multiplier moved by +-1e-4 (values: ion -> the lines' base
    values, of which g is the gradient), against g."""
    slots = line_slots(values)
    assert len(slots) == g.size
    moved = np.abs(g * [values[ion][j] for ion, j in slots])
    h = 1e-4
    for k in np.argsort(-moved)[:3]:
        ion, j = slots[k]
        losses = []
        for m in (1.0 + h, 1.0 - h):
            factors = [1.0] * len(values[ion])
            factors[j] = m
            set_multipliers({ion: factors})
            losses.append(c.compute_loss(e))
            reset()
        fd = (losses[0] - losses[1]) / (2 * h * values[ion][j])
        assert abs(g[k] - fd) * values[ion][j] <= 1e-6 * moved.max(), (ion, j)


def check_every_derivative_family(e, cm, sigma, model_kind, inst_kind):
    """Every derivative family of the linear probe e (linear_probe, its c m and
    sign pattern), under settings that hold the decisions and the fine grids
    still: each Jacobian column against central differences, get_gradients as
    J^T sigma / (c m) (the transpose identity), get_aki_gradient and
    get_stark_gradient as spectrum_vjp_aki and spectrum_vjp_stark of that
    dL/dy and against central differences in single lines."""
    n = sigma.size
    J = c.get_jacobian(e)
    names = slot_names(e, inst_kind)
    assert J.shape == (n, len(names))
    for j, name in enumerate(names):
        if j in unread(model_kind, names):
            continue
        fd = central_difference(e, name, 1e-4 * abs(get_slot(e, name))) * cm
        scale = np.abs(J[:, j]).sum()
        assert scale > 0, name
        assert abs(sigma @ J[:, j] - fd) <= 1e-6 * scale, name

    g = c.get_gradients(e)
    expected = J.T @ sigma / cm
    expected[names.index("scale_factor")] -= (c.compute_loss(e) - n) / e.scale_factor
    got = np.array([g[name] for name in names])
    np.testing.assert_allclose(got, expected, rtol=1e-9, atol=1e-12 * np.abs(expected).max())

    dl_dy = sigma / cm
    g_aki = c.get_aki_gradient(e)
    np.testing.assert_allclose(g_aki, c.spectrum_vjp_aki(e, dl_dy), rtol=1e-12, atol=1e-15 * np.abs(g_aki).max())
    per_line_differences(e, g_aki, c.get_aki_values(), c.set_aki_multipliers, c.reset_aki)
    g_stark = c.get_stark_gradient(e)
    np.testing.assert_allclose(g_stark, c.spectrum_vjp_stark(e, dl_dy), rtol=1e-12, atol=1e-15 * np.abs(g_stark).max())
    ones = {ion: [1.0] * len(v) for ion, v in c.get_stark_multipliers().items()}
    per_line_differences(e, g_stark, ones, c.set_stark_multipliers, c.reset_stark)
