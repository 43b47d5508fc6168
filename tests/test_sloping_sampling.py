"""SlopingSpectrometer evaluates the plasma on a grid that resolves its lines,
so its spectrum does not depend on where a line falls between the requested
wavelengths.  A grid of only as many points as the output sampled a line
narrower than a step at one point or none, a kernel without a sample at 0
moved every line by half a step, and an unpadded transform wrapped the
spectrum around the grid's ends.

Oracles: the continuous convolution of the plasma's radiance with the
instrument function, computed here in NumPy on a 0.0005 nm grid; a line's area
on a 1e-4 nm grid (the transformed grid's convolution keeps the area); the same
instrument on a grid twenty times finer; each window of a windowed grid
computed alone; central differences of the flat road's loss on a grid coarser
than the lines.  The plasma comes from the demo database (demo/database: NIST
lines of Na, Mg, Al, Si, K, Ca, Fe) or from a one-line database made from it.
"""

import math
import os
import shutil

import numpy as np
import pytest

import _corvane as c
import dbfixture
from cases import MODELS, get_slot, linear_probe, make_model, set_slot, slot_names, unread
from instrument_oracle import varying_gaussian

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEMO_DATABASE = os.path.join(ROOT, "demo", "database")
FWHM_PER_SIGMA = 2.3548200450309493

# The demo's rock (demo/run_demo.py), its plasma and its SlopingSpectrometer.
ROCK = {"Si": 0.43, "Fe": 0.16, "Al": 0.15, "Ca": 0.13, "Mg": 0.08, "Na": 0.035, "K": 0.015}
DEMO_SLOPING = (1.5e-4, 7.8e-3)  # fwhm_slope, fwhm_intercept (nm)
WINDOWS = [(280.0, 285.0), (393.0, 398.0), (585.0, 590.0)]
CA_K = 393.477665  # Ca II resonance line, vacuum wavelength (nm)


def windowed_grid():
    return np.concatenate([np.linspace(lo, hi, 251) for lo, hi in WINDOWS])


@pytest.fixture
def settings():
    """The default accuracy and fine-grid setting."""
    c.set_accuracy(1e-5)
    c.set_fine_samples_per_fwhm(5.0)


@pytest.fixture(scope="module")
def one_line_dbs(tmp_path_factory):
    """Two databases of the demo's Ca data with one line, Ca II 393.48 nm: as
    listed (Stark data) and without its Stark data (Doppler only)."""
    with open(os.path.join(DEMO_DATABASE, "lines_processed_all.csv")) as f:
        header, *rows = f.read().splitlines()
    row = next(r for r in rows if r.startswith(f"Ca,2,{CA_K},")).split(",")
    paths = {}
    for kind in ("stark", "doppler"):
        path = tmp_path_factory.mktemp(kind)
        for name in ("ionization_energies_processed.csv", "levels_processed.csv"):
            shutil.copy(os.path.join(DEMO_DATABASE, name), path)
        cells = list(row)
        if kind == "doppler":
            cells[header.split(",").index("N (cm-3)")] = "0"  # no Stark width, no shift
        with open(os.path.join(path, "lines_processed_all.csv"), "w") as f:
            f.write(header + "\n" + ",".join(cells) + "\n")
        paths[kind] = str(path)
    return paths


def continuous_convolution(model, wl, fwhm_slope, fwhm_intercept, step=5e-4, reach=8.0):
    """y(lambda) = (1 / sigma(lambda)) * integral of N(v(lambda) - v(lambda'); 0, 1)
    irr(lambda') d lambda' over the grid's range (the plasma beyond it left
    out, as the module does), with sigma = a lambda + b and v the transformed
    wavelength, ln(sigma) / a here (the module measures it from the first
    wavelength, a constant that the differences cancel):
    the trapezoid rule on a uniform grid of `step` nm, out to `reach`
    standard deviations; the radiance from calculate_irradiance at the
    points within reach of an output wavelength."""
    a, b = fwhm_slope / FWHM_PER_SIGMA, fwhm_intercept / FWHM_PER_SIGMA
    n = math.ceil((wl[-1] - wl[0]) / step)
    fine = wl[0] + np.arange(n + 1) * ((wl[-1] - wl[0]) / n)
    sigma = a * wl + b
    nearest = np.clip(np.searchsorted(wl, fine), 1, wl.size - 1)
    gap = np.minimum(np.abs(fine - wl[nearest - 1]), np.abs(fine - wl[nearest]))
    near = gap <= (reach + 1.0) * sigma.max()
    irr = np.zeros(fine.size)
    irr[near] = model.calculate_irradiance(fine[near])
    v = np.log(a * fine + b) / a
    out = np.empty(wl.size)
    for i, lam in enumerate(wl):
        lo, hi = np.searchsorted(fine, [lam - reach * sigma[i], lam + reach * sigma[i]])
        x = np.log(a * lam + b) / a - v[lo : hi + 1]
        out[i] = np.trapezoid(np.exp(-0.5 * x * x) * irr[lo : hi + 1], fine[lo : hi + 1])
    return out / (math.sqrt(2.0 * math.pi) * sigma)


# (grid, plasma (T, n_e, L), instrument): a 0.02 nm grid (coarser than the
# narrowest lines, about 0.003 nm), the same shifted by a quarter and a half
# step, and the windows at the three plasmas whose window peaks were 2.6x and
# 14x too low, 1e-7 of them and exactly 0; one instrument narrows with the
# wavelength.
STEP = 0.02
COARSE = 385.0 + np.arange(751) * STEP
ORACLE_CASES = [
    ("coarse", COARSE, (9000.0, 5e22, 1e-3), DEMO_SLOPING),
    ("quarter step", COARSE + STEP / 4, (9000.0, 5e22, 1e-3), DEMO_SLOPING),
    ("half step", COARSE + STEP / 2, (9000.0, 5e22, 1e-3), (1e-3, 0.02)),
    ("windows, 1e4 K", windowed_grid(), (1e4, 1e23, 1e-3), DEMO_SLOPING),
    ("windows, narrowing", windowed_grid(), (1e4, 1e23, 1e-3), (-2e-5, 0.05)),
    ("windows, 6000 K", windowed_grid(), (6000.0, 1e20, 1e-3), DEMO_SLOPING),
    ("windows, 3000 K", windowed_grid(), (3000.0, 1e19, 1e-3), DEMO_SLOPING),
]


# The two 1e4 K window cases take about ten seconds each under the sanitizers
# (the oracle's plasma on a 0.0005 nm grid over 280-590 nm): the plain run has them.
SLOW_CASES = {"windows, 1e4 K", "windows, narrowing"}


@pytest.mark.parametrize(
    "name, wl, plasma, widths",
    [
        pytest.param(*case, id=case[0], marks=[pytest.mark.slow] if case[0] in SLOW_CASES else [])
        for case in ORACLE_CASES
    ],
)
def test_spectrum_is_the_continuous_convolution(demo_db, name, wl, plasma, widths):
    # Lines walked far out (accuracy 1e-10): a profile cut at the threshold
    # has a step that two grids sample differently.
    c.set_accuracy(1e-10)
    model = c.LTEModel(ROCK, *plasma)
    y = c.SlopingSpectrometer(*widths).calculate_spectrum(wl, model)
    ref = continuous_convolution(model, wl, *widths)
    # Each window (or the whole grid) within 1e-3 of its own maximum.
    for part in np.split(np.arange(wl.size), len(WINDOWS)) if name.startswith("windows") else [np.arange(wl.size)]:
        assert ref[part].max() > 0.0
        assert np.abs(y[part] - ref[part]).max() <= 1e-3 * ref[part].max(), name


@pytest.mark.parametrize("kind", ["doppler", "stark"])
def test_line_area_does_not_depend_on_where_the_line_falls(settings, one_line_dbs, kind):
    # Ca II 393.48 nm at 1e4 K, optically thin, on a 0.02 nm grid with the line
    # on a grid point and a quarter and a half step off one.  The area of the
    # spectrum (the rectangle rule on the output grid) against the plasma's
    # line area on a 1e-4 nm grid over the same range: the Doppler-only line's
    # was 3.5, 0.53 and 0 of it.
    c.set_database_path(one_line_dbs[kind])
    c.load_databases(0)
    model = c.LTEModel({"Ca": 1.0}, 1e4, 1e23, 1e-8)
    (line,) = model.get_lines(np.linspace(392.0, 395.0, 3))
    assert (line[3] < 0.005) == (kind == "doppler")  # FWHM (nm) of a quarter of the step or half of it
    inst = c.SlopingSpectrometer(*DEMO_SLOPING)
    for offset in (0.0, 0.25, 0.5):
        wl = CA_K + (np.arange(-50, 51) + offset) * STEP
        fine = np.linspace(wl[0], wl[-1], round((wl[-1] - wl[0]) / 1e-4) + 1)
        area = np.trapezoid(model.calculate_irradiance(fine), fine)
        assert np.sum(inst.calculate_spectrum(wl, model)) * STEP == pytest.approx(area, rel=1e-3), offset


def test_demo_grid_reads_the_finer_grid_spectrum(demo_db):
    # The demo's case on its 0.02 nm grid against the same instrument on a
    # 0.001 nm grid at the same wavelengths (up to 18 % of the maximum apart).
    model = c.LTEModel(ROCK, 9000.0, 5e22, 1e-3)
    inst = c.SlopingSpectrometer(*DEMO_SLOPING)
    fine = np.linspace(200.0, 900.0, 700001)
    ref = inst.calculate_spectrum(fine, model)[::20]
    y = inst.calculate_spectrum(fine[::20], model)
    assert np.abs(y - ref).max() <= 1e-3 * ref.max()


@pytest.mark.parametrize("plasma", [(6000.0, 1e20, 1e-3), (3000.0, 1e19, 1e-3)])
def test_each_window_equals_the_window_alone(demo_db, plasma):
    # Inside each window (more than four instrument FWHMs from its ends) the
    # spectrum of the windowed grid is that of the window computed alone
    # (it was 1e-7 of it, or 0).  Every line that matters is kept (accuracy
    # 1e-10): the lines that pass a threshold depend on the strongest line of
    # the range, which the windows alone and together do not share.
    c.set_accuracy(1e-10)
    model = c.LTEModel(ROCK, *plasma)
    inst = c.SlopingSpectrometer(*DEMO_SLOPING)
    wl = windowed_grid()
    y = inst.calculate_spectrum(wl, model)
    for part in np.split(np.arange(wl.size), len(WINDOWS)):
        w = wl[part]
        alone = inst.calculate_spectrum(w, model)
        width = 4.0 * (DEMO_SLOPING[0] * w + DEMO_SLOPING[1])
        inside = (w - w[0] > width) & (w[-1] - w > width)
        assert alone.max() > 0.0
        assert np.abs(y[part] - alone)[inside].max() <= 1e-3 * alone.max(), (w[0], w[-1])


def test_no_all_zero_spectrum_from_an_emitting_plasma(demo_db, one_line_dbs):
    # The windows at 3000 K and 1e19 m^-3 gave 1e-9 of what each window gives
    # alone (exactly 0 on a larger database), with a finite loss and a
    # Jacobian of the same size; a line half a step off a grid point gave 0.
    model = c.LTEModel(ROCK, 3000.0, 1e19, 1e-3)
    inst = c.SlopingSpectrometer(*DEMO_SLOPING)
    wl = windowed_grid()
    y = inst.calculate_spectrum(wl, model)
    e = c.Experiment(c.L2Loss, model, inst, c.Spectrum(wl, np.ones(wl.size)))
    # d y / d ln p: the Jacobian's columns times their parameters' values.
    dy_dlnp = c.get_jacobian(e) * [get_slot(e, name) for name in slot_names(e, "sloping")]
    assert np.isfinite(c.compute_loss(e))
    for part in np.split(np.arange(wl.size), len(WINDOWS)):
        alone = inst.calculate_spectrum(wl[part], model).max()
        assert y[part].max() > 0.5 * alone
        assert np.abs(dy_dlnp[part]).max() > 0.1 * alone

    c.set_database_path(one_line_dbs["doppler"])
    c.load_databases(0)
    ca = c.LTEModel({"Ca": 1.0}, 1e4, 1e23, 1e-3)
    coarse = CA_K + (np.arange(-50, 51) + 0.5) * STEP
    assert inst.calculate_spectrum(coarse, ca).max() > 0.0
    e = c.Experiment(c.L2Loss, ca, inst, c.Spectrum(coarse, np.ones(coarse.size)))
    assert np.abs(c.get_jacobian(e)).max() > 0.0


# --- derivatives on a grid coarser than the lines ----------------------------------

# 0.4 nm steps past a first spacing of 0.005 nm, which sets the fine step: the
# lines (0.006 to 0.013 nm wide) fall between the output wavelengths, and the
# transformed grid, in wavelength steps of 0.005 nm or finer, samples each of
# them.
COARSE_WL = np.concatenate([[462.0], np.arange(462.005, 478.0, 0.4)])


@pytest.fixture
def coarse_fd(tmp_path):
    """The probe's Ca and Na lines between 460 and 480 nm, every line kept
    (accuracy 0) and a fine step that does not move with the widths: no
    decision flips between p - h and p + h, and the transformed grid stays put."""
    c.set_database_path(dbfixture.write_database(tmp_path, wl_min=460.0, wl_max=480.0, lines_per_ion=10))
    c.load_databases(0)
    c.set_accuracy(0.0)
    c.set_fine_samples_per_fwhm(0.05)
    lines = make_model("lte").get_lines(COARSE_WL)
    assert 0.005 < min(line[3] for line in lines) and max(line[3] for line in lines) < 0.04


SIGMA = np.where(np.random.default_rng(11).random(COARSE_WL.size) < 0.5, -1.0, 1.0)

# The probe's instrument (cases.make_instrument) and one whose width does not
# change across the grid in double precision (its transform once cancelled).
PROBE_WIDTHS = {"sloping": (1e-4, 0.02), "constant width": (1e-16, 0.02)}


@pytest.mark.parametrize("widths", PROBE_WIDTHS.values(), ids=PROBE_WIDTHS.keys())
@pytest.mark.parametrize("model_kind", MODELS)
def test_jacobian_and_gradients_match_central_differences(coarse_fd, model_kind, widths):
    e, cm = linear_probe(model_kind, c.SlopingSpectrometer(*widths), SIGMA, COARSE_WL)
    J = c.get_jacobian(e)
    g = c.get_gradients(e)
    names = slot_names(e, "sloping")
    assert J.shape == (COARSE_WL.size, len(names))
    # Transpose identity: the probe's gradient is J^T sigma / (c m), plus the
    # scale factor's own term.
    expected = J.T @ SIGMA / cm
    expected[names.index("scale_factor")] -= (c.compute_loss(e) - COARSE_WL.size) / e.scale_factor
    values = np.array([get_slot(e, n) for n in names])
    got = np.array([g[n] for n in names])
    np.testing.assert_allclose(got * values, expected * values, rtol=0, atol=1e-10 * np.abs(got * values).max())
    for j, name in enumerate(names):
        if j in unread(model_kind, names):
            assert not J[:, j].any(), name
            continue
        p = get_slot(e, name)
        h = 1e-4 * abs(p)
        losses = []
        for q in (p + h, p - h):
            set_slot(e, name, q)
            losses.append(c.compute_loss(e))
        set_slot(e, name, p)
        fd = (losses[0] - losses[1]) / (2 * h) * cm
        scale = np.abs(J[:, j]).sum()
        assert scale > 0, name
        assert SIGMA @ J[:, j] == pytest.approx(fd, abs=1e-6 * scale), name


@pytest.mark.parametrize("widths", PROBE_WIDTHS.values(), ids=PROBE_WIDTHS.keys())
@pytest.mark.parametrize("model_kind", MODELS)
@pytest.mark.parametrize("family", ["aki", "stark"])
def test_per_line_derivatives_match_central_differences(coarse_fd, model_kind, family, widths):
    # The gradient is the vector-Jacobian product with dL/dy = sigma / (c m),
    # and the three lines that move the loss most match central differences.
    e, cm = linear_probe(model_kind, c.SlopingSpectrometer(*widths), SIGMA, COARSE_WL)
    gradient, vjp = {
        "aki": (c.get_aki_gradient, c.spectrum_vjp_aki),
        "stark": (c.get_stark_gradient, c.spectrum_vjp_stark),
    }[family]
    read, write, reset = {
        "aki": (c.get_aki_values, c.set_aki_multipliers, c.reset_aki),
        "stark": (c.get_stark_multipliers, c.set_stark_multipliers, c.reset_stark),
    }[family]
    g = gradient(e)
    np.testing.assert_allclose(vjp(e, SIGMA / cm), g, rtol=0, atol=1e-13 * np.abs(g).max())
    base = read()
    ions = sorted(
        (ion for ion in base if ion.split()[0] in ("Ca", "Na")),
        key=lambda ion: (ion.split()[0], dbfixture.ROMAN.index(ion.split()[1])),
    )
    slots = [(ion, j) for ion in ions for j in range(len(base[ion]))]
    assert g.shape == (len(slots),)
    delta = 1e-4
    for k in np.argsort(-np.abs(g * [base[ion][j] for ion, j in slots]))[:3]:
        ion, j = slots[k]
        losses, moved = [], []
        for f in (1.0 + delta, 1.0 - delta):
            factors = np.ones(len(base[ion]))
            factors[j] = f
            write({ion: factors})
            moved.append(read()[ion][j])
            losses.append(c.compute_loss(e))
            reset()
        fd = (losses[0] - losses[1]) / (moved[0] - moved[1])
        assert g[k] != 0.0 and g[k] == pytest.approx(fd, rel=1e-5), (ion, j)


def test_size_guard_names_the_transformed_grid(demo_db):
    # A first spacing of 2^-23 nm makes the step that resolves every line that
    # small: the grid of 380-440 nm would hold some 5e8 points.  Refused before
    # anything is allocated, naming the grid, its span and its step.
    grid = np.array([380.0, 380.0 + 2**-23, 440.0])
    model = c.LTEModel(ROCK, 9000.0, 5e22, 1e-3)
    with pytest.raises(ValueError) as err:
        c.SlopingSpectrometer(*DEMO_SLOPING).calculate_spectrum(grid, model)
    text = str(err.value)
    assert text.startswith("SlopingSpectrometer::calculate_spectrum: the transformed grid would hold ")
    assert "more than the limit of 16777216 (2^24): it spans 380 to 440 nm in wavelength steps of at most " in text
    assert "1.19e-07 nm (the model's fine-grid step" in text


# --- widths that barely change across the grid ---------------------------------------


# (fwhm_intercept nm, fwhm_slope): fwhm_slope lambda at most 1e-12 of the
# intercept, where the transformed wavelength, once formed as the difference
# of two values near ln(b)/a, cancelled: 4.5 %, 18 % and 79 % off, "the
# spectrum is nan" and "the transformed grid step is not finite and positive
# (0)".  Measured from the first wavelength in standard deviations, formed as
# t log1p(a t)/(a t) with t = (lambda - lambda_0)/sigma_0, it keeps its
# precision.
TINY_SLOPES = [
    (0.02, 1e-15),
    (1.0, -1e-16),
    (100.0, -1e-15),
    (0.02, 1e-16),
    (1.0, 1e-14),
    (100.0, 1e-12),
    (100.0, 1e-14),
]
TINY_WL = np.linspace(392.5, 394.5, 101)  # 0.02 nm pixels around Ca II 393.48 nm


@pytest.mark.parametrize("intercept, slope", TINY_SLOPES)
def test_tiny_slope_gives_the_gaussian_of_the_local_width(demo_db, intercept, slope):
    # Ca at 1e4 K and 1e23 m^-3.  Class road: within 1e-3 of the maximum at
    # every pixel but the first and last, which the grid's ends move by up to
    # 3e-3 (the plasma beyond them is left out; the sum over the transformed
    # grid gives its end samples whole).  Flat road: compute_loss with the
    # oracle as the measured spectrum, a scale fixed at 1 and the end pixels
    # weighted 0 is the mean squared error over the others in units of the
    # maximum, the same as the class road's `loss`.
    model = c.LTEModel({"Ca": 1.0}, 1e4, 1e23, 1e-3)
    inst = c.SlopingSpectrometer(slope, intercept)
    ref = varying_gaussian(model, TINY_WL, lambda lam: (slope * lam + intercept) / FWHM_PER_SIGMA, step=5e-4)
    top = ref.max()
    y = inst.calculate_spectrum(TINY_WL, model)
    assert np.abs(y - ref).max() <= 3e-3 * top
    assert np.abs(y - ref)[1:-1].max() <= 1e-3 * top
    e = c.Experiment(c.WeightedL2Loss, model, inst, c.Spectrum(TINY_WL, ref), c.OptimizedScaleNorm)
    e.scale_factor = 1.0
    e.loss_weights = np.r_[0.0, np.ones(TINY_WL.size - 2), 0.0]
    flat = c.compute_loss(e)
    assert flat == pytest.approx(np.mean(((y - ref)[1:-1] / top) ** 2), rel=1e-6)
    assert flat == pytest.approx(c.loss(e), rel=1e-6)
    assert flat <= 1e-6


@pytest.mark.parametrize("intercept", [0.02, 1.0, 100.0])
def test_tiny_slopes_agree_with_small_ones(demo_db, intercept):
    # The spectrum moves with the slope as the width does: slopes 1e-8 and
    # 1e-10 within 1e-5 and 1e-7 of the maximum of slope 1e-12's (of -1e-12's
    # for the negative ones), every smaller one (down to the least double,
    # whose a underflows to 0: the constant width) within 1e-8.  Where the
    # grid's step resolves the instrument (its FWHM / 48 in standard
    # deviations), a width that falls over the span can ask for one interval
    # more than one that rises: the two sides then differ by the grid's share
    # of the error, well within 1e-5.
    model = c.LTEModel({"Ca": 1.0}, 1e4, 1e23, 1e-3)
    refs = {s: c.SlopingSpectrometer(s * 1e-12, intercept).calculate_spectrum(TINY_WL, model) for s in (1, -1)}
    assert np.abs(refs[1] - refs[-1]).max() <= 1e-5 * refs[1].max()
    bounds = {1e-8: 1e-5, -1e-8: 1e-5, 1e-10: 1e-7}
    for slope in (1e-8, -1e-8, 1e-10, 1e-14, 1e-16, -1e-16, 1e-300, -1e-300, 5e-324):
        y = c.SlopingSpectrometer(slope, intercept).calculate_spectrum(TINY_WL, model)
        near = [refs[s] for s in (1, -1) if s * slope > 0 or abs(slope) < 1e-200]
        assert min(np.abs(y - ref).max() / ref.max() for ref in near) <= bounds.get(slope, 1e-8), slope


def test_instrument_wider_than_any_grid_is_refused_by_its_size(demo_db):
    # A width of 1e300 nm over a 2 nm span: the span is 5e-300 standard
    # deviations, and the kernel out to 4.4 of them would hold some 1e303
    # samples at the step that resolves the lines.  Refused by the size guard
    # naming the kernel, never "nan".
    model = c.LTEModel({"Ca": 1.0}, 1e4, 1e23, 1e-3)
    with pytest.raises(ValueError) as err:
        c.SlopingSpectrometer(1e-3, 1e300).calculate_spectrum(TINY_WL, model)
    text = str(err.value)
    assert text.startswith("SlopingSpectrometer::calculate_spectrum: the instrument kernel would hold ")
    assert "nan" not in text
