"""Right inputs of `noise` (docs/fitting-a-measured-spectrum.md, section 5): quiet stretches of raw counts of a known
g, with and without a strong line's wing over them, over the range users have. noise reads g within the spread it
has on such a stretch, and neither refuses nor warns.

The first three cases draw counts of Poisson noise g counts a photoelectron (no rounding): g from 0.01 to 25
(log-uniform), 2 to 10 spectra of one sample, each of its own light (0.8 to 1.2), a stretch of 30 to 120 quiet
pixels read at a line's FWHM of 1 to 8 pixels (as many as the stretch's 3 width + 10 allow), a continuum of 100 to
20,000 counts (a hundred photoelectrons or more) sloping by up to 30 % across it. Beside a line: a Lorentzian line of
that FWHM, 10 to 300 times the continuum high, whose centre lies 2 to 15 FWHM beyond either end of the stretch, and
whose height changes from shot to shot by up to 5 to 30 % (a plasma's lines change more than its continuum). Its
wing curves through the stretch alike in every spectrum, and its change does not cancel where the spectra are
compared: where that change alone (without noise) would add more than half of the noise's variance at a line's scale
to what g is read from, the line's height is lowered until it adds half, for beyond that g reads the change as well
as the noise (noise refuses where the change lifts g 3 times or more).

The next four draw whole counts, as a detector's converter records them (truth.whole_counts: Poisson
photoelectrons, g counts each, rounded to whole counts and clipped to the converter's range): g from 0.01 to 10
(log-uniform), a converter of 12, 14 or 16 bits, 1 to 20 spectra (two or more beside a line) whose light changes from
shot to shot by up to 5 to 30 %, 30 to 120 quiet pixels read at a width of 1 to 8. The baseline (log-uniform up to
what leaves the top of the stretch below half the converter's range) starts at 3 counts, or where its shot noise
would be less than 1 count^2 (g y below 1: 100 counts at g 0.01) or come from fewer than 20 photoelectrons (200
counts at g 10), there. It rises up to 30-fold across the stretch: along a straight line (a band's edge), or up a
line's wing, a Lorentzian whose centre lies 1 to 6 FWHM beyond the stretch's end, of one shape in every shot or
changing as above; the last case, at the range's edge, holds 20 spectra of 120 pixels up a wing that rises 30-fold.
Whole counts add their rounding to g y: the truth noise returns is each pixel's noise, sigma_i^2 = g y_i + 1/12,
held at quiet's pixels (the mean of sigma^2 there over their true variance, g times their mean light and 1/12). The
last draws dim whole counts, g 0.005 to 0.02 and a flat level whose shot noise g y is a quarter of a count^2 to 1,
as large as the rounding's 1/12 to 12 times it, in 1 to 50 spectra (the mean of many dim shots is what a user sums).

The last two hold counts at or below 0 in low light, far from quiet, as the pedestal taken off leaves them (section
1): one of five measured plant spectra along the guide's road (tests/data/plant-libs), where g and sigma are what the
spectrum gives without those counts; and whole counts of a broadband spectrometer whose light fades in beyond its
dark first pixels, with read noise of 2 to 8 counts, the pedestal read from the dark pixels and taken off, quiet's
light 6 to 30 times its noise: sigma^2 over the true variance, g y + r^2 + 1/12, held at quiet's pixels.

The spread g (or sigma^2) keeps within is that of a variance read from the stretch's independent sums: a chi2 of
k = (values / (3 width) + 1) (spectra - 1) degrees of freedom (spectra - 1 read as 1 for one spectrum), between its
quantiles of 1e-5 and 1 - 1e-5 (widened by what the change adds).

The false alarms the docstring of noise states were measured on these draws, 4,000 of each case: every draw of
every case passed silently (32,000 draws; 16 Dec 2026, 96.8 s on 2 processes, load average 6.3 to 8.6; again with a
line's top in quiet that changes refused at a lower bar, 85.2 s, load average 4.7). (Before the
whole-count lattice was read in noise alone, 2 of the straight line's 4,000 draws of one bright spectrum were
refused as too dark: their whole counts, far apart, were taken for a lattice of their least gap.) Again with counts
at or below 0 outside quiet kept (the last two cases added) and a line's changing wing warned of: every draw of the
10 cases passed silently (40,000 draws, on 3 processes). On seeds 4,000 to 15,999 of the two cases of a changing
wing, the wing's note spoke on none; the checks before it refused 5 draws beside a line (a line in quiet: lift or
held at their bars, two spectra) and warned of 4 up a wing (spectra that read unlike g).

    PYTHONPATH=$PWD/python:build/dev python3 bench/bench_false_alarms.py --draws 4000 --jobs 3 noise
"""

import contextlib
import functools
import io
import os

import numpy as np
from scipy.stats import chi2

import truth
from corvane_measured import noise

SEEDS = 3
PLANT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "plant-libs", "plant_spectra_five.csv")
SLOW = True  # NumPy and SciPy only, no native code of the module: the sanitizer pass leaves them out


def _stretch(rng):
    """(pixels, width, spectra, g, continuum over the stretch and 40 pixels either side, x of those pixels)."""
    pixels = int(rng.integers(30, 121))
    width = int(rng.integers(1, min(8, (pixels - 10) // 3) + 1))
    spectra, g = int(rng.integers(2, 11)), float(10.0 ** rng.uniform(-2.0, np.log10(25.0)))
    x = np.arange(-40.0, pixels + 40.0)
    level = max(10.0 ** rng.uniform(2.0, np.log10(2e4)), 100.0 * g)  # a hundred photoelectrons or more
    return pixels, width, spectra, g, level * (1.0 + rng.uniform(-0.3, 0.3) * x / pixels), x


def _sums(y, width):
    """Second differences of sums over `width` neighbouring rows of y, from its second row on (as noise reads them),
    and the sums of y weighted by the squares of their weights (1, -2, 1): their variance over g for counts y."""
    sums = np.lib.stride_tricks.sliding_window_view(y[1:], width, axis=0).sum(axis=-1)
    w = width
    return sums[2 * w :] - 2.0 * sums[w:-w] + sums[: -2 * w], sums[2 * w :] + 4.0 * sums[w:-w] + sums[: -2 * w]


def _added(means, quiet, width, g):
    """What the spectra's means alone (no noise) add to the g noise reads, over g: the mean of their pairs' second
    differences of sums squared, as noise reads them (each spectrum scaled to the next one's light, each value over
    its variance over g in its own pixels' light)."""
    q = means[quiet]
    a, j = q.mean(axis=0), np.arange(q.shape[1] if q.shape[1] > 2 else 1)
    k = (j + 1) % q.shape[1]
    second = _sums(a[k] * q[:, j] - a[j] * q[:, k], width)[0]
    v = _sums(np.mean(q / a, axis=1, keepdims=True), width)[1] * a[j] * a[k] * (a[j] + a[k])
    return float(np.mean(second**2 / v)) / g


def _spread(pixels, width, spectra, added=0.0):
    """The least and the most noise's g over the truth may be: chi2's quantiles of 1e-5 and 1 - 1e-5 over k."""
    k = ((pixels - 3 * width) / (3.0 * width) + 1.0) * max(spectra - 1, 1)
    return chi2.ppf(1e-5, k) / k, chi2.isf(1e-5, k) / k * (1.0 + added)


def _read(rng, pixels, width, spectra, g, means, x, added=0.0):
    """noise on Poisson counts of `means`, over the stretch: asserts g within the spread (the module's docstring)."""
    counts = g * rng.poisson(means / g).astype(float)
    quiet = (x >= 0.0) & (x < pixels)
    with contextlib.redirect_stdout(io.StringIO()):
        found = noise(counts, quiet, width)[1] / g
    low, high = _spread(pixels, width, spectra, added)
    assert low <= found <= high, (found, low, high, pixels, width, spectra)


def plain(seed):
    """A quiet stretch without lines, of a sloping continuum."""
    rng = np.random.default_rng(seed)
    pixels, width, spectra, g, continuum, x = _stretch(rng)
    light = rng.uniform(0.8, 1.2, spectra)
    _read(rng, pixels, width, spectra, g, continuum[:, None] * light, x)


def _wing(x, centre, fwhm):
    """A Lorentzian of `fwhm` pixels at `centre`, 1 at its top."""
    return 1.0 / (1.0 + ((x - centre) / (fwhm / 2.0)) ** 2)


def beside_a_line(seed, changing=True):
    """A quiet stretch on a strong line's wing, the line changing by 5 to 30 % from shot to shot (or not at all)."""
    rng = np.random.default_rng(seed)
    pixels, width, spectra, g, continuum, x = _stretch(rng)
    light, change = rng.uniform(0.8, 1.2, spectra), rng.uniform(0.05, 0.3) if changing else 0.0
    height = continuum.mean() * 10.0 ** rng.uniform(1.0, np.log10(300.0))
    distance = width * rng.uniform(2.0, 15.0)
    line = _wing(x, -distance if rng.random() < 0.5 else pixels - 1 + distance, width)
    shots = 1.0 + rng.uniform(-change, change, spectra)
    means = light * (continuum[:, None] + height * line[:, None] * shots)
    added = _added(means, (x >= 0.0) & (x < pixels), width, g)
    for _ in range(20):  # the change alone would lift g by more than half: the line lowered until it adds half
        if added <= 0.5:
            break
        height *= np.sqrt(0.5 / added) * 0.99  # (the light each value is read in holds the line too)
        means = light * (continuum[:, None] + height * line[:, None] * shots)
        added = _added(means, (x >= 0.0) & (x < pixels), width, g)
    _read(rng, pixels, width, spectra, g, means, x, added)


def _converter(rng, least, rises, edge=False):
    """(g, bits, spectra, each spectrum's light, pixels, width, x, baseline, rise) of a draw of whole counts: the
    level rising `rise`-fold (from `rises`, evenly in ln) across the stretch, its top below half the converter's
    range. At the range's edge: 20 spectra over 120 pixels, and the largest rise."""
    g, bits = float(10.0 ** rng.uniform(-2.0, 1.0)), int(rng.choice([12, 14, 16]))
    spectra = 20 if edge else int(rng.integers(least, 21))
    change = rng.uniform(0.05, 0.3)
    light = 1.0 + rng.uniform(-change, change, spectra)
    pixels = 120 if edge else int(rng.integers(30, 121))
    width = int(rng.integers(1, min(8, (pixels - 10) // 3) + 1))
    low = max(3.0, 1.0 / g, 20.0 * g)  # a few counts; shot noise of 1 count^2 or more; 20 photoelectrons or more
    rise = rises[1] if edge else float(np.exp(rng.uniform(*np.log(rises))))
    rise = min(rise, 2.0**bits / (2.6 * low))  # (at g 10 on a 12-bit converter the range allows 7-fold)
    baseline = float(np.exp(rng.uniform(np.log(low), max(np.log(low), np.log(2.0**bits / (2.6 * rise))))))
    return g, bits, spectra, light, pixels, width, np.arange(-40.0, pixels + 40.0), baseline, rise


def _whole(rng, g, bits, spectra, pixels, width, x, means, added=0.0):
    """noise on whole counts of `means`: asserts sigma^2 over the true variance (g y + 1/12) at quiet's pixels, and
    g where rounding adds little, within the spread."""
    counts = truth.whole_counts(means, g, rng, bits=bits)
    quiet = (x >= 0.0) & (x < pixels)
    with contextlib.redirect_stdout(io.StringIO()):
        sigma, found = noise(counts, quiet, width)
    true = g * means[quiet] + 1.0 / 12.0
    low, high = _spread(pixels, width, spectra, added)
    ratio = np.mean(sigma[quiet] ** 2) / np.mean(true)
    assert low <= ratio <= high, (ratio, found / g, low, high, pixels, width, spectra, g, bits)


def whole_rising(seed):
    """Whole counts of 1 to 20 spectra over a stretch whose level rises along a straight line up to 30-fold."""
    rng = np.random.default_rng(seed)
    g, bits, spectra, light, pixels, width, x, baseline, rise = _converter(rng, 1, (1.0, 30.0))
    slope = (rise - 1.0) * (x - x[0]) / (x[-1] - x[0])
    continuum = baseline * (1.0 + (slope if rng.random() < 0.5 else slope[::-1]))
    _whole(rng, g, bits, spectra, pixels, width, x, continuum[:, None] * light)


def whole_wing(seed, changing=True, edge=False):
    """Whole counts of 2 to 20 spectra up a line's wing that rises up to 30-fold over the stretch, the line of one
    shape in every shot or changing 5 to 30 % from shot to shot (its change adding at most half the noise's); at
    the range's edge, 20 spectra over 120 pixels up a wing that rises 30-fold."""
    rng = np.random.default_rng(seed)
    g, bits, spectra, light, pixels, width, x, baseline, rise = _converter(rng, 2, (2.0, 30.0), edge)
    fwhm = width * rng.uniform(1.0, 3.0)
    distance = fwhm * rng.uniform(1.0, 6.0)
    right = rng.random() < 0.5
    line = _wing(x, pixels - 1 + distance if right else -distance, fwhm)
    near = line[np.flatnonzero((x >= 0.0) & (x < pixels))[-1 if right else 0]]  # at the stretch's end nearest it
    height = baseline * (rise - 1.0) / near  # the wing rises `rise`-fold over the stretch
    change = rng.uniform(0.05, 0.3) if changing else 0.0
    shots = 1.0 + rng.uniform(-change, change, spectra)
    means = light * (baseline + height * line[:, None] * shots)
    quiet = (x >= 0.0) & (x < pixels)
    added = _added(means, quiet, width, g) if changing else 0.0
    for _ in range(20):  # as beside_a_line
        if added <= 0.5:
            break
        height *= np.sqrt(0.5 / added) * 0.99
        means = light * (baseline + height * line[:, None] * shots)
        added = _added(means, quiet, width, g)
    means = np.minimum(means, 2.0**bits / 2.0)  # the line's top (beyond quiet) below the converter's full scale
    _whole(rng, g, bits, spectra, pixels, width, x, means, added)


def whole_dim(seed):
    """Dim whole counts of 1 to 50 spectra: g 0.005 to 0.02 (log-uniform), a flat level whose shot noise is a quarter
    of a count^2 to 1 (g y 0.25 to 1, log-uniform: 12.5 to 50 counts at g 0.02), as large as the rounding's 1/12 to
    12 times it, on a 16-bit converter, each spectrum's light 0.9 to 1.1, 30 to 120 quiet pixels read at a width of
    1 to 8."""
    rng = np.random.default_rng(seed)
    g, spectra = float(10.0 ** rng.uniform(np.log10(0.005), np.log10(0.02))), int(rng.integers(1, 51))
    pixels = int(rng.integers(30, 121))
    width = int(rng.integers(1, min(8, (pixels - 10) // 3) + 1))
    level = float(10.0 ** rng.uniform(np.log10(0.25), 0.0)) / g
    x = np.arange(-40.0, pixels + 40.0)
    means = np.full((x.size, spectra), level) * rng.uniform(0.9, 1.1, spectra)
    _whole(rng, g, 16, spectra, pixels, width, x, means)


@functools.lru_cache(maxsize=1)
def _plant():
    """The five measured plant spectra of tests/data/plant-libs (its README.md): the wavelengths (air nm) and the
    counts, a column each."""
    data = np.loadtxt(PLANT, delimiter=",", skiprows=1)
    return data[:, 0], data[:, 1:]


def plant(seed):
    """One of five measured plant spectra (seed % 5: the data set's spectra 0, 74, 283, 285 and 435) along the guide's
    road: the pedestal off (the median over 199.4-210 nm), the pixels below 230.5 nm out (section 1), quiet
    485.1-487.2 nm (25 pixels). A few counts in low light stand at or below 0 (2, 9 and 1 of the first three, from 231
    to 743 nm), far from quiet: g is what the spectrum gives without them, and sigma the same at every other pixel;
    finite and above 0 at every pixel."""
    wl, counts = _plant()
    y = counts[:, seed % 5] - np.median(counts[(wl >= 199.4) & (wl <= 210.0), seed % 5])
    keep, quiet = wl > 230.5, (wl >= 485.1) & (wl <= 487.2)
    y, quiet = y[keep], quiet[keep]
    lit = y > 0.0
    with contextlib.redirect_stdout(io.StringIO()):
        sigma, g = noise(y, quiet)
        without = noise(y[lit], quiet[lit])
    assert g == without[1] and np.array_equal(sigma[lit], without[0]), (g, without[1])
    assert np.all(np.isfinite(sigma)) and np.all(sigma > 0.0)


def pedestal_off(seed):
    """Whole counts of a broadband spectrometer (16 bits), 1 to 5 spectra of one sample (lights 0.9 to 1.1): its first
    100 pixels see no light, over the next 100 its light fades in (as the fourth power of the pixel) to a continuum
    sloping by up to 10 %; in every pixel a pedestal of 600 to 700 counts and read noise of 2 to 8 counts beside the
    shot noise of g 0.1 to 2. The pedestal read as each spectrum's median over its dark pixels (no dark frame) and taken
    off, the dark pixels left out (section 1): where the light fades in, counts stand at or below 0. Quiet, 30 to 120
    pixels of the continuum 40 pixels on, read at a width of 1 to 8, its light 6 to 30 times its noise
    sqrt(g y + r^2): sigma^2 over the true variance, g y + r^2 + 1/12, at quiet's pixels within the spread (noise reads
    the read noise's share of it as g's); sigma finite and above 0 at every pixel."""
    rng = np.random.default_rng(seed)
    g, read, spectra = float(10.0 ** rng.uniform(-1.0, np.log10(2.0))), rng.uniform(2.0, 8.0), int(rng.integers(1, 6))
    pixels = int(rng.integers(30, 121))
    width = int(rng.integers(1, min(8, (pixels - 10) // 3) + 1))
    k = rng.uniform(6.0, 30.0)  # quiet's light over its noise: L = k sqrt(g L + r^2)
    level = (k * k * g + np.sqrt(k**4 * g * g + 4.0 * k * k * read * read)) / 2.0
    x = np.arange(pixels + 80.0)
    continuum = level * (1.0 + rng.uniform(-0.1, 0.1) * (x - 40.0) / pixels)
    profile = np.concatenate([np.zeros(100), level * (np.arange(100) / 100.0) ** 4, continuum])
    mean = np.outer(profile, rng.uniform(0.9, 1.1, spectra))
    raw = truth.whole_counts(mean, g, rng, pedestal=rng.uniform(600.0, 700.0))
    raw += np.rint(rng.normal(0.0, read, raw.shape))
    counts = (raw - np.median(raw[:100], axis=0))[100:]
    quiet = np.zeros(len(counts), dtype=bool)
    quiet[140 : 140 + pixels] = True
    with contextlib.redirect_stdout(io.StringIO()):
        sigma, found = noise(counts, quiet, width)
    true = g * mean[100:][quiet] + read * read + 1.0 / 12.0
    low, high = _spread(pixels, width, spectra)
    ratio = np.mean(sigma[quiet] ** 2) / np.mean(true)
    assert low <= ratio <= high, (ratio, found / g, low, high, pixels, width, spectra, g, read)
    assert np.all(np.isfinite(sigma)) and np.all(sigma > 0.0) and np.any(counts <= 0.0)


CASES = {
    "a plain quiet stretch": plain,
    "a quiet stretch beside a strong line's wing that changes 5 to 30 % from shot to shot": beside_a_line,
    "a quiet stretch beside a strong line's wing of one shape in every shot": lambda seed: beside_a_line(seed, False),
    "whole counts of 1 to 20 spectra, the level rising up to 30-fold along a straight line": whole_rising,
    "whole counts up a line's wing that rises up to 30-fold, changing 5 to 30 % from shot to shot": whole_wing,
    "whole counts up a line's wing that rises up to 30-fold, of one shape in every shot": (
        lambda seed: whole_wing(seed, False)
    ),
    "whole counts of 20 spectra over 120 pixels up a line's wing that rises 30-fold": (
        lambda seed: whole_wing(seed, False, edge=True)
    ),
    "dim whole counts of 1 to 50 spectra, g 0.005 to 0.02, shot noise 0.25 to 1 count^2": whole_dim,
    "a measured plant spectrum, the pedestal off: counts at or below 0 in low light, far from quiet": plant,
    "whole counts less a pedestal read from dark pixels, read noise 2 to 8 counts, counts at or below 0 in low light": (
        pedestal_off
    ),
}
