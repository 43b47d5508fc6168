"""Spectra of known truth, for the tables of the mistakes users make with the guide's helpers.

Each table builds its data here: raw counts of a known plasma (the demo database's soil, at a known temperature,
electron density and length), seen through a known instrument on a known vacuum axis, with the shot noise of a known
g (counts per photoelectron), in a few spectra that differ by their light and their noise alone. It then applies one
mistake a user makes, runs the guide's steps on it, and asserts the truth (as near as the same steps reach it on
the right input) or a word that names the mistake.

    def test_...(demo_db):
        data = truth.measured()
        sigma, g = noise(data.counts, data.quiet)
        assert g == pytest.approx(data.g, rel=0.3)

The simulation needs the demo database loaded (the `demo_db` fixture of conftest.py)."""

import functools
from types import SimpleNamespace

import numpy as np

import _corvane
from corvane_measured import RATIOS

PLASMA = (9500.0, 2.5e22, 2e-4)  # T in K, n_e in m^-3, length in m
INSTRUMENT = (0.0114, 0.0125)  # the instrument's Gaussian sigma and Lorentzian HWHM, nm
G = 0.25  # counts per photoelectron
VACUUM = np.linspace(278.0, 290.0, 1201)  # the known axis: vacuum nm, 0.01 nm a pixel
PEAK = 40000.0  # counts at the highest line of the mean spectrum, above the baseline
BASELINE = 600.0  # counts where there is no line
LIGHT = (1.0, 0.93, 1.06)  # each shot's light, relative to the first
QUIET = (283.3, 284.1)  # vacuum nm: a stretch of the window without lines of the model (80 pixels)
KNOWN = {  # strong, isolated lines of the window: vacuum nm
    "Mg II 279.635": 279.635218, "Mg II 280.353": 280.353093, "Mg I 285.296": 285.296414,
    "Si I 288.242": 288.242228,
}  # fmt: skip


def refractive_index(vacuum):
    """n of standard air at the vacuum wavelength `vacuum` (nm), by the formula air_to_vacuum inverts (Peck and
    Reeder, 1972): exact, for its wavenumber is the vacuum one."""
    s2 = (1e3 / np.asarray(vacuum, dtype=float)) ** 2
    return 1.0 + 1e-8 * (8060.51 + 2480990.0 / (132.274 - s2) + 17455.7 / (39.32957 - s2))


def to_air(vacuum):
    """Air wavelengths (nm) of vacuum ones: what a spectrometer calibrated in air records."""
    return np.asarray(vacuum, dtype=float) / refractive_index(vacuum)


@functools.lru_cache(maxsize=8)
def _lines(x, plasma, instrument):
    """The module's spectrum of the soil (RATIOS) at `plasma` through GenericSpectrometer(*instrument) on the
    axis x (a tuple), scaled so that its highest point is PEAK: the mean counts of the lines."""
    model = _corvane.LTEModel(RATIOS, *plasma)
    y = _corvane.GenericSpectrometer(*instrument).calculate_spectrum(np.array(x), model)
    return y * (PEAK / y.max())


def whole_counts(mean, g, rng, pedestal=0.0, bits=16):
    """Whole counts as a detector's converter records the light `mean` (counts, any shape): photoelectrons drawn
    from Poisson's law (mean / g of them), g counts each, a bias `pedestal` added (counts without shot noise),
    rounded to whole counts and clipped to the converter's range, 0 to 2^bits - 1. At g below 1 the rounding adds
    about 1/12 count^2 to the shot noise's variance g y; the clip makes a line's top flat (saturated)."""
    counts = np.rint(g * rng.poisson(np.asarray(mean, dtype=float) / g) + pedestal)
    return np.clip(counts, 0.0, 2.0**bits - 1.0)


def measured(x=VACUUM, spectra=3, g=G, plasma=PLASMA, instrument=INSTRUMENT, seed=0):
    """`spectra` recordings of the soil on the vacuum axis x, raw counts with the shot noise of g.

    Returns a SimpleNamespace: vacuum (x) and air (what the spectrometer records), counts (pixels, spectra), mean
    (the counts without noise, of the same shape), g, plasma, instrument, quiet (a boolean mask of QUIET's pixels)
    and known (KNOWN, the strong lines on x)."""
    x = np.asarray(x, dtype=float)
    lines = _lines(tuple(x), tuple(plasma), tuple(instrument))
    light = np.array(LIGHT[:spectra] if spectra <= len(LIGHT) else np.linspace(0.9, 1.1, spectra))
    mean = BASELINE + np.outer(lines, light)
    rng = np.random.default_rng(seed)
    counts = g * rng.poisson(mean / g).astype(float)
    known = {name: nm for name, nm in KNOWN.items() if x[0] < nm < x[-1]}
    quiet = (x >= QUIET[0]) & (x <= QUIET[1])
    return SimpleNamespace(
        vacuum=x, air=to_air(x), counts=counts, mean=mean, g=g, plasma=plasma, instrument=instrument, quiet=quiet,
        known=known,
    )  # fmt: skip
