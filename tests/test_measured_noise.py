"""corvane_measured's `noise`: what it takes and refuses, what it promises of what it returns (sigma_i^2 / y_i one g
for every pixel, g k times as large for counts k times as large, one spectrum or several, any order of them), on
the inputs users get wrong (tests/promises.py), and its stray cut on short quiet stretches of one spectrum."""

import contextlib
import io
import math
import warnings

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from scipy.ndimage import median_filter

from corvane_measured import noise
from promises import finite, kept, spoiled_arguments

# NumPy and SciPy only, no native code of the module: the sanitizer pass leaves them out.
pytestmark = pytest.mark.slow


def quietly(call, *args, **options):
    """call(*args, **options), what it prints (noise says so when it reads one spectrum) left unprinted."""
    with contextlib.redirect_stdout(io.StringIO()):
        return call(*args, **options)


# --- the width: one check, whatever the number of spectra ---------------------------------------------------------

RNG = np.random.default_rng(3)
ONE = 1000.0 + RNG.normal(0.0, 30.0, (200, 1))  # one spectrum, a column
TWO = 1000.0 + RNG.normal(0.0, 30.0, (200, 2))
QUIET = np.arange(200) < 100

WIDTHS = {"0": 0, "-3": -3, "2.5": 2.5, "'4'": "4", "None": None, "inf": math.inf, "nan": math.nan, "True": True}


@pytest.mark.parametrize("spectra", [ONE, ONE[:, 0], TWO], ids=["one spectrum", "one spectrum, 1-D", "two"])
@pytest.mark.parametrize("width", WIDTHS.values(), ids=WIDTHS.keys())
def test_noise_refuses_a_width_that_is_not_whole_whatever_the_spectra(spectra, width):
    """Before, one spectrum took any width (0, -3, 2.5, "4", None, inf) and returned a g, for it reads one spectrum
    pixel by pixel; two refused them, in words about quiet's length."""
    with pytest.raises(ValueError, match=r"^noise: width is .*: sums over a whole number of pixels, 1 or more"):
        quietly(noise, spectra, QUIET, width=width)


@pytest.mark.parametrize("width", [1, 4, 4.0, np.int64(7), np.float32(7.0), 10**6])
def test_one_spectrum_takes_any_whole_width_and_reads_pixel_by_pixel(width):
    """A whole width, however large, is one spectrum's to ignore: the same g as width 1."""
    assert quietly(noise, ONE, QUIET, width=width)[1] == quietly(noise, ONE, QUIET, width=1)[1]


# --- the stray cut on a short quiet stretch of one spectrum --------------------------------------------------------

# Poisson counts of 16 pixels at g 1 (default_rng(227) at 1000 counts, default_rng(981) at 52), none of them 3 noise
# from the mean, and the g noise read of them before; and a cosmic ray 30 noise high (930 counts) at pixel 8 of
# default_rng(0)'s draw at 1000 counts, which the mean of all 14 values lifts to 67 times the truth.
SHORT = {
    "1000 counts: g 0.048 before": [
        1000, 966, 1038, 958, 989, 996, 988, 985, 1005, 1008, 1010, 1029, 983, 922, 1010, 1046,
    ],
    "52 counts: refused before, as spectra that do not differ": [
        51, 53, 40, 66, 55, 53, 54, 55, 39, 47, 57, 58, 55, 54, 52, 50,
    ],
    "a cosmic ray: kept, from the mean of all": [
        1012, 919, 1010, 1004, 1032, 1039, 1022, 1040, 1930, 1016, 1010, 1017, 1018, 960, 1002, 999,
    ],
}  # fmt: skip


@pytest.mark.parametrize("case", SHORT)
def test_the_stray_cut_keeps_to_the_noise_of_a_short_stretch(case):
    """Started from the median of 13 values, the cut settled on a g a twentieth of the truth, or on 0 (refused), with
    nothing else said. It starts from their mean now, or, where a stray lifts the mean, from what the rest give: g
    is that of the noise, within the spread of 13 values. (Each value is read in its own pixels' light: in the mean
    light of the stretch, as it was, g was 0.8825 and 0.9925 of the two stretches without a stray.)"""
    y = np.array(SHORT[case], dtype=float)
    sigma, g = quietly(noise, y, np.ones(y.size, dtype=bool))
    assert 0.5 < g < 2.0, g
    if "ray" not in case:  # nothing 3 noise high: nothing left out, and g the mean over 0.9733
        light = median_filter(y, size=3, mode="nearest")  # each pixel's light: a ray of one pixel left out
        # as noise reads one spectrum: from the second pixel on, each value in its own pixels' light, g v, and its
        # whole counts' rounding, 6 / 12 count^2: g solves the mean of (value^2 / 0.9733 - 1/2) / v weighed by
        # (v / (g v + 1/2))^2
        s2, v = np.diff(y, 2)[1:] ** 2, light[1:-2] + 4.0 * light[2:-1] + light[3:]
        expected = np.mean(s2 / v) / 0.9733
        for _ in range(20):
            w = v / (expected * v + 0.5) ** 2
            expected = np.sum(w * (s2 / 0.9733 - 0.5)) / np.sum(w * v)
        assert g == pytest.approx(expected, rel=1e-12)


@pytest.mark.parametrize("chunk", range(4))
def test_the_stray_cut_falls_below_a_tenth_of_the_truth_no_more_often_than_a_mean(chunk):
    """Over 4,000 draws of 16 quiet pixels of one spectrum (Poisson counts of 1000 at g 1), g fell below a tenth of
    the truth in 24 (0.6 %), where the plain mean of the same values did in 2: the cut, started from the median,
    could settle on a small g that a handful of values allowed. Started from the mean, no more often than the mean,
    in each thousand of the draws (default_rng(0)'s, a thousand a chunk, so that workers share them)."""
    draws, quiet = np.random.default_rng(0).poisson(1000.0, (4000, 16)), np.ones(16, dtype=bool)
    low = mean_low = 0
    for y in draws[1000 * chunk : 1000 * (chunk + 1)].astype(float):
        low += quietly(noise, y, quiet)[1] < 0.1
        mean_low += np.mean(np.diff(y, 2)[1:] ** 2 / (6.0 * y.mean())) < 0.1
    assert low <= mean_low, (low, mean_low)


# 40 quiet pixels of one spectrum (Poisson counts of 1000, default_rng(0)'s 22070th draw) on which the cut, read
# again until what it keeps stops changing, turned for good between two g: a value stands at 12.25 times the one
# (3.5 noise), and those within 2 pixels of it are small, so that leaving them out raises g above what lets them
# back in. What one step leaves out stays out, and the cut ends.
TURNS = [
    1003, 964, 977, 993, 994, 992, 996, 949, 1007, 1005, 993, 1004, 945, 975, 985, 1008, 1010, 1016, 1013, 1005,
    1024, 963, 986, 971, 1033, 1000, 1011, 953, 972, 1015, 964, 969, 989, 996, 1002, 1095, 966, 1026, 1007, 974,
]  # fmt: skip


def test_the_stray_cut_ends_where_it_would_turn_between_two_g():
    y = np.array(TURNS, dtype=float)
    g = kept("noise", lambda: quietly(noise, y, np.ones(y.size, dtype=bool)))[1]
    assert 0.476 <= g <= 0.491, g  # the two g it turned between


# --- the property tests -----------------------------------------------------------------------------------------


@st.composite
def recordings(draw):
    """A correct call: counts of 1 to 5 spectra of one sample (one light, a sloping baseline of 50 to 50,000 counts
    without lines, for a quiet stretch holds none, Poisson counts of g 0.1 to 10 each, one spectrum as a 1-D array
    or a column), a quiet stretch long enough for the width, and the width."""
    pixels = draw(st.integers(40, 300))
    light = draw(st.floats(50.0, 5e4)) * (1.0 + draw(st.floats(-0.5, 0.5)) * np.arange(pixels) / pixels)
    spectra = draw(st.integers(1, 5))
    g = draw(st.floats(0.1, 10.0))
    rng = np.random.default_rng(draw(st.integers(0, 2**32 - 1)))
    y = np.maximum(g * rng.poisson(light[:, None] / g, (pixels, spectra)), 1.0)
    y = y[:, 0] if spectra == 1 and draw(st.booleans()) else y
    width = draw(st.sampled_from([int, float, np.int64]))(draw(st.integers(1, (pixels - 10) // 3)))
    length = draw(st.integers(3 * int(width) + 10 if spectra > 1 else 13, pixels))
    start = draw(st.integers(0, pixels - length))
    quiet = np.zeros(pixels, dtype=bool)
    quiet[start : start + length] = True
    return y, quiet, width


@st.composite
def spoiled_quiet(draw, quiet):
    """(way, quiet) as users get the mask wrong, or right in another form."""
    rng = np.random.default_rng(draw(st.integers(0, 2**32 - 1)))
    ways = {
        "whole numbers": quiet.astype(int),
        "floats": quiet.astype(float),
        "a list": quiet.tolist(),
        "reversed": quiet[::-1],
        "shuffled": rng.permutation(quiet),
        "a pixel short": quiet[:-1],
        "a pixel more": np.r_[quiet, True],
        "nothing quiet": np.zeros_like(quiet),
        "everything quiet": np.ones_like(quiet),
        "a few pixels": np.arange(quiet.size) < draw(st.integers(0, 15)),
        "2-D": quiet[:, None],
        "None": None,
        "text": "289-290 nm",
        "indices": np.flatnonzero(quiet),
    }
    way = draw(st.sampled_from(sorted(ways)))
    return way, ways[way]


def keeps_its_promise(name, arguments):
    """noise(**arguments), with the argument `name` given wrong (or right in another form): within seconds, refused
    in noise's own words naming it, or sigma of counts' shape, sqrt(g y_i + h^2 / 12) at every count above 0
    (sigma_i^2 / g - y_i one number, h^2 / (12 g), where h, the step of counts on a lattice, is at most the least
    difference of two counts: whole counts add their rounding's variance; at a count at or below 0, a cell spoiled
    so, its own), finite and above 0, and g a float, finite and above 0; any warning in noise's own words (a cell
    below 0 in a dim quiet stretch is warned of)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        found = kept("noise", lambda: quietly(noise, **arguments), name)
    assert all(str(w.message).startswith("noise: ") for w in caught), [str(w.message) for w in caught]
    if found is not None:
        sigma, g = finite(found)
        y = np.asarray(arguments["counts"], dtype=float)
        assert isinstance(g, float) and g > 0.0 and sigma.shape == y.shape and np.all(sigma > 0.0)
        scale = np.max(np.abs(y))  # in counts' scale, which may near a float's limit
        rounding = ((sigma / np.sqrt(g) / np.sqrt(scale)) ** 2 - y / scale)[y > 0.0]  # h^2 / (12 g) over the scale
        np.testing.assert_allclose(rounding, rounding.flat[0], rtol=0, atol=1e-9)
        differences = np.diff(np.unique(y / scale))
        step = differences.min() if differences.size else 0.0
        assert -1e-9 <= 12.0 * (g / scale) * rounding.flat[0] <= step**2 * (1.0 + 1e-9) + 1e-9 * g / scale


@settings(max_examples=2 * settings.default.max_examples)  # cheap: twice the profile's
@given(data=st.data())
def test_noise_keeps_its_promise(data):
    """A correct call with one argument spoiled as users get it wrong (tests/promises.py; the mask by
    spoiled_quiet)."""
    y, quiet, width = data.draw(recordings())
    if data.draw(st.booleans()):
        name, arguments = data.draw(spoiled_arguments({"counts": y, "width": width, "quiet": quiet}))
    else:
        name, arguments = "quiet", {"counts": y, "quiet": data.draw(spoiled_quiet(quiet))[1], "width": width}
    keeps_its_promise(name, arguments)


@given(recording=recordings(), exponent=st.integers(-900, 900), k=st.floats(1e-3, 1e3))
def test_g_and_sigma_scale_with_the_counts(recording, exponent, k):
    """Counts k times as large (another unit, another gain) give g and sigma k times as large: sigma_i^2 = g y_i
    has the units of a count. Bit for bit where k is a power of 2, from 1e-271 to 1e271."""
    y, quiet, width = recording
    sigma, g = quietly(noise, y, quiet, width)
    two = np.ldexp(1.0, exponent)
    scaled_sigma, scaled_g = quietly(noise, two * y, quiet, width)
    assert scaled_g == two * g
    np.testing.assert_allclose(scaled_sigma, two * sigma, rtol=1e-15)
    other_sigma, other_g = quietly(noise, k * y, quiet, width)
    assert other_g == pytest.approx(k * g, rel=1e-9)
    np.testing.assert_allclose(other_sigma, k * sigma, rtol=1e-9)


@given(recording=recordings())
def test_one_spectrum_is_one_however_given_and_several_in_any_order(recording):
    """One spectrum as a 1-D array or a column: the same g, sigma of the shape given, and noise says it read one
    spectrum. Several in the reverse order: the same g (each spectrum is compared with the same neighbours)."""
    y, quiet, width = recording
    y = y.reshape(len(y), -1)
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        sigma, g = noise(y, quiet, width)
    if y.shape[1] == 1:
        assert printed.getvalue() == f"noise: one spectrum: g {g:.3g} read from its own scatter, pixel by pixel " + (
            "(section 5: what it tells)\n"
        )
        flat_sigma, flat_g = quietly(noise, y[:, 0], quiet, width)
        assert flat_g == g and flat_sigma.shape == y[:, 0].shape and np.array_equal(flat_sigma, sigma[:, 0])
    else:
        assert printed.getvalue() == ""
        reversed_sigma, reversed_g = noise(y[:, ::-1], quiet, width)
        assert reversed_g == pytest.approx(g, rel=1e-12)
        np.testing.assert_allclose(reversed_sigma, sigma[:, ::-1], rtol=1e-12)


def spoiled_cell(value, spectra=2, pixel=20, noise_counts=30.0):
    """Counts of `spectra` spectra (1000 counts, normal noise of `noise_counts`, default_rng(1)) over 60 pixels, the
    first 40 quiet, with `value` at `pixel` of the last spectrum."""
    counts = 1000.0 + np.random.default_rng(1).normal(0.0, noise_counts, (60, spectra))
    counts[pixel, -1] = value
    return {"counts": counts, "quiet": np.arange(60) < 40, "width": 4}


def shared_line():
    """Two spectra of g 0.1 (default_rng(0)) of a line 10,000 times the baseline of 1000 counts, over all of quiet."""
    pixel, rng = np.arange(40.0), np.random.default_rng(0)
    light = 1000.0 + 1e7 * np.exp(-0.5 * ((pixel - 20.0) / 3.0) ** 2)
    counts = np.column_stack([0.1 * rng.poisson(light / 0.1) for _ in range(2)]).astype(float)
    return {"counts": counts, "quiet": (pixel >= 14) & (pixel < 27), "width": 1}


# Calls that failed one of the four checks before, each with the argument at fault.
PINNED = {
    "a count of 1e300 in quiet (NumPy's overflow, an error under the tests)": ("counts", spoiled_cell(1e300, 1)),
    "the largest float in quiet, three spectra (NumPy's overflow)": ("counts", spoiled_cell(1.7976931348623157e308, 3)),
    "counts 1e150 times as large, three spectra (NumPy's overflow)": (
        "counts",
        {**spoiled_cell(1000.0, 3), "counts": 1e150 * spoiled_cell(1000.0, 3)["counts"]},
    ),
    "counts 1e-300 times as large (refused as one spectrum given twice)": (
        "counts",
        {**spoiled_cell(1000.0, 3), "counts": 1e-300 * spoiled_cell(1000.0, 3)["counts"]},
    ),
    "a count of 5e-324 outside quiet, g 0.1 (sigma 0 there)": ("counts", spoiled_cell(5e-324, 1, 50, 10.0)),
    "a line the spectra share over all of quiet (refused as one spectrum given twice)": ("counts", shared_line()),
}


@pytest.mark.parametrize("case", PINNED)
def test_noise_keeps_its_promise_where_it_did_not(case):
    keeps_its_promise(*PINNED[case])


@pytest.mark.parametrize("value", [math.nan, math.inf])
def test_a_count_not_finite_is_named_not_a_count_below_0_before_it(value):
    """Counts at or below 0 in low light, the pedestal off, are noise's to take; a count that is not finite is not.
    Before, the refusal named the first count below 0 ("counts[0, 0] is -1 (2 of 400 are not finite and above 0)"),
    which the user had done right."""
    counts = spoiled_cell(value, 2, 50)["counts"]
    counts[0, 0] = -1.0
    with pytest.raises(
        ValueError, match=rf"^noise: counts\[50, 1\] is {value} \(1 of 120 are not finite\): raw counts"
    ):
        noise(counts, np.arange(60) < 40)


# --- what the counts count from: not checked, and the remedy the docstring gives ----------------------------------


@pytest.mark.parametrize(
    ("case", "offset", "expected"),
    [
        ("raw counts", 0.0, 1.0),
        ("a bias pedestal of 1500 left in", 1500.0, 600.0 / 2100.0),  # the variance of 600 counts over 2100
        ("the pedestal taken off as a dark frame's mean gives it", "frame", 1.0),
    ],
)
def test_a_pedestal_left_in_scales_g_by_the_share_of_counts_that_carry_noise(case, offset, expected):
    """sigma_i^2 = g y_i holds where y counts from the detector's zero: a pedestal P without shot noise makes g read
    S / (S + P) times the truth, which the spectra cannot tell (the docstring), and taking off a dark frame's mean
    (the pedestal and read noise of 4 counts) gives the truth again. Three spectra of 101 pixels of 600 counts at
    g 0.25, within the spread of such a stretch (0.41 to 1.69 times, as tests/test_mistakes_noise.py's 81 pixels)."""
    rng = np.random.default_rng(5)
    counts = 0.25 * rng.poisson(600.0 * np.array([1.0, 0.93, 1.06]) / 0.25, (101, 3)) + rng.normal(0.0, 4.0, (101, 3))
    if offset == "frame":
        counts += 1500.0 - (1500.0 + rng.normal(0.0, 4.0, 101)).mean()
    else:
        counts += offset
    g = noise(counts, np.ones(101, dtype=bool))[1] / (0.25 * expected)
    assert 0.41 <= g <= 1.69, g
