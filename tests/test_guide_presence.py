"""Whether the guide's `voigt_lines` (docs/fitting-a-measured-spectrum.md) tells a line from none: by how much
lower chi2, counted in the detector's noise that it is given, is with the line than with a straight baseline
alone, which neither a trade of a width against the baseline nor a misfit in the window can defeat; a flag, with
the pixels that fit it, where a line is wider than its window; and the second peak named where one stands beside
a line it rules against. Simulated Voigt lines on a sloping baseline with Poisson noise, alone and beside a
neighbour, noise alone, and lines of the measured spectra of demo/measured (Mg II 279.08 nm, Fe II 278.45 nm
beside Mg I 278.30 nm), against independent fits with SciPy."""

import contextlib
import io
import itertools
import json
import os
import re

import numpy as np
import pytest
import scipy.linalg
from scipy.optimize import curve_fit
from scipy.special import voigt_profile

from computed_once import shared
from fresh_interpreter import run_script
from test_docs import ROOT
from test_guide_helpers import EXPLAINED, PAGE, page_functions

# The page's helpers on simulated and measured lines: NumPy and SciPy only, no native code of the module (the
# one script of the page's blocks that runs the module is slow in any case), so the sanitizer pass leaves them out.
pytestmark = pytest.mark.slow

LINES = ("voigt_fwhm", "line_windows", "voigt_lines", "photons")

# --- simulated lines and noise ---------------------------------------------------------------------------------

PIXEL = 0.009  # nm: the pixels of the ultraviolet stretch of demo/measured near Mg II 279.08 nm
WL = 279.0 + PIXEL * np.arange(201)
MIDDLE = 100  # the pixel the lines are centred in
BASELINE = 1400.0 + 2.0 * (np.arange(WL.size) - MIDDLE)  # counts, sloping: as under Mg II 279.08
FWHM_PER_SIGMA = 2.0 * np.sqrt(2.0 * np.log(2.0))


def recorded_profile(fwhm, centre, lorentzian=1.0):
    """A Voigt profile of area 1 (per nm) and `fwhm` pixels, its Lorentzian FWHM `lorentzian` times its Gaussian
    FWHM, centred at `centre` (nm), as a detector records it: each pixel the mean of the profile over its width."""
    f = fwhm * PIXEL / (0.5346 * lorentzian + np.sqrt(0.2166 * lorentzian**2 + 1.0))  # the Gaussian FWHM
    sub = (np.arange(40) + 0.5) / 40 - 0.5  # 40 points across each pixel
    return voigt_profile(WL[:, None] + sub * PIXEL - centre, f / FWHM_PER_SIGMA, lorentzian * f / 2.0).mean(axis=1)


def line_counts(fwhm, height, centre, lorentzian=1.0):
    """The mean counts of the line of recorded_profile, without the baseline: its highest pixel `height` times the
    baseline's Poisson noise there."""
    shape = recorded_profile(fwhm, centre, lorentzian)
    k = np.argmax(shape)
    return height * np.sqrt(BASELINE[k]) * shape / shape[k]


def simulated_line(fwhm, height, rng):
    """Counts of a line of line_counts centred anywhere in the middle pixel, on the sloping baseline, with Poisson
    noise on every pixel. Returns the counts and the centre (nm)."""
    centre = WL[MIDDLE] + rng.uniform(-0.5, 0.5) * PIXEL
    return rng.poisson(BASELINE + line_counts(fwhm, height, centre)).astype(float), centre


def neighboured_line(fwhm, height, ratio, apart, rng):
    """simulated_line beside a neighbour of the same shape, `ratio` times as high, its centre `apart` pixels from
    the line's (below 0: on the blue side). Returns the counts and the centres (nm) of the line and the neighbour."""
    centre = WL[MIDDLE] + rng.uniform(-0.5, 0.5) * PIXEL
    other = centre + apart * PIXEL
    mean = BASELINE + line_counts(fwhm, height, centre) + line_counts(fwhm, ratio * height, other)
    return rng.poisson(mean).astype(float), centre, other


def noise_alone(rng):
    """Counts of the sloping baseline alone, with Poisson noise, and a centre anywhere in the middle pixel."""
    return rng.poisson(BASELINE).astype(float), WL[MIDDLE] + rng.uniform(-0.5, 0.5) * PIXEL


def shot(y):
    """The 1-sigma noise of Poisson counts y: the page's sigma_i = sqrt(g y_i), with the gain known (g = 1)."""
    return np.sqrt(y)


# The page's detector: neighbouring pixels share their noise. Where its three spectra (demo/measured) differ, in
# the stretches of 41 pixels that hold no strong line, pixels 1, 2 and 3 apart correlate at +0.53, +0.20 and
# +0.06 (the medians), and no further.
CORRELATION = scipy.linalg.toeplitz(np.r_[1.0, 0.53, 0.20, 0.06, np.zeros(WL.size - 4)])
SHARED = np.linalg.cholesky(CORRELATION)
WIDTH = 4  # the page's noise reads its g over sums of 4 pixels, a line's FWHM there
KERNEL = np.r_[np.ones(WIDTH), -2.0 * np.ones(WIDTH), np.ones(WIDTH)]  # a second difference of sums of 4 pixels
LINE_SCALE = KERNEL @ CORRELATION[: 3 * WIDTH, : 3 * WIDTH] @ KERNEL / (6 * WIDTH)  # 1.655: the g noise reads


def correlated_noise_alone(rng):
    """Counts of the sloping baseline alone, with the shot noise of Poisson counts (normal, variance the counts)
    correlated from pixel to pixel as the page's detector's (CORRELATION), and a centre anywhere in the middle
    pixel."""
    counts = BASELINE + np.sqrt(BASELINE) * (SHARED @ rng.normal(size=WL.size))
    return counts, WL[MIDDLE] + rng.uniform(-0.5, 0.5) * PIXEL


def correlated_line(fwhm, height, ratio, apart, rng):
    """Counts of a line of line_counts centred anywhere in the middle pixel, beside a neighbour of its shape `ratio`
    times as tall `apart` pixels away (below 0: on the blue side), on the sloping baseline, with the shot noise of
    correlated_noise_alone. Returns the counts and the line's centre (nm)."""
    centre = WL[MIDDLE] + rng.uniform(-0.5, 0.5) * PIXEL
    mean = BASELINE + line_counts(fwhm, height, centre) + line_counts(fwhm, ratio * height, centre + apart * PIXEL)
    return mean + np.sqrt(BASELINE) * (SHARED @ rng.normal(size=WL.size)), centre


def beside_flags(case):
    """The flags of voigt_lines at its default call, given the noise the page's `noise` reads (g LINE_SCALE), on a
    line 10 noise high beside a neighbour: case (FWHM in pixels, the neighbour's height over the line's, pixels
    apart, draw), the draw from default_rng([10 FWHM, 10 ratio, apart + 100, draw])."""
    fwhm, ratio, apart, draw = case
    rng = np.random.default_rng([int(10 * fwhm), int(10 * ratio), apart + 100, draw])
    y, centre = correlated_line(fwhm, 10.0, ratio, apart, rng)
    return page_functions(*LINES)["voigt_lines"](WL, y, [centre], np.sqrt(LINE_SCALE * y))[5]


# The tests of many draws run as CHUNKS cases, which the workers share.
CHUNKS = 8


def drawn(tmp_path_factory, name, chunk, calls, function):
    """[function(call) for call in calls], computed once for the run in CHUNKS parts (`shared`), the case of
    `chunk` computing its own part first."""
    parts = shared(tmp_path_factory, name, chunk, CHUNKS, lambda k: [function(call) for call in calls[k::CHUNKS]])
    return [parts[i % CHUNKS][i // CHUNKS] for i in range(len(calls))]


def noise_flags(draw, correlated=True, g=None):
    """The flags of voigt_lines at its default call (every option at its default) on the noise alone of
    default_rng(draw), given the noise sqrt(g y): by default what the page's `noise` reads of it, g LINE_SCALE in
    the page's detector's correlated noise (correlated_noise_alone), 1 in independent Poisson noise (noise_alone)."""
    y, centre = (correlated_noise_alone if correlated else noise_alone)(np.random.default_rng(draw))
    g = (LINE_SCALE if correlated else 1.0) if g is None else g
    return page_functions(*LINES)["voigt_lines"](WL, y, [centre], np.sqrt(g * y))[5]


# The flags that call a line absent, now and before: below 16 in chi2 (now in the noise given, before in the
# residual's scatter), an area not above 0, and before the last change, the area's error. And the flag of a noise
# that is not y's own, which a line given the noise it was made with must never raise.
ABSENT = ("not told from none", "not above 0", "not 3 errors above 0")
MISREAD = "with pixels that scatter"


def verdicts(voigt_lines, y, centre):
    """Whether voigt_lines at its default call flags the line absent, and the pixels its flag "wider than its
    window" gives (None: no such flag)."""
    flags = voigt_lines(WL, y, [centre], shot(y))[5]
    assert not [flag for flag in flags if flag.startswith(MISREAD)], flags
    wider = [re.search(r"pixels=(\d+) fits it", flag) for flag in flags if flag.startswith("wider than its window")]
    return any(flag.startswith(ABSENT) for flag in flags), int(wider[0][1]) if wider else None


@pytest.mark.parametrize("fwhm", [1.0, 1.5, 2.0, 3.0, 4.5, 6.0, 8.0, 10.0, 12.0])
def test_a_line_10_to_1000_times_the_noise_high_is_never_called_absent(fwhm):
    """Before, the area's error read in the window of 13 pixels decided, and the widths and the straight baseline
    trade against each other there: a line 10 noise high came out "not 3 errors above 0" in 3 to 8 of these 20
    draws, whatever its width (the page's Mg II 279.08, 6 pixels wide, passed by one or two errors). At the
    default call no line 10, 100 or 1000 times the noise high is flagged absent; one wider than its window is
    flagged so, and with the pixels the flag gives, it is neither flagged absent nor wider. (Where the fit in 13
    pixels takes a line of 8 to 12 pixels for a narrow one, the fit in a window twice as wide names it wider.)"""
    voigt_lines = page_functions(*LINES)["voigt_lines"]
    rng = np.random.default_rng(int(10 * fwhm))
    for height, draws in [(10.0, 20), (100.0, 5), (1000.0, 5)]:
        for draw in range(draws):
            y, centre = simulated_line(fwhm, height, rng)
            absent, pixels = verdicts(voigt_lines, y, centre)
            assert not absent, f"FWHM {fwhm} pixels, {height:g} noise high, draw {draw}: flagged absent"
            if pixels is not None:
                flags = voigt_lines(WL, y, [centre], shot(y), pixels=pixels)[5]
                assert not [flag for flag in flags if flag.startswith(("wider", *ABSENT))], (fwhm, height, flags)
            elif fwhm >= 8.0:
                pytest.fail(f"FWHM {fwhm} pixels, {height:g} noise high: not flagged wider than its window of 13")


# --- lines beside a neighbour, and noise alone ------------------------------------------------------------------


@pytest.mark.parametrize("apart", [3, 4, 5, 6, 7, 8])
@pytest.mark.parametrize("ratio", [1.0, 3.0])
@pytest.mark.parametrize("fwhm", [2.0, 4.5])
def test_a_line_beside_a_neighbour_up_to_3_times_as_tall_is_never_called_absent(fwhm, ratio, apart):
    """The page's Fe II 278.45 nm stands 7 pixels from Mg I 278.30, twice as tall (test below). Before, chi2 was
    counted in the residual's scatter, which a neighbour's flank in the window swells: of these lines (2 and 4.5
    pixels wide, the page's instrument, 10, 100 and 1000 times the noise high, the neighbour on either side), 35
    of the 144 were called absent ("not told from none" or "not above 0"), all with the neighbour 4 to 8 pixels
    away. In the noise given, none is; and where a verdict goes against the line beside a second peak, the flag
    names that peak: the neighbour's, or the line's own where the fit took the neighbour's top for the line's
    (within a pixel and a half)."""
    voigt_lines = page_functions(*LINES)["voigt_lines"]
    rng = np.random.default_rng([int(10 * fwhm), int(ratio), apart])
    for height, side in itertools.product((10.0, 100.0, 1000.0), (-1, 1)):
        y, centre, other = neighboured_line(fwhm, height, ratio, side * apart, rng)
        flags = voigt_lines(WL, y, [centre], shot(y))[5]
        case = f"{height:g} noise high, the neighbour {side * apart:+d} pixels"
        assert not [flag for flag in flags if flag.startswith((*ABSENT, MISREAD))], f"{case}: {flags}"
        named = [float(re.search(r"beside a second peak \((\S+) nm", flag)[1]) for flag in flags if "beside" in flag]
        assert all(min(abs(nm - other), abs(nm - centre)) <= 1.5 * PIXEL for nm in named), f"{case}: {flags}"


@pytest.mark.parametrize("fwhm", [1.0, 2.0, 4.5, 8.0, 12.0])
def test_a_line_in_noise_correlated_as_the_pages_is_never_called_absent(fwhm):
    """The tables above in the page's detector's noise (CORRELATION), given the noise its `noise` reads of it
    (sqrt(g y), g LINE_SCALE): a line 10 to 1,000 times the pixels' noise high, alone or beside a neighbour up to 3
    times as tall 3 to 8 pixels away, is never called absent, and its noise never taken for a misread one."""
    voigt_lines = page_functions(*LINES)["voigt_lines"]
    rng = np.random.default_rng([int(10 * fwhm), 3])
    for height, ratio, apart in itertools.product((10.0, 1000.0), (0.0, 1.0, 3.0), (-3, 5, 8)):
        y, centre = correlated_line(fwhm, height, ratio, apart, rng)
        flags = voigt_lines(WL, y, [centre], np.sqrt(LINE_SCALE * y))[5]
        case = f"{height:g} noise high, a neighbour {ratio:g} times as tall {apart:+d} pixels away"
        assert not [flag for flag in flags if flag.startswith((*ABSENT, MISREAD))], f"{case}: {flags}"


# Stretches of noise alone that voigt_lines named "wider than its window" before (draws of noise_alone, as the bench
# draws them), with FWHMs of 4.9 to 235 pixels in the window of 25 that showed them.
WIDER_BEFORE = [134, 225, 391, 541, 563, 769, 789, 815, 966, 1020, 1317, 1614, 1785, 1876]


@pytest.mark.parametrize("draw", WIDER_BEFORE)
def test_noise_alone_is_never_named_wider_than_its_window(draw):
    """Before, 14 of the bench's 2000 stretches of noise alone were named "wider than its window" (with pixels=10
    to 471 to fit them), for chi2 in the residual's scatter told the line from none in the window twice as wide
    and the width there made it wider: a blank stretch read as a broad line. Now chi2 is counted in the noise, and
    a FWHM wider than the window that shows it tells nothing from none."""
    flags = noise_flags(draw, correlated=False)
    assert not [flag for flag in flags if flag.startswith("wider")], flags


# --- the noise: the page's, and one misread --------------------------------------------------------------------


@pytest.fixture(scope="module")
def violet_stretch():
    """The page's violet stretch as its sections 1-4 make it, and its stretch with few lines (QUIET_V)."""
    return measured_stretch("demo/measured/soil_spectra_385-400nm.csv", "KNOWN_V", (397.5, 398.1))


def quiet_stretches(wl, counts):
    """The masks of the stretches of 41 pixels of wl where no spectrum of counts rises 30 % above its lowest."""
    masks = []
    for start in range(0, wl.size - 41, 41):
        stretch = np.zeros(wl.size, dtype=bool)
        stretch[start : start + 41] = True
        if counts[stretch].max() < 1.3 * counts[stretch].min():
            masks.append(stretch)
    return masks


def test_noise_reads_the_variance_the_spectra_show_at_a_lines_scale(ultraviolet, violet_stretch):
    """The page measures the variance its spectra show where they differ, which holds no line they share: over the
    16 stretches of 41 pixels of the first file where no spectrum rises 30 % above its lowest, g read as `noise`
    reads it has a median of 0.104. Its quiet stretches give 0.087 and 0.114, within a factor 1.3 of that, and the
    page says so, with the quartiles. Read from the spectra's differences pixel by pixel (width=1), g is a quarter
    of that: neighbouring pixels share their noise, which such differences cancel."""
    noise = page_functions("noise")["noise"]
    wl, counts, quiet = ultraviolet
    windows = [noise(counts, stretch)[1] for stretch in quiet_stretches(wl, counts)]
    low, median, high = np.percentile(windows, [25, 50, 75])
    g, g_v = noise(counts, quiet)[1], noise(violet_stretch[1], violet_stretch[2])[1]
    assert len(windows) == 16 and 1 / 1.3 < g / median < 1.3 and 1 / 1.3 < g_v / median < 1.3, (g, g_v, median)
    assert noise(counts, quiet, width=1)[1] < g / 3.0
    with open(os.path.join(ROOT, EXPLAINED), encoding="utf-8") as f:
        text = " ".join(f.read().split())
    assert f"gives g from {low:.3f} to {high:.3f} (quartiles), {median:.3f} at the median: the {g:.3f} of" in text
    assert f"of 289–290 nm is {g / median:.2f} times that" in text
    assert f"the violet stretch's {g_v:.3f} is {g_v / median:.2f} times it" in text


def one_spectrum_over_stretches(wl, counts):
    """Each spectrum's own g (noise's, pixel by pixel) over the stretches of quiet_stretches, a row each, and the g
    the spectra read together over each."""
    noise, masks = page_functions("noise")["noise"], quiet_stretches(wl, counts)
    with contextlib.redirect_stdout(io.StringIO()):
        own = np.array([[noise(spectrum, stretch)[1] for stretch in masks] for spectrum in counts.T])
    return own, np.array([noise(counts, stretch)[1] for stretch in masks])


def one_spectrum_against_a_lines_noise(draws):
    """One spectrum's g over the noise a line sees, `draws` times: in the page's detector's noise (CORRELATION) over
    the quiet stretch of STRAYS without its weak lines (default_rng(7)); and with independent pixels over a stretch
    holding twelve weak lines the spectra share, 2 pixels wide, 3 to 6 noise high, at random (default_rng(3)),
    with the g three such spectra read together. Returns the three arrays."""
    noise, pixel = page_functions("noise")["noise"], QUIET_PIXELS
    quiet, shared, light = np.ones(pixel.size, dtype=bool), SHARED[: pixel.size, : pixel.size], 1200.0 + 0.3 * pixel
    with contextlib.redirect_stdout(io.StringIO()):
        rng = np.random.default_rng(7)
        correlated = [noise(light + np.sqrt(G * light) * (shared @ rng.normal(size=pixel.size)), quiet)[1]
                      for _ in range(draws)]  # fmt: skip
        rng, own, three = np.random.default_rng(3), [], []
        for _ in range(draws):
            lines = zip(rng.uniform(0, pixel.size, 12), rng.uniform(3.0, 6.0, 12))
            forest = light + sum(
                h * np.sqrt(G * 1200.0) * np.exp(-0.5 * ((pixel - c) * FWHM_PER_SIGMA / 2.0) ** 2) for c, h in lines
            )
            counts = recorded(rng, *[forest] * 3)
            own.append(noise(counts[:, 0], quiet)[1])
            three.append(noise(counts, quiet)[1])
    return np.array(correlated) / (G * LINE_SCALE), np.array(own) / G, np.array(three) / G  # what a line sees


def test_one_spectrums_g_hangs_on_the_stretch_and_lies_either_side_of_a_lines_noise(ultraviolet):
    """The page said one spectrum's sigma comes out smaller than the noise a line sees. It does here, where
    neighbouring pixels share their noise, but it reads each spectrum's fine structure too: where pixels are
    independent and the quiet stretch holds weak lines the spectra share, it comes out larger. And it moves most
    with the stretch chosen. The page quotes each figure."""
    own, three = one_spectrum_over_stretches(*ultraviolet[:2])
    moved, ratio = own.max(axis=1) / own.min(axis=1), own / three
    correlated, independent, together = one_spectrum_against_a_lines_noise(200)
    assert ratio.max() < 1.0 < np.median(independent) and np.median(correlated) < 0.5
    with open(os.path.join(ROOT, EXPLAINED), encoding="utf-8") as f:
        text = " ".join(f.read().split())
    low, high = np.percentile(independent, [10, 90])
    quoted = [
        f"one spectrum's g comes out {np.median(independent):.2f} times the true g (the median of 200 draws; "
        f"{low:.2f} to {high:.2f} for the middle 80 %), where the three spectra's reads {np.median(together):.2f}",
        f"in this detector's noise over the stretch of `tests/test_guide_presence.py`, {np.median(correlated):.2f}",
        f"each spectrum's own g moves {moved.min():.1f} to {moved.max():.1f} times from stretch to stretch, from "
        f"{own.min():.3f} to {own.max():.3f}, and lies at {ratio.min():.2f} to {ratio.max():.2f} of what the three",
    ]
    assert all(words in text for words in quoted), [words for words in quoted if words not in text]


def test_noise_reads_one_spectrum_pixel_by_pixel_and_says_so(ultraviolet, violet_stretch):
    """Before, one spectrum was refused ("two spectra or more"), and a user with one spectrum of a sample stopped at
    section 5. Now noise reads it pixel by pixel, whatever the width (at a line's scale one spectrum scatters 8
    to 26 times its noise here: its weak lines), and prints so. On each of the page's spectra alone that is 0.31 to
    0.58 of what the three read together, and the page quotes each; a spectrum given as one array is one spectrum."""
    noise = page_functions("noise")["noise"]
    with open(os.path.join(ROOT, EXPLAINED), encoding="utf-8") as f:
        text = " ".join(f.read().split())
    found = []
    for wl, counts, quiet in (ultraviolet, violet_stretch):
        three = noise(counts, quiet)[1]
        for k in range(counts.shape[1]):
            printed = io.StringIO()
            with contextlib.redirect_stdout(printed):
                sigma, g = noise(counts[:, k : k + 1], quiet)
                assert noise(counts[:, k], quiet, width=7)[1] == g  # one array: one spectrum; the width left alone
            assert printed.getvalue().startswith(f"noise: one spectrum: g {g:.3g} read from its own scatter, pixel")
            assert sigma.shape == (wl.size, 1) and 0.3 < g / three < 0.6, (k, g, three)
            found.append(f"{g:.3f}")
    quoted = "g {}, {} and {} in the ultraviolet stretch and {}, {} and {} in the violet".format(*found)
    assert quoted in text, quoted


@pytest.mark.parametrize("correlated", [True, False], ids=["neighbours share their noise", "independent pixels"])
def test_noise_reads_the_variance_a_line_sees(correlated):
    """Three spectra of one sample, at 0.8, 1 and 1.3 times the same light (weak lines on a curved baseline, each
    spectrum with a straight offset of its own), with shot noise of g 2 counts per count: independent from pixel to
    pixel, or correlated as the page's detector's. What a line sees of such noise is the variance of sums of its
    pixels: the page's `noise` reads it, 2 x 1.655 or 2, to within 15 % on 2000 pixels (a variance read from some
    500 sums of four pixels is uncertain by about 6 %). Before, it read 2 x 0.36 of the correlated noise."""
    noise = page_functions("noise")["noise"]
    size = 2000
    pixel = np.arange(size)
    light = 1500.0 + 300.0 * np.sin(pixel / 300.0)
    for centre, height in [(300, 300.0), (700, 800.0), (1100, 500.0), (1500, 200.0), (1800, 400.0)]:
        light += height * np.exp(-0.5 * ((pixel - centre) / 2.0) ** 2)  # lines of 4.7 pixels FWHM
    shared = np.linalg.cholesky(scipy.linalg.toeplitz(np.r_[CORRELATION[0, :4], np.zeros(size - 4)]))
    rng = np.random.default_rng(11)
    counts = []
    for scale, offset in [(0.8, 40.0), (1.0, -25.0), (1.3, 0.0)]:
        y = scale * light + offset + 0.01 * offset * pixel / size
        normal = rng.normal(size=size)
        counts.append(y + np.sqrt(2.0 * y) * (shared @ normal if correlated else normal))
    counts = np.column_stack(counts)
    sigma, g = noise(counts, np.ones(size, dtype=bool))
    assert g == pytest.approx(2.0 * (LINE_SCALE if correlated else 1.0), rel=0.15)
    assert sigma.shape == counts.shape and np.allclose(sigma, np.sqrt(g * counts))


# Spectra that one recording alone sets apart: three spectra of one sample unless said, Poisson counts of a known g
# over 101 quiet pixels on a baseline of 1200 counts, holding weak lines 6 and 9 noise high (as 289-290 nm does).
QUIET_PIXELS = np.arange(101)
G = 0.5  # counts per photoelectron


def quiet_light(weak=1.0):
    """The mean counts of the quiet stretch: a baseline of 1200 counts, rising slowly, and weak lines of 4.5 pixels
    FWHM, `weak` times 6 and 9 noise high."""
    noise, sd = np.sqrt(G * 1200.0), 4.5 / (2.0 * np.sqrt(2.0 * np.log(2.0)))
    lines = [h * noise * np.exp(-0.5 * ((QUIET_PIXELS - c) / sd) ** 2) for c, h in [(25, 6.0), (60, 9.0)]]
    return 1200.0 + 0.3 * QUIET_PIXELS + weak * sum(lines)


def own_line(height):
    """A line of one spectrum alone (another sample's), `height` noise high, 4.5 pixels FWHM, at pixel 45."""
    return height * np.sqrt(G * 1200.0) * np.exp(-0.5 * ((QUIET_PIXELS - 45) / 1.91) ** 2)


def recorded_counts(mean, rng):
    """Poisson counts of g G: photoelectrons of mean / G, G counts each."""
    return G * rng.poisson(mean / G).astype(float)


def recorded(rng, *means):
    """Spectra of these mean counts, a column each: Poisson counts of g G, in order."""
    return np.column_stack([recorded_counts(mean, rng) for mean in means])


def spike(rng, k=1, height=30.0):
    """Three spectra alike, with a cosmic ray `height` noise high at a pixel of spectrum k."""
    counts = recorded(rng, *[quiet_light()] * 3)
    counts[rng.integers(10, 90), k] += height * np.sqrt(G * 1200.0)
    return counts


ALIKE = quiet_light()
STRAYS = {  # each case: three spectra (unless said) that one of them alone sets apart
    "three alike": lambda rng: recorded(rng, *[ALIKE] * 3),
    "two alike": lambda rng: recorded(rng, *[ALIKE] * 2),
    "ten alike": lambda rng: recorded(rng, *[ALIKE] * 10),
    "ten shots beside one, and one more": lambda rng: recorded(rng, 10.0 * ALIKE, ALIKE, ALIKE),
    "ten shots beside one, alone": lambda rng: recorded(rng, 10.0 * ALIKE, ALIKE),
    "a cosmic ray 30 noise high in one": spike,
    "a cosmic ray in one of two": lambda rng: spike(rng)[:, :2],
    "a cosmic ray in each of ten": lambda rng: np.column_stack([spike(rng, 0)[:, 0] for _ in range(10)]),
    "the weak lines twice as strong in one": lambda rng: recorded(rng, quiet_light(2.0), ALIKE, ALIKE),
    "another sample's line 10 noise high in one": lambda rng: recorded(rng, ALIKE + own_line(10.0), ALIKE, ALIKE),
    "another sample's line 30 noise high in one": lambda rng: recorded(rng, ALIKE + own_line(30.0), ALIKE, ALIKE),
    "another sample's line 30 noise high in one of two": lambda rng: recorded(rng, ALIKE + own_line(30.0), ALIKE),
}


@pytest.mark.parametrize("case", STRAYS)
def test_nothing_one_spectrum_alone_carries_moves_g(case):
    """Before, g was the mean square of how the spectra stray from one another, and every stray counted: the median
    over draws of g over the true g was 4.2 with a cosmic ray 30 noise high in one of three spectra, 3.0 with the
    weak lines twice as strong in one, 2.7 and 16 with another sample's line 10 and 30 noise high in one, and 1.8
    with one spectrum of ten shots beside two of one (3.0 beside one: the factor 1 - 1/m took the spectra for
    equally bright). Now the strays 3 noise or more high, and all within 2 widths of one 3.5 noise high, are left
    out, and each spectrum strays from its share of the light: the median over 60 draws lies within a factor 1.5
    of the true g, and within 1.3 where the spectra are alike."""
    noise = page_functions("noise")["noise"]
    rng = np.random.default_rng(list(STRAYS).index(case))
    ratios = [noise(STRAYS[case](rng), np.ones(QUIET_PIXELS.size, dtype=bool))[1] / G for _ in range(60)]
    limit = 1.3 if "alike" in case else 1.5
    assert 1.0 / limit < np.median(ratios) < limit, (np.median(ratios), np.percentile(ratios, [10, 90]))


COPIES = {  # one recording given twice: its differences hold no noise
    "one spectrum twice": lambda y, other: [y, y],
    "once and scaled": lambda y, other: [y, 2.0 * y],
    "once and 100 counts up": lambda y, other: [y, y + 100.0],
    "twice beside another, scaled and shifted": lambda y, other: [y, other, 0.5 * y - 20.0],
}


@pytest.mark.parametrize("case", COPIES)
def test_noise_refuses_one_spectrum_given_twice(case):
    """Before, one spectrum twice (or scaled) gave g of 1e-32 to 1e-28 (rounding left about 1e-30, which passed the
    check of g > 0), and once with 100 counts added, 0.008 to 0.03 of the true g, without a word."""
    noise = page_functions("noise")["noise"]
    rng = np.random.default_rng(5)
    y, other = recorded_counts(quiet_light(), rng), recorded_counts(quiet_light(), rng)
    counts = np.column_stack(COPIES[case](y, other))
    pair = "0 and 2" if "another" in case else "0 and 1"
    with pytest.raises(ValueError, match=rf"noise: spectra {pair} differ over quiet by less than a millionth of their"):
        noise(counts, np.ones(QUIET_PIXELS.size, dtype=bool))


def test_the_page_says_what_g_is_and_noise_reads_it():
    """A datasheet's gain, 4 electrons per count, taken for g gave a sigma 4 times too large, and nothing said what
    g is. noise reads g as the variance of a count per count, counts per photoelectron: 1/4 on counts of a
    detector of that gain (photoelectrons of Poisson noise, 4 to a count), and the page says so."""
    rng = np.random.default_rng(9)
    electrons = [rng.poisson(4.0 * quiet_light()) for _ in range(3)]  # 4 photoelectrons to a count
    g = page_functions("noise")["noise"](np.column_stack(electrons) / 4.0, np.ones(QUIET_PIXELS.size, dtype=bool))[1]
    assert g == pytest.approx(0.25, rel=0.3)
    with open(os.path.join(ROOT, PAGE), encoding="utf-8") as f:
        text = " ".join(f.read().split())
    assert (
        "that is counts per photoelectron, the inverse of a detector's gain in electrons per count (a gain of 4" in text
    )
    assert "electrons per count taken for g makes σ 4 times too large)" in text


# What the page quotes of bench/bench_guide_presence.py --beside: of 1000 draws of a line 4.5 pixels wide and 10 noise
# high beside one as tall 6 and 7 pixels away, on either side, how many were called absent.
BESIDE = {"draws": 2000, "absent": 20}


@pytest.mark.long(3)  # each of 8 cases: 20 s in all
@pytest.mark.parametrize("chunk", range(CHUNKS))
def test_a_line_beside_an_equal_neighbour_is_called_absent_as_often_as_the_page_says(tmp_path_factory, chunk):
    """In noise correlated as the page's detector's, given the noise `noise` reads of it, the page said no line 10
    noise high beside a neighbour was ever called absent: a line 4.5 pixels wide beside one as tall 6 or 7 pixels
    away is, in 20 of the bench's 2000 draws (their dip is less than 4 noise deep: no second peak is named), and
    the page says so now. Here the bench's first 60 draws of each of the four cases: no more than three binomial
    standard deviations above the page's share. (Each case reads all the draws; the cases side by side share
    them.)"""
    with open(os.path.join(ROOT, EXPLAINED), encoding="utf-8") as f:
        text = " ".join(f.read().split())
    share = BESIDE["absent"] / BESIDE["draws"]
    assert f"called absent in {BESIDE['absent']} of {BESIDE['draws']} draws ({100 * share:.1f} %)" in text
    cases = [(4.5, 1.0, side * apart, draw) for apart in (6, 7) for side in (-1, 1) for draw in range(60)]
    absent = [
        any(flag.startswith(ABSENT) for flag in flags)
        for flags in drawn(tmp_path_factory, "beside", chunk, cases, beside_flags)
    ]
    assert np.mean(absent) <= share + 3.0 * np.sqrt(share * (1.0 - share) / len(cases)), sum(absent)


def page_lines(page):
    """The lines the page fits with voigt_lines, as (vacuum nm, pixels): its candidates for the instrument, Mg II
    279.08 in its window of 25 pixels, and the Fe I and Si I lines of the violet stretch's echelle order."""
    return (
        [(nm, 12 if nm == MG_II else 6) for nm in page["CANDIDATES"].values()],
        [(nm, 6) for nm in [*page["ORDER"].values(), 390.662732]],
    )


@pytest.mark.parametrize(
    "given", ["the page's noise", "the gain g", "the variance g y"], ids=["noise", "gain", "variance"]
)
def test_a_noise_that_is_not_ys_own_is_named(ultraviolet, violet_stretch, given):
    """Given for the noise, the gain g (some 100 times too small here) or the variance g y (10 to 70 times too
    large) changed every verdict and raised nothing. Now each fit says so, and no line is measured in it; given
    the noise of section 5, no line the page fits, in any of its spectra, is flagged so, nor called absent."""
    page = page_functions(*LINES, "noise", "CANDIDATES", "ORDER")
    for (wl, counts, quiet), lines in zip((ultraviolet, violet_stretch), page_lines(page)):
        sigma, g = page["noise"](counts, quiet)
        noises = {"the page's noise": sigma, "the gain g": np.full(counts.shape, g), "the variance g y": g * counts}
        for k, (nm, pixels) in itertools.product(range(counts.shape[1]), lines):
            flags = page["voigt_lines"](wl, counts[:, k], [nm], noises[given][:, k], pixels=pixels)[5]
            misread = [flag for flag in flags if flag.startswith(MISREAD)]
            if given == "the page's noise":
                assert not misread and not [flag for flag in flags if flag.startswith(ABSENT)], (k, nm, flags)
            else:
                assert misread, (k, nm, flags)
                with pytest.raises(ValueError, match=rf"photons: the line at {nm} nm comes out .*{MISREAD}"):
                    page["photons"](wl, counts[:, k], nm, noises[given][:, k], pixels=pixels)


# --- lines of the measured spectra -------------------------------------------------------------------------------

MG_II = 279.160002  # nm, vacuum
FE_II = 278.451229  # nm, vacuum: Fe II 278.37 nm in air, 7 pixels from Mg I 278.30 (278.379 in vacuum)


def measured_stretch(path, known, quiet):
    """A file of the page as its sections 1-4 make it: the recalibrated vacuum wavelengths (nm), the counts of its
    three spectra, and the mask of its stretch with few lines `quiet` (low, high nm) that the page's noise is read
    from; `known`: the name of the page's lines to recalibrate on."""
    page = page_functions("read", "ascending", "air_to_vacuum", "peak_centre", "recalibrate", known)
    with contextlib.redirect_stdout(io.StringIO()):
        air, counts = page["ascending"](*page["read"](path))
        wl = page["recalibrate"](page["air_to_vacuum"](air), counts.sum(axis=1), page[known])
    return wl, counts, (wl > quiet[0]) & (wl < quiet[1])


@pytest.fixture(scope="module")
def ultraviolet():
    """The page's ultraviolet stretch as its sections 1-4 make it, and its stretch with few lines (QUIET)."""
    return measured_stretch("demo/measured/soil_spectra_249-291nm.csv", "KNOWN", (289.0, 290.0))


def thinned(counts, seed):
    """Counts as a quarter of the light would give them (Poisson draws of a quarter of each count): twice the
    noise against the lines."""
    return np.random.default_rng(seed).poisson(counts / 4.0).astype(float)


@pytest.mark.parametrize("noisier", [False, True], ids=["as measured", "a quarter of the light"])
@pytest.mark.parametrize("k", [0, 1, 2])
def test_mg_ii_279_on_the_measured_spectra_is_there_and_measured_in_the_window_its_flag_gives(ultraviolet, k, noisier):
    """Mg II 279.08 nm, six pixels wide, 120 to 160 times the noise above its foot. Before, the default window of
    13 pixels gave its area an error that left it only 1.0 to 1.7 errors past the "3 errors above 0" it was
    judged by, and with a quarter of the light (twice the noise) it was flagged absent: photons refused it, and
    the page's Saha-Boltzmann block stopped for every spectrum. Now: not absent, named wider than its window with
    the pixels that fit it, and there measured, to better than 5 % (as measured) or 15 %; photons gives its
    counts."""
    page = page_functions(*LINES, "noise")
    wl, counts, quiet = ultraviolet
    counts = thinned(counts, k) if noisier else counts
    y, sigma = counts[:, k], page["noise"](counts, quiet)[0][:, k]
    flags = page["voigt_lines"](wl, y, [MG_II], sigma)[5]
    wider = [flag for flag in flags if flag.startswith("wider than its window of 13 (FWHM ")]
    assert len(wider) == 1 and not [flag for flag in flags if flag.startswith(ABSENT)], flags
    pixels = int(re.search(r"pixels=(\d+) fits it", wider[0])[1])
    assert pixels in (12, 13)
    with pytest.raises(ValueError, match=rf"photons: the line at {MG_II} nm comes out .*wider than its window of 13"):
        page["photons"](wl, y, MG_II, sigma)
    _, _, area, error, _, flags = page["voigt_lines"](wl, y, [MG_II], sigma, pixels=pixels)
    assert flags == [] and error[0] < (0.15 if noisier else 0.05) * area[0], (area, error, flags)
    counted, counted_error = page["photons"](wl, y, MG_II, sigma, pixels=pixels)
    assert counted_error / counted == pytest.approx(error[0] / area[0], rel=1e-12)


@pytest.mark.parametrize("k", [0, 1, 2])
def test_fe_ii_278_45_beside_mg_i_278_30_is_not_called_absent(ultraviolet, k):
    """Fe II 278.45 nm, its highest pixel 38 to 45 noise above the lowest of its window, stands 7 pixels from
    Mg I 278.30, 2.2 to 2.8 times as tall, which fills one side of the window with its flank. Before the last but
    one change, chi2 was counted in the residual's scatter, which that flank swells (9.2 times the noise in
    spectrum 0): 3.9, 2.9 and 1.9 lower with the line in spectra 0, 1 and 2, "not told from none", though the
    line is plain to see. In the page's noise it is some 620, 800 and 600 lower: told."""
    page = page_functions(*LINES, "noise")
    wl, counts, quiet = ultraviolet
    flags = page["voigt_lines"](wl, counts[:, k], [FE_II], page["noise"](counts, quiet)[0][:, k])[5]
    assert not [flag for flag in flags if flag.startswith(ABSENT)], flags


def independent_fit(wl, y, peak, pixels, start):
    """The area (y times nm) of a Voigt profile on a straight baseline fitted by curve_fit to the 2 pixels + 1
    pixels around pixel `peak`, and its 1-sigma error from curve_fit's covariance (scaled by the residual's
    variance), with the area, the centre, sigma and gamma as its own parameters. start: (area, centre, sigma,
    gamma)."""
    x = wl[peak - pixels : peak + pixels + 1] - wl[peak]

    def model(x, area, centre, sigma, gamma, b0, b1):
        return area * voigt_profile(x - centre, sigma, gamma) + b0 + b1 * x

    edge = y[peak - pixels : peak + pixels + 1]
    p0 = [*start, edge[[0, -1]].mean(), (edge[-1] - edge[0]) / (x[-1] - x[0])]
    p, covariance = curve_fit(model, x, edge, p0=p0, bounds=([0, -1, 1e-6, 1e-6, -np.inf, -np.inf], np.inf))
    return p[0], np.sqrt(covariance[0, 0])


@pytest.mark.parametrize("case", ["Mg II 279.08, spectrum 0", "spectrum 1", "spectrum 2", "simulated, 4 pixels"])
def test_the_area_and_its_error_are_those_of_an_independent_fit(ultraviolet, case):
    """voigt_lines propagates the noise through the Jacobian of its own parameters (logarithms of the widths,
    heights, centres in pixels) by its singular values; curve_fit, started 10 % away, fits the area directly.
    At the same optimum both give one area and one error."""
    page = page_functions(*LINES)
    if case.startswith("simulated"):
        wl, pixels = WL, 6
        y, centre = simulated_line(4.0, 30.0, np.random.default_rng(4))
        noise = shot(y)
    else:
        (wl, counts, quiet), pixels, centre = ultraviolet, 12, MG_II
        y = counts[:, int(case[-1])]
        noise = page_functions("noise")["noise"](counts, quiet)[0][:, int(case[-1])]
    sigma, gamma, area, error, found, flags = page["voigt_lines"](wl, y, [centre], noise, pixels=pixels)
    assert flags == []
    k = np.searchsorted(wl, centre)
    peak = k - 3 + np.argmax(y[k - 3 : k + 4])  # the highest pixel within 3, where voigt_lines centres its window
    start = (1.1 * area[0], found[0] - wl[peak] + 0.1 * (wl[1] - wl[0]), 1.2 * sigma, 0.8 * gamma)
    expected, expected_error = independent_fit(wl, y, peak, pixels, start)
    assert area[0] == pytest.approx(expected, rel=1e-4) and error[0] == pytest.approx(expected_error, rel=1e-4)


# --- a wide line beside a taller one -----------------------------------------------------------------------------


def wide_beside_taller(fwhm, apart, rng):
    """A Voigt line of `fwhm` pixels, its Lorentzian FWHM 4 times its Gaussian, 50 times the noise high, centred
    anywhere in the middle pixel, and on its red side one of its shape 3 times as tall `apart` pixels away, on the
    sloping baseline with Poisson noise. Returns the counts, the line's centre (nm) and its area (counts times nm)."""
    centre = WL[MIDDLE] + rng.uniform(-0.5, 0.5) * PIXEL
    line = line_counts(fwhm, 50.0, centre, lorentzian=4.0)
    other = line_counts(fwhm, 150.0, centre + apart * PIXEL, lorentzian=4.0)
    area = line.max() / recorded_profile(fwhm, centre, lorentzian=4.0).max()  # wings and all, beyond the pixels too
    return rng.poisson(BASELINE + line + other).astype(float), centre, area


@pytest.mark.parametrize(
    "fwhm, apart, draws", [(8.0, 12, 40), (6.0, 12, 10), (7.0, 12, 10), (6.0, 15, 10), (8.0, 15, 10), (6.0, 18, 10)]
)
def test_a_wide_line_beside_a_taller_one_is_flagged_or_measured(fwhm, apart, draws):
    """An 8-pixel line, its Lorentzian FWHM 4 times its Gaussian, 50 noise high, beside one 3 times as tall and as
    wide 12 pixels away: the window twice as wide that decides "wider than its window" held the neighbour, whose
    flank tilted its baseline and narrowed the line, and in two of these 40 draws the default call gave no flag, a
    FWHM of 4.6 and 4.7 pixels and an area a quarter of the line's, 3.4 and 4.4 errors off; so did 6- and 8-pixel
    lines with the neighbour 12 and 15 pixels away. Now that window ends at the dip before the taller line, and a
    taller line within it is named: every line is flagged, or its area lies within two errors of the line's."""
    voigt_lines = page_functions(*LINES)["voigt_lines"]
    rng = np.random.default_rng([int(fwhm), apart, 2])
    for draw in range(draws):
        y, centre, area = wide_beside_taller(fwhm, apart, rng)
        _, _, found, error, _, flags = voigt_lines(WL, y, [centre], shot(y))
        assert flags or abs(found[0] - area) <= 2.0 * error[0], (draw, found[0] / area, error[0] / area)


# --- lines refused in the Saha-Boltzmann block ------------------------------------------------------------------

# The page's blocks up to its Saha-Boltzmann block (section 10), which runs, warnings as errors, after the lines
# given as JSON (spectrum, vacuum nm, pixels either side: wings and all) are replaced by a straight stretch with
# noise.
REFUSED_LINES = r"""
import contextlib, io, json, os, sys, warnings
import numpy as np
from test_docs import ROOT, python_blocks

os.chdir(ROOT)
page = {}
with contextlib.redirect_stdout(io.StringIO()):
    for _, code, _ in python_blocks("docs/fitting-a-measured-spectrum.md"):
        if "pairs = []" in code:
            break
        exec(code, page)
wl, counts = page["wl"], page["counts"]
rng = np.random.default_rng(1)
for k, nm, half in json.loads(sys.argv[1]):
    span = slice(np.searchsorted(wl, nm) - half, np.searchsorted(wl, nm) + half + 1)
    straight = np.linspace(counts[span.start, k], counts[span.stop - 1, k], span.stop - span.start)
    counts[span, k] = straight + rng.normal(0.0, np.sqrt(0.04 * straight))
printed = io.StringIO()
with contextlib.redirect_stdout(printed), warnings.catch_warnings():
    warnings.simplefilter("error")  # as pytest runs: a warning of NumPy's is an error
    exec(code, page)
print(json.dumps({"printed": printed.getvalue().splitlines(), "pairs": len(page["pairs"])}))
"""

MG_I_277_83 = 277.909097  # nm, vacuum
REFUSED = {  # the lines taken out, the ones refused, and the ratios left (of 3 spectra and 3 Mg I lines)
    "Mg I 277.83 in spectrum 1, Mg II 279.08 in spectrum 2": ([(1, MG_I_277_83, 10), (2, MG_II, 30)], 3 + 2),
    "Mg II 279.08 in every spectrum": ([(k, MG_II, 30) for k in range(3)], 0),
}


@pytest.mark.parametrize("case", REFUSED)
def test_a_refused_line_leaves_the_other_lines_and_spectra_standing(case):
    """Before the last change, one line that photons refused in one spectrum raised out of the Saha-Boltzmann
    block: no temperature for any spectrum. Since, the block leaves that line out of that spectrum, says so, and
    goes on: the ratios of spectrum 0, and of spectrum 1 with its other two Mg I lines. With Mg II refused in
    every spectrum no ratio is left, and the block ended in NumPy's warning "Mean of empty slice" (an error under
    pytest), then "min() arg is an empty sequence"; now it says so in its own words. No blank stretch is refused as
    a line wider than its window."""
    lines, ratios = REFUSED[case]
    found = run_script(REFUSED_LINES, args=[json.dumps(lines)], timeout=600.0)
    refused = [line for line in found["printed"] if line.endswith("; left out")]
    assert len(refused) == len(lines), found["printed"]
    for line, (k, nm, _) in zip(refused, lines):  # a blank stretch is no line wider than its window
        assert re.fullmatch(
            rf"spectrum {k}: photons: the line at {nm} nm comes out .+: its area is not measured; left out", line
        )
        assert "wider than its window" not in line, line
    assert found["pairs"] == ratios
    if ratios:
        assert [line.split(":")[0] for line in found["printed"][len(lines) : len(lines) + 3]] == [
            f"n_e {n:.2e} m^-3" for n in (1.26e22, 2.52e22, 5.04e22)
        ]
    else:
        assert found["printed"][len(lines) :] == [
            "no spectrum gave Mg II 279.08 and a Mg I line: no ratio, and no Saha-Boltzmann temperature"
        ]


# What the page quotes of bench/bench_guide_presence.py: of 2000 stretches of noise alone, correlated as the page's
# detector's and given the noise the page's `noise` reads of it, how many voigt_lines told from none, how many it
# named a second peak beside in place of a verdict, and how many it gave no flag at all; and how many were told from
# none given what second differences of single pixels read of that noise (g 0.36: the page's noise before).
NOISE = {"draws": 2000, "told": 14, "beside": 1, "no flag": 1, "told before": 477}


def told_from_none(flags):
    """Whether a fit's flags tell a line from none: it finished, and no verdict went against it."""
    return not any(f.startswith(("not told from none", "unfinished", "beside")) for f in flags)


@pytest.mark.long(6)  # each of 8 cases: 50 s in all
@pytest.mark.parametrize("chunk", range(CHUNKS))
def test_noise_alone_is_told_from_none_as_often_as_the_page_says(tmp_path_factory, chunk):
    """In noise correlated as the page's detector's, given what second differences of single pixels read of it
    (g 0.36, as the page's noise read it before), 477 of 2000 stretches (23.9 %) were told from none; given what
    `noise` reads now, at a line's scale (g 1.655), 14. The page's figures come from the bench's 2000 draws; here
    their first 200: shares that 200 fits cannot tell from the page's (three binomial standard deviations), and at
    most one fit with no flag. (Each case reads all the draws; the cases side by side share them.)"""
    with open(os.path.join(ROOT, EXPLAINED), encoding="utf-8") as f:
        text = " ".join(f.read().split())
    draws, told, before = NOISE["draws"], NOISE["told"], NOISE["told before"]
    assert f"{told} of {draws} stretches ({100 * told / draws:.2f} %) were told from none" in text
    assert f"as `noise` read the noise before, {before} ({100 * before / draws:.1f} %)" in text
    assert "one more named a second peak beside it" in text and NOISE["beside"] == 1
    assert "and one came out with no flag" in text and NOISE["no flag"] == 1
    runs = [(None, told, 200), (0.36, before, 60)]
    fits = drawn(tmp_path_factory, "noise-alone", chunk, [(g, draw) for g, _, count in runs for draw in range(count)],
                 lambda call: noise_flags(call[1], g=call[0]))  # fmt: skip
    for g, figure, count in runs:
        flags = [fits.pop(0) for _ in range(count)]
        share, found = figure / draws, np.mean([told_from_none(fit) for fit in flags])
        assert abs(found - share) <= 3.0 * np.sqrt(share * (1.0 - share) / count), f"g {g}: {found:.1%} told from none"
        assert g or sum(not fit for fit in flags) <= 1
