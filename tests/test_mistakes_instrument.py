"""The mistakes users make choosing the instrument from isolated lines (`isolated`, `voigt_lines`, `voigt_fwhm`, the
guide's section 6): the counts given as the noise, candidates from a table of air wavelengths (or an axis left in
air), an instrument's width held as its FWHM for sigma or in pixels for nm, a line clipped by the detector. Each row
records the soil of tests/truth.py (three spectra summed, the noise sqrt(g y)), makes one mistake, and asserts the
instrument's width (as near as the same call reaches it on the right input), or the words of a refusal, a flag or a
verdict that name the mistake. (A FWHM given for sigma to voigt_fwhm alone is not told: a number cannot show it;
voigt_lines tells it where the width is held against lines.)"""

import contextlib
import io
import re

import numpy as np
import pytest

import truth
from corvane_measured import isolated, voigt_fwhm, voigt_lines

FWHM = voigt_fwhm(*truth.INSTRUMENT)  # nm: the instrument's, 0.0426 nm, 4.3 pixels
INSTRUMENT = dict(zip(["sigma", "gamma"], truth.INSTRUMENT))  # held by name
PIXEL = 0.01  # nm: truth's axis
NEAR = 0.1  # the known lines come out 0.0445 to 0.0454 nm wide on the right input: the instrument, and the plasma's
HELD_WIDER = r"widths held wider than the lines \(FWHM [0-9.]+ pixels, where the lines fitted free are 4\.\d\): a FWHM"
HELD_WIDER += r" given for sigma, or a width in pixels\? Hold widths in nm, sigma the Gaussian's standard deviation"
AIR = r"y's lines sit 0\.08\d\d nm to the red of {} of the {} {}, and at 0: the shift between air and vacuum "
AIR += r"wavelengths there\. {} in air\? Give vacuum wavelengths \(air_to_vacuum\)"
COUNTS = r"The noise given is [12] times y at the median pixel, as large as the counts themselves, and y's pixels "
COUNTS += r"scatter 0\.0\d+ times it: give y's 1-sigma noise, sqrt\(g y\) from noise\(counts, quiet\)"
CLIPPED = r"voigt_lines: y stands at its highest value, {}, the full scale of a \d\d-bit converter, at \d+ "
CLIPPED += r"neighbouring pixels, .*: a flat top at one value is a line clipped by the detector \(saturated\)"


def in_air(known):
    """The known lines as a table of air wavelengths gives them: 0.082 to 0.085 nm short of the vacuum ones."""
    return {name: float(truth.to_air(nm)) for name, nm in known.items()}


def widths_near(found):
    """Each line's FWHM, from the widths voigt_lines or isolated gives, within NEAR of the instrument's."""
    shapes = found.values() if isinstance(found, dict) else [found[:2]]
    return all(abs(voigt_fwhm(*shape) / FWHM - 1.0) < NEAR for shape in shapes)


# Each row: the call, of the recorded y (three spectra summed), its noise sqrt(g y) and the known lines
# ({name: vacuum nm}), and what it must give: the instrument's width (True), or words that name the mistake, matched
# in the refusal, the flags or what it printed.
CASES = {
    "isolated on the known lines": (lambda y, s, known: isolated(truth.VACUUM, y, known, s), True),
    "voigt_lines on the known lines": (lambda y, s, known: voigt_lines(truth.VACUUM, y, list(known.values()), s), True),
    "voigt_lines, the instrument's widths held": (
        lambda y, s, known: voigt_lines(truth.VACUUM, y, list(known.values()), s, **INSTRUMENT),
        True,
    ),
    "voigt_fwhm, widths in pixels": (lambda y, s, known: voigt_fwhm(*np.array(truth.INSTRUMENT) / PIXEL) * PIXEL, True),
    # the noise: the counts, or their mean, given for sqrt(g y)
    "isolated, the counts as the noise": (lambda y, s, known: isolated(truth.VACUUM, y, known, y), COUNTS),
    "isolated, the mean counts as the noise": (lambda y, s, known: isolated(truth.VACUUM, y, known, y.mean()), COUNTS),
    "voigt_lines, the counts as the noise": (  # the flag named it before
        lambda y, s, known: voigt_lines(truth.VACUUM, y, list(known.values()), y),
        r"with pixels that scatter 0\.014 times the noise given \(sqrt\(g y\)\)",
    ),
    # the noise: g, or the variance g y, given for sqrt(g y) (s ** 2 / y is g; y alone reads 110 and 0.056 times)
    "voigt_lines, g as the noise": (
        lambda y, s, known: voigt_lines(truth.VACUUM, y, list(known.values()), s**2 / y),
        r"with pixels that scatter 1\.1e\+02 times the noise given \(sqrt\(g y\)\)",
    ),
    "voigt_lines, g as the noise, the instrument's widths held": (  # read on the residual of the lines fitted free
        lambda y, s, known: voigt_lines(truth.VACUUM, y, list(known.values()), s**2 / y, **INSTRUMENT),
        r"with pixels that scatter 1\.1e\+02 times the noise given \(sqrt\(g y\)\)",
    ),
    "isolated, g as the noise": (
        lambda y, s, known: isolated(truth.VACUUM, y, known, s**2 / y),
        r"(?s)^isolated: no line of the 4 given passed.*with pixels that scatter 1\.1e\+02 times the noise given",
    ),
    "voigt_lines, the variance g y as the noise": (
        lambda y, s, known: voigt_lines(truth.VACUUM, y, list(known.values()), s**2),
        r"with pixels that scatter 0\.056 times the noise given \(sqrt\(g y\)\)",
    ),
    # candidates from a table of air wavelengths, on the vacuum axis
    "isolated, the lines in air": (  # before: "no line of the 4 given passed ..."
        lambda y, s, known: isolated(truth.VACUUM, y, in_air(known), s),
        "^isolated: " + AIR.format(4, 4, "lines", "Lines"),
    ),
    "voigt_lines, the lines in air": (
        lambda y, s, known: voigt_lines(truth.VACUUM, y, in_air(known)["Mg I 285.296"], s),
        AIR.format(1, 1, "centres", "Centres"),
    ),
    "isolated, the axis left in air": (  # the vacuum lines 0.08 nm to the blue of their lines on it
        lambda y, s, known: isolated(truth.to_air(truth.VACUUM), y, known, s),
        r"^isolated: y's lines sit 0\.08\d\d nm to the blue of 4 of the 4 lines, and at 0: .* wl in air\? Convert it "
        r"with air_to_vacuum, then recalibrate on known lines",
    ),
    # the instrument's width held as users misread it: its FWHM for sigma, its FWHM in pixels for nm
    "voigt_lines, the FWHM held as sigma": (
        lambda y, s, known: voigt_lines(truth.VACUUM, y, list(known.values()), s, sigma=FWHM),
        HELD_WIDER,
    ),
    "voigt_lines, the FWHM held as sigma, gamma at 0": (
        lambda y, s, known: voigt_lines(truth.VACUUM, y, list(known.values()), s, sigma=FWHM, gamma=0.0),
        HELD_WIDER,
    ),
    "voigt_lines, a width held in pixels": (
        lambda y, s, known: voigt_lines(truth.VACUUM, y, known["Mg I 285.296"], s, sigma=FWHM / PIXEL, gamma=0.0),
        HELD_WIDER,
    ),
    "isolated, the FWHM held as sigma": (
        lambda y, s, known: isolated(truth.VACUUM, y, known, s, sigma=FWHM, gamma=0.0),
        HELD_WIDER,
    ),
    # a line clipped by the detector
    "voigt_lines, a line clipped at 65,535": (
        lambda y, s, known: voigt_lines(truth.VACUUM, np.minimum(y, 65535.0), list(known.values()), s),
        CLIPPED.format(65535),
    ),
    "isolated, lines clipped at 16,383": (
        lambda y, s, known: isolated(truth.VACUUM, np.minimum(y, 16383.0), known, s),
        r"isolated: Mg II 279.635: " + CLIPPED.format(16383),
    ),
}


@pytest.mark.parametrize("case", CASES)
def test_the_instrument_is_measured_or_the_mistake_named(demo_db, case):
    call, expected = CASES[case]
    data = truth.measured()
    y = data.counts.sum(axis=1)
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        try:
            found, words = call(y, np.sqrt(data.g * y), data.known), ""
        except ValueError as refusal:
            found, words = None, str(refusal)
    flags = found[5] if isinstance(found, tuple) else []
    words = "\n".join([words, *flags, printed.getvalue()])
    if expected is True:
        assert found is not None and not flags, words
        assert widths_near(found) if not np.isscalar(found) else found == pytest.approx(FWHM, rel=1e-12)
    else:
        assert (found is None or flags) and re.search(expected, words), words
