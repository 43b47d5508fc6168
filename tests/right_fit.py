"""Right inputs of `fit` (python/corvane_measured/fitting.py, the guide's sections 7 and 8): a known plasma recorded
through a known instrument, in whole counts, on a vacuum axis that a calibration left a fraction of a pixel off, with
the right sigma, fitted as the guide fits it, over the range users have.

Each draw takes, from its seed and its case (the window):

- the window: the guide's ("dense", 248-262 nm, where Fe and Si lines fill most pixels; "sparse", 278-290 nm;
  "violet", 385-399 nm), a steel's Fe I windows (370-377 and 430-440 nm; a steel of Fe with some Si and Al, the
  database having no Cr, Mn or Ni), Ca II H and K (391-399 nm), Mg II 279-280 (278.5-281.5 nm), Mg I b (514-521
  nm), Na D (587-592 nm) and H-alpha's (652-662 nm: the demo database has no hydrogen, so the window holds Si I
  655.7 and 656.2, Ca I 657.5 and the Fe I lines beside them), each cut to 1400 pixels from its start;
- pixels of 0.005 to 0.15 nm (evenly in ln), 1 to 8 of them a FWHM, the instrument a Voigt profile from all
  Gaussian to half Lorentzian (the Lorentzian's share of the FWHM);
- the plasma: T from 5,000 to 20,000 K, n_e from 1e21 to 1e24 m^-3 (evenly in ln), a length of 0.2 mm;
- whole counts (truth.whole_counts) from a converter of 12, 14 or 16 bits, the highest line at 20 to 90 % of its
  full scale, on a baseline of 0 counts (a quarter of the draws) or of 0.3 counts to a tenth of the full scale
  (evenly in ln), with g from 0.01 to 10 counts per photoelectron (evenly in ln);
- the calibration's offset: the axis moved by up to 0.3 pixel either way;
- sigma: the truth's, sqrt(g y + 1/12) of the true counts y (the shot noise and the converter's rounding);
- the start: a guess of T within 0.8 to 1.25 times the truth and of n_e within a factor of 3.2, a length of 1 mm
  (from the guide's start, 1e4 K and 1e23 m^-3, fits of plasmas far from it end in other minima: the guide's
  section 12 starts from several points).

fit frees T, n_e, the length and the ratio of each element of the window whose lines alone reach a twentieth of its
highest, Fe and the others held at the truth, and the axis's shift and stretch. It must neither refuse, warn nor
flag; where it determines T and n_e (`undetermined`), chi2/dof must come below 1.5 (the calibration's offset
fitted, the noise is what is left), and T and n_e within 4 of their standard errors (scaled by sqrt(chi2 / dof)) of
the truth, and 2 % in T and 15 % in n_e more; or the result must say why not: the fit unfinished (``success``
False), a parameter on a bound (`on_bound`), T or n_e not determined (a fit ended in another minimum).

On 60 draws of each case (16 Dec 2026: 155 s on 2 processes, load average 26.8 to 16.6) no check refused, warned or
flagged, and 595 of the 600 draws met the judgement. The five that did not ended in another minimum from their
start, with T and n_e determined: four at chi2/dof of 1.5 or more (H-alpha's, whose 27 the axis held at the truth
leaves too, Mg I b, Na D, the steel's 430-440), one with n_e beyond its errors (Mg I b).

Before the shift was fitted (16 Dec 2026, 200 draws of each case, 877 s on 3 processes, load average 5.3 to 8.9),
the offset's flag was the judgement's way out, and chi2/dof was not asked: at high counts an axis 0.28 pixel off
moved T 22 % and n_e 18 times at chi2/dof 208 (the draw 67 of "sparse").

    PYTHONPATH=python:build/dev python3 bench/bench_false_alarms.py --draws 60 --jobs 2 fit
"""

import numpy as np

import _corvane
import truth
from corvane_measured import RATIOS, fit, standard_errors, undetermined, values

SEEDS = 1
DRAWS = 200  # a draw costs a second or two of CPU: the bench runs this many of each case
SLOW = True

# A steel, by mass: Fe with some Si and Al (the demo database has no Cr, Mn or Ni), and the soil's others a trace.
STEEL = {"Fe": 0.95, "Si": 0.01, "Al": 0.01, "Ca": 0.001, "Mg": 0.001, "Na": 0.0005, "K": 0.0005}
WINDOWS = {  # name: (low, high, ratios, the elements whose ratio is fitted where their lines show)
    "dense": (248.0, 262.0, RATIOS, ["Si"]),
    "sparse": (278.0, 290.0, RATIOS, ["Mg", "Si"]),
    "violet": (385.0, 399.0, RATIOS, ["Al", "Ca"]),
    "steel, Fe I 370-377": (370.0, 377.0, STEEL, []),
    "steel, Fe I 430-440": (430.0, 440.0, STEEL, []),
    "Ca II H and K": (391.0, 399.0, RATIOS, ["Ca", "Al"]),
    "Mg II 279-280": (278.5, 281.5, RATIOS, ["Mg"]),
    "Mg I b": (514.0, 521.0, RATIOS, ["Mg", "Ca"]),
    "Na D": (587.0, 592.0, RATIOS, ["Na"]),
    "H-alpha's": (652.0, 662.0, RATIOS, ["Si", "Ca"]),
}
PULL = {"temperature": 0.02, "electron_density": 0.15}  # ln: beyond 4 scaled errors, what the judgement allows


def drawn(seed, window):
    """The instrument's (sigma, gamma), x, the axis as the calibration left it, the plasma, g, the converter's bits,
    the baseline and the highest line's counts, the start, and the generator, of `seed` in `window`."""
    rng = np.random.default_rng([seed, list(WINDOWS).index(window)])
    pixel = float(np.exp(rng.uniform(np.log(0.005), np.log(0.15))))
    fwhm = pixel * rng.uniform(1.0, 8.0)
    f_l = rng.uniform(0.0, 0.5) * fwhm  # the Lorentzian's FWHM: fwhm = 0.5346 f_l + sqrt(0.2166 f_l^2 + f_g^2)
    f_g = np.sqrt((fwhm - 0.5346 * f_l) ** 2 - 0.2166 * f_l**2)
    widths = (f_g / 2.3548, f_l / 2.0)
    low, high, _, _ = WINDOWS[window]
    x = np.arange(low, min(high, low + 1400 * pixel), pixel)
    plasma = (rng.uniform(5000.0, 20000.0), float(np.exp(rng.uniform(np.log(1e21), np.log(1e24)))), 2e-4)
    g = float(np.exp(rng.uniform(np.log(0.01), np.log(10.0))))
    bits = int(rng.choice([12, 14, 16]))
    full = 2.0**bits - 1.0
    baseline = 0.0 if rng.uniform() < 0.25 else float(np.exp(rng.uniform(np.log(0.3), np.log(0.1 * full))))
    peak = rng.uniform(0.2, 0.9) * (full - baseline)
    offset = rng.uniform(-0.3, 0.3) * pixel
    start = (plasma[0] * rng.uniform(0.8, 1.25), plasma[1] * 10.0 ** rng.uniform(-0.5, 0.5), 1e-3)
    return widths, x, x + offset, plasma, g, bits, baseline, peak, start, rng


def recorded(seed, window):
    """fit's arguments for the draw of `seed` in `window`: the axis, y, sigma, the instrument, free and the start
    (with ``ratios``), and the truth's plasma."""
    widths, x, axis, plasma, g, bits, baseline, peak, start, rng = drawn(seed, window)
    _, _, ratios, elements = WINDOWS[window]
    instrument = _corvane.GenericSpectrometer(*widths)

    def lines(ratios):
        return instrument.calculate_spectrum(x, _corvane.LTEModel(ratios, *plasma))

    shown = lines(ratios)
    mean = baseline + shown * (peak / shown.max())
    y = truth.whole_counts(mean, g, rng, bits=bits)
    sigma = np.sqrt(g * mean + 1.0 / 12.0)  # the shot noise and the converter's rounding
    free = ["temperature", "electron_density", "length"]
    for element in elements:  # where its lines alone reach a twentieth of the window's highest
        if lines({e: r if e == element else 1e-6 * r for e, r in ratios.items()}).max() >= 0.05 * shown.max():
            free.append(element)
    return (axis, y, sigma, instrument, free, start), dict(ratios=dict(ratios)), plasma


def fitted(seed, window):
    arguments, options, plasma = recorded(seed, window)
    free = arguments[4]
    result = fit(*arguments, **options)
    assert result.flags == [], result.flags  # a flag on a right input is a false alarm, as a warning is
    if not result.success or result.on_bound or set(undetermined(result)) & {"temperature", "electron_density"}:
        return  # the result says why its numbers are not the truth's
    misfit = result.chi2 / result.dof  # the axis's offset fitted: nothing but the noise is left
    assert misfit < 1.5, ("chi2/dof", misfit)
    error = standard_errors(result)[0][: len(free)] * np.sqrt(misfit)
    for k, (name, known) in enumerate(zip(["temperature", "electron_density"], plasma)):
        off = np.log(values(result)[name] / known)
        assert abs(off) < 4.0 * error[k] + PULL[name], (name, values(result)[name], known, error[k])


CASES = {window: (lambda seed, window=window: fitted(seed, window)) for window in WINDOWS}
