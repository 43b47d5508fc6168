"""Spectrum and the four instruments, checked against independent NumPy evaluations."""

import math

import numpy as np
import pytest

import _corvane as cv
from plasma_oracle import kernel_extent, voigt

SIGMA_PER_FWHM = 1.0 / 2.3548200450309493
CCDS = [(240.1, 342.2, 0.15), (382.1, 469.3, 0.20), (474.0, 906.5, 0.61)]


# ---------------------------------------------------------------- NumPy oracles


def interp_uniform(y, x0, step, x):
    """Linear interpolation on a uniform grid, extrapolating from the end intervals."""
    t = (np.asarray(x) - x0) / step
    k = np.clip(np.trunc(t), 0, y.size - 2).astype(int)
    f = t - k
    return (1 - f) * y[k] + f * y[k + 1]


def generic_grid(model, wl, sigma, gamma):
    """The model's fine grid over wl, its step also at most the instrument's
    Voigt FWHM / 48 (the approximation of the line widths, from the Gaussian
    and the Lorentzian FWHM)."""
    f_g, f_l = 2.3548200450309493 * sigma, 2.0 * gamma
    bound = (0.5343 * f_l + math.sqrt(0.2169 * f_l * f_l + f_g * f_g)) / 48
    fine = model.build_fine_wavelength_grid(wl)
    if bound < fine[1] - fine[0]:
        fine = np.arange(math.ceil((wl[-1] - wl[0]) / bound) + 1) * bound + wl[0]
    return fine


def generic_oracle(model, wl, sigma, gamma):
    fine = generic_grid(model, wl, sigma, gamma)
    irr = model.calculate_irradiance(fine)
    step = fine[1] - fine[0]
    e = int(math.ceil(kernel_extent(sigma, gamma, cv.get_accuracy()) / step))
    kern = voigt((np.arange(2 * e + 1) - e) * step, sigma, gamma)
    kern /= kern.sum()
    # Linear convolution through NumPy's own FFT, centred on the signal.
    n_full = irr.size + kern.size - 1
    full = np.fft.irfft(np.fft.rfft(irr, n_full) * np.fft.rfft(kern, n_full), n_full)
    conv = np.maximum(full[e : e + irr.size], 0.0)
    return interp_uniform(conv, fine[0], step, wl), fine, irr


def sloping_grid(model, wl, slope, intercept):
    """The transformed grid's wavelengths: uniform in v(lambda) = ln(sigma(lambda)
    / sigma_0) / a, standard deviations from wl[0] (sigma = a lambda + b,
    sigma_0 = sigma(wl[0])), from 0 to v(wl[-1]), its wavelength step
    sigma(lambda) dv at most the model's fine step min(first spacing, narrowest
    FWHM / fine_samples_per_fwhm) anywhere, and dv at most the instrument's
    FWHM in v (2.3548 standard deviations) / 48."""
    a, b = slope / 2.3548200450309493, intercept / 2.3548200450309493
    step = min(wl[1] - wl[0], model.get_fine_grid_spacing(wl))
    s0, s1 = a * wl[0] + b, a * wl[-1] + b
    v1 = np.log(s1 / s0) / a
    intervals = max(math.ceil(v1 / min(step / max(s0, s1), 2.3548200450309493 / 48)), 1)
    dv = v1 / intervals
    return (s0 * np.exp(a * np.arange(intervals + 1) * dv) - b) / a, dv


def sloping_oracle(model, wl, slope, intercept):
    """The Sloping rule in NumPy: the plasma on the transformed grid, times
    d lambda / dv, linear convolution (np.convolve, zeros beyond the grid) with
    the unit Gaussian of v sampled at dv out to its extent and centred on a
    sample, divided by d lambda / dv, read by a forward cursor."""
    a, b = slope / 2.3548200450309493, intercept / 2.3548200450309493
    lam, dv = sloping_grid(model, wl, slope, intercept)
    irr = model.calculate_irradiance(lam)
    h = math.ceil(kernel_extent(1.0, 0.0, cv.get_accuracy()) / dv)
    g = np.exp(-0.5 * (np.arange(-h, h + 1) * dv) ** 2)
    g /= g.sum()
    z = np.convolve((a * lam + b) * irr, g)[h : h + lam.size] / (a * lam + b)
    c = np.minimum(np.searchsorted(lam[1:], wl, side="left"), lam.size - 2)
    f = (wl - lam[c]) / (lam[c + 1] - lam[c])
    return (1 - f) * z[c] + f * z[c + 1], lam, irr


def aryelle_grid(model, wl):
    """The grid Aryelle integrates on: from wl[0] in steps of the model's fine
    step (the first spacing or the narrowest line's FWHM / samples per FWHM),
    at most sigma(wl[0]) / 8, past the last wavelength."""
    sigma0 = 6.3984e-5 * wl[0] + 0.0033232
    step = min(wl[1] - wl[0], model.get_fine_grid_spacing(wl), sigma0 / 8)
    return np.arange(max(int(np.ceil((wl[-1] - wl[0]) / step)), 1) + 1) * step + wl[0]


def trapezoid_weights(n):
    c = np.ones(n)
    c[[0, -1]] = 0.5
    return c


def aryelle_oracle(model, wl):
    """Each sample: the trapezoid rule over the Aryelle grid's points strictly
    inside +-4 sigma of it, of the Gaussian exp(-x^2 / 2 sigma^2) times the
    irradiance, divided by the same rule's integral of the Gaussian alone over
    the window on the grid taken on past its ends."""
    fine = aryelle_grid(model, wl)
    step = (fine[-1] - fine[0]) / (fine.size - 1)
    irr = model.calculate_irradiance(fine)
    out = np.zeros(wl.size)
    for i in range(wl.size):
        sigma = 6.3984e-5 * wl[i] + 0.0033232
        j = np.arange(
            np.floor((wl[i] - 4 * sigma - fine[0]) / step) - 1, np.ceil((wl[i] + 4 * sigma - fine[0]) / step) + 2
        )
        x = fine[0] + j * step
        j = j[np.abs(x - wl[i]) < 4 * sigma].astype(int)
        g = np.exp(-0.5 * ((wl[i] - (fine[0] + j * step)) / sigma) ** 2)
        real = (j >= 0) & (j < fine.size)
        if np.count_nonzero(real) > 1:
            out[i] = (
                (g[real] * trapezoid_weights(np.count_nonzero(real))) @ irr[j[real]] / (g @ trapezoid_weights(j.size))
            )
    return out


# ---------------------------------------------------------------- fixtures


@pytest.fixture
def model(loaded_db):
    return cv.LTEModel({"Ca": 0.6, "Na": 0.4}, 10000.0, 1e23, 1e-3)


@pytest.fixture
def line_centre(model):
    """Wavelength of the strongest line of the fixture model inside 300..800 nm."""
    lines = model.get_lines(np.linspace(300.0, 800.0, 11))
    return max(lines, key=lambda t: t[2])[1]


def assert_close(y, ref, rtol=1e-9):
    scale = np.max(np.abs(ref))
    assert scale > 0
    np.testing.assert_allclose(y, ref, rtol=0, atol=rtol * scale)


# ---------------------------------------------------------------- Spectrum


@pytest.mark.parametrize(
    "wl, irr, text",
    [
        (np.zeros(3), np.zeros(4), "Wavelength and irradiance arrays must have the same size"),
        (np.zeros((2, 2)), np.zeros(4), "Arrays must be 1-dimensional"),
        (1.0, np.zeros(1), "Arrays must be 1-dimensional"),
        (np.zeros(2), np.zeros((2, 1)), "Arrays must be 1-dimensional"),
    ],
)
def test_spectrum_constructor_checks(wl, irr, text):
    with pytest.raises(RuntimeError) as err:
        cv.Spectrum(wl, irr)
    assert str(err.value) == f"Spectrum: {text}"


def test_spectrum_converts_and_copies():
    s = cv.Spectrum([1, 2, 3], [4, 5, 6])
    assert s.wavelengths.dtype == np.float64
    np.testing.assert_array_equal(s.wavelengths, [1.0, 2.0, 3.0])
    np.testing.assert_array_equal(s.irradiance, [4.0, 5.0, 6.0])
    w = s.wavelengths
    w[0] = 99.0
    assert s.wavelengths[0] == 1.0 and s.wavelengths is not s.wavelengths
    src = np.arange(10.0)
    s2 = cv.Spectrum(src[::2], src[::-1][:5])  # strided and reversed views
    src[:] = -1.0
    np.testing.assert_array_equal(s2.wavelengths, [0, 2, 4, 6, 8])
    np.testing.assert_array_equal(s2.irradiance, [9, 8, 7, 6, 5])
    empty = cv.Spectrum(np.zeros(0), np.zeros(0))
    assert empty.wavelengths.size == 0 and empty.irradiance.size == 0
    with pytest.raises(TypeError):
        cv.Spectrum(["a", "b"], [1.0, 2.0])
    with pytest.raises(TypeError):
        cv.Spectrum(wavelengths=[1.0], irradiance=[1.0])


def test_spectrum_setters():
    s = cv.Spectrum(np.arange(5.0), np.zeros(5))
    s.irradiance = np.ones(10)  # lengths may differ after assignment
    assert s.irradiance.size == 10 and s.wavelengths.size == 5
    s.wavelengths = np.arange(20.0)[::-4]
    np.testing.assert_array_equal(s.wavelengths, [19, 15, 11, 7, 3])
    with pytest.raises(RuntimeError, match="^Spectrum.wavelengths: Array must be 1-dimensional$"):
        s.wavelengths = np.ones((3, 1))
    with pytest.raises(RuntimeError, match="^Spectrum.irradiance: Array must be 1-dimensional$"):
        s.irradiance = np.ones((2, 2))
    np.testing.assert_array_equal(s.wavelengths, [19, 15, 11, 7, 3])


# ---------------------------------------------------------------- classes, properties, docstrings


def test_instrument_classes():
    with pytest.raises(TypeError, match=r"^_corvane\.Instrument: No constructor defined!$"):
        cv.Instrument()
    for obj in (cv.GenericSpectrometer(0.05, 0.01), cv.Aryelle(), cv.ChemCam(), cv.SlopingSpectrometer(1.5e-4, 7.8e-3)):
        assert isinstance(obj, cv.Instrument)
    assert not hasattr(cv.Instrument, "calculate_spectrum")  # registered on each concrete class
    with pytest.raises(TypeError):
        cv.GenericSpectrometer(sigma=0.05, gamma=0.01)
    s = cv.SlopingSpectrometer(fwhm_slope=1.5e-4, fwhm_intercept=7.8e-3)
    assert (s.fwhm_slope, s.fwhm_intercept) == (1.5e-4, 7.8e-3)
    c = cv.ChemCam()
    assert c.scale_vio == 1.0 and c.scale_visnir == 1.0
    c.scale_vio = -2.5
    assert c.scale_vio == -2.5
    g = cv.GenericSpectrometer(0.05, 0.01)
    g.sigma = 1
    assert g.sigma == 1.0 and isinstance(g.sigma, float)
    with pytest.raises(TypeError):
        g.gamma = "wide"


@pytest.mark.parametrize(
    "obj, summary",
    [
        (cv.Spectrum, "Container for spectroscopic data with wavelength-intensity pairs."),
        (cv.Instrument, "Abstract base class for spectroscopic instrument models."),
        (cv.GenericSpectrometer, "Generic spectrometer model with configurable Voigt line broadening."),
        (cv.Aryelle, "Aryelle spectrometer model with instrument-specific characteristics."),
        (cv.ChemCam, "ChemCam spectrometer model for the Mars Science Laboratory rover."),
        (cv.SlopingSpectrometer, "Spectrometer with wavelength-dependent Gaussian broadening."),
        (
            cv.ChemCam.scale_vio,
            "Relative scale factor for the VIO CCD (382.1–469.3 nm). UV is the reference (implicitly 1.0).",
        ),
        (
            cv.ChemCam.scale_visnir,
            "Relative scale factor for the VISNIR CCD (474.0–906.5 nm). UV is the reference (implicitly 1.0).",
        ),
    ],
)
def test_docstring_summaries(obj, summary):
    assert obj.__doc__.split("\n")[0] == summary


# ---------------------------------------------------------------- GenericSpectrometer


@pytest.mark.parametrize("sigma, gamma", [(0.05, 0.0), (0.03, 0.01), (0.2, 0.05)])
def test_generic_matches_numpy_convolution(model, line_centre, sigma, gamma):
    wl = np.linspace(line_centre - 3.0, line_centre + 3.0, 601)
    y = cv.GenericSpectrometer(sigma, gamma).calculate_spectrum(wl, model)
    ref, _, _ = generic_oracle(model, wl, sigma, gamma)
    assert y.dtype == np.float64 and y.shape == wl.shape
    assert_close(y, ref)


def test_generic_preserves_area_away_from_ends(model, line_centre):
    wl = np.linspace(line_centre - 4.0, line_centre + 4.0, 1601)
    y = cv.GenericSpectrometer(0.08, 0.002).calculate_spectrum(wl, model)
    fine = model.build_fine_wavelength_grid(wl)
    irr = model.calculate_irradiance(fine)
    area_in = np.sum(irr) * (fine[1] - fine[0])
    assert np.trapezoid(y, wl) == pytest.approx(area_in, rel=2e-3)


def test_generic_accepts_lists_and_column_arrays(model, line_centre):
    inst = cv.GenericSpectrometer(0.05, 0.01)
    wl = np.linspace(line_centre - 1.0, line_centre + 1.0, 51)
    ref = inst.calculate_spectrum(wl, model)
    np.testing.assert_array_equal(inst.calculate_spectrum(list(wl), model), ref)
    np.testing.assert_array_equal(inst.calculate_spectrum(wl[:, None], model), ref)
    with pytest.raises(TypeError):
        inst.calculate_spectrum(np.column_stack([wl, wl]), model)
    with pytest.raises(TypeError):
        inst.calculate_spectrum(wl, None)
    with pytest.raises(TypeError):
        inst.calculate_spectrum(wavelengths=wl, model=model)


# ---------------------------------------------------------------- SlopingSpectrometer


@pytest.mark.parametrize(
    "n, slope, intercept",
    [
        (37, 1.5e-4, 7.8e-3),  # an output grid coarser than the lines
        (64, 2e-3, 0.01),  # a wide instrument: the kernel reaches past the ends
        (9, -1e-5, 0.02),  # a width that falls with the wavelength
    ],
)
def test_sloping_matches_formula(model, line_centre, n, slope, intercept):
    wl = np.linspace(line_centre - 0.4, line_centre + 0.4, n)
    y = cv.SlopingSpectrometer(slope, intercept).calculate_spectrum(wl, model)
    ref, lam, _ = sloping_oracle(model, wl, slope, intercept)
    assert lam.size > 3 * n  # the transformed grid resolves the lines, not the output grid
    assert_close(y, ref, rtol=1e-10)


def test_sloping_narrower_than_the_fine_step_reads_the_plasma(model, line_centre):
    # An instrument of 1e-6 nm against lines of 0.01 nm: its grid resolves it
    # (dv at most 2.3548 / 48 standard deviations), and the spectrum is the
    # plasma itself, but at the two end samples, where the plasma beyond the
    # grid counts as 0: they keep the kernel's half on the grid, its centre
    # sample included.
    wl = np.linspace(line_centre - 0.4, line_centre + 0.4, 9)
    y = cv.SlopingSpectrometer(1e-8, 1e-7).calculate_spectrum(wl, model)
    lam, du = sloping_grid(model, wl, 1e-8, 1e-7)
    assert du <= 2.3548200450309493 / 48 and np.all(np.isfinite(y))
    plasma = model.calculate_irradiance(wl)
    assert_close(y[1:-1], plasma[1:-1], rtol=1e-6)
    g = np.exp(-0.5 * (np.arange(-200, 201) * du) ** 2)
    np.testing.assert_allclose(y[[0, -1]], g[200:].sum() / g.sum() * plasma[[0, -1]], rtol=1e-4)


def test_sloping_preserves_area(model, line_centre):
    wl = np.linspace(line_centre - 3.0, line_centre + 3.0, 3000)
    y = cv.SlopingSpectrometer(1.5e-4, 0.05).calculate_spectrum(wl, model)
    fine = model.build_fine_wavelength_grid(wl)
    area_in = np.sum(model.calculate_irradiance(fine)) * (fine[1] - fine[0])
    assert np.trapezoid(y, wl) == pytest.approx(area_in, rel=1e-2)


# ---------------------------------------------------------------- Aryelle


@pytest.mark.parametrize("points", [80, 12])
def test_aryelle_matches_trapezoid_quadrature(model, line_centre, points):
    """On an uneven grid that resolves the instrument and on one of about 0.05 nm
    steps: the quadrature runs over the fine grid, the last sample included."""
    wl = np.sort(line_centre + np.random.default_rng(3).uniform(-0.3, 0.3, points))
    y = cv.Aryelle().calculate_spectrum(wl, model)
    assert y[-1] > 0.0
    assert_close(y, aryelle_oracle(model, wl), rtol=1e-12)


@pytest.mark.parametrize("wl, expect", [(np.zeros(0), []), (np.array([300.0]), [0.0])])
def test_aryelle_short_grids_give_zeros(model, wl, expect):
    np.testing.assert_array_equal(cv.Aryelle().calculate_spectrum(wl, model), expect)


def test_aryelle_preserves_area(model, line_centre):
    """The spectrum's area is the plasma's, less what the instrument function
    carries past either end: about sigma / sqrt(2 pi) times the plasma there
    (4.5 % of the peak at either end here, an area of 1.3e-3).  The weights'
    sum was 7e-4 above 1, which once hid that loss."""
    wl = np.linspace(line_centre - 2.0, line_centre + 2.0, 8001)
    y = cv.Aryelle().calculate_spectrum(wl, model)
    irr = model.calculate_irradiance(wl)
    sigma = 6.3984e-5 * wl[[0, -1]] + 0.0033232
    beyond = sigma @ irr[[0, -1]] / np.sqrt(2 * np.pi)
    assert np.trapezoid(y, wl) == pytest.approx(np.trapezoid(irr, wl) - beyond, rel=1e-4)


# ---------------------------------------------------------------- ChemCam


def chemcam_grid():
    edges = [lo for lo, hi, _ in CCDS] + [hi for lo, hi, _ in CCDS]
    return np.unique(np.concatenate([np.linspace(230.0, 910.0, 3401), edges]))


@pytest.fixture
def chemcam_case(model):
    wl = chemcam_grid()
    per_ccd = []
    for lo, hi, fwhm in CCDS:
        inside = (wl >= lo) & (wl <= hi)
        ref = cv.GenericSpectrometer(fwhm * SIGMA_PER_FWHM, 0.0).calculate_spectrum(wl[inside], model)
        per_ccd.append((inside, ref))
    return wl, per_ccd


def test_chemcam_detectors_and_gaps(model, chemcam_case):
    wl, per_ccd = chemcam_case
    y = cv.ChemCam().calculate_spectrum(wl, model)
    covered = np.zeros(wl.size, bool)
    for inside, ref in per_ccd:
        np.testing.assert_array_equal(y[inside], ref)
        covered |= inside
    assert np.all(y[~covered] == 0.0)
    for edge in [240.1, 342.2, 382.1, 469.3, 474.0, 906.5]:  # inclusive bounds
        assert covered[np.searchsorted(wl, edge)]
    assert not covered[np.searchsorted(wl, 360.0)] and not covered[np.searchsorted(wl, 471.0)]


@pytest.mark.parametrize("vio, visnir", [(2.0, 1.0), (1.0, 0.5), (-1.0, 3.0)])
def test_chemcam_scales(model, chemcam_case, vio, visnir):
    wl, per_ccd = chemcam_case
    c = cv.ChemCam()
    c.scale_vio, c.scale_visnir = vio, visnir
    y = c.calculate_spectrum(wl, model)
    for (inside, ref), scale in zip(per_ccd, (1.0, vio, visnir)):
        np.testing.assert_array_equal(y[inside], ref * scale)


def test_chemcam_single_sample_detector(model):
    # One sample on the VIO detector: simulated on [lambda, lambda + FWHM], value at lambda.
    wl = np.array([300.0, 301.0, 400.0, 600.0, 601.0])
    y = cv.ChemCam().calculate_spectrum(wl, model)
    pair = np.array([400.0, 400.0 + 0.20])
    ref = cv.GenericSpectrometer(0.20 * SIGMA_PER_FWHM, 0.0).calculate_spectrum(pair, model)[0]
    assert y[2] == ref


# ---------------------------------------------------------------- errors (rulings)

ALL = [
    ("GenericSpectrometer", lambda: cv.GenericSpectrometer(0.05, 0.01)),
    ("SlopingSpectrometer", lambda: cv.SlopingSpectrometer(1.5e-4, 7.8e-3)),
    ("ChemCam", lambda: cv.ChemCam()),
    ("Aryelle", lambda: cv.Aryelle()),
]


@pytest.mark.parametrize("name, make", ALL)
@pytest.mark.parametrize(
    "wl, text",
    [
        ([300.0, np.nan, 302.0], "is not finite"),
        ([300.0, np.inf], "is not finite"),
        ([300.0, 302.0, 301.0], "strictly ascending"),
        ([300.0, 300.0, 301.0], "strictly ascending"),
    ],
)
def test_bad_grids_raise_value_error(model, name, make, wl, text):
    with pytest.raises(ValueError, match=f"^{name}::calculate_spectrum: .*{text}"):
        make().calculate_spectrum(np.array(wl), model)


@pytest.mark.parametrize("name, make", ALL)
def test_calculate_spectrum_arguments(model, name, make):
    inst = make()
    wl = [392.0, 393.0, 394.0, 395.0]  # a list, inside a ChemCam detector
    y = inst.calculate_spectrum(wl, model)
    assert isinstance(y, np.ndarray) and y.dtype == np.float64 and y.shape == (4,) and y.flags.writeable
    assert "corvane::PlasmaModel" in type(inst).calculate_spectrum.__doc__  # registered before PlasmaModel
    with pytest.raises(TypeError):
        inst.calculate_spectrum(wavelengths=wl, model=model)  # positional only
    with pytest.raises(TypeError):
        inst.calculate_spectrum(wl, None)
    with pytest.raises(TypeError):
        inst.calculate_spectrum(wl, inst)


@pytest.mark.parametrize("name, make", ALL[:3])
@pytest.mark.parametrize("wl", [[], [300.0]])
def test_short_grids_raise_value_error(model, name, make, wl):
    with pytest.raises(ValueError, match=f"^{name}::calculate_spectrum: .*at least two points, got {len(wl)}$"):
        make().calculate_spectrum(np.array(wl), model)


@pytest.mark.parametrize(
    "sigma, gamma, text",
    [
        (0.0, 0.01, "sigma must be finite and positive, got 0"),
        (-0.1, 0.01, "sigma must be finite and positive, got -0.1"),
        (np.nan, 0.01, "sigma must be finite and positive, got nan"),
        (np.inf, 0.0, "sigma must be finite and positive, got inf"),
        (0.05, -0.01, "gamma must be finite and non-negative, got -0.01"),
        (0.05, np.nan, "gamma must be finite and non-negative, got nan"),
    ],
)
def test_generic_bad_widths_raise_at_use(model, sigma, gamma, text):
    inst = cv.GenericSpectrometer(0.05, 0.01)
    inst.sigma, inst.gamma = sigma, gamma  # setters stay unchecked
    with pytest.raises(ValueError) as err:
        inst.calculate_spectrum(np.linspace(300, 301, 11), model)
    assert str(err.value) == "GenericSpectrometer::calculate_spectrum: " + text


@pytest.mark.parametrize(
    "slope, intercept, text",
    [
        (0.0, 0.01, "fwhm_slope must be finite and non-zero, got 0"),
        (np.nan, 0.01, "fwhm_slope must be finite and non-zero, got nan"),
        (-1e-5, 0.0035, "at 400 nm"),  # negative at the last wavelength only
        (1e-4, -0.035, "at 300 nm"),  # negative at the first wavelength only
    ],
)
def test_sloping_bad_widths_raise_at_use(model, slope, intercept, text):
    inst = cv.SlopingSpectrometer(slope, intercept)
    with pytest.raises(ValueError, match="^SlopingSpectrometer::calculate_spectrum: .*" + text):
        inst.calculate_spectrum(np.linspace(300, 400, 11), model)


def test_size_guard_names_the_size(model):
    inst = cv.GenericSpectrometer(1e7, 0.0)  # a kernel of far more than 2^24 fine samples
    with pytest.raises(
        ValueError,
        match=r"^GenericSpectrometer::calculate_spectrum: the instrument kernel would "
        r"hold \d+ points, more than the limit of 16777216 \(2\^24\): its "
        r"half-width of 4e\+07 nm .* fine-grid step of [0-9.e-]+ nm; wavelengths "
        r"are in nm; use a first spacing of the requested wavelengths of at least 4.77 nm$",
    ):
        inst.calculate_spectrum(np.linspace(300, 301, 11), model)


@pytest.mark.parametrize("name, make", [ALL[0], ALL[2]])
def test_missing_ion_reaches_python_as_index_error(loaded_db, name, make):
    # Refused before the fine grid's narrowest-line search would look the ion up.
    model = cv.LTEModel({"Fe": 1.0}, 10000.0, 1e23, 1e-3)  # the fixture database has no iron
    with pytest.raises(IndexError, match=f"^{name}::calculate_spectrum: element 'Fe' has no ionisation energy"):
        make().calculate_spectrum(np.linspace(300.0, 301.0, 11), model)
