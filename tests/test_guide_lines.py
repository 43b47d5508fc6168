"""The guide's helpers that fit lines (docs/fitting-a-measured-spectrum.md): `voigt_lines`, `isolated` and
`photons`, as the page writes them (test_guide_helpers takes the definitions from the page's python blocks)."""

import contextlib
import io

import numpy as np
import pytest
from scipy.optimize import least_squares
from scipy.special import ndtr, voigt_profile

from test_guide_helpers import page_functions

# --- voigt_lines and isolated --------------------------------------------------------------------------------

PIXEL = 0.085  # nm: a coarse spectrometer's pixel
WL = np.arange(300.0, 320.0, PIXEL)
CENTRES = {f"line {k}": centre for k, centre in enumerate([302.013, 304.51, 307.037, 309.6, 312.08, 314.55])}


def recorded(sigma, gamma=0.0):
    """Voigt lines (sigma, gamma in nm) as pixels of 0.085 nm record them, each pixel the mean of the profile
    over its width, on a baseline of 1000 counts: what a spectrometer with a CCD records, noise left out."""
    sub = (np.arange(20) + 0.5) / 20 - 0.5  # 20 points across each pixel
    y = np.full(WL.size, 1000.0)
    for centre in CENTRES.values():
        y += 300.0 * voigt_profile(WL[:, None] + sub * PIXEL - centre, sigma, gamma).mean(axis=1)
    return y


GAUSSIAN_017 = 0.17 / (2.0 * np.sqrt(2.0 * np.log(2.0)))  # the sigma of a Gaussian of 0.17 nm FWHM


def test_voigt_lines_name_a_width_that_ends_on_its_bound():
    """Lines of 0.17 nm (two pixels of 0.085 nm), Gaussian: a pixel's mean over a Gaussian is flatter than a
    Voigt profile sampled at its centre, and the fit sends gamma to its lower bound. The helper must say so,
    as `fit` does. Held at 0, nothing is on a bound, and the FWHM is the lines' own widened by the pixel."""
    helpers = page_functions("voigt_fwhm", "voigt_lines")
    voigt_lines, voigt_fwhm = helpers["voigt_lines"], helpers["voigt_fwhm"]
    y = recorded(GAUSSIAN_017)
    for centre in CENTRES.values():
        sigma, gamma, _, _, flags = voigt_lines(WL, y, [centre])
        assert flags == ["gamma on its bound"], f"{centre} nm: sigma {sigma:.4f} nm, gamma {gamma:.5f} nm, {flags}"
        sigma, gamma, _, _, flags = voigt_lines(WL, y, [centre], gamma=0.0)
        widened = np.sqrt(0.17**2 + 8.0 * np.log(2.0) * PIXEL**2 / 12.0)  # the pixel adds its width^2 / 12
        assert flags == [] and voigt_fwhm(sigma, gamma) == pytest.approx(widened, rel=0.01)


def test_isolated_passes_no_line_with_a_width_on_its_bound_and_every_line_with_that_width_held():
    """No line passes: isolated stops with an error that says what to do (before, it returned no line and the
    page's next line failed on an empty list)."""
    helpers = page_functions("voigt_fwhm", "voigt_lines", "isolated")
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        with pytest.raises(ValueError, match=r"no line of the 6 given passed .* hold the width you know"):
            helpers["isolated"](WL, recorded(GAUSSIAN_017), CENTRES)
        held = helpers["isolated"](WL, recorded(GAUSSIAN_017), CENTRES, gamma=0.0)
    assert printed.getvalue().count("gamma on its bound") == len(CENTRES), printed.getvalue()
    assert sorted(held) == sorted(CENTRES)


def test_isolated_given_one_line_says_it_has_no_other_to_compare_its_width_with():
    """The width check compares a line with the median of the others: of one line it cannot be made, and
    NumPy's median of nothing warned and made the check pass unseen. The line is fitted and shown, not passed."""
    helpers = page_functions("voigt_fwhm", "voigt_lines", "isolated")
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed), pytest.raises(ValueError, match="no line of the 1 given .* give several"):
        helpers["isolated"](WL, recorded(0.12, 0.12), {"line 0": CENTRES["line 0"]})
    assert printed.getvalue().startswith("line 0: FWHM ")
    assert "no other line to compare its width with" in printed.getvalue()


def test_isolated_passes_lines_whose_shape_the_pixels_show():
    """Voigt lines of six pixels, half Gaussian, half Lorentzian: both widths determined, every line alone."""
    helpers = page_functions("voigt_fwhm", "voigt_lines", "isolated")
    with contextlib.redirect_stdout(io.StringIO()):
        alone = helpers["isolated"](WL, recorded(0.12, 0.12), CENTRES)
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
    helpers = page_functions("voigt_fwhm", "voigt_lines")
    wl, y, nm = coarse(line)
    k = np.searchsorted(wl, nm)
    i = k - 3 + np.argmax(y[k - 3 : k + 4])  # the peak voigt_lines fits around
    pixels, pixel = options.get("pixels", 6), wl[i + 1] - wl[i]
    fwhm, area = pixel_averaged_fit(wl, y, slice(i - pixels, i + pixels + 1))
    if reported is not None:
        assert area == pytest.approx(reported, rel=0.02)  # the pixel-averaged fit as reported for this line
    sigma, gamma, areas, _, flags = helpers["voigt_lines"](wl, y, [nm], **options)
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
    helpers = page_functions("voigt_fwhm", "voigt_lines", "isolated")
    (wl_mg, y_mg, mg), (wl_ca, y_ca, ca) = coarse("Mg I 383.938"), coarse("Ca I 430.374")
    wl, y, lines = np.r_[wl_mg, wl_ca], np.r_[y_mg, y_ca], {"Mg I 383.938": mg, "Ca I 430.374": ca}
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        if refused is None:
            assert sorted(helpers["isolated"](wl, y, lines, **options)) == sorted(lines)
            return
        with pytest.raises(ValueError, match="no line of the 2 given passed"):
            helpers["isolated"](wl, y, lines, **options)
    verdict = next(text for text in printed.getvalue().splitlines() if text.startswith(refused))
    assert "narrower than a pixel" in verdict, printed.getvalue()


def test_photons_refuses_a_line_narrower_than_a_pixel():
    """photons (the Saha-Boltzmann temperature's counts of a line) would take an area up to twice too large."""
    helpers = page_functions("voigt_fwhm", "voigt_lines", "photons")
    wl, y, nm = coarse("Mg I 383.938")
    with pytest.raises(ValueError, match=r"photons: the line at 383.938 nm comes out narrower than a pixel"):
        helpers["photons"](wl, y, nm)
