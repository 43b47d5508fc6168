"""Whether the guide's `voigt_lines` (docs/fitting-a-measured-spectrum.md) tells a line from none: by how much
lower chi2 is with the line than with a straight baseline alone, which no trade of a width against the baseline
can defeat, and a flag, with the pixels that fit it, where a line is wider than its window. Simulated Voigt lines
on a sloping baseline with Poisson noise, noise alone, and Mg II 279.08 nm on the measured spectra of
demo/measured, against independent fits with SciPy."""

import contextlib
import io
import os
import re

import numpy as np
import pytest
from scipy.optimize import curve_fit
from scipy.special import voigt_profile

from fresh_interpreter import run_script
from test_docs import ROOT
from test_guide_helpers import PAGE, page_functions

LINES = ("voigt_fwhm", "voigt_lines", "photons")

# --- simulated lines and noise ---------------------------------------------------------------------------------

PIXEL = 0.009  # nm: the pixels of the ultraviolet stretch of demo/measured near Mg II 279.08 nm
WL = 279.0 + PIXEL * np.arange(201)
MIDDLE = 100  # the pixel the lines are centred in
BASELINE = 1400.0 + 2.0 * (np.arange(WL.size) - MIDDLE)  # counts, sloping: as under Mg II 279.08
FWHM_PER_SIGMA = 2.0 * np.sqrt(2.0 * np.log(2.0))


def simulated_line(fwhm, height, rng):
    """Counts of a Voigt line (Gaussian and Lorentzian FWHM alike) of `fwhm` pixels, centred anywhere in the
    middle pixel, as a detector records it (each pixel the mean of the profile over its width) on the sloping
    baseline: its highest pixel `height` times the baseline's Poisson noise there above the baseline; Poisson noise
    on every pixel. Returns the counts and the centre (nm)."""
    f = fwhm * PIXEL / (0.5346 + np.sqrt(1.2166))  # both FWHMs f: 0.5346 f + sqrt(0.2166 f^2 + f^2) = fwhm
    centre = WL[MIDDLE] + rng.uniform(-0.5, 0.5) * PIXEL
    sub = (np.arange(40) + 0.5) / 40 - 0.5  # 40 points across each pixel
    shape = voigt_profile(WL[:, None] + sub * PIXEL - centre, f / FWHM_PER_SIGMA, f / 2.0).mean(axis=1)
    k = np.argmax(shape)
    return rng.poisson(BASELINE + height * np.sqrt(BASELINE[k]) * shape / shape[k]).astype(float), centre


def noise_alone(rng):
    """Counts of the sloping baseline alone, with Poisson noise, and a centre anywhere in the middle pixel."""
    return rng.poisson(BASELINE).astype(float), WL[MIDDLE] + rng.uniform(-0.5, 0.5) * PIXEL


def noise_flags(draw):
    """The flags of voigt_lines at its default call on the noise alone of default_rng(draw)."""
    y, centre = noise_alone(np.random.default_rng(draw))
    return page_functions(*LINES)["voigt_lines"](WL, y, [centre])[5]


ABSENT = ("not told from none", "not 3 errors above 0")  # the flags that call a line absent, now and before


def verdicts(voigt_lines, y, centre):
    """Whether voigt_lines at its default call flags the line absent, and the pixels its flag "wider than its
    window" gives (None: no such flag)."""
    flags = voigt_lines(WL, y, [centre])[5]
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
                flags = voigt_lines(WL, y, [centre], pixels=pixels)[5]
                assert not [flag for flag in flags if flag.startswith(("wider", *ABSENT))], (fwhm, height, flags)
            elif fwhm >= 8.0:
                pytest.fail(f"FWHM {fwhm} pixels, {height:g} noise high: not flagged wider than its window of 13")


# --- Mg II 279.08 on the measured spectra ------------------------------------------------------------------------

MG_II = 279.160002  # nm, vacuum


@pytest.fixture(scope="module")
def ultraviolet():
    """The page's ultraviolet stretch as its sections 1-4 make it: the recalibrated vacuum wavelengths (nm) and
    the counts of the three spectra."""
    page = page_functions("read", "ascending", "air_to_vacuum", "peak_centre", "recalibrate", "KNOWN")
    with contextlib.redirect_stdout(io.StringIO()):
        air, counts = page["ascending"](*page["read"]("demo/measured/soil_spectra_249-291nm.csv"))
        wl = page["recalibrate"](page["air_to_vacuum"](air), counts.sum(axis=1), page["KNOWN"])
    return wl, counts


def thinned(counts, seed):
    """Counts as a quarter of the light would give them (Poisson draws of a quarter of each count): twice the
    noise against the lines."""
    return np.random.default_rng(seed).poisson(counts / 4.0).astype(float)


@pytest.mark.parametrize("noisier", [False, True], ids=["as measured", "a quarter of the light"])
@pytest.mark.parametrize("k", [0, 1, 2])
def test_mg_ii_279_on_the_measured_spectra_is_there_and_measured_in_the_window_its_flag_gives(ultraviolet, k, noisier):
    """Mg II 279.08 nm, six pixels wide, 200 to 300 times the noise above its foot. Before, the default window of
    13 pixels gave its area an error that left it only 1.0 to 1.7 errors past the "3 errors above 0" it was
    judged by, and with a quarter of the light (twice the noise) it was flagged absent: photons refused it, and
    the page's Saha-Boltzmann block stopped for every spectrum. Now: not absent, named wider than its window with
    the pixels that fit it, and there measured, to better than 5 % (as measured) or 15 %; photons gives its
    counts."""
    page = page_functions(*LINES)
    wl, counts = ultraviolet
    y = thinned(counts[:, k], k) if noisier else counts[:, k]
    flags = page["voigt_lines"](wl, y, [MG_II])[5]
    assert len(flags) == 1 and flags[0].startswith("wider than its window of 13 (FWHM "), flags
    pixels = int(re.search(r"pixels=(\d+) fits it", flags[0])[1])
    assert pixels in (12, 13)
    with pytest.raises(ValueError, match=rf"photons: the line at {MG_II} nm comes out wider than its window of 13"):
        page["photons"](wl, y, MG_II)
    _, _, area, error, _, flags = page["voigt_lines"](wl, y, [MG_II], pixels=pixels)
    assert flags == [] and error[0] < (0.15 if noisier else 0.05) * area[0], (area, error, flags)
    counted, counted_error = page["photons"](wl, y, MG_II, pixels=pixels)
    assert counted_error / counted == pytest.approx(error[0] / area[0], rel=1e-12)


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
    else:
        (wl, counts), pixels, centre = ultraviolet, 12, MG_II
        y = counts[:, int(case[-1])]
    sigma, gamma, area, error, found, flags = page["voigt_lines"](wl, y, [centre], pixels=pixels)
    assert flags == []
    k = np.searchsorted(wl, centre)
    peak = k - 3 + np.argmax(y[k - 3 : k + 4])  # the highest pixel within 3, where voigt_lines centres its window
    start = (1.1 * area[0], found[0] - wl[peak] + 0.1 * (wl[1] - wl[0]), 1.2 * sigma, 0.8 * gamma)
    expected, expected_error = independent_fit(wl, y, peak, pixels, start)
    assert area[0] == pytest.approx(expected, rel=1e-4) and error[0] == pytest.approx(expected_error, rel=1e-4)


# --- a refused line in one spectrum -----------------------------------------------------------------------------

# The page's blocks up to its Saha-Boltzmann block (section 10), which runs after the lines it measures are
# replaced by a straight stretch with noise: Mg I 277.83 (277.909 nm in vacuum) in spectrum 1, and Mg II 279.08
# in spectrum 2, whose three ratios then go too.
REFUSED_LINES = r"""
import contextlib, io, json, os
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
for k, nm, half in [(1, 277.909097, 10), (2, 279.160002, 30)]:  # pixels either side, wings and all
    span = slice(np.searchsorted(wl, nm) - half, np.searchsorted(wl, nm) + half + 1)
    straight = np.linspace(counts[span.start, k], counts[span.stop - 1, k], span.stop - span.start)
    counts[span, k] = straight + rng.normal(0.0, np.sqrt(0.04 * straight))
printed = io.StringIO()
with contextlib.redirect_stdout(printed):
    exec(code, page)
print(json.dumps({"printed": printed.getvalue().splitlines(), "pairs": len(page["pairs"])}))
"""


@pytest.mark.slow
def test_a_refused_line_leaves_the_other_lines_and_spectra_standing():
    """Before, one line that photons refused in one spectrum raised out of the Saha-Boltzmann block: no
    temperature for any spectrum. Now the block leaves that line out of that spectrum, says so, and goes on: the
    ratios of spectrum 0, and of spectrum 1 with its other two Mg I lines."""
    found = run_script(REFUSED_LINES, timeout=600.0)
    refused = [line for line in found["printed"] if line.endswith("; left out")]
    assert len(refused) == 2, found["printed"]
    for line, (k, nm) in zip(refused, [(1, 277.909097), (2, 279.160002)]):
        assert re.fullmatch(
            rf"spectrum {k}: photons: the line at {nm} nm comes out .+: its area is not measured; left out", line
        )
    assert found["pairs"] == 3 + 2
    assert [line.split(":")[0] for line in found["printed"][2:5]] == [
        f"n_e {n:.2e} m^-3" for n in (1.26e22, 2.52e22, 5.04e22)
    ]


# What the page quotes of bench/bench_guide_presence.py: of 2000 stretches of noise alone, how many voigt_lines
# told from none, and how many it gave no flag at all.
NOISE = {"draws": 2000, "told": 58, "no flag": 1}


def test_noise_alone_is_told_from_none_as_often_as_the_page_says():
    """Before, noise alone was judged by the area's error, at a rate the page did not give. The page's rate comes
    from the bench's 2000 draws; here their first 60: a share told from none that 60 fits cannot tell from the
    page's (three binomial standard deviations), and at most one with no flag."""
    with open(os.path.join(ROOT, PAGE), encoding="utf-8") as f:
        text = " ".join(f.read().split())
    draws, told = NOISE["draws"], NOISE["told"]
    share = told / draws
    assert f"On noise alone, {told} of {draws} stretches ({100 * share:.1f} %) were told from none" in text
    assert "and one came out with no flag" in text and NOISE["no flag"] == 1
    flags = [noise_flags(draw) for draw in range(60)]
    found = np.mean([not any(f.startswith(("not told from none", "unfinished")) for f in fit) for fit in flags])
    assert abs(found - share) <= 3.0 * np.sqrt(share * (1.0 - share) / len(flags)), f"{found:.1%} told from none"
    assert sum(not fit for fit in flags) <= 1
