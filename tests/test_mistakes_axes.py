"""The mistakes users make with the axis of a measured spectrum, and what the guide's sections 2 to 4 (`ascending`,
`air_to_vacuum`, then `recalibrate`) do with each: the echelle orders laid out otherwise, wavelengths in other
units, air wavelengths beyond where the conversion holds, the conversion made twice, pixel numbers given for the
wavelengths, wavelengths exported to fewer decimals than their pixels need. Each row builds an axis of known truth
(the air axis and counts of truth.measured(), cut into echelle orders that share a few pixels, or an axis of its
own), makes one mistake, runs the guide's steps, and gets the truth (the vacuum axis and the counts of each pixel)
or a refusal that names the mistake."""

import contextlib
import io
import re
from types import SimpleNamespace

import numpy as np
import pytest

import truth
from corvane_measured import air_to_vacuum, ascending, recalibrate

EDGES = (0, 240, 480, 720, 960, 1201)  # the first pixel each order adds to the truth's axis, and the end
SHARED = 15  # pixels each order shares with the one before it (0.14 nm), as recorded in both
RIGHT = (0, 1, 2, 3, 4)  # the orders from blue to red
EXACT = 5e-15  # what the conversion's three steps reach of the exact inverse, from 185 nm (1.2e-15 from 200 nm)
DEEP = 2e-11  # what they reach below 185 nm, down to 164 nm (9e-15 at 180 nm, 4e-12 at 165 nm)


def laid_out(data, layout, descending=False):
    """The truth's air axis and counts as an echelle spectrometer writes them: the orders of EDGES, each with the
    SHARED pixels before it, in the order `layout` (each from red to blue where `descending`)."""
    orders = [np.arange(max(a - SHARED, 0), b)[:: -1 if descending else 1] for a, b in zip(EDGES[:-1], EDGES[1:])]
    pixels = np.concatenate([orders[k] for k in layout])
    return data.air[pixels], data.counts[pixels]


def guide(air, counts):
    """The guide's sections 2 and 3: the orders on one strictly ascending axis, in vacuum; and the counts."""
    air, counts = ascending(air, counts)
    return air_to_vacuum(air), counts


def in_units(data, nm):
    """The orders as recorded, their wavelengths in a unit of which a nm is `nm`: (air, counts)."""
    air, counts = laid_out(data, RIGHT)
    return nm * air, counts


def tenths(layout):
    """Five orders of 10 nm and 200 pixels from 300 nm, each overlapping the next by 0.3 nm, in the order `layout`:
    an axis and, for counts, each pixel's number."""
    air = np.concatenate([300.0 + 9.7 * k + np.linspace(0.0, 10.0, 200) for k in layout])
    return air, np.arange(air.size, dtype=float)


def plant(start, pixels=7146):
    """An axis of known vacuum wavelengths from `start` nm, 0.08 nm a pixel, as a spectrometer calibrated in air
    records it, with each pixel's number for counts: (air, counts), and the truth (vacuum, counts)."""
    vacuum = start + 0.08 * np.arange(pixels)
    counts = np.arange(pixels, dtype=float)
    return (truth.to_air(vacuum), counts), (vacuum, counts)


def broadband(start, stop=1100.0, pixels=2048):
    """A broadband spectrometer's axis of known vacuum wavelengths from `start` to `stop` nm, as recorded calibrated
    in air, with each pixel's number for counts: (air, counts), and the truth (vacuum, counts)."""
    vacuum, counts = np.linspace(start, stop, pixels), np.arange(pixels, dtype=float)
    return (truth.to_air(vacuum), counts), (vacuum, counts)


def numbered(data):
    """The orders as recorded, each pixel's wavelength replaced by its number within its order, from 0 (an export of
    the detector's columns): (air, counts)."""
    air, counts = laid_out(data, RIGHT)
    starts = np.r_[0, np.flatnonzero(np.diff(air) <= 0) + 1]  # each order's first pixel
    return np.arange(air.size) - np.repeat(starts, np.diff(np.r_[starts, air.size])), counts


FINE = 278.0 + 0.0085 * np.arange(1201)  # air nm: pixels finer than 0.01 nm


def exported(decimals):
    """The orders of FINE as laid_out records them, the wavelengths written to `decimals`, each pixel's number for
    counts: (air, counts)."""
    return laid_out(SimpleNamespace(air=np.round(FINE, decimals), counts=np.arange(FINE.size, dtype=float)), RIGHT)


def meeting(data, decimals, layout=RIGHT):
    """The truth's air axis cut into the orders of EDGES, each order's first pixel the last of the order before
    (a wavelength both record, repeated where they meet), in the order `layout`, the wavelengths written to
    `decimals`: (air, counts)."""
    orders = [np.arange(max(a - 1, 0), b) for a, b in zip(EDGES[:-1], EDGES[1:])]
    pixels = np.concatenate([orders[k] for k in layout])
    return np.round(data.air[pixels], decimals), data.counts[pixels]


# The words of a refusal of pixel numbers from {0}, the wavelength asked for {1}, the column {2}.
IN_AIR = r" \(in air, air_to_vacuum of it\)"
PIXELS = (
    r"whole numbers from {0} stepping by 1, pixel numbers, not wavelengths \(no spectrometer's axis starts at {0} nm "
    r"in steps of 1 nm\). Give the {1}wavelength of each pixel \(nm\): the export's wavelength column{2}, or "
    r"the wavelength the spectrometer's calibration gives each pixel number$"
)
# The words of a refusal of FINE's wavelengths rounded to {0} nm, {1} decimals.
ROUNDED = (
    r"wavelengths rounded to {0} nm \({1} decimals?\), coarser than the pixels where they repeat \(down to 0.008\d "
    r"nm\), .*\. Export the wavelengths with 4 decimals or more \(each then within 1 % of a pixel of its own\), or "
    r"rebuild the axis from the spectrometer's calibration of each pixel$"
)
GAP = np.r_[0:480, 500:1201]  # two orders that do not overlap, 20 pixels missing between them
PLANT = plant(199.4438)  # from 199.38 nm in air: 8 of 7146 pixels below 200 nm
FROM_185 = plant(185.07, 1500)  # from 185.007 nm in air to 305 nm
FROM_180 = broadband(179.75)  # from 179.688 nm in air to 1100 nm: 12 of 2048 pixels below 185 nm
FROM_165 = broadband(165.0, 400.0, 1024)  # from 164.93 nm in air
BELOW_164 = broadband(160.0, 1100.0)  # from 159.84 nm in air: 9 pixels below 164 nm, to 163.60 nm
INFRARED = broadband(900.0, 2100.0)  # to 2099.43 nm in air: 170 pixels above 2000 nm
OFF = 0.095  # nm: a calibration moved as a whole by 9.5 pixels of the truth's axis
WORDS = r"air wavelengths in nm, finite, from 164 to 2000 \(below 164 nm no formula of air's index holds, and air "


def moved(data, pixels=8):
    """Section 4's recalibration of the truth's vacuum axis moved by OFF as a whole, searched `pixels` either side (the
    guide's advice for offsets beyond a few pixels)."""
    return recalibrate(data.vacuum + OFF, data.counts.sum(axis=1), data.known, pixels=pixels), data.counts


def twice(data):
    """The guide's steps with air_to_vacuum applied twice, then section 4's recalibration on the known lines."""
    vacuum, counts = guide(*laid_out(data, RIGHT))
    return recalibrate(air_to_vacuum(vacuum), counts.sum(axis=1), data.known), counts


# Each mistake: the guide's steps on it, given the truth's data, and what they must give: the truth (a function of
# the data) or the words of a refusal.
MISTAKES = {
    "none: the orders as recorded, blue to red": (lambda d: guide(*laid_out(d, RIGHT)), lambda d: (d.vacuum, d.counts)),
    "the orders recorded red to blue, as a whole": (
        lambda d: guide(*(a[::-1] for a in laid_out(d, RIGHT))),
        lambda d: (d.vacuum, d.counts),
    ),
    "a gap between two orders, no overlap": (  # nothing to cut: every pixel given, the gap left as it is
        lambda d: guide(d.air[GAP], d.counts[GAP]),
        lambda d: (d.vacuum[GAP], d.counts[GAP]),
    ),
    "two neighbouring orders swapped, of five": (  # before: 600 of the 1000 pixels, two holes of 9.4 nm
        lambda d: guide(*tenths((0, 2, 1, 3, 4))),
        r"^ascending: air steps back at pixel 400, 309.7000 nm after 329.4000 nm, by 19.7000 nm, onto pixels that do "
        r"not cover that stretch: cut at 319.5500 nm, what is kept would jump from 319.7000 to 329.1000 nm, over 188 "
        r"pixels given there, 0.0503 nm apart. The orders laid out in another order \(two neighbouring orders "
        r"swapped\?\): ascending takes the orders end to end from blue to red",
    ),
    "the last two orders swapped": (
        lambda d: guide(*laid_out(d, (0, 1, 2, 4, 3))),
        r"^ascending: air steps back at pixel 1006, 284.9663 nm after 289.9150 nm, by 4.9488 nm, as far as or farther "
        r"than the orders on either side span \(7.3482 and 2.5394 nm\): no overlap of neighbouring orders",
    ),
    "each order red to blue, the orders blue to red": (  # before: refused as "the reddest first, each ascending?"
        lambda d: guide(*laid_out(d, RIGHT, descending=True)),
        r"^ascending: air steps back at pixel \d+, .* \(read from the end: recorded red to blue\), .*: no overlap of "
        r"neighbouring orders. The orders laid out in another order \(each descending, the bluest first\?\)",
    ),
    "one order twice": (  # before: refused, without a word of it
        lambda d: guide(*laid_out(d, (0, 1, 2, 2, 3, 4))),
        r"^ascending: air steps back at pixel 750, 282.5668 nm after 285.1062 nm, by 2.5394 nm, as far as or farther "
        r"than the orders on either side span \(2.5394 and 2.5394 nm\): .*, or an order given twice: ascending takes",
    ),
    "a column of counts taken for the axis": (
        lambda d: guide(d.counts[:, 0], d.counts),
        r"^ascending: air steps back at pixel \d+, .*, or a column that is not wavelengths \(counts\?\)",
    ),
    "the wavelengths in Angstrom": (  # before: converted as at ten times the wavelength, 0.06 A short, unsaid
        lambda d: guide(*in_units(d, 10.0)),
        r"^air_to_vacuum: air_nm\[0\] is 2779.18 \(1201 of 1201 are not finite and above 0 and 2000 or less\): "
        + WORDS
        + r".*: in Angstrom\? give nm, a tenth of them$",
    ),
    "the wavelengths in micrometres": (
        lambda d: guide(*in_units(d, 1e-3)),
        r"^air_to_vacuum: air_nm\[0\] is 0.27791\d* \(1201 of 1201 .*: in micrometres\? give nm, 1000 times them$",
    ),
    "air from 199.38 nm, 8 of 7146 pixels below 200 nm": (  # before: refused whole
        lambda d: guide(*PLANT[0]),
        lambda d: PLANT[1],
    ),
    "air from 185 nm": (lambda d: guide(*FROM_185[0]), lambda d: FROM_185[1]),  # before: refused whole
    "air from 180 to 1100 nm, 12 pixels below 185 nm": (  # before: refused whole, "air_nm[0] is 179.688 (12 of 2048"
        lambda d: guide(*FROM_180[0]),
        lambda d: FROM_180[1],
    ),
    "air from 165 nm, a deep-UV spectrometer": (lambda d: guide(*FROM_165[0]), lambda d: FROM_165[1]),  # before: too
    "air from 160 nm, 9 pixels below 164 nm": (  # before: refused as below 185 nm, with no word of what to do
        lambda d: guide(*BELOW_164[0]),
        r"^air_to_vacuum: 9 of 2048 wavelengths of air_nm lie below 164 nm \(from 159.8401 to 163.6035 nm, the first "
        r"at index 0\), where no formula of air's index holds .*: keep = air_nm >= 164, then "
        r"air_to_vacuum\(air_nm\[keep\]\) and counts\[keep\]; or, where the spectrometer was calibrated in vacuum "
        r"wavelengths, skip air_to_vacuum$",
    ),
    "air from 900 to 2100 nm, 170 pixels above 2000 nm": (  # before: refused whole, with no word of what to do
        lambda d: guide(*INFRARED[0]),
        r"^air_to_vacuum: 170 of 2048 wavelengths of air_nm lie above 2000 nm \(from 2000.3821 to 2099.4269 nm, the "
        r"first at index 1878\), where tables give vacuum wavelengths .*: keep = air_nm <= 2000, then "
        r"air_to_vacuum\(air_nm\[keep\]\) and counts\[keep\]; or, where the spectrometer was calibrated in vacuum "
        r"wavelengths, skip air_to_vacuum$",
    ),
    "the axis moved 9.5 pixels as a whole, searched 8 pixels": (  # before: "pixels=10 would reach it", and with
        moved,  # any pixels from 4 to 14 a refusal on the guide's spectra; no word of the common offset
        r"^recalibrate: Mg II 279.635: peak_centre: .*\. Yet every known line peaks 0.0998 nm \(10.0 pixels\) to the "
        r"red of its wavelength, give or take 0.00\d\d nm: one offset common to all \(a calibration moved as a "
        r"whole\). Take it off first, recalibrate\(wl - 0.0998, y, known, pixels=8\), and check the offsets it prints$",
    ),
    "air below 164 nm alone, a table's vacuum line": (
        lambda d: guide(np.array([157.0, 158.0, 159.0]), np.ones(3)),
        r"^air_to_vacuum: air_nm\[0\] is 157 \(3 of 3 are not finite and 164 or more and 2000 or less\): " + WORDS,
    ),
    # air_to_vacuum cannot see it: a vacuum axis is as good an air axis as any. Here the lines lie 8 pixels from
    # their wavelengths, farther than the recalibration looks for them, by the shift between air and vacuum.
    "air_to_vacuum applied twice": (  # before: "If that is the line meant, pixels=9 would reach it", no word of air
        twice,
        r"^recalibrate: Mg II 279.635: peak_centre: .* to a line's top at pixel 164, 279.7224 nm, 9 pixels from near. "
        r"Is near in air \(read as air it is 279.7177 nm in vacuum, air_to_vacuum, at that top\), or wl converted to "
        r"vacuum twice\?",
    ),
    "pixel numbers from 0 for the wavelengths": (  # before: "no peak within 4 pixels of 279.635218 nm"; on the
        lambda d: recalibrate(np.arange(1201.0), d.counts.sum(axis=1), d.known),  # page's file "pixels=8 would
        r"^recalibrate: wl runs 0, 1, 2, \.\.\., 1200 by 1: " + PIXELS.format(0, "vacuum ", IN_AIR),  # reach it"
    ),
    "pixel numbers from 1 for the wavelengths, searched 8 pixels": (  # before: "no peak within 8 pixels"
        lambda d: recalibrate(np.arange(1.0, 1202.0), d.counts.sum(axis=1), d.known, pixels=8),
        r"^recalibrate: wl runs 1, 2, 3, \.\.\., 1201 by 1: " + PIXELS.format(1, "vacuum ", IN_AIR),
    ),
    "pixel numbers from 0 through the guide's steps": (  # before: ascending passed them, air_to_vacuum "air_nm[0]
        lambda d: guide(np.arange(1201.0), d.counts),  # is 0.0"
        r"^ascending: air runs 0, 1, 2, \.\.\., 1200 by 1: " + PIXELS.format(0, "", ""),
    ),
    "each order's pixel numbers from 0": (  # before: "no overlap of neighbouring orders ... (counts?)"
        lambda d: guide(*numbered(d)),
        r"^ascending: air runs 0, 1, 2, \.\.\., 239 by 1, then again from 0 or 1, in 5 runs of 240 to 256 numbers: "
        + PIXELS.format(0, "", ""),
    ),
    "the wavelengths exported to 2 decimals, pixels of 0.0085 nm": (  # before: "air steps back at pixel 240,
        lambda d: guide(*exported(2)),  # 279.9100 nm after 280.0300 nm, ... no overlap ... (the reddest first ...?)"
        r"^ascending: air repeats a wavelength at 188 of its 1260 steps \(the first at pixel 4, 278.0300 nm twice\) "
        r"and elsewhere rises by whole steps of exactly 0.01 nm: " + ROUNDED.format(0.01, 2),
    ),
    "the wavelengths exported to 1 decimal, pixels of 0.0085 nm": (  # before: "air steps back at pixel 1, 278.0000
        lambda d: guide(*exported(1)),  # nm after 278.0000 nm, by 0.0000 nm, ... no overlap"
        r"^ascending: air repeats a wavelength .* by whole steps of exactly 0.1 nm: " + ROUNDED.format(0.1, 1),
    ),
    "the wavelengths exported to 2 decimals, on to recalibrate": (  # before: "wl must ascend, and at pixel 4 it is
        lambda d: recalibrate(air_to_vacuum(np.round(FINE, 2)), d.counts.sum(axis=1), d.known),  # 278.1120... nm
        # after 278.1120... nm", rounding unnamed
        r"^recalibrate: wl \(read back in air\) repeats a wavelength at 180 of its 1200 steps \(the first at pixel 4, "
        r"278.0300 nm twice\) .*" + ROUNDED.format(0.01, 2),
    ),
    "the wavelengths exported to 4 decimals, pixels of 0.0085 nm": (  # a right export: every pixel kept once
        lambda d: guide(*exported(4)),
        lambda d: (air_to_vacuum(np.round(FINE, 4)), np.arange(1201.0)),
    ),
    "orders that meet on a wavelength both record, 2 decimals": (  # pixels of 0.01 nm: rounded, yet right
        lambda d: guide(*meeting(d, 2)),
        lambda d: (air_to_vacuum(np.round(d.air, 2)), d.counts),
    ),
    "orders that meet, 2 decimals, the last two swapped": (  # the orders' refusal, no word of rounding
        lambda d: guide(*meeting(d, 2, (0, 1, 2, 4, 3))),
        r"^(?!.*rounded)ascending: air steps back at pixel \d+, .*: no overlap of neighbouring orders",
    ),
    "air_to_vacuum skipped": (  # before: "If that is the line meant, pixels=8 would reach it", no word of air
        lambda d: (recalibrate(d.air, d.counts.sum(axis=1), d.known), d.counts),
        r"^recalibrate: Mg II 279.635: peak_centre: .* to a line's top at pixel 164, 279.5576 nm, 8 pixels from near. "
        r"Is wl in air\? near's line lies at 279.5528 nm in air, at that top: convert wl with air_to_vacuum, then "
        r"recalibrate",
    ),
}


@pytest.mark.parametrize("mistake", MISTAKES)
def test_the_axis_steps_give_the_truth_or_name_the_mistake(demo_db, mistake):
    """The vacuum axis to the conversion's last digits, strictly ascending, with each pixel's own counts; or the
    refusal's words."""
    steps, expected = MISTAKES[mistake]
    data = truth.measured()
    with contextlib.redirect_stdout(io.StringIO()):
        if isinstance(expected, str):
            with pytest.raises(ValueError, match=expected):
                steps(data)
            return
        (vacuum, counts), (known, known_counts) = steps(data), expected(data)
    assert np.all(np.abs(vacuum - known) <= np.where(known >= 185.0, EXACT, DEEP) * known)
    assert np.all(np.diff(vacuum) > 0)
    assert np.array_equal(counts, known_counts)


@pytest.mark.parametrize("pixels", [4, 8])
def test_the_common_offset_a_refusal_names_recalibrates_the_axis(demo_db, pixels):
    """The axis moved as a whole by 9.5 pixels: recalibrate refuses, naming the offset common to all the known lines;
    taken off as it says, the recalibration puts each of them on its wavelength to 0.3 pixel."""
    data = truth.measured()
    with pytest.raises(ValueError, match=r"Take it off first, recalibrate\(wl - ") as refusal:
        moved(data, pixels)
    common = float(re.search(r"recalibrate\(wl - ([0-9.]+), y, known", str(refusal.value)).group(1))
    with contextlib.redirect_stdout(io.StringIO()):
        found = recalibrate(data.vacuum + OFF - common, data.counts.sum(axis=1), data.known, pixels=pixels)
    for nm in data.known.values():
        k = np.argmin(np.abs(data.vacuum - nm))
        assert abs(found[k] - data.vacuum[k]) < 0.3 * 0.01, nm
