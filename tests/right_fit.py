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

The cases "axis off, stretched and bent: sparse lines" and "...: a line at the edge" (BENT) draw from generators of
their own, within narrower ranges (pixels of 0.01 to 0.1 nm, 1.3 to 5 of them a FWHM, T from 6,000 to 15,000 K, n_e
from 1e21 to 3e23 m^-3), on an axis a calibration left off: an offset of up to 2 pixels either way, a stretch that
moves x's ends by up to a pixel, and a quadratic or cubic bend of up to 0.7 pixel at y's lines (where the lines
without noise reach a twentieth of their highest) and a pixel at x's ends. The first takes a window of 1 to 3 strong
lines (SPARSE), the second one that runs 3.5 nm from a strong line within a FWHM of its first or last pixel (EDGE).
Their judgement is the one above but chi2/dof (the bend is left), and notes: none of air, of vacuum converted twice
or to recalibrate, but "beyond a line's FWHM" where the axis is off by more than the instrument's FWHM at y's lines.

On 200 draws of each (16 Dec 2026, 44 s on 3 processes, load average 3.2 to 3.1: the bench's counting on these two
cases alone, and the notes read from the results), none warned or flagged; 170 of "sparse lines" and 135 of "a line
at the edge" were silent. Sparse lines, then the edge:

- "x in air?" or "converted to vacuum twice?" on a vacuum axis, 22 and 24: a shift within 0.7 to 1.3 times the air
  shift, where the stretch, a calibration's, is neither none nor air's and "cannot tell" (the draw 4 of sparse
  lines: Ca II H and K, an offset of -1.43 pixels, 1.57 at y's lines, a stretch of -6.7e-3 +- 2e-4);
- "beyond a line's FWHM" where y's lines are within it, 1 and 6: read at x's far end, where a stretch fitted on one
  line strays (the draw 72 at the edge: Na I 589.76, 1.45 pixels off at y's lines, 6.3 read at x's last pixel);
- "the fit's lines explain ..." (another minimum), 0 and 18, the shift started at none: the edge's line unpaired;
- refused at the edge, 11: y's lines 0.6 to 1.0 pixel wide for 1.3 to 5, a line cut by the window's edge read at
  half its prominence above the edge pixel's own counts (the draw 21: K I 770.11, 0.66 pixel for 2.84);
- T or n_e beyond the judgement without a word, 2 and 3: a bend under a pixel that moves n_e 6.5 to 7 times at chi2/dof
  1.46 (the draw 116 of sparse lines, Mg II) or 36.5 (the draw 116 at the edge); T 24 % off at chi2/dof 0.97 in Ca
  II H and K, on the true axis too (the draw 38 of sparse lines).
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


def _instrument(rng, pixels, widths):
    """A pixel's nm (within `pixels`, evenly in ln), the instrument's FWHM (nm, `widths` pixels, evenly) and its
    (sigma, gamma): a Voigt profile from all Gaussian to half Lorentzian (the Lorentzian's share of the FWHM)."""
    pixel = float(np.exp(rng.uniform(np.log(pixels[0]), np.log(pixels[1]))))
    fwhm = pixel * rng.uniform(*widths)
    f_l = rng.uniform(0.0, 0.5) * fwhm  # the Lorentzian's FWHM: fwhm = 0.5346 f_l + sqrt(0.2166 f_l^2 + f_g^2)
    f_g = np.sqrt((fwhm - 0.5346 * f_l) ** 2 - 0.2166 * f_l**2)
    return pixel, fwhm, (f_g / 2.3548, f_l / 2.0)


def _plasma(rng, temperatures, densities):
    """(T, n_e, length): T within `temperatures` (K), n_e within `densities` (m^-3, evenly in ln), 0.2 mm."""
    return rng.uniform(*temperatures), float(np.exp(rng.uniform(np.log(densities[0]), np.log(densities[1])))), 2e-4


def _converter(rng):
    """g, the converter's bits, the baseline and the highest line's counts above it."""
    g = float(np.exp(rng.uniform(np.log(0.01), np.log(10.0))))
    bits = int(rng.choice([12, 14, 16]))
    full = 2.0**bits - 1.0
    baseline = 0.0 if rng.uniform() < 0.25 else float(np.exp(rng.uniform(np.log(0.3), np.log(0.1 * full))))
    return g, bits, baseline, rng.uniform(0.2, 0.9) * (full - baseline)


def _start(rng, plasma):
    """fit's start: T within 0.8 to 1.25 times the truth, n_e within a factor of 3.2, a length of 1 mm."""
    return plasma[0] * rng.uniform(0.8, 1.25), plasma[1] * 10.0 ** rng.uniform(-0.5, 0.5), 1e-3


def drawn(seed, window):
    """The instrument's (sigma, gamma), x, the axis as the calibration left it, the plasma, g, the converter's bits,
    the baseline and the highest line's counts, the start, and the generator, of `seed` in `window`."""
    rng = np.random.default_rng([seed, list(WINDOWS).index(window)])
    pixel, _, widths = _instrument(rng, (0.005, 0.15), (1.0, 8.0))
    low, high, _, _ = WINDOWS[window]
    x = np.arange(low, min(high, low + 1400 * pixel), pixel)
    plasma = _plasma(rng, (5000.0, 20000.0), (1e21, 1e24))
    g, bits, baseline, peak = _converter(rng)
    offset = rng.uniform(-0.3, 0.3) * pixel
    start = _start(rng, plasma)
    return widths, x, x + offset, plasma, g, bits, baseline, peak, start, rng


def _recording(x, widths, plasma, converter, rng, ratios, elements):
    """The instrument, y (whole counts of the plasma on the true axis x, through the converter's (g, bits, baseline,
    peak)), sigma, free (T, n_e, the length and each of `elements` whose lines alone reach a twentieth of the
    window's highest) and the lines without noise."""
    g, bits, baseline, peak = converter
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
    return instrument, y, sigma, free, shown


def recorded(seed, window):
    """fit's arguments for the draw of `seed` in `window`: the axis, y, sigma, the instrument, free and the start
    (with ``ratios``), and the truth's plasma."""
    widths, x, axis, plasma, g, bits, baseline, peak, start, rng = drawn(seed, window)
    _, _, ratios, elements = WINDOWS[window]
    instrument, y, sigma, free, _ = _recording(x, widths, plasma, (g, bits, baseline, peak), rng, ratios, elements)
    return (axis, y, sigma, instrument, free, start), dict(ratios=dict(ratios)), plasma


def judged(result, plasma, most=np.inf):
    """fit's result on a right input of `plasma` judged: no flag; where T and n_e are determined, chi2/dof below
    `most`, and T and n_e within 4 of their scaled errors and PULL more of the truth."""
    assert result.flags == [], result.flags  # a flag on a right input is a false alarm, as a warning is
    if not result.success or result.on_bound or set(undetermined(result)) & {"temperature", "electron_density"}:
        return  # the result says why its numbers are not the truth's
    misfit = result.chi2 / result.dof
    assert misfit < most, ("chi2/dof", misfit)
    error = standard_errors(result)[0][:2] * np.sqrt(misfit)  # T and n_e, free's first
    for k, (name, known) in enumerate(zip(["temperature", "electron_density"], plasma)):
        off = np.log(values(result)[name] / known)
        assert abs(off) < 4.0 * error[k] + PULL[name], (name, values(result)[name], known, error[k])


def fitted(seed, window):
    arguments, options, plasma = recorded(seed, window)
    judged(fit(*arguments, **options), plasma, most=1.5)  # the axis's offset fitted: nothing but the noise is left


# The axes a calibration left off, stretched and bent, in windows of 1 to 3 strong lines: {name: (low, high, the
# elements whose ratio is fitted where their lines show)}; and with a strong line near the window's first pixel
# (side 1: the window runs 3.5 nm to its red) or its last (side -1: to its blue), {name: (vacuum nm, side, elements)}.
SPARSE = {
    "Mg II 279-281": (279.0, 281.0, ["Mg"]),
    "Ca II H and K 392-398": (392.0, 398.0, ["Ca", "Al"]),
    "Na D 587-592": (587.0, 592.0, ["Na"]),
    "K I 765-771": (765.0, 771.0, ["K"]),
    "Mg I b 516-519": (516.0, 519.0, ["Mg"]),
    "Si I 288.24 alone, 286-290": (286.0, 290.0, ["Si"]),
    "Ca I 422.79 alone, 421-424": (421.0, 424.0, ["Ca"]),
}
EDGE = {
    "Mg II 279.64 first": (279.635, 1, ["Mg"]),
    "Si I 288.24 first": (288.242, 1, ["Si"]),
    "Ca II 393.48 last": (393.478, -1, ["Ca"]),
    "Ca II 396.96 first": (396.959, 1, ["Ca"]),
    "Ca I 422.79 first": (422.792, 1, ["Ca"]),
    "Mg I 518.51 first": (518.505, 1, ["Mg"]),
    "Na I 589.16 last": (589.158, -1, ["Na"]),
    "Na I 589.76 first": (589.756, 1, ["Na"]),
    "K I 766.70 last": (766.702, -1, ["K"]),
    "K I 770.11 first": (770.109, 1, ["K"]),
}
BENT = ["axis off, stretched and bent: sparse lines", "axis off, stretched and bent: a line at the edge"]


def bent_recorded(seed, case):
    """fit's arguments for the draw of `seed` in `case` (of BENT), with ``ratios``, the truth's plasma, and the
    draw: {"window", "fwhm" (the instrument's), "offset", "stretch" (what it moves x's ends by), "bend" (at y's line
    where it is largest), "power" (2: quadratic, 3: cubic), "at lines" (the three, the most at y's lines)}, in
    pixels, the axis less the truth; y's lines where the lines without noise reach a twentieth of their highest."""
    rng = np.random.default_rng([seed, len(WINDOWS) + BENT.index(case)])
    pixel, fwhm, widths = _instrument(rng, (0.01, 0.1), (1.3, 5.0))
    if case == BENT[1]:
        window = list(EDGE)[rng.integers(len(EDGE))]
        line, side, elements = EDGE[window]
        edge = line - side * rng.uniform(0.0, 1.0) * fwhm  # the first or last pixel, a FWHM from the line at most
        x = edge + side * pixel * np.arange(int(3.5 / pixel) + 1)[::side]
    else:
        window = list(SPARSE)[rng.integers(len(SPARSE))]
        low, high, elements = SPARSE[window]
        x = np.arange(low, high, pixel)
    plasma = _plasma(rng, (6000.0, 15000.0), (1e21, 3e23))
    converter = _converter(rng)
    offset, stretch, power = rng.uniform(-2.0, 2.0), rng.uniform(-1.0, 1.0), int(rng.choice([2, 3]))
    bend = rng.uniform(-0.7, 0.7)  # pixels, at y's line where the bend is largest
    start = _start(rng, plasma)
    instrument, y, sigma, free, shown = _recording(x, widths, plasma, converter, rng, RATIOS, elements)
    t = 2.0 * (x - x[0]) / (x[-1] - x[0]) - 1.0  # the window mapped onto [-1, 1]
    lines = shown >= 0.05 * shown.max()  # y's lines
    shape = t[lines] ** power
    c = bend / max(np.abs(shape).max(), abs(bend))  # the bend at x's ends a pixel at most
    moved = offset + stretch * t + c * t**power  # pixels
    draw = dict(window=window, fwhm=fwhm / pixel, offset=offset, stretch=stretch, power=power)
    draw |= {"bend": float(c * shape[np.argmax(np.abs(shape))]), "at lines": float(np.abs(moved[lines]).max())}
    return (x + moved * pixel, y, sigma, instrument, free, start), dict(ratios=dict(RATIOS)), plasma, draw


def bent_fitted(seed, case):
    arguments, options, plasma, draw = bent_recorded(seed, case)
    result = fit(*arguments, **options)
    beyond = draw["at lines"] > draw["fwhm"]  # y's lines off by more than the instrument's FWHM, the narrowest line's
    for note in result.notes:  # x is vacuum, once: read as air or twice, or beyond a FWHM, it speaks falsely; a
        # shift near air's where the stretch cannot tell names both (an offset: recalibrate), as it should
        said = "as air wavelengths read here" in note or "as vacuum ones converted again" in note
        assert not said and (beyond or "beyond a line's FWHM" not in note), (note, draw)
    judged(result, plasma)  # the bend is left: chi2/dof is not asked
    return result, plasma, draw


CASES = {window: (lambda seed, window=window: fitted(seed, window)) for window in WINDOWS}
CASES |= {case: (lambda seed, case=case: bent_fitted(seed, case)) for case in BENT}
