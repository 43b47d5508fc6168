"""Property tests of the line helpers of corvane_measured (`line_windows`, `voigt_lines`, `isolated`, `photons`
and `counted`): each, given a correct call with one argument spoiled as users spoil it (tests/promises.py),
returns within seconds, returns no NaN or inf but the errors its flags explain, refuses only in its own words
naming the input, and keeps its promise where it returns."""

import contextlib
import io
import re
import time
import warnings

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from scipy.special import voigt_profile

import right_instrument
import truth
from corvane_measured import counted, isolated, line_windows, photons, voigt_fwhm, voigt_lines
from promises import REFUSALS, SECONDS, axes, counts, finite, kept, spoiled_arguments

# NumPy and SciPy only: no native code of the module, so the sanitizer pass leaves these out.
pytestmark = pytest.mark.slow

# "Within seconds" for each line fitted, in CPU time: photons' fit and its refit, both stopped by SciPy at 5000
# evaluations (on noise alone, 9 pixels for 5 parameters), take 15 s of CPU on a quiet machine; on one busy with the
# other workers' tests, that call has taken 87 s on the wall clock.
LINE_SECONDS = 6 * SECONDS

# Each fit of voigt_lines is a least-squares fit or two (some 20 ms on a few hundred pixels): few examples, in
# proportion to the profile's (CORVANE_HYPOTHESIS_PROFILE=long: twenty times as many).
EXAMPLES = max(1, round(30 * settings.default.max_examples / 50))


# --- what a correct call looks like -------------------------------------------------------------------------


@st.composite
def spectra(draw, lines=(1, 2), held=True):
    """A correct call of voigt_lines, as {argument: value}: an axis of 40 to 160 pixels (`axes`), counts with
    lines (`counts`), `lines` (low, high) centres whose windows (`pixels` either side of the highest pixel within
    3 of each) lie on the spectrum, the noise sqrt(y) or one number, and where `held`, sometimes a width held."""
    wl = draw(axes(min_size=40, max_size=160))
    y = draw(counts(wl.size))
    pixels = draw(st.integers(2, 8))
    where = st.integers(pixels + 3, wl.size - pixels - 4)  # windows on the spectrum, wherever the peak within 3
    pixel_of = draw(st.lists(where, min_size=lines[0], max_size=lines[1], unique=True))
    centres = [float(wl[k] - draw(st.floats(0.0, 0.99)) * (wl[k] - wl[k - 1])) for k in sorted(pixel_of)]
    call = {"wl": wl, "y": y, "centres": centres, "noise": np.sqrt(y), "pixels": pixels}
    if draw(st.booleans()):
        call["noise"] = float(np.sqrt(np.median(y)))
    if held:
        step = float(np.median(np.diff(wl)))
        for width in draw(st.sampled_from([(), ("sigma",), ("gamma",), ("sigma", "gamma")])):
            call[width] = draw(st.sampled_from([0.0, 0.5 * step, 1.5 * step]))
        if call.get("sigma") == call.get("gamma") == 0.0:  # a profile of no width: refused
            call["gamma"] = 0.5 * step
    return call


# The names a refusal may give an argument by: "the centre 401.0 nm" names a centre.
NAMED = {"centres": ("centres", "centre"), "lines": ("lines", "centre"), "nm": ("nm", "line at")}


def outcome(function, call, name, allowed=None, seconds=SECONDS):
    """kept(function, call) with `name`, the argument spoiled, named in a refusal as a word ("lines" is not named
    by "voigt_lines", nor "nm" by "nm's"), but for refusals that `allowed` (a pattern) matches at their start: the
    helper's own verdicts on a correct call; and what the call printed: (result or None, refusal or None,
    printed)."""
    said, printed = [], io.StringIO()

    def recording():
        try:
            with contextlib.redirect_stdout(printed):
                return call()
        except REFUSALS as refusal:
            said.append(str(refusal))
            raise

    found = kept(function, recording, seconds=seconds, clock=time.process_time)
    if said and not (allowed and re.match(allowed, said[0])):
        words = NAMED.get(name, (name,))
        assert any(re.search(rf"(?<![\w.]){re.escape(word)}(?!\w)", said[0]) for word in words), (
            f"{function}'s refusal names none of {words}: {said[0]}"
        )
    return found, (said or [None])[0], printed.getvalue()


def kept_line_promise(found, call):
    """voigt_lines' promise: sigma and gamma finite and above 0, or the widths held; an area, an error and a centre
    for each centre, finite, but the errors, NaN wherever a flag is raised; the flags a list of texts."""
    sigma, gamma, areas, errors, centres, flags = found
    size = np.atleast_1d(call["centres"]).size
    for width, value in (("sigma", sigma), ("gamma", gamma)):
        held = call.get(width)
        assert np.isfinite(value) and (value > 0.0 if held is None else value == float(held)), (width, value)
    assert isinstance(flags, list) and all(isinstance(flag, str) for flag in flags), flags
    assert all(np.shape(a) == (size,) for a in (areas, errors, centres))
    finite((areas, centres))
    if flags:
        assert np.isnan(errors).all(), (errors, flags)
    else:
        assert np.all(np.isfinite(errors) & (errors > 0.0)), errors


# --- line_windows ---------------------------------------------------------------------------------------------


@given(data=st.data())
@settings(max_examples=4 * EXAMPLES)
def test_line_windows_keeps_its_promise(data):
    """voigt_lines' inputs as arrays, pixels whole, and for each centre the highest pixel within 3 of it, its
    window on the spectrum; or a refusal in voigt_lines' words naming the input."""
    call = data.draw(spectra(held=False))
    name, spoiled = data.draw(spoiled_arguments(call))
    found, _, _ = outcome("voigt_lines", lambda: line_windows(**spoiled), name)
    if found is None:
        return
    wl, y, noise, pixels, peaks = found
    finite((wl, y, noise))
    assert wl.ndim == 1 and y.shape == noise.shape == wl.shape and np.all(np.diff(wl) > 0.0) and np.all(noise > 0.0)
    assert isinstance(pixels, int) and pixels >= 1
    for centre, i in zip(np.atleast_1d(spoiled["centres"]), peaks):
        k = np.searchsorted(wl, centre)
        assert pixels <= i < wl.size - pixels and abs(i - k) <= 3 and y[i] == y[max(k - 3, 0) : k + 4].max()


# --- voigt_lines ----------------------------------------------------------------------------------------------


@given(data=st.data())
@settings(max_examples=EXAMPLES)
def test_voigt_lines_keeps_its_promise(data):
    """Within seconds for each line; sigma and gamma above 0 or as held, areas and centres finite, errors finite
    where no flag is raised and NaN where one is, flags texts; or a refusal in its own words naming the input."""
    call = data.draw(spectra())
    name, spoiled = data.draw(spoiled_arguments(call))
    seconds = len(call["centres"]) * LINE_SECONDS
    found, _, _ = outcome("voigt_lines", lambda: voigt_lines(**spoiled), name, seconds=seconds)
    if found is not None:
        kept_line_promise(found, spoiled)


@st.composite
def voigt_line(draw):
    """A Voigt line 200 to 2000 times the noise high, 2 to 4 pixels FWHM, its Gaussian and Lorentzian FWHM within
    a factor 2 of each other, centred anywhere in a pixel near the middle of an axis of 60 to 200 pixels, on a
    sloping baseline, each pixel its value at the pixel's centre with normal noise of 1 to 100 counts: wl, y, the
    noise, and the line's area and centre."""
    wl = draw(axes(min_size=60, max_size=200))
    step = float(np.median(np.diff(wl)))
    fwhm, ratio = draw(st.floats(2.0, 4.0)) * step, draw(st.floats(0.5, 2.0))  # ratio: Lorentzian FWHM / Gaussian
    f_g = fwhm / (0.5346 * ratio + np.sqrt(0.2166 * ratio**2 + 1.0))
    sigma, gamma = f_g / (2.0 * np.sqrt(2.0 * np.log(2.0))), 0.5 * ratio * f_g
    k = wl.size // 2 + draw(st.integers(-10, 10))
    centre = wl[k] + draw(st.floats(-0.5, 0.5)) * (wl[k + 1] - wl[k])
    noise = draw(st.floats(1.0, 100.0))
    area = draw(st.floats(200.0, 2000.0)) * noise / voigt_profile(0.0, sigma, gamma)
    baseline = draw(st.floats(0.0, 1e4)) + draw(st.floats(-1.0, 1.0)) * noise * (wl - wl[0]) / (wl[-1] - wl[0])
    rng = np.random.default_rng(draw(st.integers(0, 2**32 - 1)))
    y = baseline + area * voigt_profile(wl - centre, sigma, gamma) + rng.normal(0.0, noise, wl.size)
    return wl, y, noise, area, centre


@given(line=voigt_line())
@settings(max_examples=EXAMPLES)
def test_voigt_lines_measures_a_line_well_above_the_noise(line):
    """A Voigt line far above the noise, two to four pixels wide, in windows of 21 pixels (2.5 FWHMs or more either
    side): no flag, its centre within a tenth of a pixel, its area within 6 errors of the line's. (The error is
    read from the residual's scatter, which 15 pixels more than parameters give to within a factor 2: in the
    default window of 13, with 7, an area 6.4 errors off came out, 2.9 of the noise's.)"""
    wl, y, noise, area, centre = line
    sigma, gamma, areas, errors, found, flags = voigt_lines(wl, y, centre, noise, pixels=10)
    pixel = np.interp(centre, wl[1:], np.diff(wl))
    assert flags == [], (flags, voigt_fwhm(sigma, gamma) / pixel)
    assert abs(found[0] - centre) < 0.1 * pixel and abs(areas[0] - area) < 6.0 * errors[0], (
        (found[0] - centre) / pixel,
        (areas[0] - area) / errors[0],
    )


@given(line=voigt_line(), power=st.integers(-12, 12))
@settings(max_examples=EXAMPLES)
def test_voigt_lines_measures_a_spectrum_in_any_unit_alike(line, power):
    """y and its noise in another unit (10^power times: W m^-3 sr^-1, say, as the module gives a spectrum): the same
    widths and centres, areas and errors in that unit, no flag. Before, counts 1e6 times as large were flagged
    "its shape not determined" (the rank of the Jacobian was read on columns in y's units and in pixels), and 1e-12
    times gave an area 8 % off, unflagged (SciPy's gradient tolerance is absolute: it stopped the fit early)."""
    wl, y, noise, _, centre = line
    unit = 10.0**power
    expected = voigt_lines(wl, y, centre, noise, pixels=10)
    sigma, gamma, areas, errors, found, flags = voigt_lines(wl, unit * y, centre, unit * noise, pixels=10)
    assert flags == expected[5] == []
    assert np.allclose([sigma, gamma, areas[0] / unit], [*expected[:2], expected[2][0]], rtol=1e-4, atol=0.0)
    assert errors[0] / unit == pytest.approx(expected[3][0], rel=1e-2) and found == pytest.approx(expected[4], abs=1e-6)


# Right draws of tests/right_instrument.py where lines fill most pixels (an instrument of 0.26 nm FWHM at 2.7 to 2.8
# pixels, 248-262 nm widened to 71-73 nm): y's second differences are lines there, and y alone reads 9 to 13 times
# the noise given. Each with the noise given (sqrt(g y) as drawn), or g in its place, a mistake still told (y alone
# reads 6,200 times, the fit's residual 1,800). Before, voigt_lines flagged the right noise "with pixels that scatter
# 13 times the noise given", and isolated refused every line.
DENSE = {
    "voigt_lines, the widths held, seed 112": ("voigt_lines, dense, the instrument's widths held", 112, None),
    "voigt_lines, the widths held, seed 282": ("voigt_lines, dense, the instrument's widths held", 282, None),
    "isolated, seed 112": ("isolated, dense, 2-8 pixels a FWHM", 112, None),
    "voigt_lines, the widths held, seed 112, g as the noise": (
        "voigt_lines, dense, the instrument's widths held",
        112,
        r"with pixels that scatter \d\.\de\+03 times the noise given",
    ),
}


@pytest.mark.parametrize("row", DENSE)
def test_the_noise_given_is_read_where_lines_fill_the_window(demo_db, monkeypatch, row):
    """The right noise passes without a flag or a word; g given for it is flagged, read on the fit's residual."""
    case, seed, flagged = DENSE[row]
    if flagged:  # the draw's voigt_lines given g, noise^2 / y, for its noise
        monkeypatch.setattr(right_instrument, "voigt_lines", lambda x, y, c, s, *a: voigt_lines(x, y, c, s**2 / y, *a))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        if flagged:
            with pytest.raises(AssertionError, match=flagged):
                right_instrument.CASES[case](seed)
        else:
            right_instrument.CASES[case](seed)


# A plant spectrometer's lines: 1.3 to 1.8 pixels a FWHM on pixels of 0.084 nm, a Voigt instrument, gamma=0.0 held
# as isolated's refusal advises (tests/right_instrument.py's lamp, whole counts). Before, 7 of the first 100 seeds had
# a line flagged "widths held wider than the lines (FWHM 1.8 pixels, where the lines fitted free are 1.1): a FWHM given
# for sigma, or a width in pixels?", though gamma=0.0 adds no width: the Gaussian fitted with gamma held was compared
# with the free fit's narrower Lorentzian core.
PLANT = [20, 34, 70]


@pytest.mark.parametrize("seed", PLANT)
def test_a_gaussian_held_on_a_voigt_instrument_is_not_held_wider_than_the_lines(seed):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        right_instrument.draw_lamp_range(1.3, 1.8, 0.0, pixel=0.084)(seed)


# Whole counts on a dark baseline (truth.whole_counts of the soil, g 0.01 to 0.1, its lines 2,000 counts high on 0.5
# counts: pixels of 0 and 1 count), with the noise users give there, sqrt(g y) of the true mean. Most of the
# baseline's second differences are exactly 0, and their lower quartile was 0: voigt_lines flagged the right lines
# "with pixels that scatter 0 times the noise given", photons refused them, isolated passed none.
DARK = [0.01, 0.05, 0.1]  # g


@pytest.mark.parametrize("g", DARK)
def test_whole_counts_on_a_dark_baseline_scatter_as_their_noise(demo_db, g):
    """voigt_lines raises no flag on the right noise, photons measures the line, isolated passes the lines alone,
    each without a word. (SciPy's warning of a peak of no prominence, from voigt_lines' search for a second peak
    among tied whole counts, is the search's, not this statistic's. On such a baseline a noise given as the counts,
    1 at 0 and 1 count, is not 5 times off.)"""
    mean = 0.5 + 2000.0 * truth._lines(tuple(truth.VACUUM), truth.PLASMA, truth.INSTRUMENT) / truth.PEAK
    y = truth.whole_counts(mean, g, np.random.default_rng(3))
    noise, lines = np.sqrt(g * mean), [truth.KNOWN["Mg I 285.296"], truth.KNOWN["Si I 288.242"]]
    assert np.mean(y <= 1.0) > 0.4  # the dark baseline: pixels of 0 and 1 count
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        warnings.filterwarnings("ignore", "some peaks have a prominence of 0")
        assert voigt_lines(truth.VACUUM, y, lines, noise)[5] == []
        assert np.all(np.isfinite(photons(truth.VACUUM, y, lines[1], noise)))
        with contextlib.redirect_stdout(io.StringIO()):
            assert set(isolated(truth.VACUUM, y, truth.KNOWN, noise)) == set(truth.KNOWN)


# --- isolated -------------------------------------------------------------------------------------------------


@pytest.mark.long(30)
@given(data=st.data())
@settings(max_examples=EXAMPLES)
def test_isolated_keeps_its_promise(data):
    """Only lines it printed alone, each with the widths of its fit, none that voigt_lines flags (but for the
    pixels too few for an error, which the widths do not need); or a refusal in its own words: none passed, or
    an input named."""
    call = data.draw(spectra(lines=(2, 4)))
    call["lines"] = call.pop("centres")
    if data.draw(st.booleans()):
        call["wider"], call["apart"] = 1.25, 3.0
    name, spoiled = data.draw(spoiled_arguments(call))
    seconds = np.size(call["lines"]) * LINE_SECONDS  # each fitted alone
    found, _, printed = outcome(
        "isolated", lambda: isolated(**spoiled), name, allowed="isolated: no line of the ", seconds=seconds
    )
    if found is None:
        return
    assert isinstance(found, dict) and found
    verdicts = dict(line.split(": FWHM ", 1) for line in printed.splitlines())
    options = {key: spoiled[key] for key in ("pixels", "sigma", "gamma") if key in spoiled}
    nm = {f"{centre} nm": centre for centre in np.atleast_1d(np.asarray(spoiled["lines"], dtype=float))}
    for line, widths in found.items():
        assert verdicts[line].endswith(" alone"), (line, printed)
        finite(widths)
        assert len(widths) == 2 and min(widths) >= 0.0
        *_, flags = voigt_lines(spoiled["wl"], spoiled["y"], nm[line], spoiled["noise"], **options)
        assert [flag for flag in flags if "for an error" not in flag] == [], (line, flags)


@pytest.mark.parametrize("given", [{"wider": 1.7976931348623157e308}, {"apart": 1.7976931348623157e308}])
def test_isolated_compares_with_the_largest_wider_and_apart(given):
    """wider or apart of the largest float, on wavelengths in Angstrom (lines of 5 "nm"): before, NumPy's "overflow
    encountered in scalar multiply" (that times a FWHM). Now the ratios are compared: no line is too wide, and the
    second peaks looked for everywhere, as with 1e300."""
    wl = 390.0 + 0.01 * np.arange(1001)
    centres = [391.003, 392.507, 394.012, 395.498, 397.005, 398.51]
    y = 100.0 + sum(5.0 * voigt_profile(wl - c, 0.02, 0.005) for c in centres)
    y += np.random.default_rng(0).normal(0.0, 3.0, y.size)
    lines = {f"line {k}": 100.0 * c for k, c in enumerate(centres)}
    expected = {key: 1e300 for key in given}
    found = []
    for options in (given, expected):
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            try:
                found.append(isolated(100.0 * wl, y, lines, 3.0, pixels=8, **options))
            except ValueError as refusal:
                assert str(refusal).startswith("isolated: no line of the 6 given passed")
                found.append(None)
        found.append(printed.getvalue().replace("1.79769e+308", "1e+300"))  # "a second peak within 1e+300 widths"
    assert found[:2] == found[2:]


# --- photons and counted ---------------------------------------------------------------------------------------


# photons' verdict on a line whose fit voigt_lines flags: no input is at fault.
MEASURED_NOT = r"photons: the line at \S+ nm comes out .*: its area is not measured$"


def photons_call(call):
    """photons' arguments of a correct call of voigt_lines: its first centre, as one number."""
    return dict(call, nm=call.pop("centres")[0])


@given(data=st.data())
@settings(max_examples=EXAMPLES)
def test_photons_keeps_its_promise(data):
    """The area of the line's fit and its error over the pixel's width there, finite (where a width of the fit lies
    on its lower bound, alone flagged, of the fit with it held at 0); or a refusal in its own words naming the
    line."""
    call = photons_call(data.draw(spectra(lines=(1, 1))))
    name, spoiled = data.draw(spoiled_arguments(call))
    found, _, _ = outcome("photons", lambda: photons(**spoiled), name, allowed=MEASURED_NOT, seconds=LINE_SECONDS)
    if found is None:
        return
    finite(found)
    wl, nm = np.asarray(spoiled["wl"], dtype=float), float(spoiled["nm"])
    options = {key: spoiled[key] for key in ("pixels", "sigma", "gamma") if key in spoiled}
    _, _, area, error, _, flags = voigt_lines(wl, spoiled["y"], nm, spoiled["noise"], **options)
    bound = [width for width in ("sigma", "gamma") if flags == [f"{width} on its bound"] and width not in options]
    if bound:  # a Gaussian line (or a Lorentzian one): measured with that width held at 0
        _, _, area, error, _, flags = voigt_lines(wl, spoiled["y"], nm, spoiled["noise"], **options, **{bound[0]: 0.0})
    assert flags == [] and found.shape == (2,) and found[1] > 0.0
    assert np.array_equal(found, np.r_[area[0], error[0]] / np.interp(nm, wl[1:], np.diff(wl)))


@given(data=st.data())
@settings(max_examples=EXAMPLES)
def test_counted_is_photons_or_none_and_one_line_printed(data):
    """counted gives what photons gives, printing nothing; where photons refuses, None, and the refusal printed on
    one line after the spectrum's name."""
    call = photons_call(data.draw(spectra(lines=(1, 1))))
    name, spoiled = data.draw(spoiled_arguments(call))
    _, refusal, _ = outcome("photons", lambda: photons(**spoiled), name, allowed=MEASURED_NOT, seconds=LINE_SECONDS)
    found, _, printed = outcome("counted", lambda: counted(**spoiled, name="spectrum 3"), name, seconds=LINE_SECONDS)
    if refusal is None:
        assert printed == "" and np.array_equal(found, photons(**spoiled))
    else:
        assert found is None and printed == f"spectrum 3: {refusal}; left out\n"


# Gaussian lines: the soil of tests/truth.py through a Gaussian instrument (gamma 0, sigma 0.0114 nm) at 7,000 K and
# n_e 1e21 m^-3, 20 um long (no Stark width to speak of, not self-absorbed), its 4 known lines in 8 draws of whole
# counts. Before, 18 of the 32 lines were refused as "gamma on its bound: its area is not measured".
GAUSSIAN = (7000.0, 1e21, 2e-5)


@pytest.mark.parametrize("seeds", [range(0, 4), range(4, 8)])
def test_photons_measures_gaussian_lines(demo_db, seeds):
    """Each line's counts within 4 of its errors and 2.5 % of the truth: the counts above the baseline within 30
    pixels of it (3 FWHM and more either side)."""
    mean = truth.BASELINE + truth._lines(tuple(truth.VACUUM), GAUSSIAN, (truth.INSTRUMENT[0], 0.0))
    for seed in seeds:
        y = truth.whole_counts(mean, truth.G, np.random.default_rng(seed))
        for name, nm in truth.KNOWN.items():
            k = np.argmin(np.abs(truth.VACUUM - nm))
            known = np.sum(mean[k - 30 : k + 31] - truth.BASELINE)
            found, error = photons(truth.VACUUM, y, nm, np.sqrt(truth.G * mean))
            assert abs(found - known) < min(4.0 * error, 0.025 * known), (seed, name, found / known - 1.0, error)
