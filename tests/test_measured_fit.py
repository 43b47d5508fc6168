"""The guide's fit and the helpers that read its result (docs/fitting-a-measured-spectrum.md, sections 7, 8, 11 and
12), from corvane_measured: `fit`, `design`, `values`, `standard_errors`, `undetermined`, `summary`, `row`,
`divisor`, `digits`, `unknown_lines` and `intervals`. First the faults that each ended in a hang, a result without a
word or a refusal in the module's words; then each helper's promise under the inputs users get wrong (Hypothesis,
with the kit of promises.py). The tests that run the module use test_guide_helpers' window (a simulated soil over
278-282 nm) and the page's own files; the others (pure NumPy) are marked slow, so that the sanitizer pass leaves them
out."""

import contextlib
import io
import itertools
import json
import os
import re
import warnings
from types import SimpleNamespace

import numpy as np
import pytest
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st
from scipy.signal import find_peaks

import _corvane
import test_guide_helpers
import truth
from corvane_measured import (
    RATIOS,
    air_to_vacuum,
    ascending,
    design,
    digits,
    divisor,
    fit,
    intervals,
    noise,
    read,
    row,
    standard_errors,
    summary,
    undetermined,
    unknown_lines,
    values,
)
from corvane_measured.checks import _scatters
from corvane_measured.fitting import _line_width
from fresh_interpreter import run_script
from promises import axes, finite, kept, printed_by, spoiled_arguments, spoiled_number
from test_docs import ROOT

window = test_guide_helpers.window  # the fixture: the page's fit and counts of a simulated soil over 278-282 nm

TRUTH = (9500.0, 2.5e22, 2e-4)  # the window's plasma: T in K, n_e in m^-3, length in m
FREE = ["temperature", "electron_density", "length", "Mg"]
SIMULATED = dict(x=np.linspace(278.0, 282.0, 400), scale=1e-9, baseline=500.0)  # the window's, as it builds it


def on_the_window(examples):
    """The settings of a property test that runs the module: `examples` examples (each costs a fit or a Jacobian) in
    the profile "ci", as many more as the profile draws more (twenty times in "long"), with the demo database of a
    fixture of the test (function scope), as loaded for the test: no example changes it."""
    quiet = [*settings.default.suppress_health_check, HealthCheck.function_scoped_fixture]
    return settings(max_examples=examples * settings.default.max_examples // 50, suppress_health_check=quiet)


def shifted(instrument, pixels):
    """The window's counts with every line `pixels` pixels to the red (below 0: to the blue) of where its axis puts
    them, and their noise."""
    x, step = SIMULATED["x"], SIMULATED["x"][1] - SIMULATED["x"][0]
    plasma = _corvane.LTEModel(RATIOS, *TRUTH)
    y = SIMULATED["baseline"] + SIMULATED["scale"] * instrument.calculate_spectrum(x - pixels * step, plasma)
    return y, np.sqrt(y)


# --- a hang ----------------------------------------------------------------------------------------------------

# A sigma of 0, -0 or 5e-324 at one pixel. At the first, design never returned: NumPy's SVD of the Jacobian divided
# by it ran on, and Ctrl-C did not stop it; at another it ended in LinAlgError ("SVD did not converge"). fit refused
# it, in its own words; design now refuses it in the same check.
ZERO_NOISE = {
    "0 at the first pixel": (0.0, 0),
    "-0 at the first pixel": (-0.0, 0),
    "5e-324 at the first pixel": (5e-324, 0),
    "0 at pixel 100": (0.0, 100),
    "-0 at pixel 100": (-0.0, 100),
    "5e-324 at pixel 100": (5e-324, 100),
}

# design on each case of ZERO_NOISE (given as JSON), in a process of its own, which a hang cannot keep: what it said.
DESIGN_ON_ZERO_NOISE = r"""
import json, os, sys
import numpy as np
import _corvane as cv
from corvane_measured import RATIOS, design
from test_docs import ROOT

cv.set_database_path(os.path.join(ROOT, "demo", "database"))
cv.load_databases(0)
cv.set_accuracy(1e-5)
cv.set_fine_samples_per_fwhm(5.0)
instrument = cv.GenericSpectrometer(0.0114, 0.0125)
plasma = cv.LTEModel(RATIOS, 9500.0, 2.5e22, 2e-4)
x = np.linspace(278.0, 282.0, 400)
sigma = np.sqrt(500.0 + 1e-9 * instrument.calculate_spectrum(x, plasma)) / 1e-9  # counts' noise over the scale
said = {}
for case, (value, pixel) in json.loads(sys.argv[1]).items():
    given = sigma.copy()
    given[pixel] = value
    try:
        design(x, given, ["temperature", "Mg"], plasma, instrument)
        said[case] = "returned"
    except Exception as refusal:
        said[case] = f"{type(refusal).__name__}: {refusal}"
print(json.dumps(said))
"""


@pytest.fixture(scope="module")
def design_on_zero_noise():
    """What design said of each case of ZERO_NOISE, within a minute (it takes a few seconds)."""
    return run_script(DESIGN_ON_ZERO_NOISE, args=[json.dumps(ZERO_NOISE)], timeout=60.0)


@pytest.mark.parametrize("case", ZERO_NOISE)
def test_design_and_fit_refuse_a_noise_of_zero_alike(design_on_zero_noise, window, case):
    """design refuses such a sigma before NumPy sees it, in the words of fit, which the same check makes."""
    fit, x, y, sigma, instrument = window
    value, pixel = ZERO_NOISE[case]
    if value == 0.0:
        words = rf"sigma\[{pixel}\] \({x[pixel]:.4f} nm\) is {value:g} \(1 of 400 are not finite and above 0\): "
    else:
        words = r"sigma falls to 4.94066e-324(?: and weight reaches 1)?, against .*: chi2 in that noise overflows"
    assert re.match(r"ValueError: design: " + words, design_on_zero_noise[case]), design_on_zero_noise[case]
    given = sigma.copy()
    given[pixel] = value
    with pytest.raises(ValueError, match=r"fit: " + words):
        fit(x, y, given, instrument, ["temperature", "Mg"], TRUTH)


# --- a result without a word: lines far from the model's ----------------------------------------------------------

PAGE_FILES = {
    "ultraviolet": "demo/measured/soil_spectra_249-291nm.csv",
    "violet": "demo/measured/soil_spectra_385-400nm.csv",
}
PAGE_QUIET = {"ultraviolet": (289.0, 290.0), "violet": (397.5, 398.1)}  # the page's stretches with few lines
PAGE_INSTRUMENT = {"ultraviolet": (0.0114, 0.0125), "violet": (0.0226, 0.0013)}  # sections 6 and 9 (sigma, gamma)


@pytest.fixture(scope="module")
def page_spectra():
    """{stretch: (air, counts, sigma)}: the page's files read, put in order, and their noise read over their stretch
    with few lines, as sections 1, 2 and 5 do, the axis left in air."""
    found = {}
    for stretch, path in PAGE_FILES.items():
        with contextlib.redirect_stdout(io.StringIO()):
            air, counts = ascending(*read(os.path.join(ROOT, path)))
        low, high = PAGE_QUIET[stretch]
        found[stretch] = air, counts, noise(counts, (air > low) & (air < high))[0]
    return found


# The page's fits on its windows (stretch, window in nm, free, start), the axis left in air (section 3 skipped), or
# in vacuum but not recalibrated (section 4 skipped): on air, the fit of section 8 gave T 14,090 K and n_e
# 3.1e24 m^-3 with chi2/dof 14 times as large, and nothing said, then was refused as lines farther than a FWHM; the
# shift fitted names air; in vacuum its lines sit within the wander the page shows, and the fit goes on.
AXES = {
    "section 8, 276-290 nm": ("ultraviolet", (276.0, 290.0), FREE[:3] + ["Mg", "Al", "Si"], (1e4, 1e23, 1e-3)),
    "section 12, the Si I lines, 249.5-253.5 nm": (
        "ultraviolet",
        (249.5, 253.5),
        ["temperature", "length", "Si"],
        (1e4, 2.5e22, 1e-3),
    ),
    "section 11, the violet stretch": ("violet", (385.0, 400.0), FREE[:3] + ["Al", "Ca", "Si"], (1e4, 1e23, 1e-3)),
}


@pytest.mark.parametrize("case", AXES)
@pytest.mark.parametrize("axis", ["air", "vacuum, not recalibrated"])
def test_fit_refuses_lines_far_from_the_models_and_takes_the_wander_of_a_calibration(demo_db, page_spectra, case, axis):
    """In air, the fitted shift puts y's lines 0.086-0.125 nm (9-10 pixels) to the blue of the model's, near the
    shift between air and vacuum wavelengths there; in vacuum, not recalibrated, within the wander the page shows.
    The fit takes the shift up, and its note says by how much, which way, and what to do."""
    stretch, (low, high), free, start = AXES[case]
    air, counts, sigma = page_spectra[stretch]
    wl = air if axis == "air" else air_to_vacuum(air)
    window = (wl >= low) & (wl <= high)
    instrument = _corvane.GenericSpectrometer(*PAGE_INSTRUMENT[stretch])
    call = lambda k, **options: fit(wl[window], counts[window, k], sigma[window, k], instrument, free, start, **options)  # noqa: E731
    for k in range(counts.shape[1]):
        if axis == "air":
            blue = r"^shift \+(0\.\d+) nm \(\+(\d+\.\d) pixel\)[:,] .*x in air\? "
            with warnings.catch_warnings():  # a bend of the calibration's is flagged too: not asked here
                warnings.simplefilter("ignore")
                notes = call(k, max_nfev=3).notes  # the fitted shift after a few steps: a full fit ends there too
            said = [re.match(blue, note) for note in notes]
            assert any(said), notes
            nm, pixels = map(float, next(s for s in said if s).groups())
            assert 0.08 < nm < 0.13 and 8.0 < pixels < 11.0, notes
        else:
            assert call(k, max_nfev=1).nfev == 1  # not refused: one evaluation shows it


@pytest.mark.parametrize("pixels", [-8, 8, -3, 0, 3])
def test_fit_refuses_simulated_lines_8_pixels_off_and_takes_them_3_pixels_off(window, pixels):
    """The window's lines 8 pixels (0.08 nm) to the red or the blue of the model's: taken up, and noted, by 8.0
    pixels. 3 pixels (0.03 nm, the wander of the page's calibration) or none: the fit goes on."""
    fit, x, _, _, instrument = window
    y, sigma = shifted(instrument, pixels)
    y = y + np.random.default_rng(pixels + 8).normal(0.0, sigma)
    if abs(pixels) == 8:
        side, sign = ("red", "-") if pixels > 0 else ("blue", r"\+")
        notes = fit(x, y, sigma, instrument, FREE, TRUTH, max_nfev=3).notes  # read at the end point of a few steps
        # 0.08 nm, 0.97 times the air-vacuum shift at 282.5 nm: air, or beyond a FWHM, as the stretch tells
        said = rf"(y's lines sit 0.080\d nm \(8.0 pixels\) to the {side} of|shift {sign}0.08 nm \({sign}8.0 pixel\))"
        assert any(re.match(said, n) for n in notes), notes
    else:
        assert fit(x, y, sigma, instrument, FREE, TRUTH, max_nfev=1).nfev == 1


# The violet window cut to 4.2 nm of 0.003 nm pixels (385-389.2 nm): y's strongest line, Fe I 386.10 at these
# plasmas, sits 0.39 nm from Si II 385.71, the strongest of the plasma fit reads the offset against (1e4 K, 1e22
# m^-3). Before, the correlation paired the two and fit refused the lines as 0.39 nm to the red, farther than a FWHM.
# {case: (T in K, n_e in m^-3, g, the axis as given (of the vacuum one), what fit does: None, goes on; else notes)}
VIOLET_PLASMAS = {
    "9000 K, 4.9e22 m^-3, the axis 0.2 pixel off": (9003.0, 4.86e22, 3.1, lambda x: x + 0.0006, None),
    "8100 K, 2.1e22 m^-3, the axis 0.15 pixel off": (8136.0, 2.09e22, 12.2, lambda x: x - 0.00045, None),
    "9400 K, 6.9e22 m^-3, the axis 0.3 pixel off": (9408.0, 6.88e22, 2.7, lambda x: x + 0.001, None),
    "9000 K, 4.9e22 m^-3, air wavelengths": (9003.0, 4.86e22, 3.1, truth.to_air, r"^shift \+0\.1\d* nm .*x in air\?"),
}


@pytest.mark.parametrize("case", VIOLET_PLASMAS)
def test_fit_reads_the_offset_whichever_line_is_strongest(demo_db, case):
    temperature, density, g, axis, refused = VIOLET_PLASMAS[case]
    x, widths = np.arange(1400) * 0.003 + 385.0, (0.0085, 0.0009)  # a FWHM of 0.022 nm, 7.5 pixels
    y = truth.measured(x=x, g=g, plasma=(temperature, density, 2e-4), instrument=widths, spectra=1).counts[:, 0]
    call = (axis(x), y, np.sqrt(g * y), _corvane.GenericSpectrometer(*widths), FREE[:3] + ["Al", "Ca"], TRUTH)
    if refused:  # taken up by the fitted shift, and noted
        notes = fit(*call).notes
        assert any(re.match(refused, note) for note in notes), notes
    else:
        assert fit(*call, max_nfev=1).nfev == 1  # not refused: one evaluation shows it


# --- the width of y's lines, which fit holds against the narrowest its instrument draws ------------------------------

# {case: (profile of FWHM 1 at u, FWHM in pixels, lines each side of a taller one: their offsets in FWHMs)}
LINE_WIDTHS = {
    "Gaussian, 1.2 pixels": (lambda u: np.exp(-4.0 * np.log(2.0) * u**2), 1.2, ()),
    "Gaussian, 4 pixels": (lambda u: np.exp(-4.0 * np.log(2.0) * u**2), 4.0, ()),
    "Lorentzian, 3 pixels": (lambda u: 1.0 / (1.0 + 4.0 * u**2), 3.0, ()),
    "Gaussian, 6 pixels, two on a taller one's wings": (lambda u: np.exp(-4.0 * np.log(2.0) * u**2), 6.0, (-1.1, 1.3)),
    "Lorentzian, 8 pixels, two on a taller one's wings": (lambda u: 1.0 / (1.0 + 4.0 * u**2), 8.0, (-1.2, 1.5)),
}


@pytest.mark.parametrize("case", LINE_WIDTHS)
def test_the_width_of_ys_lines_is_their_fwhm(case):
    """Lines of a known FWHM, ten strong ones alone (centred anywhere on a pixel) and, in some cases, weaker ones on
    the wings of a taller one, on a baseline, with noise: `_line_width` reads their FWHM, to 15 %, or more (a line
    of 1.2 pixels caught between two pixels shows 2 at most); the lines on wings, narrowed there, leave it alone."""
    profile, fwhm, wings = LINE_WIDTHS[case]
    rng = np.random.default_rng(len(case))
    u = np.arange(4000.0)
    centres = 200.0 + 350.0 * np.arange(10) + rng.uniform(-0.5, 0.5, 10)
    y = 500.0 + sum(rng.uniform(5e3, 2e4) * profile((u - c) / fwhm) for c in centres)
    y += sum(3e3 * profile((u - centres[0] - k * fwhm) / fwhm) for k in wings)
    y += rng.normal(0.0, np.sqrt(y) * 0.5)
    assert fwhm / 1.15 < _line_width(y) < max(1.15 * fwhm, 2.0), _line_width(y)


# --- refusals in the module's words: a start below its bounds, ratios the module cannot take ------------------------

BELOW = (
    r"outside its bounds \(\S+, \S+\)(?: \(T and n_e swapped\?\))?: a start is \(T in K, n_e in m\^-3, length in m\)"
)
RATIO = r": the element's ratio, one number, finite and above 0 \(only the proportions count\)$"
LOADED = r"an element the loaded database does not have: it has lines of Al, Ca, Fe, K, Mg, Na, Si; element symbols"

# What fit is given besides the window's correct call, and its refusal. Each ended in the module's words
# ("LTEModel::get_lines: temperature must be finite and > 0 (in K), got -10000", "...: no element gives up
# electrons at T = 0.001 K ...", "...: element ratio Mg must be finite and >= 0, got nan", "... 'Xx' is not an element
# symbol ...", IndexError "element 'Ti' has no ionisation energy or levels ... in the loaded database").
MODULES_WORDS = {
    "T -1e4 K": (
        dict(start=(-1e4, 2.5e22, 2e-4)),
        r"fit: the start \(-10000.0, 2.5e\+22, 0.0002\) has temperature -10000, fitted, " + BELOW,
    ),
    "T 0.001 K": (
        dict(start=(1e-3, 2.5e22, 2e-4)),
        r"fit: the start \(0.001, 2.5e\+22, 0.0002\) has temperature 0.001, fitted, " + BELOW,
    ),
    "T 0.001 K, held": (
        dict(start=(1e-3, 2.5e22, 2e-4), free=["Mg"]),
        r"fit: the start .* has temperature 0.001, held, " + BELOW,
    ),
    "n_e 1e-300": (
        dict(start=(9500.0, 1e-300, 2e-4)),
        r"fit: the start .* has electron_density 1e-300, fitted, " + BELOW,
    ),
    "a negative length": (
        dict(start=(9500.0, 2.5e22, -2e-4)),
        r"fit: the start .* has length -0.0002, fitted, " + BELOW,
    ),
    "a length of -0, held": (
        dict(start=(9500.0, 2.5e22, -0.0), free=["Mg"]),
        r"fit: the start .* has length -0, held, " + BELOW,
    ),
    "a ratio of NaN, fitted": (dict(ratios=RATIOS | {"Mg": np.nan}), r"fit: ratios\['Mg'\] is nan" + RATIO),
    "a ratio of NaN, held": (dict(ratios=RATIOS | {"Ca": np.nan}), r"fit: ratios\['Ca'\] is nan" + RATIO),
    "a negative ratio": (dict(ratios=RATIOS | {"Fe": -0.04}), r"fit: ratios\['Fe'\] is -0.04" + RATIO),
    "a ratio of 0": (dict(ratios=RATIOS | {"K": 0.0}), r"fit: ratios\['K'\] is 0.0" + RATIO),
    "a ratio of text": (dict(ratios=RATIOS | {"K": "0.015"}), r"fit: ratios\['K'\] is '0.015'" + RATIO),
    "a ratio of 1e300, held": (  # found by test_fit_keeps_its_promise: the module's IndexError
        dict(ratios=RATIOS | {"Al": 1e300}),
        r"fit: ratios\['Al'\] is 1e\+300, held, outside its bounds \(1e-06, 1000.0\): only the ratios' proportions",
    ),
    "a shift of NaN to hold": (
        dict(shift=np.nan),
        r"fit: shift is nan.*: the axis's offset to hold, in nm, one finite",
    ),
    "a stretch of 0.5 to hold": (dict(stretch=0.5), r"fit: stretch is 0.5.*: the axis's stretch to hold, one finite"),
    "not an element": (dict(ratios=RATIOS | {"Xx": 0.01}), r"fit: ratios names 'Xx', " + LOADED),
    "an element miscased": (dict(ratios={"fe": 0.04, "Mg": 0.01}), r"fit: ratios names 'fe', " + LOADED),
    "an element the database lacks": (dict(ratios=RATIOS | {"Ti": 0.01}), r"fit: ratios names 'Ti', " + LOADED),
    "no element": (
        dict(ratios={}, free=["temperature"]),
        r"fit: ratios is \{\}: the model's elements and their ratios",
    ),
}


@pytest.mark.parametrize("case", MODULES_WORDS)
def test_fit_refuses_a_start_below_its_bounds_and_ratios_before_the_module_sees_them(window, case):
    fit, x, y, sigma, instrument = window
    given, match = MODULES_WORDS[case]
    inputs = dict(x=x, y=y, sigma=sigma, instrument=instrument, free=FREE, start=TRUTH) | given
    with pytest.raises(ValueError, match=match):
        fit(**inputs)


@pytest.mark.parametrize("held", [dict(shift=0.0, stretch=0.0), dict(stretch=0.0), dict(shift=0.003), dict()])
def test_fit_holds_the_axis_as_it_holds_any_parameter(window, held):
    """shift and stretch given hold the axis there, as a name left out of free holds a parameter: the result's x
    holds the fitted ones after the baseline's coefficients, and their errors are None where held. The window's
    lines lie on x: fitted (the shift, or both), they come back 0 within 3 of their errors."""
    fit, x, _, sigma, instrument = window
    result = fit(x, noisy(window, 1), sigma, instrument, FREE, TRUTH, **held)
    fitted = [name for name in ("shift", "stretch") if name not in held]
    assert result.x.size == len(FREE) + 1 + 4 + len(fitted)
    for name in ("shift", "stretch"):
        value, error = getattr(result, name), getattr(result, f"{name}_error")
        if name in held:
            assert value == held[name] and error is None
        elif "shift" not in held:  # a shift held off the truth: the stretch takes up what it can
            assert abs(value) < 3.0 * error, (name, value, error)
    np.testing.assert_allclose(result.axis, x + result.shift + result.stretch * (x - 0.5 * (x[0] + x[-1])))


# What fit and design are given that is not a number, besides the window's correct call, and their refusal.
NOT_NUMBERS = {
    "fit, free a name": (
        "fit",
        dict(free="temperature"),
        r"fit: free is 'temperature': a list of the parameters to fit, of temperature, electron_density, length and",
    ),
    "fit, an instrument of widths": (
        "fit",
        dict(instrument=(0.0114, 0.0125)),
        r"fit: instrument is \(0.0114, 0.0125\): one of the module's instruments, _corvane.GenericSpectrometer",
    ),
    "fit, bounds of a list": (
        "fit",
        dict(bounds=[(3e3, 3e4)]),
        r"fit: bounds is \[\(3000.0, 30000.0\)\]: \{name: \(lo",
    ),
    "fit, a degree of 1e300": (
        "fit",
        dict(degree=1e300),
        r"fit: 400 of 400 pixels have a weight other than 0, no more",
    ),
    "fit, x to 1e300 nm": (
        "fit",
        dict(x=np.r_[SIMULATED["x"][:-1], 1e300]),
        r"fit: the module refuses x \(278 to 1e\+300 nm, 400 pixels\) with this instrument: GenericSpectrometer::",
    ),
    "design, free a misspelt name": (
        "design",
        dict(free=["temprature"]),
        r"design: free names 'temprature', which the model does not have: its parameters are temperature, ",
    ),
    "design, nothing free": ("design", dict(free=[]), r"design: free names nothing to fit: its parameters are temp"),
    "design, a name twice": ("design", dict(free=["Mg", "Mg"]), r"design: free names 'Mg' more than once: name each"),
    "design, a start for a plasma": (
        "design",
        dict(plasma=TRUTH),
        r"design: plasma is \(9500.0, 2.5e\+22, 0.0002\): one of the module's models at the state to ask about",
    ),
    "design, an instrument of widths": ("design", dict(instrument=(0.0114, 0.0125)), r"design: instrument is \(0.01"),
    "design, x of one pixel": ("design", dict(x=[280.0], sigma=1.0), r"design: x is \[280.0\]: the wavelength of"),
}


@pytest.mark.parametrize("case", NOT_NUMBERS)
def test_fit_and_design_refuse_in_their_own_words_what_is_not_a_number(window, case):
    """Before: a str taken for a list of its letters, pybind11's "incompatible function arguments" (an instrument of
    widths, a start for a plasma), AttributeError (bounds of a list), the module's words (x to 1e300 nm), "'temprature'
    is not in list". (A degree of 1e300 fit refused already, as a baseline of more coefficients than pixels, all 301
    digits of their number written out: now the degree too.)"""
    fit, x, y, sigma, instrument = window
    helper, given, match = NOT_NUMBERS[case]
    if helper == "fit":
        inputs = dict(x=x, y=y, sigma=sigma, instrument=instrument, free=FREE, start=TRUTH) | given
        call = lambda: fit(**inputs)  # noqa: E731
    else:
        plasma = _corvane.LTEModel(RATIOS, *TRUTH)
        inputs = dict(x=x, sigma=sigma / 1e-9, free=FREE, plasma=plasma, instrument=instrument) | given
        call = lambda: design(**inputs)  # noqa: E731
    with pytest.raises(ValueError, match=match):
        call()


def test_design_takes_sigma_as_one_number(window):
    """sigma as one number weighs as the array of it, bit for bit (before: "'float' object is not subscriptable",
    found by test_design_keeps_its_promise), as fit takes it."""
    _, x, _, _, instrument = window
    plasma, one = _corvane.LTEModel(RATIOS, *TRUTH), 2.25e10  # 22.5 counts over the scale of 1e-9
    found, expected = (
        design(x, one, FREE, plasma, instrument),
        design(x, np.full(x.size, one), FREE, plasma, instrument),
    )
    assert all(np.array_equal(a, b) for a, b in zip(found, expected))


# --- fit and design keep their promise ------------------------------------------------------------------------


def noisy(window, seed):
    """The window's counts with a Gaussian draw of their noise (seed)."""
    _, _, y, sigma, _ = window
    return y + np.random.default_rng(seed).normal(0.0, sigma)


@st.composite
def spoiled_fit_calls(draw, x, y, sigma):
    """(name, arguments): a correct call of fit on the window (x, y, sigma, weight 1, degree 3, start the truth, the
    page's ratios), with one argument as users get it wrong: x, y, sigma, weight or degree (spoiled_arguments), one
    value of start, one ratio, or an element that is none of the database's."""
    arguments = {"x": x, "y": y, "sigma": sigma, "weight": 1.0, "degree": 3}
    kind = draw(st.sampled_from(["arrays", "start", "ratio", "element"]))
    if kind == "arrays":
        return draw(spoiled_arguments(arguments))
    if kind == "start":
        k = draw(st.integers(0, 2))
        start = list(TRUTH)
        start[k] = draw(spoiled_number(TRUTH[k]))
        return "start", arguments | {"start": start}
    if kind == "ratio":
        element = draw(st.sampled_from(sorted(RATIOS)))
        return "ratios", arguments | {"ratios": RATIOS | {element: draw(spoiled_number(RATIOS[element]))}}
    return "ratios", arguments | {"ratios": RATIOS | {draw(st.sampled_from(["Xx", "fe", "Ti", "", 26, None])): 0.01}}


@st.composite
def maybe_spoiled(draw, arguments):
    """(None, arguments) of a correct call, or as often (name, arguments) with one spoiled (spoiled_arguments)."""
    return draw(spoiled_arguments(arguments)) if draw(st.booleans()) else (None, arguments)


def consistent(result, x, y, sigma, weight, free):
    """Fails unless `result` is a fit of free on these pixels that keeps its promise: every number finite, chi2 twice
    the cost and the sum of the squared residual, which is weight (lines + baseline - y) / sigma, dof the pixels
    that count less the parameters (1 or more), on_bound among the fitted names."""
    x, y = np.asarray(x, dtype=float), np.asarray(y, dtype=float)
    weight, sigma = (np.broadcast_to(np.asarray(v, dtype=float), x.shape) for v in (weight, sigma))
    finite([result.chi2, result.x, result.fun, result.jac, result.baseline, result.lines])
    assert result.chi2 == 2.0 * result.cost and result.chi2 == pytest.approx(np.sum(result.fun**2), rel=1e-9)
    assert result.dof == np.count_nonzero(weight) - result.x.size >= 1
    assert result.names == list(free) and set(result.on_bound) <= set(free)
    assert result.baseline.shape == result.lines.shape == x.shape
    expected = weight * (result.lines + result.baseline - y) / sigma
    np.testing.assert_allclose(result.fun, expected, rtol=1e-9, atol=1e-9 * np.abs(expected).max())


@pytest.mark.filterwarnings("ignore:fit. :UserWarning")  # a warning in fit's own words: a promise kept
@on_the_window(100)
@given(data=st.data())
def test_fit_keeps_its_promise(window, data):
    """fit of the window with one argument spoiled (a few evaluations: what it returns is a result however far it
    got) returns a result that keeps its promise, or refuses in its own words, naming the argument; where it warns
    (a sigma or a weight far from y's noise and 1), in its own words."""
    fit, x, _, sigma, instrument = window
    name, arguments = data.draw(spoiled_fit_calls(x, noisy(window, 0), sigma))
    arguments = {"start": TRUTH, "ratios": RATIOS} | arguments
    found = kept("fit", lambda: fit(instrument=instrument, free=FREE, max_nfev=4, **arguments), name)
    if found is not None:
        consistent(found, arguments["x"], arguments["y"], arguments["sigma"], arguments["weight"], FREE)


@on_the_window(10)
@given(seed=st.integers(0, 2**32 - 1), free=st.sampled_from([FREE, ["temperature", "Mg"], ["length", "Fe"]]))
def test_fit_started_at_the_truth_ends_near_it(window, seed, free):
    """A fit started at the truth of the simulated soil, with a draw of its noise, ends within 5 of its standard
    errors of the truth, in a chi2/dof of 1 (400 pixels: 1 within 0.25 is more than 3 standard deviations)."""
    fit, x, _, sigma, instrument = window
    result = fit(x, noisy(window, seed), sigma, instrument, free, TRUTH)
    assert result.success and result.on_bound == [] and 0.75 < result.chi2 / result.dof < 1.25
    truth = dict(zip(["temperature", "electron_density", "length"], TRUTH)) | RATIOS
    off = np.log([values(result)[name] / truth[name] for name in free])
    error = standard_errors(result)[0][: len(free)]
    assert np.all(np.abs(off) < 5.0 * error), (off, error)


@on_the_window(60)
@given(data=st.data())
def test_design_keeps_its_promise(window, data):
    """design at the window's truth, its noise (one, or one for each pixel) or x spoiled: errors finite and above
    0 (inf only where a singular value's inverse square is no double), singular values descending, right singular
    vectors orthonormal, and errors in proportion to the noise; or a refusal in its own words, naming the
    argument."""
    _, x, _, sigma, instrument = window
    plasma = _corvane.LTEModel(RATIOS, *TRUTH)
    each = sigma / SIMULATED["scale"]  # the counts' noise in the spectrum's units
    correct = {"x": x, "sigma": data.draw(st.sampled_from([each, float(np.median(each))]))}
    name, arguments = data.draw(spoiled_arguments(correct))
    found = kept("design", lambda: design(arguments["x"], arguments["sigma"], FREE, plasma, instrument), name)
    if found is not None:
        error, s, vt = found
        assert error.shape == s.shape == (len(FREE) + 1,) and vt.shape == (s.size, s.size)
        assert np.all(error > 0.0) and np.all(np.isfinite(error) | (s.min() < 1e-154))
        assert np.all(np.diff(s) <= 0.0) and s[-1] >= 0.0
        np.testing.assert_allclose(vt @ vt.T, np.eye(s.size), atol=1e-12)
        doubled = 2.0 * np.minimum(np.asarray(arguments["sigma"], dtype=float), 1e300)  # within the doubles
        twice = design(arguments["x"], doubled, FREE, plasma, instrument)[0]
        if np.all(doubled < 2e300):
            np.testing.assert_allclose(twice, 2.0 * error, rtol=1e-9)


# --- what reads a fit's result: standard_errors, values, undetermined, summary, row, divisor ----------------------


@st.composite
def jacobians(draw, columns):
    """(jac, traded, single): a Jacobian of `columns` columns and of a scale from 1e-300 to 1e155 (the extremes of a
    noise far above or below y's), whose right singular vectors are the columns' own but among `traded` (none, or
    two or more): there, one direction, in which each of them moves by 1 / sqrt(len(traded)), is one the data do not
    see (a singular value of 0, or 1e-13 of the largest); `single` the singular value of each column outside."""
    rows = columns + draw(st.integers(0, 20))
    rng = np.random.default_rng(draw(st.integers(0, 2**32 - 1)))
    traded = sorted(draw(st.sets(st.integers(0, columns - 1), max_size=columns)))
    traded = traded if len(traded) > 1 else []
    scale = 10.0 ** draw(st.floats(-300.0, 155.0))
    single = scale * np.array(draw(st.lists(st.floats(1e-2, 1.0), min_size=columns, max_size=columns)))
    v = np.eye(columns)
    if traded:
        signs = rng.choice([-1.0, 1.0], len(traded)) / np.sqrt(len(traded))
        basis = np.linalg.qr(np.column_stack([signs, rng.normal(size=(len(traded), len(traded) - 1))]))[0]
        v[np.ix_(traded, traded)] = basis
        single[traded[0]] = draw(st.sampled_from([0.0, 1e-13])) * single.max()  # the direction not seen
    u = np.linalg.qr(rng.normal(size=(rows, columns)))[0]
    return (u * single) @ v.T, traded, single


@st.composite
def results(draw, with_fe=True):
    """A result as fit leaves it (a SimpleNamespace, as test_guide_helpers builds them): parameters of a model
    (T, n_e, the length, ratios within their bounds; Fe among them where `with_fe`), some of them fitted, a
    scale and a baseline of up to 4 coefficients, a Jacobian of `jacobians`, some fitted ones on a bound, chi2 from
    0, dof from 1."""
    elements = ["Fe", "Mg", "Al", "Si", "Ca"] if with_fe else ["Mg", "Al", "Si", "Ca"]
    value = {"temperature": draw(st.floats(3e3, 3e4)), "electron_density": draw(st.floats(1e20, 1e25))}
    value |= {"length": draw(st.floats(1e-7, 0.1))} | {e: draw(st.floats(1e-6, 1e3)) for e in elements}
    names = draw(st.lists(st.sampled_from(sorted(value)), min_size=1, max_size=len(value) - 1, unique=True))
    coefficients = draw(st.integers(0, 4))
    jac, traded, single = draw(jacobians(len(names) + 1 + coefficients))
    x = np.r_[np.log([value[name] for name in names]), draw(st.floats(-50.0, 50.0)), np.zeros(coefficients)]
    ratios = {e: value[e] for e in elements}
    plasma = SimpleNamespace(
        electron_density=value["electron_density"], get_parameter=lambda name: value[name], element_ratio=ratios
    )
    on_bound = draw(st.lists(st.sampled_from(names), unique=True, max_size=2)) if draw(st.booleans()) else []
    chi2, dof = draw(st.sampled_from([0.0, 1.0, 95.0, 4.0 * 95.0, 1e12])), draw(st.sampled_from([1, 95, 10**6]))
    return SimpleNamespace(
        x=x, jac=jac, names=names, on_bound=on_bound, chi2=chi2, dof=dof, plasma=plasma, success=draw(st.booleans())
    )


@pytest.mark.slow
@given(jac=jacobians(5), on_bound=st.sets(st.integers(0, 4)), chi2=st.floats(0.0, 1e4), dof=st.integers(1, 1000))
@example(jac=(1e-200 * np.eye(5), [], 1e-200 * np.ones(5)), on_bound=set(), chi2=1.0, dof=1)
@example(jac=(1e160 * np.eye(5), [], 1e160 * np.ones(5)), on_bound=set(), chi2=1.0, dof=1)
def test_standard_errors_keep_their_promise(jac, on_bound, chi2, dof):
    """NaN exactly on a bound, inf exactly for the parameters that trade along the direction the data do not see
    (where their errors are small beside that trade: a Jacobian of 1e3 or more, chi2/dof 100 or less), the other
    columns the error of their own singular value, and correlations of -1 to 1, NaN in the rows of NaN and inf:
    whatever the Jacobian's scale (before, one beyond 1e+-154 squared its singular values out of the doubles: errors
    of 0 or inf, and NumPy's "invalid value" on dividing by them)."""
    jac, traded, single = jac
    names = [f"p{i}" for i in range(jac.shape[1])]
    bound = sorted(on_bound)
    result = SimpleNamespace(x=np.zeros(jac.shape[1]), jac=jac, names=names, on_bound=[names[i] for i in bound])
    result.chi2, result.dof = chi2, dof
    error, correlation = standard_errors(result)
    assert np.array_equal(np.flatnonzero(np.isnan(error)), bound), error
    unseen = [i for i in traded if i not in bound]
    assert set(np.flatnonzero(np.isinf(error))) <= set(unseen), error
    if single.max() >= 1e3 and chi2 / dof <= 100.0:
        assert np.array_equal(np.flatnonzero(np.isinf(error)), unseen), error
    alone = [i for i in range(error.size) if i not in traded and i not in bound]
    np.testing.assert_allclose(error[alone], 1.0 / single[alone], rtol=1e-9)
    known = np.isfinite(error)
    assert np.isnan(correlation[~known]).all() and np.isnan(correlation[:, ~known]).all()
    determined = correlation[np.ix_(known, known)]
    np.testing.assert_allclose(determined, determined.T, atol=1e-12)
    np.testing.assert_allclose(np.diag(determined), 1.0, rtol=1e-9)
    assert np.all(np.abs(determined) <= 1.0 + 1e-9)


# How summary writes that a parameter is not determined.
NOT_DETERMINED = {"temperature": "T not determined", "electron_density": "n_e not determined"}
NOT_DETERMINED |= {"length": "L not determined", "Fe": "but Fe is not determined"}


@pytest.mark.slow
@given(result=results(), lowest=st.sampled_from([None, 0.5, 1.0]), spoil=st.booleans(), data=st.data())
@example(  # chi2 0 and a direction not seen: undetermined scaled its inf error by 0, NumPy's "invalid value"
    result=SimpleNamespace(
        x=np.log([9600.0, 3e-4, 0.01, 1.0]), jac=np.diag([1.0, 1.0, 0.0, 1.0]), names=["temperature", "length", "Mg"],
        on_bound=[], chi2=0.0, dof=95, success=True, plasma=SimpleNamespace(
            electron_density=2.5e22, get_parameter={"temperature": 9600.0, "length": 3e-4, "Mg": 0.01, "Fe": 0.04}.get,
            element_ratio={"Mg": 0.01, "Fe": 0.04},
        ),
    ),
    lowest=None, spoil=False, data=None,
)  # fmt: skip
def test_what_reads_a_result_keeps_its_promise(result, lowest, spoil, data):
    """values, undetermined, summary and row of a drawn result: each returns what it promises, or refuses in its own
    words; row given a `lowest` spoiled (not one number, above 0) refuses it, naming it, before printing."""
    p = values(result)
    assert set(p) == set(result.names) | {"temperature", "length"} and all(v > 0.0 for v in finite(list(p.values())))
    assert all(p[n] == np.exp(result.x[k]) for k, n in enumerate(result.names))
    error = standard_errors(result)[0][: len(result.names)]
    scaled = [e if np.isinf(e) else e * np.sqrt(result.chi2 / result.dof) for e in error]  # inf whatever chi2
    unknown = undetermined(result)
    assert list(unknown) == [n for n, e in zip(result.names, scaled) if not e < 1.0], (unknown, scaled)
    assert all(np.isnan(e) == (n in result.on_bound) for n, e in unknown.items()), unknown
    text = summary(result)
    chi2 = f"chi2/dof {result.chi2 / result.dof:.0f}"
    if result.on_bound:
        assert text == f"on a bound: {', '.join(result.on_bound)}; {chi2}; no other number of it is a result"
    else:
        assert text.startswith("T ") and text.endswith(chi2) and "nan" not in text, text
        assert all(NOT_DETERMINED.get(n, f"{n}/Fe not determined") in text for n in unknown), (text, unknown)
    given = lowest if lowest is None else lowest * result.chi2 + 1.0
    if spoil:
        given = data.draw(spoiled_number(1.0))
    _, said = printed_by(lambda: kept("row", lambda: row("fit", result, given), "lowest"))
    valid = given is None or isinstance(given, (int, float, np.floating)) and not isinstance(given, bool)
    valid = valid and (given is None or 0.0 < given < np.inf)
    assert bool(said) == valid, (given, said)
    if said:
        assert said.count("\n") == 1 and said.startswith(f"{'fit':28s}"), said
        assert f" {digits(result.chi2 / result.dof, 3)} " in said, said


@pytest.mark.slow
@given(result=results(with_fe=False), helper=st.sampled_from(["summary", "row", "values"]))
def test_a_result_without_fe_is_refused_by_what_writes_ratios_to_it(result, helper):
    """summary and row (divisor) refuse a model without Fe in their own words, before printing (but summary of a fit
    that ends on a bound, which writes no ratio); values takes it."""
    call = {"summary": lambda: summary(result), "row": lambda: row("fit", result), "values": lambda: values(result)}
    found, said = printed_by(lambda: kept(helper, call[helper], "Fe"))
    assert said == "" and (found is None) == (helper == "row" or helper == "summary" and not result.on_bound)
    assert kept("fit", lambda: divisor("fit", result), "Fe") is None


@pytest.mark.slow
def test_row_keeps_a_blank_between_its_columns():
    """A 1-sigma T of 100 % or more fills its 7 columns (here of a fit of chi2 0, which scales no error up, so that T
    is determined): before, chi2/dof ran into it ("0100.00%")."""
    jac = test_guide_helpers.fe_weak(1.0)
    jac[:, 0] *= 1e-4  # ln T as certain as 1e4 times less
    columns = test_guide_helpers.printed_row(test_guide_helpers.fit_of(jac, chi2=0.0))
    assert columns["chi2/dof"] == "0" and re.fullmatch(r"\d{3,}\.\d\d%", columns["1-sigma T"]), columns
    assert columns["T/K"] == "9600" and columns["flags"] == "-", columns


@pytest.mark.slow
@pytest.mark.parametrize("flags", [["lines +0.21 pixel off"], ["lines 0.84 times as wide", "Fe fitted"]])
@pytest.mark.parametrize("on_bound", [[], ["length"]])
def test_summary_and_row_print_what_fit_flagged(flags, on_bound):
    """What fit flagged at its end point (``result.flags``) ends summary's text, after chi2/dof, and row's column of
    flags; the numbers stay (a result, with a reason to doubt it), but for Fe where it is fitted and flagged: before,
    a fit with the mask wrote "Fe 0.00118" and a length 10 times the held fit's as results."""
    result = test_guide_helpers.fit_of(test_guide_helpers.fe_weak(1.0))
    result.flags, result.on_bound = flags, on_bound
    text = summary(result)
    assert text.endswith("; flagged: " + ", ".join(flags)), text
    assert ("Fe 3e-06" in text) == ("Fe fitted" not in flags and not on_bound), text
    columns = test_guide_helpers.printed_row(result)
    assert columns["flags"] == ", ".join([f"{name} on its bound" for name in on_bound] + flags), columns
    assert columns["T/K"] == ("-" if on_bound else "9600"), columns


def whole_counts(g, level, size=2000, seed=0):
    """Whole counts of g (truth.whole_counts) at a level of `level` counts, and their true mean."""
    mean = np.full(size, float(level))
    return truth.whole_counts(mean, g, np.random.default_rng(seed)), mean


# How y's pixels scatter against the sigma given (checks._scatters: fit's check, about its model where it holds no
# line; voigt_lines' and isolated's, of y alone): {case: (y and the sigma given, from seed 0; the range it must
# read)}. Whole counts of 0 and 1 on a dark baseline read 0 before (a lower quartile of values most of which are 0),
# and voigt_lines, photons and fit took the right sigma for one far above y's noise.
SCATTERS = {
    **{
        f"whole counts of g {g} at {level} counts, sigma sqrt(g y)": (
            lambda g=g, level=level: (lambda y, mean: (y, np.sqrt(g * mean)))(*whole_counts(g, level)),
            (0.5, 2.5),
        )
        for g, level in [(0.01, 0.3), (0.05, 0.5), (0.1, 1.0), (0.01, 0.05), (3.3, 0.5), (10.0, 2.0), (1.0, 300.0)]
    },
    "g times whole photoelectrons (truth.measured's), sigma sqrt(g y)": (
        lambda: (0.25 * np.random.default_rng(0).poisson(np.full(2000, 600.0)), np.full(2000, np.sqrt(37.5))),
        (0.5, 2.0),
    ),
    "noise of floats": (lambda: (np.random.default_rng(0).normal(100.0, 3.0, 2000), np.full(2000, 3.0)), (0.8, 1.25)),
    "whole counts at 300, the counts given as sigma": (lambda: (whole_counts(1.0, 300.0)[0],) * 2, (0.0, 0.2)),
    "whole counts at 300, g given as sigma": (lambda: (whole_counts(1.0, 300.0)[0], np.ones(2000)), (5.0, np.inf)),
    "whole counts of g 0.01 at 3000, g given as sigma": (
        lambda: (whole_counts(0.01, 3000.0)[0], np.full(2000, 0.01)),
        (5.0, np.inf),
    ),
}


@pytest.mark.slow
@pytest.mark.parametrize("case", SCATTERS)
def test_how_ys_pixels_scatter_is_read_on_whole_counts(case):
    """On the right sigma the reading lies near 1 (a lattice of steps adds up to its rounding), where whole counts
    are few steps apart as where they are many; sigma 5 times off or more is told."""
    drawn, (low, high) = SCATTERS[case]
    spread, outside = _scatters(*drawn())
    assert low < spread < high and outside == (not 0.2 < spread < 5.0), spread


# --- digits, intervals and unknown_lines -------------------------------------------------------------------------


@pytest.mark.slow
@given(
    value=st.floats(allow_nan=True, allow_infinity=True) | st.integers(-(10**30), 10**30),
    n=st.integers(1, 17),
    spoil=st.sampled_from([None, "value", "n"]),
    data=st.data(),
)
def test_digits_keep_their_promise(value, n, spoil, data):
    """The positional digits of the number rounded to n significant digits: the text reads back as that rounded
    number, with no exponent ("inf", "-inf", "nan" as such); or a refusal naming value or n."""
    given = {"value": value, "n": n}
    if spoil is not None:
        number = float(given[spoil])  # spoiled_number casts it to float32 too: within its range
        given[spoil] = data.draw(spoiled_number(number if not abs(number) < np.inf or abs(number) < 3e38 else 8170.0))
    text = kept("digits", lambda: digits(**given), *([spoil] if spoil else []))
    if text is not None:
        value, n = given["value"], int(given["n"])
        rounded = float(f"{value:.{n}g}")
        assert "e" not in text.replace("inf", "") and (float(text) == rounded or np.isnan(rounded)), (text, value, n)


# What digits was given, and its refusal: before, Python's "Invalid format specifier" (a fraction of digits, True),
# "Format specifier missing precision" (a negative n), or digits of a number given as text.
DIGITS = {
    "n 2.5": ((8170.0, 2.5), r"digits: n is 2.5: significant digits, a whole number from 1 to 17"),
    "n 0": ((8170.0, 0), r"digits: n is 0: "),
    "n -1": ((8170.0, -1), r"digits: n is -1: "),
    "n True": ((8170.0, True), r"digits: n is True: "),
    "n 1e300": ((8170.0, 1e300), r"digits: n is 1e\+300: "),
    "a value of text": (("8170", 2), r"digits: value is '8170': one number"),
    "a value in a list": (([8170.0], 2), r"digits: value is \[8170.0\]: one number"),
}


@pytest.mark.slow
@pytest.mark.parametrize("case", DIGITS)
def test_digits_refuse_what_is_not_a_number_or_a_count_of_digits(case):
    given, match = DIGITS[case]
    with pytest.raises(ValueError, match=match):
        digits(*given)


@pytest.mark.slow
@given(x=axes(min_size=2), data=st.data())
def test_intervals_keep_their_promise(x, data):
    """The text names, in order, each run of pixels whose weight is 0, by its first and last wavelength to 0.01 nm:
    read back, the runs of the weight (an oracle of its own, itertools.groupby); weights other than 0 mask nothing
    (before, a weight of 0.5 between weights of 1 made a stretch of its own)."""
    weight = np.array(
        data.draw(st.lists(st.sampled_from([0.0, 0.0, 1.0, 1.0, 0.5, 2.0]), min_size=x.size, max_size=x.size))
    )
    name, arguments = data.draw(maybe_spoiled({"x": x, "weight": weight}))
    text = kept("intervals", lambda: intervals(**arguments), *([name] if name else []))
    if text is not None:
        x, weight = np.asarray(arguments["x"], dtype=float), np.asarray(arguments["weight"], dtype=float)
        runs, k = [], 0
        for masked, run in itertools.groupby(weight == 0.0):
            size = len(list(run))
            runs += [(f"{x[k]:.2f}", f"{x[k + size - 1]:.2f}")] if masked else []
            k += size
        assert re.findall(r"(-?[\d.]+|-?inf|nan)-(-?[\d.]+|-?inf|nan)(?:, |$)", text) == runs, text


def model_and_data(draw, pixels):
    """(lines, y, sigma, width): the lines of a fit (Gaussians 1-8 pixels wide), and counts that hold them stronger
    or weaker, lines the model lacks, and noise, on a baseline of 1000."""
    rng = np.random.default_rng(draw(st.integers(0, 2**32 - 1)))
    pixel, width = np.arange(pixels, dtype=float), draw(st.floats(1.0, 8.0))
    lines, y = np.zeros(pixels), 1000.0 + rng.normal(0.0, 10.0, pixels)
    for _ in range(draw(st.integers(0, 5))):  # the model's lines, in the data 0.3 to 3 times as strong
        shape = np.exp(-4.0 * np.log(2.0) * ((pixel - rng.uniform(0, pixels)) / width) ** 2)
        height = rng.uniform(5.0, 3000.0)
        lines, y = lines + height * shape, y + rng.uniform(0.3, 3.0) * height * shape
    for _ in range(draw(st.integers(0, 5))):  # lines the model lacks
        y += rng.uniform(20.0, 3000.0) * np.exp(-4.0 * np.log(2.0) * ((pixel - rng.uniform(0, pixels)) / width) ** 2)
    return lines, y, np.sqrt(np.maximum(y, 1.0)) * draw(st.sampled_from([0.3, 1.0])), width


@pytest.mark.slow
@given(x=axes(min_size=40, max_size=300), data=st.data())
def test_unknown_lines_keep_their_promise(x, data):
    """Weights of 0 and 1, one for each pixel, and none of 0 within a width of a line of the model (a peak of the
    fit's lines one sigma or more above its surroundings); or a refusal in its own words, naming the input spoiled:
    x, y, sigma, the width, the threshold or the margin."""
    lines, y, sigma, width = model_and_data(data.draw, x.size)
    result = SimpleNamespace(lines=lines, baseline=np.full(x.size, 1000.0))
    correct = {"x": x, "y": y, "sigma": sigma, "width": width, "threshold": 5.0, "margin": 2.0}
    name, arguments = data.draw(maybe_spoiled(correct))
    weight = kept("unknown_lines", lambda: unknown_lines(result=result, **arguments), *([name] if name else []))
    if weight is not None:
        assert weight.shape == x.shape and set(np.unique(weight)) <= {0.0, 1.0}
        noise_ = np.broadcast_to(np.asarray(arguments["sigma"], dtype=float), x.shape)
        pixel = np.arange(x.size)
        peaks, found = find_peaks(lines, prominence=0)
        for core in peaks[found["prominences"] >= noise_[peaks]]:
            near = np.abs(pixel - core) <= float(arguments["width"])
            assert np.all(weight[near] == 1.0), f"the core of the model's line at pixel {core} is masked"


@pytest.mark.slow
@pytest.mark.parametrize("given", ["lines one short", "baseline of NaN", "no lines"])
def test_unknown_lines_refuse_a_result_of_other_pixels(given):
    """A first fit of another window (lines one pixel short), a baseline of NaN, an object without lines: before,
    NumPy's broadcast error, a NaN peak search, AttributeError."""
    pixel = np.arange(400.0)
    lines, baseline = np.zeros(400), np.full(400, 1000.0)
    result = {
        "lines one short": SimpleNamespace(lines=lines[:-1], baseline=baseline),
        "baseline of NaN": SimpleNamespace(lines=lines, baseline=np.full(400, np.nan)),
        "no lines": SimpleNamespace(baseline=baseline),
    }[given]
    name = "baseline" if "baseline" in given else "lines"
    with pytest.raises(
        ValueError, match=rf"unknown_lines: result\.{name}(\[0\] \(0.0000 nm\))? is .*one for each of x's 400"
    ):
        unknown_lines(pixel, np.full(400, 1000.0), 1.0, result, 4.0)
