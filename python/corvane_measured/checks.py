"""The checks the steps share: an input as an array of floats, checked (`floats`), a whole number (`whole`), the
highest pixel near a wavelength (`peak_pixel`), and the private ones more than one step makes: arrays broadcast
to one shape, a result that must be finite, the noise of pixels from their second or sixth differences and how a
spectrum scatters against a noise given, the FWHM of a Voigt profile, a line's flat top (saturated), and what the
fitting steps take: a noise given (sigma), the names of parameters to fit, the module's spectra of an instrument,
and fit's options for least_squares."""

import reprlib

import numpy as np
from scipy.optimize import brentq
from scipy.special import erfinv

import _corvane as cv


def floats(function, name, value, need, shapes=None, above=-np.inf, least=-np.inf, kinds="fiu", wl=None,
           ascending=False, most=np.inf):  # fmt: skip
    """An input of a helper as an array of floats, checked: the check that most helpers make of their inputs.

    Parameters
    ----------
    function : str
        The helper's name, which the refusal starts with.
    name : str
        The input's name, as the helper's caller writes it.
    value : array_like
        The input: a number, a list or an array.
    need : str
        What the input must be, and what to do: the end of the refusal.
    shapes : list of tuple, optional
        The shapes it may have (None in a shape: any length); None: any shape.
    above, least, most : float, optional
        Every value must be above `above`, `least` or more and `most` or less (default: no limit).
    kinds : str, optional
        NumPy's kinds of the values it takes: f floats, i and u whole numbers (default "fiu": no text, bool, complex).
    wl : ndarray, optional
        The wavelength of each pixel, for the refusal to name the pixel at fault by it too.
    ascending : bool, optional
        Whether the values must ascend strictly (a wavelength axis).

    Returns
    -------
    ndarray
        `value` as floats.

    Raises
    ------
    ValueError
        "{function}: {name} is {value} (shape ...): {need}" where it is not numbers of one of `shapes`;
        "{function}: {name}[i] is {v} (k of n are not finite and above ...): {need}" naming the first value that is
        not finite or not within the limits (with its pixel's wavelength in `wl`); and "{function}: {name} must
        ascend, and at pixel k it is ... nm after ... nm".
    """
    try:
        given = np.asarray(value)
    except ValueError:  # lists of unequal lengths, a pair of an array and a number
        given = np.asarray(None)
    fits = [len(s) == given.ndim and all(b in (a, None) for a, b in zip(given.shape, s)) for s in shapes or [()]]
    array = given.astype(float) if given.dtype.kind in kinds and (not shapes or any(fits)) else None
    within = None if array is None else (array > above) & (array >= least) & (array <= most) & (array < np.inf)
    bad = np.ones(1, dtype=bool) if array is None else ~within
    if array is None or not array.ndim and bad:
        shape = f" (shape {given.shape})" if given.ndim and given.dtype.kind in kinds else ""
        raise ValueError(f"{function}: {name} is {reprlib.repr(value)}{shape}: {need}")
    if bad.any():  # NaN too
        i = np.unravel_index(np.argmax(bad), array.shape)  # the first
        at = f"[{', '.join(map(str, i))}]" + (f" ({wl[i[0]]:.4f} nm)" if wl is not None else "")
        limits = [f"above {above:g}"] * (above > -np.inf) + [f"{least:g} or more"] * (least > -np.inf)
        limits += [f"{most:g} or less"] * (most < np.inf)
        many = f"{bad.sum()} of {array.size} are not {' and '.join(['finite', *limits])}"
        raise ValueError(f"{function}: {name}{at} is {array[i]:g} ({many}): {need}")
    k = np.argmin(np.diff(array) > 0) + 1 if ascending and array.size > 1 else 0  # the first that does not ascend
    if k and not array[k] > array[k - 1]:
        raise ValueError(
            f"{function}: {name} must ascend, and at pixel {k} it is {array[k]} nm after {array[k - 1]} nm"
        )
    return array


def whole(value, low=1):
    """`value` as an int where it is a whole number of `low` or more, else None.

    Parameters
    ----------
    value : object
        What a helper was given for a count (of pixels, say): 12, 12.0 and NumPy's whole numbers count; booleans,
        text, NaN, inf and anything else do not.
    low : int, optional
        The least it may be (default 1).

    Returns
    -------
    int or None
        The whole number, or None: the caller refuses it in its own words.
    """
    number = isinstance(value, (int, float, np.integer, np.floating)) and not isinstance(value, (bool, np.bool_))
    return int(value) if number and low <= value < np.inf and value % 1 == 0 else None


def _together(function, **arrays):
    """`arrays` ({name: array}) broadcast to one shape; else a ValueError in `function`'s words naming each shape."""
    try:
        return np.broadcast_arrays(*arrays.values())
    except ValueError:
        shapes = " and ".join(f"{name} of shape {np.shape(value)}" for name, value in arrays.items())
        raise ValueError(
            f"{function}: {shapes} do not go together: give each one number, or arrays of one shape"
        ) from None


def _finite(function, result, inputs, what):
    """`result` where every number in it is finite; else a ValueError in `function`'s words naming the `inputs`
    ({name: value}; at the first such element, where of result's shape) that give `what` beyond the largest float."""
    bad = ~np.isfinite(result)
    if bad.any():
        k = np.unravel_index(np.argmax(bad), bad.shape)
        at = [np.asarray(v)[k] if np.shape(v) == bad.shape else np.asarray(v) for v in inputs.values()]
        given = ", ".join(f"{name} {reprlib.repr(v.tolist())}" for name, v in zip(inputs, at))
        raise ValueError(
            f"{function}: {given} give {what} beyond the largest float ({np.finfo(float).max:.3g}): a number "
            "out of any measurement's range, or in other units"
        )
    return result


def _scatter(second):
    """The 1-sigma noise of pixels, from their second differences `second`: the lower quartile of their absolute
    values over 0.78, that of independent noise of 1 (0.32 sqrt(6)), which the few pixels of lines leave alone."""
    return np.percentile(np.abs(second), 25.0) / 0.78


# The order of _pixel_noise's differences, and the variance of one of independent noise of 1 (C(12, 6)).
_ORDER, _GAIN = 6, 924.0


def _pixel_noise(y):
    """The 1-sigma noise of each of y's pixels (raw counts): sqrt(s^2 y + q), q rounding's variance (1/12 for whole
    counts), s^2 per count from y's sixth differences (`_per_count`) over the stretches of 7 pixels that see light
    and hold more than one value; where fewer than 20, one number (sqrt(1/12) for whole counts); below 7 pixels,
    `_scatter`'s."""
    y = np.asarray(y, dtype=float)
    if y.size < _ORDER + 1:
        return np.full(y.shape, _scatter(np.diff(y, 2)) if y.size > 2 else 0.0)
    stretch = np.lib.stride_tricks.sliding_window_view(y, _ORDER + 1)
    light, sixth = stretch.mean(axis=1), np.abs(np.diff(y, _ORDER))
    finite = y[np.isfinite(y)]
    rounding = 1.0 / 12.0 if np.all(finite == np.round(finite)) else 0.0
    read = (light > 0.0) & (stretch.max(axis=1) > stretch.min(axis=1))
    if np.count_nonzero(read) < 20:  # no light to read the noise in
        one = np.sqrt(rounding) if rounding else np.median(sixth) / (0.6745 * np.sqrt(_GAIN))
        return np.full(y.shape, one)
    s = _per_count(sixth[read], light[read], rounding)
    return np.sqrt(s * s * np.maximum(y, 0.0) + rounding)


def _per_count(sixth, light, rounding):
    """_pixel_noise's s: where the median of sixth / sqrt(924 (s^2 light + rounding)) is 0.6745, that of independent
    noise of 1 (0 where it is below that at s = 0: rounding alone scatters the stretches as much)."""
    if not rounding or not np.all(np.isfinite(sixth)):  # counts near the largest float: an inf or NaN noise
        return np.median(sixth / np.sqrt(_GAIN * light)) / 0.6745

    def excess(s):
        return np.median(sixth / np.sqrt(_GAIN * (s * s * light + rounding))) - 0.6745

    if not excess(0.0) > 0.0:
        return 0.0
    high = 1.0
    while excess(high) > 0.0:
        high *= 16.0
    return brentq(excess, 0.0, high, xtol=1e-12, rtol=1e-10)


# Sixteen points of even weight of a Gaussian of variance 1/2: e1 - 2 e2 + e3 of three values spread evenly over
# one step (variance 6 / 12) has nearly its shape.
_SPREAD = np.sqrt(0.5) * np.sqrt(2.0) * erfinv(2.0 * (np.arange(16) + 0.5) / 16.0 - 1.0)


def _step(y):
    """The step of the lattice y's values lie on, 0 where none: the smallest step between them where they are whole
    counts (1, or more where each count stands for several), or g times whole photoelectrons (g)."""
    values = np.unique(y)
    with np.errstate(over="ignore", invalid="ignore"):  # counts near the largest float: on no lattice
        gaps = np.diff(values)
        # whole below 2^53, where whole floats are a lattice of 1 (every float above it is whole)
        whole = bool(values.size and np.all(values == np.rint(values)) and np.abs(values).max() < 2.0**53)
        if not gaps.size:
            return 1.0 if whole else 0.0  # one value: a step of one count where it is whole
        step = gaps.min()
        on = step > 1e-9 * np.abs(values).max() and np.all(np.abs(gaps / step - np.rint(gaps / step)) < 1e-6)
    return float(step) if whole or on else 0.0


def _scatters(y, sigma, about=None, kept=True):
    """The noise of y's pixels over sigma, the 1-sigma noise given for each (1 where it is), and whether it lies
    outside 0.2 to 5 (sigma given as the counts, sqrt(g / y); g y, 1 / sqrt(g y); g, sqrt(y / g); y without noise):
    the lower quartile of y's absolute second differences (less `about`, a model) over sigma, over 0.78, on the
    triples of pixels `kept` keeps (along the last axis, a row a stretch). Values on a lattice (`_step`) a third of
    the noise or more apart are spread evenly over one step, and sigma widened by the step's rounding."""
    y = np.asarray(y, dtype=float)
    sigma = np.broadcast_to(sigma, y.shape)
    kept = np.broadcast_to(kept, y.shape)
    triples = kept[..., :-2] & kept[..., 1:-1] & kept[..., 2:]  # of pixels kept
    triples = triples if triples.any() else np.ones_like(triples)
    step = _step(y[kept] if kept.any() else y)
    second = np.diff(y if about is None else y - about, 2, axis=-1)[triples]
    if not step > np.percentile(np.abs(second), 25.0) / 0.78 / 3.0:  # steps far finer than the noise: few ties
        step = 0.0
    noise = np.sqrt(sigma[..., 1:-1][triples] ** 2 + step**2 / 12.0)  # and a step's rounding
    values = np.abs(second[:, None] + step * _SPREAD[None, :]) if step else np.abs(second)[:, None]
    spread = float(np.percentile(values / noise[:, None], 25.0) / 0.78)
    return spread, not 0.2 < spread < 5.0


def _nearest(wl, nm):
    """The pixel of wl (ascending) nearest the wavelength nm: of two as near, the higher."""
    k = min(max(int(np.searchsorted(wl, nm)), 1), wl.size - 1)  # the pixel above nm (within 1 to n - 1)
    return 0 if wl.size < 2 else k - 1 if nm - wl[k - 1] < wl[k] - nm else k


def peak_pixel(function, wl, y, centre, within, reach, low=1, nearest=False):
    """The pixel of y highest within `within` pixels of the pixel above `centre` (nm), or of the pixel nearest it
    (`nearest`: so as far to the blue as to the red), with `reach` pixels either side of it on the spectrum (wl
    ascending, a y for each); else a ValueError in `function`'s words, with the `pixels` (`low` or more) that would
    keep it on."""
    if not wl[0] <= centre <= wl[-1]:
        raise ValueError(f"{function}: the centre {centre} nm is not on the spectrum ({wl[0]:.4f} to {wl[-1]:.4f} nm)")
    k = _nearest(wl, centre) if nearest else np.searchsorted(wl, centre)
    i = max(k - within, 0) + np.argmax(y[max(k - within, 0) : k + within + 1])
    if not reach <= i < wl.size - reach:
        room = min(i, wl.size - 1 - i)
        raise ValueError(
            f"{function}: the window of the centre {centre} nm, {reach} pixels either side of its highest pixel "
            f"(pixel {i} of {wl.size}, {wl[i]:.4f} nm), runs off the spectrum; "
            + (f"pixels={room} would keep it on" if room >= low else "no window fits there")
        )
    return int(i)


# The values a detector's counts clip at: the full scale of converters of 8 to 32 bits, 2^n - 1 (4,095, 65,535, ...).
_FULL_SCALE = 2.0 ** np.arange(8, 33) - 1.0


def _saturated(function, y, wl, remedy, where=None):
    """Nothing where y (counts on wl) holds no flat top, a line clipped by the detector: a run of pixels at exactly
    y's highest value (above 0 and y's median), 2 or more at a converter's full scale (2^n - 1), else 3 or more and
    less likely by chance than 1 in 1,000 (`_tied`), reaching `where` (first, end) where given; else a ValueError in
    `function`'s words naming them, and `remedy`. Not seen: a clipped spectrum less a dark that varies by pixel."""
    top = np.max(y)
    at = np.r_[False, y == top, False]
    first, end = np.flatnonzero(at[1:] & ~at[:-1]), np.flatnonzero(at[:-1] & ~at[1:])  # each run: [first, end)
    scale = top in _FULL_SCALE
    flat = (end - first >= (2 if scale else 3)) & (top > max(np.median(y), 0.0))  # a top, above 0
    if where is not None:
        flat &= (first < where[1]) & (end > where[0])
    if flat.any() and not scale:  # a run of ties, each: how likely by chance
        flat &= np.array([_tied(y, a, b) < 1e-3 for a, b in zip(first, end)])
    if flat.any():
        a, b = first[np.argmax(flat)], end[np.argmax(flat)] - 1
        full = f", the full scale of a {int(np.log2(top + 1.0))}-bit converter" if scale else ""
        raise ValueError(
            f"{function}: y stands at its highest value, {top:g}{full}, at {b - a + 1} neighbouring pixels, {a} to {b} "
            f"({wl[a]:.4f} to {wl[b]:.4f} nm): a flat top at one value is a line clipped by the detector (saturated), "
            f"whose top and centre are lost; {remedy}"
        )


def _tied(y, first, end):
    """How likely noise makes y's pixels first to end - 1 equal: (d^2 / (2 pi sigma^2))^((r - 1) / 2) / sqrt(r) at
    most 1, r values of noise sigma (`_pixel_noise`) on a grid of step d (1: whole counts; else their least step)."""
    lo = max(first - 100, 0)
    near = y[lo : end + 100]
    near = near[np.isfinite(near)]
    with np.errstate(invalid="ignore", over="ignore"):
        sigma = _pixel_noise(y[lo : end + 100])[first - lo]
    if np.all(near == np.round(near)):
        step = 1.0
    else:
        steps = np.diff(np.unique(near))
        step = steps.min() if steps.size else 0.0
    r = end - first
    if not sigma > 0.0:
        return 1.0
    return float(min(1.0, (step**2 / (2.0 * np.pi * sigma**2)) ** ((r - 1) / 2.0) / np.sqrt(r)))


def _voigt_fwhm(sigma, gamma):
    """voigt_fwhm's formula, on inputs it has checked."""
    f_g, f_l = 2.0 * np.sqrt(2.0 * np.log(2.0)) * sigma, 2.0 * gamma
    return 0.5346 * f_l + np.sqrt(0.2166 * f_l**2 + f_g**2)


def _noise(function, sigma, x, top, noise, against, units, weight=None):
    """sigma as an array of x's shape: one number, or one for each of x's pixels, finite and above 0, in which the
    chi2 of a misfit as large as `top` (times `weight`, where given) does not overflow; else a ValueError in
    `function`'s words. `noise` says what sigma is, `against` what `top` is the largest of, and `units` in what
    units both are. (On such a noise a fit never returned, and NumPy's SVD of a Jacobian divided by it never
    returns.)"""
    need = f"{noise}, above 0: one, or one for each of x's {x.size} pixels"
    sigma = np.broadcast_to(floats(function, "sigma", sigma, need, [(), x.shape], above=0.0, wl=x), x.shape)
    with np.errstate(over="ignore", invalid="ignore"):  # a chi2 that overflows is refused, not warned of
        reach = np.sum(((1.0 if weight is None else weight) * (top / sigma)) ** 2)
    if not reach < np.inf:
        weighted = "" if weight is None else f" and weight reaches {np.abs(weight).max():g}"
        factor = "" if weight is None else ", and a weight a factor near 1"
        raise ValueError(
            f"{function}: sigma falls to {sigma.min():g}{weighted}, against {against} of up to {top:g}: chi2 in that "
            f"noise overflows; sigma is {noise} in {units}{factor}"
        )
    return sigma


def _free(function, free, names, parameters):
    """free as a list: a list or tuple of names of `names` (a model's parameters, which `parameters` lists as text),
    one or more, each once; else a ValueError in `function`'s words."""
    if not isinstance(free, (list, tuple)):
        raise ValueError(f"{function}: free is {reprlib.repr(free)}: a list of the parameters to fit, of {parameters}")
    unknown = [repr(name) for name in free if name not in names]
    if not free or unknown:
        given = f"{', '.join(unknown)}, which the model does not have" if unknown else "nothing to fit"
        raise ValueError(f"{function}: free names {given}: its parameters are {parameters}")
    twice = [repr(name) for name in names if list(free).count(name) > 1]
    if twice:
        raise ValueError(f"{function}: free names {', '.join(twice)} more than once: name each parameter once")
    return list(free)


def _spectra(function, x, instrument, computed):
    """computed(), which computes the module's spectra on x (nm) through `instrument`; a ValueError in `function`'s
    words where the instrument is none of the module's, or where the module refuses x with it (a fine grid of more
    points than it takes, say)."""
    if not isinstance(instrument, cv.Instrument):
        raise ValueError(
            f"{function}: instrument is {reprlib.repr(instrument)}: one of the module's instruments, "
            "_corvane.GenericSpectrometer(sigma, gamma) say"
        )
    try:
        return computed()
    except ValueError as refusal:
        raise ValueError(
            f"{function}: the module refuses x ({x[0]:g} to {x[-1]:g} nm, {x.size} pixels) with this instrument: "
            f"{refusal}"
        ) from None


def _solver(options):
    """fit's options for least_squares checked, where SciPy would take a value on which it never returns, or ends
    on a wrong result and calls it success; else a ValueError in fit's words. SciPy refuses the rest itself."""
    own = [name for name in ("fun", "x0", "jac", "x_scale") if name in options]  # what fit gives least_squares
    if own:
        raise ValueError(
            f"fit: {own[0]} is {reprlib.repr(options[own[0]])}: fit gives least_squares its residual (fun), start "
            f"(x0), the module's Jacobian (jac) and x_scale 'jac' itself: leave {' and '.join(own)} out of the options"
        )
    if options.get("max_nfev") is not None and whole(options["max_nfev"]) is None:  # a fraction or NaN: no end
        raise ValueError(
            f"fit: max_nfev is {reprlib.repr(options['max_nfev'])}: the most evaluations of the residual that "
            "least_squares may take, a whole number from 1 (None: 100 for each parameter fitted); on a fraction or "
            "NaN it never returns"
        )
    for name, what in [("ftol", "chi2"), ("xtol", "the parameters"), ("gtol", None)]:
        if options.get(name) is None:  # None: SciPy leaves that test out
            continue
        ends = "at 1 or more the first step meets it" if what else "at inf the start meets it"
        need = f"the relative change of {what}" if what else "the gradient"  # ftol, xtol: a share of it
        need += f" below which the fit ends, one number, 0 or more{', below 1' if what else ''} (SciPy's default "
        need += f"1e-8; None: not tested); {ends}, and the fit ends there, as success"
        if not floats("fit", name, options[name], need, [()], least=0.0) < (1.0 if what else np.inf):
            raise ValueError(f"fit: {name} is {options[name]!r}: {need}")
    loss = options.get("loss", "linear")
    if not (isinstance(loss, str) and loss == "linear"):
        raise ValueError(
            f"fit: loss is {reprlib.repr(loss)}: fit's chi2, dof and the errors read from its Jacobian "
            "are those of the sum of squares, loss 'linear' (the default); leave out what the model lacks with a "
            "weight of 0 (unknown_lines)"
        )
