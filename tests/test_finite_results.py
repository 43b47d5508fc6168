"""No NaN or inf from finite input.

Every public computation that returns a spectrum, an irradiance, a loss, a
gradient, a Jacobian or a vector-Jacobian product refuses a result that comes
out NaN or infinite: ValueError naming the function, the quantity and the
first entry at fault (the wavelength, the parameter, the Jacobian's column and
row, the line).  Where a better form gives the value it is given instead: a
saturated line (exp(-eps L / B) underflowed to 0, the radiance is B) has the
derivatives of B, finite and exact, however large its A_ki made its emission.
WeightedL2Loss weights are refused before anything is computed.  The
documented NaN in, NaN out (a NaN measured value, a NaN adjoint) stays.

Faults guarded: NaN Jacobian columns, gradients and Stark gradients beside a
finite spectrum and loss (0 * inf in the transfer's tangent and adjoint); an
infinite or NaN loss and gradients returned as results; a negative loss from
weights that sum to 0.
"""

import csv
import math
import os
import re

import numpy as np
import pytest
from scipy import constants

import _corvane as c
import dbfixture
from cases import (
    INSTRUMENTS,
    MODELS,
    RATIOS,
    SIGMAS,
    central_difference,
    get_slot,
    linear_probe,
    make_instrument,
    make_model,
    slot_names,
)

WL = np.linspace(462.0, 478.0, 321)  # with lines of the probe database
N = WL.size
ROMAN = ["I", "II", "III", "IV", "V", "VI"]
NO_FINITE_RESULT = (
    "no finite result exists in double precision for these inputs (a value on the way overflowed, or was undefined)"
)

LOSS_SIDE = ["loss", "compute_loss", "get_gradients", "get_aki_gradient", "get_stark_gradient"]
SPECTRUM_SIDE = ["get_jacobian", "spectrum_vjp_aki", "spectrum_vjp_stark"]


@pytest.fixture(autouse=True)
def line_db(fd_settings):
    """Ca and Na lines between 460 and 480 nm; accuracy 0 and fine grids that
    do not move, so that central differences hold."""
    return fd_settings


@pytest.fixture(scope="module")
def line_labels(probe_db_dir):
    """(ion, index within the ion, wavelength) of every line, in line order:
    elements by symbol, stages upward, each ion's lines in file order."""
    with open(os.path.join(probe_db_dir, "lines_processed_all.csv"), newline="") as f:
        rows = list(csv.DictReader(f))
    rows.sort(key=lambda r: (r["element"], int(r["sp_num"])))  # stable: file order within an ion
    labels, count = [], {}
    for r in rows:
        ion = f"{r['element']} {ROMAN[int(r['sp_num']) - 1]}"
        labels.append((ion, count.get(ion, 0), float(r["ritz_wl_vac(nm)"])))
        count[ion] = count.get(ion, 0) + 1
    return labels


def measured(wl=WL, peak=1.5):
    return peak * (2.0 + np.cos(np.linspace(0.0, 6.0, wl.size))) / 3.0


def experiment(loss_type=c.L2Loss, norm=c.MaxNorm, y_exp=None, scale=1.0, weights=None, model=None, inst=None):
    e = c.Experiment(
        loss_type,
        make_model("lte") if model is None else model,
        make_instrument("generic") if inst is None else inst,
        c.Spectrum(WL, measured() if y_exp is None else y_exp),
        norm,
    )
    e.scale_factor = scale
    if weights is not None:
        e.loss_weights = weights
    return e


def call(name, e):
    f = getattr(c, name)
    return f(e, np.sin(WL)) if name.startswith("spectrum_vjp") else f(e)


def values(result):
    return np.asarray(list(result.values()) if isinstance(result, dict) else result, dtype=float)


def refusal(name, e):
    with pytest.raises(ValueError) as info:
        call(name, e)
    return str(info.value)


# --- saturated lines: the better form ------------------------------------------------------


@pytest.fixture
def aki_multiplied():
    """Every line's A_ki times a factor (until the test ends)."""

    def multiply(factor):
        c.set_aki_multipliers({ion: [factor] * len(a) for ion, a in c.get_aki_values().items()})

    return multiply


@pytest.mark.parametrize("instrument", INSTRUMENTS)
@pytest.mark.parametrize("model", MODELS)
@pytest.mark.parametrize("factor", [1e280, 1e290, 1e299])
def test_saturated_lines_have_finite_exact_derivatives(aki_multiplied, factor, model, instrument):
    """An A_ki multiplier of 1e280 to 1e299 saturates every line: the spectrum is
    B(T) convolved, and the loss was finite, but every Jacobian column, most
    gradients and the Stark gradients were NaN (0 * inf).  Now the gradient
    equals central differences, J^T dL/dy and each per-line gradient its
    vector-Jacobian product (0 here: a saturated line does not feel its A_ki
    or its width)."""
    aki_multiplied(factor)
    sigma = SIGMAS["random"]
    e, cm = linear_probe(model, instrument, sigma)
    g = c.get_gradients(e)
    jac = c.get_jacobian(e)
    per_line = {name: call(name, e) for name in ("get_aki_gradient", "get_stark_gradient")}
    products = {name: getattr(c, name)(e, sigma / cm) for name in ("spectrum_vjp_aki", "spectrum_vjp_stark")}
    for result in [values(g), jac, *per_line.values(), *products.values()]:
        assert np.all(np.isfinite(result))
    names = slot_names(e, instrument)
    largest = max(abs(v) for v in g.values())
    assert largest > 0.0
    jt = jac.T @ sigma / cm
    for j, name in enumerate(names):
        if name != "scale_factor":  # the loss's own parameter: no column
            assert g[name] == pytest.approx(jt[j], rel=1e-10, abs=1e-12 * largest), name
        p = get_slot(e, name)
        if p != 0.0:
            fd = central_difference(e, name, 1e-4 * abs(p))
            assert abs(g[name] - fd) <= 1e-6 * largest, name
    for grad, product in (("get_aki_gradient", "spectrum_vjp_aki"), ("get_stark_gradient", "spectrum_vjp_stark")):
        assert np.array_equal(per_line[grad], np.zeros_like(per_line[grad])), grad
        assert np.array_equal(products[product], np.zeros_like(products[product])), product


# --- loss-side results that leave double precision ------------------------------------------

TINY_ONLY = np.where(np.arange(N) == N // 3, 5e-324, 0.0)  # the only positive value is the smallest double

# case: (experiment arguments)
OVERFLOWING_LOSSES = {
    "OptimizedScaleNorm scale 5e-324": dict(norm=c.OptimizedScaleNorm, scale=5e-324),
    "OptimizedScaleNorm scale 1e-310": dict(norm=c.OptimizedScaleNorm, scale=1e-310),
    "OptimizedScaleNorm measured only 5e-324": dict(norm=c.OptimizedScaleNorm, y_exp=TINY_ONLY),
    "AnalyticNorm measured only 5e-324": dict(norm=c.AnalyticNorm, y_exp=TINY_ONLY),
    "AnalyticNorm measured near 1e+300": dict(norm=c.AnalyticNorm, y_exp=measured() * 1e300),
    "AnalyticNorm measured near 1e-300": dict(norm=c.AnalyticNorm, y_exp=measured() * 1e-300),
    "LogL2Loss with s + 1 <= 0": dict(loss_type=c.LogL2Loss, norm=c.OptimizedScaleNorm, scale=-1e-3),
}

NUMBER = r"(nan|inf|-inf)"


def check_refusal(name, text, e, labels):
    """The refusal names the function, the quantity and an entry that exists
    (a parameter of the experiment, a line with its ion, index and wavelength)."""
    if name in ("loss", "compute_loss"):
        assert re.fullmatch(f"{name}: the loss is {NUMBER}: {re.escape(NO_FINITE_RESULT)}", text), text
    elif name == "get_gradients":
        m = re.fullmatch(
            f"get_gradients: the gradient is {NUMBER} for parameter '(.+)': {re.escape(NO_FINITE_RESULT)}", text
        )
        assert m and m.group(2) in slot_names(e, "generic"), text
    else:
        quantity = "the product" if name.startswith("spectrum_vjp") else "the gradient"
        m = re.fullmatch(
            f"{name}: {quantity} is {NUMBER} for line (\\d+) \\((\\w+ [IVX]+) line (\\d+), ([0-9.]+) nm\\): "
            + re.escape(NO_FINITE_RESULT),
            text,
        )
        assert m, text
        ion, index, wavelength = labels[int(m.group(2))]
        assert (m.group(3), int(m.group(4)), float(m.group(5))) == (ion, index, wavelength), text


@pytest.mark.parametrize("case", OVERFLOWING_LOSSES)
def test_loss_that_leaves_double_precision_is_refused(case, line_labels):
    """Were an infinite or NaN loss on both roads with infinite or NaN
    gradients.  The spectrum's derivatives do not read the measured values or
    the scale factor and stay finite."""
    e = experiment(**OVERFLOWING_LOSSES[case])
    for name in LOSS_SIDE:
        check_refusal(name, refusal(name, e), e, line_labels)
    for name in SPECTRUM_SIDE:
        assert np.all(np.isfinite(call(name, e))), name


# --- WeightedL2Loss weights: refused before computing ---------------------------------------

BAD_WEIGHTS = {
    "sum 0": (np.where(np.arange(N) == 0, 1.0, np.where(np.arange(N) == 1, -1.0, 0.0)), "[1] is -1", "every"),
    "negative": (-np.linspace(0.5, 2.0, N), "[0] is -0.5", "every"),
    "-0 and positive": (np.where(np.arange(N) == 7, -0.0, 1.0), None, None),
    "NaN": (np.where(np.arange(N) == 5, np.nan, 1.0), "[5] is nan", "every"),
    "inf": (np.where(np.arange(N) == 9, np.inf, 1.0), "[9] is inf", "every"),
    "all 0": (np.zeros(N), " sum to 0", "sum"),
    "sum overflows": (np.full(N, 1e307), " sum to inf", "sum"),
}
RULES = {
    "every": "every weight of WeightedL2Loss must be finite and >= 0",
    "sum": "WeightedL2Loss divides by their sum, which must be finite and > 0",
}


@pytest.mark.parametrize("name", LOSS_SIDE)
@pytest.mark.parametrize("case", BAD_WEIGHTS)
def test_unusable_weights_are_refused_before_computing(case, name):
    """Were accepted: [1, -1, 0, ...] gave a loss of about -1e27 and a gradient
    of -1e27, negative weights a loss below 0, all-zero weights a loss of 0,
    a NaN weight NaN.  The refusal comes before the simulation: with a
    simulated spectrum that would itself be refused (ChemCam with a detector
    scale of 1e300) it is the weights that are named.  -0 is a weight >= 0."""
    weights, what, rule = BAD_WEIGHTS[case]
    inst = make_instrument("chemcam")
    inst.scale_visnir = 1e300
    for i in (None, inst):
        e = experiment(c.WeightedL2Loss, weights=weights, inst=i)
        if what is None:
            if i is None:
                assert np.isfinite(values(call(name, e))).all()
            continue
        assert refusal(name, e) == f"{name}: Experiment.loss_weights{what}: {RULES[rule]}"


@pytest.mark.parametrize("case", ["sum 0", "NaN"])
def test_weights_are_not_read_where_no_loss_reads_them(case):
    """The spectrum's derivatives, and every loss but WeightedL2Loss, do not read
    the weights: they do not refuse them."""
    weights = BAD_WEIGHTS[case][0]
    plain = experiment(c.L2Loss)
    weighted = experiment(c.L2Loss, weights=weights)
    assert c.compute_loss(weighted) == c.compute_loss(plain)
    assert c.loss(weighted) == c.loss(plain)
    weighted.loss_type = c.WeightedL2Loss
    for name in SPECTRUM_SIDE:
        assert np.array_equal(call(name, weighted), call(name, plain)), name


# --- spectra and irradiances that leave double precision ------------------------------------


def first_non_finite(a):
    """Index of the first entry that is not finite (column-major for a matrix)."""
    return int(np.flatnonzero(~np.isfinite(np.ravel(a, order="F")))[0])


def text(x):
    """A number as the messages write it (the shortest text that reads back)."""
    return "nan" if np.isnan(x) else repr(float(x)).removesuffix(".0")


def refusal_of(f):
    with pytest.raises(ValueError) as info:
        f()
    return str(info.value)


EVERY_ROAD = ["loss", *LOSS_SIDE[1:], *SPECTRUM_SIDE]
SCALED = re.compile(
    r"(?P<which>the|a derivative of the) VISNIR detector's spectrum, (?P<unscaled>\S+) at wavelength (?P<wl>\S+) nm "
    r"\(index (?P<index>\d+)\), times scale_visnir \((?P<scale>\S+)\) is (?P<value>\S+): beyond double precision"
    r"(?: \(this call runs with scale_visnir at most (?P<most>\S+)\))?"
)


def check_scaled_refusal(message, name, scale, index, unscaled, derivative=False, run=None, named=True):
    """The refusal of a VISNIR sample (or one of its derivatives) that the
    detector's scale takes beyond double precision: it names the scale, the
    sample and its unscaled value, and (named) the largest scale with which
    this call runs: run(scale) runs at that scale and is refused at 1 % more
    (it printed the largest scale that kept the sample itself finite, and the
    call was refused there again at another sample or in a derivative).
    Returns it (None where it names none)."""
    assert message.startswith(f"{name}: "), message
    m = SCALED.fullmatch(message[len(name) + 2 :])
    assert m, message
    assert m["which"] == ("a derivative of the" if derivative else "the"), message
    assert (float(m["scale"]), int(m["index"]), m["wl"], m["value"]) == (scale, index, text(WL[index]), "inf")
    assert float(m["unscaled"]) == pytest.approx(unscaled, rel=5e-3)
    assert (m["most"] is not None) == named, message
    if not named:
        return None
    most = float(m["most"])
    if run is not None:
        run(most)
        with pytest.raises(ValueError, match="scale_visnir"):
            run(most * 1.01)
    return most


def test_spectrum_that_overflows_is_refused_on_both_roads():
    """ChemCam with a detector scale of 1e300 (finite) gave an infinite
    spectrum, loss and Jacobian, refused as "the spectrum is inf", "the loss is
    nan", "the Jacobian is inf in column 0": the scale was not named.  Each
    road now refuses the first product at fault naming the scale, found here
    from the results at scale 1 times 1e300, the products the instrument forms:
    the spectrum's on the roads that form it in doubles, its derivatives' too on
    get_jacobian's (the first wavelength where the spectrum or one of its
    columns overflows, its value before its columns), and, where the road can
    tell, the largest scale with which it runs: the spectrum's own bound on
    calculate_spectrum and the losses, which check their loss at it, the
    Jacobian's columns' on get_jacobian; the reverse passes, whose values past
    the samples no bound of theirs limits, name none."""
    model = make_model("lte")
    inst = make_instrument("chemcam")
    inst.scale_visnir = 1.0
    e1 = experiment(model=model, inst=inst)
    y1, jac1 = inst.calculate_spectrum(WL, model), c.get_jacobian(e1)
    names = slot_names(e1, "chemcam")
    visnir = WL >= 474.0
    with np.errstate(over="ignore"):
        y = np.where(visnir, y1 * 1e300, y1)
        jac = np.where(visnir[:, None], jac1 * 1e300, jac1)
    jac[:, names.index("scale_visnir")] = jac1[:, names.index("scale_visnir")]  # d y / d scale: the unscaled value
    inst.scale_visnir = 1e300
    e = experiment(model=model, inst=inst)

    def road(name):
        def run(scale):
            inst.scale_visnir = scale
            if name == "calculate_spectrum":
                return inst.calculate_spectrum(WL, model)
            return call(name, experiment(model=model, inst=inst))

        return run

    i = first_non_finite(y)
    most = check_scaled_refusal(
        refusal_of(lambda: inst.calculate_spectrum(WL, model)),
        "ChemCam::calculate_spectrum",
        1e300,
        i,
        y1[i],
        run=road("calculate_spectrum"),
    )
    # The largest scale with which every VISNIR sample stays finite, in three digits.
    assert most <= np.finfo(float).max / y1[visnir].max() < most * 1.01
    for name in EVERY_ROAD:
        if name != "get_jacobian":
            named = name in ("loss", "compute_loss")
            check_scaled_refusal(refusal(name, e), name, 1e300, i, y1[i], run=road(name), named=named)
    planes = np.column_stack([y, jac])  # the value, then the columns
    row = int(np.flatnonzero(~np.isfinite(planes).all(axis=1))[0])
    plane = int(np.flatnonzero(~np.isfinite(planes[row]))[0])
    unscaled = y1[row] if plane == 0 else jac1[row, plane - 1]
    most = check_scaled_refusal(
        refusal("get_jacobian", e), "get_jacobian", 1e300, row, unscaled, derivative=plane > 0, run=road("get_jacobian")
    )
    # The Jacobian's own products: every VISNIR value and column but the scale's.
    columns = np.delete(np.column_stack([y1, jac1])[visnir], 1 + names.index("scale_visnir"), axis=1)
    assert most <= np.finfo(float).max / np.abs(columns).max() < most * 1.01


def test_derivative_that_overflows_names_the_scale():
    """A VISNIR scale that keeps the spectrum finite (its largest value half
    the largest double) while a Jacobian column, the length's (about the
    spectrum / length), overflows: get_jacobian said "the Jacobian is inf in
    column 3 ('length')"; it names the scale, and the largest with which it
    runs."""
    model = make_model("lte")
    inst = make_instrument("chemcam")
    inst.scale_visnir = 1.0
    e1 = experiment(model=model, inst=inst)
    y1, jac1 = inst.calculate_spectrum(WL, model), c.get_jacobian(e1)
    visnir = WL >= 474.0
    scale = 0.5 * np.finfo(float).max / y1[visnir].max()
    inst.scale_visnir = scale
    e = experiment(model=model, inst=inst)
    assert np.isfinite(inst.calculate_spectrum(WL, model)).all()
    with np.errstate(over="ignore"):
        planes = np.where(visnir[:, None], jac1 * scale, 0.0)
    column = slot_names(e1, "chemcam").index("scale_visnir")
    planes[:, column] = 0.0  # d y / d scale: the unscaled value
    row = int(np.flatnonzero(~np.isfinite(planes).all(axis=1))[0])
    unscaled = jac1[row, int(np.flatnonzero(~np.isfinite(planes[row]))[0])]

    def run(most):
        inst.scale_visnir = most
        return c.get_jacobian(experiment(model=model, inst=inst))

    check_scaled_refusal(refusal("get_jacobian", e), "get_jacobian", scale, row, unscaled, derivative=True, run=run)


@pytest.mark.parametrize("value", [math.inf, -math.inf, math.nan])
@pytest.mark.parametrize("scale", ["scale_vio", "scale_visnir"])
def test_detector_scales_that_are_not_finite_are_refused_naming_them(scale, value):
    """An infinite or NaN detector scale was refused on every road as "the
    spectrum is inf at wavelength ...", "the loss is nan", "the gradient is nan
    for parameter 'Ca'" or "the Jacobian is nan in column 0": the scale is
    named, before any work."""
    inst = make_instrument("chemcam")
    setattr(inst, scale, value)
    e = experiment(inst=inst)
    words = f"{scale} must be finite, got {text(value)}"
    assert refusal_of(lambda: inst.calculate_spectrum(WL, e.plasma_model)) == f"ChemCam::calculate_spectrum: {words}"
    for name in EVERY_ROAD:
        assert refusal(name, e) == f"{name}: {words}", name


def test_irradiance_that_overflows_is_refused():
    """LTETwoTime with weight_early 1e300 (finite, unchecked) gave an irradiance
    of NaN: (1 - w) I_late + w I_early overflows in both terms."""
    w = 1e300
    early = c.LTEModel(RATIOS, 11000.0, 1e23, 1e-3).calculate_irradiance(WL)
    late = c.LTEModel(RATIOS, 7500.0, 3e22, 2e-3).calculate_irradiance(WL)
    with np.errstate(over="ignore", invalid="ignore"):
        expected = late * (1.0 - w) + early * w
    i = first_non_finite(expected)
    model = c.LTETwoTime(RATIOS, 11000.0, 1e23, 1e-3, 7500.0, 3e22, 2e-3, w)
    for who, f in (
        ("LTETwoTime::calculate_irradiance", lambda: model.calculate_irradiance(WL)),
        ("calculate_irradiance_test", lambda: c.calculate_irradiance_test(model, WL)),
    ):
        assert refusal_of(f) == (
            f"{who}: the irradiance is {text(expected[i])} at wavelength {text(WL[i])} nm (index {i}): "
            f"{NO_FINITE_RESULT}"
        )


# --- the line list, the partition and Saha functions ----------------------------------------


def test_line_strengths_that_overflow_are_refused(line_labels):
    """An A_ki multiplier of 1e299 on every Ca II line: get_lines listed line
    strengths of inf, while the spectrum stays finite (saturated lines).  Now
    ValueError at the first listed line whose strength overflows, found from
    the strengths at multiplier 1 times 1e299, naming the line as the
    multiplier setters count it, its wavelength and its A_ki."""
    model = c.LTEModel(RATIOS, 1e4, 1e23, 1e-4)
    before = model.get_lines(WL)
    strengths = np.array([s for _, _, s, _, _ in before])
    ca_ii = np.array([ion == "Ca II" for ion, *_ in before])
    with np.errstate(over="ignore"):
        multiplied = strengths * 1e299
    # No strength within a factor 2 of the overflow: rounding cannot move a line across it.
    assert not np.any(ca_ii & (multiplied > 0.9e308) & (multiplied < 3.6e308))
    overflowing = ca_ii & ~np.isfinite(multiplied)
    k = int(np.flatnonzero(overflowing)[0])
    ion, wavelength = before[k][0], before[k][1]
    index = next(i for name, i, wl in line_labels if name == ion and wl == wavelength)
    c.set_aki_multipliers({"Ca II": [1e299] * len(c.get_aki_values()["Ca II"])})
    aki = c.get_aki_values()["Ca II"][index]
    assert refusal_of(lambda: model.get_lines(WL)) == (
        f"LTEModel::get_lines: the line strength is inf for Ca II line {index} ({text(wavelength)} nm, "
        f"A_ki {text(aki)} s^-1): {NO_FINITE_RESULT}"
    )
    assert np.isfinite(make_instrument("generic").calculate_spectrum(WL, model)).all()
    assert np.isfinite(model.get_minimum_voigt_fwhm(WL))


def levels_of(directory):
    """ion -> (ionisation energy, [(g, E)] in file order), read from the CSV files."""
    with open(os.path.join(directory, "ionization_energies_processed.csv"), newline="") as f:
        limits = {row[0]: float(row[1]) for row in list(csv.reader(f))[1:]}
    levels = {ion: [] for ion in limits}
    with open(os.path.join(directory, "levels_processed.csv"), newline="") as f:
        for ion, g, e in list(csv.reader(f))[1:]:
            levels.setdefault(ion, []).append((float(g), float(e)))
    return {ion: (limits[ion], levels[ion]) for ion in limits if levels[ion]}


K_EV = 8.617333262e-05  # the Boltzmann constant in eV/K as the module documents it (k/e to 10 digits)


def partition_oracle(tables, ion, T, k_ev=K_EV):
    """sum g exp(-E / kT) over the levels in file order up to the first at or
    above the ionisation energy (libm's exp, so that the messages' digits match)."""
    limit, levels = tables[ion]
    kT = T * k_ev
    u = 0.0
    for g, e in levels:
        if e >= limit:
            break
        u += math.exp(-e / kT) * g
    return u


def saha_oracle(tables, element, stage, T):
    """(2 / Lambda^3) U(s+1) / U(s) exp(-IE / kT), Lambda = h / sqrt(2 pi m_e k T),
    from SciPy's constants (CODATA 2022: its m_e differs from the module's by
    1.4e-10)."""
    lower, upper = f"{element} {ROMAN[stage]}", f"{element} {ROMAN[stage + 1]}"
    k_ev = constants.k / constants.e
    lam = constants.h / math.sqrt(2.0 * math.pi * constants.m_e * constants.k * T)
    ratio = partition_oracle(tables, upper, T, k_ev) / partition_oracle(tables, lower, T, k_ev)
    return 2.0 / lam**3 * ratio * math.exp(-tables[lower][0] / (k_ev * T))


TEMPERATURE = "temperature must be finite and > 0 (in K), got "

# (call, message after the function's name, or a function of the loaded tables
# giving it): each returned NaN, inf or a negative temperature's value before.
BARE_CASES = {
    "partition function at 0 K": (lambda: c.calculate_partition_function("Ca I", 0.0), TEMPERATURE + "0"),
    "partition function at -5 K": (lambda: c.calculate_partition_function("Ca I", -5.0), TEMPERATURE + "-5"),
    "partition function at NaN K": (lambda: c.calculate_partition_function("Ca I", np.nan), TEMPERATURE + "nan"),
    "Saha function at 0 K": (lambda: c.calculate_saha_function("Ca", 0, 0.0), TEMPERATURE + "0"),
    "Saha function at -inf K": (lambda: c.calculate_saha_function("Ca", 1, -np.inf), TEMPERATURE + "-inf"),
    "Saha function at 1e300 K, where 2 / Lambda^3 overflows": (
        lambda: c.calculate_saha_function("Ca", 0, 1e300),
        lambda t: (
            "the Saha function is inf for Ca I -> Ca II at 1e+300 K (partition functions "
            f"{text(partition_oracle(t, 'Ca I', 1e300))} and {text(partition_oracle(t, 'Ca II', 1e300))}): "
            + NO_FINITE_RESULT
        ),
    ),
}


def test_partition_and_saha_functions_at_1e_320_kelvin_are_their_limits(line_db):
    """kT underflows to 0 at 1e-320 K: the partition function is the ground
    level's weight (its Boltzmann factor 0 / 0 has the limit 1) and the Saha
    function 0; both were refused as "nan" (test_limits.py holds the table)."""
    ground = sum(g for g, e in levels_of(line_db)["Ca I"][1] if e == 0.0)
    assert ground > 0.0 and c.calculate_partition_function("Ca I", 1e-320) == ground
    assert c.calculate_saha_function("Na", 0, 1e-320) == 0.0


@pytest.mark.parametrize("case", BARE_CASES)
def test_partition_and_saha_functions_refuse_what_is_not_finite(line_db, case):
    call, message = BARE_CASES[case]
    who = "calculate_partition_function" if case.startswith("partition") else "calculate_saha_function"
    expected = message(levels_of(line_db)) if callable(message) else message
    assert refusal_of(call) == f"{who}: {expected}"


# Levels the loader takes from which the tables' functions overflow or divide by 0.
EDITED_LEVELS = {
    "Ca I weights of 1e308": lambda r: (r[0], 1e308, r[2]) if r[0] == "Ca I" else r,
    "Ca I listing its first level at 7 eV, above its ionisation energy": lambda r: (
        (r[0], r[1], 7.0) if r[0] == "Ca I" and r[2] == 0.0 else r
    ),
}


@pytest.fixture
def edited(tmp_path, line_db):
    """Loads the probe tables with one edit of the level rows; the probe
    tables again afterwards."""

    def load(edit):
        lines, ions, levels = dbfixture.make_tables(wl_min=460.0, wl_max=480.0, lines_per_ion=10)
        directory = dbfixture.write_tables(tmp_path, lines, ions, [edit(r) for r in levels])
        c.set_database_path(directory)
        c.load_databases(0)
        return levels_of(directory)

    yield load
    c.set_database_path(line_db)
    c.load_databases(0)


def test_partition_function_whose_weights_overflow(edited):
    """Weights of 1e308 (the loader takes any weight >= 0): at 1e5 K the
    partition function was inf; the Saha function above it stays finite (0)
    and is returned."""
    tables = edited(EDITED_LEVELS["Ca I weights of 1e308"])
    assert partition_oracle(tables, "Ca I", 1e5) == math.inf
    assert refusal_of(lambda: c.calculate_partition_function("Ca I", 1e5)) == (
        f"calculate_partition_function: the partition function is inf for Ca I at 1e+05 K: {NO_FINITE_RESULT}"
    )
    assert c.calculate_saha_function("Ca", 0, 1e5) == 0.0


def test_saha_function_over_a_partition_function_of_0(edited):
    """Ca I's ground level listed at 7 eV, above its ionisation energy: the
    tables' sum stops there, the partition function is 0 (returned), and the
    Saha function above it was inf."""
    tables = edited(EDITED_LEVELS["Ca I listing its first level at 7 eV, above its ionisation energy"])
    assert c.calculate_partition_function("Ca I", 1e4) == partition_oracle(tables, "Ca I", 1e4) == 0.0
    assert refusal_of(lambda: c.calculate_saha_function("Ca", 0, 1e4)) == (
        "calculate_saha_function: the Saha function is inf for Ca I -> Ca II at 10000 K (partition functions 0 and "
        f"{text(partition_oracle(tables, 'Ca II', 1e4))}): {NO_FINITE_RESULT}"
    )


DEMO = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "demo", "database")


@pytest.fixture
def demo_tables(line_db):
    c.set_database_path(DEMO)
    c.load_databases(0)
    yield levels_of(DEMO)
    c.set_database_path(line_db)
    c.load_databases(0)


def test_ordinary_inputs_are_never_refused(demo_tables):
    """On the demo database, T 3000-50000 K and n_e 1e20-1e25 m^-3: every
    partition function and Saha function equals its NumPy/SciPy value, and the
    line list of every element together, with A_ki multipliers of 1 and 1e3,
    is finite and refuses nothing."""
    temperatures = [3000.0, 5000.0, 10000.0, 20000.0, 50000.0]
    for T in temperatures:
        for ion in demo_tables:
            assert c.calculate_partition_function(ion, T) == pytest.approx(
                partition_oracle(demo_tables, ion, T), rel=1e-13
            ), (ion, T)
            element, numeral = ion.split()
            stage = ROMAN.index(numeral)
            if stage + 1 < len(ROMAN) and f"{element} {ROMAN[stage + 1]}" in demo_tables:
                # SciPy's k/e differs from the module's by 1.7e-11, which exp(-IE / kT) multiplies by IE / kT.
                rel = 1e-9 + 2e-11 * demo_tables[ion][0] / (K_EV * T)
                assert c.calculate_saha_function(element, stage, T) == pytest.approx(
                    saha_oracle(demo_tables, element, stage, T), rel=rel, abs=0.0
                ), (ion, T)
    grid = np.linspace(200.0, 1000.0, 8001)
    elements = sorted({ion.split()[0] for ion in demo_tables})
    for factor in (1.0, 1e3):
        c.set_aki_multipliers({ion: [factor] * len(a) for ion, a in c.get_aki_values().items()})
        for T in temperatures:
            for ne in (1e20, 1e22, 1e23, 1e25):
                lines = c.LTEModel(dict.fromkeys(elements, 1.0), T, ne, 1e-3).get_lines(grid)
                assert lines and np.isfinite([v for line in lines for v in line[1:]]).all(), (factor, T, ne)


def planck_oracle(wavelength_nm, T):
    """Planck's B_lambda from SciPy's constants in 50-digit decimals, W m^-3
    sr^-1: exact where doubles over- or underflow on the way."""
    from decimal import Decimal, getcontext

    getcontext().prec = 50
    lam = Decimal(wavelength_nm) * Decimal("1e-9")
    h, cc, k = (Decimal(constants.h), Decimal(constants.c), Decimal(constants.k))
    x = h * cc / (lam * k * Decimal(T))
    if x > 10**6:
        return 0.0
    denominator = x * (1 + x / 2) if x < Decimal("1e-20") else x.exp() - 1  # exp(x) - 1
    return float(2 * h * cc * cc / lam**5 / denominator)


# (wavelength nm, T K): the plain quotient gave NaN (an overflowing and a
# vanishing factor meeting); the radiance exists in doubles.
BLACKBODY_FORMED = [(1e-300, 1e4), (1e-320, 1e4), (1e300, 1e300), (1e-5, 1e30), (1e-60, 1e65)]


@pytest.mark.parametrize(("wavelength", "T"), BLACKBODY_FORMED)
def test_blackbody_formed_where_its_quotient_overflows(wavelength, T):
    got = c.blackbody_irradiance(wavelength, T)
    assert math.isfinite(got)
    assert got == pytest.approx(planck_oracle(wavelength, T), rel=1e-12, abs=0.0)


def test_blackbody_keeps_its_values_and_refuses_what_leaves_the_doubles():
    # Ordinary arguments keep the formula's bits; the arguments stay unchecked.
    assert c.blackbody_irradiance(500.0, 1e4) == pytest.approx(planck_oracle(500.0, 1e4), rel=1e-13)
    assert c.blackbody_irradiance(500.0, 0.0) == 0.0 and c.blackbody_irradiance(500.0, -1000.0) < 0
    assert math.isnan(c.blackbody_irradiance(500.0, math.nan))
    for wavelength, T, value in [(1e-10, 1e300, "inf"), (0.0, 1e4, "nan")]:
        assert refusal_of(lambda w=wavelength, t=T: c.blackbody_irradiance(w, t)) == (
            f"blackbody_irradiance: the radiance is {value} at {text(wavelength)} nm and {text(T)} K: "
            + NO_FINITE_RESULT
        )


def test_fine_grid_spacing_and_scale_factor_refuse_what_is_not_finite(line_db):
    """A fine_samples_per_fwhm of 0 gave an infinite spacing, spectra near
    1e300 a NaN scale factor; NaN in still gives NaN."""
    model = c.LTEModel({"Ca": 1.0}, 1e4, 1e23, 1e-3)
    grid = np.linspace(460.0, 480.0, 11)
    c.set_fine_samples_per_fwhm(0.0)
    assert refusal_of(lambda: model.get_fine_grid_spacing(grid)) == (
        "LTEModel::get_fine_grid_spacing: the fine grid spacing is inf (the narrowest line's FWHM divided by "
        "fine_samples_per_fwhm 0): " + NO_FINITE_RESULT
    )
    c.set_fine_samples_per_fwhm(5.0)
    assert math.isfinite(model.get_fine_grid_spacing(grid))
    big = np.full(3, 1e300)
    assert refusal_of(lambda: c.optimal_scale_factor(big, big)) == (
        "optimal_scale_factor: the scale factor is nan: " + NO_FINITE_RESULT
    )
    assert c.optimal_scale_factor(np.full(3, 1e150), np.full(3, 2e150)) == pytest.approx(0.5)
    assert math.isnan(c.optimal_scale_factor(np.array([np.nan, 1.0]), np.ones(2)))


# --- NaN in, NaN out ---------------------------------------------------------------------


@pytest.mark.parametrize("name", ["spectrum_vjp_aki", "spectrum_vjp_stark"])
def test_nan_adjoint_gives_nan_products(name):
    """An adjoint with a NaN is an input that is not finite: its NaN passes
    through, as a NaN measured value's does (test_normalisation.py)."""
    adjoint = np.sin(WL)
    adjoint[N // 2] = np.nan
    product = getattr(c, name)(experiment(), adjoint)
    assert np.any(np.isnan(product))
