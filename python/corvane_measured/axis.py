"""The wavelength axis: echelle orders put on one ascending axis (`ascending`), air wavelengths in vacuum
(`air_to_vacuum`), where a line peaks (`peak_centre`), and the axis recalibrated on known lines (`recalibrate`)."""

import reprlib
import warnings

import numpy as np
from scipy.signal import find_peaks, peak_prominences

from .checks import _nearest, _pixel_noise, _saturated, floats, peak_pixel, whole


def ascending(air, counts):
    """Put the echelle orders of a spectrum, laid end to end, on one strictly ascending axis.

    At each join the wavelength steps back by the two orders' overlap: it is cut in the middle of the overlap, each
    order keeping its pixels on its side. An axis recorded from red to blue (most steps go down) is turned round.

    Parameters
    ----------
    air : array_like of float, shape (n,)
        The wavelength of each pixel (nm), as recorded: the orders end to end, from blue to red, each ascending
        and overlapping the next by less than either spans (or all of it from red to blue).
    counts : array_like of float, shape (n,) or (n, m)
        The counts of each pixel, a row each (a column for each of m spectra).

    Returns
    -------
    air : ndarray of float, shape (k,)
        The wavelengths kept (nm), strictly ascending: k of the n pixels, covering all that the orders cover.
    counts : ndarray of float, shape (k,) or (k, m)
        Their counts, each row beside its own wavelength.

    Raises
    ------
    ValueError
        air not one finite number per pixel; counts not a finite row for each of air's pixels.
    ValueError
        air counting pixels: whole numbers from 0 or 1 stepping by 1, in one run or in each order (give the
        wavelength column).
    ValueError
        A step back as far as or farther than the orders either side span (orders out of order, not wavelengths, an
        order twice), or onto pixels that do not cover that stretch (two orders swapped); where wavelengths rounded
        into repeats make it, the rounding and decimals to export are named instead. Nothing is printed then.

    Warns
    -----
    Prints "recorded red to blue: turned round;" where it did, then the joins, the overlaps' range and the pixels
    dropped: "9 joins, overlaps of 0.0011 to 0.0326 nm, 30 pixels dropped".

    Assumptions
    -----------
    - air: each pixel's wavelength as recorded, the orders laid out as above: checked (refused otherwise; in 0 of
      80,000 right echelles drawn as users have them, and of 4,000 axes written to 2 to 6 decimals).
    - air written to decimals finer than its pixels: a rounding into repeats is named where it makes a refusal;
      one that repeats none (0.01 nm on pixels of 0.0133 nm) is not checked.
    - counts: a row for each pixel, in air's order: its shape checked, not each row's pixel (read both from one export).

    Notes
    -----
    A step back is a join where it is shorter than what each of its two orders spans: then the cuts ascend, and so
    does what is kept, and each pixel dropped lies within a step of a pixel kept.
    """
    air = floats("ascending", "air", air, "the wavelength of each pixel (nm), finite", [(None,)])
    need = f"the counts of each of air's {air.size} pixels, a row each (a column for each spectrum), finite"
    counts = floats("ascending", "counts", counts, need, [air.shape, (air.size, None)])
    _counted("ascending", "air", air, "the wavelength of each pixel (nm): the export's wavelength column")
    turned = air.size > 1 and np.median(np.diff(air)) < 0  # most steps go down: recorded from red to blue
    if turned:
        air, counts = air[::-1], counts[::-1]
    try:
        joins, overlap, keep = _joins_cut(air, turned)
    except ValueError as refusal:  # a step back no join makes: or repeats of wavelengths rounded?
        raise ValueError(_rounding_refused(air, turned) or str(refusal)) from None
    if turned:
        print("recorded red to blue: turned round;", end=" ")
    shared = f" overlaps of {overlap.min():.4f} to {overlap.max():.4f} nm," if joins.size else ""
    print(f"{joins.size} joins,{shared}", np.count_nonzero(~keep), "pixels dropped")
    return air[keep], counts[keep]


def _joins_cut(air, turned):
    """ascending's joins of air (turned round where `turned`): each next order's first pixel, the overlap at each
    (nm) and the pixels kept; else ascending's ValueError of a step back no join makes."""
    joins = np.flatnonzero(np.diff(air) <= 0) + 1  # the first pixel of each next order
    overlap = air[joins - 1] - air[joins]  # nm the two orders share at each join
    ends = np.r_[0, joins, air.size]  # each order's first pixel, and the last's end
    spans = air[ends[1:] - 1] - air[ends[:-1]] if joins.size else np.zeros(1)  # nm from its first pixel to its last
    wrong = np.flatnonzero((overlap >= spans[:-1]) | (overlap >= spans[1:]))
    if wrong.size:
        k = wrong[0]
        raise ValueError(
            f"{_stepping_back(air, joins[k], turned)}, as far as or farther than the orders on either side span "
            f"({spans[k]:.4f} and {spans[k + 1]:.4f} nm): no overlap of neighbouring orders. The orders laid out in "
            f"another order ({'each descending, the bluest first' if turned else 'the reddest first, each ascending'}"
            f"?), or a column that is not wavelengths (counts?), or an order given twice: {_ORDERS}"
        )
    order = np.searchsorted(joins, np.arange(air.size), side="right")  # 0, 1, ... for each pixel
    cut = 0.5 * (air[joins - 1] + air[joins])  # the middle of each overlap
    keep = (air > np.r_[-np.inf, cut][order]) & (air <= np.r_[cut, np.inf][order])
    hole = _uncovered(air, keep, joins)
    if hole is not None:
        i, lo, hi, given, step = hole
        k = order[i] - (air[i] <= np.r_[-np.inf, cut][order[i]])  # the join whose cut drops pixel i
        raise ValueError(
            f"{_stepping_back(air, joins[k], turned)}, onto pixels that do not cover that stretch: cut at "
            f"{cut[k]:.4f} nm, what is kept would jump from {lo:.4f} to {hi:.4f} nm, over {given} pixels given there, "
            f"{step:.4f} nm apart. The orders laid out in another order (two neighbouring orders swapped?): {_ORDERS}"
        )
    return joins, overlap, keep


# What ascending takes, as each of its refusals of an axis says it.
_ORDERS = (
    "ascending takes the orders end to end from blue to red (or all of it from red to blue), each overlapping the "
    "next by less than either spans"
)


def _stepping_back(air, j, turned):
    """ascending's words of the step back at pixel j of air (turned round where `turned`), by its pixel as given."""
    return (
        f"ascending: air steps back at pixel {air.size - 1 - j if turned else j}, {air[j]:.4f} nm after "
        f"{air[j - 1]:.4f} nm{' (read from the end: recorded red to blue)' if turned else ''}, by "
        f"{air[j - 1] - air[j]:.4f} nm"
    )


def _counted(function, name, x, give):
    """`function`'s refusal of x (`name`) where it counts pixels: whole numbers stepping by 1 from 0 or 1 (or down to
    them), in one run or again in each order, three or more each. `give`: what to give instead."""
    for v in (x, x[::-1]) if x.ndim == 1 and x.size >= 3 else ():
        restart = np.flatnonzero(np.diff(v) != 1.0) + 1  # the first of each run after the first
        firsts, lengths = v[np.r_[0, restart]], np.diff(np.r_[0, restart, v.size])
        if not (np.all(v == np.round(v)) and np.isin(firsts, (0.0, 1.0)).all() and lengths.min() >= 3):
            continue
        sizes = f"{lengths.min()}" + (f" to {lengths.max()}" if lengths.max() > lengths.min() else "")
        again = f", then again from 0 or 1, in {lengths.size} runs of {sizes} numbers" if lengths.size > 1 else ""
        again += " (read from the end)" if v is not x else ""
        raise ValueError(
            f"{function}: {name} runs {v[0]:.0f}, {v[1]:.0f}, {v[2]:.0f}, ..., {v[lengths[0] - 1]:.0f} by 1{again}: "
            f"whole numbers from {firsts[0]:.0f} stepping by 1, pixel numbers, not wavelengths (no spectrometer's "
            f"axis starts at {firsts[0]:.0f} nm in steps of 1 nm). Give {give}, or the wavelength the spectrometer's "
            "calibration gives each pixel number"
        )


# The steps a rounding of wavelengths may leave (nm): 1, 2 and 5 times 1e-4 to 0.1, and 1.
_ROUND = [m * 10.0**-d for d in range(1, 5) for m in (1, 2, 5)] + [1.0]


def _rounded(air):
    """(step, steps 0, least pixel nm: the mean step around a 0) where air's wavelengths are whole numbers of a step
    of `_ROUND`, the median step up, with some steps 0 (rounded coarser than the pixels); else None."""
    step = np.diff(air)
    up, zeros = step[step > 0.0], np.flatnonzero(step == 0.0)
    if not (zeros.size and up.size):
        return None
    q = next((q for q in _ROUND if abs(np.median(up) - q) <= 1e-6 * q), None)
    with np.errstate(over="ignore", invalid="ignore"):  # past the largest float: inf, and no rounding read
        off = np.max(np.abs(air / q - np.round(air / q))) if q is not None else np.nan
    if not off <= 1e-6:
        return None
    within = step >= 0.0  # a step back is a join, no pixel's
    nm, steps = (np.r_[0.0, np.cumsum(v)] for v in (np.where(within, step, 0.0), within))
    reach = max(25, int(np.ceil(10.0 * q * steps[-1] / nm[-1])))  # 10 steps of q on the pixels' mean, 25 at least
    lo, hi = np.maximum(zeros - reach, 0), np.minimum(zeros + reach + 1, step.size)
    pixel = (nm[hi] - nm[lo]) / (steps[hi] - steps[lo])
    return q, zeros.size, float(pixel[pixel > 0.0].min(initial=nm[-1] / steps[-1]))


def _rounding(function, name, air, rounded, then, turned=False, whose=""):
    """`function`'s words of `name`'s wavelengths rounded (`rounded`, `_rounded`'s): the first repeat, by its pixel
    as given (air turned round where `turned`), the rounding, what it does (`then`), what to do; `whose`: how read."""
    q, zeros, least = rounded
    j = int(np.argmax(np.diff(air) == 0.0)) + 1  # the first repeat, in air's order
    decimals = int(np.ceil(-np.log10(0.02 * least)))  # rounded to half 10^-decimals: 1 % of a pixel or less
    places = round(-np.log10(q))
    written = f" ({places} decimal{'s' * (places != 1)})" if abs(q - 10.0**-places) <= 1e-9 * q else ""
    return (
        f"{function}: {name}{whose} repeats a wavelength at {zeros} of its {air.size - 1} steps (the first at pixel "
        f"{air.size - 1 - j if turned else j}, {air[j]:.4f} nm twice) and elsewhere rises by whole steps of exactly "
        f"{q:g} nm: wavelengths rounded "
        f"to {q:g} nm{written}, coarser than the pixels where they repeat (down to {least:.4f} nm), {then}. "
        f"Export the wavelengths with {decimals} decimals or more (each then within 1 % of a pixel of its own), or "
        "rebuild the axis from the spectrometer's calibration of each pixel"
    )


def _rounding_refused(air, turned):
    """ascending's words where air without its repeats (wavelengths rounded, `_rounded`) would pass; else none."""
    rounded = _rounded(air)
    if rounded is None:
        return None
    try:
        _joins_cut(air[np.r_[True, np.diff(air) != 0.0]], turned)
    except ValueError:  # refused without the repeats too: the orders, not the rounding
        return None
    then = "each repeat then reads as a join, and the orders between such joins, a few pixels each, span less than "
    then += "the real joins step back"
    return _rounding("ascending", "air", air, rounded, then, turned)


def _own_steps(air, joins):
    """Each pixel's step (nm): to its nearer neighbour of its own order (the pixels between joins)."""
    step = np.diff(air)
    step[joins - 1] = np.inf  # a join is no step of either order
    return np.minimum(np.r_[np.inf, step], np.r_[step, np.inf])


def _uncovered(air, keep, joins):
    """The first pixel dropped farther from each kept one beside it than their two steps, the kept wavelengths either
    side, the pixels given between them and its step: where `keep` leaves uncovered what air covers; else None."""
    step, kept = _own_steps(air, joins), np.flatnonzero(keep)
    dropped = np.flatnonzero(~keep)
    at = np.searchsorted(air[kept], air[dropped])  # the pixel kept above each dropped one (kept.size: none)
    below, above = kept[np.maximum(at - 1, 0)], kept[np.minimum(at, kept.size - 1)]
    near = (np.abs(air[dropped] - air[below]) <= step[dropped] + step[below]) | (
        np.abs(air[above] - air[dropped]) <= step[dropped] + step[above]
    )
    if near.all():
        return None
    m = np.argmin(near)
    lo, hi = air[below[m]], air[above[m]]
    return dropped[m], lo, hi, np.count_nonzero((air > lo) & (air < hi)), step[dropped[m]]


# Where air_to_vacuum converts, air nm: this formula holds to 0.01 nm down to 164 nm (its pole: 159.5 nm).
_LEAST, _MOST = 164.0, 2000.0

# Air wavelengths from 164 to 2000 nm in the units users give them instead: (what to do, least, most).
_UNITS = (
    ("micrometres? give nm, 1000 times them", _LEAST / 1e3, _MOST / 1e3),
    ("Angstrom? give nm, a tenth of them", _LEAST * 10.0, _MOST * 10.0),
)


def _other_unit(value):
    """air_to_vacuum's words of the unit of _UNITS `value` is in where all lie within 164 to 2000 nm in it."""
    try:
        given = np.asarray(value)
    except ValueError:  # lists of unequal lengths: refused by floats
        return ""
    if given.dtype.kind not in "fiu" or not given.size:
        return ""
    return "".join(f": in {unit}" for unit, low, high in _UNITS if low <= given.min() and given.max() <= high)


def _index(vacuum):
    """n, the refractive index of standard air at the vacuum wavelengths `vacuum` (nm), by Peck and Reeder (1972)."""
    s2 = (1e3 / vacuum) ** 2  # vacuum wavenumber squared, in um^-2
    return 1.0 + 1e-8 * (8060.51 + 2480990.0 / (132.274 - s2) + 17455.7 / (39.32957 - s2))


def air_to_vacuum(air_nm):
    """Vacuum wavelengths (nm) of air wavelengths (nm), by the refractive index of air of Peck and Reeder (1972).

    Parameters
    ----------
    air_nm : float or array_like of float, any shape
        Wavelengths in standard air (nm), finite, from 164 to 2000 nm: an axis recorded in air, or a table's lines.

    Returns
    -------
    float or ndarray of float
        The vacuum wavelengths (nm): a number for a number, an array of air_nm's shape for an array or a list. Each is
        longer than its air wavelength by n - 1 = 2.7e-4 to 4.1e-4 of it, and they ascend as air_nm does.

    Raises
    ------
    ValueError
        air_nm not finite numbers, or a wavelength 0, negative or above 2000 nm, or all below 164 nm (naming
        micrometres or Angstrom where all lie there in those units).
    ValueError
        An axis running below 164 nm or above 2000 nm: refused whole, naming the ``keep`` mask that leaves them out.

    Assumptions
    -----------
    Rates over right axes drawn as users have them, of deep-UV and broadband spectrometers calibrated in air:
    refused in 0 of 2,000 draws.

    - Wavelengths in nm: checked (refused, the unit named).
    - Wavelengths in standard air (15 C, 101,325 Pa, dry): not checked; skip this step for a vacuum calibration
      (converted twice, the lines lie to the red: `recalibrate` and `fit` name it).
    - A table's line below 200 nm is given in vacuum (NIST's, by default): not checked; convert only air ones.

    Notes
    -----
    n - 1 = 1e-8 (8060.51 + 2480990 / (132.274 - s^2) + 17455.7 / (39.32957 - s^2)), s the vacuum wavenumber in
    um^-1 [1]_, as NIST's Atomic Spectra Database and the demo database use it. Three iterations invert it to a few
    units of the 16th digit from 185 nm; below 164 nm, towards its pole, no measurement backs it. `recalibrate` takes
    out the fraction of a pixel left.

    References
    ----------
    .. [1] E. R. Peck and K. Reeder, "Dispersion of air", J. Opt. Soc. Am. 62, 958 (1972).
    """
    need = f"air wavelengths in nm, finite, from {_LEAST:g} to {_MOST:g} (below {_LEAST:g} nm no formula of air's "
    need += "index holds, and air absorbs; tables give vacuum wavelengths above 2000 nm)" + _other_unit(air_nm)
    air = floats("air_to_vacuum", "air_nm", air_nm, need, above=0.0)  # any shape
    low, high = air < _LEAST, air > _MOST
    if (low | high).all():  # no air wavelength at all: refused in floats' words (naming the first)
        floats(
            "air_to_vacuum", "air_nm", air_nm, need, **({"above": 0.0} if high.any() else {"least": _LEAST}), most=_MOST
        )
    if (low | high).any():  # an axis that runs past either end: say what to do with those pixels
        raise ValueError(_past_ends(air, low, high))
    vacuum = air
    for _ in range(3):
        vacuum = air * _index(vacuum)
    return vacuum


def _past_ends(air, low, high):
    """air_to_vacuum's refusal of an axis partly below 164 nm (`low`) or above 2000 nm (`high`), and what to keep."""
    said = []
    for out, side, why in (
        (low, f"below {_LEAST:g}", "where no formula of air's index holds (this one's pole lies at 159.5 nm) and air "
         "absorbs, so a spectrometer that records there works in vacuum or under a purge"),
        (high, f"above {_MOST:g}", "where tables give vacuum wavelengths (NIST's among them), and this conversion "
         "ends"),
    ):  # fmt: skip
        if out.any():
            first = np.unravel_index(np.argmax(out), air.shape)
            said.append(
                f"{np.count_nonzero(out)} of {air.size} wavelengths of air_nm lie {side} nm (from {air[out].min():.4f} "
                f"to {air[out].max():.4f} nm, the first at index {', '.join(map(str, first))}), {why}"
            )
    keep = {(True, False): f"air_nm >= {_LEAST:g}", (False, True): f"air_nm <= {_MOST:g}"}
    keep = keep.get((low.any(), high.any()), f"(air_nm >= {_LEAST:g}) & (air_nm <= {_MOST:g})")
    return (
        f"air_to_vacuum: {'; and '.join(said)}. Convert the others and leave these out, with their counts: keep = "
        f"{keep}, then air_to_vacuum(air_nm[keep]) and counts[keep]; or, where the spectrometer was calibrated in "
        "vacuum wavelengths, skip air_to_vacuum"
    )


def _prominence(y, i, reach):
    """Pixel i's prominence in y within 2 `reach` pixels either side (scipy.signal.peak_prominences): 0 on a slope."""
    with warnings.catch_warnings():  # SciPy warns of a prominence of 0 (a pixel on a slope): its PeakPropertyWarning,
        warnings.simplefilter("ignore", RuntimeWarning)  # which it does not export
        return peak_prominences(y, [i], wlen=4 * reach + 1)[0][0]


def _beyond(y, i):
    """The top pixel i lies on the rise to (outwards, while y stays above y[i]), where y rises past i; else None."""
    rising = [d for d in (-1, 1) if 0 <= i + d < y.size and y[i + d] > y[i]]
    if not rising:
        return None
    past = np.arange(i + rising[0], y.size if rising[0] > 0 else -1, rising[0])  # outwards from the edge
    higher = y[past] > y[i]
    core = past if higher.all() else past[: np.argmin(higher)]  # the line above the edge's level: its top is there
    return int(core[np.argmax(y[core])])


def _alone(y, k, m):
    """The most pixels either side of pixel k (2 or more) within which pixel m is the highest of y; else None."""
    p = max(abs(m - k), 2)
    if not (p <= k < y.size - p and k - p + np.argmax(y[k - p : k + p + 1]) == m):
        return None
    while p + 1 <= k < y.size - p - 1 and k - p - 1 + np.argmax(y[k - p - 1 : k + p + 2]) == m:
        p += 1
    return p


def _shift_named(wl, near, j):
    """peak_centre's question where the top at pixel j lies the air-vacuum shift off near (to "i" of "if"), or "I"."""
    try:
        vacuum = float(air_to_vacuum(near))
    except ValueError:  # below 164 nm, where no formula of air's index holds
        return "I"
    air = near / float(_index(near))  # near's air wavelength: where its line lies on an axis in air
    if abs(vacuum - wl[j]) <= abs(near - wl[j]) / 3.0:  # to the red: near given in air, or wl converted twice
        said = f"Is near in air (read as air it is {vacuum:.4f} nm in vacuum, air_to_vacuum, at that top), or wl "
        return said + "converted to vacuum twice? Give the line's vacuum wavelength, or convert the air once. Else, i"
    if abs(air - wl[j]) <= abs(near - wl[j]) / 3.0:  # to the blue: the axis in air
        said = f"Is wl in air? near's line lies at {air:.4f} nm in air, at that top: convert wl with air_to_vacuum, "
        return said + "then recalibrate. Else, i"
    return "I"


def _one_top(y, m, top, noise):
    """Whether pixels m and `top` of y lie on one top: y stays within 5 `noise` of y[top] between them."""
    return bool(np.all(y[min(m, top) : max(m, top) + 1] > y[top] - 5.0 * noise))


class _Elsewhere(ValueError):
    """peak_centre's refusal of a top elsewhere, with `tops`, the tops' pixels (the search's first), for recalibrate."""

    def __init__(self, tops, message):
        super().__init__(message)
        self.tops = tops


def _tops(wl, y, near, reach, i, scatter):
    """Nothing where pixel i, the highest within `reach` of `near`, is a top and no other line's lies nearer, or
    where y rises past i to no line told from the noise (`scatter`); else an _Elsewhere naming the tops."""
    k = _nearest(wl, near)
    j = _beyond(y, i)  # None: i is a top
    top = i if j is None else j  # the top the search leads to
    if j is not None and not _prominence(y, j, abs(j - k)) > 5.0 * scatter:  # no line: peak_centre refuses i as noise
        return
    lo, hi = max(k - reach, 1), min(k + reach, y.size - 2)
    inside = [m for m in find_peaks(y[lo - 1 : hi + 2])[0] + lo - 1 if abs(m - k) < abs(top - k)]
    nearer = [m for m in inside if _prominence(y, m, reach) > 5.0 * scatter and not _one_top(y, m, top, scatter)]
    if nearer:
        m = min(nearer, key=lambda m: abs(m - k))
        alone = _alone(y, k, m)
        meant = f"pixels={alone} would take it alone" if alone else "it stands on the other's wing: choose another line"
        far = f"pixels={abs(top - k)} would reach it" if j is not None else f"a near nearer to it (near={wl[top]:.4f})"
        raise _Elsewhere(
            [top, m],
            f"peak_centre: within {reach} pixels of {near} nm lies a line's top at pixel {m}, {wl[m]:.4f} nm, "
            f"{abs(m - k)} pixels from near, and the search leads to another, "
            f"{'past its edge' if j is not None else 'higher'}: pixel {top}, {wl[top]:.4f} nm, {abs(top - k)} pixels "
            f"from near, {y[top] / y[m]:.3g} times as high. If the line meant is the nearer, {meant}; if the farther, "
            f"{far}",
        )
    if j is None:
        return
    raise _Elsewhere(
        [j],
        f"peak_centre: the highest pixel within {reach} pixels of {near} nm (pixel {i}, {wl[i]:.4f} nm) lies at the "
        f"edge of that search, and y rises on past it to a line's top at pixel {j}, {wl[j]:.4f} nm, {abs(j - k)} "
        f"pixels from near. {_shift_named(wl, near, j)}f that is the line meant, pixels={abs(j - k)} would reach it "
        "(or a near nearer to it)",
    )


def peak_centre(wl, y, near, pixels=4):
    """The wavelength where y peaks near `near`: the top of a parabola through ln y at the 5 pixels around the
    highest within `pixels` of the pixel nearest `near` (exact for a Gaussian peak).

    Parameters
    ----------
    wl : array_like of float, shape (n,)
        The wavelength of each pixel (nm), strictly ascending.
    y : array_like of float, shape (n,)
        The raw counts of each pixel: above 0 at the highest pixel and both its neighbours, 0 or more at the others
        of its 5 (pixels at 0 are left out of the parabola).
    near : float
        The line's wavelength (nm), on the spectrum.
    pixels : int, optional
        How far either side of the pixel nearest `near` the highest is looked for (its window must lie on the
        spectrum), a whole number from 2 (12.0 is 12). Default 4.

    Returns
    -------
    float
        The centre (nm), within 2 pixels of the highest (or of a wide top) and the pixels searched (or half a pixel
        beyond): to 0.3 pixel for a line alone 50 noise high or more, of 1 to 8 pixels a FWHM; 0.04 FWHM if wider.

    Raises
    ------
    ValueError
        wl, y, near or pixels not as above; a centre or window off the spectrum (`peak_pixel`).
    ValueError
        The highest pixel at the search's edge, y rising past it to a line's top, or another top nearer near: names each
        top and the `pixels` that reaches it, and air or a double conversion where a top lies off by their shift.
    ValueError
        A saturated top (a run at y's highest value); counts of 0 or below at the top; ln y with no top; a peak
        less than 5 times the noise above its surroundings.
    ValueError
        A centre beyond the pixels searched (and half a pixel): a wide top flat within the noise, named a blend.

    Assumptions
    -----------
    Rates over right lines drawn as users have them: single Voigt lines of whole counts, and the known lines of a
    soil's and a steel's windows, 1,000 of each.

    - wl in nm, ascending: checked; in vacuum, as the known line is: not checked within the search, named beyond it.
    - y raw counts, above 0 at the line's top, none saturated: checked (refused). A pedestal left on reads the
      noise low: not checked.
    - One line where it looks: another top nearer near, the line past the search's edge, or a blend's flat top
      beyond it, refused (in 0 right draws); a blend within it not: choose lines whose neighbours add under 2 % of
      their top within 2 FWHM.
    - The line 5 times the noise or more: checked (refused in 0 right draws); the centre's bound holds from 50.
    - A line not self-absorbed into a plateau: not checked; choose a thinner line (`optical_depth`).

    See Also
    --------
    recalibrate : known lines put on their wavelengths, by this centre.

    Notes
    -----
    The noise: the median, over the 201 pixels around the peak, of sixth differences each over the root of its 7
    pixels' light. The height: the prominence (scipy.signal.peak_prominences) within 2 `pixels` either side. A run
    of equal whole counts at the top is refused only where chance gives it below 1 in 1,000.
    """
    return _centre(wl, y, near, pixels)[0]


def _centre(wl, y, near, pixels):
    """peak_centre's centre (nm) of the line near `near`, and its 1-sigma error (nm); else its ValueError."""
    wl = floats("peak_centre", "wl", wl, "the wavelength of each pixel (nm), ascending", [(None,)], ascending=True)
    y = floats("peak_centre", "y", y, f"the counts of each of wl's {wl.size} pixels", [wl.shape], wl=wl)
    near = floats("peak_centre", "near", near, "a line's wavelength (nm), one number", [()])
    reach = whole(pixels, 2)
    if reach is None or 2 * reach + 1 > wl.size:  # a window wider than the spectrum: no peak has room
        raise ValueError(
            f"peak_centre: pixels is {pixels!r}: pixels either side of the peak, a whole number from 2, the window of "
            f"2 pixels + 1 no wider than the spectrum's {wl.size} pixels"
        )
    i = peak_pixel("peak_centre", wl, y, near, reach, reach, low=2, nearest=True)
    _saturated("peak_centre", y, wl, "record it with less light, or choose another line", where=(i - 2, i + 3))
    lo = max(i - 100, 0)
    with np.errstate(over="ignore", invalid="ignore"):  # counts near the largest float: an inf scatter, refused
        noise = _pixel_noise(y[lo : i + 101])  # of the 201 pixels around the line's top pixel, each in its own light
    scatter = noise[i - lo]  # the noise of the line's top pixel
    _tops(wl, y, near, reach, i, scatter)
    half = _top_half(y, i, scatter)  # 2 but on a line many pixels wide
    if half > 2:  # its highest pixel within the top, where the noise put it: the pixels around the top instead
        i = _recentred(y, i - half + int(np.argmax(y[i - half : i + half + 1])), half)
        _saturated("peak_centre", y, wl, "record it with less light, or choose another line", (i - half, i + half + 1))
    top, error = _parabola(wl, y, near, pixels, i, half, noise, lo)
    if half > 2:  # once more, around the pixel nearest that top
        i = _recentred(y, _nearest(wl, top), half)
        top, error = _parabola(wl, y, near, pixels, i, half, noise, lo)
    height = _height(y, i, reach, scatter)
    if not height > 5.0 * scatter:
        raise ValueError(
            f"peak_centre: the peak near {near} nm (pixel {i}, {wl[i]:.4f} nm) stands {height:.3g} above the pixels "
            f"around it, {height / scatter if scatter > 0.0 else 0.0:.2g} times the noise of y's pixels there "
            f"({scatter:.3g}, from their sixth differences, in its own light): not told from the noise, which needs 5 "
            "times or more; choose a stronger line, alone"
        )
    _searched(wl, near, reach, top, i, half)
    return top, error


def _searched(wl, near, reach, top, i, half):
    """Nothing where the centre `top` (nm) lies within the pixels searched or half a pixel beyond; else peak_centre's
    ValueError naming where, and lines merged where its parabola took a wide top (`half` either side of pixel i)."""
    k = _nearest(wl, near)
    first, last = max(k - reach, 0), min(k + reach, wl.size - 1)
    step = np.diff(wl)
    if wl[first] - 0.5 * step[max(first - 1, 0)] <= top <= wl[last] + 0.5 * step[min(last, step.size - 1)]:
        return
    off = (top - wl[k]) / step[min(max(k - (top < wl[k]), 0), step.size - 1)]  # pixels from near's, by its step
    said = (
        f"peak_centre: the centre found near {near} nm, {top:.4f} nm, lies {abs(off):.1f} pixels to the "
        f"{'red' if off > 0 else 'blue'} of the pixel nearest near ({wl[k]:.4f} nm), beyond the {reach} pixels "
        f"searched either side: "
    )
    if half > 2:  # a wide top: where the parabola through it peaks is no line's centre
        raise ValueError(
            said + f"y stays within 5 times its noise of its highest pixel over {2 * half + 1} pixels there "
            f"({wl[i - half]:.4f} to {wl[i + half]:.4f} nm), a flat top that lines merged into (a blend), whose "
            "parabola peaks between them, not at a line's centre. Choose a line that stands alone at this resolution"
        )
    raise ValueError(
        said + f"ln y there has its top beyond the highest pixel searched. If that is the line meant, "
        f"pixels={int(np.ceil(abs(off)))} would reach it; else choose a line that stands alone"
    )


def _sides(y, i, noise):
    """The pixels to the blue and red of pixel i within 5 `noise` of y[i], each under _WIDEST; else None (no top)."""
    low = y[i] - 5.0 * noise
    blue, red = y[max(i - _WIDEST, 0) : i][::-1] > low, y[i + 1 : i + 1 + _WIDEST] > low
    if blue.all() or red.all():
        return None
    return int(np.argmin(blue)), int(np.argmin(red))


# The most pixels a line's top may span either side within 5 noise (4 to 5 noise high, 100 pixels a FWHM).
_WIDEST = 50


def _top_half(y, i, noise):
    """The pixels either side of pixel i that peak_centre's parabola takes: 2, or the most of `_sides`, on y."""
    sides = _sides(y, i, noise)
    return 2 if sides is None else max(2, min(max(sides), i, y.size - 1 - i))


def _height(y, i, reach, noise):
    """The prominence of the line at pixel i: of its top's highest pixel (`_sides`) within twice its width or `reach`
    either side, or of pixel i within 2 `reach` where it has no such top."""
    sides = _sides(y, i, noise)
    if sides is None:
        return _prominence(y, i, reach)
    h = i - sides[0] + int(np.argmax(y[i - sides[0] : i + sides[1] + 1]))
    wide = _sides(y, h, noise)
    return _prominence(y, h, max(reach, *(sides if wide is None else wide)))


def _recentred(y, i, half):
    """Pixel i, moved as little as needed to keep `half` pixels of y either side of it."""
    return int(min(max(i, half), y.size - 1 - half))


def _parabola(wl, y, near, pixels, i, half, noise, lo):
    """The top of the parabola through ln y at the `half` pixels either side of pixel i, and its 1-sigma error (nm)
    from `noise` (from pixel `lo` on); else peak_centre's ValueError (counts of 0 or below, no top)."""
    five = slice(i - half, i + half + 1)
    if not (np.all(y[five] >= 0.0) and np.all(y[i - 1 : i + 2] > 0.0)):
        raise ValueError(
            f"peak_centre: the top of the line near {near} nm holds counts of 0 or below ({reprlib.repr(y[five])}): "
            "ln y needs counts above 0; find the centre on the raw counts, before a background is taken off"
        )
    blue, red = i - 1, i + 1  # on a dark baseline a narrow line's outer pixels may hold 0: the parabola leaves them
    while blue > i - half and y[blue - 1] > 0.0:
        blue -= 1
    while red < i + half and y[red + 1] > 0.0:
        red += 1
    five = slice(blue, red + 1)
    a, b, _ = np.polyfit(wl[five] - wl[i], np.log(y[five]), 2)
    top = wl[i] - b / (2.0 * a)
    if not (a < 0.0 and wl[i - half] <= top <= wl[i + half]):
        raise ValueError(f"peak_centre: no peak within {pixels} pixels of {near} nm: ln y there has no top")
    return top, _vertex_error(wl[five] - wl[i], y[five], noise[blue - lo : red + 1 - lo], a, b)


def _vertex_error(x, y, noise, a, b):
    """The 1-sigma error of -b / 2a, the top of a x^2 + b x + c through ln y at x, each ln y's error noise / y."""
    if not (np.all(noise > 0.0) and np.all(np.isfinite(noise)) and x.size > 3):
        return 0.0
    design = np.c_[x**2, x, np.ones_like(x)] * (y / noise)[:, None]
    try:
        covariance = np.linalg.inv(design.T @ design)[:2, :2]
    except np.linalg.LinAlgError:
        return 0.0
    gradient = np.array([b / (2.0 * a * a), -1.0 / (2.0 * a)])  # of the top, by a and b
    return float(np.sqrt(max(gradient @ covariance @ gradient, 0.0)))


def recalibrate(wl, y, known, pixels=4):
    """wl shifted so that the lines `known` peak in y at their wavelengths: by each line's offset there, linearly
    between them and held beyond.

    Parameters
    ----------
    wl : array_like of float, shape (n,)
        The wavelength of each pixel (nm, vacuum), strictly ascending.
    y : array_like of float, shape (n,)
        Raw counts (a sum of the spectra of one spectrometer serves for all of them).
    known : dict
        {name: vacuum wavelength (nm)} of strong, isolated lines, in any order.
    pixels : int, optional
        How far from each known wavelength its line's highest pixel is looked for (`peak_centre`'s), from 2. Default 4.

    Returns
    -------
    ndarray of float, shape (n,)
        wl less the offsets of `peak_centre`'s centres, interpolated: strictly ascending; each line to 0.3 pixel.

    Raises
    ------
    ValueError
        wl counting pixels (pixel numbers, not wavelengths); wl ascending but for repeats of wavelengths rounded
        coarser than the pixels (as given or read back in air), naming the decimals to export.
    ValueError
        known not a non-empty dict of finite numbers; a line `peak_centre` refuses ("recalibrate: <name>:
        peak_centre: ..."), naming the offset common to every line that would explain it, where one does, and the
        call that takes it off; offsets that would fold the axis (choose lines farther apart).

    Warns
    -----
    Prints each line's offset (nm), by wavelength: "Si I 250.765 -0.0042, ..., Si I 288.242 +0.0002 nm".
    UserWarning
        Every line off by the air-vacuum shift (a pixel or more): wl in air, or converted twice? Convert once with
        `air_to_vacuum`, then recalibrate.
    UserWarning
        Neighbouring lines whose offsets differ more than one calibration's can (beyond 5 times their errors, 3
        pixels and 2 % of the pixels between), each pair named: a blend, or another line? Leave those out, recalibrate.

    Assumptions
    -----------
    Rates over right windows drawn as users have them, a soil's and a steel's, the known lines those alone there:
    refused or warned in 0 of 1,000 of each.

    - wl in vacuum nm, ascending, off the lines by a few pixels at most, smoothly between them: checked (refused or
      warned, above). The offset is held beyond the outermost known lines: choose known lines around yours.
    - y raw counts of one spectrometer (a sum of its spectra): not checked.
    - known: strong lines, alone, not self-absorbed: checked by `peak_centre` (refused), and where a blend moves
      one offset from its neighbours' (warned); a blend moving all alike, or a flattened top, is not.
    - No saturated pixel at a known line's top: checked on y (refused); check each spectrum before summing them.

    See Also
    --------
    peak_centre : the centre of a line.
    """
    if not isinstance(known, dict) or not known:
        raise ValueError(
            f"recalibrate: known is {reprlib.repr(known)}: give the lines to shift to, {{name: vacuum nm}}"
        )
    reference = floats("recalibrate", "known", list(known.values()), "{name: vacuum nm}, numbers", [(None,)])
    order = np.argsort(reference, kind="stable")  # np.interp takes them in order of wavelength
    names, reference = np.array(list(known))[order], reference[order]
    given = _finite_row(wl)
    if given is not None:  # else peak_centre refuses it, in its words
        give = "the vacuum wavelength of each pixel (nm): the export's wavelength column (in air, air_to_vacuum of it)"
        _counted("recalibrate", "wl", given, give)
        _repeats_rounded(given)
    try:
        offset, error, shifted = _offsets(wl, y, names, reference, pixels)
    except _Elsewhere as refusal:  # a top past the search, or another line's nearer: one offset common to all?
        raise ValueError(str(refusal) + _common(wl, y, names, reference, pixels, refusal)) from None
    print(", ".join(f"{name} {o:+.4f}" for name, o in zip(names, offset)), "nm")
    wl = np.asarray(wl, dtype=float)
    _air_offsets(wl, reference, np.array(offset))
    _disagreeing(wl, names, reference, np.array(offset), np.array(error))
    return shifted


def _finite_row(wl):
    """wl as floats where it is one row of finite numbers; else None."""
    try:
        given = np.asarray(wl)
    except ValueError:  # lists of unequal lengths
        return None
    if given.dtype.kind not in "fiu" or given.ndim != 1 or not np.isfinite(given).all():
        return None
    return given.astype(float)


def _repeats_rounded(wl):
    """recalibrate's refusal of wl ascending but for repeats of wavelengths rounded (`_rounded`), or read in air."""
    step = np.diff(wl)
    if not step.size or step.min() != 0.0:  # strictly ascending, or stepping back (orders: ascending first)
        return
    read = [(wl, "")]
    if wl[0] >= _LEAST and wl[-1] <= _MOST:
        read.append((wl / _index(wl), " (read back in air)"))
    for air, whose in read:
        rounded = _rounded(air)
        if rounded is not None:
            then = "and wl must ascend strictly"
            raise ValueError(_rounding("recalibrate", "wl", air, rounded, then, whose=whose))


def _offsets(wl, y, names, reference, pixels):
    """Each known line's offset (`peak_centre`'s centre less `reference`, ascending), its error, and wl shifted by
    them; else recalibrate's ValueError (an _Elsewhere where peak_centre names a top elsewhere)."""
    offset, error = [], []
    for name, nm in zip(names, reference):
        try:
            top, spread = _centre(wl, y, nm, pixels)
            offset.append(top - nm)
            error.append(spread)
        except _Elsewhere as refusal:  # its tops kept: recalibrate reads a common offset from them
            raise _Elsewhere(refusal.tops, f"recalibrate: {name}: {refusal}") from None
        except ValueError as refusal:  # off the spectrum, counts of 0, no peak, a peak in the noise
            raise ValueError(f"recalibrate: {name}: {refusal}") from None
    wl = np.asarray(wl, dtype=float)
    shifted = wl - np.interp(wl, reference, offset)
    fold = np.flatnonzero(np.diff(shifted) <= 0.0)  # where two lines' offsets differ by more than they lie apart
    if fold.size:
        j = np.searchsorted(reference, wl[fold[0]], side="right")  # the known lines either side of it
        raise ValueError(
            f"recalibrate: {names[j - 1]} and {names[j]}, {reference[j] - reference[j - 1]:.4f} nm apart, peak "
            f"{offset[j - 1]:+.4f} and {offset[j]:+.4f} nm off: shifted by them, the axis steps back at "
            f"{wl[fold[0] + 1]:.4f} nm; choose known lines farther apart than their offsets differ"
        )
    return offset, error, shifted


def _common(wl, y, names, reference, pixels, refusal):
    """recalibrate's words of one offset common to all known lines, to a top `refusal` names from the line refused,
    where wl less it puts each within `pixels` of its wavelength and a quarter of that offset; else none."""
    wl = np.asarray(wl, dtype=float)
    nm = reference[list(names).index(str(refusal).split(": ")[1])]  # the line refused
    for top in refusal.tops:
        common = wl[top] - nm
        try:
            offset, _, _ = _offsets(wl - common, y, names, reference, pixels)
        except ValueError:
            continue
        if np.max(np.abs(offset)) > 0.25 * abs(common):  # not one offset: the lines scatter about it
            continue
        pixel = np.median(np.diff(wl))
        call = f"recalibrate(wl {'-' if common > 0 else '+'} {abs(common):.4f}, y, known{_given(pixels)})"
        return (
            f". Yet every known line peaks {abs(common):.4f} nm ({abs(common) / pixel:.1f} pixels) to the "
            f"{'red' if common > 0 else 'blue'} of its wavelength, give or take {np.max(np.abs(offset)):.4f} nm: one "
            f"offset common to all (a calibration moved as a whole). Take it off first, {call}, and check the "
            "offsets it prints"
        )
    return ""


def _given(pixels):
    """`pixels` as recalibrate's call was given it, for a call its words write: none where it is the default."""
    return "" if pixels == 4 else f", pixels={pixels!r}"


def _air_offsets(wl, reference, offset):
    """recalibrate's warning where every line peaks off `reference` by the air-vacuum shift, a pixel or more."""
    if reference.min() < _LEAST:
        return
    shift = reference - reference / _index(reference)  # nm by which air wavelengths fall short of vacuum ones
    pixel = np.interp(reference, wl[1:], np.diff(wl))
    for sign, side, cause in (
        (-1.0, "blue", "air wavelengths fall short of vacuum ones there: is wl in air? Convert it with air_to_vacuum"),
        (1.0, "red", "air_to_vacuum lengthens wavelengths there: wl converted to vacuum twice? Convert the air once"),
    ):
        if np.all(np.abs(offset - sign * shift) < 0.25 * shift) and np.all(shift >= pixel):
            warnings.warn(
                f"recalibrate: the known lines peak {np.abs(offset).min():.4f} to {np.abs(offset).max():.4f} nm to "
                f"the {side} of their wavelengths, each within a quarter of the {shift.min():.4f} to "
                f"{shift.max():.4f} nm ({(shift / pixel).min():.1f} pixels or more) by which {cause}, then "
                "recalibrate. Shifted by these offsets, the axis is right at the known lines, and off by the "
                "change of that shift beyond them", UserWarning, stacklevel=3)  # fmt: skip


# What one calibration's offsets may differ by between neighbouring lines: 3 pixels, 2 % of the pixels between.
_PIXELS, _DISPERSION = 3.0, 0.02


def _disagreeing(wl, names, reference, offset, error):
    """recalibrate's warning where the offsets of neighbouring known lines (`reference`, ascending; `offset`,
    `error`; nm) differ by more than one calibration's may (_PIXELS, _DISPERSION, beyond 5 times their errors)."""
    pixel = np.interp(reference, wl[1:], np.diff(wl))  # nm per pixel at each known line
    said = []
    for j in range(1, reference.size):
        step = 0.5 * (pixel[j - 1] + pixel[j])
        differ = abs(offset[j] - offset[j - 1]) / step  # pixels
        apart = (reference[j] - reference[j - 1]) / step
        within = 5.0 * np.hypot(error[j - 1], error[j]) / step
        if differ > within + max(_PIXELS, _DISPERSION * apart):
            said.append(
                f"{names[j - 1]} and {names[j]} ({offset[j - 1] / pixel[j - 1]:+.1f} and {offset[j] / pixel[j]:+.1f} "
                f"pixels, {apart:.0f} pixels apart)"
            )
    if said:
        warnings.warn(
            f"recalibrate: the offsets of neighbouring known lines differ by more than one calibration's can, beyond "
            f"5 times their errors, 3 pixels and 2 % of the pixels between them: {'; '.join(said)}. A line blended "
            "with another at this resolution, or another line taken for the known one, peaks pixels off its "
            "wavelength: check each line's offset printed, leave out those that disagree (choose lines that stand "
            "alone), and recalibrate again. Shifted by these offsets, the axis is off between them", UserWarning,
            stacklevel=3)  # fmt: skip
