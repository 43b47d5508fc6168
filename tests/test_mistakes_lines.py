"""The mistakes users make with the known lines they recalibrate on (`recalibrate`, by `peak_centre`, the guide's
section 4): a known line given in air, a line the spectrum does not show, a line off the spectrum, a known wavelength
5 pixels off its line, two known lines swapped in name. Each row records the soil of tests/truth.py on its vacuum axis
shifted by a known offset, recalibrates that axis on its known lines as the user gives them, and asserts the vacuum
axis (as near as the same step reaches it on the right lines) or the words that name the mistake."""

import contextlib
import io

import numpy as np
import pytest

import truth
from corvane_measured import recalibrate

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
        r"pixel \d+, 285.3[12]\d* nm, \d+ pixels from near. Is near in air\? Read as air it is 285.2964 nm in vacuum "
        r"\(air_to_vacuum\), at that top: give the line's vacuum wavelength. Else, if that is the line meant, "
        r"pixels=\d+ would reach it",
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
        r"^recalibrate: Mg II 279.635: peak_centre: the highest pixel within 4 pixels of 279.635218 nm .* 5 pixels "
        r"from near. .*[Ii]f that is the line meant, pixels=5 would reach it",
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
