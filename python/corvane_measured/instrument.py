"""The instrument from isolated lines: the FWHM of a Voigt profile (`voigt_fwhm`), Voigt profiles fitted to lines
of a spectrum (`voigt_lines`, whose inputs `line_windows` checks), and the widths of the lines that stand alone
(`isolated`)."""

import numpy as np
from scipy.optimize import least_squares
from scipy.signal import find_peaks
from scipy.special import voigt_profile

from .axis import air_to_vacuum
from .checks import _finite, _saturated, _scatter, _scatters, _together, _voigt_fwhm, floats, peak_pixel, whole

# Widths held whose own FWHM is more than this many times the lines' (fitted free, a pixel at least) are flagged.
_WIDER_HELD = 1.5


def _in_air(wl, y, centres, noun="centres"):
    """Words naming air wavelengths where y's tops (5 noise high, within 1.5 pixels) sit the air-vacuum shift, 3
    pixels or more, to the red or blue of half the `centres` or more (from 200 nm), outnumbering those at the
    centres; else None."""
    on = centres[(centres >= 200.0) & (centres <= 2000.0)]
    step, shift = np.median(np.diff(wl)), air_to_vacuum(on) - on
    if not on.size or not np.median(shift) >= 3.0 * step:
        return None
    tops = wl[find_peaks(y, prominence=5.0 * _scatter(np.diff(y, 2)))[0]]

    def near(at):  # whether a top lies within 1.5 pixels of each of `at`
        return np.abs(tops[None, :] - at[:, None]).min(axis=1, initial=np.inf) <= 1.5 * step

    here = near(on)
    for sign, side, what in [
        (1.0, "red", f"{noun.capitalize()} in air? Give vacuum wavelengths (air_to_vacuum)"),
        (-1.0, "blue", "wl in air? Convert it with air_to_vacuum, then recalibrate on known lines"),
    ]:
        there = near(on + sign * shift) & ~here
        if there.sum() > here.sum() and 2 * there.sum() >= on.size:
            return (
                f"y's lines sit {np.median(shift[there]):.4f} nm to the {side} of {there.sum()} of the {on.size} "
                f"{noun}, and at {here.sum()}: the shift between air and vacuum wavelengths there. {what}"
            )
    return None


def voigt_fwhm(sigma, gamma):
    """The FWHM of a Voigt profile, by the formula of Olivero and Longbothum (1977): to 0.02 % by their account.

    Parameters
    ----------
    sigma : float or array_like of float
        The Gaussian standard deviation (nm, or any unit of width), finite, 0 or more.
    gamma : float or array_like of float
        The Lorentzian half width at half maximum, in sigma's unit, finite, 0 or more; broadcasting with sigma.

    Assumptions
    -----------
    - sigma is the Gaussian's standard deviation and gamma the Lorentzian's half width, not their FWHMs: not
      checked (a FWHM given for sigma gives one 2.355 times too wide); compare with the FWHM `isolated` prints.
    - sigma and gamma in one unit, which the FWHM is in: not checked.

    Returns
    -------
    float or ndarray of float
        The FWHM, in sigma's unit: a number for numbers, an array for an array or a list; 2 sqrt(2 ln 2) sigma
        where gamma is 0, and 1.000003 times 2 gamma where sigma is 0.

    Raises
    ------
    ValueError
        sigma or gamma not finite and 0 or more (the first such named, with its index); shapes that do not
        broadcast; widths beyond 5e153.

    Notes
    -----
    With f_G = 2 sqrt(2 ln 2) sigma and f_L = 2 gamma, FWHM = 0.5346 f_L + sqrt(0.2166 f_L^2 + f_G^2) [1]_.

    References
    ----------
    .. [1] J. J. Olivero and R. L. Longbothum, "Empirical fits to the Voigt line width: a brief review",
       J. Quant. Spectrosc. Radiat. Transfer 17, 233 (1977).
    """
    need = "a width, finite, 0 or more (sigma the Gaussian standard deviation, gamma the Lorentzian HWHM, in nm)"
    sigma, gamma = _together("voigt_fwhm", sigma=floats("voigt_fwhm", "sigma", sigma, need, least=0.0),
                             gamma=floats("voigt_fwhm", "gamma", gamma, need, least=0.0))  # fmt: skip
    with np.errstate(over="ignore"):  # refused below, by name
        fwhm = _voigt_fwhm(sigma, gamma)
    return _finite("voigt_fwhm", fwhm, {"sigma": sigma, "gamma": gamma}, "a FWHM")


def line_windows(wl, y, centres, noise, pixels):
    """voigt_lines' inputs checked, as arrays, and the highest pixel near each centre: its refusals are voigt_lines'.

    Parameters
    ----------
    wl, y, centres, noise, pixels
        As `voigt_lines` takes them (not `noise`'s pair, the noise of all the spectra, text, or a whole number for
        the noise: an older call's pixels; 12.0 or NumPy's 12 is 12 pixels).

    Assumptions
    -----------
    voigt_lines' (see there); of them it checks the inputs' kinds, shapes and ranges, each window on the spectrum,
    and that no window holds a flat top at y's highest value (a line clipped by the detector: `_saturated`).

    Returns
    -------
    wl, y : ndarray, shape (n,)
        As floats.
    noise : ndarray, shape (n,)
        One for each pixel (a read-only view where one number was given).
    pixels : int
    peaks : list of int
        For each centre, the pixel of y highest within 3 pixels of it, `pixels` pixels or more from either end.

    Raises
    ------
    ValueError
        In voigt_lines' words (`floats`, `whole`, `peak_pixel`), naming the input at fault: wl not finite or not
        ascending; y not a finite y for each of wl's pixels; noise not floats above 0, one or one a pixel; y and noise
        whose squares, or chi2, overflow; pixels not a whole number from 1, or a window of 2 pixels + 1 wider than
        the spectrum; centres not numbers, or none; a centre or its window off the spectrum (naming the pixels=k
        that keeps it on); a flat top at y's highest value in a window (`_saturated`); wl whose squares overflow.

    See Also
    --------
    voigt_lines : what takes them.
    floats, whole, peak_pixel : the checks it makes.
    """
    wl = floats("voigt_lines", "wl", wl, "one spectrum's wavelengths (nm), ascending", [(None,)], ascending=True)
    y = floats("voigt_lines", "y", y, f"one spectrum, a y for each of wl's {wl.size} pixels", [wl.shape], wl=wl)
    need = f"y's 1-sigma noise, floats above 0, one or one for each of y's {y.size} pixels: y's column of sigma, "
    need += "the first of what section 5's noise returns (sigmas[:, k] for spectrum k); pixels goes by name"
    noise = floats("voigt_lines", "noise", noise, need, [(), wl.shape], above=0.0, kinds="f", wl=wl)
    with np.errstate(over="ignore"):  # sums of squares that overflow are refused, not warned of
        reach = np.sum(y**2 + noise**2 + (np.abs(y).max(initial=0.0) / noise) ** 2)  # and chi2 of a misfit of y
    if not reach < np.inf:
        spread = (
            f"is {noise.min():g}" if noise.min() == noise.max() else f"runs from {noise.min():g} to {noise.max():g}"
        )
        raise ValueError(
            f"voigt_lines: y reaches {np.abs(y).max():g} and noise {spread}: the squares the fit sums, or chi2 in that "
            "noise, overflow; y is one spectrum's counts, and noise its 1-sigma noise in y's units"
        )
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
    for centre, i in zip(centres, peaks):  # a clipped top in a window: its line's shape and area are lost
        remedy = f"fit another line than the one at {centre} nm, or a spectrum recorded with less light on the detector"
        _saturated("voigt_lines", y, wl, remedy, where=(i - pixels, i + pixels + 1))
    for centre, i in zip(centres, peaks):  # the fit counts pixels from the peak, in a window up to twice as wide
        window = wl[max(i - 2 * pixels, 0) : i + 2 * pixels + 1]
        with np.errstate(over="ignore"):  # a pixel so far off that its square overflows is refused, not warned of
            reach = np.sum(((window - wl[i]) / (wl[i + 1] - wl[i])) ** 2)
        if not reach < np.inf:
            raise ValueError(
                f"voigt_lines: wl runs from {window[0]:g} to {window[-1]:g} nm within {2 * pixels} pixels of the "
                f"centre {centre} nm, where a pixel is {wl[i + 1] - wl[i]:g} nm: counted in pixels from the peak, "
                "their squares overflow; wl is the wavelength of each pixel (nm)"
            )
    return wl, y, np.broadcast_to(noise, wl.shape), pixels, peaks


def _scattered(y, noise, pixels, peaks, result, free_flags=None):
    """voigt_lines' flag, in a list, where y's pixels scatter below 0.2 or from 5 times the noise (`_scatters`): from
    5, y about the fit (`result`, in the windows around `peaks`) must too, as lines filling most pixels read high;
    where a width is held, the flags of the lines fitted free (`free_flags`) decide."""
    spread, scattered = _scatters(y, noise)  # of y alone: 1 for the noise given, where it is y's
    if spread >= 5.0 and free_flags is not None:
        return [flag for flag in free_flags if flag.startswith("with pixels that scatter")]
    if spread >= 5.0:  # y about the fit, in each window (a row each): the residual's scatter over the noise there
        cuts = np.array([np.arange(i - pixels, i + pixels + 1) for i in peaks])
        model = y[cuts] + result.fun.reshape(cuts.shape)  # the residual is the fit less y
        spread = min(spread, _scatters(y[cuts], noise[cuts], model)[0])
        scattered = spread >= 5.0
    return [f"with pixels that scatter {spread:.2g} times the noise given (sqrt(g y))"] if scattered else []


def voigt_lines(wl, y, centres, noise, pixels=6, sigma=None, gamma=None):
    """Voigt profiles of one shape, each on a straight baseline of its own, fitted to lines of one spectrum.

    Each line is fitted in its window, the 2 `pixels` + 1 pixels around the highest pixel within 3 of its centre,
    with its own height, centre and straight baseline; the widths, one for all, are fitted or held where given.

    Parameters
    ----------
    wl : array_like, shape (n,)
        Wavelengths (nm), finite and strictly ascending.
    y : array_like, shape (n,)
        One spectrum's counts, finite.
    centres : float or array_like, shape (m,)
        The wavelength (nm) of each line (a number: one line).
    noise : float or array_like of floats, shape (n,)
        y's 1-sigma noise in y's units, above 0: one, or one a pixel (``sigmas[:, k]`` of what `noise` returns).
    pixels : int, optional
        Pixels either side of each peak in its window, a whole number from 1 (default 6: windows of 13).
    sigma, gamma : float, optional
        Widths to hold (nm): sigma the Gaussian's standard deviation, gamma the Lorentzian's half width at half
        maximum; each 0, or 1e-6 to 1e6 pixels, and not both 0. None (the default): fitted.

    Returns
    -------
    sigma, gamma : float
        The widths (nm), fitted (above 0) or as held.
    areas : ndarray, shape (m,)
        Each line's area, y times nm.
    errors : ndarray, shape (m,)
        Each area's 1-sigma error, from the residual's scatter; all NaN wherever `flags` holds a flag.
    centres : ndarray, shape (m,)
        The fitted centres (nm).
    flags : list of str
        Why the fit measures no line; empty where it measures them all: the fit's ("narrower than a pixel", "with
        pixels that scatter N times the noise given", "unfinished", a width or centre on its bound or outside its
        window, too few pixels, a shape not determined, "widths held wider than the lines", "Centres in air?") and
        each line's verdict ("not told from none", "not above 0", "wider than its window ...: pixels=N fits it",
        "beside a second peak").

    Raises
    ------
    ValueError
        What `line_windows` refuses (wl, y, centres, noise or pixels, named; a flat top at y's highest value, a line
        clipped by the detector); a width held not one number 0 or more, outside 1e-6 to 1e6 pixels, or both at 0.

    Assumptions
    -----------
    Rates over right spectra drawn as users have them, a lamp's and a soil's at 1 to 8 pixels a FWHM, 2,000 in each
    of 10 cases.

    - wl and centres in vacuum nm, wl recalibrated: centres off by the air-vacuum shift (3 pixels or more) flagged
      (0 of 20,000 right draws).
    - y on any baseline: each window fits its own straight one.
    - One line a window: a second peak is flagged; a blend that shows none is not (`isolated`).
    - noise y's 1-sigma noise, sqrt(g y), not g, g y nor the counts: flagged where y scatters outside 0.2 to 5
      times it (0 of 6,000 right draws).
    - No saturated pixel in a window: refused (0 of 20,000 right draws).
    - Widths held in nm (sigma, and gamma a HWHM): flagged 1.5 times as wide as the lines fitted free (0 of 6,000
      right draws holding the instrument's).
    - Voigt lines a pixel to a window wide: flagged; widened by the plasma: not checked (`isolated`).

    See Also
    --------
    isolated : the lines alone in a spectrum, and their widths.
    photons : a line's counts.
    noise : y's 1-sigma noise.

    Notes
    -----
    The widths are fitted as logarithms, within 0.01 and 100 pixels (`least_squares`, 5000 evaluations at most). A line
    is told from none where chi2 in the noise given is at least 16 lower with it than with its baseline alone. The
    errors carry each area's gradient through the singular values of the fit's Jacobian, times the residual's scatter.
    """
    wl, y, noise, pixels, peaks = line_windows(wl, y, centres, noise, pixels)
    # Counted in a power of 2^32 near the noise (1 for counts): the fit's tolerances read numbers near 1 in any unit.
    unit = 2.0 ** (32.0 * np.round(np.log2(np.median(noise)) / 32.0))
    y, noise = y / unit, noise / unit
    step = wl[peaks[0] + 1] - wl[peaks[0]]  # one pixel, nm
    held = {}
    for name, width in [("sigma", sigma), ("gamma", gamma)]:
        if width is not None:  # held: one number, 0 or more, within what SciPy's profile and its FWHM take
            need = "a width held, one number, 0 or more, in nm (sigma the Gaussian's: y's noise goes fourth)"
            held[name] = float(floats("voigt_lines", name, width, need, [()], least=0.0))
            if held[name] and not abs(np.log(held[name]) - np.log(step)) <= np.log(1e6):  # no overflow either way
                raise ValueError(
                    f"voigt_lines: {name} is {width!r}: a width held is 0, or 1e-6 to 1e6 pixels ({1e-6 * step:.3g} "
                    f"to {1e6 * step:.3g} nm here), which SciPy's profile and its FWHM take"
                )
    if len(held) == 2 and not any(held.values()):
        raise ValueError("voigt_lines: sigma and gamma are both held at 0, a profile of no width: hold one at most")
    sigma, gamma = held.get("sigma"), held.get("gamma")
    free = [width is None for width in (sigma, gamma)]
    n = sum(free)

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
        """None where the line at peak i is measured, else why not: not told from none (chi2 under 16 lower with it
        than with a straight baseline, in its window and one twice as wide), not above 0, or wider than its window;
        a second peak within 2 `pixels` (4 noise high) is named in place of a no, or where taller, of none."""
        told, wide, window, room = gain >= 16.0, fwhm, 2 * pixels + 1, min(2 * pixels, i, wl.size - 1 - i)
        floor = [y[min(i, k) : max(i, k) + 1].min() for k in bumps]  # the lowest pixel between each and the line's
        apart = [k for k, b in zip(bumps, floor) if 0 < abs(k - i) <= room + pixels and y[k] - b >= 4.0 * noise[k]]
        k = min(apart, key=lambda k: abs(k - i), default=i)  # the nearest (i: none)
        dip = abs(min(i, k) + np.argmin(y[min(i, k) : max(i, k) + 1]) - i) if y[k] > y[i] else room  # its flank narrows
        if room > pixels:  # the line alone in a window twice as wide, where the spectrum holds one
            again, *_, more = fitted([i], *((dip, room) if k < i else (room, dip)))
            shown = _voigt_fwhm(*widths(again.x)) / step
            if more[0] >= 16.0 and shown <= room + dip + 1:  # told there, with a width that window shows: its own
                wide, window = shown, room + dip + 1
                told |= wide > pixels / 1.25  # wider than its own window shows
        text = None
        if not told:
            text = f"not told from none (chi2 {max(gain, 0.0):.1f} lower with it than with a straight baseline)"
        elif wide > window:
            text = f"not told from none (FWHM {wide:.0f} pixels, wider than the window of {window} showing it)"
        elif not area > 0.0:
            text = f"not above 0 (area {unit * area:.3g})"
        elif wide > pixels / 1.25:  # the window reaches less than 1.25 FWHMs either side of the peak
            text = f"wider than its window of {2 * pixels + 1} (FWHM {wide:.1f} pixels): "
            text += f"pixels={np.ceil(2.0 * wide):.0f} fits it"  # 2 FWHMs either side
        if not (0 < abs(k - i) <= room and (text or y[k] > y[i])):  # a taller one: that window is its as much
            return text
        return f"beside a second peak ({wl[k]:.4f} nm, {abs(k - i)} pixels away)"

    result, low, high, gains = fitted(peaks, pixels, pixels)
    x, names = result.x, np.array(["sigma", "gamma"])[free]
    s, g = widths(x)
    fwhm = _voigt_fwhm(s, g) / step  # pixels
    if held:  # the lines' own width, fitted free: to read y's scatter by, and to hold the widths held against
        *_, free_flags = unheld = voigt_lines(wl, y, np.atleast_1d(np.asarray(centres, dtype=float)), noise, pixels)
    scattered = _scattered(y, noise, pixels, peaks, result, free_flags if held else None)
    found = wl[peaks] + x[n + 1 :: 4] * step  # the centres, nm
    dof = result.fun.size - x.size  # pixels less parameters: what the residual's scatter is measured on
    flags = [
        text
        for text, raised in [
            ("narrower than a pixel", fwhm < 1.0),
            *[(text, True) for text in scattered],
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
    if held:  # a width held far wider than the lines' own is not the instrument's (pixels, a FWHM)
        void = ("unfinished", "not told", "with pixels that scatter", "beside a second peak")
        lines_fwhm = max(_voigt_fwhm(*unheld[:2]) / step, 1.0)  # pixels: a line is a pixel wide at least
        own = _voigt_fwhm(held.get("sigma", 0.0), held.get("gamma", 0.0)) / step  # of the widths held alone
        if own > _WIDER_HELD * lines_fwhm and not any(flag.startswith(void) for flag in free_flags):
            flags.append(
                f"widths held wider than the lines (FWHM {own:.1f} pixels, where the lines fitted free are "
                f"{lines_fwhm:.1f}): a FWHM given for sigma, or a width in pixels? Hold widths in nm, sigma the "
                "Gaussian's standard deviation (its FWHM / 2.355), gamma the Lorentzian's half width"
            )
    if flags:  # where no line is measured: are the centres, or wl, air wavelengths?
        air = _in_air(wl, y, np.atleast_1d(np.asarray(centres, dtype=float)))
        flags += [air] if air else []
    error = np.full(len(peaks), np.nan)
    if not flags:  # the gradient of each area through the inverse of the Jacobian, times the residual's scatter
        gradient = np.array([(areas(x + h) - areas(x - h)) / 2e-6 for h in 1e-6 * np.eye(x.size)]).T
        _, singular, vt = np.linalg.svd(result.jac, full_matrices=False)
        if singular[-1] > 1e-10 * singular[0]:  # else a direction the data do not see: no error, not a small one
            error = np.linalg.norm(gradient @ vt.T / singular, axis=1) * np.sqrt(2.0 * result.cost / dof)
        else:
            flags.append("its shape not determined (a direction the data do not see)")
    return s, g, unit * areas(x), unit * error, found, flags


def _as_counts(y, noise):
    """isolated's words for a noise as large as the counts (half y or more at the median; y scatters under 0.2)."""
    noise = np.broadcast_to(np.asarray(noise, dtype=float), y.shape)
    spread, _ = _scatters(y, noise)
    with np.errstate(divide="ignore", invalid="ignore"):  # a y of 0 at most pixels: no ratio, no such words
        ratio = np.median(noise) / np.median(np.abs(y))
    if not (spread < 0.2 and 0.5 <= ratio < np.inf):
        return None
    return (
        f"The noise given is {ratio:.2g} times y at the median pixel, as large as the counts themselves, and y's "
        f"pixels scatter {spread:.2g} times it: give y's 1-sigma noise, sqrt(g y) from noise(counts, quiet). "
    )


def isolated(wl, y, lines, noise, pixels=6, wider=1.25, apart=3.0, sigma=None, gamma=None):
    """The widths of the lines that stand alone in a spectrum: the lines an instrument's shape can be read from.

    Each line is fitted alone by `voigt_lines` (same options) and passes where its fit raises no flag (but "fitted on
    too few pixels for an error"), its FWHM is at most `wider` times the others' median (wider: a blend, or broadened
    by the plasma), and no second peak within `apart` FWHMs reaches a tenth of its prominence.

    Parameters
    ----------
    wl, y : array_like, shape (n,)
        Wavelengths (nm, ascending) and one spectrum's counts.
    lines : dict or array_like
        The lines to compare: {name: vacuum nm}, or their wavelengths alone (nm), named "<nm> nm". Several: a line
        given alone has no other to compare its width with.
    noise : float or array_like of floats, shape (n,)
        y's 1-sigma noise (`voigt_lines`).
    pixels : int, optional
        Pixels either side of each peak in its window (default 6).
    wider : float, optional
        The most a FWHM may reach, in the others' median FWHM, above 0 (default 1.25).
    apart : float, optional
        How far either side a second peak is looked for, in the line's FWHM, above 0 (default 3.0).
    sigma, gamma : float, optional
        A width held in every line's fit (nm), as `voigt_lines` holds it.

    Returns
    -------
    dict
        {name: (sigma, gamma)}: the widths (nm) of each line that passed, in the order given; never empty.

    Raises
    ------
    ValueError
        No lines, or lines not numbers; wider or apart not one number above 0; what `voigt_lines` refuses of a line
        (named); y's lines off by the air-vacuum shift, before any fit; no line passed (verdicts printed above).

    Warns
    -----
    Prints each line's verdict, a line each: "<name>: FWHM 0.0426 nm (4.5 pixels) alone", or in place of
    "alone" why not, joined by "; ": the flags of its fit, "no other line to compare its width with", "1.32 times
    the others' median", "a second peak within 3 widths".

    Assumptions
    -----------
    Rates over right spectra drawn as users have them (those of `voigt_lines`), the lines given those alone at the
    draw's plasma and instrument.

    - wl and lines in vacuum nm, wl recalibrated: lines in air refused (0 of 14,000 right draws).
    - noise y's 1-sigma noise, sqrt(g y): else every line is flagged, counts given as it named (0 of 4,000 right draws).
    - No saturated pixel in a window: refused (0 of 14,000 right draws).
    - The lines there, each alone, thin, widened by the plasma less than the others: shown by the verdicts; take
      the median of those that pass (within 12 % of the instrument's FWHM in all right draws of 2 to 8 pixels a
      FWHM; none passed in 1 of 2,000 of 1 to 2).
    - Widths held as `voigt_lines` takes them: it flags them too wide.

    See Also
    --------
    voigt_lines : the fit of each line.
    voigt_fwhm : the FWHM of a Voigt profile.
    """
    need = "the lines to compare, {name: vacuum nm} or a list of nm: several"
    if not isinstance(lines, dict):  # wavelengths alone
        lines = {f"{nm} nm": nm for nm in np.atleast_1d(floats("isolated", "lines", lines, need, [(), (None,)]))}
    if not lines:
        raise ValueError(f"isolated: no lines given: give {need}")
    need = "times the others' median FWHM that a line may reach, one number above 0 (1.25: a quarter wider)"
    wider = float(floats("isolated", "wider", wider, need, [()], above=0.0))
    need = "FWHMs either side of a line that a second peak is looked for in, one number above 0 (3.0)"
    apart = float(floats("isolated", "apart", apart, need, [()], above=0.0))

    def each(function, *widths):
        """function(wl, y, [centre], noise, pixels, *widths) of each line: a refusal is passed on with its name."""
        found = {}
        for name, centre in lines.items():
            try:
                found[name] = function(wl, y, [centre], noise, pixels, *widths)
            except ValueError as refusal:  # a line off the spectrum, a y not finite, ...
                raise ValueError(f"isolated: {name}: {refusal}") from None
        return found

    wl, y = next(iter(each(line_windows).values()))[:2]  # as floats, checked for every line
    air = _in_air(wl, y, np.array(list(lines.values()), dtype=float), "lines")
    if air:  # the lines' tops sit where air wavelengths put them: no fit of what is not there
        raise ValueError(f"isolated: {air}")
    fits = each(voigt_lines, sigma, gamma)
    shapes = {name: shape[:2] for name, shape in fits.items()}
    fwhm = {name: voigt_fwhm(*shape) for name, shape in shapes.items()}
    alone = {}
    for name, centre in lines.items():
        others = [f for other, f in fwhm.items() if other != name]
        near = np.abs(wl - centre) / fwhm[name] < apart
        prominence = np.sort(find_peaks(y[near], prominence=0)[1]["prominences"])[::-1]
        verdict = [flag for flag in fits[name][5] if "for an error" not in flag]  # what its fit did not determine
        if not others:
            verdict.append("no other line to compare its width with")
        elif fwhm[name] / np.median(others) > wider:
            verdict.append(f"{fwhm[name] / np.median(others):.2f} times the others' median")
        if prominence.size > 1 and prominence[1] >= 0.1 * prominence[0]:
            verdict.append(f"a second peak within {apart:g} widths")
        if not verdict:
            alone[name] = shapes[name]
        pixels_wide = fwhm[name] / np.interp(centre, wl[1:], np.diff(wl))
        print(f"{name}: FWHM {fwhm[name]:.4f} nm ({pixels_wide:.1f} pixels)", "; ".join(verdict) or "alone")
    if not alone:
        raise ValueError(
            f"isolated: no line of the {len(lines)} given passed (their verdicts are printed above). "
            + (_as_counts(y, noise) or "")
            + "A width on its bound, a line narrower than a pixel or a fit unfinished: the pixels do not show the "
            "shape; hold the width you know (gamma=0.0 for a Gaussian instrument) or measure the instrument with a "
            f"lamp's lines, and where the lines are wider than the window of {2 * pixels + 1:.0f} pixels, widen it "
            "(pixels). Wider than the others, a second peak, or not told from none: choose other lines. One line: "
            "give several."
        )
    return alone
