"""The mistakes users make with the guide's `noise` (docs/fitting-a-measured-spectrum.md, section 5): what they give
as `quiet` (a stretch over a line, one with a cosmic ray, too few pixels, indices, a mask of another length, a stretch
at the spectrum's edge) and as `counts` (counts less a background, the mean of the spectra, normalised counts). Each
row draws spectra of a known g (tests/truth.py), makes one mistake and calls noise: g is the truth, as near as the
same call gets on the right input, or noise names the mistake."""

import numpy as np
import pytest

import truth
from corvane_measured import noise

# g over the true g that each call gives on the right input: the least and the most of 1000 draws (truth.measured's
# seeds 0 to 999), rounded outwards. A variance read from a few dozen second differences is uncertain by a third.
SPREAD = {
    "quiet": (0.41, 1.69),  # its 81 pixels, three spectra
    "60 of two": (0.18, 2.58),  # its first 60 pixels, two spectra
    "30 of three": (0.20, 3.40),  # its first 30 pixels, three spectra
    "one": (0.35, 2.16),  # its 81 pixels, one spectrum (pixel by pixel)
    "edge": (0.47, 1.97),  # the first 80 pixels of the spectrum, three spectra
    "Si I's wing": (0.14, 1.95),  # 288.3 to 288.8 nm, 51 pixels beside Si I 288.242, three spectra
    "Mg II's wing": (0.36, 1.81),  # 280.42 to 281.0 nm, 59 pixels beside Mg II 280.353: alike(), g 0.01 (its seeds)
}
LINE_FACTORS = (1.03, 0.98, 1.01)  # each shot's lines against its baseline: they change by a few per cent


def first(data, pixels):
    """The mask of the first `pixels` pixels of the quiet stretch."""
    quiet = np.zeros_like(data.quiet)
    quiet[np.flatnonzero(data.quiet)[:pixels]] = True
    return quiet


def ray(data, spectra, pixels, height):
    """The first `spectra` spectra, with a cosmic ray `height` noise high in the last of them, at the middle pixel of
    the first `pixels` pixels of the quiet stretch; and their mask."""
    counts, quiet = data.counts[:, :spectra].copy(), first(data, pixels)
    counts[np.flatnonzero(quiet)[pixels // 2], -1] += height * np.sqrt(data.g * truth.BASELINE)
    return counts, quiet


def over(data, name):
    """Spectra whose lines change by LINE_FACTORS from shot to shot, as a plasma's do (a line cancels in the spectra of
    truth.measured, which differ by their light alone), and a mask of the 25 pixels around the line `name`."""
    mean = truth.BASELINE + (data.mean - truth.BASELINE) * np.array(LINE_FACTORS)
    counts = data.g * np.random.default_rng(2).poisson(mean / data.g).astype(float)
    return counts, np.abs(np.arange(data.vacuum.size) - pixel_of(name)) <= 12


def alike(data, g=0.01):
    """Spectra whose lines and baseline change alike, by their light alone (a wing keeps one shape in every shot), of
    g counts per photoelectron: the lines 100 to 160 times their noise high at g 0.01."""
    mean = (truth.BASELINE + data.mean[:, :1] - truth.BASELINE) * np.array(truth.LIGHT)
    return g * np.random.default_rng(2).poisson(mean / g).astype(float)


def stretch(data, low, high):
    """The mask of the pixels from `low` to `high` nm."""
    return (data.vacuum >= low) & (data.vacuum <= high)


def pixel_of(name):
    """The pixel of the known line `name` on truth's axis."""
    return int(np.argmin(np.abs(truth.VACUUM - truth.KNOWN[name])))


def line_refused(name):
    """The refusal of a line in quiet, naming its top's pixel (to one)."""
    k = pixel_of(name)
    return rf"^noise: quiet holds a line at pixel ({k - 1}|{k}|{k + 1}) of counts \(wl\[\d+\]\): .* choose for quiet a"


RAY_REFUSED = (
    r"^noise: counts\[542, 1\] rises \d+ times the scatter of quiet's pixels above its neighbours, a stray of one "
    r"pixel \(a cosmic ray\?\): .* it leaves \d of quiet's 13 second differences .* give quiet 46 pixels or more"
)

# Each case: the call (counts and quiet, made of the data) and what it must give: g over the true g times a factor of
# the data (the truth scales with the counts) within the spread of a call on the right input (SPREAD), or a
# refusal's words. Before, noise gave g 4.6, 11.8 and 12.9 times the truth over the three lines, 38 and 363 times
# with the rays in 25 pixels, and 12 and 18 times with those in 60 and 30 pixels, without a word. (With a ray left
# out, g is read from fewer values: over seeds 0 to 199 it lay outside the right input's spread in 2 % of draws.)
CASES = {
    "the right input: three spectra over their quiet stretch": (
        lambda d: (d.counts, d.quiet),
        ("quiet", lambda d: 1.0),
    ),
    "quiet over Mg II 279.635, which changes from shot to shot": (
        lambda d: over(d, "Mg II 279.635"),
        line_refused("Mg II 279.635"),
    ),
    "quiet over Si I 288.242": (lambda d: over(d, "Si I 288.242"), line_refused("Si I 288.242")),
    "quiet over Mg I 285.296": (lambda d: over(d, "Mg I 285.296"), line_refused("Mg I 285.296")),
    "a cosmic ray 30 noise high in 25 quiet pixels of two spectra": (lambda d: ray(d, 2, 25, 30.0), RAY_REFUSED),
    "a cosmic ray 100 noise high in 25 quiet pixels of two spectra": (lambda d: ray(d, 2, 25, 100.0), RAY_REFUSED),
    "a cosmic ray 30 noise high in 60 quiet pixels of two spectra": (
        lambda d: ray(d, 2, 60, 30.0),
        ("60 of two", lambda d: 1.0),
    ),
    "a cosmic ray 30 noise high in 30 quiet pixels of three spectra": (
        lambda d: ray(d, 3, 30, 30.0),
        ("30 of three", lambda d: 1.0),
    ),
    # Beside a strong line its wing curves through quiet in every spectrum, alike: the pairs of spectra lose it,
    # all but what the light changes of it (truth's baseline does not change with the light, its lines do). Before,
    # noise read each spectrum's own curvature and refused both, a line 22 and 66 times its noise at the wing's end
    # (pixels 1038 and 250); g, which that check does not move, is 0.86 and 1.39 times the truth.
    "quiet beside Si I 288.242, whose wing changes with the light as the lines do": (
        lambda d: (d.counts, stretch(d, 288.3, 288.8)),
        ("Si I's wing", lambda d: 1.0),
    ),
    "quiet beside Mg II 280.353, its wing of one shape in every shot, at a tenth of the noise": (
        lambda d: (alike(d), stretch(d, 280.42, 281.0)),
        ("Mg II's wing", lambda d: 0.01 / d.g),
    ),
    "quiet of 21 pixels, too few for width 4": (
        lambda d: (d.counts, first(d, 21)),
        r"^noise: quiet holds 21 pixels and width is 4: .* need 3 width \+ 10 pixels or more in quiet$",
    ),
    "quiet as the indices of its pixels": (
        lambda d: (d.counts, np.flatnonzero(d.quiet)),
        r"^noise: counts has shape \(1201, 3\) and quiet \(81,\) \(int64\): .* quiet is a boolean mask of their pixels",
    ),
    "quiet a mask of another axis, a pixel short": (
        lambda d: (d.counts, d.quiet[:-1]),
        r"^noise: counts has shape \(1201, 3\) and quiet \(1200,\) \(bool\)",
    ),
    "quiet at the spectrum's edge": (lambda d: (d.counts, np.arange(d.vacuum.size) < 80), ("edge", lambda d: 1.0)),
    "counts less their baseline": (
        lambda d: (d.counts - np.median(d.counts[d.quiet]), d.quiet),
        r"^noise: counts\[\d+, \d\] is (0|-[\d.]+) \(\d+ of 3603 are not finite and above 0\): raw counts",
    ),
    "the mean of the spectra, as one spectrum": (
        lambda d: (d.counts.mean(axis=1), d.quiet),
        ("one", lambda d: 1.0 / 3.0),
    ),
    "counts normalised by their largest": (
        lambda d: (d.counts / d.counts.max(), d.quiet),
        ("quiet", lambda d: 1.0 / d.counts.max()),
    ),
    "each spectrum normalised by its own sum": (
        lambda d: (d.counts / d.counts.sum(axis=0), d.quiet),
        ("quiet", lambda d: 1.0 / np.mean(d.counts.sum(axis=0))),
    ),
}


@pytest.mark.parametrize("case", CASES)
def test_noise_gives_the_truth_or_names_the_mistake(demo_db, case):
    make, expected = CASES[case]
    data = truth.measured()
    counts, quiet = make(data)
    if isinstance(expected, str):
        with pytest.raises(ValueError, match=expected):
            noise(counts, quiet)
    else:
        spread, factor = expected
        low, high = SPREAD[spread]
        g = noise(counts, quiet)[1] / (factor(data) * data.g)
        assert low <= g <= high, g
