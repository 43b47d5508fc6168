"""The guide's helpers that make the wavelength axis (`ascending`, `air_to_vacuum`, `peak_centre`, `recalibrate`) and
those that read a line's width and the line file (`voigt_fwhm`, `doppler_sigma`, `stark_fwhm`, `database_line`,
`optical_depth`, `saha_boltzmann_temperature`), from corvane_measured, which the page imports: each case where one
returned something wrong without a word or ended in another library's words, and each helper's promise tried with
the inputs users get wrong (Hypothesis, with the kit of promises.py)."""

import contextlib
import csv
import io
import os
import re

import numpy as np
import pytest
from hypothesis import HealthCheck, assume, example, given, settings
from hypothesis import strategies as st
from scipy import constants
from scipy.optimize import brentq
from scipy.special import voigt_profile

from corvane_measured import (
    air_to_vacuum,
    ascending,
    database_line,
    doppler_sigma,
    optical_depth,
    peak_centre,
    read,
    recalibrate,
    saha_boltzmann_temperature,
    stark_fwhm,
    voigt_fwhm,
)
from promises import axes, finite, kept, printed_by, spoiled_arguments
from test_docs import ROOT
from test_guide_helpers import page_functions

# NumPy and SciPy only, no native code of the module but the load of the demo database that database_line checks its
# rows against: the sanitizer pass leaves them out.
pytestmark = pytest.mark.slow

MEASURED = ("demo/measured/soil_spectra_249-291nm.csv", "demo/measured/soil_spectra_385-400nm.csv")  # the page's
FWHM_PER_SIGMA = 2.0 * np.sqrt(2.0 * np.log(2.0))


def refused(match, call, *args, **options):
    """call(*args, **options) refuses with a ValueError matching `match`, and prints nothing."""
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed), pytest.raises(ValueError, match=match):
        call(*args, **options)
    assert printed.getvalue() == "", printed.getvalue()


def measured(k):
    """The page's file k as read: the air wavelengths of its echelle orders end to end, and the counts."""
    return read(os.path.join(ROOT, MEASURED[k]))


def line_file():
    """The demo database's line file, as the page reads it."""
    with open(os.path.join(ROOT, "demo/database/lines_processed_all.csv"), newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


ROWS = line_file()


def ion_rows(element, stage):
    """The rows of one ion, in the file's order."""
    return [row for row in ROWS if (row["element"], row["sp_num"]) == (element, str(stage))]


def line_row(element, stage, nm):
    """The line file's row of that line (vacuum nm), and its index among its ion's rows."""
    ion = ion_rows(element, stage)
    index = next(k for k, row in enumerate(ion) if abs(float(row["ritz_wl_vac(nm)"]) - nm) < 1e-6)
    return ion[index], index


def refractive_index(vacuum_nm):
    """n of standard air at vacuum wavelengths (nm), by Peck and Reeder (1972), as the page writes it."""
    s2 = (1e3 / np.asarray(vacuum_nm, dtype=float)) ** 2
    return 1.0 + 1e-8 * (8060.51 + 2480990.0 / (132.274 - s2) + 17455.7 / (39.32957 - s2))


# --- ascending ---------------------------------------------------------------------------------------------------


def laid_out(k, layout):
    """The page's file k with its echelle orders laid out otherwise: its air wavelengths and counts."""
    air, counts = measured(k)
    orders = np.split(np.arange(air.size), np.flatnonzero(np.diff(air) <= 0) + 1)
    pixels = np.concatenate(layout(orders))
    return air[pixels], counts[pixels]


# What ascending was given, and its refusal. Before, each returned an axis: of no pixel, one that stepped back, or
# one without the orders that had stepped back farther than they span, with "N joins, ... pixels dropped" printed.
NOT_ORDERS = {
    "orders exported red to blue, each ascending": (  # no pixel: "9 joins, ... 4580 pixels dropped"
        lambda: laid_out(0, lambda orders: orders[::-1]),
        r"ascending: air steps back at pixel 210, 285.7964 nm after 290.9935 nm, by 5.1971 nm, as far as or farther "
        r"than the orders on either side span \(2.0877 and 3.1388 nm\): no overlap of neighbouring orders. The orders "
        r"laid out in another order \(the reddest first, each ascending\?\), or a column that is not wavelengths",
    ),
    "two orders swapped": (  # 726 pixels dropped
        lambda: laid_out(0, lambda orders: [orders[1], orders[0], *orders[2:]]),
        r"ascending: air steps back at pixel 846, 249.0021 nm after 257.9454 nm, by 8.9433 nm, as far as or farther "
        r"than the orders on either side span \(7.3474 and 14.0824 nm\): no overlap",
    ),
    "the reddest order first": (  # 426 pixels dropped
        lambda: laid_out(1, lambda orders: [orders[-1], *orders[:-1]]),
        r"ascending: air steps back at pixel 202, 385.0031 nm after 399.9941 nm, by 14.9911 nm, .* \(2.7609 and "
        r"0.7512 nm\): no overlap of neighbouring",
    ),
    "an intensity column taken for the wavelength": (  # an axis that steps back, from 2226 joins
        lambda: (measured(0)[1][:, 0], measured(0)[1]),
        r"ascending: air steps back at pixel \d+, [0-9.]+ nm after [0-9.]+ nm \(read from the end: recorded red to "
        r"blue\), by [0-9.]+ nm, .* or a column that is not wavelengths \(counts\?\)",
    ),
    "an intensity column of the violet file": (
        lambda: (measured(1)[1][:, 2], measured(1)[1]),
        r"ascending: air steps back at pixel \d+, .*: no overlap of neighbouring orders",
    ),
    "the pixels shuffled": (
        lambda: tuple(a[np.random.default_rng(0).permutation(len(a))] for a in measured(1)),
        r"ascending: air steps back at pixel \d+, .*: no overlap of neighbouring orders",
    ),
    "one wavelength at every pixel": (
        lambda: (np.full(50, 393.0), np.ones(50)),
        r"ascending: air steps back at pixel 1, 393.0000 nm after 393.0000 nm, by 0.0000 nm",
    ),
}


@pytest.mark.parametrize("case", NOT_ORDERS)
def test_ascending_refuses_an_axis_that_steps_back_farther_than_an_order_spans(case):
    """A join is an overlap of neighbouring orders: a step back shorter than what each of the two orders spans.
    Another is refused, naming the pixel and the wavelengths, before anything is printed."""
    call, match = NOT_ORDERS[case]
    refused(match, ascending, *call())


@st.composite
def echelle(draw):
    """The wavelengths of an echelle spectrometer's orders laid end to end, and the first pixel of each (and the
    end): 2 to 6 orders of 10 to 60 pixels, each ascending in a step of its own (within 20 % of one drawn step), each
    overlapping the next by 0.1 to 5 of its steps."""
    step, start, orders = draw(st.floats(0.005, 0.05)), draw(st.floats(200.0, 800.0)), []
    for _ in range(draw(st.integers(2, 6))):
        own = step * draw(st.floats(0.8, 1.2))
        if orders:
            start = orders[-1][-1] - draw(st.floats(0.1, 5.0)) * own
        orders.append(start + own * np.arange(draw(st.integers(10, 60))))
    return np.concatenate(orders), np.cumsum([0] + [len(order) for order in orders])


def other_order(pixels, edges, rng):
    """The orders laid out with the last first."""
    orders = [pixels[a:b] for a, b in zip(edges[:-1], edges[1:])]
    return np.concatenate([orders[-1], *orders[:-1]])


LAYOUTS = {  # the order of the pixels, given each order's first pixel (and the end)
    "as recorded": lambda pixels, edges, rng: pixels,
    "red to blue": lambda pixels, edges, rng: pixels[::-1],
    "the last order first": other_order,
    "shuffled": lambda pixels, edges, rng: rng.permutation(pixels),
}


@given(drawn=echelle(), layout=st.sampled_from(sorted(LAYOUTS)), seed=st.integers(0, 2**32 - 1))
def test_ascending_returns_an_ascending_axis_with_each_pixels_counts_or_refuses(drawn, layout, seed):
    """Orders that overlap by a few pixels, from blue to red or red to blue: a strictly ascending axis of the pixels
    given, each with its own counts (one column holds each pixel's number), the same either way round, and the same
    words but those of turning it round. Laid out in another order or shuffled: that, or a refusal in its words."""
    air, edges = drawn
    pixels = LAYOUTS[layout](np.arange(air.size), edges, np.random.default_rng(seed))
    counts = np.column_stack([pixels, np.random.default_rng(seed).uniform(0.0, 1e4, air.size)])  # pixel, counts
    found = kept("ascending", lambda: printed_by(ascending, air[pixels], counts), "air")
    assert found is not None or layout not in ("as recorded", "red to blue")
    if found is not None:
        (axis, rows), said = found
        number = rows[:, 0].astype(int)  # each kept pixel's, as recorded
        assert np.all(np.diff(axis) > 0) and np.unique(number).size == number.size
        assert np.array_equal(axis, air[number]) and np.array_equal(rows, counts[np.argsort(pixels)][number])
        assert re.fullmatch(r"(recorded red to blue: turned round; )?\d+ joins,( overlaps of \S+ to \S+ nm,)? \d+ "
                            r"pixels dropped\n", said), said  # fmt: skip
    if layout == "red to blue":
        forward, words = printed_by(ascending, air, counts[::-1])
        assert np.array_equal(forward[0], axis) and np.array_equal(forward[1], rows)
        assert said == "recorded red to blue: turned round; " + words and words.startswith(f"{len(edges) - 2} joins")


@st.composite
def ascending_calls(draw):
    """A correct call of ascending, (air, counts), and one argument spoiled: (name, arguments)."""
    air = draw(echelle())[0]
    counts = np.column_stack([np.arange(air.size), np.linspace(1e3, 2e3, air.size)])  # pixel, counts
    return (air, counts), draw(spoiled_arguments({"air": air, "counts": counts}))


@given(call=ascending_calls())
def test_ascending_keeps_its_promise_given_what_users_get_wrong(call):
    """An axis strictly ascending, of the wavelengths given, each beside its own row of counts, or a refusal in its
    words naming the argument."""
    (air, counts), (name, arguments) = call
    found = kept("ascending", lambda: printed_by(ascending, **arguments)[0], name)
    if found is not None:
        axis, rows = finite(found)
        given_air = np.asarray(arguments["air"], dtype=float)
        assert np.all(np.diff(axis) > 0) and np.isin(axis, given_air).all()
        if name == "air":  # the counts as drawn: their first column numbers the pixels
            assert np.array_equal(axis, given_air[rows[:, 0].astype(int)])
        else:  # the axis as drawn: the pixels it keeps, with the counts given there
            number = printed_by(ascending, air, counts)[0][1][:, 0].astype(int)
            assert np.array_equal(rows, np.asarray(arguments["counts"], dtype=float)[number])


# The page's files with their wavelengths written to fewer decimals (pixels of 0.0086 to 0.0098 nm where 0.01 nm
# repeats, and of 0.0133 nm in the violet file), the orders laid out as recorded or the reddest first: what
# ascending prints, or its refusal. Before, those refused blamed the orders' layout ("air steps back at pixel 192,
# 250.6000 nm after 250.6300 nm, ... the reddest first, each ascending?"; on one decimal, "air steps back at pixel 1,
# 249.0000 nm after 249.0000 nm, by 0.0000 nm").
ROUNDED = (
    r"wavelengths rounded to {} nm \({}\), coarser than the pixels where they repeat \(down to {} nm\), each "
    r"repeat then reads as a join, .*\. Export the wavelengths with 4 decimals or more \(each then within 1 % of a "
    r"pixel of its own\), or rebuild the axis from the spectrometer's calibration of each pixel$"
)
EXPORTS = {
    "the page's file to 2 decimals": (  # 358 pixels repeat the one before: orders of 1 to 9 pixels between them
        0, 2, lambda orders: orders,
        r"^ascending: air repeats a wavelength at 358 of its 4579 steps \(the first at pixel 5, 249.0400 nm twice\) "
        r"and elsewhere rises by whole steps of exactly 0.01 nm: " + ROUNDED.format(0.01, "2 decimals", "0.0086"),
    ),
    "the page's file to 1 decimal": (
        0, 1, lambda orders: orders,
        r"^ascending: air repeats a wavelength at 4155 of its 4579 steps .* exactly 0.1 nm: "
        + ROUNDED.format(0.1, "1 decimal", r"0.00[78]\d"),
    ),
    "the violet file to 1 decimal": (
        1, 1, lambda orders: orders, r"^ascending: air repeats .*" + ROUNDED.format(0.1, "1 decimal", r"0.01[23]\d")
    ),
    "the page's file to 2 decimals, the reddest order first": (  # the layout's refusal: no word of rounding
        0, 2, lambda orders: [orders[-1], *orders[:-1]],
        r"^(?!.*rounded)ascending: air steps back at pixel \d+, .*: no overlap of neighbouring orders",
    ),
    # Right exports: a pixel repeated within an order (where it steps by 0.0006 nm) joins as orders that meet.
    "the page's file to 3 decimals": (0, 3, lambda orders: orders, "10 joins, overlaps of 0.0000 to 0.0320 nm, 31 "),
    "the page's file to 4 decimals": (0, 4, lambda orders: orders, "9 joins, overlaps of 0.0011 to 0.0326 nm, 30 "),
    "the violet file to 2 decimals": (1, 2, lambda orders: orders, "3 joins, overlaps of 0.0600 to 0.1000 nm, 19 "),
}  # fmt: skip


@pytest.mark.parametrize("case", EXPORTS)
def test_ascending_names_wavelengths_rounded_into_repeats_and_passes_right_exports(case):
    """A refusal that repeated wavelengths, rounded coarser than the pixels, make names the rounding and the
    decimals to export; one of the orders' layout stays in its words; a right export passes, as printed."""
    k, decimals, layout, expected = EXPORTS[case]
    air, counts = laid_out(k, layout)
    air = np.round(air, decimals)
    if expected.startswith("^"):
        refused(expected, ascending, air, counts)
    else:
        assert printed_by(ascending, air, counts)[1] == expected + "pixels dropped\n"


# --- air_to_vacuum -------------------------------------------------------------------------------------------------

NOT_AIR_WORDS = r"air wavelengths in nm, finite, from 164 to 2000 \(below 164 nm no formula of air's index holds, "

# What air_to_vacuum was given, and its refusal. Before: 0 ended in ZeroDivisionError, -393 gave -393.11, NaN gave
# NaN, 150 nm a number from a formula whose denominator passes through 0 at 159.5 nm, and the largest float inf
# (now beyond 2000 nm, where tables give vacuum wavelengths).
NOT_AIR = {
    "0 nm": (0.0, r"air_to_vacuum: air_nm is 0.0: " + NOT_AIR_WORDS),
    "-393 nm": (-393.0, r"air_to_vacuum: air_nm is -393.0: " + NOT_AIR_WORDS),
    "NaN": (float("nan"), r"air_to_vacuum: air_nm is nan: " + NOT_AIR_WORDS),
    "150 nm alone": (150.0, r"air_to_vacuum: air_nm is 150.0: " + NOT_AIR_WORDS),
    "150 nm, where no formula holds": (  # the rest converted: what to do with that pixel
        np.array([393.0, 150.0]),
        r"air_to_vacuum: 1 of 2 wavelengths of air_nm lie below 164 nm \(from 150.0000 to 150.0000 nm, the first at "
        r"index 1\), .* keep = air_nm >= 164, then air_to_vacuum\(air_nm\[keep\]\) and counts\[keep\]",
    ),
    "inf in a list": ([393.0, float("inf")], r"air_to_vacuum: air_nm\[1\] is inf \(1 of 2 are not finite and above 0"),
    "the largest float": (
        1.7976931348623157e308,
        r"air_to_vacuum: air_nm is 1.7976931348623157e\+308: " + NOT_AIR_WORDS,
    ),
}


@pytest.mark.parametrize("case", NOT_AIR)
def test_air_to_vacuum_refuses_what_is_no_air_wavelength(case):
    given_nm, match = NOT_AIR[case]
    refused(match, air_to_vacuum, given_nm)


# Each helper given lists where it takes arrays: the same numbers as of arrays, as an array. Before, each ended in
# Python's words ("unsupported operand type(s) for /: 'float' and 'list'", "can't multiply sequence by non-int").
LISTS = {
    "air_to_vacuum": (air_to_vacuum, [[393.3663, 588.995]]),
    "voigt_fwhm": (voigt_fwhm, [[0.02, 0.0226], [0.001, 0.0013]]),
    "voigt_fwhm, a list and a number": (voigt_fwhm, [[0.02, 0.0226], 0.0]),
    "doppler_sigma": (doppler_sigma, [[390.662732, 288.242228], 28.0855]),
    "doppler_sigma, masses and temperatures": (doppler_sigma, [390.662732, [28.0855, 55.845], [9400.0, 1e4]]),
}


@pytest.mark.parametrize("case", LISTS)
def test_the_helpers_take_lists_as_arrays(case):
    helper, lists = LISTS[case]
    found = helper(*lists)
    expected = helper(*map(np.asarray, lists))
    assert isinstance(found, np.ndarray) and np.array_equal(found, expected) and found.shape == (2,)
    one = helper(*(value[1] if isinstance(value, list) else value for value in lists))
    assert np.ndim(one) == 0 and not isinstance(one, np.ndarray) and one == found[1]  # a number in, a number out


@st.composite
def air_calls(draw):
    """Air wavelengths (nm: an axis, or one number), and the call with them spoiled: (name, arguments)."""
    air = draw(st.one_of(axes(), st.floats(200.0, 2000.0)))
    return air, draw(spoiled_arguments({"air_nm": air}))


@given(call=air_calls())
@example(call=(393.3663, ("air_nm", {"air_nm": 1.7976931348623157e308})))  # inf, unsaid
@example(call=(393.3663, ("air_nm", {"air_nm": [393.3663, 588.995]})))  # a list: Python's words
def test_air_to_vacuum_increases_exceeds_its_input_and_inverts_the_refractive_index(call):
    """Each vacuum wavelength is longer than its air wavelength, in the same order, and over the refractive index
    there it gives the air wavelength back, to rounding (3 steps of the iteration reach it from 200 nm); a number
    gives a number, an array or a list an array of its shape. Or a refusal in its words, naming air_nm."""
    air, (_, arguments) = call
    keeps_to_air(air, air_to_vacuum(air))
    found = kept("air_to_vacuum", lambda: air_to_vacuum(arguments["air_nm"]), "air_nm")
    if found is not None:
        keeps_to_air(arguments["air_nm"], found)


def keeps_to_air(air, vacuum):
    """vacuum, air_to_vacuum(air), keeps its promise."""
    air = np.asarray(air, dtype=float)
    assert np.shape(finite(vacuum)) == air.shape and isinstance(vacuum, np.ndarray) == (air.ndim > 0)
    assert np.all(vacuum > air)
    assert np.array_equal(np.argsort(vacuum, axis=None, kind="stable"), np.argsort(air, axis=None, kind="stable"))
    assert np.allclose(vacuum / refractive_index(vacuum), air, rtol=3e-15, atol=0.0)


# --- peak_centre and recalibrate -------------------------------------------------------------------------------

NOT_TOLD = r"not told from the noise, which needs 5 times or more; choose a stronger line, alone$"


def poisson_noise(seed=0, pixels=1000):
    """Pixels of 0.01 nm from 390 nm, and Poisson counts of 1000 on them, no line."""
    return 390.0 + 0.01 * np.arange(pixels), np.random.default_rng(seed).poisson(1000.0, pixels).astype(float)


def test_peak_centre_answers_almost_no_wavelength_on_noise_alone():
    """Poisson noise of 1000 counts, no line: 300 wavelengths, over three draws. Before, it gave 235 centres, up to
    6.3 pixels from the wavelength asked; now none (on noise alone about 1 % pass), and it refuses them as having
    no top or a peak that stands less than 5 noise above the pixels around it."""
    answered, words = 0, set()
    for seed in range(3):
        wl, y = poisson_noise(seed)
        for near in np.linspace(391.0, 399.0, 100):
            try:
                peak_centre(wl, y, near)
                answered += 1
            except ValueError as refusal:
                words.add(re.sub(r"near [0-9.]+ nm \(pixel .*: not told", "...: not told", str(refusal)))
    assert answered <= 3, answered
    assert any(re.search(NOT_TOLD, said) for said in words), words


PLANT_PIXEL = 0.084  # nm: a plant spectrometer's pixels
PLANT_WL = 390.0 + PLANT_PIXEL * np.arange(120)
AL = 394.512235  # Al I, vacuum nm: 0.28 pixel below pixel 54


def plant_lines(*lines, seed=0):
    """Poisson counts of Gaussian lines 2.5 pixels wide, ((place nm, height), ...), on 500 counts, on PLANT_WL."""
    mean = 500.0 + sum(h * np.exp(-4.0 * np.log(2.0) * ((PLANT_WL - p) / (2.5 * PLANT_PIXEL)) ** 2) for p, h in lines)
    return np.random.default_rng(seed).poisson(mean).astype(float)


AL_BESIDE = plant_lines((AL, 2e4), (AL - 0.41, 6e4))  # a line 3 times taller 0.41 nm (5 pixels) to the blue
NEAR = PLANT_WL[60] + 0.3 * PLANT_PIXEL  # 0.3 pixel above pixel 60: the pixel above it, 61, is not the nearest
TWO_TOPS = r"peak_centre: within {} pixels of 394.512235 nm lies a line's top at pixel 54, 394.5360 nm, 0 pixels from "
TWO_TOPS += (
    r"near, and the search leads to another, {}: pixel 49, 394.1160 nm, 5 pixels from near, 2.99 times as high. "
)
TWO_TOPS += r"If the line meant is the nearer, pixels=3 would take it alone; if the farther, {}$"

# The search for a line's highest pixel, and where it leads: (y, near, pixels), and the refusal, or the wavelength
# of the line meant, whose centre peak_centre must give to a quarter of a pixel.
SEARCHES = {
    "Al I 394.512, a line 3 times taller 5 pixels to the blue": (  # before: "pixels=5 would reach it", the other
        (AL_BESIDE, AL, 4),
        TWO_TOPS.format(4, "past its edge", "pixels=5 would reach it"),
    ),
    "Al I 394.512 searched 5 pixels, as that asked": (  # before: 394.1036, the other line's centre, unsaid
        (AL_BESIDE, AL, 5),
        TWO_TOPS.format(5, "higher", r"a near nearer to it \(near=394.1160\)"),
    ),
    "Al I 394.512 searched 3 pixels": ((AL_BESIDE, AL, 3), AL),
    "a line 4 pixels to the blue of the pixel nearest near": (  # before: "5 pixels from near ... pixels=5", refused
        (plant_lines((PLANT_WL[56], 2e4)), NEAR, 4),
        PLANT_WL[56],
    ),
    "a line 5 pixels to the blue of the pixel nearest near": (  # before: "... 6 pixels from near ... pixels=6"
        (plant_lines((PLANT_WL[55], 2e4)), NEAR, 4),
        r"peak_centre: the highest pixel within 4 pixels of 395.0652 nm \(pixel 56, 394.7040 nm\) lies at the edge of "
        r"that search, and y rises on past it to a line's top at pixel 55, 394.6200 nm, 5 pixels from near. If that "
        r"is the line meant, pixels=5 would reach it \(or a near nearer to it\)$",
    ),
}


@pytest.mark.parametrize("case", SEARCHES)
def test_peak_centre_searches_as_far_either_side_and_names_two_tops(case):
    """The search runs `pixels` either side of the pixel nearest near; where it leads past a line's top nearer near
    to another line's, it names both, and what reaches each."""
    (y, near, pixels), expected = SEARCHES[case]
    if isinstance(expected, str):
        refused(expected, peak_centre, PLANT_WL, y, near, pixels)
    else:
        assert abs(peak_centre(PLANT_WL, y, near, pixels) - expected) < 0.25 * PLANT_PIXEL


def test_recalibrate_refuses_by_its_name_a_known_line_not_told_from_the_noise():
    """Before, recalibrate printed an offset of noise like any other, and moved the axis by it."""
    wl, y = poisson_noise()
    y[[301, 302, 303]] += [1000.0, 3000.0, 1000.0]  # a line at 393.02 nm, 80 noise high
    match = r"^recalibrate: noise: peak_centre: the peak near 396.0 nm \(pixel \d+, [0-9.]+ nm\) stands [0-9.]+ above "
    match += r"the pixels around it, [0-9.]+ times the noise of y's pixels there \([0-9.]+, from their sixth "
    refused(
        match + r"differences, in its own light\): " + NOT_TOLD, recalibrate, wl, y, {"line": 393.02, "noise": 396.0}
    )


def test_recalibrate_refuses_offsets_that_fold_the_axis():
    """Two known lines 0.02 nm apart whose peaks lie 0.03 nm below the first and 0.03 nm above the second: shifted by
    their offsets, the axis between them would step back. Before, recalibrate returned that axis."""
    wl, y = poisson_noise()
    pixel = np.arange(wl.size)
    y += sum(30000.0 * np.exp(-0.5 * ((pixel - p) / 1.0) ** 2) for p in (297, 305))  # 392.97 and 393.05 nm
    match = r"^recalibrate: first and second, 0.0200 nm apart, peak -0.03\d+ and \+0.03\d+ nm off: shifted by them, "
    refused(
        match + r"the axis steps back at 39[23].\d+ nm; choose known lines",
        recalibrate,
        wl,
        y,
        {"second": 393.02, "first": 393.0},
    )


@pytest.fixture(scope="module")
def page_stretches():
    """The page's two stretches as its sections 1-3 make them: vacuum wavelengths, the sum of the spectra, and the
    known lines it recalibrates on."""
    known = page_functions("KNOWN", "KNOWN_V")
    stretches = []
    for k, name in enumerate(("KNOWN", "KNOWN_V")):
        air, counts = printed_by(ascending, *measured(k))[0]
        stretches.append((air_to_vacuum(air), counts.sum(axis=1), known[name]))
    return stretches


def test_the_pages_known_lines_keep_their_centres(page_stretches):
    """Every known line of the page, on the sum of its spectra, stands 30 noise or more above the pixels around it:
    its centre is that of the parabola alone, bit for bit, and the page prints the same offsets."""
    for wl, y, known in page_stretches:
        for name, nm in known.items():
            k = np.searchsorted(wl, nm)
            i = k - 4 + np.argmax(y[k - 4 : k + 5])
            a, b, _ = np.polyfit(wl[i - 2 : i + 3] - wl[i], np.log(y[i - 2 : i + 3]), 2)
            assert peak_centre(wl, y, nm) == wl[i] - b / (2.0 * a), name


@pytest.mark.parametrize("fwhm", [2.5, 3.5, 5.0])
def test_peak_centre_tells_a_line_10_noise_high_from_the_noise(fwhm):
    """A Gaussian line 10 noise high (316 counts on Poisson counts of 1000), 2.5 to 5 pixels wide, at ten places
    between pixels: told from the noise, and a centre within a pixel, or (once here) a parabola without a top, as
    before. (A parabola through 5 pixels of a line that weak, on a baseline three times as high, finds no better;
    of 1500 such lines of each width from 2.5 to 6 pixels, none was refused as not told from the noise.)"""
    pixel, answered = np.arange(1000.0), 0
    for seed, place in enumerate(np.linspace(200.0, 800.0, 10) + np.linspace(0.0, 0.9, 10)):
        mean = 1000.0 + 10.0 * np.sqrt(1000.0) * np.exp(-4.0 * np.log(2.0) * ((pixel - place) / fwhm) ** 2)
        y = np.random.default_rng(seed).poisson(mean).astype(float)
        try:
            found = peak_centre(390.0 + 0.01 * pixel, y, 390.0 + 0.01 * round(place))
        except ValueError as refusal:
            assert re.fullmatch(
                r"peak_centre: no peak within 4 pixels of [0-9.]+ nm: ln y there has no top", str(refusal)
            )
            continue
        assert abs(found - (390.0 + 0.01 * place)) < 0.01, (place, found)
        answered += 1
    assert answered >= 9


@st.composite
def lines(draw, pixels=(60, 400), count=1):
    """An axis (`axes`), and on it `count` Gaussian lines 2.5 to 5 pixels wide (the page's are 3.6 to 5), 20 pixels
    apart or more and 15 or more from the ends, on a baseline of 50 to 50,000 counts, with Poisson noise (counts per
    photoelectron 0.1 to 10), each 50 to 500 times the noise at its top high: the axis, the counts and the pixel of
    each line's centre (between pixels)."""
    wl = draw(axes(min_size=pixels[0], max_size=pixels[1]))
    places = draw(st.lists(st.floats(15.0, wl.size - 16.0), min_size=count, max_size=count))
    assume(np.all(np.diff(np.sort(places)) >= 20.0))
    level, g = draw(st.floats(50.0, 5e4)), draw(st.floats(0.1, 10.0))
    mean = np.full(wl.size, level)
    for place in places:
        fwhm = draw(st.floats(2.5, 5.0)) * step(wl, place)
        told = draw(st.floats(50.0, 500.0))  # the height over the noise at the top, sqrt(g (level + height))
        height = 0.5 * (told**2 * g + np.sqrt(told**4 * g**2 + 4.0 * told**2 * g * level))
        mean += height * np.exp(-4.0 * np.log(2.0) * ((wl - wavelength(wl, place)) / fwhm) ** 2)
    y = g * np.random.default_rng(draw(st.integers(0, 2**32 - 1))).poisson(mean / g)
    return wl, np.maximum(y, 1.0), places


def wavelength(wl, place):
    """The wavelength at a pixel's place (between pixels: linearly)."""
    return float(np.interp(place, np.arange(wl.size), wl))


def step(wl, place):
    """The axis's step (nm) at a pixel's place."""
    return float(np.diff(wl)[min(int(place), wl.size - 2)])


@st.composite
def centre_calls(draw):
    """A line on an axis (`lines`), where the call looks for it (within a pixel of its centre), and the call with
    one argument spoiled: (wl, y, near, place), (name, arguments)."""
    wl, y, (place,) = draw(lines())
    near = wavelength(wl, place + draw(st.floats(-1.0, 1.0)))
    return (wl, y, near, place), draw(spoiled_arguments({"wl": wl, "y": y, "near": near, "pixels": 4}))


def one_line():
    """A line 6 pixels wide at pixel 30.3 of 60, on 100 counts, without noise: (wl, y, near, its place)."""
    pixel = np.arange(60.0)
    return 390.0 + 0.01 * pixel, 100.0 + 1e3 * np.exp(-4.0 * np.log(2.0) * ((pixel - 30.3) / 6.0) ** 2), 390.3, 30.3


@given(call=centre_calls(), shift=st.floats(-5.0, 5.0))
@example(  # pixels of 1e300: Python's OverflowError in NumPy's index
    call=(one_line(), ("pixels", {"wl": one_line()[0], "y": one_line()[1], "near": 390.3, "pixels": 1e300})), shift=0.0
)
def test_peak_centre_finds_a_line_and_moves_with_the_axis(call, shift):
    """A Gaussian line 50 noise high or more: its centre, to a quarter of a pixel; on the axis shifted by d, the
    centre shifted by d. Spoiled, a centre within the spectrum, or a refusal in its words naming the argument."""
    (wl, y, near, place), (name, arguments) = call
    found = peak_centre(wl, y, near)
    assert abs(found - wavelength(wl, place)) < 0.25 * step(wl, place)
    assert peak_centre(wl + shift, y, near + shift) - found == pytest.approx(shift, abs=1e-9)
    alias = {"near": ("near", "centre")}.get(name, (name,))  # peak_pixel speaks of the centre
    centre = kept("peak_centre", lambda: peak_centre(**arguments), *alias)
    if centre is not None:
        given_wl = np.asarray(arguments["wl"], dtype=float)
        assert np.ndim(finite(centre)) == 0 and given_wl[0] <= centre <= given_wl[-1]


NOT_KNOWN = [{}, [393.0], None, {"nan": np.nan}, {"text": "393"}, {"far": 1e300}, {"in air": 393.0}]


@st.composite
def recalibrate_calls(draw):
    """2 to 4 lines on an axis (`lines`) at known wavelengths, recorded on the axis shifted by a smooth offset (up
    to 2 pixels, changing by up to 2 pixels over the axis), and the call with one argument spoiled: (the axis, the
    recorded axis, the counts, the known lines), (name, arguments)."""
    count = draw(st.integers(2, 4))
    wl, y, places = draw(lines(pixels=(30 * count + 30, 400), count=count))
    known = {f"line {k}": wavelength(wl, place) for k, place in enumerate(places)}
    pixel = np.median(np.diff(wl))
    offset = pixel * (draw(st.floats(-1.0, 1.0)) + draw(st.floats(-1.0, 1.0)) * np.linspace(-1.0, 1.0, wl.size))
    recorded = wl + offset
    if draw(st.booleans()):
        name, arguments = draw(spoiled_arguments({"wl": recorded, "y": y}))
        arguments = arguments | {"known": known}
    else:
        name, arguments = "known", {"wl": recorded, "y": y, "known": draw(st.sampled_from(NOT_KNOWN))}
    return (wl, recorded, y, known), (name, arguments)


@given(call=recalibrate_calls())
def test_recalibrate_puts_each_known_line_on_its_wavelength(call):
    """After recalibrate, each known line peaks at its wavelength, to a twentieth of a pixel. Spoiled, an axis of
    finite wavelengths, one for each pixel, or a refusal in its words naming the argument (a line by its name)."""
    (wl, recorded, y, known), (name, arguments) = call
    calibrated, said = printed_by(recalibrate, recorded, y, known)
    assert said.endswith(" nm\n") and said.count(", ") == len(known) - 1
    for place_nm in known.values():
        assert abs(peak_centre(calibrated, y, place_nm) - place_nm) < 0.05 * step(wl, np.searchsorted(wl, place_nm))
    wrong = arguments["known"] if name == "known" and isinstance(arguments["known"], dict) else {}
    names = (name, *known, *wrong)  # a line refused by its name
    found = kept("recalibrate", lambda: printed_by(recalibrate, **arguments)[0], *names)
    if found is not None:
        assert np.shape(finite(found)) == np.shape(arguments["wl"]) and np.all(np.diff(found) > 0.0)


# --- voigt_fwhm, doppler_sigma and stark_fwhm ---------------------------------------------------------------------

WIDTH = r"a width, finite, 0 or more \(sigma the Gaussian standard deviation, gamma the Lorentzian HWHM, in nm\)$"
PAIR = r"\(sigma, gamma\) in nm, finite, 0 or more: the first two of what voigt_lines returns"
ROW = r"a number above 0: {} is a row of the line file, as csv.DictReader reads it \(database_line's first result\)$"
SI_288, SI_390 = line_row("Si", 1, 288.242228)[0], line_row("Si", 1, 390.662732)[0]  # the page's thin line's pair
MG_II, MG_I = line_row("Mg", 2, 279.160002)[0], line_row("Mg", 1, 277.750959)[0]  # its Saha-Boltzmann pair


def without(row, column):
    """row without `column`."""
    return {key: value for key, value in row.items() if key != column}


def saha(ratio=1.0, ion_line=MG_II, neutral_line=MG_I, ionisation_energy=7.646236, n_e=2.5e22):
    """The page's Saha-Boltzmann temperature of Mg II 279.16 over Mg I 277.75 nm, with what is given in place."""
    return saha_boltzmann_temperature(ratio, ion_line, neutral_line, ionisation_energy, n_e)


def stark(nm=390.662732, line=(0.0226, 0.004), mass=28.0855, instrument=(0.0226, 0.0013), reference_mass=55.845):
    """The page's Stark FWHM of Si I 390.55 nm against the instrument of Fe I 388.961, with what is given in place."""
    return stark_fwhm(nm, line, mass, instrument, reference_mass)


# What each helper was given, and its refusal. Before, each returned a number (or NaN) without a word, or ended in
# another library's words (NumPy's "invalid value encountered in sqrt", ZeroDivisionError, KeyError, "could not
# convert string to float", brentq's).
WIDTHS = {
    "voigt_fwhm, sigma below 0": (lambda: voigt_fwhm(-0.02, 0.001), r"voigt_fwhm: sigma is -0.02: " + WIDTH),
    "voigt_fwhm, gamma NaN": (lambda: voigt_fwhm(0.02, np.nan), r"voigt_fwhm: gamma is nan: " + WIDTH),
    "voigt_fwhm, sigma inf in an array": (
        lambda: voigt_fwhm(np.array([0.02, np.inf]), 0.001),
        r"voigt_fwhm: sigma\[1\] is inf \(1 of 2 are not finite and 0 or more\): " + WIDTH,
    ),
    "voigt_fwhm, widths that do not go together": (
        lambda: voigt_fwhm([0.02, 0.03], [0.001, 0.002, 0.003]),
        r"voigt_fwhm: sigma of shape \(2,\) and gamma of shape \(3,\) do not go together: give each one number, or",
    ),
    "voigt_fwhm, widths beyond a float's": (
        lambda: voigt_fwhm(1e300, 0.001),
        r"voigt_fwhm: sigma 1e\+300, gamma 0.001 give a FWHM beyond the largest float",
    ),
    "doppler_sigma, a mass below 0": (
        lambda: doppler_sigma(390.0, -28.0855),
        r"doppler_sigma: mass is -28.0855: the emitter's mass in u \(atomic mass units\), finite, above 0$",
    ),
    "doppler_sigma, a mass of 0": (lambda: doppler_sigma(390.0, 0.0), r"doppler_sigma: mass is 0.0: the emitter's"),
    "doppler_sigma, a temperature below 0": (
        lambda: doppler_sigma(390.0, 28.0855, -1e4),
        r"doppler_sigma: temperature is -10000.0: the temperature in K, finite, above 0$",
    ),
    "doppler_sigma, a wavelength inf": (
        lambda: doppler_sigma(np.inf, 28.0855),
        r"doppler_sigma: nm is inf: a line's wavelength in nm, finite, above 0$",
    ),
    "doppler_sigma, a mass of the smallest float": (  # before: "... give a Doppler sigma beyond the largest float"
        lambda: doppler_sigma(390.0, 5e-324),
        r"doppler_sigma: mass is 4.941e-324, below 1 u, lighter than any emitter \(hydrogen's atom is 1.008 u\): the "
        r"mass in u \(atomic mass units, g/mol\)",
    ),
    "doppler_sigma, Si's mass in kg": (  # before: 4.1e10 nm, without a word
        lambda: doppler_sigma(390.0, 4.66e-26),
        r"doppler_sigma: mass is 4.66e-26, below 1 u, .* \(in kg\? 4.66e-26 kg is 28.06 u\): the mass in u",
    ),
    "stark_fwhm, Si's mass in kg": (  # before: -1.8e11 nm, without a word
        lambda: stark(mass=4.66e-26),
        r"stark_fwhm: mass is 4.66e-26, below 1 u, .* \(in kg\? 4.66e-26 kg is 28.06 u\): the mass in u",
    ),
    "stark_fwhm, Fe's reference mass in kg": (
        lambda: stark(reference_mass=9.274e-26),
        r"stark_fwhm: reference_mass is 9.274e-26, below 1 u, .* \(in kg\? 9.274e-26 kg is 55.85 u\)",
    ),
    "stark_fwhm, the instrument's gamma below 0": (
        lambda: stark(instrument=(0.0226, -0.0013)),
        r"stark_fwhm: instrument\[1\] is -0.0013 \(1 of 2 are not finite and 0 or more\): the instrument's widths "
        + PAIR,
    ),
    "stark_fwhm, the line's sigma NaN": (
        lambda: stark(line=(np.nan, 0.004)),
        r"stark_fwhm: line\[0\] is nan \(1 of 2 are not finite and 0 or more\): the line's fitted widths " + PAIR,
    ),
    "stark_fwhm, a mass below 0": (lambda: stark(mass=-28.0855), r"stark_fwhm: mass is -28.0855: the emitter's mass"),
    "stark_fwhm, one width for the instrument": (
        lambda: stark(instrument=0.0226),
        r"stark_fwhm: instrument is 0.0226: the instrument's widths " + PAIR,
    ),
    "stark_fwhm, an instrument narrower than its own line's Doppler width": (  # NaN
        lambda: stark(mass=200.0, instrument=(0.001, 0.0013)),
        r"stark_fwhm: instrument is \(0.001, 0.0013\): its sigma of 0.001 nm, with this line's Doppler sigma "
        r"\(0.00084 nm at 1e4 K\) in place of that of a line of reference_mass 55.845 u \(0.00159 nm\), leaves a "
        r"Gaussian part below 0",
    ),
    "stark_fwhm, an instrument of no width": (  # 0 / 0
        lambda: stark(mass=55.845, instrument=(0.0, 0.0)),
        r"stark_fwhm: instrument is \(0, 0\): its sigma of 0 nm, .* leaves no width: the instrument's widths",
    ),
    "optical_depth, a temperature below 0": (
        lambda: optical_depth(SI_390, -9400.0),
        r"optical_depth: temperature is -9400.0: the temperature in K, finite, above 0$",
    ),
    "optical_depth, a temperature of 0": (
        lambda: optical_depth(SI_390, 0.0),
        r"optical_depth: temperature is 0.0: the temperature in K",
    ),
    "optical_depth, a temperature NaN": (
        lambda: optical_depth(SI_390, np.nan),
        r"optical_depth: temperature is nan: the temperature in K",
    ),
    "optical_depth, a row without Ei(eV)": (
        lambda: optical_depth(without(SI_390, "Ei(eV)"), 9400.0),
        r"optical_depth: row has no column 'Ei\(eV\)' \(\{.*\}\): the lower level's energy in eV, a number: row is a",
    ),
    "optical_depth, text for g_k": (
        lambda: optical_depth(SI_390 | {"g_k": "n/a"}, 9400.0),
        r"optical_depth: row\['g_k'\] is 'n/a': the upper level's statistical weight, " + ROW.format("row"),
    ),
    "optical_depth, a wavelength inf": (
        lambda: optical_depth(SI_390 | {"ritz_wl_vac(nm)": "inf"}, 9400.0),
        r"optical_depth: row\['ritz_wl_vac\(nm\)'\] is 'inf': the vacuum wavelength in nm, " + ROW.format("row"),
    ),
    "optical_depth, database_line's pair for its row": (
        lambda: optical_depth((SI_390, 123), 9400.0),
        r"optical_depth: row has no column 'ritz_wl_vac\(nm\)' \(\(\{.*\}, 123\)\): the vacuum wavelength in nm",
    ),
    "saha_boltzmann_temperature, an ion line without Ek(eV)": (
        lambda: saha(ion_line=without(MG_II, "Ek(eV)")),
        r"saha_boltzmann_temperature: ion_line has no column 'Ek\(eV\)' \(\{.*\}\): the upper level's energy in eV",
    ),
    "saha_boltzmann_temperature, text for a neutral line's g_k": (
        lambda: saha(neutral_line=MG_I | {"g_k": "4,0"}),
        r"saha_boltzmann_temperature: neutral_line\['g_k'\] is '4,0': the upper level's statistical weight, "
        + ROW.format("neutral_line"),
    ),
    "saha_boltzmann_temperature, an A_ki of NaN": (
        lambda: saha(ion_line=MG_II | {"Aki(s^-1)": "nan"}),
        r"saha_boltzmann_temperature: ion_line\['Aki\(s\^-1\)'\] is 'nan': the transition probability in s\^-1, ",
    ),
    "saha_boltzmann_temperature, an ionisation energy below 0": (  # NumPy's overflow in exp
        lambda: saha(ionisation_energy=-393.0),
        r"saha_boltzmann_temperature: ionisation_energy is -393.0: the neutral atom's ionisation energy in eV, one "
        r"number, above 0$",
    ),
    "saha_boltzmann_temperature, n_e of the smallest float": (  # no laser plasma's: refused before NumPy overflows
        lambda: saha(n_e=5e-324),
        r"saha_boltzmann_temperature: n_e is 4.94066e-324, outside the 1e\+20 to 1e\+25 m\^-3 of a laser plasma ",
    ),
}


@pytest.mark.parametrize("case", WIDTHS)
def test_the_line_helpers_refuse_widths_masses_temperatures_and_rows_they_cannot_compute_with(case):
    call, match = WIDTHS[case]
    refused(match, call)


def numeric_fwhm(sigma, gamma):
    """The FWHM of SciPy's Voigt profile, found where it falls to half its top."""
    top = voigt_profile(0.0, sigma, gamma)
    return 2.0 * brentq(lambda x: voigt_profile(x, sigma, gamma) - 0.5 * top, 0.0, 10.0 * (sigma + gamma), xtol=1e-15)


WIDTHS_DRAWN = st.one_of(st.just(0.0), st.floats(1e-3, 1.0))


@st.composite
def voigt_calls(draw):
    """Widths (sigma, gamma), not both 0, and the call with one spoiled: (name, arguments)."""
    sigma, gamma = draw(WIDTHS_DRAWN), draw(WIDTHS_DRAWN)
    assume(sigma + gamma > 0.0)
    return (sigma, gamma), draw(spoiled_arguments({"sigma": sigma, "gamma": gamma}))


@given(call=voigt_calls())
@example(call=((0.02, 0.001), ("sigma", {"sigma": [0.02, 0.0226], "gamma": 0.001})))  # a list: Python's words
@example(call=((0.02, 0.001), ("sigma", {"sigma": -0.02, "gamma": 0.001})))  # a FWHM without a word
def test_voigt_fwhm_is_the_profiles_own_and_the_gaussians_and_lorentzians_at_the_limits(call):
    """The FWHM of SciPy's voigt_profile to 0.025 %; 2 sqrt(2 ln 2) sigma where gamma is 0, and 2 gamma to 3.1e-6 where
    sigma is 0; in proportion to the widths. Spoiled, a FWHM of 0 or more of the inputs' shape, or a refusal in its
    words naming the argument."""
    (sigma, gamma), (name, arguments) = call
    found = voigt_fwhm(sigma, gamma)
    assert found == pytest.approx(numeric_fwhm(sigma, gamma), rel=2.5e-4)
    assert voigt_fwhm(sigma, 0.0) == FWHM_PER_SIGMA * sigma and voigt_fwhm(0.0, gamma) == pytest.approx(
        2 * gamma, rel=3.1e-6
    )
    assert voigt_fwhm(3.0 * sigma, 3.0 * gamma) == pytest.approx(3.0 * found, rel=1e-15)
    width = kept("voigt_fwhm", lambda: voigt_fwhm(**arguments), name)
    if width is not None:
        assert np.all(finite(width) >= 0.0)
        assert np.shape(width) == np.broadcast_shapes(*(np.shape(value) for value in arguments.values()))


@st.composite
def doppler_calls(draw):
    """A wavelength (nm), a mass (u) and a temperature (K), and the call with one spoiled: (name, arguments)."""
    nm, mass, temperature = draw(st.floats(200.0, 900.0)), draw(st.floats(1.0, 250.0)), draw(st.floats(1e3, 1e5))
    return (nm, mass, temperature), draw(spoiled_arguments({"nm": nm, "mass": mass, "temperature": temperature}))


@given(call=doppler_calls())
@example(call=((390.0, 28.0855, 1e4), ("nm", {"nm": [390.0, 288.0], "mass": 28.0855, "temperature": 1e4})))  # a list
@example(call=((390.0, 28.0855, 1e4), ("mass", {"nm": 390.0, "mass": 5e-324, "temperature": 1e4})))  # inf
def test_doppler_sigma_scales_as_the_wavelength_times_the_root_of_temperature_over_mass(call):
    """nm sqrt(k T / m) / c, with SciPy's constants, to 1e-9: twice the wavelength, twice the width; four times the
    mass and the temperature, the same width. Spoiled, a width of 0 or more, or a refusal in its words naming it."""
    (nm, mass, temperature), (name, arguments) = call
    found = doppler_sigma(nm, mass, temperature)
    expected = nm * np.sqrt(constants.k * temperature / (mass * constants.atomic_mass)) / constants.c
    assert found == pytest.approx(expected, rel=1e-9)
    assert doppler_sigma(2.0 * nm, mass, temperature) == 2.0 * found
    assert doppler_sigma(nm, 4.0 * mass, 4.0 * temperature) == pytest.approx(found, rel=1e-15)
    width = kept("doppler_sigma", lambda: doppler_sigma(**arguments), name)
    if width is not None:
        assert np.all(finite(width) >= 0.0)


@st.composite
def stark_calls(draw):
    """An instrument measured on a line of one mass, a line of another mass as it would be with a Stark FWHM of up
    to a tenth of the instrument's FWHM (with the line's own Doppler width), and the call with one argument
    spoiled: (nm, line, mass, instrument, reference_mass, the Stark FWHM), (name, arguments)."""
    nm, mass, reference_mass = draw(st.floats(200.0, 900.0)), draw(st.floats(1.0, 250.0)), draw(st.floats(1.0, 250.0))
    own, reference = (doppler_sigma(nm, m) for m in (mass, reference_mass))
    sigma, gamma = reference * draw(st.floats(1.0, 20.0)), draw(st.floats(0.0, 0.02))
    gaussian = np.sqrt(sigma**2 + own**2 - reference**2)  # the instrument's, with the line's own Doppler width
    stark_width = draw(st.floats(0.0, 0.1)) * voigt_fwhm(gaussian, gamma)
    line = (gaussian, gamma + 0.5 * stark_width)
    arguments = {"nm": nm, "line": line, "mass": mass, "instrument": (sigma, gamma), "reference_mass": reference_mass}
    return (*arguments.values(), stark_width), draw(spoiled_arguments(arguments))


DOPPLER_200 = doppler_sigma(200.0, 1.0)  # nm: of hydrogen at 200 nm and 1e4 K
STARK_CALL = {"nm": 200.0, "line": (DOPPLER_200, 0.0), "mass": 1.0, "instrument": (DOPPLER_200, 0.0)}


@given(call=stark_calls())
@example(  # a mass of the smallest float: Python's ZeroDivisionError
    call=((*STARK_CALL.values(), 1.0, 0.0), ("mass", STARK_CALL | {"mass": 5e-324, "reference_mass": 1.0}))
)
def test_stark_fwhm_gives_the_lorentzian_width_added_to_the_instrument(call):
    """The Stark FWHM added to the instrument's Lorentzian, with the line's own Doppler width, to 2.1 %: the growth
    of the FWHM is taken at the instrument, and its second derivative, 0.2166 / f_G at most, adds up to 0.203 of
    the Stark FWHM over the instrument's Gaussian FWHM, here a tenth. Spoiled, a finite number, or a refusal in its
    words naming the argument."""
    (nm, line, mass, instrument, reference_mass, stark_width), (name, arguments) = call
    found = stark_fwhm(nm, line, mass, instrument, reference_mass)
    assert found == pytest.approx(stark_width, rel=0.021, abs=1e-12)
    width = kept("stark_fwhm", lambda: stark_fwhm(**arguments), name)
    if width is not None:
        assert np.ndim(finite(width)) == 0


# --- database_line, optical_depth and saha_boltzmann_temperature -----------------------------------------------

NOT_THERE = {
    "Fe I 385.991 nm, the air wavelength": (  # before: Fe I 386.0306, another line
        ("Fe", 1, 385.991),
        r"database_line: the line file has no line of Fe 1 within 0.01 nm of nm, 385.991: the nearest are 386.030626 "
        r"nm and 386.100544 nm \(vacuum\). Is nm in air; in vacuum it is 386.1004 nm \(air_to_vacuum\)\? Give the "
        r"line's vacuum wavelength in nm, to 0.01 nm$",
    ),
    "Si I 390.552 nm, the page's thin line in air": (
        ("Si", 1, 390.552),
        r"database_line: the line file has no line of Si 1 within 0.01 nm of nm, 390.552: the nearest are .* \(vacuum\)"
        r". Is nm in air; in vacuum it is 390.6626 nm \(air_to_vacuum\)\?",
    ),
    "Mg II 279.16 nm in Angstrom": (
        ("Mg", 2, 2791.6),
        r"database_line: the line file has no line of Mg 2 within 0.01 nm of nm, 2791.6: the nearest are 963.\d+ nm",
    ),
    "below the file's lines, and air's": (("Si", 1, 100.0), r"\(vacuum\). Is nm in air\? Give the line's vacuum"),
    "rows of a path": (
        ("Fe", 1, 386.1),
        r"database_line: rows is 'lines.csv': the line file's rows, as csv.DictReader reads them \(with columns "
        r"element, sp_num and ritz_wl_vac\(nm\)\)$",
        "lines.csv",
    ),
    "a wavelength of text in the ion's rows": (
        ("Mg", 2, 279.16),
        r"database_line: rows\[0\]\['ritz_wl_vac\(nm\)'\] is '279,55': a line's vacuum wavelength in nm, a number",
        [MG_II | {"ritz_wl_vac(nm)": "279,55"}, MG_II],
    ),
}


@pytest.mark.parametrize("case", NOT_THERE)
def test_database_line_refuses_a_line_the_file_does_not_hold(demo_db, case):
    """A line whose ion's nearest line in the file lies more than 0.01 nm away is not that line: the refusal names
    the nearest lines and asks whether nm is in air. Before, the nearest line came back, however far."""
    given_line, match, *rows = NOT_THERE[case]
    refused(match, database_line, rows[0] if rows else ROWS, *given_line)


PAGE_LINES = [("Si", 1, 288.242228), ("Si", 1, 390.662732), ("Mg", 2, 279.160002)]  # the page's calls
PAGE_LINES += [("Mg", 1, 277.750959), ("Mg", 1, 277.909097), ("Mg", 1, 278.223674)]


@pytest.mark.parametrize("line", PAGE_LINES, ids=lambda line: f"{line[0]} {line[1]} {line[2]}")
def test_database_line_finds_the_rows_the_page_asks_for(demo_db, line):
    """The page's lines, given as the file writes them, and within 0.005 nm of that (three decimals, rounded)."""
    for nm in (line[2], line[2] - 0.005, line[2] + 0.005, round(line[2], 3)):
        assert database_line(ROWS, line[0], line[1], nm) == line_row(*line)


IONS = sorted({(row["element"], int(row["sp_num"])) for row in ROWS})


@st.composite
def database_calls(draw):
    """A line of the file, asked for within 0.012 nm of its wavelength or at its air wavelength, and the call with
    stage or nm spoiled: (element, stage, nm), (name, arguments)."""
    element, stage = draw(st.sampled_from(IONS))
    vacuum = float(draw(st.sampled_from(ion_rows(element, stage)))["ritz_wl_vac(nm)"])
    nm = vacuum / float(refractive_index(vacuum)) if draw(st.booleans()) else vacuum + draw(st.floats(-0.012, 0.012))
    name, arguments = draw(spoiled_arguments({"stage": stage, "nm": nm}))
    return (element, stage, nm), (name, arguments | {"element": element})  # rows: ROWS


def holds_nearest(found, element, stage, nm):
    """found, database_line's result, is the ion's line nearest nm (the first of lines at one wavelength), within
    0.01 nm, and its index among the ion's rows; or, where found is None, the ion holds no line within 0.01 nm, or
    one where nm read as an air wavelength lands (within the rounding of 2 decimals)."""
    ion = ion_rows(element, stage)
    vacuum = np.array([float(row["ritz_wl_vac(nm)"]) for row in ion])
    distance = np.abs(vacuum - nm)
    if found is None:
        air = np.abs(vacuum - air_to_vacuum(nm)).min() if nm >= 200.0 else np.inf
        assert distance.min() > 0.01 or air <= 0.0052
    else:
        row, index = found
        assert row is ion[index] and index == np.argmin(distance) and distance[index] <= 0.01


@given(call=database_calls())
@example(call=(("Fe", 1, 385.991), ("nm", {"element": "Fe", "stage": 1, "nm": 385.991})))  # in air: another line
@pytest.mark.filterwarnings("ignore:database_line. the line of .* Take their rows together:UserWarning")  # 159 lines
@settings(suppress_health_check=[*settings.default.suppress_health_check, HealthCheck.function_scoped_fixture])
def test_database_line_returns_the_ions_nearest_line_within_a_hundredth_of_a_nm(demo_db, call):
    """The ion's line nearest nm where it lies within 0.01 nm, and a refusal in its words naming nm where none
    does (an air wavelength, mostly); spoiled, either, or a refusal naming the argument."""
    (element, stage, nm), (name, arguments) = call
    holds_nearest(kept("database_line", lambda: database_line(ROWS, element, stage, nm), "nm"), element, stage, nm)
    found = kept("database_line", lambda: database_line(ROWS, **arguments), name, "nm")  # nm: in air, say
    if found is not None:
        holds_nearest(found, element, int(arguments["stage"]), float(arguments["nm"]))


K_EV = constants.k / constants.e  # the Boltzmann constant, eV/K


def spoiled_row(draw, row, columns):
    """`row` with one of `columns` missing, text or not a number, or 0 or below: (column, row)."""
    column = draw(st.sampled_from(columns))
    cell = draw(st.sampled_from([None, "", "n/a", "1,5", "nan", "inf", "-inf", "0", "-1", "1e999", "5e-324"]))
    return column, without(row, column) if cell is None else row | {column: cell}


@st.composite
def depth_calls(draw):
    """A line of the file and two temperatures (K), and the call with the temperature or a cell of the row spoiled:
    (row, T, T'), (name, arguments)."""
    row = draw(st.sampled_from(ROWS))
    temperature, other = draw(st.floats(3e3, 3e4)), draw(st.floats(3e3, 3e4))
    if draw(st.booleans()):
        return (row, temperature, other), draw(spoiled_arguments({"row": row, "temperature": temperature}))
    column, wrong = spoiled_row(draw, row, ["ritz_wl_vac(nm)", "g_k", "Aki(s^-1)", "Ei(eV)"])
    return (row, temperature, other), ("row", {"row": wrong, "temperature": temperature})


@given(call=depth_calls())
@example(call=((SI_390, 9400.0, 3000.0), ("temperature", {"row": SI_390, "temperature": -9400.0})))
def test_optical_depth_is_the_lines_lambda_cubed_g_a_and_boltzmann_factor(call):
    """lambda^3 g_k A_ki exp(-E_i / kT), with SciPy's k, to 1e-9, and its ratio at two temperatures the Boltzmann
    factors' alone. Spoiled, a finite depth of 0 or more, or a refusal in its words naming the argument."""
    (row, temperature, other), (name, arguments) = call
    nm, g, a, energy = (float(row[c]) for c in ("ritz_wl_vac(nm)", "g_k", "Aki(s^-1)", "Ei(eV)"))
    found = optical_depth(row, temperature)
    assert found == pytest.approx(nm**3 * g * a * np.exp(-energy / (K_EV * temperature)), rel=1e-9)
    boltzmann = np.exp(-energy / K_EV * (1.0 / temperature - 1.0 / other))
    assert found / optical_depth(row, other) == pytest.approx(boltzmann, rel=1e-9)
    depth = kept("optical_depth", lambda: optical_depth(**arguments), name)
    if depth is not None:
        assert np.all(finite(depth) >= 0.0)


IONISATION = {"Al": 5.985769, "Ca": 6.113154921, "Fe": 7.9024681, "Mg": 7.646236, "Si": 8.15168}  # eV, the demo's


def photon_ratio(ion, neutral, ionisation_energy, n_e, temperature):
    """An ionic line's photon count over a neutral line's (rows of the line file), in LTE and optically thin, with
    SciPy's constants."""
    lines = [float(row["g_k"]) * float(row["Aki(s^-1)"]) * np.exp(-float(row["Ek(eV)"]) / (K_EV * temperature))
             for row in (ion, neutral)]  # fmt: skip
    saha_factor = 2.0 * (2.0 * np.pi * constants.m_e * constants.k * temperature / constants.h**2) ** 1.5
    return lines[0] / lines[1] * saha_factor * np.exp(-ionisation_energy / (K_EV * temperature)) / n_e


@st.composite
def saha_calls(draw):
    """An ionic and a neutral line of one element, a temperature and n_e, the ratio they give, and the call with
    ratio, ionisation_energy, n_e or a cell of a row spoiled: (ratio, ion, neutral, ionisation energy, n_e, T),
    (name, arguments)."""
    element = draw(st.sampled_from(sorted(IONISATION)))
    ion, neutral = draw(st.sampled_from(ion_rows(element, 2))), draw(st.sampled_from(ion_rows(element, 1)))
    temperature, n_e = draw(st.floats(3500.0, 28000.0)), 10.0 ** draw(st.floats(20.0, 25.0))
    ratio = photon_ratio(ion, neutral, IONISATION[element], n_e, temperature)
    assume(0.0 < ratio < np.inf)
    arguments = {"ratio": ratio, "ion_line": ion, "neutral_line": neutral}
    arguments |= {"ionisation_energy": IONISATION[element], "n_e": n_e}
    target = draw(st.sampled_from(["ratio, ionisation_energy or n_e", "ion_line", "neutral_line"]))
    if target.startswith("ratio"):
        spoilt = draw(spoiled_arguments({k: v for k, v in arguments.items() if not k.endswith("line")}))
        spoilt = (spoilt[0], arguments | spoilt[1])
    else:
        spoilt = (target, arguments | {target: spoiled_row(draw, arguments[target], ["g_k", "Aki(s^-1)", "Ek(eV)"])[1]})
    return (*arguments.values(), temperature), spoilt


@given(call=saha_calls())
@example(call=((1.0, MG_II, MG_I, 7.646236, 2.5e22, 8454.387), ("n_e", {"ratio": 1.0, "ion_line": MG_II,
      "neutral_line": MG_I, "ionisation_energy": 7.646236, "n_e": 5e-324})))  # fmt: skip
def test_saha_boltzmann_temperature_inverts_its_own_ratio(call):
    """The temperature that gave the ratio, to 1e-7 (SciPy's constants); spoiled, a temperature within 3000 to
    30000 K, or a refusal in its words naming the argument."""
    (ratio, ion, neutral, ionisation_energy, n_e, temperature), (name, arguments) = call
    found = saha_boltzmann_temperature(ratio, ion, neutral, ionisation_energy, n_e)
    assert found == pytest.approx(temperature, rel=1e-7)
    spoilt = kept("saha_boltzmann_temperature", lambda: saha_boltzmann_temperature(**arguments), name)
    if spoilt is not None:
        assert 3000.0 <= finite(spoilt) <= 30000.0


@pytest.mark.parametrize(
    ("draw", "seed"),
    [
        # 8 to 12 pixels a FWHM, g 0.026, on a dark baseline of 1 count: 3 pixels at 32 counts at its top, a count of
        # noise apart. Before: a line clipped by the detector, "record it with less light"; and, with the noise read
        # from the baseline alone (one value there: 0), its pixels at 32 were two lines' tops.
        ("tied", 189),
        # 1.1 pixels a FWHM, g 0.016, on a baseline of 0 counts: 15 counts at its top, 0 two pixels out. Before:
        # "holds counts of 0 or below ... find the centre on the raw counts", which these are.
        ("weak", 389),
    ],
)
def test_peak_centre_finds_weak_lines_of_whole_counts_on_a_dark_baseline(draw, seed):
    """Weak lines of whole counts on a dark baseline (tests/right_axis.py's draws): their noise is read where the
    light shows it, their ties against it, and a narrow line's pixels at 0 are left out of its parabola: each
    centre found, to 1.5 pixels."""
    import right_axis

    getattr(right_axis, draw)(seed)
