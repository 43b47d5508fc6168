"""Aryelle's spectrum does not depend on where a line falls between pixels,
nor on how wide the lines are against its own Gaussian.

The instrument integrates the plasma on a fine grid that resolves both the
narrowest line and its own Gaussian (step at most sigma / 8 at the first
wavelength), not on the requested grid, whose pixels may be wider than the
lines.  Guards against the quadrature that read the requested grid's own
points only: a line narrower than the grid step counted once, several times
over or not at all, by where it fell between the pixels (a whole spectrum
could come out 0, with a zero Jacobian), and the last sample was always 0;
and against the one that took the model's fine grid alone: in a dense plasma
(broad lines) on coarse pixels its step was several sigma, the peaks tens of
per cent off and from about 8 sigma every sample 0.  Its weights (the
four-term approximation of the Gaussian, not scaled) summed to 7e-4 above 1.

Oracle: the continuous convolution of the plasma's radiance with the
instrument function (the Gaussian of standard deviation 6.3984e-5 lambda +
0.0033232 nm over +-4 sigma, exp in NumPy), on a 0.0005 nm grid of
calculate_irradiance over the requested range.  The plasma comes from the
project's demo database (NIST lines of seven elements) and, for the
derivatives, from the probe database of conftest.py.
"""

import numpy as np
import pytest

import _corvane as c
from cases import MODELS, check_every_derivative_family, linear_probe, make_model
from instrument_oracle import aryelle_oracle

SIGMA_SLOPE, SIGMA_INTERCEPT = 6.3984e-5, 0.0033232  # nm
ORACLE_STEP = 0.0005  # nm

# The demo's rock (demo/run_demo.py): mass ratios, K, m^-3, m.
BASALT = {"Si": 0.43, "Fe": 0.16, "Al": 0.15, "Ca": 0.13, "Mg": 0.08, "Na": 0.035, "K": 0.015}
SEVEN = {el: 1.0 for el in ("Na", "Mg", "Al", "Si", "K", "Ca", "Fe")}
CA_II_393 = 393.477665  # nm, vacuum


def basalt():
    return c.LTEModel(BASALT, 9000.0, 5e22, 1e-3)


def calcium(ne=1e23, length=1e-3):
    return c.LTEModel({"Ca": 1.0}, 1e4, ne, length)


def sigma_of(wl):
    return SIGMA_SLOPE * wl + SIGMA_INTERCEPT


def aryelle_end(model, wl):
    """The last point of the grid Aryelle integrates on: from wl[0] in whole
    steps of the model's fine step (the first spacing or the narrowest line's
    FWHM / samples per FWHM), at most sigma(wl[0]) / 8, to wl[-1] or past it."""
    step = min(wl[1] - wl[0], model.get_fine_grid_spacing(wl), sigma_of(wl[0]) / 8)
    return wl[0] + np.ceil((wl[-1] - wl[0]) / step) * step


def line_grid(centre, offset, step=0.02, half=100):
    """2 half + 1 points of this step about a line, the line `offset` of a step
    above the grid point nearest it."""
    return centre + (np.arange(-half, half + 1) - offset) * step


# (model, grid): pixels of 0.1 nm and 0.02 nm (the demo's), shifted by a
# fraction of a pixel, two separate windows, the whole range at 0.35 nm
# (where a line counted nowhere once left an all-zero spectrum), and a grid
# whose last sample sits on a line.
ORACLE_CASES = {
    "0.1 nm": (basalt, np.linspace(385.0, 400.0, 151)),
    "0.1 nm, shifted": (basalt, np.linspace(385.037, 400.037, 151)),
    "0.02 nm": (basalt, np.linspace(280.0, 290.0, 501)),
    "0.02 nm, shifted": (basalt, np.linspace(280.013, 290.013, 501)),
    "two windows": (basalt, np.concatenate([np.linspace(393.0, 398.0, 251), np.linspace(420.0, 425.0, 251)])),
    "Ca, 200-900 nm in 2001 points": (calcium, np.linspace(200.0, 900.0, 2001)),
    "Ca, ending on Ca II 393.48": (calcium, np.linspace(380.0, CA_II_393, 676)),
}


@pytest.mark.parametrize("case", ORACLE_CASES)
def test_spectrum_is_the_continuous_convolution(demo_db, case):
    make_model, wl = ORACLE_CASES[case]
    model = make_model()
    y = c.Aryelle().calculate_spectrum(wl, model)
    end = None
    if case.startswith("Ca, ending"):
        # The plasma is taken on the fine grid, whose last point lies up to
        # one of its steps past the last wavelength: with a line there, that
        # sliver counts.
        end = aryelle_end(model, wl)
        assert 0.0 < end - wl[-1] < 0.002
    ref = aryelle_oracle(model, wl, end, step=ORACLE_STEP)
    assert ref.max() > 0
    np.testing.assert_allclose(y, ref, rtol=0, atol=1e-3 * ref.max())
    if end is not None:
        assert y[-1] > 0.2 * y.max()  # the line's peak, half of its window inside the grid


SEVEN_AT = {
    # (temperature K, electron density m^-3, first and last wavelength nm, pixel nm, fine_samples_per_fwhm)
    "1e4 K, 1e23, 0.02 nm": (1e4, 1e23, 385.0, 400.0, 0.02, 5.0),
    "1e4 K, 1e23, 0.5 nm": (1e4, 1e23, 385.0, 400.0, 0.5, 5.0),
    "1e4 K, 1e24, 0.08 nm": (1e4, 1e24, 385.0, 400.0, 0.08, 5.0),
    "1e4 K, 1e24, 0.09 nm": (1e4, 1e24, 385.0, 400.0, 0.09, 5.0),
    "1e4 K, 1e24, 0.1 nm": (1e4, 1e24, 385.0, 400.0, 0.1, 5.0),
    "5000 K, 1e25, 0.2 nm": (5000.0, 1e25, 385.0, 400.0, 0.2, 5.0),
    "1e4 K, 1e25, 0.02 nm": (1e4, 1e25, 385.0, 400.0, 0.02, 5.0),
    "1e4 K, 1e25, 0.3 nm": (1e4, 1e25, 385.0, 400.0, 0.3, 5.0),
    "2e4 K, 1e25, 0.5 nm": (2e4, 1e25, 385.0, 400.0, 0.5, 5.0),
    "5058 K, 6.6e24, 0.3 nm, 780-846 nm": (5058.0, 6.6e24, 780.0, 846.0, 0.3, 5.0),
    "1e4 K, 1e23, 0.12 nm, fine grid = output grid": (1e4, 1e23, 385.0, 400.0, 0.12, 0.01),
}


@pytest.mark.parametrize("case", SEVEN_AT)
def test_dense_plasmas_on_coarse_pixels(demo_db, case):
    """Within 1e-3 of the continuous convolution (of the largest value) in
    dense and thin plasmas on pixels of 0.02-0.5 nm: the spectrum was 44 %
    high at 1e24 m^-3 on 0.1 nm pixels (-42 % and -54 % on 0.08 and 0.09 nm),
    0 everywhere at 1e25 m^-3 on pixels of 0.2 nm and more and on 0.12 nm
    pixels with the fine grid on the output grid (samples per FWHM 0.01, the
    setting for checking derivatives), with a finite loss and a zero
    Jacobian."""
    temperature, density, first, last, pixel, samples = SEVEN_AT[case]
    c.set_fine_samples_per_fwhm(samples)
    model = c.LTEModel(SEVEN, temperature, density, 1e-3)
    wl = np.linspace(first, last, int(round((last - first) / pixel)) + 1)
    y = c.Aryelle().calculate_spectrum(wl, model)
    ref = aryelle_oracle(model, wl, aryelle_end(model, wl), step=ORACLE_STEP)
    assert ref.max() > 0
    np.testing.assert_allclose(y, ref, rtol=0, atol=1e-3 * ref.max())
    if pixel >= 0.2:
        e = c.Experiment(c.L2Loss, model, c.Aryelle(), c.Spectrum(wl, 0.5 * y))
        J = c.get_jacobian(e)
        assert np.abs(J[:, 0]).max() > 0  # temperature (an optically thick plasma reads nothing else)


def test_flat_plasma_gives_back_its_own_value(demo_db):
    """An optically thick plasma radiates the blackbody, smooth on the scale of
    the instrument: away from the ends (4 sigma) each sample is the plasma's
    own value there (the weights were 7e-4 too large in sum)."""
    model = c.LTEModel(SEVEN, 1e4, 1e25, 1e3)
    wl = np.linspace(385.0, 400.0, 151)
    irr = model.calculate_irradiance(wl)
    x = np.linspace(385.0, 400.0, 30001)
    planck = np.array([c.blackbody_irradiance(v, 1e4) for v in x])
    np.testing.assert_allclose(model.calculate_irradiance(x), planck, rtol=1e-6)
    y = c.Aryelle().calculate_spectrum(wl, model)
    inner = (wl - wl[0] > 4 * sigma_of(wl)) & (wl[-1] - wl > 4 * sigma_of(wl))
    np.testing.assert_allclose(y[inner], irr[inner], rtol=1e-5)


@pytest.mark.parametrize("offset", [0.0, 0.25, 0.5])
@pytest.mark.parametrize("pixel", [0.01, 0.02])
def test_thin_line_keeps_its_area(demo_db, offset, pixel):
    """Doppler-only Ca II 393.48 nm in a thin column (about 0.005 nm wide, far
    from either end): the spectrum's area is the line's within 1e-4 (it was
    7e-4 above), wherever the line falls between the pixels.  The plasma is
    taken at 10 points per FWHM: at the default 5, the fine grid's own
    sampling of the line moves its area by up to about 1.5e-4 with its place
    between the fine points, on every instrument."""
    ion = "Ca II"
    c.set_stark_multipliers({ion: [0.0] * len(c.get_stark_multipliers()[ion])})
    c.set_fine_samples_per_fwhm(10.0)
    model = calcium(ne=1e23, length=1e-7)
    wl = line_grid(CA_II_393, offset, step=pixel, half=int(round(2.0 / pixel)))
    x = np.linspace(wl[0], wl[-1], int(np.ceil((wl[-1] - wl[0]) / ORACLE_STEP)) + 1)
    irr = model.calculate_irradiance(x)
    assert irr[0] == 0.0 and irr[-1] == 0.0  # nothing at the ends
    y = c.Aryelle().calculate_spectrum(wl, model)
    assert np.trapezoid(y, wl) == pytest.approx(np.trapezoid(irr, x), rel=1e-4)


@pytest.mark.parametrize("stark", [0.0, 1.0], ids=["Doppler only", "with Stark data"])
def test_line_area_does_not_depend_on_its_place_between_pixels(demo_db, stark):
    """Ca II 393.48 nm (thin, at 1e4 K) on a 0.02 nm grid: the area under the
    spectrum is the line's own area, whether the line sits on a pixel or a
    quarter or half of a pixel off it (once 4.21, 0.13 and 0 times it for the
    Doppler-only line).  The line is about 0.005 nm wide without its Stark
    width (multiplier 0), 0.01 nm with it at 1e23 m^-3."""
    ion = "Ca II"
    c.set_stark_multipliers({ion: [stark] * len(c.get_stark_multipliers()[ion])})
    model = calcium(ne=1e23, length=1e-7)
    x = np.linspace(CA_II_393 - 0.05, CA_II_393 + 0.05, 2001)
    irr = model.calculate_irradiance(x)
    fwhm = np.count_nonzero(irr > 0.5 * irr.max()) * (x[1] - x[0])
    assert fwhm < (0.006 if stark == 0.0 else 0.012)  # well below a pixel
    areas = []
    for offset in (0.0, 0.25, 0.5):
        wl = line_grid(CA_II_393, offset)
        x = np.linspace(wl[0], wl[-1], int(np.ceil((wl[-1] - wl[0]) / ORACLE_STEP)) + 1)
        true_area = np.trapezoid(model.calculate_irradiance(x), x)
        area = np.trapezoid(c.Aryelle().calculate_spectrum(wl, model), wl)
        assert area == pytest.approx(true_area, rel=1e-3), offset
        areas.append(area)
    assert max(areas) - min(areas) <= 1e-3 * max(areas)


def test_demo_grid_reads_the_spectrum_of_a_fine_grid(demo_db):
    """The demo's case on its 0.02 nm grid equals the same case on a 0.001 nm
    grid read at the same wavelengths (once 30 % of the maximum apart, and
    Si I 288.16 nm 63 % too high)."""
    model = basalt()
    coarse = np.linspace(200.0, 900.0, 35001)
    fine = np.linspace(200.0, 900.0, 700001)
    y = c.Aryelle().calculate_spectrum(coarse, model)
    y_fine = c.Aryelle().calculate_spectrum(fine, model)
    np.testing.assert_allclose(y, y_fine[::20], rtol=0, atol=1e-3 * y_fine.max())


def test_an_emitting_plasma_has_a_spectrum_and_derivatives(demo_db):
    """Calcium at 1e4 K on 2001 points over 200-900 nm (0.35 nm pixels): the
    spectrum, its Jacobian and the gradient of a loss are not zero (they were
    zero everywhere, and a least-squares fit stopped at its first step)."""
    model = calcium()
    wl = np.linspace(200.0, 900.0, 2001)
    y = c.Aryelle().calculate_spectrum(wl, model)
    assert y.max() > 0.01 * model.calculate_irradiance(np.linspace(393.3, 393.7, 801)).max()
    measured = c.Aryelle().calculate_spectrum(wl, calcium(ne=8e22))
    e = c.Experiment(c.L2Loss, model, c.Aryelle(), c.Spectrum(wl, measured))
    J = c.get_jacobian(e)
    assert np.all(np.abs(J[:, :3]).max(axis=0) > 0)  # temperature, electron_density, length
    g = c.get_gradients(e)
    assert g["temperature"] != 0.0 and g["electron_density"] != 0.0


# (temperature K, electron density m^-3) of the seven elements; windows away
# from strong lines just outside them (a window computed alone does not see
# the wings of lines beyond its ends).
WINDOW_STATES = [(1e4, 1e23), (6000.0, 1e20), (3000.0, 1e19)]
WINDOWS = [np.linspace(393.0, 398.0, 251), np.linspace(420.0, 425.0, 251)]


@pytest.mark.parametrize("instrument", ["aryelle", "generic"])
@pytest.mark.parametrize("state", WINDOW_STATES, ids=["1e4 K", "6000 K", "3000 K"])
def test_windows_together_equal_each_window_alone(demo_db, state, instrument):
    model = c.LTEModel(SEVEN, state[0], state[1], 1e-3)
    inst = c.Aryelle() if instrument == "aryelle" else c.GenericSpectrometer(0.03, 0.005)
    together = inst.calculate_spectrum(np.concatenate(WINDOWS), model)
    start = 0
    for wl in WINDOWS:
        alone = inst.calculate_spectrum(wl, model)
        part = together[start : start + wl.size]
        start += wl.size
        inner = (wl - wl[0] > 4 * sigma_of(wl)) & (wl[-1] - wl > 4 * sigma_of(wl))
        assert alone.max() > 0
        np.testing.assert_allclose(part[inner], alone[inner], rtol=0, atol=1e-3 * alone.max())


# ---------------------------------------------------------------- derivatives on a coarse grid

# Pixels of 0.5 nm, wider than the probe database's lines; the first step,
# 0.004 nm, fixes the fine grid under fd_settings (step = the first spacing),
# so that it does not move with the parameters.
COARSE_WL = np.concatenate([[462.0, 462.004], np.linspace(462.5, 478.0, 32)])


@pytest.fixture
def coarse_settings(fd_settings):
    c.set_database_path(fd_settings)
    c.load_databases(0)


# Pixels of 0.5 nm throughout, in a plasma of 10 times the probe's electron
# densities (1e24 m^-3 and about): broader lines, and no first step to fix the
# fine grid, whose step is then the instrument's own (sigma / 8 at 462 nm), as
# fixed as the first step is.  The model's fine step alone (20 FWHM under
# fd_settings, 6 to 10 sigma here) gave a spectrum and derivatives far off or
# zero.
DENSE_WL = np.linspace(462.0, 478.0, 33)


def denser(model, factor=10.0):
    for name in model.get_parameter_names():
        if name.endswith("electron_density"):
            model.set_parameter(name, factor * model.get_parameter(name))
    return model


@pytest.mark.parametrize("dense", [False, True], ids=["first step 0.004 nm", "0.5 nm pixels, 1e25 m^-3"])
@pytest.mark.parametrize("model_kind", MODELS)
def test_every_derivative_family_on_pixels_wider_than_the_lines(coarse_settings, model_kind, dense):
    """Jacobian columns against central differences; the gradient as J^T of
    the probe's dL/dy; the A_ki and Stark gradients as the products with that
    dL/dy and against central differences in single lines."""
    wl = DENSE_WL if dense else COARSE_WL
    sigma = np.where(np.random.default_rng(7).random(wl.size) < 0.5, -1.0, 1.0)
    e, cm = linear_probe(denser(make_model(model_kind)) if dense else model_kind, "aryelle", sigma, wl)
    assert e.plasma_model.get_minimum_voigt_fwhm(wl) < 0.5 * (wl[3] - wl[2])
    if dense:
        assert e.plasma_model.get_fine_grid_spacing(wl) > 6 * sigma_of(wl[0])
    check_every_derivative_family(e, cm, sigma, model_kind, "aryelle")


@pytest.mark.parametrize("road", ["class", "flat"])
def test_a_grid_too_large_for_the_gaussian_names_its_step(demo_db, road):
    """200 nm to 60 um at sigma(200 nm) / 8: about 3e7 points, refused before
    anything is allocated, saying that the step is the instrument's."""
    model = calcium(ne=1e25)
    wl = np.array([200.0, 300.0, 60000.0])
    if road == "class":
        call, name = lambda: c.Aryelle().calculate_spectrum(wl, model), "Aryelle::calculate_spectrum"
    else:
        e = c.Experiment(c.L2Loss, model, c.Aryelle(), c.Spectrum(wl, np.ones(3)))
        call, name = lambda: c.compute_loss(e), "compute_loss"
    with pytest.raises(ValueError) as info:
        call()
    text = str(info.value)
    assert text.startswith(f"{name}: the fine grid would hold 29677421 points, more than the limit")
    assert "Aryelle's standard deviation at the first wavelength (0.0161 nm) / 8" in text
    # Aryelle's width is fixed: what to do is a narrower range per call, (2^24 - 1) steps of sigma / 8.
    assert text.endswith(f"; at this step a call can span at most {int((2**24 - 1) * 0.01612 / 8)} nm: split the range")
