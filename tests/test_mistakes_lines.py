"""The mistakes users make with the known lines they recalibrate on (`recalibrate`, by `peak_centre`, the guide's
section 4): a known line given in air, a line the spectrum does not show, a line off the spectrum, a known wavelength
5 pixels off its line, two known lines swapped in name, an axis left in air. Each row records the soil of
tests/truth.py on its vacuum axis shifted by a known offset, recalibrates that axis on its known lines as the user
gives them, and asserts the vacuum axis (as near as the same step reaches it on the right lines) or the words that
name the mistake. Then lines clipped by the detector (saturated), which `peak_centre`, `recalibrate` and `fit` refuse:
their tops, and so their centres and heights, are lost."""

import contextlib
import io
import re
import warnings

import numpy as np
import pytest

import _corvane
import truth
from corvane_measured import fit, peak_centre, recalibrate

SHIFT = 0.02  # nm: the recorded axis lies 2 pixels to the red of the true one
NEAR = 0.001  # nm: a tenth of a pixel; on the right lines the recalibrated axis lies within 0.0002 nm of the truth


def swapped(known):
    """The first two of `known` with their names swapped."""
    (a, nm_a), (b, nm_b), *rest = known.items()
    return {a: nm_b, b: nm_a, **dict(rest)}


# Each row: the recorded axis's offset from the vacuum one (nm), the known lines as the user gives them, the options
# of recalibrate, and what it must give: the vacuum axis (None) or a refusal naming the mistake.
CASES = {
    "the known lines of the window": (SHIFT, lambda known: known, {}, None),
    "two known lines swapped in name": (SHIFT, swapped, {}, None),
    "a known line given in air": (  # before: "no peak within 4 pixels of 285.2126... nm: ln y there has no top"
        SHIFT,
        lambda known: known | {"Mg I 285.296": float(truth.to_air(285.296414))},
        {},
        r"^recalibrate: Mg I 285.296: peak_centre: the highest pixel within 4 pixels of 285.2126\d* nm "
        r"\(pixel \d+, [0-9.]+ nm\) lies at the edge of that search, and y rises on past it to a line's top at "
        r"pixel \d+, 285.3[12]\d* nm, \d+ pixels from near. Is near in air \(read as air it is 285.2964 nm in "
        r"vacuum, air_to_vacuum, at that top\), or wl converted to vacuum twice\? Give the line's vacuum wavelength, "
        r"or convert the air once. Else, if that is the line meant, pixels=\d+ would reach it",
    ),
    "a line the spectrum does not show": (
        SHIFT,
        lambda known: known | {"Fe II 283.392": 283.391937},
        {},
        r"^recalibrate: Fe II 283.392: peak_centre: the peak near 283.391937 nm \(pixel \d+, [0-9.]+ nm\) stands "
        r"[0-9.]+ above the pixels around it, [0-9.]+ times the noise of y's pixels there .*: not told from the noise",
    ),
    "a line off the spectrum": (
        SHIFT,
        lambda known: known | {"Si I 390.663": 390.662732},
        {},
        r"^recalibrate: Si I 390.663: peak_centre: the centre 390.662732 nm is not on the spectrum \(278.0200 to "
        r"290.0200 nm\)$",
    ),
    "a known wavelength 5 pixels off its line": (  # before: "... stands 0 above the pixels around it ... noise"
        SHIFT,
        lambda known: known | {"Si I 288.242": 288.242228 - 0.035},  # 3.5 pixels below, on an axis 2 to the red
        {},
        r"^recalibrate: Si I 288.242: peak_centre: the highest pixel within 4 pixels of 288.207228 nm "
        r"\(pixel \d+, 288.2\d+ nm\) lies at the edge of that search, and y rises on past it to a line's top at "
        r"pixel \d+, 288.26\d+ nm, 5 pixels from near. If that is the line meant, pixels=5 would reach it \(or a near "
        r"nearer to it\)$",
    ),
    "an axis 5.5 pixels off": (  # before: "... stands 0 above the pixels around it ... not told from the noise"
        0.055,
        lambda known: known,
        {},
        r"^recalibrate: Mg II 279.635: peak_centre: the highest pixel within 4 pixels of 279.635218 nm .* 6 pixels "
        r"from near. If that is the line meant, pixels=6 would reach it",  # its top at pixel 164, near's nearest 158
    ),
    # Mg I 285.296's top at pixel 730, near at 734.2 on the axis 4.56 pixels to the blue: within 4 pixels of the
    # pixel nearest near. Before, the search ran from the pixel above near, 3 pixels to the blue and 5 to the red.
    "a line 4 pixels to the blue of the pixel nearest its wavelength": (  # before: "5 pixels from near ... pixels=5"
        -0.0456,
        lambda known: {"Mg I 285.296": known["Mg I 285.296"]},
        {},
        None,
    ),
    "the axis in air, air_to_vacuum skipped": (  # before: pixels=8 (then 9 ...) asked, without a word of air
        truth.to_air(truth.VACUUM) - truth.VACUUM,
        lambda known: known,
        {},
        r"^recalibrate: Mg II 279.635: peak_centre: .* to a line's top at pixel 164, 279.5576 nm, 8 pixels from near. "
        r"Is wl in air\? near's line lies at 279.5528 nm in air, at that top: convert wl with air_to_vacuum, then "
        r"recalibrate. Else, if that is the line meant, pixels=8 would reach it",
    ),
    "an axis 5.5 pixels off, searched 8 pixels": (0.055, lambda known: known, {"pixels": 8}, None),  # before: no pixels
}


@pytest.mark.parametrize("case", CASES)
def test_recalibrate_finds_the_axis_or_names_the_mistake(demo_db, case):
    offset, given, options, expected = CASES[case]
    data = truth.measured()
    recorded, y = data.vacuum + offset, data.counts.sum(axis=1)
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        if expected is None:
            found = recalibrate(recorded, y, given(data.known), **options)
            assert np.abs(found - data.vacuum).max() < NEAR
        else:
            with pytest.raises(ValueError, match=expected):
                recalibrate(recorded, y, given(data.known), **options)
    assert printed.getvalue().endswith(" nm\n") == (expected is None)


MG_II = 279.635218  # vacuum nm: the window's highest line, its top at pixel 164 (37,800 counts above the baseline)


def clipped(data, pixels, at):
    """The spectra of `data` scaled so that the `pixels` highest pixels of Mg II 279.635 lie 3 % above `at` or more
    in the dimmest of them (one more, where the next is within 3 %), and clipped there, as a detector whose counts
    end at `at` records them."""
    line = np.sort(data.mean[150:180].min(axis=1))[::-1]
    return np.minimum(data.counts * (1.03 * at / line[pixels - 1]), at)


def fitted(data, y):
    """fit of y on the truth's vacuum axis, its instrument and plasma, with the noise of its counts."""
    instrument = _corvane.GenericSpectrometer(*truth.INSTRUMENT)
    sigma = np.sqrt(data.g * (1.03 * 65535.0 / 37800.0) * np.maximum(y, 1.0))
    return fit(data.vacuum, y, sigma, instrument, ["temperature", "electron_density"], truth.PLASMA, max_nfev=1)


FLAT = (
    r"y stands at its highest value, {}, at {} neighbouring pixels, {} to {} \([0-9.]+ to [0-9.]+ nm\): a flat top "
    r"at one value is a line clipped by the detector \(saturated\), whose top and centre are lost; "
)

# Each row: the counts as recorded (a function of the truth's data), the step of the guide run on them, and its
# refusal, or None where it must give the truth: the centre of Mg II 279.635 within NEAR, and the fit runs.
SATURATED = {
    "6 pixels at 65,535: peak_centre": (  # before: a centre 1.4 pixels off, unsaid
        lambda d: clipped(d, 5, 65535.0)[:, 0],
        lambda d, y: peak_centre(d.vacuum, y, MG_II),
        "^peak_centre: " + FLAT.format("65535, the full scale of a 16-bit converter", 6, 161, 166),
    ),
    "6 pixels at 65,535: recalibrate on the sum": (  # before: the axis shifted by that centre
        lambda d: clipped(d, 5, 65535.0).sum(axis=1),
        lambda d, y: recalibrate(d.vacuum, y, d.known),
        "^recalibrate: Mg II 279.635: peak_centre: " + FLAT.format(196605, 6, 161, 166) + "record it with less light",
    ),
    "4 pixels at 60,000, full scale less a dark": (  # before: a centre 0.44 pixel off
        lambda d: clipped(d, 3, 60000.0)[:, 1],
        lambda d, y: peak_centre(d.vacuum, y, MG_II),
        "^peak_centre: " + FLAT.format(60000, 4, 162, 165),
    ),
    "2 pixels at 4,095, a 12-bit converter's full scale": (
        lambda d: clipped(d, 2, 4095.0)[:, 2],
        lambda d, y: peak_centre(d.vacuum, y, MG_II),
        "^peak_centre: " + FLAT.format("4095, the full scale of a 12-bit converter", 2, 163, 164),
    ),
    "6 pixels at 16,383: fit": (  # before: success, T 9 % high and n_e 3.5 times the truth
        lambda d: clipped(d, 5, 16383.0)[:, 0],
        fitted,
        "^fit: " + FLAT.format("16383, the full scale of a 14-bit converter", 6, 161, 166) + "record it with less "
        r"light, or leave that line out \(weight 0 over it and its wings\)$",
    ),
    "none: counts up to 57,000, none clipped": (lambda d: 1.5 * d.counts[:, 0], None, None),
    "none: a line clipped elsewhere, the line sought whole": (  # Mg II 279.635 only is clipped
        lambda d: clipped(d, 3, 65535.0)[:, 0],
        lambda d, y: peak_centre(d.vacuum, y, 285.296414),
        None,
    ),
}


@pytest.mark.parametrize("case", SATURATED)
def test_a_line_clipped_by_the_detector_is_refused(demo_db, case):
    recorded, step, expected = SATURATED[case]
    data = truth.measured()
    y = recorded(data)
    with contextlib.redirect_stdout(io.StringIO()):
        if expected is not None:
            with pytest.raises(ValueError, match=expected):
                step(data, y)
        elif step is None:  # the right counts, scaled: the centre and the fit's input checks pass
            assert abs(peak_centre(data.vacuum, y, MG_II) - MG_II) < NEAR
            assert fitted(data, y).nfev >= 1
        else:
            assert abs(step(data, y) - 285.296414) < NEAR


COARSE = np.arange(278.0, 290.0, 0.025)  # vacuum nm: pixels of 0.025 nm, on which air and vacuum lie 3.3 pixels apart

# The axis recorded on COARSE pixels (a function of the truth's data), and the words of recalibrate's warning, or
# None where it must say nothing. Each axis comes out recalibrated: within the shift's change over the window of
# the truth, 0.002 nm, where the lines sit 0.08 nm off.
SHIFTED = {
    "the axis in air, 3.3 pixels off": (  # before: recalibrated without a word
        lambda d: d.air,
        r"^recalibrate: the known lines peak 0.08\d+ to 0.08\d+ nm to the blue of their wavelengths, each within a "
        r"quarter of the 0.0824 to 0.0845 nm \(3.3 pixels or more\) by which air wavelengths fall short of vacuum ones "
        r"there: is wl in air\? Convert it with air_to_vacuum, then recalibrate",
    ),
    "the axis converted to vacuum twice": (
        lambda d: d.vacuum * truth.refractive_index(d.vacuum),
        r"^recalibrate: the known lines peak 0.0\d+ to 0.08\d+ nm to the red .*: wl converted to vacuum twice\? "
        r"Convert the air once",
    ),
    "none: the vacuum axis": (lambda d: d.vacuum, None),
}


@pytest.mark.parametrize("case", SHIFTED)
def test_recalibrate_names_offsets_of_the_shift_between_air_and_vacuum(demo_db, case):
    recorded, expected = SHIFTED[case]
    data = truth.measured(x=COARSE)
    with contextlib.redirect_stdout(io.StringIO()), warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        found = recalibrate(recorded(data), data.counts.sum(axis=1), data.known)
    assert np.abs(found - data.vacuum).max() < 0.003
    words = [str(w.message) for w in said if issubclass(w.category, UserWarning)]
    assert (words == []) if expected is None else (len(words) == 1 and re.match(expected, words[0])), words


# Two lines of one height merged: Fe I 305.834 and 305.998 nm (vacuum), 16 pixels apart, through a Gaussian
# instrument of FWHM 0.18 nm on pixels of 0.01 nm, their sum a hump flat within the noise over 20 pixels. Before,
# the highest pixel near 305.834 nm was a top of the noise on that hump, and the parabola through the hump's 41
# pixels peaked 8 pixels from it, searched 5 pixels either side: a centre outside the search, unsaid, and recalibrate
# shifted the axis by it. Through an instrument of FWHM 0.1 nm the two stand apart.
FE_I = {"Fe I 305.834": 305.8335, "Fe I 305.998": 305.9975}
MERGED_AXIS = np.arange(304.5, 307.5, 0.01)


def merged(fwhm):
    """The soil of tests/truth.py around FE_I through a Gaussian instrument of that FWHM (nm), 3 spectra."""
    return truth.measured(x=MERGED_AXIS, instrument=(fwhm / (2.0 * np.sqrt(2.0 * np.log(2.0))), 0.0))


OUTSIDE = r"peak_centre: the centre found near 305.8335 nm, 305.9\d+ nm, lies [78]\.\d pixels to the red of the pixel "
OUTSIDE += r"nearest near \(305.8300 nm\), beyond the 5 pixels searched either side: y stays within 5 times its noise "
OUTSIDE += r"of its highest pixel over \d+ pixels there \(.*\), a flat top that lines merged into \(a blend\)"

# Each row: the instrument's FWHM (nm), the step (a function of the data and the summed counts), and its refusal, or
# None where each line's centre must come out within 0.3 pixel of its wavelength.
MERGED = {
    "two lines merged into a flat top: peak_centre": (
        0.18,
        lambda d, y: peak_centre(d.vacuum, y, FE_I["Fe I 305.834"], 5),
        "^" + OUTSIDE,
    ),
    "two lines merged into a flat top: recalibrate": (  # before: the axis shifted by 8 and -3 pixels, unsaid
        0.18,
        lambda d, y: recalibrate(d.vacuum, y, FE_I, pixels=5),
        "^recalibrate: Fe I 305.834: " + OUTSIDE,
    ),
    "none: the two lines apart": (0.1, lambda d, y: recalibrate(d.vacuum, y, FE_I, pixels=5), None),
}


@pytest.mark.parametrize("case", MERGED)
def test_a_centre_outside_the_search_is_refused(demo_db, case):
    fwhm, step, expected = MERGED[case]
    data = merged(fwhm)
    y = data.counts.sum(axis=1)
    with contextlib.redirect_stdout(io.StringIO()):
        if expected is not None:
            with pytest.raises(ValueError, match=expected):
                step(data, y)
            return
        found = step(data, y)
    for nm in FE_I.values():
        assert abs(peak_centre(data.vacuum, y, nm, 5) - nm) < 0.3 * 0.01
        assert np.abs(found - data.vacuum).max() < 0.3 * 0.01


# A low-resolution spectrum: pixels of 0.136 nm, the soil through a Gaussian instrument of FWHM 0.3 nm, the axis 0.05
# nm (0.37 pixel) to the red. The known lines chosen from a table as for a fine spectrometer: at this resolution
# three are blends, which peak 2.4 to 3.7 pixels off their wavelengths. Before, recalibrate shifted the axis by
# those offsets, unsaid.
LOW_AXIS = np.arange(245.0, 300.0, 0.136)
LOW_SHIFT = 0.05
BLENDED = {
    "Si I 251.996": 251.996, "Fe II 262.645": 262.6451, "Mg II 279.160": 279.160002, "Mg I 285.296": 285.296414,
    "Si I 288.242": 288.242228,
}  # fmt: skip
ALONE = {
    "Si I 250.765": 250.765221, "Si I 251.687": 251.686936, "Mg II 279.635": 279.635218, "Mg I 285.296": 285.296414,
    "Si I 288.242": 288.242228,
}  # fmt: skip

# Each row: the known lines, and the words of recalibrate's warning, or None where it must say nothing and put each
# known line on its wavelength to 0.3 pixel.
LOW = {
    "three blends among five known lines": (
        BLENDED,
        r"^recalibrate: the offsets of neighbouring known lines differ by more than one calibration's can, beyond 5 "
        r"times their errors, 3 pixels and 2 % of the pixels between them: Si I 251.996 and Fe II 262.645 \(-2.\d and "
        r"\+4.\d pixels, 78 pixels apart\); Mg II 279.160 and Mg I 285.296 \(\+4.\d and \+0.\d pixels, 45 pixels "
        r"apart\)\. A line blended with another at this resolution",
    ),
    "none: five lines alone": (ALONE, None),
}


@pytest.mark.parametrize("case", LOW)
def test_recalibrate_names_offsets_no_calibration_gives(demo_db, case):
    known, expected = LOW[case]
    data = truth.measured(x=LOW_AXIS, instrument=(0.3 / (2.0 * np.sqrt(2.0 * np.log(2.0))), 0.0))
    with contextlib.redirect_stdout(io.StringIO()), warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        found = recalibrate(data.vacuum + LOW_SHIFT, data.counts.sum(axis=1), known, pixels=5)
    words = [str(w.message) for w in said if issubclass(w.category, UserWarning)]
    if expected is not None:
        assert len(words) == 1 and re.match(expected, words[0]), words
        return
    assert words == []
    for nm in known.values():
        k = np.argmin(np.abs(data.vacuum - nm))
        assert abs(found[k] - data.vacuum[k]) < 0.3 * 0.136, nm
