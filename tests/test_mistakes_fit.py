"""The mistakes users make with the guide's `fit` and with what reads its result (standard_errors, undetermined,
summary, row), a row each, on spectra of known truth (truth.py): each row records the soil, makes one mistake, runs
the guide's steps (noise, fit, then what reads the fit) and asserts the truth, as near as the same steps reach it on
the right input, or the words that name the mistake. The rows whose call never returned run in a process of their
own, which a hang cannot keep."""

import contextlib
import functools
import io
import json
import os
import re
import subprocess
import warnings

import numpy as np
import pytest

import _corvane
import right_fit
import truth
from corvane_measured import (
    RATIOS,
    air_to_vacuum,
    ascending,
    fit,
    noise,
    read,
    recalibrate,
    row,
    standard_errors,
    summary,
    undetermined,
    unknown_lines,
    values,
    voigt_fwhm,
)
from fresh_interpreter import run_script
from test_docs import ROOT

FREE = ["temperature", "electron_density", "length", "Mg", "Si"]
AS_THE_GUIDE = ["temperature", "electron_density", "length", "Mg", "Al", "Si"]  # every element with lines at 278-290 nm
START = (1e4, 1e23, 1e-3)  # the guide's start: T in K, n_e in m^-3, length in m
FINE = np.linspace(279.0, 289.0, 501)  # 0.02 nm pixels: Mg II 279.6 and 280.4, Mg I 285.3, Si I 288.2
COARSE = np.arange(276.0, 292.0, 0.084)  # 0.084 nm pixels, as a compact spectrometer's
WIDE = (0.0251, 0.0276)  # the instrument's Gaussian sigma and Lorentzian HWHM (nm): a FWHM of 0.094 nm
DENSE = np.arange(248.0, 262.0, 0.1)  # 0.1 nm pixels over a window where Fe and Si lines fill most pixels
DENSER = (0.0533, 0.0586)  # an instrument of FWHM 0.2 nm: through it, lines leave under a quarter of DENSE's pixels
DENSE_FREE = ["temperature", "electron_density", "length", "Si"]  # the window shows no Mg line
COARSER = np.arange(248.0, 262.0, 0.15)  # 0.15 nm pixels, where the air shift (0.077 nm) is half a pixel
STEEL = {"Fe": 0.95, "Si": 0.01, "Al": 0.01, "Ca": 0.001, "Mg": 0.001, "Na": 0.0005, "K": 0.0005}  # Fe, some Si, Al
PULL = {"temperature": 0.02, "electron_density": 0.15}  # ln: what tests/right_fit.py allows beyond 4 scaled errors


@functools.lru_cache(maxsize=8)
def recorded(x=tuple(FINE), instrument=truth.INSTRUMENT, g=truth.G):
    """The soil recorded on the vacuum axis x through GenericSpectrometer(*instrument) with the shot noise of g, and
    the sigma of each spectrum: noise's, where QUIET holds enough pixels for it (0.02 nm ones), else sqrt(g y) of
    the true g."""
    data = truth.measured(x=np.array(x), instrument=instrument, g=g)
    if np.count_nonzero(data.quiet) >= 16:  # 3 widths + 10, with a line's FWHM of 2 pixels
        data.sigmas, data.g_read = noise(data.counts, data.quiet, width=2)
    else:
        data.sigmas, data.g_read = np.sqrt(data.g * data.counts), data.g
    data.spectrometer = _corvane.GenericSpectrometer(*instrument)
    return data


def fitted(
    x=FINE, instrument=truth.INSTRUMENT, axis=None, y=None, sigma=None, start=START, g=truth.G, free=FREE, **options
):
    """fit of the first spectrum of the soil recorded on x (with the shot noise of g), as the guide runs it, with
    what the mistake gives in place of the right input: the axis (a function of the data), y, sigma (functions of
    the data), the start, or the spectrometer (`spectrometer`, a function of the data) that fit is given."""
    data = recorded(tuple(x), instrument, g)
    axis = data.vacuum if axis is None else axis(data)
    y = data.counts[:, 0] if y is None else y(data)
    sigma = data.sigmas[:, 0] if sigma is None else sigma(data)
    spectrometer = options.pop("spectrometer", lambda d: d.spectrometer)(data)
    return fit(axis, y, sigma, spectrometer, free, start, **options)


def widths_as(widths):
    """The spectrometer fit is given: GenericSpectrometer of `widths`, a function of the data's (sigma, gamma)."""
    return lambda data: _corvane.GenericSpectrometer(*widths(*data.instrument))


def with_jac_inf(reader):
    """`reader` (one of what reads a fit's result) on the right fit, its Jacobian holding an inf where the data
    see most: NumPy's SVD of it never returned."""
    result = fitted()
    result.jac = result.jac.copy()
    result.jac[0, 0] = np.inf
    return reader(result)


def recorded_whole(x, widths, plasma, g, ratios=RATIOS, baseline=100.0, peak=30000.0, bits=16, seed=1, pedestal=0.0):
    """The plasma of `ratios` recorded on the vacuum axis x through GenericSpectrometer(*widths), in whole counts of g
    (truth.whole_counts) from a converter of `bits`, on a baseline, its highest line `peak` counts above it, and a
    pedestal added (counts without noise): the counts and their true mean (without the pedestal)."""
    spectrometer = _corvane.GenericSpectrometer(*widths)
    lines = spectrometer.calculate_spectrum(x, _corvane.LTEModel(ratios, *plasma))
    mean = baseline + lines * (peak / lines.max())
    return truth.whole_counts(mean, g, np.random.default_rng(seed), pedestal, bits), mean


def shown(window, plasma, free, pixel=0.0565, fwhm=0.17, start=START):
    """fit of the soil at `plasma` recorded on `window` (nm) of `pixel` nm through an instrument of `fwhm` nm (a
    Voigt, its Lorentzian 15 % of it), with the noise of truth.measured; and the plasma."""
    widths = (fwhm / 2.3548 * 0.7, fwhm * 0.15)
    widths = tuple(w * fwhm / voigt_fwhm(*widths) for w in widths)
    x = np.arange(*window, pixel)
    y = truth.measured(x=x, plasma=plasma, instrument=widths, spectra=1).counts[:, 0]
    return fit(x, y, np.sqrt(truth.G * y), _corvane.GenericSpectrometer(*widths), free, start), plasma


def steel_too_wide():
    """fit of a steel's Fe I lines at 370-377 nm through a Gaussian of 0.18 nm on 0.045 nm pixels, the instrument
    measured 10 % wide (from a line the plasma widens: users' way), n_e free."""
    x, widths, plasma = np.arange(370.0, 377.0, 0.045), (0.18 / 2.3548, 0.0), (1e4, 3e22, 2e-4)
    y, mean = recorded_whole(x, widths, plasma, 0.5, ratios=STEEL)
    spectrometer = _corvane.GenericSpectrometer(1.1 * widths[0], 0.0)
    return fit(x, y, np.sqrt(0.5 * mean + 1.0 / 12.0), spectrometer, FREE[:3], START, ratios=STEEL)


def right_draw(seed, window):
    """fit of a right input of tests/right_fit.py, the draw of `seed` in `window`, and its plasma."""
    arguments, options, plasma = right_fit.recorded(seed, window)
    return fit(*arguments, **options), plasma


def plant(axis=lambda x, pixel: x + 0.1 * pixel):
    """fit of a plant's spectrometer, simulated: the soil at 380-400 nm on pixels of 0.084 nm, lines 1.5 pixels wide,
    each pixel taking the light over its width, a calibration 0.1 pixel off (`axis`: the axis fit is given, of the
    vacuum one and the pixel's nm), whole counts of g 0.01 with a pedestal of 665 counts taken off, the plasma's lines
    as they are (their A values and Stark widths off the database's by their accuracy: a misfit pixel by pixel), and
    the right sigma."""
    rng = np.random.default_rng(3)
    pixel, widths = 0.084, (0.04692, 0.01381)  # nm: a FWHM of 1.5 pixels
    x = np.arange(380.0, 400.0, pixel)
    plasma = (rng.uniform(8000.0, 11000.0), 1e23, 2e-4)
    _corvane.set_aki_multipliers(
        {ion: list(np.exp(rng.normal(0.0, 0.3, len(a)))) for ion, a in _corvane.get_aki_values().items()}
    )
    _corvane.set_stark_multipliers(
        {ion: list(np.exp(rng.normal(0.0, 0.7, len(a)))) for ion, a in _corvane.get_stark_multipliers().items()}
    )
    try:
        inside = (x[:, None] + pixel * ((np.arange(8) + 0.5) / 8.0 - 0.5)).ravel()  # 8 points across each pixel
        lines = _corvane.GenericSpectrometer(*widths).calculate_spectrum(inside, _corvane.LTEModel(RATIOS, *plasma))
    finally:
        _corvane.reset_aki()
        _corvane.reset_stark()
    lines = lines.reshape(x.size, 8).mean(axis=1)
    mean = 300.0 + lines * (50000.0 / lines.max())
    y = truth.whole_counts(mean, 0.01, rng, pedestal=665.0) - 665.0
    free = FREE[:3] + ["Al", "Ca", "Si"]
    return fit(
        axis(x, pixel), y, np.sqrt(0.01 * mean + 1.0 / 12.0), _corvane.GenericSpectrometer(*widths), free, START
    ), plasma


GUIDE_KNOWN = {  # the guide's section 4: strong, isolated lines of the demo database, vacuum nm
    "Si I 250.765": 250.765221, "Si I 251.687": 251.686936, "Si I 252.927": 252.926825,
    "Fe II 275.655": 275.655149, "Mg I 278.065": 278.065435, "Mg II 279.160": 279.160002,
    "Mg II 279.635": 279.635218, "Mg II 280.353": 280.353093, "Mg I 285.296": 285.296414,
    "Si I 288.242": 288.242228,
}  # fmt: skip
GUIDE_FREE = ["temperature", "electron_density", "length", "Mg", "Al", "Si"]  # the guide's section 8


@functools.lru_cache(maxsize=1)
def guide_spectra():
    """The guide's ultraviolet spectra as its sections 1 to 5 read them: the vacuum axis, recalibrated (``wl``) and
    not (``vacuum``), the counts and their sigma, and section 8's window of 276-290 nm on the recalibrated axis."""
    with contextlib.redirect_stdout(io.StringIO()):
        air, counts = ascending(*read(os.path.join(ROOT, "demo", "measured", "soil_spectra_249-291nm.csv")))
        vacuum = air_to_vacuum(air)
        wl = recalibrate(vacuum, counts.sum(axis=1), GUIDE_KNOWN)
    sigmas = noise(counts, (wl > 289.0) & (wl < 290.0))[0]
    return vacuum, wl, counts, sigmas, (wl >= 276.0) & (wl <= 290.0)


def guide_fit(axis="recalibrated", moved=0.0, widths=(0.0114, 0.0125), masked=False, k=0):
    """The guide's fit of section 8 on its spectrum k (the first fit, or the fit with the mask that unknown_lines
    makes of the first): on the recalibrated axis or the one section 4 leaves out, moved by `moved` nm, through the
    instrument of `widths` (section 6's); what the first fit warned is not asked here."""
    vacuum, wl, counts, sigmas, window = guide_spectra()
    x = (wl if axis == "recalibrated" else vacuum)[window] + moved
    y, sigma, instrument = counts[window, k], sigmas[window, k], _corvane.GenericSpectrometer(*widths)
    weight = 1.0
    if masked:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            first = fit(x, y, sigma, instrument, GUIDE_FREE, START)
        weight = unknown_lines(x, y, sigma, first, voigt_fwhm(*widths) / float(np.median(np.diff(x))))
    return fit(x, y, sigma, instrument, GUIDE_FREE, START, weight)


GUIDE_KNOWN_V = {  # the guide's section 4, the violet stretch
    "Fe I 386.101": 386.100544, "Fe I 389.676": 389.675975, "Si I 390.663": 390.662732, "Fe I 392.903": 392.903216,
    "Ca II 393.478": 393.477665, "Al I 394.512": 394.512235, "Al I 396.264": 396.264102,
}  # fmt: skip


def guide_violet(k):
    """The guide's first violet fit (section 11: the whole stretch, Al, Ca and Si free, its instrument) of its
    spectrum k alone, with the noise that spectrum reads alone (section 12), the axis recalibrated on the three."""
    with contextlib.redirect_stdout(io.StringIO()):
        air, counts = ascending(*read(os.path.join(ROOT, "demo", "measured", "soil_spectra_385-400nm.csv")))
        wl = recalibrate(air_to_vacuum(air), counts.sum(axis=1), GUIDE_KNOWN_V)
        sigma = noise(counts[:, k], (wl > 397.5) & (wl < 398.1))[0]
    free = ["temperature", "electron_density", "length", "Al", "Ca", "Si"]
    return fit(wl, counts[:, k], sigma, _corvane.GenericSpectrometer(0.0226, 0.0013), free, START)


@functools.lru_cache(maxsize=2)
def recalibrated(masked=False):
    """The guide's fit (the first, or with the mask) of its first spectrum on the recalibrated axis, as it is."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return guide_fit(masked=masked)


@functools.lru_cache(maxsize=1)
def plant_as_it_is():
    """plant(), the control of the rows that move its axis."""
    return plant()


def dark():
    """fit of the soil in whole counts of g 0.05 on a dark baseline (0.5 counts: pixels of 0 and 1 count), the
    sigma users give there, sqrt(g y) of the true mean."""
    y, mean = recorded_whole(FINE, truth.INSTRUMENT, truth.PLASMA, 0.05, baseline=0.5, peak=2000.0)
    return fit(
        FINE, y, np.sqrt(0.05 * mean), _corvane.GenericSpectrometer(*truth.INSTRUMENT), FREE, START
    ), truth.PLASMA


def fe_fitted_and_masked():
    """The guide's steps with Fe in free as well as the elements with lines here (Ca, K and Na held, without lines):
    the first fit, the mask unknown_lines makes from it, the fit with the mask."""
    data = recorded()
    x, y, sigma = data.vacuum, data.counts[:, 0], data.sigmas[:, 0]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the first fit's flag: this row asks the masked fit
        first = fit(x, y, sigma, data.spectrometer, AS_THE_GUIDE + ["Fe"], START)
    weight = unknown_lines(x, y, sigma, first, voigt_fwhm(*truth.INSTRUMENT) / 0.02)
    return fit(x, y, sigma, data.spectrometer, AS_THE_GUIDE + ["Fe"], START, weight)


NO_K = {element: ratio for element, ratio in RATIOS.items() if element != "K"}
ALLOY = {"Al": 0.95, "Mg": 0.03, "Si": 0.01, "Fe": 0.003, "Ca": 1e-6, "Na": 1e-6, "K": 1e-6}  # by mass


def hot_iron(seed):
    """fit of the soil at 14,678 K over 421-424.5 nm (Fe II 423.44 strongest, Ca I 422.79 a third of it), from a
    start of 11,800 K (0.8 times T: Ca I 422.79 its strongest), through a Voigt instrument of 1.5 to 4 pixels on
    pixels of 0.02 to 0.1 nm, whole counts on a baseline, the axis up to 0.3 pixel off; and the plasma."""
    rng = np.random.default_rng([seed, 421])
    pixel = float(np.exp(rng.uniform(np.log(0.02), np.log(0.1))))
    fwhm = pixel * rng.uniform(1.5, 4.0)
    f_l = rng.uniform(0.0, 0.5) * fwhm
    widths = (np.sqrt((fwhm - 0.5346 * f_l) ** 2 - 0.2166 * f_l**2) / 2.3548, f_l / 2.0)
    x, plasma = np.arange(421.0, 424.5, pixel), (14678.0, 1e22, 2e-4)
    g = float(np.exp(rng.uniform(np.log(0.1), np.log(3.0))))
    baseline, peak = float(np.exp(rng.uniform(np.log(10.0), np.log(1000.0)))), rng.uniform(0.3, 0.9) * 65535.0
    lines = _corvane.GenericSpectrometer(*widths).calculate_spectrum(x, _corvane.LTEModel(RATIOS, *plasma))
    mean = baseline + lines * (peak / lines.max())
    y = truth.whole_counts(mean, g, rng)
    axis = x + rng.uniform(-0.3, 0.3) * pixel
    start = (11800.0, 1e22 * 10.0 ** rng.uniform(-0.5, 0.5), 1e-3)
    free = ["temperature", "electron_density", "length", "Ca"]
    return fit(axis, y, np.sqrt(g * mean + 1.0 / 12.0), _corvane.GenericSpectrometer(*widths), free, start), plasma


def bent(seed, case=right_fit.BENT[1]):
    """A right input of tests/right_fit.py, its axis off, stretched and bent (`case`: its line at the window's edge),
    as right_fit judges it (no note that reads x as air or twice), and its plasma."""
    return right_fit.bent_fitted(seed, case)[:2]


def stretched(seed, window, elements):
    """fit of a right input of tests/right_fit.py's kind over `window` (pixels of 0.005 to 0.05 nm, a Voigt of 1 to 8
    pixels, a plasma of 5,000 to 20,000 K and 1e21 to 1e24 m^-3, whole counts, the right sigma, a start within 1.25
    times T and 3.2 times n_e), its axis stretched about its middle so that its ends move 1 to 3 pixels; and the
    plasma."""
    rng = np.random.default_rng([seed, int(window[0] * 10)])
    pixel = float(np.exp(rng.uniform(np.log(0.005), np.log(0.05))))
    fwhm = pixel * rng.uniform(1.0, 8.0)
    f_l = rng.uniform(0.0, 0.5) * fwhm
    widths = (np.sqrt((fwhm - 0.5346 * f_l) ** 2 - 0.2166 * f_l**2) / 2.3548, f_l / 2.0)
    x = np.arange(window[0], min(window[1], window[0] + 1400 * pixel), pixel)
    plasma = (rng.uniform(5000.0, 20000.0), float(np.exp(rng.uniform(np.log(1e21), np.log(1e24)))), 2e-4)
    g, full = float(np.exp(rng.uniform(np.log(0.01), np.log(10.0)))), 2.0 ** int(rng.choice([12, 14, 16])) - 1.0
    baseline = float(np.exp(rng.uniform(np.log(0.3), np.log(0.1 * full))))
    instrument = _corvane.GenericSpectrometer(*widths)
    lines = instrument.calculate_spectrum(x, _corvane.LTEModel(RATIOS, *plasma))
    mean = baseline + lines * (rng.uniform(0.2, 0.9) * (full - baseline) / lines.max())
    y = truth.whole_counts(mean, g, rng, bits=int(np.log2(full + 1)))
    b = rng.choice([-1.0, 1.0]) * rng.uniform(1.0, 3.0) * pixel / (0.5 * (x[-1] - x[0]))
    start = (plasma[0] * rng.uniform(0.8, 1.25), plasma[1] * 10.0 ** rng.uniform(-0.5, 0.5), 1e-3)
    free = ["temperature", "electron_density", "length", *elements]
    axis = x + b * (x - 0.5 * (x[0] + x[-1]))
    return fit(axis, y, np.sqrt(g * mean + 1.0 / 12.0), instrument, free, start), plasma


def potassium_left_out():
    """fit of the soil at 760-775 nm (K I 766.70 and 770.11, the strongest lines there) on 0.03 nm pixels through a
    Gaussian of 0.07 nm FWHM, whole counts of g 0.5, with K left out of ratios and the window's other elements free."""
    x, widths, plasma = np.arange(760.0, 775.0, 0.03), (0.07 / 2.3548, 0.0), (9000.0, 3e22, 2e-4)
    y, mean = recorded_whole(x, widths, plasma, 0.5)
    free = ["temperature", "electron_density", "length", "Al", "Mg", "Si"]
    return fit(x, y, np.sqrt(0.5 * mean + 1.0 / 12.0), _corvane.GenericSpectrometer(*widths), free, START, ratios=NO_K)


def alloy():
    """The guide's section 8 fit (its free and start, ratios left out: the soil's) of an aluminium alloy at 6000 K
    and 1e22 m^-3 over 276-290 nm on the guide's pixels and instrument, whole counts of g 0.25."""
    x = np.arange(276.0, 290.0, 0.0098)
    y, mean = recorded_whole(x, truth.INSTRUMENT, (6000.0, 1e22, 1e-3), 0.25, ratios=ALLOY)
    spectrometer = _corvane.GenericSpectrometer(*truth.INSTRUMENT)
    return fit(x, y, np.sqrt(0.25 * mean + 1.0 / 12.0), spectrometer, AS_THE_GUIDE, START)


TRUTH = "the truth"
QUIET = "the truth within its scaled errors, without a word"  # the misfit not noise: chi2/dof shows it
SILENT = "without a word"  # a model that misses y's lines: no check of fit's can tell, and chi2/dof shows it
# the row gives (the result, the same fit of the right input): T, n_e and Si/Fe within the right fit's scaled errors
AS_RIGHT = "T, n_e and Si/Fe within the right input's scaled errors of its fit's, without a word"
AS_RIGHT_OR_NAMED = "T, n_e and Si/Fe within the right input's scaled errors of its fit's, or x's bend flagged"
# the calibration's wander left in: T, n_e and Si/Fe within 3 of both fits' scaled errors combined (as the bench of
# real spectra judges a fit without section 4 against the recalibrated one), or x's bend at y's lines flagged
# as tests/right_fit.py judges a right input: no word, and where T and n_e are determined, chi2/dof below 1.5 (the
# axis fitted, nothing but the noise is left) and T and n_e within 4 scaled errors and PULL of the truth
JUDGED = "as right_fit judges a right input, chi2/dof below 1.5"
NEAR_RIGHT_OR_NAMED = "T, n_e and Si/Fe within 3 combined scaled errors of the right input's fit's, or flagged"
NO_MG = {element: ratio for element, ratio in RATIOS.items() if element != "Mg"}
AIR = r"^shift \+0\.08\d* nm \(\+\d\.\d pixel\), stretch \+2\.\de-04 \+- \de-\d\d: as air wavelengths read here "
AIR += r"\(\+0\.0835 nm, \+2\.5e-04\): x in air\? Convert it with air_to_vacuum, then recalibrate$"
ABOVE = r"fit: y's pixels scatter 0\.0\d+ times the sigma given, .*: sigma lies far above y's noise: is it the "
ABOVE += r"counts, or their variance g y .* Give y's 1-sigma noise in y's units, sqrt\(g y\) from noise"
JAC = r"result\.jac\[0, 0\] is inf \(1 of \d+ are not finite\): the Jacobian of the fit's weighted residual"

# {case: (the mistake and the guide's steps after it, what they must give: TRUTH, or ("refuses" or "warns", words))}
ROWS = {
    "right input": (lambda: fitted(), TRUTH),
    "right input, 0.084 nm pixels, FWHM 0.094 nm": (lambda: fitted(COARSE, WIDE), TRUTH),
    # sigma: what noise returns is sqrt(g y), y's 1-sigma noise; users give the counts, g or the variance
    "sigma the counts": (lambda: fitted(sigma=lambda d: d.counts[:, 0]), ("warns", ABOVE)),
    "sigma g": (
        lambda: fitted(sigma=lambda d: d.g_read),
        ("warns", r"fit: y's pixels scatter \S+ times the sigma given, .*: sigma lies far below y's noise: is it g,"),
    ),
    "sigma the variance g y": (lambda: fitted(sigma=lambda d: d.g_read * d.counts[:, 0]), ("warns", ABOVE)),
    "sigma of the next spectrum": (lambda: fitted(sigma=lambda d: d.sigmas[:, 1]), TRUTH),
    # where lines fill most pixels (248-262 nm through a FWHM of 0.2 nm on 0.1 nm pixels), y's own second
    # differences read the lines, 16 times the right sigma; about the fit they read the noise, and still tell sigma
    "right input, lines in most pixels (248-262 nm, g 0.4)": (
        lambda: fitted(DENSE, DENSER, g=0.4, free=DENSE_FREE),
        TRUTH,
    ),
    # there the fitted model holds a line at every pixel, 9 noise high at least, and its misfit pixel by pixel would
    # read as y's noise: sigma is read where the model holds no line, and where none is left, nothing is said (before,
    # about the fit everywhere: it warned of these, and of right fits on real spectra whose model missed their lines)
    "sigma a tenth of y's noise, lines in most pixels": (
        lambda: fitted(DENSE, DENSER, g=0.4, free=DENSE_FREE, sigma=lambda d: d.sigmas[:, 0] / 10.0),
        QUIET,
    ),
    "sigma the counts, lines in most pixels": (
        lambda: fitted(DENSE, DENSER, g=0.4, free=DENSE_FREE, sigma=lambda d: d.counts[:, 0]),
        ("warns", ABOVE),
    ),
    "sigma g, lines in most pixels": (
        lambda: fitted(DENSE, DENSER, g=0.4, free=DENSE_FREE, sigma=lambda d: d.g_read),
        QUIET,
    ),
    "sigma of every spectrum": (
        lambda: fitted(sigma=lambda d: d.sigmas),
        (
            "refuses",
            r"fit: sigma is array\(.*\) \(shape \(501, 3\)\): y's 1-sigma noise, above 0: one, or one for each",
        ),
    ),
    # the axis: the module's wavelengths are vacuum ones; where the instrument is wider than the shift between air
    # and vacuum wavelengths (0.083 nm here), fits of air wavelengths, or of vacuum ones converted again, reported
    # success at 94 to 123 times the n_e. The shift and stretch fitted take them up; a note names air where the
    # stretch tells it from an offset (air stretches x by 2.5e-4 here, an offset not), else both
    "air wavelengths, FWHM 0.094 nm": (lambda: fitted(instrument=WIDE, axis=lambda d: d.air), ("notes", AIR)),
    "air wavelengths, 0.084 nm pixels": (lambda: fitted(COARSE, WIDE, axis=lambda d: d.air), ("notes", AIR)),
    "vacuum wavelengths converted again, 0.084 nm pixels": (
        lambda: fitted(COARSE, WIDE, axis=lambda d: air_to_vacuum(d.vacuum)),
        ("notes", r"^shift -0\.08\d* nm .*: as vacuum ones converted again read here .* x converted to vacuum twice\?"),
    ),
    # 4 pixels of 0.02 nm, twice a FWHM: refused as farther than a FWHM before; the fitted shift names it air
    "air wavelengths, the guide's instrument": (lambda: fitted(axis=lambda d: d.air), ("notes", AIR)),
    # a plant's spectrometer, 380-400 nm on 0.084 nm pixels: the air shift (0.11 nm) within a line's FWHM; given in
    # air, n_e came back 48 times the vacuum fit's without a word, and half a pixel off it was refused as "converted
    # twice"; the shift is fitted, and its value near air's is noted, with the stretch that cannot tell here
    "air wavelengths, a plant's spectrometer (0.084 nm pixels, lines 1.5 pixels wide)": (
        lambda: plant(lambda x, pixel: truth.to_air(x) + 0.1 * pixel),
        ("notes", r"^shift \+0\.1\d* nm \(\+1\.\d pixel\): the air-vacuum shift here is \+0\.11 nm; x in air\? If x"),
    ),
    "a plant's spectrometer, the axis half a pixel off": (
        lambda: (plant(lambda x, pixel: x + 0.5 * pixel)[0], plant_as_it_is()[0]),
        AS_RIGHT,
    ),
    # the guide's spectra without section 4's recalibration (the axis wanders -0.018 to 0.000 nm): n_e 16 % and Si/Fe
    # 73 % off, 4.5 and more of their scaled errors, without a word; the shift and stretch fitted take up the wander
    # but for what is left between neighbouring lines (Mg II 279.64 and 280.35, 2 pixels apart in their offsets),
    # half a FWHM at most: T, n_e and Si/Fe within 0.7 of both fits' scaled errors combined (up to 1.4 of the
    # recalibrated fit's alone). Its bend, read past the window's last line, was flagged 4.5 and 3.3 pixels; read at
    # y's lines it stays under the flag's half FWHM
    "the guide's spectrum, section 4's recalibration left out: the first fit": (
        lambda: (guide_fit("vacuum"), recalibrated()),
        NEAR_RIGHT_OR_NAMED,
    ),
    "the guide's spectrum, section 4's recalibration left out: the fit with the mask": (
        lambda: (guide_fit("vacuum", masked=True), recalibrated(masked=True)),
        NEAR_RIGHT_OR_NAMED,
    ),
    # the recalibrated axis moved half a pixel (n_e +6 % without a word) and a whole pixel (flagged): alike now
    "the guide's spectrum, the recalibrated axis moved half a pixel": (
        lambda: (guide_fit(moved=0.005), recalibrated()),
        AS_RIGHT,
    ),
    "the guide's spectrum, the recalibrated axis moved a pixel": (
        lambda: (guide_fit(moved=0.01), recalibrated()),
        AS_RIGHT,
    ),
    # simulated axes 0.3 to 1 pixel off: flagged, or not, by thresholds; fitted, they give the truth at chi2/dof 1
    "vacuum wavelengths half a pixel off, 0.084 nm pixels": (
        lambda: (fitted(COARSE, WIDE, axis=lambda d: d.vacuum + 0.5 * 0.084), fitted(COARSE, WIDE)),
        AS_RIGHT,
    ),
    "vacuum wavelengths a pixel off": (lambda: fitted(axis=lambda d: d.vacuum + 0.02), TRUTH),
    # y that no shift explains: reversed y reported success at 1.22 times T; an element left out of ratios was
    # refused as air wavelengths (the model's lines moved 26 pixels onto others of y); a right real spectrum can
    # hold lines the database lacks as well: noted, with the share of y's light the fit explains
    "y reversed against x": (
        lambda: fitted(y=lambda d: d.counts[::-1, 0]),
        ("notes", r"^the fit's lines explain \d+% of y's light .*; y's strongest at .* y reversed against x"),
    ),
    "Mg left out of ratios": (
        lambda: fitted(free=FREE[:3] + ["Si"], ratios=NO_MG),
        (
            "notes",
            r"^the fit's lines explain \d+% .*; y's strongest at 279\.6\d, 280\.3\d nm have no line of the model's "
            r"elements \(Si, Al, Fe, Ca, K, Na\): an element left out of ratios, y reversed",
        ),
    ),
    # K I 766.70 and 770.11 (vacuum) with K left out of ratios: T 0.5 to 2.6 times, n_e up to 48 times, as success
    "K left out of ratios, K I 766/770": (
        lambda: potassium_left_out(),
        ("notes", r"^the fit's lines explain \d+% .*; y's strongest at 766\.\d\d, 770\.\d\d nm have no line of the"),
    ),
    # section 8's call copied for an aluminium alloy, ratios left out: the soil's Ca, K and Na held, Mg/Al 18 times
    # and the length 12 times the truth at chi2/dof 1, without a word
    "an aluminium alloy fitted with the soil's ratios (ratios= left out)": (
        lambda: alloy(),
        ("notes", r"^ratios is RATIOS, the guide's soil, and the fit moved Mg \d+ times.* needs ratios of its own"),
    ),
    # within half a pixel an offset of 0.3 pixel on 0.15 nm pixels, 0.58 of that shift, is a calibration's as well
    # (before: refused as such): read at the end point, it moves T and n_e by less than their scaled errors (chi2/dof
    # 1515 scales them), and goes without a word; where it moves them more, it is flagged (the next rows)
    "vacuum wavelengths 0.3 pixel off, 0.15 nm pixels": (
        lambda: fitted(COARSER, DENSER, axis=lambda d: d.vacuum + 0.3 * 0.15, free=DENSE_FREE),
        QUIET,
    ),
    # what fit read against a plasma of 1e4 K and 1e22 m^-3 paired other lines where others lead: it refused exact
    # vacuum axes, lines "24.1 pixels to the red" (6,000 K, 652-662 nm) and "50.7 pixels to the blue" (7,000 K, 9e23
    # m^-3, 385-399 nm); read at the fit's end point, against its own lines
    "right input at 6,000 K, 652-662 nm (Si I 655.7 and 656.2, Ca I 657.5), 0.0565 nm pixels": (
        lambda: shown(
            (652.0, 662.0),
            (6000.0, 1e22, 2e-4),
            ["temperature", "electron_density", "Si", "Ca"],
            start=(1e4, 1e23, 2e-4),
        ),
        TRUTH,
    ),  # fmt: skip
    "right input at 7,000 K and 9e23 m^-3, the violet window, 0.0565 nm pixels": (
        lambda: shown((385.0, 399.0), (7000.0, 9e23, 2e-4), FREE[:3] + ["Al", "Ca"]),
        TRUTH,
    ),
    # the shift's start: the start's strongest line (Ca I 422.79 at 11,800 K) paired with y's (Fe II 423.44 at
    # 14,678 K), 0.65 nm away, and the fit, started there, refused as "9.6 pixels off ... recalibrate" (12 of 12
    # draws); paired by the pattern of the window's lines, each cut at the fourth's height, T and n_e the truth
    "right input at 14,678 K, 421-424.5 nm, started at 11,800 K (draw 0)": (lambda: hot_iron(0), QUIET),
    "right input at 14,678 K, 421-424.5 nm, started at 11,800 K (draw 5)": (lambda: hot_iron(5), QUIET),
    # an axis only stretched: the stretch's Jacobian column, read from the spectrum drawn on x an eighth of a pixel
    # either way in one call (interleaved), was 1 to 5 % off at the window's first and last pixels and took the
    # wrong sign there; the fit of the stretch stopped where it began (xtol), chi2 7 and 8 times the true axis's,
    # T 1.19 and 1.10 times the truth, without a word
    "right input, 652-662 nm, the axis stretched 2.5 pixels at its ends": (
        lambda: stretched(8, (652.0, 662.0), ("Si", "Ca")),
        JUDGED,
    ),
    "right input, 251-253 nm, the axis stretched 2.3 pixels at its ends": (
        lambda: stretched(13, (251.0, 253.0), ("Si",)),
        JUDGED,
    ),
    # a strong line cut by the window's end: read down to the end's pixel, its width was 0.6 to 0.9 pixel, and y's
    # lines were refused as narrower than the instrument draws (11 of 200 right draws): such a line is not read
    "right input, K I 770.11 cut by the window's first pixel (the axis 2 pixels off, stretched, bent)": (
        lambda: bent(21),
        QUIET,
    ),
    "right input, Na I 589.16 cut by the window's last pixel (the axis stretched, bent)": (lambda: bent(113), QUIET),
    # the calibration's offset: at high counts what it leaves moved T and n_e far more than the noise does
    # the soil at 278-290 nm, 11,200 K, 2.8e22 m^-3, through an instrument of 0.96 nm on 0.13 nm pixels, 14-bit
    # whole counts of g 0.011, an axis 0.28 pixel to the red: T came back 22 % low and n_e 18 times, at chi2/dof
    # 208, without a word (right_fit's draw 67), then flagged "Recalibrate", a remedy the user had run; fitted, the
    # shift leaves the truth
    "right input, an axis 0.28 pixel off at 1.2 million photoelectrons": (lambda: right_draw(67, "sparse"), QUIET),
    # the instrument's Lorentzian FWHM given as its HWHM, on the guide's spectrum: n_e 0.019 times, without a word
    "the guide's spectrum, the Lorentzian's FWHM given as gamma": (
        lambda: guide_fit(widths=(0.0114, 0.025)),
        (
            "warns",
            r"fit: y's lines are 0\.\d+ times as wide as the fit's at its end point .* The instrument too wide\?",
        ),
    ),
    # the instrument: its widths in nm, the Gaussian's sigma (not its FWHM) and the Lorentzian's HWHM
    "instrument's FWHM given as its Gaussian sigma": (
        lambda: fitted(spectrometer=widths_as(lambda sigma, gamma: (2.3548 * sigma, gamma))),
        (
            "refuses",
            r"fit: y's lines are \S+ pixels .* times as wide: the model draws no line narrower .* A FWHM "
            r"given as the Gaussian's sigma",
        ),
    ),
    "instrument's FWHM given as its Gaussian sigma, 0.084 nm pixels": (
        lambda: fitted(COARSE, WIDE, spectrometer=widths_as(lambda sigma, gamma: (2.3548 * sigma, gamma))),
        ("refuses", r"fit: y's lines are \S+ pixels .* A FWHM given as the Gaussian's sigma"),
    ),
    "instrument's widths in pixels (4.5 for 0.043 nm)": (
        lambda: fitted(truth.VACUUM, spectrometer=widths_as(lambda sigma, gamma: (sigma / 0.01, gamma / 0.01))),
        ("refuses", r"fit: y's lines are 4\.\d pixels .* Its widths given in pixels, not nm \(x's pixels are 0\.01"),
    ),
    # read against a thin plasma at 1e4 K, whose strongest peaks merge into blends through a wider instrument, an
    # instrument measured 10 % wide was refused as "a FWHM given as the Gaussian's sigma"; at the end point the fit's
    # lines must narrow to meet y's: flagged
    "instrument measured 10 % wide, a steel's Fe I 370-377": (
        steel_too_wide,
        (
            "warns",
            r"fit: y's lines are 0\.9\d times as wide as the fit's at its end point .* The instrument too wide\?",
        ),
    ),
    "instrument 20 % wide": (
        lambda: fitted(spectrometer=widths_as(lambda sigma, gamma: (1.2 * sigma, 1.2 * gamma))),
        (
            "warns",
            r"fit: y's lines are 0\.8\d times as wide as the fit's at its end point .* The instrument too wide\?",
        ),
    ),
    # y's lines read 0.72 times as wide as the fit's on every pixel (the instrument's FWHM alone, 0.69 times): read in
    # the noise given, which weighs the wings most, they read narrower, and were refused; flagged, naming the HWHM
    "the Lorentzian's FWHM given as gamma (its HWHM)": (
        lambda: fitted(spectrometer=widths_as(lambda sigma, gamma: (sigma, 2.0 * gamma))),
        ("warns", r"fit: y's lines are 0\.7\d times as wide .* The instrument too wide\? .* the Lorentzian's HWHM"),
    ),
    # sigma read on the pixels where the fitted model holds no line: a plant's spectrometer, where the model misses
    # lines 1.5 pixels wide pixel by pixel, warned of y's pixels scattering 5 to 10 times the right sigma
    "right input, a plant's spectrometer: lines 1.5 pixels wide that the model misses pixel by pixel": (plant, SILENT),
    # the guide's violet fit of each spectrum alone (section 11 with section 12's noise of one spectrum): its bend
    # was read past the last line (flagged "x bends 2.2 pixels" and 2.5), and sigma's scatter over a molecule's band
    # the database lacks (warned "6.6 times the sigma given" on the second): read at y's lines, and where neither the
    # fit nor y holds a line, a right input without a word
    "right input, the guide's violet fit of its second spectrum alone": (lambda: guide_violet(1), SILENT),
    "right input, the guide's violet fit of its third spectrum alone": (lambda: guide_violet(2), SILENT),
    # whole counts of 0 and 1 on a dark baseline: a lower quartile of second differences most of which are 0 is 0
    "right input, whole counts on a dark baseline (0 and 1 count, g 0.05)": (dark, QUIET),
    # Fe, which every ratio is divided by, fitted: the first fit does not determine it, the fit with the mask does
    # (L 10 times the held fit's, "Fe 0.00118"): flagged on every fit
    "Fe in free, the fit with the mask": (fe_fitted_and_masked, ("warns", r"fit: free holds Fe, which every ratio")),
    # the axis held: shift= in nm, the axis's offset at x's middle; 1.0 meant as one pixel moved the model 50 pixels
    # off y's lines (every parameter "not determined", no word), 1e308 was refused in the module's words
    "shift=1.0 meant as one pixel": (
        lambda: fitted(shift=1.0),
        ("refuses", r"fit: shift is 1 nm \(50 pixels of 0\.02 nm\), which draws the model's lines 1 nm .* one pixel "),
    ),
    "shift=1e308": (
        lambda: fitted(shift=1e308),
        ("refuses", r"fit: shift is 1e\+308: x moved so .* is no ascending axis of wavelengths above 0; the shift is"),
    ),
    # no degree of freedom left once the axis's shift and stretch are counted: success, then NumPy's divide-by-zero
    # warnings and "not determined" everywhere
    "a mask that leaves as many pixels as parameters": (
        lambda: fitted(weight=(np.abs(np.arange(501) - 330) <= 5).astype(float)),
        ("refuses", r"fit: 11 of 501 pixels have a weight other than 0, no more than the 12 parameters .*axis's shift"),
    ),
    # the start: (T in K, n_e in m^-3, length in m)
    "T and n_e swapped": (
        lambda: fitted(start=(1e23, 1e4, 1e-3)),
        ("refuses", r"fit: the start \(1e\+23, 10000.0, 0.001\) has temperature 1e\+23, .* \(T and n_e swapped\?\)"),
    ),
    "length in mm": (
        lambda: fitted(start=(1e4, 1e23, 1.0)),
        ("refuses", r"fit: the start \(10000.0, 1e\+23, 1.0\) has length 1, fitted, outside its bounds .* 1 mm is"),
    ),
    "n_e in cm^-3": (
        lambda: fitted(start=(1e4, 1e17, 1e-3)),
        ("refuses", r"fit: the start .* has electron_density 1e\+17, fitted, outside .* \(1 cm\^-3 is 1e6 m\^-3"),
    ),
    # the weight: a factor near 1 on each pixel's residual, 0 where left out
    "weight 1/sigma": (
        lambda: fitted(weight=1.0 / recorded().sigmas[:, 0]),
        ("warns", r"fit: weight is 0\.0\d+ at the median of its pixels other than 0, .*: is it 1/sigma or 1/sigma\^2"),
    ),
    "weight a boolean mask": (
        lambda: fitted(weight=~recorded().quiet),
        (
            "refuses",
            r"fit: weight is array\(\[ True,.*\]\): one, or one for each of x's 501 pixels, numbers \(0: .*booleans",
        ),
    ),
    # least_squares' options: SciPy ran on at max_nfev NaN or a fraction, and ended at once, as success, at ftol 1
    "max_nfev NaN": (lambda: fitted(max_nfev=np.nan), ("refuses", r"fit: max_nfev is nan: the most evaluations of")),
    "max_nfev 1e-300": (lambda: fitted(max_nfev=1e-300), ("refuses", r"fit: max_nfev is 1e-300: the most evaluat")),
    "ftol 1": (
        lambda: fitted(ftol=1.0),
        ("refuses", r"fit: ftol is 1.0: the relative change of chi2 below which the fit ends, "),
    ),
    "loss soft_l1": (lambda: fitted(loss="soft_l1"), ("refuses", r"fit: loss is 'soft_l1': fit's chi2, dof and ")),
    # what fit gives least_squares itself: given again, Python said "got multiple values for keyword argument"
    "x_scale 1": (lambda: fitted(x_scale=1.0), ("refuses", r"fit: x_scale is 1.0: fit gives least_squares its .*")),
    "jac '2-point'": (lambda: fitted(jac="2-point"), ("refuses", r"fit: jac is '2-point': fit gives least_squares")),
    # what reads the result: standard_errors, and what calls it
    "a jac with inf, standard_errors": (
        lambda: with_jac_inf(standard_errors),
        ("refuses", r"standard_errors: " + JAC),
    ),
    "a jac with inf, undetermined": (lambda: with_jac_inf(undetermined), ("refuses", r"undetermined: " + JAC)),
    "a jac with inf, summary": (lambda: with_jac_inf(summary), ("refuses", r"summary: " + JAC)),
    "a jac with inf, row": (lambda: with_jac_inf(lambda result: row("fit", result)), ("refuses", r"row: " + JAC)),
}

# The rows that never returned: each runs in a process of its own.
HUNG = [case for case in ROWS if case.startswith(("max_nfev", "a jac with inf"))]

# Each case of HUNG, given as JSON, in a process that loads the demo database as demo_db does: what it said.
IN_A_PROCESS = r"""
import json, os, sys
import _corvane
import test_mistakes_fit
from test_docs import ROOT

_corvane.set_database_path(os.path.join(ROOT, "demo", "database"))
_corvane.load_databases(0)
_corvane.set_accuracy(1e-5)
_corvane.set_fine_samples_per_fwhm(5.0)
said = {}
for case in json.loads(sys.argv[1]):
    try:
        test_mistakes_fit.ROWS[case][0]()
        said[case] = "returned"
    except Exception as refusal:
        said[case] = f"{type(refusal).__name__}: {refusal}"
print(json.dumps(said))
"""


@pytest.fixture(scope="module")
def in_a_process():
    """What each row of HUNG said, run in a process of its own, which ends after a minute (they take a few
    seconds): {case: the refusal}, or "hung" for every one."""
    try:
        return run_script(IN_A_PROCESS, args=[json.dumps(HUNG)], timeout=60.0)
    except subprocess.TimeoutExpired:
        return dict.fromkeys(HUNG, "hung: no answer within a minute")


def near_the_truth(result, control=None, plasma=truth.PLASMA):
    """Fails unless result's T, n_e, length and ratios lie within 4 of their 1-sigma errors (scaled by
    sqrt(chi2/dof)) of the truth (`plasma`, the soil's ratios), and within 1 of `control`'s values (a result of the
    right input), and chi2/dof within 4 of its standard deviations, sqrt(2 / dof), of 1."""
    misfit = result.chi2 / result.dof
    assert result.success and result.on_bound == [] and abs(misfit - 1.0) < 4.0 * np.sqrt(2.0 / result.dof), misfit
    known = dict(zip(["temperature", "electron_density", "length"], plasma)) | RATIOS
    free = result.names
    error = standard_errors(result)[0][: len(free)] * np.sqrt(result.chi2 / result.dof)
    found = np.array([values(result)[name] for name in free])
    off = np.log(found / [known[name] for name in free])
    assert np.all(np.abs(off) < 4.0 * error), dict(zip(free, zip(off, error)))
    if control is not None:
        moved = np.log(found / [values(control)[name] for name in free])
        assert np.all(np.abs(moved) < error), dict(zip(free, zip(moved, error)))
    assert "not determined" not in summary(result), summary(result)


def as_right(mistake, named, within=None):
    """Fails unless `mistake` gives (result, control) whose T, n_e and Si/Fe lie within the control's 1-sigma errors
    (scaled by sqrt(chi2/dof)) of its values, or `within` of both fits' combined, without a word; or, where `named`,
    the result flags x's bend."""
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        result, control = mistake()
    if named and any(flag.startswith("x bends") for flag in result.flags):
        return
    assert [str(w.message) for w in said] == [] and result.flags == [] and result.success, result.flags
    names = [name for name in ("temperature", "electron_density", "Si") if name in control.names]
    error = standard_errors(control)[0][: len(control.names)] * np.sqrt(control.chi2 / control.dof)
    error = dict(zip(control.names, error))
    if within is not None:  # both fits' errors, combined
        own = standard_errors(result)[0][: len(result.names)] * np.sqrt(result.chi2 / result.dof)
        error = {name: np.hypot(error[name], e) * within for name, e in zip(result.names, own) if name in error}
    off = {name: np.log(values(result)[name] / values(control)[name]) / error[name] for name in names}
    assert all(abs(v) < 1.0 for v in off.values()), off


def quiet_and_near(mistake):
    """Fails unless `mistake` runs without a word (every warning an error) to a result whose T and n_e lie within 4 of
    their errors scaled by sqrt(chi2/dof), and PULL more, of the truth, as tests/right_fit.py judges a right input
    (chi2/dof, far above 1, shows the misfit), with no flag."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        found = mistake()
    result, plasma = found if isinstance(found, tuple) else (found, truth.PLASMA)
    assert result.success and result.on_bound == [] and result.flags == [], (result.on_bound, result.flags)
    error = standard_errors(result)[0][:2] * np.sqrt(result.chi2 / result.dof)
    for k, (name, known) in enumerate(zip(["temperature", "electron_density"], plasma)):
        off = np.log(values(result)[name] / known)
        assert abs(off) < 4.0 * error[k] + PULL[name], (name, off, error[k])


@pytest.mark.parametrize("case", ROWS)
def test_a_mistake_with_fit_gives_the_truth_or_is_named(demo_db, in_a_process, case):
    """The guide's steps after the mistake of `case` give the truth, as near as on the right input (the first
    spectrum, on a window of the same pixels and instrument), or the words of ROWS that name the mistake, warned or
    refused: before, fit took the sigmas and the weight without a word, fitted air wavelengths within a FWHM of the
    shift, ran on at max_nfev NaN or 1e-300, ended at once as success at ftol 1, summed a soft loss as chi2, and
    standard_errors, undetermined, summary and row never returned on a jac with inf. A right input passes without a
    word (QUIET), or flagged where the result's numbers are not the truth's (a calibration's offset)."""
    mistake, expected = ROWS[case]
    if expected == TRUTH:
        control = None if case.startswith("right input") else fitted()
        found = mistake()
        result, plasma = found if isinstance(found, tuple) else (found, truth.PLASMA)
        near_the_truth(result, control, plasma)
    elif expected == QUIET:
        quiet_and_near(mistake)
    elif expected == JUDGED:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            right_fit.judged(*mistake(), most=1.5)
    elif expected in (AS_RIGHT, AS_RIGHT_OR_NAMED, NEAR_RIGHT_OR_NAMED):
        as_right(mistake, expected != AS_RIGHT, 3.0 if expected == NEAR_RIGHT_OR_NAMED else None)
    elif expected == SILENT:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            mistake()
    elif expected[0] == "notes":  # the fit's result notes it, with the value read (a right input can read so too)
        found = mistake()
        result = found[0] if isinstance(found, tuple) else found
        assert any(re.search(expected[1], note) for note in result.notes), result.notes
    elif case in HUNG:
        assert re.match("ValueError: " + expected[1], in_a_process[case]), in_a_process[case]
    elif expected[0] == "warns":
        with pytest.warns(UserWarning, match=expected[1]):
            mistake()
    else:
        with pytest.raises(ValueError, match=expected[1]):
            mistake()
