"""Experiment, losses and the flat pipeline's loss (compute_loss) from Python.

Oracles: NumPy evaluations of the documented loss formulas on the class-road
spectrum; the class-road loss wherever the two roads coincide (every model and
instrument); exact error texts and exception types.
"""

import gc
import pickle
import re
import weakref

import numpy as np
import pytest

import _corvane as c
from cases import INSTRUMENTS, MODELS, RATIOS, make_instrument, make_model

LOSSES = [
    c.LossType.L2Loss,
    c.LossType.IntensityWeightedLoss,
    c.LossType.L1Loss,
    c.LossType.LogL2Loss,
    c.LossType.WeightedL2Loss,
]
NORMS = [c.NormalizationType.MaxNorm, c.NormalizationType.AnalyticNorm, c.NormalizationType.OptimizedScaleNorm]

# A grid across the VIO/VISNIR detector gap of ChemCam, with lines on it.
WL = np.linspace(462.0, 478.0, 1601)


@pytest.fixture
def line_db(probe_db):
    """Ca and Na with every line between 460 and 480 nm, loaded."""
    return probe_db


def measured(model_kind, inst_kind):
    """Measured spectrum: the class road of a 5 % hotter plasma, plus a floor."""
    y = make_instrument(inst_kind).calculate_spectrum(WL, make_model(model_kind, 1.05))
    return c.Spectrum(WL, y + 0.01 * y.max())


def flat_loss_numpy(y, y_exp, loss_type, norm, scale=1.0, w=None):
    """The flat road's normalisation and loss, written from their definitions."""
    m_exp = max(0.0, y_exp.max())
    if norm == c.NormalizationType.OptimizedScaleNorm:
        s = y / (scale * m_exp)
    elif norm == c.NormalizationType.AnalyticNorm:
        s = y / (np.dot(y, y) / (np.dot(y, y_exp) + 1e-30) * m_exp)
    else:
        m_sim = max(0.0, y.max())
        s = y / (m_sim if m_sim > 0 else 1.0)
    e = y_exp / m_exp
    d = s - e
    if loss_type == c.LossType.IntensityWeightedLoss:
        return np.sum(d * d / (e * e + 0.05))
    if loss_type == c.LossType.L1Loss:
        return np.sum(np.abs(d))
    if loss_type == c.LossType.LogL2Loss:
        return np.sum((np.log1p(s) - np.log1p(e)) ** 2)
    if loss_type == c.LossType.WeightedL2Loss and w is not None and len(w) == len(y):
        return np.sum(w * d * d) / (np.sum(w) + 1e-30)
    return np.sum(d * d)


def class_loss_numpy(y, y_exp, loss_type, norm, scale=1.0, w=None):
    """The class road: plain maxima, IntensityWeighted weighted by the simulated side."""
    if norm == c.NormalizationType.OptimizedScaleNorm:
        s = y / (scale * y_exp.max())
    elif norm == c.NormalizationType.AnalyticNorm:
        s = y / (np.dot(y, y) / (np.dot(y, y_exp) + 1e-30) * y_exp.max())
    else:
        s = y / y.max()
    e = y_exp / y_exp.max()
    d = s - e
    if loss_type == c.LossType.IntensityWeightedLoss:
        return np.sum(d * d / (s * s + 0.05))
    if loss_type == c.LossType.L1Loss:
        return np.sum(np.abs(d))
    if loss_type == c.LossType.LogL2Loss:
        return np.sum((np.log1p(s) - np.log1p(e)) ** 2)
    if loss_type == c.LossType.WeightedL2Loss and w is not None and len(w):
        return np.sum(w * d * d) / (np.sum(w) + 1e-30)
    return np.sum(d * d)


# --- enumerations -----------------------------------------------------------------


def test_enum_members_values_and_export():
    assert [(m.name, m.value) for m in LOSSES] == [
        ("L2Loss", 0),
        ("IntensityWeightedLoss", 1),
        ("L1Loss", 2),
        ("LogL2Loss", 3),
        ("WeightedL2Loss", 4),
    ]
    assert [(m.name, int(m)) for m in NORMS] == [("MaxNorm", 0), ("AnalyticNorm", 1), ("OptimizedScaleNorm", 2)]
    assert list(c.LossType.__members__) == [m.name for m in LOSSES]
    assert c.L2Loss is c.LossType.L2Loss and c.MaxNorm is c.NormalizationType.MaxNorm
    assert c.LossType.__doc__.startswith("Enumeration of available loss function types for optimization.")
    assert c.NormalizationType.__doc__.startswith("Enumeration of normalization strategies for spectral fitting.")


@pytest.mark.parametrize(
    "a, b, equal",
    [
        (c.LossType(1), c.LossType.IntensityWeightedLoss, True),
        (c.LossType.L1Loss, 2, True),
        (c.LossType.L1Loss, 3, False),
        (c.LossType.L1Loss, 2.0, False),  # a float is never equal
        (c.LossType.L2Loss, None, False),
        (c.LossType.L2Loss, c.NormalizationType.MaxNorm, False),  # other class, same value
        (c.NormalizationType.AnalyticNorm, c.NormalizationType.AnalyticNorm, True),
        (c.NormalizationType.AnalyticNorm, "AnalyticNorm", False),
    ],
)
def test_enum_equality(a, b, equal):
    assert (a == b) is equal
    assert (a != b) is (not equal)
    assert a.__eq__(other=b) is equal


def test_enum_hash_repr_unknown_value_and_pickle():
    assert hash(c.LossType.L1Loss) == hash(2)
    assert repr(c.LossType.L1Loss) == "<LossType.L1Loss: 2>"
    assert str(c.NormalizationType.MaxNorm) == "NormalizationType.MaxNorm"
    seven = c.LossType(7)
    assert seven.name == "???" and repr(seven) == "<LossType.???: 7>"
    for m in LOSSES + NORMS:
        assert pickle.loads(pickle.dumps(m)) == m
    for bad in (-1, 2**32, 1.0):
        with pytest.raises(TypeError):
            c.LossType(bad)


# --- optimal_scale_factor -------------------------------------------------------------


def test_optimal_scale_factor_against_numpy():
    rng = np.random.default_rng(3)
    a, b = rng.random(50), rng.random(50)
    assert c.optimal_scale_factor(a, b) == pytest.approx(np.dot(a, a) / (np.dot(a, b) + 1e-30), rel=1e-14)
    assert isinstance(c.optimal_scale_factor([1.0, 2.0], [2.0, 4.0]), float)
    assert c.optimal_scale_factor([1.0, 2.0], [2.0, 4.0]) == pytest.approx(0.5)
    assert c.optimal_scale_factor([0.0, 0.0], [1.0, 1.0]) == 0.0
    assert c.optimal_scale_factor([1.0, 0.0], [0.0, 1.0]) == pytest.approx(1e30)


def test_optimal_scale_factor_unequal_lengths():
    with pytest.raises(
        ValueError,
        match=r"^optimal_scale_factor: y_sim and y_ref must have the same length, "
        r"got 3 and 2$",
    ):
        c.optimal_scale_factor([1.0, 2.0, 3.0], [1.0, 2.0])
    with pytest.raises(TypeError):
        c.optimal_scale_factor(y_sim=[1.0], y_ref=[1.0])


# --- Experiment ---------------------------------------------------------------------


def test_experiment_defaults_keywords_and_copies(line_db):
    model, inst, spec = make_model("lte"), make_instrument("generic"), measured("lte", "generic")
    e = c.Experiment(c.LossType.L2Loss, model, inst, spec)
    assert e.normalization_type == c.NormalizationType.MaxNorm
    assert e.scale_factor == 1.0
    assert isinstance(e.loss_weights, np.ndarray) and e.loss_weights.size == 0
    k = c.Experiment(
        true_spectrum=spec, normalization_type=c.AnalyticNorm, instrument=inst, plasma_model=model, loss_type=c.L1Loss
    )
    assert k.loss_type == c.L1Loss and k.normalization_type == c.AnalyticNorm
    # Enumeration reads are new objects; an old read keeps its value.
    first = e.loss_type
    assert e.loss_type is not first and e.loss_type == first
    e.loss_type = c.LogL2Loss
    assert first == c.L2Loss
    with pytest.raises(TypeError):
        c.Experiment(0, model, inst, spec)
    with pytest.raises(TypeError):
        e.loss_type = 1
    with pytest.raises(TypeError):
        c.Experiment(c.L2Loss, None, inst, spec)
    with pytest.raises(AttributeError):
        e.not_an_attribute = 1
    assert c.Experiment.__doc__.startswith("Experimental configuration for gradient-based optimization.")


def test_experiment_live_references_and_clones(line_db):
    model, inst, spec = make_model("lte"), make_instrument("chemcam"), measured("lte", "generic")
    e = c.Experiment(c.LossType.L2Loss, model, inst, spec)
    held = e.plasma_model
    assert type(held) is c.LTEModel and type(e.get_instrument()) is c.ChemCam
    held.set_parameter("temperature", 12000.0)
    assert e.get_plasma_model().get_parameter("temperature") == 12000.0
    assert model.get_parameter("temperature") == 9000.0
    model.set_parameter("temperature", 5000.0)  # the passed object is not shared
    assert e.plasma_model.get_parameter("temperature") == 12000.0
    e.instrument.scale_vio = 2.0
    assert e.instrument.scale_vio == 2.0 and inst.scale_vio == 1.3
    replacement = make_model("lte")
    e.plasma_model = replacement
    replacement.set_parameter("temperature", 4000.0)  # assigned objects are cloned too
    assert e.plasma_model.get_parameter("temperature") == 9000.0
    # The live spectrum: edits reach the experiment, assignment copies.
    e.true_spectrum.irradiance = np.full(WL.size, 3.0)
    assert np.all(e.true_spectrum.irradiance == 3.0)
    other = c.Spectrum(WL[:10], np.ones(10))
    e.true_spectrum = other
    other.irradiance = np.zeros(10)
    assert e.true_spectrum.wavelengths.size == 10 and np.all(e.true_spectrum.irradiance == 1.0)
    weights = np.arange(3.0)
    e.loss_weights = weights
    weights[0] = 99.0
    assert list(e.loss_weights) == [0.0, 1.0, 2.0]


def test_held_reference_survives_replacement(line_db):
    """Replacing the model or instrument must not free an object Python still holds."""
    e = c.Experiment(c.LossType.L2Loss, make_model("layers"), make_instrument("sloping"), measured("lte", "generic"))
    old_model, old_inst = e.plasma_model, e.get_instrument()
    e.plasma_model = make_model("lte")
    e.instrument = make_instrument("aryelle")
    del e
    for _ in range(3):  # churn the allocator
        [make_model("twotime") for _ in range(50)]
    assert old_model.get_parameter("layer_1_temperature") == 10000.0
    assert old_inst.fwhm_slope == 1e-4 and old_inst.fwhm_intercept == 0.02
    y = old_inst.calculate_spectrum(WL, old_model)
    assert y.shape == WL.shape and np.all(np.isfinite(y))


def test_live_reference_keeps_experiment_alive(line_db):
    e = c.Experiment(c.LossType.L2Loss, make_model("lte"), make_instrument("generic"), measured("lte", "generic"))
    spectrum = e.true_spectrum
    model = e.plasma_model
    del e
    assert spectrum.wavelengths.size == WL.size
    assert model.get_parameter("length") == 1e-3


@pytest.mark.parametrize("getter", ["plasma_model", "instrument", "get_plasma_model", "get_instrument"])
def test_experiment_is_released_with_its_last_live_reference(line_db, getter):
    e = c.Experiment(c.LossType.L2Loss, make_model("lte"), make_instrument("generic"), measured("lte", "generic"))
    alive = weakref.ref(e)
    held = getattr(e, getter)
    if callable(held):
        held = held()
    del e
    gc.collect()
    assert alive() is not None
    del held
    gc.collect()
    assert alive() is None


# --- losses against NumPy ---------------------------------------------------------------


@pytest.mark.parametrize("norm", NORMS)
@pytest.mark.parametrize("loss_type", LOSSES)
def test_losses_against_numpy(line_db, loss_type, norm):
    model, inst = make_model("lte"), make_instrument("generic")
    spec = measured("lte", "generic")
    y = inst.calculate_spectrum(WL, model)
    y_exp = spec.irradiance
    w = np.linspace(0.5, 2.0, WL.size)
    e = c.Experiment(loss_type, model, inst, spec, norm)
    e.scale_factor = 2.0 * y.max() / y_exp.max()
    e.loss_weights = w
    scale = e.scale_factor
    assert c.loss(e) == pytest.approx(class_loss_numpy(y, y_exp, loss_type, norm, scale, w), rel=1e-10)
    # The flat road on the same spectrum (no continuum, Generic: the two spectra agree to rounding).
    assert c.compute_loss(e) == pytest.approx(flat_loss_numpy(y, y_exp, loss_type, norm, scale, w), rel=1e-7)


@pytest.mark.parametrize(
    "norm, factor",
    [
        (c.NormalizationType.MaxNorm, 3.0),  # both sides scaled to a maximum of 1: loss 0
        (c.NormalizationType.AnalyticNorm, 3.0),  # c absorbs the factor: loss 0
        (c.NormalizationType.OptimizedScaleNorm, 0.5),  # scale 1, simulation twice the measurement: sum e_i^2
    ],
)
def test_measurement_proportional_to_the_simulation(line_db, norm, factor):
    model, inst = make_model("lte"), make_instrument("generic")
    y = inst.calculate_spectrum(WL, model)
    e = c.Experiment(c.L2Loss, model, inst, c.Spectrum(WL, factor * y), norm)
    expected = 0.0 if factor == 3.0 else np.sum((y / y.max()) ** 2)
    assert c.loss(e) == pytest.approx(expected, rel=1e-12, abs=1e-20)
    assert c.compute_loss(e) == pytest.approx(expected, rel=1e-9, abs=1e-12)


def test_flat_road_documented_differences(line_db):
    model, inst = make_model("lte"), make_instrument("generic")
    y = inst.calculate_spectrum(WL, model)
    # Measured side with negative entries and a positive maximum; IntensityWeighted sides differ.
    y_exp = y * 1.1 - 0.3 * y.max()
    e = c.Experiment(c.IntensityWeightedLoss, model, inst, c.Spectrum(WL, y_exp))
    assert c.compute_loss(e) == pytest.approx(flat_loss_numpy(y, y_exp, c.IntensityWeightedLoss, c.MaxNorm), rel=1e-7)
    assert c.loss(e) == pytest.approx(class_loss_numpy(y, y_exp, c.IntensityWeightedLoss, c.MaxNorm), rel=1e-10)
    assert abs(c.compute_loss(e) - c.loss(e)) > 1e-3 * c.loss(e)
    # WeightedL2Loss with weights of another length: the flat road refuses the block.
    # OptimizedScaleNorm: a scale of 2 halves s (L2 against a zero simulation is sum e^2).
    e = c.Experiment(c.L2Loss, model, inst, c.Spectrum(WL, y), c.OptimizedScaleNorm)
    e.scale_factor = 2.0
    expected = np.sum((y / (2.0 * y.max()) - y / y.max()) ** 2)
    assert c.compute_loss(e) == pytest.approx(expected, rel=1e-7)
    assert c.loss(e) == pytest.approx(expected, rel=1e-10)


# --- the two roads over every model and instrument ------------------------------------------

_CLASS_SPECTRA = {}


def class_spectrum(model_kind, inst_kind):
    key = (model_kind, inst_kind)
    if key not in _CLASS_SPECTRA:
        _CLASS_SPECTRA[key] = (
            measured(model_kind, inst_kind),
            make_instrument(inst_kind).calculate_spectrum(WL, make_model(model_kind)),
        )
    return _CLASS_SPECTRA[key]


@pytest.mark.parametrize("inst_kind", INSTRUMENTS)
@pytest.mark.parametrize("model_kind", MODELS)
def test_compute_loss_equals_loss_for_every_pair(line_db, model_kind, inst_kind):
    spec, y = class_spectrum(model_kind, inst_kind)
    assert y.max() > 0
    w = np.linspace(2.0, 0.5, WL.size)
    for norm in NORMS:
        for loss_type in [c.L2Loss, c.L1Loss, c.LogL2Loss, c.WeightedL2Loss]:
            e = c.Experiment(loss_type, make_model(model_kind), make_instrument(inst_kind), spec, norm)
            e.scale_factor = 0.7 * y.max() / spec.irradiance.max()
            e.loss_weights = w
            flat, klass = c.compute_loss(e), c.loss(e)
            assert klass == pytest.approx(
                class_loss_numpy(y, spec.irradiance, loss_type, norm, e.scale_factor, w), rel=1e-9
            )
            assert flat == pytest.approx(klass, rel=1e-7, abs=1e-12), (norm, loss_type)


def test_layers_flat_road_uses_first_layer_elements(line_db):
    """An element only a later layer has is ignored by compute_loss, not by loss."""
    spec, _ = class_spectrum("lte", "generic")
    one_layer = c.LTELayers([{"Ca": 1.0}, {"Ca": 1.0}], [7000.0, 10000.0], [5e22, 1e23], [2e-3, 1e-3])
    extra = c.LTELayers([{"Ca": 1.0}, {"Ca": 1.0, "Na": 1.0}], [7000.0, 10000.0], [5e22, 1e23], [2e-3, 1e-3])
    inst = make_instrument("generic")
    same = c.Experiment(c.L2Loss, one_layer, inst, spec)
    more = c.Experiment(c.L2Loss, extra, inst, spec)
    assert c.compute_loss(more) == pytest.approx(c.compute_loss(same), rel=1e-12)
    assert c.loss(more) != pytest.approx(c.loss(same), rel=1e-6)


def test_chemcam_detector_with_one_wavelength(line_db):
    """A detector holding a single output wavelength is simulated on [lambda, lambda + FWHM]."""
    wl = np.concatenate([np.linspace(462.0, 469.3, 400), [474.0]])  # VISNIR holds only 474.0
    model = make_model("lte")
    inst = make_instrument("chemcam")
    y = inst.calculate_spectrum(wl, model)
    e = c.Experiment(c.L2Loss, model, inst, c.Spectrum(wl, y + 0.01 * y.max()))
    assert np.isfinite(c.compute_loss(e))
    assert c.compute_loss(e) == pytest.approx(c.loss(e), rel=1e-7)


# --- errors -----------------------------------------------------------------------


def test_loss_weights_length_error(line_db):
    e = c.Experiment(c.WeightedL2Loss, make_model("lte"), make_instrument("generic"), measured("lte", "generic"))
    e.loss_weights = np.ones(3)
    text = f"Experiment.loss_weights length (3) must match true_spectrum length ({WL.size})"
    for f in (c.compute_loss, c.loss):
        with pytest.raises(RuntimeError) as info:
            f(e)
        assert str(info.value) == f"{f.__name__}: {text}"


def test_measured_irradiance_shorter_than_grid(line_db):
    e = c.Experiment(c.L2Loss, make_model("lte"), make_instrument("generic"), measured("lte", "generic"))
    e.true_spectrum.irradiance = np.ones(5)
    text = f"Experiment.true_spectrum irradiance length (5) is shorter than its wavelengths length ({WL.size})"
    for f in (c.compute_loss, c.loss):
        with pytest.raises(ValueError) as info:
            f(e)
        assert str(info.value) == f"{f.__name__}: {text}"


@pytest.mark.parametrize(
    "wl, message",
    [
        ([470.0], "the wavelength grid needs at least two points, got 1"),
        ([470.0, 469.0, 471.0], "wavelengths must be strictly ascending"),
        ([470.0, np.nan, 471.0], r"wavelength 1 is not finite \(nan\)"),
    ],
)
def test_bad_grids_raise_value_error(line_db, wl, message):
    e = c.Experiment(c.L2Loss, make_model("lte"), make_instrument("aryelle"), measured("lte", "generic"))
    e.true_spectrum.wavelengths = np.asarray(wl)
    e.true_spectrum.irradiance = np.ones(len(wl))
    with pytest.raises(ValueError, match="^compute_loss: " + message):
        c.compute_loss(e)


@pytest.mark.parametrize(
    "inst, message",
    [
        (c.GenericSpectrometer(0.0, 0.01), "sigma must be finite and positive"),
        (c.GenericSpectrometer(0.02, float("nan")), "gamma must be finite and non-negative"),
        (c.GenericSpectrometer(float("inf"), 0.0), "sigma must be finite and positive"),
        (c.SlopingSpectrometer(0.0, 0.02), "fwhm_slope must be finite and non-zero"),
        (
            c.SlopingSpectrometer(1e-4, -0.5),
            r"the FWHM fwhm_slope\*lambda \+ fwhm_intercept must be finite and "
            r"positive at both ends of the grid, got -0.4538 nm at 462 nm$",
        ),
    ],
)
def test_bad_instrument_widths_raise_value_error(line_db, inst, message):
    e = c.Experiment(c.L2Loss, make_model("lte"), inst, measured("lte", "generic"))
    with pytest.raises(ValueError, match="^compute_loss: " + message):
        c.compute_loss(e)


def test_oversized_kernel_raises_value_error(line_db):
    e = c.Experiment(c.L2Loss, make_model("lte"), c.GenericSpectrometer(1e-3, 1e7), measured("lte", "generic"))
    with pytest.raises(ValueError) as err:
        c.compute_loss(e)
    text = str(err.value)
    assert re.match(
        r"^compute_loss: the instrument kernel would hold \d+ points, more than the limit of "
        r"16777216 \(2\^24\)",
        text,
    ), text
    assert "half-width of 3000000000.004 nm" in text and "fine-grid step" in text and "in nm" in text


def test_missing_element_is_index_error(line_db):
    e = c.Experiment(
        c.L2Loss, c.LTEModel({"Xx": 1.0}, 9000.0, 1e23, 1e-3), make_instrument("aryelle"), measured("lte", "generic")
    )
    with pytest.raises(IndexError) as info:
        c.compute_loss(e)
    assert str(info.value) == (
        "compute_loss: 'Xx' is not an element symbol (element symbols are case-sensitive, as in 'Fe' or 'Ca')"
    )


@pytest.mark.parametrize(
    "func, summary",
    [
        (c.compute_loss, "Compute loss using the Enzyme numerical pipeline."),
        (c.loss, "Calculate the loss function value for an experiment."),
        (c.optimal_scale_factor, "Compute the analytically optimal scale factor between two spectra."),
    ],
)
def test_function_docstrings_and_positional_only(func, summary):
    signature, blank, first = func.__doc__.split("\n")[:3]
    assert signature.startswith(func.__name__ + "(") and signature.split(") ->")[0].endswith("/")
    assert blank == "" and first == summary
    with pytest.raises(TypeError):
        func(experiment=None)


@pytest.mark.parametrize(
    "model, inst, wl",
    [
        # No elements: the irradiance, and so the simulation, is zero.
        (c.LTEModel({}, 9000.0, 1e23, 1e-3), c.GenericSpectrometer(0.02, 0.005), WL),
        # A grid inside the gap between the UV and VIO detectors: every sample stays 0.
        (c.LTEModel(RATIOS, 9000.0, 1e23, 1e-3), c.ChemCam(), np.linspace(343.0, 381.0, 300)),
    ],
)
def test_zero_simulation_divides_by_one_under_maxnorm(line_db, model, inst, wl):
    y_exp = 1.0 + np.sin(wl) ** 2
    e = c.Experiment(c.L2Loss, model, inst, c.Spectrum(wl, y_exp))
    assert c.compute_loss(e) == pytest.approx(np.sum((y_exp / y_exp.max()) ** 2), rel=1e-13)


def test_maxnorm_residual_and_its_jacobian_give_the_loss_and_its_gradient(line_db):
    """The least-squares recipe of the README: r = y / max y - y_exp / max y_exp and
    its Jacobian by the quotient rule on get_jacobian (forward mode) give
    compute_loss = sum r^2 and get_gradients = 2 J_r^T r (reverse mode), by name."""
    model, inst, spec = make_model("lte"), make_instrument("generic"), measured("lte", "generic")
    e = c.Experiment(c.L2Loss, model, inst, spec)
    y = inst.calculate_spectrum(WL, model)
    k = int(np.argmax(y))
    r = y / y[k] - spec.irradiance / spec.irradiance.max()
    jac = c.get_jacobian(e)
    jac_r = (jac - np.outer(y / y[k], jac[k])) / y[k]
    assert r @ r == pytest.approx(c.compute_loss(e), rel=1e-12)
    gradients = c.get_gradients(e)
    names = e.plasma_model.get_parameter_names()
    assert sorted(names) == sorted(gradients)
    for name, g in zip(names, 2.0 * jac_r.T @ r):
        assert g == pytest.approx(gradients[name], rel=1e-8), name


def test_nan_in_the_measured_spectrum_gives_nan_loss_and_gradients(line_db):
    """The measured values are not checked (as the README says)."""
    y_exp = measured("lte", "generic").irradiance
    y_exp[WL.size // 2] = np.nan
    e = c.Experiment(c.L2Loss, make_model("lte"), make_instrument("generic"), c.Spectrum(WL, y_exp))
    assert np.isnan(c.compute_loss(e)) and np.isnan(c.loss(e))
    assert all(np.isnan(g) for g in c.get_gradients(e).values())
