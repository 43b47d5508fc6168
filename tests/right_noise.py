"""Right inputs of `noise` (docs/fitting-a-measured-spectrum.md, section 5): quiet stretches of raw counts of a known
g, with and without a strong line's wing over them, over the range users have. noise reads g within the spread it
has on such a stretch, and neither refuses nor warns.

Each draw: g from 0.01 to 25 counts per photoelectron (log-uniform), 2 to 10 spectra of one sample, each of its own
light (0.8 to 1.2), a stretch of 30 to 120 quiet pixels read at a line's FWHM of 1 to 8 pixels (as many as the
stretch's 3 width + 10 allow), a continuum of 100 to 20,000 counts (a hundred photoelectrons or more) sloping by up
to 30 % across it. Beside a line: a Lorentzian line of that FWHM, 10 to 300 times the continuum high, whose centre
lies 2 to 15 FWHM beyond either end of the stretch, and whose height changes from shot to shot by up to 5 to 30 %
(a plasma's lines change more than its continuum). Its wing curves through the stretch alike in every spectrum, and
its change does not cancel where the spectra are compared: where that change alone (without noise) would add more
than half of the noise's variance at a line's scale to what g is read from, the line's height is lowered until it
adds half, for beyond that g reads the change as well as the noise (noise refuses where the change lifts g 3 times
or more). The spread g keeps within is that of a variance read from the stretch's independent sums: a chi2 of
k = (values / (3 width) + 1) (spectra - 1) degrees of freedom, between its quantiles of 1e-5 and 1 - 1e-5 (widened
by what the change adds)."""

import contextlib
import io

import numpy as np
from scipy.stats import chi2

from corvane_measured import noise
from corvane_measured.shot_noise import _second

SEEDS = 3


def _stretch(rng):
    """(pixels, width, spectra, g, continuum over the stretch and 40 pixels either side, x of those pixels)."""
    pixels = int(rng.integers(30, 121))
    width = int(rng.integers(1, min(8, (pixels - 10) // 3) + 1))
    spectra, g = int(rng.integers(2, 11)), float(10.0 ** rng.uniform(-2.0, np.log10(25.0)))
    x = np.arange(-40.0, pixels + 40.0)
    level = max(10.0 ** rng.uniform(2.0, np.log10(2e4)), 100.0 * g)  # a hundred photoelectrons or more
    return pixels, width, spectra, g, level * (1.0 + rng.uniform(-0.3, 0.3) * x / pixels), x


def _added(means, quiet, width, g):
    """What the spectra's means alone (no noise) add to the g noise reads, over g: the mean of their pairs' second
    differences of sums squared, as noise scales them (each spectrum to the next one's light)."""
    q = means[quiet]
    a, j = q.mean(axis=0), np.arange(q.shape[1] if q.shape[1] > 2 else 1)
    k = (j + 1) % q.shape[1]
    second = _second(a[k] * q[:, j] - a[j] * q[:, k], width)[0]
    return float(np.mean(second**2 / (6.0 * width * a[j] * a[k] * (a[j] + a[k])))) / g


def _read(rng, pixels, width, spectra, g, means, x, added=0.0):
    """noise on Poisson counts of `means`, over the stretch: asserts g within the spread (the module's docstring)."""
    counts = g * rng.poisson(means / g).astype(float)
    quiet = (x >= 0.0) & (x < pixels)
    with contextlib.redirect_stdout(io.StringIO()):
        found = noise(counts, quiet, width)[1] / g
    k = ((pixels - 3 * width) / (3.0 * width) + 1.0) * (spectra - 1)
    low, high = chi2.ppf(1e-5, k) / k, chi2.isf(1e-5, k) / k * (1.0 + added)
    assert low <= found <= high, (found, low, high, pixels, width, spectra)


def plain(seed):
    """A quiet stretch without lines, of a sloping continuum."""
    rng = np.random.default_rng(seed)
    pixels, width, spectra, g, continuum, x = _stretch(rng)
    light = rng.uniform(0.8, 1.2, spectra)
    _read(rng, pixels, width, spectra, g, continuum[:, None] * light, x)


def beside_a_line(seed, changing=True):
    """A quiet stretch on a strong line's wing, the line changing by 5 to 30 % from shot to shot (or not at all)."""
    rng = np.random.default_rng(seed)
    pixels, width, spectra, g, continuum, x = _stretch(rng)
    light, change = rng.uniform(0.8, 1.2, spectra), rng.uniform(0.05, 0.3) if changing else 0.0
    height = continuum.mean() * 10.0 ** rng.uniform(1.0, np.log10(300.0))
    distance = width * rng.uniform(2.0, 15.0)
    centre = -distance if rng.random() < 0.5 else pixels - 1 + distance
    line = 1.0 / (1.0 + ((x - centre) / (width / 2.0)) ** 2)
    shots = 1.0 + rng.uniform(-change, change, spectra)
    means = light * (continuum[:, None] + height * line[:, None] * shots)
    added = _added(means, (x >= 0.0) & (x < pixels), width, g)
    if added > 0.5:  # the change alone would lift g by more than half: the line lowered until it adds half
        height *= np.sqrt(0.5 / added)
        means = light * (continuum[:, None] + height * line[:, None] * shots)
        added = _added(means, (x >= 0.0) & (x < pixels), width, g)
    _read(rng, pixels, width, spectra, g, means, x, added)


CASES = {
    "a plain quiet stretch": plain,
    "a quiet stretch beside a strong line's wing that changes 5 to 30 % from shot to shot": beside_a_line,
    "a quiet stretch beside a strong line's wing of one shape in every shot": lambda seed: beside_a_line(seed, False),
}
