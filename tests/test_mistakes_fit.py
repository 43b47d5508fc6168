"""The mistakes users make with the guide's `fit` and with what reads its result (standard_errors, undetermined,
summary, row), a row each, on spectra of known truth (truth.py): each row records the soil, makes one mistake, runs
the guide's steps (noise, fit, then what reads the fit) and asserts the truth, as near as the same steps reach it on
the right input, or the words that name the mistake. The rows whose call never returned run in a process of their
own, which a hang cannot keep."""

import functools
import json
import re
import subprocess

import numpy as np
import pytest

import _corvane
import truth
from corvane_measured import RATIOS, air_to_vacuum, fit, noise, row, standard_errors, summary, undetermined, values
from fresh_interpreter import run_script

FREE = ["temperature", "electron_density", "length", "Mg", "Si"]
START = (1e4, 1e23, 1e-3)  # the guide's start: T in K, n_e in m^-3, length in m
FINE = np.linspace(279.0, 289.0, 501)  # 0.02 nm pixels: Mg II 279.6 and 280.4, Mg I 285.3, Si I 288.2
COARSE = np.arange(276.0, 292.0, 0.084)  # 0.084 nm pixels, as a compact spectrometer's
WIDE = (0.0251, 0.0276)  # the instrument's Gaussian sigma and Lorentzian HWHM (nm): a FWHM of 0.094 nm
DENSE = np.arange(248.0, 262.0, 0.1)  # 0.1 nm pixels over a window where Fe and Si lines fill most pixels
DENSER = (0.0533, 0.0586)  # an instrument of FWHM 0.2 nm: through it, lines leave under a quarter of DENSE's pixels
DENSE_FREE = ["temperature", "electron_density", "length", "Si"]  # the window shows no Mg line
COARSER = np.arange(248.0, 262.0, 0.15)  # 0.15 nm pixels, where the air shift (0.077 nm) is half a pixel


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


TRUTH = "the truth"
AIR = r"fit: y's lines sit 0\.08\d\d nm \(.* pixels\) to the blue of the model's on x .*, near the 0\.08\d\d nm "
AIR += r"by which air wavelengths fall short of vacuum ones there: x holds air wavelengths\? Convert them with "
AIR += r"air_to_vacuum, then recalibrate on known lines$"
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
    "sigma a tenth of y's noise, lines in most pixels": (
        lambda: fitted(DENSE, DENSER, g=0.4, free=DENSE_FREE, sigma=lambda d: d.sigmas[:, 0] / 10.0),
        ("warns", r"fit: y's pixels scatter \S+ times the sigma given, .*: sigma lies far below y's noise: is it g,"),
    ),
    "sigma the counts, lines in most pixels": (
        lambda: fitted(DENSE, DENSER, g=0.4, free=DENSE_FREE, sigma=lambda d: d.counts[:, 0]),
        ("warns", ABOVE),
    ),
    "sigma g, lines in most pixels": (
        lambda: fitted(DENSE, DENSER, g=0.4, free=DENSE_FREE, sigma=lambda d: d.g_read),
        ("warns", r"fit: y's pixels scatter \S+ times the sigma given, .*: sigma lies far below y's noise: is it g,"),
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
    # success at 94 to 123 times the n_e
    "air wavelengths, FWHM 0.094 nm": (lambda: fitted(instrument=WIDE, axis=lambda d: d.air), ("refuses", AIR)),
    "air wavelengths, 0.084 nm pixels": (lambda: fitted(COARSE, WIDE, axis=lambda d: d.air), ("refuses", AIR)),
    "vacuum wavelengths converted again, 0.084 nm pixels": (
        lambda: fitted(COARSE, WIDE, axis=lambda d: air_to_vacuum(d.vacuum)),
        ("refuses", r"fit: y's lines sit 0\.08\d\d nm .* to the red .*: x converted to vacuum twice \(vacuum wave"),
    ),
    "air wavelengths, the guide's instrument": (
        lambda: fitted(axis=lambda d: d.air),
        ("refuses", r"fit: y's lines sit 0\.08\d\d nm .* to the blue .*farther than a line's FWHM .*air_to_vacuum"),
    ),
    "vacuum wavelengths 0.3 pixel off, 0.15 nm pixels": (
        lambda: fitted(COARSER, DENSER, axis=lambda d: d.vacuum + 0.3 * 0.15, free=DENSE_FREE),
        (
            "refuses",
            r"fit: y's lines sit 0\.0\d+ nm \(0\.\d pixels\) to the red .*, but within half a pixel, where "
            r"a calibration's offset puts them as well: recalibrate x on known lines \(recalibrate\)",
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


def near_the_truth(result, control=None):
    """Fails unless result's T, n_e, length and ratios lie within 4 of their 1-sigma errors (scaled by
    sqrt(chi2/dof)) of the truth, and within 1 of `control`'s values (a result of the right input), and chi2/dof
    within 4 of its standard deviations, sqrt(2 / dof), of 1."""
    misfit = result.chi2 / result.dof
    assert result.success and result.on_bound == [] and abs(misfit - 1.0) < 4.0 * np.sqrt(2.0 / result.dof), misfit
    known = dict(zip(["temperature", "electron_density", "length"], truth.PLASMA)) | RATIOS
    free = result.names
    error = standard_errors(result)[0][: len(free)] * np.sqrt(result.chi2 / result.dof)
    found = np.array([values(result)[name] for name in free])
    off = np.log(found / [known[name] for name in free])
    assert np.all(np.abs(off) < 4.0 * error), dict(zip(free, zip(off, error)))
    if control is not None:
        moved = np.log(found / [values(control)[name] for name in free])
        assert np.all(np.abs(moved) < error), dict(zip(free, zip(moved, error)))
    assert "not determined" not in summary(result), summary(result)


@pytest.mark.parametrize("case", ROWS)
def test_a_mistake_with_fit_gives_the_truth_or_is_named(demo_db, in_a_process, case):
    """The guide's steps after the mistake of `case` give the truth, as near as on the right input (the first
    spectrum, on a window of the same pixels and instrument), or the words of ROWS that name the mistake, warned or
    refused: before, fit took the sigmas and the weight without a word, fitted air wavelengths within a FWHM of the
    shift, ran on at max_nfev NaN or 1e-300, ended at once as success at ftol 1, summed a soft loss as chi2, and
    standard_errors, undetermined, summary and row never returned on a jac with inf."""
    mistake, expected = ROWS[case]
    if expected == TRUTH:
        control = None if case.startswith("right input") else fitted()
        near_the_truth(mistake(), control)
    elif case in HUNG:
        assert re.match("ValueError: " + expected[1], in_a_process[case]), in_a_process[case]
    elif expected[0] == "warns":
        with pytest.warns(UserWarning, match=expected[1]):
            mistake()
    else:
        with pytest.raises(ValueError, match=expected[1]):
            mistake()
