"""get_jacobian from Python: every column of the twenty (model, instrument) pairs
against central differences of the flat pipeline, zero columns of the slots
the spectrum never reads, and the contract Python sees.

Oracle: the linear probe of cases.py, a loss linear in the spectrum, whose
central differences give sigma . J[:, j] / (c m) for any sign pattern sigma.
The fine grids are kept independent of the parameters and no decision flips
(fd_settings), as the derivatives hold every decision fixed.
"""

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
    unread,
)

WL = PROBE_WL


@pytest.mark.parametrize("inst_kind", INSTRUMENTS)
@pytest.mark.parametrize("model_kind", MODELS)
def test_columns_against_central_differences(fd_settings, model_kind, inst_kind):
    for pattern, sigma in SIGMAS.items():
        e, cm = linear_probe(model_kind, inst_kind, sigma)
        J = c.get_jacobian(e)
        names = slot_names(e, inst_kind)
        assert J.shape == (WL.size, len(names))
        assert c.compute_loss(e) - WL.size < 0.5 * WL.size  # every s_i stayed below 0.5 on average
        for j, name in enumerate(names):
            if j in unread(model_kind, names):
                continue
            p = get_slot(e, name)
            h = 1e-4 * abs(p)
            set_slot(e, name, p + h)
            up = c.compute_loss(e)
            set_slot(e, name, p - h)
            down = c.compute_loss(e)
            set_slot(e, name, p)
            fd = (up - down) / (2 * h) * cm
            # Scale of the projection that does not cancel: sum_i |J_ij|.  The
            # worst observed difference is about 6e-8 of it (rounding of a loss
            # near n over a step of 1e-4).
            scale = np.abs(J[:, j]).sum()
            assert scale > 0, name
            assert sigma @ J[:, j] == pytest.approx(fd, abs=1e-6 * scale), (pattern, name)


@pytest.mark.parametrize("inst_kind", INSTRUMENTS)
@pytest.mark.parametrize("model_kind", MODELS)
def test_unread_slots_give_exact_zero_columns(fd_settings, model_kind, inst_kind):
    e, _ = linear_probe(model_kind, inst_kind, SIGMAS["random"])
    J = c.get_jacobian(e)
    names = slot_names(e, inst_kind)
    zero = unread(model_kind, names)
    assert len(zero) == (4 if model_kind in ("time", "twotime") else 1)
    for j in range(len(names)):
        if j in zero:
            assert np.all(J[:, j] == 0.0), names[j]
        else:
            assert np.any(J[:, j] != 0.0), names[j]


# One model of every kind, and LTELayers whose second layer has an element the
# first lacks (9 parameter names, 8 columns).
COLUMN_CASES = {kind: (lambda kind=kind: make_model(kind)) for kind in MODELS}
COLUMN_CASES["layers_extra_element"] = lambda: c.LTELayers(
    [{"Ca": 1.0}, {"Ca": 0.5, "Na": 0.5}], [7000.0, 10000.0], [5e22, 1e23], [2e-3, 1e-3]
)


@pytest.mark.parametrize("inst_kind", INSTRUMENTS)
@pytest.mark.parametrize("case", COLUMN_CASES)
def test_columns_follow_the_documented_names(fd_settings, case, inst_kind):
    """The columns are named as the docstring says (slot_names): as many
    columns as names, the keys of get_gradients are those names, and column j
    is the parameter names[j] (the linear probe's gradient is J^T sigma / (c m)
    by name)."""
    model = COLUMN_CASES[case]()
    plain = c.Experiment(c.L2Loss, model, make_instrument(inst_kind), c.Spectrum(WL, np.ones(WL.size)))
    sigma = SIGMAS["random"]
    probe, cm = linear_probe(model, inst_kind, sigma)
    for e in (plain, probe):  # MaxNorm, OptimizedScaleNorm
        names = slot_names(e, inst_kind)
        J = c.get_jacobian(e)
        g = c.get_gradients(e)
        assert J.shape == (WL.size, len(names))
        assert sorted(g) == sorted(names)
        if case == "layers_extra_element":
            assert len(model.get_parameter_names()) == 9 and "layer_1_Na" in model.get_parameter_names()
            assert J.shape[1] == 8 + (e is probe) + (2 if inst_kind == "chemcam" else 0)
    expected = dict(zip(names, J.T @ sigma / cm))
    assert np.all(J[:, names.index("scale_factor")] == 0.0)
    del expected["scale_factor"]  # the probe's loss also depends on the scale itself
    values = {n: get_slot(probe, n) for n in expected}
    scale = max(abs(g[n] * values[n]) for n in expected)
    for n in expected:
        assert g[n] * values[n] == pytest.approx(expected[n] * values[n], abs=1e-10 * scale), n


def test_layers_without_an_element_of_the_first_layer_are_refused(fd_settings):
    model = c.LTELayers([{"Ca": 0.5, "Na": 0.5}, {"Ca": 1.0}], [7000.0, 10000.0], [5e22, 1e23], [2e-3, 1e-3])
    e = c.Experiment(c.L2Loss, model, make_instrument("generic"), c.Spectrum(WL, np.ones(WL.size)))
    for f in (c.get_jacobian, c.get_gradients):
        with pytest.raises(IndexError) as info:
            f(e)
        assert str(info.value) == (
            f"{f.__name__}: layer 1 has no element 'Na', which layer 0 has (this road takes every layer's "
            "elements from layer 0: give 'Na' a ratio in layer 1, 0 if need be)"
        )


@pytest.mark.parametrize("inst_kind", INSTRUMENTS)
def test_result_array_contract(fd_settings, inst_kind):
    """float64, (n_out, n_params), column-major, a new array owning its data."""
    e = c.Experiment(c.L2Loss, make_model("lte"), make_instrument(inst_kind), c.Spectrum(WL, np.ones(WL.size)))
    J = c.get_jacobian(e)
    n_params = 5 + (2 if inst_kind == "chemcam" else 0)
    assert J.shape == (WL.size, n_params)
    assert J.dtype == np.float64
    assert J.flags.f_contiguous and J.flags.writeable
    assert J.strides == (8, 8 * WL.size)
    assert np.all(np.isfinite(J))
    again = c.get_jacobian(e)
    assert np.array_equal(J, again) and not np.shares_memory(J, again)


def test_instrument_structure_in_the_rows(fd_settings):
    """ChemCam: the gap between detectors is a zero row, each detector scale
    reaches only its own rows; Aryelle: the last row is as live as the others
    (it was once the constant 0)."""
    e = c.Experiment(c.L2Loss, make_model("lte"), make_instrument("chemcam"), c.Spectrum(WL, np.ones(WL.size)))
    J = c.get_jacobian(e)
    vio, visnir = WL <= 469.3, WL >= 474.0
    gap = ~(vio | visnir)
    assert gap.sum() > 10
    assert np.all(J[gap] == 0.0)
    assert np.all(J[~vio, 5] == 0.0) and np.all(J[vio, 5] >= 0.0) and J[vio, 5].max() > 0.0
    assert np.all(J[~visnir, 6] == 0.0) and np.all(J[visnir, 6] >= 0.0) and J[visnir, 6].max() > 0.0
    # A plasma column on a detector's rows is that detector's scale times the
    # unscaled spectrum's derivative; the scale column is the unscaled spectrum.
    e.instrument.scale_vio = 2.6
    J2 = c.get_jacobian(e)
    np.testing.assert_allclose(J2[vio, :5], 2.0 * J[vio, :5], rtol=1e-12, atol=0.0)
    np.testing.assert_allclose(J2[vio, 5], J[vio, 5], rtol=1e-12, atol=0.0)

    e = c.Experiment(c.L2Loss, make_model("twotime"), make_instrument("aryelle"), c.Spectrum(WL, np.ones(WL.size)))
    J = c.get_jacobian(e)
    assert np.any(J[-1] != 0.0) and np.array_equal(J[-1] != 0.0, J[-2] != 0.0)


def test_equal_gates_give_a_zero_weight_column(fd_settings):
    """LTETwoTime: d y / d weight_early is the instrument applied to I_early - I_late."""
    model = c.LTETwoTime(RATIOS, 9000.0, 1e23, 1e-3, 9000.0, 1e23, 1e-3, 0.3)
    e = c.Experiment(c.L2Loss, model, make_instrument("generic"), c.Spectrum(WL, np.ones(WL.size)))
    J = c.get_jacobian(e)
    names = list(model.get_parameter_names())
    assert np.all(J[:, names.index("weight_early")] == 0.0)
    # The early and the late triple then share the effect as w and 1 - w.
    early, late = J[:, names.index("early_temperature")], J[:, names.index("late_temperature")]
    np.testing.assert_allclose(0.7 * early, 0.3 * late, rtol=1e-10, atol=1e-12 * np.abs(late).max())


def test_errors_of_the_block_pass_through(fd_settings):
    e = c.Experiment(c.WeightedL2Loss, make_model("lte"), make_instrument("generic"), c.Spectrum(WL, np.ones(WL.size)))
    e.loss_weights = np.ones(3)
    with pytest.raises(RuntimeError) as jac_err:
        c.get_jacobian(e)
    with pytest.raises(RuntimeError) as loss_err:
        c.compute_loss(e)
    assert str(jac_err.value) == str(loss_err.value).replace("compute_loss: ", "get_jacobian: ")
    e = c.Experiment(
        c.L2Loss,
        c.LTEModel({"Fe": 1.0}, 9000.0, 1e23, 1e-3),
        make_instrument("generic"),
        c.Spectrum(WL, np.ones(WL.size)),
    )
    with pytest.raises(IndexError, match=r"^get_jacobian: element 'Fe' has no ionisation energy or levels for Fe I, "):
        c.get_jacobian(e)


def test_binding_signature_and_docstring(fd_settings):
    e = c.Experiment(c.L2Loss, make_model("lte"), make_instrument("generic"), c.Spectrum(WL, np.ones(WL.size)))
    assert c.get_jacobian.__doc__.splitlines()[2] == (
        "Compute the Jacobian matrix of the forward model output w.r.t. parameters."
    )
    with pytest.raises(TypeError):
        c.get_jacobian(experiment=e)
    with pytest.raises(TypeError):
        c.get_jacobian(None)
    with pytest.raises(TypeError):
        c.get_jacobian(e, e)


@pytest.mark.parametrize("inst_kind", INSTRUMENTS)
def test_degenerate_models(fd_settings, inst_kind):
    """No elements, no integration steps, a weight at an end of [0, 1], a time constant of 0."""
    spec = c.Spectrum(WL, np.ones(WL.size))
    n_scales = 2 if inst_kind == "chemcam" else 0

    def jac(model):
        return c.get_jacobian(c.Experiment(c.L2Loss, model, make_instrument(inst_kind), spec))

    # No elements: T, ne and L only, and nothing emits.
    J = jac(c.LTEModel({}, 9000.0, 1e23, 1e-3))
    assert J.shape == (WL.size, 3 + n_scales) and np.all(J == 0.0)
    # integration_points < 1: refused before any work.
    for points in (0, -2):
        with pytest.raises(ValueError, match="integration_points must be >= 1"):
            jac(c.LTETimeIntegrated(RATIOS, 11000.0, 7000.0, 2e-6, 1e23, 2e22, 3e-6, 1e-3, 2e-3, 4e-6, 5e-6, points))
    # weight_early 1 (0): the late (early) gate reaches nothing.
    names = [
        "early_temperature",
        "early_electron_density",
        "early_length",
        "late_temperature",
        "late_electron_density",
        "late_length",
    ]
    for w, silent in ((1.0, names[3:]), (0.0, names[:3])):
        model = c.LTETwoTime(RATIOS, 11000.0, 1e23, 1e-3, 7500.0, 3e22, 2e-3, w)
        J = jac(model)
        slots = list(model.get_parameter_names())
        for name in names:
            assert np.all(J[:, slots.index(name)] == 0.0) == (name in silent), (w, name)
    # tau_temperature = 0: the temperature is at its end value at every step;
    # the limit of every column, finite, with the start_temperature and
    # tau_temperature columns 0 (test_time_limits.py compares them further).
    model = c.LTETimeIntegrated(RATIOS, 11000.0, 7000.0, 0.0, 1e23, 2e22, 3e-6, 1e-3, 2e-3, 4e-6, 5e-6, 3)
    J = jac(model)
    slots = list(model.get_parameter_names())
    assert np.all(np.isfinite(J))
    for name in ("start_temperature", "tau_temperature"):
        assert np.all(J[:, slots.index(name)] == 0.0), name
    assert np.any(J[:, slots.index("end_temperature")] != 0.0)


@pytest.mark.parametrize("inst_kind", INSTRUMENTS)
@pytest.mark.parametrize("quantity", ["temperature", "electron_density", "length"])
def test_one_time_step_against_the_lte_columns(fd_settings, quantity, inst_kind):
    """integration_points 1: one LTE evaluation at t = integration_time / 2 with
    weight 1.  Only `quantity` decays, the other two have equal start and end
    values; the decay law's partial derivatives then turn the LTEModel columns at
    the midpoint state into the time-integrated ones:
    d/dX_start = e, d/dX_end = 1 - e, d/dtau = (X_start - X_end) e t / tau^2,
    d/dt_int = -(X_start - X_end) e t / (t_int tau), with e = exp(-t / tau),
    and the decay times of the constant quantities give exact zero columns."""
    t_int = 5e-6
    decay = {
        "temperature": (11000.0, 7000.0, 2e-6),
        "electron_density": (1e23, 2e22, 3e-6),
        "length": (1e-3, 2e-3, 4e-6),
    }
    constant = {"temperature": 9000.0, "electron_density": 6e22, "length": 1.5e-3}
    args = []
    for q in ("temperature", "electron_density", "length"):
        args += list(decay[q]) if q == quantity else [constant[q], constant[q], 3e-6]
    start, end, tau = decay[quantity]
    t = 0.5 * t_int
    e = np.exp((0.5 * -t_int) / tau)
    state = dict(constant, **{quantity: e * (start - end) + end})  # the pipeline's own operations
    spec = c.Spectrum(WL, np.ones(WL.size))
    ti = c.LTETimeIntegrated(RATIOS, *args, t_int, 1)
    J = c.get_jacobian(c.Experiment(c.L2Loss, ti, make_instrument(inst_kind), spec))
    lte = c.LTEModel(RATIOS, state["temperature"], state["electron_density"], state["length"])
    K = c.get_jacobian(c.Experiment(c.L2Loss, lte, make_instrument(inst_kind), spec))
    names = list(ti.get_parameter_names())
    col = {n: J[:, names.index(n)] for n in names}
    k = K[:, ["temperature", "electron_density", "length"].index(quantity)]
    tol = dict(rtol=1e-9, atol=1e-12 * np.abs(k).max())

    assert np.all(J[:, :3] == 0.0)
    for el in RATIOS:  # the ratio columns: one step of weight 1
        lte_col = K[:, 3 + sorted(RATIOS).index(el)]
        np.testing.assert_array_equal(col[el], lte_col)
    np.testing.assert_allclose(col["start_" + quantity], e * k, **tol)
    np.testing.assert_allclose(col["end_" + quantity], (1.0 - e) * k, **tol)
    np.testing.assert_allclose(col["tau_" + quantity], (start - end) * e * t / tau**2 * k, **tol)
    np.testing.assert_allclose(col["integration_time"], -(start - end) * e * t / (t_int * tau) * k, **tol)
    for q in ("temperature", "electron_density", "length"):
        if q != quantity:
            assert np.all(col["tau_" + q] == 0.0), q  # start == end: no decay to move
            np.testing.assert_allclose(
                col["start_" + q] + col["end_" + q],
                K[:, ["temperature", "electron_density", "length"].index(q)],
                rtol=1e-9,
                atol=1e-12 * np.abs(K).max(),
            )
