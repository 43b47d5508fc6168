"""The guide's helpers that fit lines (docs/fitting-a-measured-spectrum.md): `voigt_lines`, `isolated` and
`photons`, and the `noise` beside them, from corvane_measured, which the page imports."""

import contextlib
import io
import os
import re

import numpy as np
import pytest
from scipy.optimize import least_squares
from scipy.special import ndtr, voigt_profile

import corvane_measured
from computed_once import once, shared
from test_docs import ROOT
from test_guide_helpers import EXPLAINED, page_functions

# The page's helpers on simulated and measured lines: NumPy and SciPy only, no native code of the module (the
# one script of the page's blocks that runs the module is slow in any case), so the sanitizer pass leaves them out.
pytestmark = pytest.mark.slow

# --- voigt_lines and isolated --------------------------------------------------------------------------------

PIXEL = 0.085  # nm: a coarse spectrometer's pixel
WL = np.arange(300.0, 320.0, PIXEL)
CENTRES = {f"line {k}": centre for k, centre in enumerate([302.013, 304.51, 307.037, 309.6, 312.08, 314.55])}


SHOT = 0.1  # recorded()'s noise, the helpers' noise: faint, so that the fits are those of the profiles


def recorded(sigma, gamma=0.0):
    """Voigt lines (sigma, gamma in nm) as pixels of 0.085 nm record them, each pixel the mean of the profile
    over its width, on a baseline of 1000 counts, with a faint noise (SHOT, normal, default_rng(0)): what a
    spectrometer with a CCD records, but for the noise. (With no noise at all the helpers would flag the noise
    they are given, for y's pixels would not scatter.)"""
    sub = (np.arange(20) + 0.5) / 20 - 0.5  # 20 points across each pixel
    y = np.full(WL.size, 1000.0) + np.random.default_rng(0).normal(0.0, SHOT, WL.size)
    for centre in CENTRES.values():
        y += 300.0 * voigt_profile(WL[:, None] + sub * PIXEL - centre, sigma, gamma).mean(axis=1)
    return y


GAUSSIAN_017 = 0.17 / (2.0 * np.sqrt(2.0 * np.log(2.0)))  # the sigma of a Gaussian of 0.17 nm FWHM


def test_voigt_lines_name_a_width_that_ends_on_its_bound():
    """Lines of 0.17 nm (two pixels of 0.085 nm), Gaussian: a pixel's mean over a Gaussian is flatter than a
    Voigt profile sampled at its centre, and the fit sends gamma to its lower bound. The helper must say so,
    as `fit` does. Held at 0, nothing is on a bound, and the FWHM is the lines' own widened by the pixel."""
    helpers = page_functions("voigt_fwhm", "line_windows", "voigt_lines")
    voigt_lines, voigt_fwhm = helpers["voigt_lines"], helpers["voigt_fwhm"]
    y = recorded(GAUSSIAN_017)
    for centre in CENTRES.values():
        sigma, gamma, _, _, _, flags = voigt_lines(WL, y, [centre], SHOT)
        assert flags == ["gamma on its bound"], f"{centre} nm: sigma {sigma:.4f} nm, gamma {gamma:.5f} nm, {flags}"
        sigma, gamma, _, _, _, flags = voigt_lines(WL, y, [centre], SHOT, gamma=0.0)
        widened = np.sqrt(0.17**2 + 8.0 * np.log(2.0) * PIXEL**2 / 12.0)  # the pixel adds its width^2 / 12
        assert flags == [] and voigt_fwhm(sigma, gamma) == pytest.approx(widened, rel=0.01)


def test_isolated_passes_no_line_with_a_width_on_its_bound_and_every_line_with_that_width_held():
    """No line passes: isolated stops with an error that says what to do (before, it returned no line and the
    page's next line failed on an empty list)."""
    helpers = page_functions("voigt_fwhm", "line_windows", "voigt_lines", "isolated")
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        with pytest.raises(ValueError, match=r"no line of the 6 given passed .* hold the width you know"):
            helpers["isolated"](WL, recorded(GAUSSIAN_017), CENTRES, SHOT)
        held = helpers["isolated"](WL, recorded(GAUSSIAN_017), CENTRES, SHOT, gamma=0.0)
    assert printed.getvalue().count("gamma on its bound") == len(CENTRES), printed.getvalue()
    assert sorted(held) == sorted(CENTRES)


def test_isolated_given_one_line_says_it_has_no_other_to_compare_its_width_with():
    """The width check compares a line with the median of the others: of one line it cannot be made, and
    NumPy's median of nothing warned and made the check pass unseen. The line is fitted and shown, not passed."""
    helpers = page_functions("voigt_fwhm", "line_windows", "voigt_lines", "isolated")
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed), pytest.raises(ValueError, match="no line of the 1 given .* give several"):
        helpers["isolated"](WL, recorded(0.12, 0.12), {"line 0": CENTRES["line 0"]}, SHOT)
    assert printed.getvalue().startswith("line 0: FWHM ")
    assert "no other line to compare its width with" in printed.getvalue()


def test_isolated_passes_lines_whose_shape_the_pixels_show():
    """Voigt lines of five pixels FWHM, half Gaussian, half Lorentzian: both widths determined, every line alone
    in a window that reaches 1.25 FWHMs either side (pixels=7). In the default window of 13 pixels, less than
    that, each is named wider than its window, with the pixels that fit it."""
    helpers = page_functions("voigt_fwhm", "line_windows", "voigt_lines", "isolated")
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed), pytest.raises(ValueError, match="no line of the 6 given passed"):
        helpers["isolated"](WL, recorded(0.12, 0.12), CENTRES, SHOT)
    wider = re.findall(r"wider than its window of 13 \(FWHM 5\.[12] pixels\): pixels=11 fits it", printed.getvalue())
    assert len(wider) == 6, printed.getvalue()
    with contextlib.redirect_stdout(io.StringIO()):
        alone = helpers["isolated"](WL, recorded(0.12, 0.12), CENTRES, SHOT, pixels=7)
    assert sorted(alone) == sorted(CENTRES)
    for sigma, gamma in alone.values():
        assert sigma == pytest.approx(0.12, rel=0.1) and gamma == pytest.approx(0.12, rel=0.1)


# Two lines of a spectrometer with pixels of 0.084 nm, as it recorded them (counts of 21 pixels each, wavelengths
# in nm): lines of one or two pixels. Centred between two pixels, a Voigt profile narrower than a pixel shows
# each only its flank, and fitted at the pixels' centres it beats every line a detector records, with an area
# up to twice too large. (line: first wavelength, steps, counts, vacuum nm)
COARSE = {
    "Mg I 383.938": (
        383.11497,
        [0.08443] * 10 + [0.084477] + [0.084524] * 9,
        [2594, 2467, 5807, 5860, 2571, 2456, 2740, 2706, 2803, 5510, 7325, 2667, 2446, 2305, 2572, 2712, 2403, 2689,
         2582, 2513, 2726],
        383.938,
    ),
    "Ca I 430.374": (
        429.5174,
        [0.084001, 0.099613] + [0.084902] * 8 + [0.084936] + [0.084976] * 9,
        [3334, 6365, 5248, 4798, 2097, 1994, 2773, 1552, 1544, 2837, 7442, 1905, 1521, 1490, 1519, 2036, 3513, 1805,
         1528, 1510, 1506],
        430.374,
    ),
}  # fmt: skip


def coarse(line):
    """The wavelengths (nm), counts and vacuum wavelength of one of the lines COARSE."""
    first, steps, counts, nm = COARSE[line]
    return first + np.r_[0.0, np.cumsum(steps)], np.array(counts, dtype=float), nm


def coarse_noise(y):
    """The 1-sigma noise of that spectrometer's counts y: its pixels scatter some 5 times sqrt(y) (sqrt(g y) with
    g 30: a count is a thirtieth of a photoelectron, or less), where sqrt(y) alone is a noise they flag."""
    return np.sqrt(30.0 * y)


FWHM_PER_SIGMA = 2.0 * np.sqrt(2.0 * np.log(2.0))


def pixel_averaged_fit(wl, y, window):
    """The best Gaussian averaged over each pixel (as a detector records a line: each pixel collects the light
    between the midpoints to its neighbours), on a straight baseline, fitted to y[window]: its FWHM (nm) and
    area (y times nm). A line of one or two pixels has several minima: least squares from centres across two
    pixels and widths of 0.3 to 3 pixels, the lowest kept."""
    edges = np.r_[1.5 * wl[0] - 0.5 * wl[1], 0.5 * (wl[1:] + wl[:-1]), 1.5 * wl[-1] - 0.5 * wl[-2]]
    lo, hi, x, data = edges[:-1][window], edges[1:][window], wl[window], y[window]
    pixel, peak = np.median(hi - lo), np.argmax(data)

    def residual(p):
        area, centre, log_sigma, b0, b1 = p
        sigma = np.exp(log_sigma)
        gaussian = (ndtr((hi - centre) / sigma) - ndtr((lo - centre) / sigma)) / (hi - lo)
        return area * gaussian + b0 + b1 * (x - centre) - data

    bounds = (
        [-np.inf, x[0], np.log(0.01 * pixel), -np.inf, -np.inf],
        [np.inf, x[-1], np.log(10 * pixel), np.inf, np.inf],
    )
    best = None
    for offset in np.linspace(-1.0, 1.0, 21):
        for fwhm in (0.3, 1.0, 3.0):
            start = [(data[peak] - data.min()) * pixel, x[peak] + offset * pixel, np.log(fwhm * pixel / FWHM_PER_SIGMA)]
            result = least_squares(residual, start + [data.min(), 0.0], bounds=bounds, x_scale="jac")
            best = result if best is None or result.cost < best.cost else best
    return FWHM_PER_SIGMA * np.exp(best.x[2]), best.x[0]


@pytest.mark.parametrize(
    "line, options, reported",
    [
        ("Mg I 383.938", {"pixels": 3}, 662.0),  # FWHM 0.63 pixels and area 1195 at the pixels' centres
        ("Ca I 430.374", {"gamma": 0.0}, 538.0),  # the page's call for a Gaussian instrument: 0.59 pixels, area 945
        ("Mg I 383.938", {}, None),
        ("Mg I 383.938", {"gamma": 0.0}, None),
        ("Mg I 383.938", {"pixels": 3, "gamma": 0.0}, None),
        ("Ca I 430.374", {}, None),
        ("Ca I 430.374", {"pixels": 3}, None),
        ("Ca I 430.374", {"pixels": 3, "gamma": 0.0}, None),
    ],
)
def test_voigt_lines_gives_a_line_of_one_or_two_pixels_as_the_pixels_show_it_or_names_it(line, options, reported):
    """Against a fit of the profile averaged over each pixel, in the same window: voigt_lines gives the width the
    pixels show (the line's own widened by the pixel) and the same area, or names the fit "narrower than a
    pixel" (neither its width nor its area is a measurement)."""
    helpers = page_functions("voigt_fwhm", "line_windows", "voigt_lines")
    wl, y, nm = coarse(line)
    k = np.searchsorted(wl, nm)
    i = k - 3 + np.argmax(y[k - 3 : k + 4])  # the peak voigt_lines fits around
    pixels, pixel = options.get("pixels", 6), wl[i + 1] - wl[i]
    fwhm, area = pixel_averaged_fit(wl, y, slice(i - pixels, i + pixels + 1))
    if reported is not None:
        assert area == pytest.approx(reported, rel=0.02)  # the pixel-averaged fit as reported for this line
    sigma, gamma, areas, _, _, flags = helpers["voigt_lines"](wl, y, [nm], coarse_noise(y), **options)
    shown = np.sqrt(fwhm**2 + FWHM_PER_SIGMA**2 * pixel**2 / 12.0)  # a pixel adds its width^2 / 12 to the variance
    width = helpers["voigt_fwhm"](sigma, gamma)
    agrees = width == pytest.approx(shown, rel=0.1) and areas[0] == pytest.approx(area, rel=0.15)
    assert agrees or "narrower than a pixel" in flags, (
        f"{line} {options}: FWHM {width / pixel:.2f} pixels and area {areas[0]:.0f}, unflagged ({flags}), where "
        f"the pixel-averaged fit gives {fwhm / pixel:.2f} pixels ({shown / pixel:.2f} as the pixels show it), "
        f"area {area:.0f}"
    )


@pytest.mark.parametrize(
    "options, refused",
    [({"pixels": 3}, "Mg I 383.938"), ({"gamma": 0.0}, "Ca I 430.374"), ({"pixels": 3, "gamma": 0.0}, None)],
)
def test_isolated_passes_no_line_narrower_than_a_pixel(options, refused):
    """The two lines side by side: a line whose fit comes out narrower than a pixel is not passed, with that
    verdict; with both fits as the pixels show them (pixels=3, gamma held at 0), both pass."""
    helpers = page_functions("voigt_fwhm", "line_windows", "voigt_lines", "isolated")
    (wl_mg, y_mg, mg), (wl_ca, y_ca, ca) = coarse("Mg I 383.938"), coarse("Ca I 430.374")
    wl, y, lines = np.r_[wl_mg, wl_ca], np.r_[y_mg, y_ca], {"Mg I 383.938": mg, "Ca I 430.374": ca}
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        if refused is None:
            assert sorted(helpers["isolated"](wl, y, lines, coarse_noise(y), **options)) == sorted(lines)
            return
        with pytest.raises(ValueError, match="no line of the 2 given passed"):
            helpers["isolated"](wl, y, lines, coarse_noise(y), **options)
    verdict = next(text for text in printed.getvalue().splitlines() if text.startswith(refused))
    assert "narrower than a pixel" in verdict, printed.getvalue()


def test_photons_refuses_a_line_narrower_than_a_pixel():
    """photons (the Saha-Boltzmann temperature's counts of a line) would take an area up to twice too large."""
    helpers = page_functions("voigt_fwhm", "line_windows", "voigt_lines", "photons")
    wl, y, nm = coarse("Mg I 383.938")
    with pytest.raises(ValueError, match=r"photons: the line at 383.938 nm comes out narrower than a pixel"):
        helpers["photons"](wl, y, nm, coarse_noise(y))


# --- fits that SciPy stopped at its limit of evaluations -------------------------------------------------------

# Two lines that voigt_lines fitted to SciPy's limit of evaluations and returned unflagged: Mg I 383.338 nm as a
# spectrometer with pixels of 0.084 nm recorded it, called as the page calls for a Gaussian instrument, and a
# Gaussian of one pixel FWHM (area 443.6 at 420.81848 nm), each pixel the mean over its width, with shot noise.
# (first wavelength, steps, counts, vacuum nm, options)
STOPPED = {
    "Mg I 383.338, gamma held": (
        382.53109,
        [0.083004] * 5 + [0.08443] * 12 + [0.084477] + [0.084524] * 15,
        [2577, 2744, 2630, 3620, 2658, 2864, 4023, 2594, 2467, 5807, 5860, 2571, 2456, 2740, 2706, 2803, 5510,
         7325, 2667, 2446, 2305, 2572, 2712, 2403, 2689, 2582, 2513, 2726, 2942, 3045, 2974, 3300, 3045, 2614],
        383.338,
        {"gamma": 0.0},
    ),
    "a Gaussian of one pixel": (
        420.0,
        [0.0844] * 20,
        [2478, 2517, 2555, 2529, 2501, 2596, 2530, 2484, 2546, 4197, 5856, 2658, 2493, 2412, 2492, 2487, 2480, 2426,
         2484, 2498, 2505],
        420.81848,
        {},
    ),
}  # fmt: skip


@pytest.mark.parametrize("line", STOPPED)
def test_voigt_lines_finishes_a_fit_scipy_stopped_or_names_it(line):
    """Stopped at the limit, the fits gave 1.16 and 1.31 pixels and areas of 0.55 and 0.68 times the pixels'
    with no flag. A fit must end where the pixels put it, its FWHM and area those of a fit of the profile
    averaged over each pixel (a width on its bound allowed), or say that its area is not measured: a flag
    other than a bound, and no error."""
    helpers = page_functions("voigt_fwhm", "line_windows", "voigt_lines")
    first, steps, counts, nm, options = STOPPED[line]
    wl, y = first + np.r_[0.0, np.cumsum(steps)], np.array(counts, dtype=float)
    noise = coarse_noise(y) if line.startswith("Mg I") else np.sqrt(y)  # the spectrometer's, or the shot noise drawn
    sigma, gamma, areas, *rest, flags = helpers["voigt_lines"](wl, y, [nm], noise, **options)
    assert not [flag for flag in flags if flag.startswith("with pixels that scatter")], flags
    k = np.searchsorted(wl, nm)
    i = k - 3 + np.argmax(y[k - 3 : k + 4])  # the peak voigt_lines fits around
    pixel = wl[i + 1] - wl[i]
    fwhm, area = pixel_averaged_fit(wl, y, slice(i - 6, i + 7))
    shown = np.sqrt(fwhm**2 + FWHM_PER_SIGMA**2 * pixel**2 / 12.0)  # a pixel adds its width^2 / 12 to the variance
    width = helpers["voigt_fwhm"](sigma, gamma)
    if any(not flag.endswith("on its bound") for flag in flags):
        assert np.isnan(rest[0]).all(), f"{line}: flagged {flags}, yet an error of {rest[0]}"
        return
    assert width == pytest.approx(shown, rel=0.1) and areas[0] == pytest.approx(area, rel=0.1), (
        f"{line}: FWHM {width / pixel:.2f} pixels and area {areas[0]:.0f} ({flags}), where the pixel-averaged "
        f"fit gives {shown / pixel:.2f} pixels as the pixels show it and area {area:.0f}"
    )


def test_a_fit_that_does_not_finish_is_named_and_neither_isolated_nor_photons_passes_it(monkeypatch):
    """With SciPy's limit of evaluations at 3, no fit finishes: voigt_lines says so and gives no error, isolated
    passes no line, and photons refuses the line."""
    helpers = page_functions("voigt_fwhm", "line_windows", "voigt_lines", "isolated", "photons")

    def stopped(*args, **options):
        return least_squares(*args, **{**options, "max_nfev": 3})

    monkeypatch.setattr(corvane_measured.instrument, "least_squares", stopped)
    y = recorded(0.12, 0.12)
    *_, error, _, flags = helpers["voigt_lines"](WL, y, [CENTRES["line 0"]], SHOT)
    assert flags == ["unfinished (SciPy stopped it after 3 evaluations)"] and np.isnan(error).all()
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed), pytest.raises(ValueError, match="no line of the 6 given passed"):
        helpers["isolated"](WL, y, CENTRES, SHOT)
    assert printed.getvalue().count("unfinished") == len(CENTRES), printed.getvalue()
    with pytest.raises(ValueError, match=r"photons: the line at 302.013 nm comes out unfinished \(SciPy stopped"):
        helpers["photons"](WL, y, CENTRES["line 0"], SHOT)


# --- inputs the helpers cannot fit, and lines that are not there ----------------------------------------------

VIOLET_WL = 390.0 + 0.01 * np.arange(1001)  # nm: pixels of 0.01 nm over 390-400 nm
VIOLET = {f"line {k}": centre for k, centre in enumerate([391.003, 392.507, 394.012, 395.498, 397.005, 398.51])}


def violet(noise=0.0, extra=()):
    """Voigt lines of 0.0527 nm FWHM (sigma 0.02 nm, gamma 0.005 nm, area 5) at VIOLET and at `extra` (nm), on
    100 counts, with normal noise of `noise` counts (seed 0)."""
    y = 100.0 + sum(5.0 * voigt_profile(VIOLET_WL - c, 0.02, 0.005) for c in [*VIOLET.values(), *extra])
    return y + np.random.default_rng(0).normal(0.0, noise, y.size)


def spoiled(value, pixel=100):
    """violet() with `value` at `pixel` (100: the peak of line 0, 391.00 nm)."""
    y = violet(noise=3.0)
    y[pixel] = value
    return y


# What noise asks of voigt_lines: y's column of the sigma section 5 returns; an old call's pixels goes by name.
NOISE_NEED = (
    r"y's 1-sigma noise, floats above 0, one or one for each of y's 1001 pixels: y's column of sigma, the first of "
    r"what section 5's noise returns \(sigmas\[:, k\] for spectrum k\); pixels goes by name$"
)

# What each helper was given, and the refusal it must give, naming the input. Before these checks: NumPy's
# or SciPy's words, an IndexError, or no refusal at all.
REFUSALS = {
    "voigt_lines, a NaN at a peak": (  # SciPy: "Initial guess is outside of provided bounds"
        lambda h: h["voigt_lines"](VIOLET_WL, spoiled(np.nan), [391.003], 3.0),
        r"voigt_lines: y\[100\] \(391.0000 nm\) is nan \(1 of 1001 are not finite\): one spectrum, a y for each of",
    ),
    "voigt_lines, an inf": (  # SciPy: "Residuals are not finite in the initial point."
        lambda h: h["voigt_lines"](VIOLET_WL, spoiled(np.inf, 95), [391.003], 3.0),
        r"voigt_lines: y\[95\] \(390.9500 nm\) is inf \(1 of 1001 are not finite\)",
    ),
    "isolated, a NaN at a peak": (  # SciPy: "Initial guess is outside of provided bounds"
        lambda h: h["isolated"](VIOLET_WL, spoiled(np.nan), VIOLET, 3.0),
        r"isolated: line 0: voigt_lines: y\[100\] \(391.0000 nm\) is nan",
    ),
    "voigt_lines, a centre below the first wavelength": (  # NumPy: "attempt to get argmax of an empty sequence"
        lambda h: h["voigt_lines"](VIOLET_WL, violet(), [389.0], 3.0),
        r"voigt_lines: the centre 389.0 nm is not on the spectrum \(390.0000 to 400.0000 nm\)$",
    ),
    "voigt_lines, wavelengths that descend": (  # NumPy: "attempt to get argmax of an empty sequence"
        lambda h: h["voigt_lines"](VIOLET_WL[::-1], violet()[::-1], [391.003], 3.0),
        r"voigt_lines: wl must ascend, and at pixel 1 it is 399.99 nm after 400.0 nm",
    ),
    "isolated, wavelengths that descend": (  # NumPy: "attempt to get argmax of an empty sequence"
        lambda h: h["isolated"](VIOLET_WL[::-1], violet()[::-1], VIOLET, 3.0),
        r"isolated: line 0: voigt_lines: wl must ascend",
    ),
    "voigt_lines, a centre past the last wavelength": (  # IndexError
        lambda h: h["voigt_lines"](VIOLET_WL, violet(noise=3.0), [401.0], 3.0),
        r"voigt_lines: the centre 401.0 nm is not on the spectrum \(390.0000 to 400.0000 nm\)$",
    ),
    "isolated, a candidate 5 nm past the last wavelength": (  # fitted on the last 9 pixels and passed as alone
        lambda h: h["isolated"](VIOLET_WL, violet(extra=[399.96]), {**VIOLET, "beyond": 405.0}, 3.0),
        r"isolated: beyond: voigt_lines: the centre 405.0 nm is not on the spectrum",
    ),
    "voigt_lines, a line 3 pixels from the start": (  # its window wrapped: NumPy's "zero-size array to reduction"
        lambda h: h["voigt_lines"](VIOLET_WL, violet(extra=[390.03]), [390.03], 3.0),
        r"voigt_lines: the window of the centre 390.03 nm, 6 pixels either side of its highest pixel \(pixel 3 of "
        r"1001, 390.0300 nm\), runs off the spectrum; pixels=3 would keep it on$",
    ),
    "voigt_lines, no centres": (  # "list index out of range"
        lambda h: h["voigt_lines"](VIOLET_WL, violet(), [], 3.0),
        r"voigt_lines: no centres given",
    ),
    "photons, a line beyond the spectrum": (  # "comes out fitted on too few pixels for an error"
        lambda h: h["photons"](VIOLET_WL, violet(), 420.0, 3.0),
        r"photons: the line at 420.0 nm: voigt_lines: the centre 420.0 nm is not on the spectrum",
    ),
    "voigt_lines, sigma held below 0": (  # fitted, with a negative area, flagged only "gamma on its bound"
        lambda h: h["voigt_lines"](VIOLET_WL, violet(), [391.003], 3.0, sigma=-0.02),
        r"voigt_lines: sigma is -0.02: a width held, one number, 0 or more, in nm \(sigma the Gaussian's: y's noise",
    ),
    "noise, an inf": (  # returned sigma = inf at that pixel
        lambda h: h["noise"](np.column_stack([violet(noise=3.0), spoiled(np.inf)]), VIOLET_WL < 390.9),
        r"noise: counts\[100, 1\] is inf \(1 of 2002 are not finite and above 0\): raw counts",
    ),
    "voigt_lines, empty arrays": (  # IndexError
        lambda h: h["voigt_lines"](np.array([]), np.array([]), [391.003], 3.0),
        r"voigt_lines: the spectrum has 0 pixels, fewer than one window of 13 \(pixels=6 either side of a peak\)$",
    ),
    "voigt_lines, a spectrum shorter than one window": (  # IndexError
        lambda h: h["voigt_lines"](VIOLET_WL[95:103], violet(noise=3.0)[95:103], [391.003], 3.0),
        r"voigt_lines: the spectrum has 8 pixels, fewer than one window of 13 \(pixels=6 either side",
    ),
    "voigt_lines, a y of two spectra": (  # NumPy: "setting an array element with a sequence"
        lambda h: h["voigt_lines"](VIOLET_WL, np.column_stack([violet(), violet()]), [391.003], 3.0),
        r"voigt_lines: y is array\(.*\) \(shape \(1001, 2\)\): one spectrum, a y for each of wl's 1001 pixels$",
    ),
    "voigt_lines, a y one pixel short": (  # fitted, unflagged, the last wavelength without a y
        lambda h: h["voigt_lines"](VIOLET_WL, violet(noise=3.0)[:-1], [391.003], 3.0),
        r"voigt_lines: y is array\(.*\) \(shape \(1000,\)\): one spectrum, a y for each of wl's 1001 pixels$",
    ),
    "noise, a mask one pixel short": (  # IndexError: "boolean index did not match indexed array"
        lambda h: h["noise"](np.column_stack([violet(noise=3.0)] * 2), VIOLET_WL[:-1] < 390.9),
        r"noise: counts has shape \(1001, 2\) and quiet \(1000,\) \(bool\): counts holds a column for each spectrum",
    ),
    "noise, a quiet stretch too short for the width": (
        lambda h: h["noise"](np.column_stack([violet(noise=3.0)] * 2), VIOLET_WL < 390.2),
        r"noise: quiet holds 20 pixels and width is 4: sums over a whole number of pixels, 1 or more, need 3 width "
        r"\+ 10 pixels or more in quiet$",
    ),
    "voigt_lines, pixels not a whole number": (  # TypeError: "slice indices must be integers or None ..."
        lambda h: h["voigt_lines"](VIOLET_WL, violet(noise=3.0), [391.003], 3.0, pixels=6.5),
        r"voigt_lines: pixels is 6.5: pixels either side of a peak, a whole number from 1$",
    ),
    "isolated, pixels not a whole number": (  # the same TypeError
        lambda h: h["isolated"](VIOLET_WL, violet(noise=3.0), VIOLET, 3.0, pixels=np.float64(7.5)),
        r"isolated: line 0: voigt_lines: pixels is np.float64\(7.5\): pixels either side of a peak, a whole",
    ),
    "photons, pixels of 0": (  # an empty window: NumPy's "zero-size array to reduction operation"
        lambda h: h["photons"](VIOLET_WL, violet(noise=3.0), 391.003, 3.0, pixels=0),
        r"photons: the line at 391.003 nm: voigt_lines: pixels is 0: pixels either side of a peak, a whole",
    ),
    "voigt_lines, a noise of 0": (  # chi2 in a noise of 0 is inf, or NaN: every line told, or none
        lambda h: h["voigt_lines"](VIOLET_WL, violet(noise=3.0), [391.003], 0.0),
        r"voigt_lines: noise is 0.0: " + NOISE_NEED,
    ),
    "voigt_lines, a NaN in the noise": (
        lambda h: h["voigt_lines"](VIOLET_WL, violet(noise=3.0), [391.003], np.r_[np.nan, np.full(1000, 3.0)]),
        r"voigt_lines: noise\[0\] \(390.0000 nm\) is nan \(1 of 1001 are not finite and above 0\): " + NOISE_NEED,
    ),
    "voigt_lines, the noise of all spectra": (  # refused, and told to give what it had been given
        lambda h: h["voigt_lines"](VIOLET_WL, violet(noise=3.0), [391.003], quiet_pair(h)[0]),
        r"voigt_lines: noise is array\(\[\[.*\) \(shape \(1001, 2\)\): y's 1-sigma noise, .*: y's column of sigma",
    ),
    "voigt_lines, a noise one pixel short": (  # NumPy: "operands could not be broadcast together"
        lambda h: h["voigt_lines"](VIOLET_WL, violet(noise=3.0), [391.003], np.full(1000, 3.0)),
        r"voigt_lines: noise is array\(\[3., .*\) \(shape \(1000,\)\): " + NOISE_NEED,
    ),
    # The slips of a call of the order before (wl, y, centres, pixels, ...), or of noise's pair given whole: NumPy's
    # "setting an array element with a sequence" or "could not convert string to float", or an old call's pixels
    # taken for the noise without a word.
    "voigt_lines, noise's pair given whole": (
        lambda h: h["voigt_lines"](VIOLET_WL, violet(noise=3.0), [391.003], quiet_pair(h)),
        r"voigt_lines: noise is \(array\(\[.*\)\): " + NOISE_NEED,
    ),
    "isolated, noise's pair given whole": (
        lambda h: h["isolated"](VIOLET_WL, violet(noise=3.0), VIOLET, quiet_pair(h)),
        r"isolated: line 0: voigt_lines: noise is \(array\(\[",
    ),
    "photons, a noise of text": (
        lambda h: h["photons"](VIOLET_WL, violet(noise=3.0), 391.003, "3 counts"),
        r"photons: the line at 391.003 nm: voigt_lines: noise is '3 counts': " + NOISE_NEED,
    ),
    "voigt_lines, pixels where the noise goes": (  # taken for a noise of 12 counts
        lambda h: h["voigt_lines"](VIOLET_WL, violet(noise=3.0), [391.003], 12),
        r"voigt_lines: noise is 12: " + NOISE_NEED,
    ),
    "isolated, pixels where the noise goes": (
        lambda h: h["isolated"](VIOLET_WL, violet(noise=3.0), VIOLET, 7),
        r"isolated: line 0: voigt_lines: noise is 7: " + NOISE_NEED,
    ),
    "photons, a NumPy whole number where the noise goes": (
        lambda h: h["photons"](VIOLET_WL, violet(noise=3.0), 391.003, np.int64(12)),
        r"photons: the line at 391.003 nm: voigt_lines: noise is np.int64\(12\): " + NOISE_NEED,
    ),
    # Held widths, counts and noises whose profile or squares overflow, or vanish: NumPy's or SciPy's words before.
    "voigt_lines, sigma held at 5e-324": (  # NumPy: "divide by zero" (SciPy's profile of so narrow a Gaussian is 0)
        lambda h: h["voigt_lines"](VIOLET_WL, violet(noise=3.0), [391.003], 3.0, sigma=5e-324),
        r"voigt_lines: sigma is 5e-324: a width held is 0, or 1e-6 to 1e6 pixels \(1e-08 to 1e\+04 nm here\), which "
        r"SciPy's profile and its FWHM take$",
    ),
    "voigt_lines, gamma held at 1e300": (  # OverflowError: "Numerical result out of range" (its FWHM)
        lambda h: h["voigt_lines"](VIOLET_WL, violet(noise=3.0), [391.003], 3.0, gamma=1e300),
        r"voigt_lines: gamma is 1e\+300: a width held is 0, or 1e-6 to 1e6 pixels",
    ),
    "voigt_lines, gamma held at 5e-324 and sigma at 0": (  # SciPy: "Residuals are not finite in the initial point."
        lambda h: h["voigt_lines"](VIOLET_WL, violet(noise=3.0), [391.003], 3.0, sigma=0.0, gamma=5e-324),
        r"voigt_lines: gamma is 5e-324: a width held is 0, or 1e-6 to 1e6 pixels",
    ),
    "voigt_lines, both widths held at 0": (  # NumPy: "invalid value encountered in multiply"
        lambda h: h["voigt_lines"](VIOLET_WL, violet(noise=3.0), [391.003], 3.0, sigma=0.0, gamma=0.0),
        r"voigt_lines: sigma and gamma are both held at 0, a profile of no width: hold one at most$",
    ),
    "photons, gamma held at 1e300": (  # the same OverflowError
        lambda h: h["photons"](VIOLET_WL, violet(noise=3.0), 391.003, 3.0, gamma=1e300),
        r"photons: the line at 391.003 nm: voigt_lines: gamma is 1e\+300: a width held is 0, or 1e-6 to 1e6 pixels",
    ),
    "voigt_lines, a y of 1.8e308 away from the line": (  # NumPy: "overflow encountered in subtract"
        lambda h: h["voigt_lines"](VIOLET_WL, spoiled(1.7976931348623157e308, 500), [391.003], 3.0),
        r"voigt_lines: y reaches 1.79769e\+308 and noise is 3: the squares the fit sums, or chi2 in that noise, "
        r"overflow; y is one spectrum's counts, and noise its 1-sigma noise in y's units$",
    ),
    "voigt_lines, a y of 1e300 in the window": (  # NumPy: "overflow encountered in dot"
        lambda h: h["voigt_lines"](VIOLET_WL, spoiled(1e300, 103), [391.003], 3.0),
        r"voigt_lines: y reaches 1e\+300 and noise is 3: the squares the fit sums",
    ),
    "voigt_lines, a noise of 1e-300": (  # NumPy: "divide by zero encountered in scalar divide" (its square is 0)
        lambda h: h["voigt_lines"](VIOLET_WL, violet(noise=3.0), [391.003], 1e-300),
        r"voigt_lines: y reaches 1\d\d\.\d+ and noise is 1e-300: the squares the fit sums, or chi2 in that noise, ",
    ),
    "voigt_lines, a noise of 1e300": (  # NumPy: "overflow encountered in square"
        lambda h: h["voigt_lines"](VIOLET_WL, violet(noise=3.0), [391.003], 1e300),
        r"voigt_lines: y reaches \S+ and noise is 1e\+300: the squares the fit sums",
    ),
    "voigt_lines, a noise of 5e-324 at one pixel": (  # NumPy: "overflow encountered in divide"
        lambda h: h["voigt_lines"](
            VIOLET_WL, violet(noise=3.0), [391.003], np.r_[np.full(500, 3.0), 5e-324, [3.0] * 500]
        ),
        r"voigt_lines: y reaches \S+ and noise runs from 4.94066e-324 to 3: the squares the fit sums",
    ),
    "voigt_lines, a last wavelength of 1e200": (  # NumPy: "overflow encountered in square" (pixels from the peak)
        lambda h: h["voigt_lines"](np.r_[VIOLET_WL[:-1], 1e200], violet(noise=3.0, extra=[399.9]), [399.9], 3.0),
        r"voigt_lines: wl runs from 399.78 to 1e\+200 nm within 12 pixels of the centre 399.9 nm, where a pixel is "
        r"0.01 nm: counted in pixels from the peak, their squares overflow; wl is the wavelength of each pixel \(nm\)$",
    ),
    "photons, a last wavelength of 1e200": (  # the same
        lambda h: h["photons"](np.r_[VIOLET_WL[:-1], 1e200], violet(noise=3.0, extra=[399.9]), 399.9, 3.0),
        r"photons: the line at 399.9 nm: voigt_lines: wl runs from 399.78 to 1e\+200 nm within 12 pixels",
    ),
    # isolated's wider and apart: Python's words, or the check left out without a word.
    "isolated, wider NaN": (  # no line wider than NaN times the others: every line passed that check
        lambda h: h["isolated"](VIOLET_WL, violet(noise=3.0), VIOLET, 3.0, pixels=8, wider=float("nan")),
        r"isolated: wider is nan: times the others' median FWHM that a line may reach, one number above 0 \(1.25: a "
        r"quarter wider\)$",
    ),
    "isolated, wider as text": (  # TypeError: "can't multiply sequence by non-int of type 'numpy.float64'"
        lambda h: h["isolated"](VIOLET_WL, violet(noise=3.0), VIOLET, 3.0, pixels=8, wider="1.25"),
        r"isolated: wider is '1.25': times the others' median FWHM",
    ),
    "isolated, apart below 0": (  # no pixel within -3 FWHMs: no second peak looked for
        lambda h: h["isolated"](VIOLET_WL, violet(noise=3.0), VIOLET, 3.0, pixels=8, apart=-3.0),
        r"isolated: apart is -3.0: FWHMs either side of a line that a second peak is looked for in, one number above "
        r"0 \(3.0\)$",
    ),
    "isolated, apart of two numbers": (  # TypeError: "can't multiply sequence by non-int of type 'numpy.float64'"
        lambda h: h["isolated"](VIOLET_WL, violet(noise=3.0), VIOLET, 3.0, pixels=8, apart=[3.0, 3.0]),
        r"isolated: apart is \[3.0, 3.0\] \(shape \(2,\)\): FWHMs either side",
    ),
    "isolated, apart None": (  # TypeError: "unsupported operand type(s) for *: 'NoneType' and 'float'"
        lambda h: h["isolated"](VIOLET_WL, violet(noise=3.0), VIOLET, 3.0, pixels=8, apart=None),
        r"isolated: apart is None: FWHMs either side",
    ),
}


def quiet_pair(helpers):
    """What noise returns for two spectra like violet(noise=3.0) (sigma and g), given whole where the noise goes."""
    return helpers["noise"](np.column_stack([violet(noise=3.0), violet(noise=3.0)[::-1]]), VIOLET_WL > 399.0)


@pytest.mark.parametrize("case", REFUSALS)
def test_the_line_helpers_refuse_what_they_cannot_fit_naming_the_input(case):
    helpers = page_functions("voigt_fwhm", "line_windows", "voigt_lines", "isolated", "photons", "noise")
    call, match = REFUSALS[case]
    with contextlib.redirect_stdout(io.StringIO()), pytest.raises(ValueError, match=match):
        call(helpers)


# counted(wl, y, nm, noise, name): an older counted took (wl, y, nm, name), and the noise went before the name.
COUNTED = {
    "the order of an older counted, without the noise": (  # "missing 1 required positional argument: 'name'"
        lambda h: h["counted"](VIOLET_WL, violet(noise=3.0), 391.003, "spectrum 0"),
        r"counted: noise is 'spectrum 0' and name missing: the call is counted\(wl, y, nm, noise, name\), noise y's",
    ),
    "noise and name swapped": (  # the noise printed as the spectrum's name, beside "could not convert string"
        lambda h: h["counted"](VIOLET_WL, violet(noise=3.0), 391.003, "spectrum 0", np.full(1001, 3.0)),
        r"counted: noise is 'spectrum 0' and name is array\(\[3\., .*: the call is counted\(wl, y, nm, noise, name\)",
    ),
}


@pytest.mark.parametrize("case", COUNTED)
def test_counted_names_an_argument_missing_or_misplaced(case):
    """counted prints a refusal of photons after the spectrum's name and goes on; given its arguments in another
    order it said the name was missing where the noise was, or printed the noise as the name. Now it says which
    is where, and prints nothing; given them in order, it counts the line."""
    helpers = page_functions("voigt_fwhm", "line_windows", "voigt_lines", "photons", "counted")
    call, match = COUNTED[case]
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed), pytest.raises(TypeError, match=match):
        call(helpers)
    assert printed.getvalue() == ""
    with contextlib.redirect_stdout(printed):
        area, error = helpers["counted"](VIOLET_WL, violet(noise=3.0), 391.003, 3.0, "spectrum 0", pixels=11)
    assert printed.getvalue() == "" and abs(area - 500.0) < 2.0 * error < 0.3 * area, (area, error)


@pytest.mark.parametrize("options", [{}, {"gamma": 0.0}, {"pixels": 3}])
def test_a_line_that_is_not_there_is_named_and_never_alone(options):
    """On a spectrum equal at every pixel the fit stays at its start, with an area of 0 +- 0: before the last two
    changes, unflagged, and isolated passed every line as alone (FWHM 0.0360 nm, its start, on 0.01 nm pixels);
    then named "not above 0". In the noise given, chi2 is no lower with the line than without: not told from none,
    with no error, whatever the options."""
    helpers = page_functions("voigt_fwhm", "line_windows", "voigt_lines", "isolated", "photons")
    flat = np.full(VIOLET_WL.size, 100.0)
    _, _, area, error, _, flags = helpers["voigt_lines"](VIOLET_WL, flat, [395.0], 3.0, **options)
    named = "not told from none (chi2 0.0 lower with it than with a straight baseline)"
    assert area[0] == 0.0 and np.isnan(error).all() and named in flags, flags
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed), pytest.raises(ValueError, match="no line of the 6 given passed"):
        helpers["isolated"](VIOLET_WL, flat, VIOLET, 3.0, **options)
    assert printed.getvalue().count(named) == len(VIOLET), printed.getvalue()
    with pytest.raises(ValueError, match=r"photons: the line at 395.0 nm comes out .*not told from none"):
        helpers["photons"](VIOLET_WL, flat, 395.0, 3.0, **options)


# --- what an area of voigt_lines is worth: lines of 1-3 pixels simulated --------------------------------------

STEP = 0.0844  # nm, the pixel of the spectrometer above
SIMULATED_WL = 420.0 + STEP * np.arange(41)
BASELINE = 2500.0  # counts: shot noise of 50 counts
PEAKS = {"weak": 19.0 * np.sqrt(BASELINE), "strong": 4000.0}  # counts at the centre of the line's own profile
CALLS = {"widths free": {}, "gamma held at 0": {"gamma": 0.0}, "pixels=3": {"pixels": 3}}


def simulated(fwhm, shape, peak, rng):
    """A line of `fwhm` pixels (its own profile, before the pixels), Gaussian or Voigt (Gaussian and Lorentzian
    FWHM equal), `peak` counts high at its centre, on the baseline, centred anywhere in the middle pixel, each
    pixel the mean of the profile over its width, with shot noise: the counts, the line's area and centre."""
    if shape == "Gaussian":
        sigma, gamma = fwhm * STEP / FWHM_PER_SIGMA, 0.0
    else:  # both FWHMs f: 0.5346 f + sqrt(0.2166 f^2 + f^2) = fwhm
        f = fwhm * STEP / (0.5346 + np.sqrt(1.2166))
        sigma, gamma = f / FWHM_PER_SIGMA, f / 2.0
    centre = SIMULATED_WL[20] + rng.uniform(-0.5, 0.5) * STEP
    area = peak / voigt_profile(0.0, sigma, gamma)
    sub = (np.arange(40) + 0.5) / 40 - 0.5  # 40 points across each pixel
    mean = BASELINE + area * voigt_profile(SIMULATED_WL[:, None] + sub * STEP - centre, sigma, gamma).mean(axis=1)
    return rng.poisson(mean).astype(float), area, centre


@pytest.fixture(scope="module")
def simulation(tmp_path_factory):
    """For 20 lines of each strength, shape and width (1, 2 and 3 pixels), fitted in each of the CALLS: the area
    over the line's, its error over the line's area (NaN where flagged) and the flags, by (strength, shape,
    width, call). Computed once for the run: the cases that read it run on several workers."""
    return once(tmp_path_factory, "simulated-lines", simulated_fits)


def simulated_fits():
    """The fits of `simulation`."""
    voigt_lines = page_functions("voigt_fwhm", "line_windows", "voigt_lines")["voigt_lines"]
    found = {}
    for k, (strength, shape, fwhm) in enumerate(
        (s, h, f) for s in PEAKS for h in ("Gaussian", "Voigt") for f in (1.0, 2.0, 3.0)
    ):
        rng = np.random.default_rng(k)
        lines = [simulated(fwhm, shape, PEAKS[strength], rng) for _ in range(20)]
        for call, options in CALLS.items():
            for y, area, centre in lines:
                _, _, areas, errors, _, flags = voigt_lines(SIMULATED_WL, y, [centre], np.sqrt(y), **options)
                found.setdefault((strength, shape, fwhm, call), []).append((areas[0] / area, errors[0] / area, flags))
    return found


# The strengths and widths of the Gaussian lines fitted with gamma held at 0.
HELD_AT_0 = [(s, f) for s in PEAKS for f in (1.0, 2.0, 3.0)]


def gaussians_held_at_0(count, only=None):
    """`count` Gaussian lines of each strength and width (1, 2 and 3 pixels; of HELD_AT_0[only] alone where
    given), fitted with gamma held at 0: for each, its strength, width, area over the line's and error over the
    line's area (NaN where flagged). The lines of each strength and width come from a generator of their own, so
    that those of a smaller count are the first of a larger one (bench/bench_guide_areas.py fits thousands)."""
    voigt_lines = page_functions("voigt_fwhm", "line_windows", "voigt_lines")["voigt_lines"]
    found = []
    for k, (strength, fwhm) in enumerate(HELD_AT_0):
        if only is not None and k != only:
            continue
        rng = np.random.default_rng(100 + k)
        for _ in range(count):
            y, area, centre = simulated(fwhm, "Gaussian", PEAKS[strength], rng)
            _, _, areas, errors, _, _ = voigt_lines(SIMULATED_WL, y, [centre], np.sqrt(y), gamma=0.0)
            found.append((strength, fwhm, areas[0] / area, errors[0] / area))
    return found


def pooled(simulation, call, strengths=tuple(PEAKS), shapes=("Gaussian", "Voigt"), widths=(1.0, 2.0, 3.0)):
    """The fits of `call` to the lines of these strengths, shapes and widths: areas and errors over the lines'
    areas, flags."""
    fits = [fit for s in strengths for h in shapes for w in widths for fit in simulation[(s, h, w, call)]]
    return np.array([fit[0] for fit in fits]), np.array([fit[1] for fit in fits]), [fit[2] for fit in fits]


def measured(simulation, call, **lines):
    """The share of the fits that give an error."""
    return np.isfinite(pooled(simulation, call, **lines)[1]).mean()


def within_two_errors(simulation, call, **lines):
    """Of the fits that give an error, the share whose area lies within two errors of the line's."""
    ratio, error, _ = pooled(simulation, call, **lines)
    given = np.isfinite(error)
    return np.mean(np.abs(ratio[given] - 1.0) < 2.0 * error[given])


def flagged(simulation, call, flag, **lines):
    """The share of the fits with a flag that starts with `flag`."""
    return np.mean([any(text.startswith(flag) for text in flags) for flags in pooled(simulation, call, **lines)[2]])


def largest_area(simulation, call, **lines):
    """Of the fits no narrower than a pixel, the largest area over the line's."""
    ratio, _, flags = pooled(simulation, call, **lines)
    return max(r for r, f in zip(ratio, flags) if "narrower than a pixel" not in f)


GAUSSIAN, VOIGT, WEAK, WIDE = (
    {"shapes": ("Gaussian",)},
    {"shapes": ("Voigt",)},
    {"strengths": ("weak",)},
    {"widths": (2.0, 3.0)},
)

# What the page says of the areas of voigt_lines (section 6), as measured here: the number it states, and the
# range this test allows the measurement.
STATEMENTS = {
    "no fit is unfinished": (lambda sim: sum(flagged(sim, call, "unfinished") for call in CALLS), 0.0, (0.0, 0.0)),
    "widths free: 137 of 240 fits give an error": (lambda sim: measured(sim, "widths free"), 137 / 240, (0.45, 0.7)),
    "widths free: 91 % of those areas lie within two errors": (
        lambda sim: within_two_errors(sim, "widths free"), 0.91, (0.85, 1.0)),
    "widths free, weak lines: errors of 26 % (median)": (
        lambda sim: np.nanmedian(pooled(sim, "widths free", **WEAK)[1]), 0.26, (0.18, 0.35)),
    "no line is flagged not told from none": (
        lambda sim: sum(flagged(sim, call, "not told from none") for call in CALLS), 0.0, (0.0, 0.0)),
    "widths free, Gaussian lines: 74 of 120 end with gamma on its bound": (
        lambda sim: flagged(sim, "widths free", "gamma on its bound", **GAUSSIAN), 74 / 120, (0.45, 0.8)),
    "gamma held, Gaussian lines: 115 of 120 give an error": (
        lambda sim: measured(sim, "gamma held at 0", **GAUSSIAN), 115 / 120, (0.9, 1.0)),
    "gamma held, Gaussian lines: 90 % within two errors": (
        lambda sim: within_two_errors(sim, "gamma held at 0", **GAUSSIAN), 0.90, (0.8, 1.0)),
    "gamma held, Voigt lines: areas 23 % low (median)": (
        lambda sim: np.median(pooled(sim, "gamma held at 0", **VOIGT)[0]), 0.77, (0.7, 0.85)),
    "gamma held, Voigt lines: 15 % within two errors": (
        lambda sim: within_two_errors(sim, "gamma held at 0", **VOIGT), 0.15, (0.0, 0.3)),
    "pixels=3: every fit fitted on too few pixels": (
        lambda sim: flagged(sim, "pixels=3", "fitted on too few pixels for an error"), 1.0, (1.0, 1.0)),
    "pixels=3: no fit gives an error": (lambda sim: measured(sim, "pixels=3"), 0.0, (0.0, 0.0)),
    "pixels=3, lines of 2 and 3 pixels: areas up to 5.0 times the line's": (
        lambda sim: largest_area(sim, "pixels=3", **WIDE), 4.95, (1.5, np.inf)),
}  # fmt: skip


@pytest.mark.parametrize("statement", STATEMENTS)
def test_what_the_page_says_of_the_areas_of_simulated_lines(simulation, statement):
    """Lines of 1-3 pixels as a spectrometer records them, weak (19 sigma) and strong (80 sigma), Gaussian and
    Voigt, fitted with both widths free, with gamma held at 0 and with pixels=3: the page's numbers."""
    measure, stated, (low, high) = STATEMENTS[statement]
    value = measure(simulation)
    assert low <= value <= high, f"{statement}: measured {value:.3f} (the page says {stated:.3g})"


# What the page quotes of bench/bench_guide_areas.py (1000 lines of each strength and width, gamma held at 0 on
# Gaussian lines): of the 5652 areas with an error, 73 more than 18 % off, the farthest 36 %, all on weak lines.
TAIL = {"with an error": 5652, "more than 18 % off": 73, "farthest": 0.36}


@pytest.mark.long(5)  # each of 6 cases: 30 s in all
@pytest.mark.parametrize("chunk", range(len(HELD_AT_0)))
def test_what_the_page_says_of_the_farthest_areas_with_gamma_held_at_0(tmp_path_factory, chunk):
    """Before, the page said that none of these areas was more than 18 % off, from 115 fits; 1.6 % of 1128 fits
    of another simulation were, up to 44 %. The page's figures come from thousands of fits (the bench); here
    the first 100 lines of each strength and width of the same lines: a share more than 18 % off that 600 fits
    cannot tell from the page's (three binomial standard deviations), none on strong lines, and none farther
    than the page's farthest (these fits are among the bench's). (Each case reads all the fits, a strength and
    width each; the cases side by side share them.)"""
    with open(os.path.join(ROOT, EXPLAINED), encoding="utf-8") as f:
        text = " ".join(f.read().split())
    given, far, farthest = TAIL["with an error"], TAIL["more than 18 % off"], TAIL["farthest"]
    share = far / given
    assert (
        f"{given} give an error, and {far} of those areas ({100 * share:.1f} %) are more than 18 % off, the "
        f"farthest {100 * farthest:.0f} %" in text
    ), "the page does not quote the bench as TAIL does"
    parts = shared(tmp_path_factory, "held-at-0", chunk, len(HELD_AT_0), lambda k: gaussians_held_at_0(100, k))
    fits = [fit for part in parts for fit in part]
    strength, ratio, error = (np.array([f[k] for f in fits]) for k in (0, 2, 3))
    with_error = np.isfinite(error)
    off = np.abs(ratio[with_error] - 1.0)
    spread = 3.0 * np.sqrt(share * (1.0 - share) / with_error.sum())
    assert abs(np.mean(off > 0.18) - share) <= spread, f"{np.mean(off > 0.18):.2%} more than 18 % off"
    assert off.max() <= farthest and np.all(off[strength[with_error] == "strong"] <= 0.18)


# --- windows on the spectrum, centres off their window, inputs as a user gives them -----------------------------


def test_voigt_lines_fits_a_window_that_lies_on_a_short_spectrum():
    """17 pixels of 0.0844 nm, a Gaussian of one pixel whose highest pixel is the 9th: its window, 6 pixels
    either side, is pixels 2 to 14. Before, refused: "the centre 434.27084 nm is not within 434.2320 to 434.1476
    nm", a range that runs backwards (the centres whose every possible window lies on the spectrum)."""
    voigt_lines = page_functions("voigt_fwhm", "line_windows", "voigt_lines")["voigt_lines"]
    wl = 433.5568 + 0.0844 * np.arange(17)
    y = np.array([2520, 2372, 2550, 2515, 2506, 2551, 2563, 3635, 8691, 3293, 2338, 2525, 2516, 2527, 2528, 2437, 2503])
    *_, centre, flags = voigt_lines(wl, y, [434.27084], np.sqrt(y), gamma=0.0)
    assert flags == [] and centre[0] == pytest.approx(434.2290, abs=0.01)  # drawn at 434.2290 nm
    with pytest.raises(ValueError, match=r"\(pixel 5 of 14, 434.2320 nm\), runs off the spectrum; pixels=5 would keep"):
        voigt_lines(
            wl[3:], y[3:], [434.27084], np.sqrt(y[3:]), gamma=0.0
        )  # the first three pixels cut: its window runs off


def test_a_centre_that_leaves_its_window_is_named_and_given_no_error():
    """25 pixels of 0.08 nm without a line (Poisson noise on 2500 counts), gamma held at 0: the fit's centre
    runs 67 pixels off its window, to 451.32 nm, where the profile touches no pixel, and three singular values
    of the Jacobian are 0. Before: "area 2727 +- 0", no flag, and photons gave 34091 +- 0 counts."""
    helpers = page_functions("voigt_fwhm", "line_windows", "voigt_lines", "photons")
    wl = 456.67 + 0.08 * (np.arange(25) - 12)
    y = np.array(
        [2516, 2537, 2536, 2528, 2511, 2478, 2540, 2553, 2581, 2481, 2436, 2526, 2437, 2441, 2497, 2491, 2505, 2506,
         2541, 2584, 2555, 2491, 2584, 2549, 2584], dtype=float,
    )  # fmt: skip
    _, _, _, error, centre, flags = helpers["voigt_lines"](wl, y, [456.67], np.sqrt(y), gamma=0.0)
    assert abs(centre[0] - 456.67) > 6 * 0.08 and f"centre outside its window ({centre[0]:.4f} nm)" in flags
    assert np.isnan(error).all()
    with pytest.raises(ValueError, match=r"photons: the line at 456.67 nm comes out centre outside its window"):
        helpers["photons"](wl, y, 456.67, np.sqrt(y), gamma=0.0)


GIVEN = ["lists", "a bare centre", "isolated, a list of wavelengths", "pixels as a float", "pixels as np.float64"]


@pytest.mark.parametrize("given", GIVEN)
def test_the_line_helpers_take_inputs_as_a_user_gives_them(given):
    """Before: "'list' object has no attribute 'min'" (lists), "object of type 'float' has no len()" (a bare
    centre), "'list' object has no attribute 'items'" (isolated given wavelengths alone), "slice indices must be
    integers or None or have an __index__ method" (pixels of 8.0, or the np.float64 that np.ceil gives, as in
    the flag's pixels=N). Each now gives what the arrays, a list of one centre, a dict of the same lines and pixels
    of 8 give (in windows of 17 pixels, which these lines of 5.3 pixels need); photons too, with pixels whole."""
    helpers = page_functions("voigt_fwhm", "line_windows", "voigt_lines", "isolated", "photons")
    y = violet(noise=3.0)
    if given.startswith("isolated"):
        with contextlib.redirect_stdout(io.StringIO()):
            found = helpers["isolated"](VIOLET_WL, y, list(VIOLET.values()), 3.0, pixels=8)
            expected = helpers["isolated"](VIOLET_WL, y, VIOLET, 3.0, pixels=8)
        assert list(found) == [f"{VIOLET[name]} nm" for name in expected] and list(found.values()) == list(
            expected.values()
        )
        return
    expected = helpers["voigt_lines"](VIOLET_WL, y, [391.003], 3.0, pixels=8)
    if given == "lists":
        found = helpers["voigt_lines"](VIOLET_WL.tolist(), y.tolist(), [391.003], 3.0, pixels=8)
    elif given == "a bare centre":
        found = helpers["voigt_lines"](VIOLET_WL, y, 391.003, 3.0, pixels=8)
    else:
        pixels = 8.0 if given == "pixels as a float" else np.ceil(np.float64(7.2))
        found = helpers["voigt_lines"](VIOLET_WL, y, [391.003], 3.0, pixels=pixels)
        photons = helpers["photons"](VIOLET_WL, y, 391.003, 3.0, pixels=pixels)
        assert np.array_equal(photons, helpers["photons"](VIOLET_WL, y, 391.003, 3.0, pixels=8))
        with contextlib.redirect_stdout(io.StringIO()):
            alone = helpers["isolated"](VIOLET_WL, y, VIOLET, 3.0, pixels=pixels)
            assert alone == helpers["isolated"](VIOLET_WL, y, VIOLET, 3.0, pixels=8)
    assert all(np.array_equal(a, b) for a, b in zip(found[:5], expected[:5])) and found[5] == expected[5] == []
