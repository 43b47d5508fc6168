"""Right inputs of `fit` (python/corvane_measured/fitting.py, the guide's sections 7 and 8): the soil of truth.py
recorded through instruments and on pixels over the range users have, on a vacuum axis that a calibration left a
fraction of a pixel off, with the right sigma, fitted as the guide fits it.

Each draw takes, from its seed:

- the instrument's FWHM from 0.02 to 0.5 nm (evenly in ln), its Lorentzian's share of it from none to all but
  the Gaussian's least (sigma 0.4 of a Gaussian's of that FWHM), and 1 to 8 pixels a FWHM;
- the window: "dense", 248-262 nm, where Fe and Si lines fill most pixels, "sparse", 278-290 nm, where a few
  lines stand alone, or "violet", 385-399 nm, Fe lines beside Ca II and Al I ones, where a plant's
  spectrometer of 0.084 nm pixels records (each cut to 1400 pixels from its start, on the finest pixels);
- the plasma: T from 8,000 to 11,000 K, n_e from 1e22 to 1e23 m^-3 (evenly in ln), a length of 0.2 mm;
- g from 0.01 to 25 counts per photoelectron (evenly in ln: lines of 4e6 to 1600 photoelectrons);
- the calibration's offset: the axis moved by up to 0.3 pixel either way, and no more than 0.02 nm (what a
  recalibration on known lines leaves; farther, on pixels of 0.12 nm or more, the fit moves n_e several times and
  fit rightly refuses it);
- sigma: sqrt(g y) of the first spectrum, g from `noise` on the quiet stretch where the sparse window holds enough
  of its pixels, else the true g.

fit frees T, n_e, the length and the ratio of each element with lines there (Si, Mg and Si, Al and Ca), Fe
and the others held at the truth, from the guide's start. It must neither refuse nor warn, and T and n_e must come
back within 4 of their standard errors (scaled by sqrt(chi2 / dof)) of the truth, and a margin for what the
calibration's offset moves them (the fit has no shift): 2 % in T and 15 % in n_e. On 400 draws of each case
(15 Dec 2026, 144 s on 3 processes, load average 12.5 to 8.6) every draw fitted met it, none was warned of, and
fit refused 2 (0.17 %), where lines a pixel of 0.32 nm wide had their offset read 0.2 pixel off, near the quarter
pixel by which air wavelengths fall short. (Before the offset's reading paired the lines by the square roots of
both, it refused 5 more of the violet window's, cut to 4.4 nm of 0.003 nm pixels: the plain correlation matched
y's strongest line to the reference's, 0.39 nm away.)

    PYTHONPATH=build/dev python3 bench/bench_false_alarms.py --draws 400 --jobs 3 fit
"""

import numpy as np

import _corvane
import truth
from corvane_measured import RATIOS, fit, noise, standard_errors, values, voigt_fwhm

SEEDS = 2
DRAWS = 400  # a draw costs a quarter of a second to a second: the bench runs this many of each case
SLOW = True

WINDOWS = {
    "dense": (248.0, 262.0, ["Si"]),
    "sparse": (278.0, 290.0, ["Mg", "Si"]),
    "violet": (385.0, 399.0, ["Al", "Ca"]),
}
START = (1e4, 1e23, 1e-3)  # the guide's start: T in K, n_e in m^-3, length in m
PULL = {"temperature": 0.02, "electron_density": 0.15}  # ln: what the calibration's offset may move them by


def drawn(seed, window):
    """The instrument's (sigma, gamma), x, the axis as the calibration left it, the plasma and g of `seed`."""
    rng = np.random.default_rng(seed)
    fwhm = float(np.exp(rng.uniform(np.log(0.02), np.log(0.5))))
    share = rng.uniform(0.0, 1.0)  # the Lorentzian's share
    widths = (fwhm / 2.3548 * (1.0 - 0.6 * share), 0.5 * fwhm * share)
    widths = tuple(w * fwhm / voigt_fwhm(*widths) for w in widths)  # scaled to that FWHM
    pixel = fwhm / rng.uniform(1.0, 8.0)
    low, high, _ = WINDOWS[window]
    x = np.arange(low, min(high, low + 1400 * pixel), pixel)
    plasma = (rng.uniform(8000.0, 11000.0), float(np.exp(rng.uniform(np.log(1e22), np.log(1e23)))), 2e-4)
    g = float(np.exp(rng.uniform(np.log(0.01), np.log(25.0))))
    offset = rng.uniform(-1.0, 1.0) * min(0.3 * pixel, 0.02)  # nm
    return widths, x, x + offset, plasma, g


def fitted(seed, window):
    widths, x, axis, plasma, g = drawn(seed, window)
    data = truth.measured(x=x, g=g, plasma=plasma, instrument=widths, seed=seed)
    y = data.counts[:, 0]
    width = max(1, round(voigt_fwhm(*widths) / (x[1] - x[0])))  # a line's FWHM in pixels
    if np.count_nonzero(data.quiet) >= 3 * width + 10:
        sigma = noise(data.counts, data.quiet, width=width)[0][:, 0]
    else:
        sigma = np.sqrt(g * y)
    free = ["temperature", "electron_density", "length", *WINDOWS[window][2]]
    ratios = dict(RATIOS)  # the truth's: Fe and the elements held stay there
    result = fit(axis, y, sigma, _corvane.GenericSpectrometer(*widths), free, START, ratios=ratios)
    assert result.success and not result.on_bound, (result.status, result.on_bound)
    error = standard_errors(result)[0][: len(free)] * np.sqrt(result.chi2 / result.dof)
    for k, (name, known) in enumerate(zip(["temperature", "electron_density"], plasma)):
        off = np.log(values(result)[name] / known)
        assert abs(off) < 4.0 * error[k] + PULL[name], (name, values(result)[name], known, error[k])


CASES = {f"{window} window": (lambda seed, window=window: fitted(seed, window)) for window in WINDOWS}
