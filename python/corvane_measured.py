"""The helpers of the guide to fitting a measured spectrum (docs/fitting-a-measured-spectrum.md): reading a
spectrometer's file, putting its wavelengths in order and in vacuum, recalibrating them on known lines, reading the
noise, fitting Voigt profiles to lines, fitting the module's spectrum with a scale and a baseline, masking what the
database lacks, and saying what a fit determined.

    from corvane_measured import read, ascending, air_to_vacuum, recalibrate, noise, fit

Every helper takes arrays or lists, and refuses what it cannot compute with an error in its own words that names
the input at fault and what to do. `fit` and `design` compute with the module: load a database first
(`_corvane.set_database_path`, `_corvane.load_databases`)."""

import csv
import reprlib

import numpy as np
from numpy.polynomial import legendre
from scipy.ndimage import maximum_filter1d
from scipy.optimize import brentq, least_squares
from scipy.signal import find_peaks
from scipy.special import voigt_profile
from scipy.stats import chi2

import _corvane as cv


def floats(
    function, name, value, need, shapes=None, above=-np.inf, least=-np.inf, kinds="fiu", wl=None, ascending=False
):
    """`value` as an array of floats: of one of `shapes` where given (None in a shape: any length), of NumPy's
    `kinds` (f floats, i and u whole numbers: no text), finite, above `above`, `least` or more, and strictly
    ascending where `ascending`; else a ValueError in `function`'s words that names `name`, what it is or its
    first value at fault (with that pixel's wavelength in `wl`, where given), and `need`: what it must be, and
    what to do."""
    try:
        given = np.asarray(value)
    except ValueError:  # lists of unequal lengths, a pair of an array and a number
        given = np.asarray(None)
    fits = [len(s) == given.ndim and all(b in (a, None) for a, b in zip(given.shape, s)) for s in shapes or [()]]
    array = given.astype(float) if given.dtype.kind in kinds and (not shapes or any(fits)) else None
    bad = np.ones(1, dtype=bool) if array is None else ~((array > above) & (array >= least) & (array < np.inf))
    if array is None or not array.ndim and bad:
        shape = f" (shape {given.shape})" if given.ndim and given.dtype.kind in kinds else ""
        raise ValueError(f"{function}: {name} is {reprlib.repr(value)}{shape}: {need}")
    if bad.any():  # NaN too
        i = np.unravel_index(np.argmax(bad), array.shape)  # the first
        at = f"[{', '.join(map(str, i))}]" + (f" ({wl[i[0]]:.4f} nm)" if wl is not None else "")
        limits = [f"above {above:g}"] * (above > -np.inf) + [f"{least:g} or more"] * (least > -np.inf)
        many = f"{bad.sum()} of {array.size} are not {' and '.join(['finite', *limits])}"
        raise ValueError(f"{function}: {name}{at} is {array[i]:g} ({many}): {need}")
    k = np.argmin(np.diff(array) > 0) + 1 if ascending and array.size > 1 else 0  # the first that does not ascend
    if k and not array[k] > array[k - 1]:
        raise ValueError(
            f"{function}: {name} must ascend, and at pixel {k} it is {array[k]} nm after {array[k - 1]} nm"
        )
    return array


def whole(value, low=1):
    """value as an int where it is a whole number of `low` or more (12, 12.0 or NumPy's), else None."""
    number = isinstance(value, (int, float, np.integer, np.floating)) and not isinstance(value, (bool, np.bool_))
    return int(value) if number and low <= value < np.inf and value % 1 == 0 else None


def read(path):
    """Wavelengths in nm (in air, as recorded) and the raw counts of the spectra, one column each, of a CSV file:
    commas between the cells, points in the numbers, one header line or none (a first line that is not all
    numbers). Refuses, naming the line, a cell that is not a number and a line of other cells than the first, and
    a file without two pixels and two columns. (A file with comma decimals and no header has every number in two
    cells: that it cannot tell from more spectra.)"""
    with open(path, newline="", encoding="utf-8") as f:
        lines = [(n, row) for n, row in enumerate(csv.reader(f), 1) if "".join(row).strip()]  # blank ones left out

    def number(cell):
        try:
            return float(cell)
        except ValueError:
            return None

    rows = [(n, row, [number(cell) for cell in row]) for n, row in lines]
    first = len(lines[0][1]) if lines else 0  # as many cells as every line must have
    header = bool(rows) and None in rows[0][2]
    for n, row, values in rows[header:]:
        wrong = [cell for cell, value in zip(row, values) if value is None]
        if wrong or len(row) != first:
            what = f"{wrong[0]!r}, not a number" if wrong else f"{len(row)} cells, where line {lines[0][0]} has {first}"
            letters = bool(wrong) and any(c.isalpha() for c in wrong[0])  # words where numbers go: units, say
            why = "semicolons between the cells?" if ";" in "".join(row) else "a units line?" if letters else ""
            raise ValueError(
                f"read: {path} line {n} holds {what} ({why or 'a cell missing, or commas in the numbers?'}): read "
                "takes a header line or none, then on each line the wavelength (nm) and the counts of each spectrum, "
                "commas between the cells and points in the numbers"
            )
    data = np.array([values for _, _, values in rows[header:]]).reshape(len(rows) - header, first)
    if data.shape[0] < 2 or first < 2:
        raise ValueError(
            f"read: {path} holds {data.shape[0]} lines of {first} numbers: a spectrum needs two pixels or more, on "
            "each line the wavelength (nm) and the counts of one spectrum or more"
        )
    return data[:, 0], data[:, 1:]


def ascending(air, counts):
    """The pixels of each echelle order on its side of the middle of each overlap: a strictly ascending axis, and
    the counts (a row for each pixel) with it. An axis recorded from red to blue is turned round first, and says
    so. Refuses wavelengths that are not finite, and counts without a row for each."""
    air = floats("ascending", "air", air, "the wavelength of each pixel (nm), finite", [(None,)])
    need = f"the counts of each of air's {air.size} pixels, a row each (a column for each spectrum), finite"
    counts = floats("ascending", "counts", counts, need, [air.shape, (air.size, None)])
    if air.size > 1 and np.median(np.diff(air)) < 0:  # most steps go down: recorded from red to blue
        print("recorded red to blue: turned round;", end=" ")
        air, counts = air[::-1], counts[::-1]
    joins = np.flatnonzero(np.diff(air) <= 0) + 1  # the first pixel of each next order
    order = np.searchsorted(joins, np.arange(air.size), side="right")  # 0, 1, ... for each pixel
    cut = 0.5 * (air[joins - 1] + air[joins])  # the middle of each overlap
    keep = (air > np.r_[-np.inf, cut][order]) & (air <= np.r_[cut, np.inf][order])
    overlap = air[joins - 1] - air[joins]  # nm the two orders share at each join
    shared = f" overlaps of {overlap.min():.4f} to {overlap.max():.4f} nm," if joins.size else ""
    print(f"{joins.size} joins,{shared}", np.count_nonzero(~keep), "pixels dropped")
    return air[keep], counts[keep]


def air_to_vacuum(air_nm):
    """Vacuum wavelengths (nm) of air wavelengths (nm), by the refractive index of Peck and Reeder (1972)."""
    vacuum = air_nm
    for _ in range(3):
        s2 = (1e3 / vacuum) ** 2  # vacuum wavenumber squared, in um^-2
        vacuum = air_nm * (1.0 + 1e-8 * (8060.51 + 2480990.0 / (132.274 - s2) + 17455.7 / (39.32957 - s2)))
    return vacuum


def peak_pixel(function, wl, y, centre, within, reach, low=1):
    """The pixel of y highest within `within` pixels of `centre` (nm), with `reach` pixels either side of it on the
    spectrum (wl ascending, a y for each); else a ValueError in `function`'s words, with the `pixels` (`low` or
    more) that would keep it on."""
    if not wl[0] <= centre <= wl[-1]:
        raise ValueError(f"{function}: the centre {centre} nm is not on the spectrum ({wl[0]:.4f} to {wl[-1]:.4f} nm)")
    k = np.searchsorted(wl, centre)
    i = max(k - within, 0) + np.argmax(y[max(k - within, 0) : k + within + 1])
    if not reach <= i < wl.size - reach:
        room = min(i, wl.size - 1 - i)
        raise ValueError(
            f"{function}: the window of the centre {centre} nm, {reach} pixels either side of its highest pixel "
            f"(pixel {i} of {wl.size}, {wl[i]:.4f} nm), runs off the spectrum; "
            + (f"pixels={room} would keep it on" if room >= low else "no window fits there")
        )
    return int(i)


def peak_centre(wl, y, near, pixels=4):
    """The wavelength where y peaks within `pixels` pixels of `near` (nm): a parabola through ln y at 5 pixels.
    Refuses a `near` whose `pixels` either side of the peak run off the spectrum, counts at or below 0 among the 5
    (ln y), and a parabola whose top is not among them (no peak there)."""
    wl = floats("peak_centre", "wl", wl, "the wavelength of each pixel (nm), ascending", [(None,)], ascending=True)
    y = floats("peak_centre", "y", y, f"the counts of each of wl's {wl.size} pixels", [wl.shape], wl=wl)
    near = floats("peak_centre", "near", near, "a line's wavelength (nm), one number", [()])
    reach = whole(pixels, 2)
    if reach is None:
        raise ValueError(f"peak_centre: pixels is {pixels!r}: pixels either side of the peak, a whole number from 2")
    i = peak_pixel("peak_centre", wl, y, near, reach, reach, low=2)
    five = slice(i - 2, i + 3)
    if not np.all(y[five] > 0.0):
        raise ValueError(
            f"peak_centre: the top of the line near {near} nm holds counts of 0 or below ({reprlib.repr(y[five])}): "
            "ln y needs counts above 0; find the centre on the raw counts, before a background is taken off"
        )
    a, b, _ = np.polyfit(wl[five] - wl[i], np.log(y[five]), 2)
    top = wl[i] - b / (2.0 * a)
    if not (a < 0.0 and wl[i - 2] <= top <= wl[i + 2]):
        raise ValueError(f"peak_centre: no peak within {pixels} pixels of {near} nm: ln y there has no top")
    return top


def recalibrate(wl, y, known):
    """wl shifted so that the lines `known` ({name: vacuum nm}) peak in y at their wavelengths, linearly between
    them and held beyond; prints the offsets found, in order of wavelength. A line that `peak_centre` refuses is
    refused by its name."""
    if not isinstance(known, dict) or not known:
        raise ValueError(
            f"recalibrate: known is {reprlib.repr(known)}: give the lines to shift to, {{name: vacuum nm}}"
        )
    reference = floats("recalibrate", "known", list(known.values()), "{name: vacuum nm}, numbers", [(None,)])
    order = np.argsort(reference, kind="stable")  # np.interp takes them in order of wavelength
    names, reference, offset = np.array(list(known))[order], reference[order], []
    for name, nm in zip(names, reference):
        try:
            offset.append(peak_centre(wl, y, nm) - nm)
        except ValueError as refusal:  # a line off the spectrum, counts of 0, no peak
            raise ValueError(f"recalibrate: {name}: {refusal}") from None
    print(", ".join(f"{name} {o:+.4f}" for name, o in zip(names, offset)), "nm")
    return np.asarray(wl, dtype=float) - np.interp(wl, reference, offset)


def noise(counts, quiet, width=4):
    """The noise of raw counts as a line sees it, sigma_i = sqrt(g y_i), with g read from the spectra themselves.

    g is the variance of a count per count: counts per photoelectron, the inverse of a detector's gain in electrons
    per count. It is read where a line sees it, in second differences of sums over `width` neighbouring pixels (a
    line's FWHM), for neighbouring pixels share their noise; and of how each spectrum differs from the next (the
    last from the first), each scaled to the other's light, over `quiet`: the lines the spectra share cancel there.

    Parameters
    ----------
    counts : array_like of float, shape (pixels,) or (pixels, spectra)
        Raw counts, finite and above 0: a column for each spectrum of one sample (one array is one spectrum).
    quiet : array_like of bool, shape (pixels,)
        A mask of consecutive pixels with few lines, where g is read: 3 width + 10 pixels or more (13 or more for
        one spectrum; a stray is told from the noise more surely on a hundred).
    width : int, optional
        A line's FWHM in pixels: a whole number, 1 or more (4.0, or NumPy's whole numbers, is 4), whatever the
        number of spectra. One spectrum is read pixel by pixel, whatever the width.

    Returns
    -------
    sigma : ndarray of float, counts' shape
        sqrt(g y_i): the 1-sigma noise of each count, in counts, finite and above 0.
    g : float
        Counts per photoelectron, finite and above 0. Counts k times as large give g and sigma k times as large.

    Raises
    ------
    ValueError
        ``noise: counts is ...: raw counts, finite and above 0 ...``: counts are not numbers of one or two
        dimensions (text, lists of unequal lengths).
    ValueError
        ``noise: counts[i, k] is ... (n of N are not finite and above 0)``: a count of 0 or below (a dark pixel,
        counts less a background), NaN or inf, where sigma would be 0, NaN or inf.
    ValueError
        ``noise: counts has shape ... and quiet ...``: quiet is not a boolean mask of counts' pixels.
    ValueError
        ``noise: width is ...: sums over a whole number of pixels, 1 or more``: whatever the number of spectra.
    ValueError
        ``noise: quiet holds n pixels and width is w: ... pixels or more in quiet``: quiet is too short.
    ValueError
        ``noise: spectra i and j differ over quiet by less than a millionth of their counts, beyond a scale and an
        offset``: one spectrum given twice (or scaled, or shifted).
    ValueError
        ``noise: counts give no g over the n pixels of quiet``: the spectra do not differ there (one spectrum:
        does not scatter), or every value lies near one that a float cannot square.

    Warns
    -----
    Prints ``noise: one spectrum: g ... read from its own scatter, pixel by pixel (section 5: what it tells)``
    where counts hold one spectrum, and nothing else.

    See Also
    --------
    docs/fitting-a-measured-spectrum.md : section 5, how g is read and what one spectrum's g tells.

    Notes
    -----
    Each value z2 = (a second difference of sums)^2 / (6 width light) is g times a chi2 of one degree of freedom
    where the spectra differ by their noise alone. A stray of one spectrum (a cosmic ray, a line stronger in one
    shot, another sample's line) shows whole in its own two differences and nowhere else, and is left out: every
    value of 9 g (3 noise) or more, and all within 2 widths of one of 12.25 g (3.5 noise) or more. g starts at the
    mean of every value over 0.9733 (chi2's mean below 9), or, where a stray lifts that, at 4 times the mean of
    each pair's values but its 3 width largest (the most one count reaches) over chi2's mean below the same
    share; then g is the mean of what the cut keeps over 0.9733, and what a step leaves out stays out, until a
    step leaves out nothing more: at most as many steps as values. (Started from the median, as it was, the cut
    settled in 0.7 % of short stretches on a g a tenth of the truth or less; from the mean of all, one cosmic ray
    in a short stretch held g at many times the truth.) One spectrum has nothing to differ from: its own second
    differences are read, pixel by pixel, for at a line's scale its lines would count as noise; such a g is not
    the noise a line sees.
    """
    need = "raw counts, finite and above 0 (for counts less a background, take sigma_i^2 = g y_i + r^2 from the "
    need += "raw counts y_i and the read noise r), one column for each spectrum"
    counts, quiet = floats("noise", "counts", counts, need, [(None,), (None, None)], above=0.0), np.asarray(quiet)
    if quiet.dtype != bool or quiet.shape != counts.shape[:1]:
        raise ValueError(
            f"noise: counts has shape {counts.shape} and quiet {quiet.shape} ({quiet.dtype}): counts holds a column "
            "for each spectrum of one sample, and quiet is a boolean mask of their pixels"
        )
    if whole(width) is None:
        raise ValueError(
            f"noise: width is {reprlib.repr(width)}: sums over a whole number of pixels, 1 or more (a line's FWHM)"
        )
    q = counts.reshape(len(counts), -1)[quiet]
    m = q.shape[1]
    pixels = whole(width) if m > 1 else 1  # one spectrum: pixel by pixel
    if len(q) < 3 * pixels + 10:
        raise ValueError(
            f"noise: quiet holds {len(q)} pixels and width is {reprlib.repr(width)}: "
            + ("sums over a whole number of pixels, 1 or more, need 3 width + 10" if m > 1 else "one spectrum needs 13")
            + " pixels or more in quiet"
        )
    level = np.ldexp(1.0, np.frexp(np.median(q))[1])  # a power of 2: q / level is exact, and near 1
    with np.errstate(divide="ignore", over="ignore", invalid="ignore"):  # a count 1e300 times the others: a stray
        q = q / level
        d = np.diff(q, 2, axis=0)  # each spectrum's scatter, pixel by pixel: an offset cancels
        s = np.nan_to_num((d.T @ d) / np.diag(d.T @ d)[:, None])  # s[j, k]: the multiple of j's nearest k's
        copy = [np.all(np.abs(d - s[j] * d[:, j : j + 1]) <= 1e-6 * q[1:-1], axis=0) for j in range(m)]
        same = np.argwhere(np.triu(np.array(copy), 1))  # k's that multiple to a millionth of its counts: no noise
        if same.size:  # (a line the spectra share, however strong, is no copy: their noise differs)
            raise ValueError(
                f"noise: spectra {same[0][0]} and {same[0][1]} differ over quiet by less than a millionth of their "
                "counts, beyond a scale and an offset: one spectrum given twice (or scaled, or shifted), where noise "
                "reads how recordings differ: give each recording once in counts"
            )
        a, j = q.mean(axis=0), np.arange(m if m > 2 else 1)  # each spectrum's light, and each pair's first
        k = (j + 1) % m  # and the next: a stray of one spectrum shows, whole, in its own two pairs only
        pairs, scale = (a[k] * q[:, j] - a[j] * q[:, k], a[j] * a[k] * (a[j] + a[k])) if m > 1 else (q, a)
        # sums over `pixels` neighbouring pixels, from the second on (as noise has always read them)
        sums = np.lib.stride_tricks.sliding_window_view(pairs[1:], pixels, axis=0).sum(axis=-1)
        second = sums[2 * pixels :] - 2.0 * sums[pixels:-pixels] + sums[: -2 * pixels]  # a straight stretch cancels
        z2 = second**2 / (6.0 * pixels * scale)  # g times a chi2 of one degree of freedom, where noise
        z2[np.isnan(z2)] = np.inf  # inf / inf: a stray too
        near = maximum_filter1d(z2, 4 * pixels + 1, axis=0)  # the largest within 2 widths
        # g starts at the mean of every value, or, where a stray lifts that, at 4 times the mean of each pair's
        # values but its 3 width largest (the most one count reaches), over chi2's mean below where that cuts it
        rest = np.sort(z2, axis=0)[: len(z2) - min(3 * pixels, len(z2) // 2)]
        below = chi2.ppf(len(rest) / len(z2), 1)
        g = np.fmin(np.mean(z2) / 0.9733, 4.0 * np.mean(rest) * chi2.cdf(below, 1) / chi2.cdf(below, 3))
        keep = np.ones(z2.shape, dtype=bool)
        for _ in range(z2.size + 1):  # each step leaves out more, or ends
            cut = keep & (z2 < 9.0 * g) & (near < 12.25 * g)  # the strays of 3 noise, and all near one of 3.5, out
            if not cut.any():
                break
            keep, g, settled = cut, np.mean(z2[cut]) / 0.9733, np.array_equal(cut, keep)  # chi2's mean below 9
            if settled:
                break
        g *= level
    if not 0.0 < g < np.inf:
        what = "the spectra do not differ" if m > 1 else "the spectrum does not scatter"
        what = what if g == 0.0 else "every value lies within 2 widths of one a float cannot square (a count of 1e300?)"
        raise ValueError(f"noise: counts give no g over the {len(q)} pixels of quiet: {what}")
    if m == 1:
        print(f"noise: one spectrum: g {g:.3g} read from its own scatter, pixel by pixel (section 5: what it tells)")
    return np.sqrt(g) * np.sqrt(counts), g


def voigt_fwhm(sigma, gamma):
    """FWHM of a Voigt profile (Olivero and Longbothum 1977, to 0.02 %)."""
    f_g, f_l = 2.0 * np.sqrt(2.0 * np.log(2.0)) * sigma, 2.0 * gamma
    return 0.5346 * f_l + np.sqrt(0.2166 * f_l**2 + f_g**2)


def line_windows(wl, y, centres, noise, pixels):
    """voigt_lines' inputs as arrays (noise one for each pixel), `pixels` as a whole number, and the highest pixel
    within 3 of each centre. Refuses, naming the input at fault: a wl that does not ascend, a y not one for each
    wl, a noise not floats above 0 (a pair, text, an old call's pixels, all spectra's noise), a `pixels` not a
    whole number from 1, a spectrum shorter than a window, no centre, or one whose window runs off the spectrum."""
    wl = floats("voigt_lines", "wl", wl, "one spectrum's wavelengths (nm), ascending", [(None,)], ascending=True)
    y = floats("voigt_lines", "y", y, f"one spectrum, a y for each of wl's {wl.size} pixels", [wl.shape], wl=wl)
    need = f"y's 1-sigma noise, floats above 0, one or one for each of y's {y.size} pixels: y's column of sigma, "
    need += "the first of what section 5's noise returns (sigmas[:, k] for spectrum k); pixels goes by name"
    noise = floats("voigt_lines", "noise", noise, need, [(), wl.shape], above=0.0, kinds="f", wl=wl)
    pixels, given = whole(pixels), pixels
    if pixels is None:
        raise ValueError(f"voigt_lines: pixels is {given!r}: pixels either side of a peak, a whole number from 1")
    if wl.size < 2 * pixels + 1:
        raise ValueError(
            f"voigt_lines: the spectrum has {wl.size} pixels, fewer than one window of {2 * pixels + 1} "
            f"(pixels={pixels} either side of a peak)"
        )
    need = "the wavelength (nm) of a line, or a list of them"
    centres = np.atleast_1d(floats("voigt_lines", "centres", centres, need, [(), (None,)]))
    if centres.size == 0:
        raise ValueError("voigt_lines: no centres given: give the wavelength (nm) of one line or more")
    peaks = [peak_pixel("voigt_lines", wl, y, centre, 3, pixels) for centre in centres]
    return wl, y, np.broadcast_to(noise, wl.shape), pixels, peaks


def voigt_lines(wl, y, centres, noise, pixels=6, sigma=None, gamma=None):
    """Voigt profiles of one shape, each on a straight baseline of its own, fitted to the 2 pixels + 1 pixels
    around the highest pixel within 3 of each of `centres` (nm; a number: one line), given y's 1-sigma `noise` (one
    number, or one for each pixel: section 5's sigma). The widths, sigma (Gaussian standard deviation) and gamma
    (Lorentzian HWHM) in nm, are fitted as logarithms within 0.01 and 100 pixels, or held where given; each line by
    its height, and its centre and baseline in pixels from its highest pixel. Returns sigma, gamma, each line's area
    (y times nm), its 1-sigma error (from the residual's scatter; NaN wherever a flag is raised) and its centre (nm),
    and flags: a FWHM below a pixel, pixels that scatter far from the noise given, a fit SciPy stopped, a width
    within 1 % of a bound, a centre outside its window, fewer than 5 pixels more than parameters, and each line's
    verdict (`verdict`). Refuses what `line_windows` refuses, and a held width below 0."""
    wl, y, noise, pixels, peaks = line_windows(wl, y, centres, noise, pixels)
    for name, width in [("sigma", sigma), ("gamma", gamma)]:
        if width is not None:  # held: one number, 0 or more
            need = "a width held, one number, 0 or more, in nm (sigma the Gaussian's: y's noise goes fourth)"
            floats("voigt_lines", name, width, need, [()], least=0.0)
    free = [width is None for width in (sigma, gamma)]
    n = sum(free)
    step = wl[peaks[0] + 1] - wl[peaks[0]]  # one pixel, nm

    def widths(q):
        logs = iter(q[:n])
        return [np.exp(next(logs)) if f else width for f, width in zip(free, (sigma, gamma))]

    def areas(q):  # height over the peak of a profile of area 1
        return q[n::4] / voigt_profile(0.0, *widths(q))

    def fitted(peaks, left, right):
        """The fit of the lines at `peaks`, `left` and `right` pixels either side, its bounds, and by how much each
        lowers the squared residual of a straight baseline alone in its window, in the noise there (chi2)."""
        cuts = [slice(i - left, i + right + 1) for i in peaks]

        def residual(q):
            s, g = widths(q)
            parts = []
            for j, (i, cut, area) in enumerate(zip(peaks, cuts, areas(q))):
                offset, b0, b1 = q[n + 4 * j + 1 : n + 4 * j + 4]
                u = (wl[cut] - wl[i]) / step  # pixels from the highest one
                parts.append(area * voigt_profile((u - offset) * step, s, g) + b0 + b1 * u - y[cut])
            return np.concatenate(parts)

        q = [np.log(step)] * n  # widths of one pixel to start
        for i, cut in zip(peaks, cuts):
            q += [y[i] - y[cut].min(), 0.0, y[cut].min(), 0.0]
        low = np.r_[[np.log(0.01 * step)] * n, [-np.inf] * (4 * len(cuts))]
        high = np.r_[[np.log(100.0 * step)] * n, [np.inf] * (4 * len(cuts))]
        result = least_squares(residual, q, x_scale="jac", bounds=(low, high), ftol=1e-12, max_nfev=5000)
        gains = []
        for i, cut, misfit in zip(peaks, cuts, result.fun.reshape(len(cuts), -1)):
            a = np.c_[np.ones(left + right + 1), (wl[cut] - wl[i]) / step]  # a straight baseline alone
            alone = np.sum((a @ np.linalg.lstsq(a, y[cut], rcond=None)[0] - y[cut]) ** 2)
            gains.append((alone - np.sum(misfit**2)) / np.mean(noise[cut] ** 2))
        return result, low, high, gains

    def verdict(i, area, gain):
        """None where the line at peak i is measured, else why not: not told from none (chi2, in the noise, less than
        16 lower with it than with a straight baseline in its window, and in one twice as wide, cut at the dip before
        a taller peak, that shows it wider), not above 0, or wider than its window (a FWHM over `pixels` / 1.25); a
        second peak within 2 `pixels` (4 noise above all around) is named in place of a no, or where taller, of none."""
        told, wide, window, room = gain >= 16.0, fwhm, 2 * pixels + 1, min(2 * pixels, i, wl.size - 1 - i)
        floor = [y[min(i, k) : max(i, k) + 1].min() for k in bumps]  # the lowest pixel between each and the line's
        apart = [k for k, b in zip(bumps, floor) if 0 < abs(k - i) <= room + pixels and y[k] - b >= 4.0 * noise[k]]
        k = min(apart, key=lambda k: abs(k - i), default=i)  # the nearest (i: none)
        dip = abs(min(i, k) + np.argmin(y[min(i, k) : max(i, k) + 1]) - i) if y[k] > y[i] else room  # its flank narrows
        if room > pixels:  # the line alone in a window twice as wide, where the spectrum holds one
            again, *_, more = fitted([i], *((dip, room) if k < i else (room, dip)))
            shown = voigt_fwhm(*widths(again.x)) / step
            if more[0] >= 16.0 and shown <= room + dip + 1:  # told there, with a width that window shows: its own
                wide, window = shown, room + dip + 1
                told |= wide > pixels / 1.25  # wider than its own window shows
        text = None
        if not told:
            text = f"not told from none (chi2 {max(gain, 0.0):.1f} lower with it than with a straight baseline)"
        elif wide > window:
            text = f"not told from none (FWHM {wide:.0f} pixels, wider than the window of {window} showing it)"
        elif not area > 0.0:
            text = f"not above 0 (area {area:.3g})"
        elif wide > pixels / 1.25:  # the window reaches less than 1.25 FWHMs either side of the peak
            text = f"wider than its window of {2 * pixels + 1} (FWHM {wide:.1f} pixels): "
            text += f"pixels={np.ceil(2.0 * wide):.0f} fits it"  # 2 FWHMs either side
        if not (0 < abs(k - i) <= room and (text or y[k] > y[i])):  # a taller one: that window is its as much
            return text
        return f"beside a second peak ({wl[k]:.4f} nm, {abs(k - i)} pixels away)"

    result, low, high, gains = fitted(peaks, pixels, pixels)
    x, names = result.x, np.array(["sigma", "gamma"])[free]
    s, g = widths(x)
    fwhm = voigt_fwhm(s, g) / step  # pixels
    spread = np.percentile(np.abs(np.diff(y, 2)) / noise[1:-1], 25.0) / 0.78  # 1 for independent noise: 0.32 sqrt(6)
    found = wl[peaks] + x[n + 1 :: 4] * step  # the centres, nm
    dof = result.fun.size - x.size  # pixels less parameters: what the residual's scatter is measured on
    flags = [
        text
        for text, raised in [
            ("narrower than a pixel", fwhm < 1.0),
            (f"with pixels that scatter {spread:.2g} times the noise given (sqrt(g y))", not 0.2 < spread < 5.0),
            (f"unfinished (SciPy stopped it after {result.nfev} evaluations)", result.status == 0),
            *[(f"{name} on its bound", min(a, b) < 0.01) for name, a, b in zip(names, x - low, high - x)],
            *[(f"centre outside its window ({c:.4f} nm)", abs(o) > pixels) for c, o in zip(found, x[n + 1 :: 4])],
            (f"fitted on too few pixels for an error ({result.fun.size} for {x.size} parameters)", dof < 5),
        ]
        if raised
    ]
    if result.status != 0:  # an unfinished fit tells nothing of the lines
        bumps = find_peaks(y, prominence=4.0 * noise, wlen=2 * pixels + 1)[0]  # 4 noise above their surroundings
        flags += [text for text in map(verdict, peaks, areas(x), gains) if text]
    error = np.full(len(peaks), np.nan)
    if not flags:  # the gradient of each area through the inverse of the Jacobian, times the residual's scatter
        gradient = np.array([(areas(x + h) - areas(x - h)) / 2e-6 for h in 1e-6 * np.eye(x.size)]).T
        _, singular, vt = np.linalg.svd(result.jac, full_matrices=False)
        if singular[-1] > 1e-10 * singular[0]:  # else a direction the data do not see: no error, not a small one
            error = np.linalg.norm(gradient @ vt.T / singular, axis=1) * np.sqrt(2.0 * result.cost / dof)
        else:
            flags.append("its shape not determined (a direction the data do not see)")
    return s, g, areas(x), error, found, flags


def isolated(wl, y, lines, noise, pixels=6, wider=1.25, apart=3.0, sigma=None, gamma=None):
    """The widths (sigma, gamma) of the lines ({name: vacuum nm}, or a list of nm: named by their nm) that are
    alone in y, whose 1-sigma noise is `noise`: no flag of `voigt_lines` (a width on a bound, a FWHM below a pixel,
    a fit unfinished, a centre outside its window, a line not told from none, not above 0, wider than its window or
    beside a second peak), no wider than `wider` times the median FWHM of the others (a wider line is a blend, or
    broadened by the plasma), and no second peak within `apart` of its FWHMs with a tenth of its prominence or more.
    sigma or gamma, where given, is held in every line's fit. Prints each line's verdict, and stops with an error
    that says what to do where no line passes (a line given alone never does: there are no others to compare its
    width with); a line that `voigt_lines` refuses (off the spectrum, say) it refuses by its name."""
    need = "the lines to compare, {name: vacuum nm} or a list of nm: several"
    if not isinstance(lines, dict):  # wavelengths alone
        lines = {f"{nm} nm": nm for nm in np.atleast_1d(floats("isolated", "lines", lines, need, [(), (None,)]))}
    if not lines:
        raise ValueError(f"isolated: no lines given: give {need}")
    fits = {}
    for name, centre in lines.items():
        try:
            fits[name] = voigt_lines(wl, y, [centre], noise, pixels, sigma, gamma)
        except ValueError as refusal:  # a line off the spectrum, a y not finite, ...
            raise ValueError(f"isolated: {name}: {refusal}") from None
    wl, y = np.asarray(wl, dtype=float), np.asarray(y, dtype=float)  # voigt_lines has taken them
    shapes = {name: shape[:2] for name, shape in fits.items()}
    fwhm = {name: voigt_fwhm(*shape) for name, shape in shapes.items()}
    alone = {}
    for name, centre in lines.items():
        others = [f for other, f in fwhm.items() if other != name]
        near = np.abs(wl - centre) < apart * fwhm[name]
        prominence = np.sort(find_peaks(y[near], prominence=0)[1]["prominences"])[::-1]
        verdict = [flag for flag in fits[name][5] if "for an error" not in flag]  # what its fit did not determine
        if not others:
            verdict.append("no other line to compare its width with")
        elif fwhm[name] > wider * np.median(others):
            verdict.append(f"{fwhm[name] / np.median(others):.2f} times the others' median")
        if prominence.size > 1 and prominence[1] >= 0.1 * prominence[0]:
            verdict.append(f"a second peak within {apart:g} widths")
        if not verdict:
            alone[name] = shapes[name]
        pixels_wide = fwhm[name] / np.interp(centre, wl[1:], np.diff(wl))
        print(f"{name}: FWHM {fwhm[name]:.4f} nm ({pixels_wide:.1f} pixels)", "; ".join(verdict) or "alone")
    if not alone:
        raise ValueError(
            f"isolated: no line of the {len(lines)} given passed (their verdicts are printed above). A width on its "
            "bound, a line narrower than a pixel or a fit unfinished: the pixels do not show the shape; hold the "
            "width you know (gamma=0.0 for a Gaussian instrument) or measure the instrument with a lamp's lines, "
            f"and where the lines are wider than the window of {2 * pixels + 1:.0f} pixels, widen it (pixels). Wider "
            "than the others, a second peak, or not told from none: choose other lines. One line: give several."
        )
    return alone


RATIOS = {"Si": 0.30, "Al": 0.07, "Fe": 0.04, "Ca": 0.02, "K": 0.015, "Na": 0.01, "Mg": 0.01}  # first guess for a soil


BOUNDS = {"temperature": (3e3, 3e4), "electron_density": (1e20, 1e25), "length": (1e-7, 0.1)}  # ratios: 1e-6 to 1e3


def fit(x, y, sigma, instrument, free, start, weight=1.0, degree=3, ratios=RATIOS, bounds=BOUNDS, **options):
    """least_squares on r = weight (s m(p) + baseline - y) / sigma; m is the spectrum of `instrument` on x (nm)
    of LTEModel(ratios, *start) with the parameters `free` fitted as logarithms within `bounds` (ratios: 1e-6
    to 1e3), s a free scale (fitted as ln s) and the baseline a Legendre polynomial of `degree` over x (None:
    no baseline); `options` go to least_squares. result.on_bound names the parameters of `free` that end
    within 1 % of a bound. x, y, sigma and weight: arrays or lists. Refuses, naming the input at fault: a `free`
    that is empty, names a parameter twice or one the model lacks, or holds every element of ratios (only their
    proportions count); a start that is not three values, a degree below 0, a bound that is not (low, high) with
    0 < low < high; an x that does not ascend; a y, sigma or weight whose pixels are not x's or not finite, a
    sigma not above 0, a sigma and weight in which chi2 overflows (where the fit would never return), no more
    pixels with a weight than parameters to fit, a y the same at every pixel, an x on which the model has no
    line, a start whose spectrum is next to nothing, and a start outside `bounds` (fitted or held)."""
    names = ["temperature", "electron_density", "length", *ratios]
    unknown = [repr(name) for name in free if name not in names]
    if not free or unknown:
        given = f"{', '.join(unknown)}, which the model does not have" if unknown else "nothing to fit"
        raise ValueError(
            f"fit: free names {given}: its parameters are temperature, electron_density, length and the elements of "
            f"ratios ({', '.join(ratios)})"
        )
    twice = [repr(name) for name in names if list(free).count(name) > 1]
    if twice:
        raise ValueError(f"fit: free names {', '.join(twice)} more than once: name each parameter once")
    if all(element in free for element in ratios):
        raise ValueError(
            f"fit: free holds every element of ratios ({', '.join(ratios)}): only their proportions count, so hold "
            "one (Fe on this page) to measure the others against"
        )
    start = tuple(map(float, floats("fit", "start", start, "three values, (T in K, n_e in m^-3, length in m)", [(3,)])))
    if degree is not None and whole(degree, 0) is None:
        raise ValueError(f"fit: degree is {degree!r}: the baseline's degree is a whole number, 0 or more (None: none)")
    degree = None if degree is None else whole(degree, 0)
    for name, bound in bounds.items():
        low, high = floats("fit", f"bounds[{name!r}]", bound, "(low, high), 0 < low < high", [(2,)], above=0.0)
        if not low < high:
            raise ValueError(f"fit: bounds[{name!r}] is {bound!r}: (low, high), 0 < low < high")
    x = floats("fit", "x", x, "the wavelength of each pixel (nm), ascending", [(None,)], ascending=True)
    each = f"one for each of x's {x.size} pixels"
    y = floats("fit", "y", y, f"a measured value, {each}, finite: drop the others", [x.shape], wl=x)
    sigma = floats("fit", "sigma", sigma, f"y's 1-sigma noise, above 0: one, or {each}", [(), x.shape], 0.0, wl=x)
    weight = floats("fit", "weight", weight, f"one, or {each} (0: left out)", [(), x.shape], wl=x)
    sigma, weight = np.broadcast_to(sigma, x.shape), np.broadcast_to(weight, x.shape)
    kept, fitted = np.count_nonzero(weight), len(free) + 1 + (0 if degree is None else degree + 1)
    if kept <= fitted:  # fitted: those of free, the scale and the baseline's
        raise ValueError(
            f"fit: {kept} of {x.size} pixels have a weight other than 0, no more than the {fitted} parameters to fit "
            "(those of free, the scale and the baseline's): a window or mask that selects next to nothing"
        )
    if np.all(y == y[0]):
        raise ValueError(f"fit: y is {y[0]:g} at every pixel: there is no measured spectrum to fit")
    with np.errstate(over="ignore", invalid="ignore"):  # a chi2 that overflows is refused, not warned of
        reach = np.sum((weight * (np.abs(y).max() / sigma)) ** 2)  # chi2 of a misfit as large as y
    if not reach < np.inf:
        raise ValueError(
            f"fit: sigma falls to {sigma.min():g} and weight reaches {np.abs(weight).max():g}, against a y of up to "
            f"{np.abs(y).max():g}: chi2 in that noise overflows; sigma is y's 1-sigma noise in y's units, and a weight "
            "a factor near 1"
        )
    experiment = cv.Experiment(cv.L2Loss, cv.LTEModel(ratios, *start), instrument, cv.Spectrum(x, y))
    plasma = experiment.plasma_model  # the experiment's own copy: the fit changes it
    typical = cv.LTEModel(ratios, 1e4, 1e22, 1e-3)  # a plasma that shows the lines of the window, whatever the start
    if not plasma.get_lines(x) and not typical.get_lines(x):
        raise ValueError(
            f"fit: the model has no line on x ({x[0]:g} to {x[-1]:g}; get_lines is empty there): x must be vacuum "
            f"wavelengths in nm{' (x / 10 has lines: is x in Angstrom?)' if typical.get_lines(x / 10.0) else ''}, "
            "over a window with lines of the elements of ratios"
        )
    m = instrument.calculate_spectrum(x, plasma)  # the start's spectrum, W m^-3 sr^-1
    units = "a start is (T in K, n_e in m^-3, length in m)"

    def inside(name, value):
        low, high = bounds.get(name, (1e-6, 1e3))
        return low <= value <= high

    if not m.max() > 1e-20 * np.abs(y).max():  # next to nothing: no fit moves from there
        swapped = inside("temperature", start[1]) and inside("electron_density", start[0])
        raise ValueError(
            f"fit: the start {start} emits next to nothing (at most {m.max():.2g} W m^-3 sr^-1): {units}, in the "
            "order of LTEModel(ratios, T, n_e, length)" + ("; T and n_e swapped?" if swapped else "")
        )
    given = dict(zip(["temperature", "electron_density", "length"], start))
    given |= {element: ratios[element] for element in free if element in ratios}
    for name, value in given.items():
        if not inside(name, value):  # SciPy refuses a fitted one, and a held one would run unseen
            raise ValueError(
                f"fit: the start {start} has {name} {value:g}, {'fitted' if name in free else 'held'}, outside its "
                f"bounds {bounds.get(name, (1e-6, 1e3))}: {units} (1 cm^-3 is 1e6 m^-3, 1 mm is 1e-3 m), "
                "ratios within 1e-6 to 1e3; to start or hold a parameter out there, widen bounds"
            )
    t = 2.0 * (x - x[0]) / (x[-1] - x[0]) - 1.0  # the window mapped onto [-1, 1]
    P = legendre.legvander(t, degree) if degree is not None else np.zeros((x.size, 0))
    columns = [plasma.get_parameter_names().index(name) for name in free]
    n = len(free)

    def spectrum(q):
        for name, value in zip(free, np.exp(q[:n])):
            plasma.set_parameter(name, float(value))
        return instrument.calculate_spectrum(x, plasma)

    def residual(q):
        return weight * (np.exp(q[n]) * spectrum(q) + P @ q[n + 1 :] - y) / sigma

    def jacobian(q):
        m = spectrum(q)
        J = cv.get_jacobian(experiment)[:, columns] * np.exp(q[:n])  # d m / d ln p
        return (weight / sigma)[:, None] * np.column_stack([np.exp(q[n]) * J, np.exp(q[n]) * m, P])

    q = np.log([plasma.get_parameter(name) for name in free])
    m = spectrum(q)  # the start again, as the fit's parameters give it
    A = np.column_stack([m, P]) * (weight / sigma)[:, None]  # scale and baseline are linear:
    c = np.linalg.lstsq(A, weight * y / sigma, rcond=None)[0]  # start them at their best values
    q = np.r_[q, np.log(max(c[0], 1e-300)), c[1:]]
    low = np.log([bounds.get(name, (1e-6, 1e3))[0] for name in free])
    high = np.log([bounds.get(name, (1e-6, 1e3))[1] for name in free])
    limits = np.r_[low, [-np.inf] * (1 + P.shape[1])], np.r_[high, [np.inf] * (1 + P.shape[1])]
    result = least_squares(residual, q, jac=jacobian, x_scale="jac", bounds=limits, **options)
    result.names, result.plasma = free, plasma
    result.on_bound = [name for name, a, b in zip(free, result.x[:n] - low, high - result.x[:n]) if min(a, b) < 0.01]
    result.dof = np.count_nonzero(weight) - q.size  # pixels that count, less the fitted parameters
    result.chi2 = 2.0 * result.cost  # the sum of squared residuals
    result.baseline = P @ result.x[n + 1 :]
    result.lines = np.exp(result.x[n]) * spectrum(result.x)  # s m at the optimum: the fit without its baseline
    return result


def values(result):
    """The fitted parameters by name (ratios as the model holds them, Fe's fixed), and the temperature and the
    length where they are held."""
    held = {name: result.plasma.get_parameter(name) for name in ("temperature", "length")}
    return held | dict(zip(result.names, np.exp(result.x[: len(result.names)])))


def standard_errors(result, run=np.log(1e9)):  # noqa: B008
    """Relative 1-sigma errors of the fitted parameters from the noise alone, and their correlations. A parameter
    on a bound (result.on_bound) is not determined: NaN. The others' errors are those with it free as well: held
    at the bound, a parameter that trades with them would make them look more certain than the data make them. A
    direction whose singular value is below 1e-10 of the largest is one the data do not see; the errors are
    those of the directions they see. Along the others the parameters can move as far as their bounds let them,
    about `run` in ln p (a ratio's, 1e-6 to 1e3, the widest here): a parameter whose component along them is
    1e-5 or more (more than rounding) and that such a move would move by its error scaled by sqrt(chi2/dof) or
    more (as `undetermined` scales it) is undetermined, its error inf and its correlations NaN."""
    _, s, vt = np.linalg.svd(result.jac, full_matrices=False)  # (J^T J)^-1 = V S^-2 V^T
    seen = s > 1e-10 * s[0]  # the directions the data see; rounding turns them by up to about 1e-16 / 1e-10
    covariance = (vt[seen].T / s[seen] ** 2) @ vt[seen]
    along = np.sqrt(np.sum(vt[~seen] ** 2, axis=0))  # each parameter's component along the directions not seen
    scaled = np.sqrt(np.diag(covariance) * result.chi2 / result.dof)
    unseen = (along >= 1e-5) & (along * run >= scaled)  # moved along them by its scaled error or more
    bound = np.isin(np.arange(result.x.size), [result.names.index(name) for name in result.on_bound])
    covariance[unseen | bound, :] = covariance[:, unseen | bound] = np.nan
    error = np.sqrt(np.diag(covariance))
    error[unseen & ~bound] = np.inf
    return error, covariance / np.outer(error, error)


def digits(value, n=2):
    """value rounded to n significant digits, written without an exponent."""
    return np.format_float_positional(float(f"{value:.{n}g}"), trim="-")


def divisor(function, result):
    """Fe's ratio as the fit's model holds it, which every ratio the page writes is divided by; a model without Fe
    is refused in `function`'s words (asked for Fe, the model would take it in, at 0)."""
    if "Fe" not in result.plasma.element_ratio:
        raise ValueError(
            f"{function}: the fit's model has no Fe ({', '.join(result.plasma.element_ratio)}), and the page writes "
            "ratios to Fe: values(result) gives them as the model holds them"
        )
    return result.plasma.get_parameter("Fe")


def undetermined(result):
    """The fitted parameters the fit did not determine, by name, with their 1-sigma errors of ln p scaled by
    sqrt(chi2/dof) (the misfit taken for noise): 1 or more (a factor of e either way), inf along a direction the
    data do not see, NaN on a bound."""
    error = standard_errors(result)[0][: len(result.names)] * np.sqrt(result.chi2 / result.dof)
    return {name: e for name, e in zip(result.names, error) if not e < 1.0}


def summary(result):
    """The fit's numbers as text: T, n_e and the length (at their values where held), the ratio to Fe of every
    element fitted, in the order of free, and Fe where fitted (as the model holds it, against the ratios held);
    of a fit that ends on a bound only what it determined: which parameters are on a bound, and chi2 there. A
    number the fit did not determine (`undetermined`) reads "not determined", with its error; where Fe is fitted
    and not determined, the ratios to it are not either, and the text says so."""
    chi2 = f"chi2/dof {result.chi2 / result.dof:.0f}"
    if result.on_bound:
        return f"on a bound: {', '.join(result.on_bound)}; {chi2}; no other number of it is a result"
    p, fe, unknown = values(result), divisor("summary", result), undetermined(result)

    def shown(name, label, symbol, text):
        if name not in unknown:
            return f"{label} {text}"
        return f"{label} not determined (1-sigma of ln {symbol} {digits(unknown[name])})"

    parts = [shown("temperature", "T", "T", f"{round(p['temperature'], -1):.0f} K")]
    parts += [shown("electron_density", "n_e", "n_e", f"{result.plasma.electron_density:.2e} m^-3")]
    parts += [shown("length", "L", "L", f"{p['length'] * 1e3:.2g} mm")]
    elements = [e for e in result.names if e not in ("temperature", "electron_density", "length", "Fe")]
    parts += [shown(e, f"{e}/Fe", e, f"{p[e] / fe:.3g}") for e in elements]  # in the order of free
    if "Fe" in unknown:  # Fe fitted: a ratio to it is as certain as Fe is
        parts.append(f"but Fe is not determined (1-sigma of ln Fe {unknown['Fe']:.3g}), nor any ratio to it")
    elif "Fe" in result.names:  # Fe fitted, as the model holds it: relative to the ratios held
        parts.append(f"Fe {fe:.3g}")
    return ", ".join(parts + [chi2])


def unknown_lines(x, y, sigma, result, width, threshold=5.0, margin=2.0):
    """Weights: 0 around the lines the database lacks, 1 elsewhere. Such a line is a peak of the residual
    y - fit, `threshold` sigma or more high and above its surroundings, with no line of the fitted model within
    `margin` widths (pixels) that is at least half as prominent. It is masked from `margin` widths before to
    `margin` widths after its half-prominence width, but never within one width of a line of the model: a peak
    of the fitted model one sigma or more high, however far it is from the data. x, y and sigma (one, or one for
    each pixel): arrays or lists."""
    x = floats("unknown_lines", "x", x, "the wavelength of each pixel (nm)", [(None,)])
    each = f"one for each of x's {x.size} pixels"
    y = floats("unknown_lines", "y", y, f"the counts, {each}", [x.shape], wl=x)
    need = f"y's 1-sigma noise, above 0: one, or {each}"
    sigma = np.broadcast_to(floats("unknown_lines", "sigma", sigma, need, [(), x.shape], above=0.0, wl=x), x.shape)
    need = "the instrument's FWHM in pixels, one number, 1 or more (a FWHM in nm over a pixel's nm)"
    floats("unknown_lines", "width", width, need, [()], least=1.0)
    excess = y - result.lines - result.baseline  # counts the fit misses
    shown, model = find_peaks(result.lines, prominence=0)  # the lines the model shows
    own = shown[model["prominences"] >= sigma[shown]]  # the model's own lines: their cores are never masked
    local = 2 * int(4 * width) + 1  # prominences and widths measured within 4 widths either side
    peaks, found = find_peaks(excess / sigma, height=threshold, prominence=threshold, width=0, wlen=local)
    weight = np.ones(x.size)
    pixel = np.arange(x.size, dtype=float)
    for p, left, right in zip(peaks, found["left_ips"], found["right_ips"]):
        strong = shown[model["prominences"] >= 0.5 * excess[p]]  # the model's lines at least half as strong
        if np.any(np.abs(strong - p) <= margin * width):
            continue  # a line the database has, fitted badly
        span = (pixel >= left - margin * width) & (pixel <= right + margin * width)
        for core in own:
            span &= np.abs(pixel - core) > width
        weight[span] = 0.0
    return weight


def intervals(x, weight):
    """The masked stretches of x, as text."""
    edges = np.flatnonzero(np.diff(np.r_[1.0, weight, 1.0]))
    return ", ".join(f"{x[a]:.2f}-{x[b - 1]:.2f}" for a, b in zip(edges[::2], edges[1::2]))


def doppler_sigma(nm, mass, temperature=1e4):
    """Gaussian standard deviation (nm) of the Doppler profile at `nm` of an emitter of `mass` (u) at
    `temperature` (K)."""
    return nm * np.sqrt(1.380649e-23 * temperature / (mass * 1.66053907e-27)) / 299792458.0


def stark_fwhm(nm, line, mass, instrument, reference_mass=55.845):
    """The Stark FWHM (nm) of the line at `nm` of an emitter of `mass` (u) whose fitted Voigt widths are `line`
    (sigma, gamma), with the `instrument` widths from a line of `reference_mass` nearby: the difference of their
    FWHMs over the growth of the FWHM per nm of Lorentzian FWHM, the Gaussian part the instrument's with the
    line's own Doppler width (at 1e4 K) for the reference line's."""
    s, g = instrument
    s = np.sqrt(s**2 + doppler_sigma(nm, mass) ** 2 - doppler_sigma(nm, reference_mass) ** 2)
    f_g, f_l = 2.0 * np.sqrt(2.0 * np.log(2.0)) * s, 2.0 * g
    slope = 0.5346 + 0.2166 * f_l / np.sqrt(0.2166 * f_l**2 + f_g**2)  # d FWHM / d Lorentzian FWHM
    return (voigt_fwhm(*line) - voigt_fwhm(s, g)) / slope


def database_line(rows, element, stage, nm):
    """The row of `rows` (the line file's) of the line of `element`'s `stage` (1: neutral) nearest `nm` (vacuum),
    and its index within its ion: the order of the per-line multipliers. Refuses an ion the file lacks."""
    nm = floats("database_line", "nm", nm, "a line's vacuum wavelength (nm), one number", [()])
    mine = [row for row in rows if row["element"] == element and row["sp_num"] == str(whole(stage))]
    if not mine:
        ions = ", ".join(sorted({f"{row['element']} {row['sp_num']}" for row in rows}))
        raise ValueError(
            f"database_line: the line file has no line of element {element!r}, stage {stage!r}: it has {ions} (the "
            "element as the file writes it, the stage a whole number, 1: neutral)"
        )
    index = int(np.argmin([abs(float(row["ritz_wl_vac(nm)"]) - nm) for row in mine]))
    return mine[index], index


def optical_depth(row, temperature):
    """A line's optical depth in its Doppler core, up to a factor that its upper level shares with others:
    lambda^3 g_k A_ki exp(-E_i / kT)."""
    kT = 8.617333262e-5 * temperature  # eV
    gA = float(row["g_k"]) * float(row["Aki(s^-1)"])
    return float(row["ritz_wl_vac(nm)"]) ** 3 * gA * np.exp(-float(row["Ei(eV)"]) / kT)


def saha_boltzmann_temperature(ratio, ion_line, neutral_line, ionisation_energy, n_e):
    """T (K) at which an ionic line's photon count over a neutral line's of the same element is `ratio` at the
    electron density `n_e` (m^-3), in LTE and optically thin: (g_k A_ki exp(-E_k / kT))_II / (...)_I times
    2 (2 pi m_e k T / h^2)^1.5 exp(-E_ion / kT) / n_e; the partition functions cancel. Lines: database rows.
    Refuses a ratio or n_e that is not a number above 0, and a ratio that no T within 3000 to 30000 K gives."""
    need = "one number, above 0"
    ratio = float(floats("saha_boltzmann_temperature", "ratio", ratio, f"a ratio of photon counts, {need}", [()], 0.0))
    n_e = float(floats("saha_boltzmann_temperature", "n_e", n_e, f"the electron density in m^-3, {need}", [()], 0.0))
    k = 8.617333262e-5  # Boltzmann constant, eV/K

    def strength(row, temperature):
        return float(row["g_k"]) * float(row["Aki(s^-1)"]) * np.exp(-float(row["Ek(eV)"]) / (k * temperature))

    def excess(temperature):
        saha = 2.0 * (2.0 * np.pi * 9.1093837e-31 * 1.380649e-23 * temperature / 6.62607015e-34**2) ** 1.5
        saha *= np.exp(-ionisation_energy / (k * temperature)) / n_e
        return strength(ion_line, temperature) / strength(neutral_line, temperature) * saha - ratio

    ends = excess(3000.0), excess(30000.0)
    if not ends[0] * ends[1] < 0.0:  # the same sign at both ends: no T between
        raise ValueError(
            f"saha_boltzmann_temperature: the ratio {ratio:g} lies outside the {ratio + ends[0]:.3g} to "
            f"{ratio + ends[1]:.3g} that 3000 to 30000 K give at n_e {n_e:.3g} m^-3: no temperature there"
        )
    return brentq(excess, 3000.0, 30000.0)


def photons(wl, y, nm, noise, **options):
    """The counts in the line at `nm` (vacuum) and their 1-sigma error: the area of its Voigt fit (`voigt_lines`,
    given y's 1-sigma `noise` and the `options`) and its error, over the width of a pixel there. A line whose fit
    `voigt_lines` flags is refused (its area is not measured), and so is one that it refuses (off the spectrum,
    say)."""
    nm = floats("photons", "nm", nm, "one line's wavelength (nm), a number", [()])
    try:
        _, _, area, error, _, flags = voigt_lines(wl, y, [nm], noise, **options)
    except ValueError as refusal:  # a line off the spectrum, a y not finite, ...
        raise ValueError(f"photons: the line at {nm} nm: {refusal}") from None
    if flags:
        raise ValueError(f"photons: the line at {nm} nm comes out {' and '.join(flags)}: its area is not measured")
    return np.r_[area[0], error[0]] / np.interp(nm, wl[1:], np.diff(wl))


def counted(wl, y, nm, noise, name=None, **options):
    """photons(wl, y, nm, noise, **options), or None where photons refuses the line: the refusal is printed after
    `name` (the spectrum's, as text), so that the caller can leave that line out of that spectrum and go on. Refuses
    a name that is not text, or none: an older call's order (wl, y, nm, name), or noise and name swapped."""
    if not isinstance(name, str):
        given = "missing" if name is None else f"is {reprlib.repr(name)}"
        raise TypeError(
            f"counted: noise is {reprlib.repr(noise)} and name {given}: the call is counted(wl, y, nm, noise, name), "
            "noise y's 1-sigma noise (section 5's sigma) before name, the spectrum's name as text"
        )
    try:
        return photons(wl, y, nm, noise, **options)
    except ValueError as refusal:
        print(f"{name}: {refusal}; left out")


def row(label, result, lowest=None):
    """One line of the table (its 1-sigma T reads - where T is held). A number the fit did not determine
    (`undetermined`; every ratio where Fe is fitted and not determined) reads n.d. Of a fit that is not a result,
    only chi2/dof and why: a fit that ends on a bound, and one whose chi2 is more than 0.1 % above `lowest` (where
    given: the lowest chi2 of the fits it is compared with)."""
    p, fe, (error, _) = values(result), divisor("row", result), standard_errors(result)
    unknown = undetermined(result)

    def shown(name, text):
        return "n.d." if name in unknown or (name in ("Mg", "Al", "Si") and "Fe" in unknown) else text

    numbers = [shown("temperature", f"{round(p['temperature'], -1):.0f}")]
    numbers += [shown("electron_density", f"{result.plasma.electron_density:.1e}")]
    numbers += [shown("length", digits(p["length"] * 1e3))]
    numbers += [shown(e, digits(p[e] / fe)) if e in p else "-" for e in ("Mg", "Al", "Si")]
    t = dict(zip(result.names, error)).get("temperature")  # None: T held
    numbers += ["-" if t is None else "inf" if np.isinf(t) else f"{t:.2%}"]  # inf: along a direction not seen
    flags = [f"{name} on its bound" for name in result.on_bound]
    if lowest is not None and result.chi2 > lowest * (1.0 + 1e-3):
        flags.append(f"chi2 {result.chi2 / lowest:.2g} times the lowest")
    if flags:
        numbers = ["-"] * len(numbers)
    numbers.insert(6, digits(result.chi2 / result.dof, 3))
    columns = "".join(f"{v:>{w}s}" for v, w in zip(numbers, (6, 9, 7, 8, 8, 8, 8, 7)))
    print(f"{label:28s}{columns}  {result.success!s:5s} {', '.join(flags) or '-'}")


def design(x, sigma, free, plasma, instrument):
    """Relative 1-sigma errors, singular values and right singular vectors of a fit of `free` and a free
    scale, by the Jacobian at the state `plasma` with noise sigma: what such a fit can determine."""
    experiment = cv.Experiment(cv.L2Loss, plasma, instrument, cv.Spectrum(x, np.ones(x.size)))
    J = cv.get_jacobian(experiment)[:, [plasma.get_parameter_names().index(name) for name in free]]
    p = np.array([plasma.get_parameter(name) for name in free])
    J = np.column_stack([J * p, instrument.calculate_spectrum(x, plasma)]) / sigma[:, None]  # d r / d ln p, d ln s
    _, s, vt = np.linalg.svd(J, full_matrices=False)
    return np.sqrt(np.sum((vt.T / s) ** 2, axis=1)), s, vt
