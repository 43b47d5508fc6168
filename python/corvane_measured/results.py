"""Reading a fit's result: the errors of its parameters from the noise (`standard_errors`), those it did not
determine (`undetermined`), its numbers as text (`summary`, `digits`) and as a line of the page's table (`row`),
with the ratios divided by one element's, Fe's unless another is named (`divisor`); the lines the database lacks,
read from its residual, as weights that mask them (`unknown_lines`, `intervals`); and what a fit can determine
before it is run (`design`)."""

import reprlib

import numpy as np
from scipy.signal import find_peaks

import _corvane as cv

from .checks import _free, _noise, _spectra, floats, whole


def values(result):
    """The fitted parameters by name, and the temperature and the length where they are held.

    Parameters
    ----------
    result : OptimizeResult
        `fit`'s result.

    Assumptions
    -----------
    - result is `fit`'s, as it returned it (``names``, ``plasma`` and ``x``): not checked; another object ends in
      Python's AttributeError, and a result whose ``x`` was changed gives those values.

    Returns
    -------
    dict
        {name: value}: each parameter of ``result.names`` at the end point (T in K, n_e in m^-3, the length in m,
        the ratios as the model holds them, Fe's fixed), and ``"temperature"`` and ``"length"`` as held where they
        are not fitted.

    See Also
    --------
    summary, row : the same values as text.
    """
    held = {name: result.plasma.get_parameter(name) for name in ("temperature", "length")}
    return held | dict(zip(result.names, np.exp(result.x[: len(result.names)])))


def _jacobian(function, result):
    """result.jac as floats where a matrix of finite numbers; else a ValueError in `function`'s words naming why."""
    need = (
        "the Jacobian of the fit's weighted residual at its end point, finite, as fit returns it: a fit whose "
        "derivatives overflowed, or a result changed since? Fit again, from another start or within narrower bounds"
    )
    return floats(function, "result.jac", getattr(result, "jac", None), need, [(None, None)])


def standard_errors(result, run=np.log(1e9)):  # noqa: B008
    """Relative 1-sigma errors of the fitted parameters from the noise alone, and their correlations.

    Parameters
    ----------
    result : OptimizeResult
        What `fit` returns: its ``jac`` (the Jacobian of the weighted residual, d r / d ln p), ``names``,
        ``on_bound``, ``chi2`` and ``dof``.
    run : float, optional
        How far, in ln p, a parameter can move along a direction the data do not see: ln 1e9, the widest bounds.

    Returns
    -------
    error : ndarray, shape (m,)
        The 1-sigma error of each column of ``jac`` (ln p of each of ``names``, ln s, the baseline's coefficients),
        unscaled: NaN on a bound, inf where the data do not determine it (Notes), else finite and above 0.
    correlation : ndarray, shape (m, m)
        Their correlations, NaN in the rows and columns of the NaN and inf errors.

    Raises
    ------
    ValueError
        result.jac holds an inf or NaN (its first named), or is no matrix of numbers.

    Assumptions
    -----------
    - result is what `fit` returned, unchanged: its jac checked (refused where not finite), the rest not.
    - The sigma the fit was given is y's 1-sigma noise: not checked here (`fit` warns). The errors scale with it.
    - The model right, the misfit noise: not checked. Where chi2/dof is well above 1, scale the errors by
      sqrt(chi2/dof) and read them as a lower bound (the guide's section 12).
    - The fit ended at its optimum: not checked; keep the lowest chi2 of several starts (section 12).

    Notes
    -----
    The covariance is (J^T J)^-1 over the directions the data see (singular values 1e-10 of the largest or
    more). A parameter on a bound is NaN; the others' errors are those with it free. One that a move of `run` along
    the directions the data do not see would move by its scaled error or more is undetermined: inf.

    See Also
    --------
    undetermined : the parameters whose scaled error is 1 or more.
    design : the same errors before a fit, at a state of one's choice.
    """
    _jacobian("standard_errors", result)  # finite: on an inf the SVD never returned
    _, s, vt = np.linalg.svd(result.jac, full_matrices=False)  # (J^T J)^-1 = V S^-2 V^T
    top = s[0] if s.size and s[0] > 0.0 else 1.0  # the singular values in units of the largest: one scale for any J
    seen = s > 1e-10 * top  # the directions the data see; rounding turns them by up to about 1e-16 / 1e-10
    covariance = (vt[seen].T / (s[seen] / top) ** 2) @ vt[seen]  # (J^T J)^-1 times top^2
    along = np.sqrt(np.sum(vt[~seen] ** 2, axis=0))  # each parameter's component along the directions not seen
    scaled = np.sqrt(np.diag(covariance)) / top * np.sqrt(result.chi2 / result.dof)
    unseen = (along >= 1e-5) & (along * run >= scaled)  # moved along them by its scaled error or more
    bound = np.isin(np.arange(result.x.size), [result.names.index(name) for name in result.on_bound])
    covariance[unseen | bound, :] = covariance[:, unseen | bound] = np.nan
    spread = np.sqrt(np.diag(covariance))  # the errors times top
    error = spread / top
    error[unseen & ~bound] = np.inf
    return error, covariance / np.outer(spread, spread)


def digits(value, n=2):
    """A number rounded to `n` significant digits, written without an exponent.

    Parameters
    ----------
    value : float
        One number (a Python or NumPy int or float).
    n : int, optional
        Significant digits, a whole number from 1 to 17 (as many as a double holds).

    Returns
    -------
    str
        The positional digits of `value` rounded to `n` significant digits, trailing zeros after the point
        dropped ("25000000", "0.000012", "8200"); "inf", "-inf" and "nan" as such.

    Raises
    ------
    ValueError
        "digits: value is ...: one number", "digits: n is ...: significant digits, a whole number from 1 to 17".

    Assumptions
    -----------
    - value is one number: checked. Nothing else of it is: it writes what it is given.
    - The number holds `n` significant digits: the caller's to know (an error of 1 % holds two).
    """
    if not isinstance(value, (int, float, np.integer, np.floating)) or isinstance(value, (bool, np.bool_)):
        raise ValueError(f"digits: value is {reprlib.repr(value)}: one number, an int or a float")
    if whole(n) is None or whole(n) > 17:
        raise ValueError(f"digits: n is {n!r}: significant digits, a whole number from 1 to 17 (a double holds 17)")
    return np.format_float_positional(float(f"{value:.{whole(n)}g}"), trim="-")


def divisor(function, result, to="Fe"):
    """The ratio of the element `to` as the fit's model holds it, which every ratio the page writes is divided by.

    Parameters
    ----------
    function : str
        The helper that asks, whose words a refusal is in.
    result : OptimizeResult
        What `fit` returns.
    to : str, optional
        The element the ratios are written to, one of the fit's model (default Fe, the guide's).

    Returns
    -------
    float
        ``result.plasma.get_parameter(to)``.

    Raises
    ------
    ValueError
        `to` not a str ("<function>: to is ...: the element the ratios are written to, ..."), or not one of the
        model's symbols ("<function>: the fit's model has no Fe (...), ..."), naming them, how to name one
        (``to="Al"``), and `undetermined` and `values`, which need no divisor.
    """
    elements = list(result.plasma.element_ratio)
    if not isinstance(to, str):
        raise ValueError(
            f"{function}: to is {reprlib.repr(to)}: the element the ratios are written to, a symbol of the fit's "
            f"model as a str ({', '.join(elements)})"
        )
    if to not in elements:
        case = f" (symbols are case-sensitive: {to.capitalize()!r})" if to.capitalize() in elements else ""
        raise ValueError(
            f"{function}: the fit's model has no {to} ({', '.join(elements)}), the element the ratios are written "
            f"to unless another is named: name one of these{case}, {function}(..., to="
            f"{to.capitalize() if case else elements[0]!r}); undetermined(result) names what the fit did not "
            "determine, and values(result) gives every number as the model holds it"
        )
    return result.plasma.get_parameter(to)


def undetermined(result):
    """The fitted parameters the fit did not determine, with their scaled errors.

    Parameters
    ----------
    result : OptimizeResult
        What `fit` returns.

    Returns
    -------
    dict
        {name: error} of each of ``result.names`` whose 1-sigma error of ln p (`standard_errors`) scaled by
        sqrt(chi2/dof) is 1 or more (a factor of e): inf along a direction the data do not see, NaN on a bound.

    Raises
    ------
    ValueError
        result.jac not a finite matrix of numbers, its first inf or NaN named.

    Assumptions
    -----------
    - result is what `fit` returned, unchanged: its jac checked (refused where not finite).
    - The misfit scatters as noise does: not checked; a systematic one (chi2/dof far above 1) leaves parameters
      less determined than this says (the guide's section 12).
    - sigma y's noise up to a factor, which cancels in the scaled error: not checked otherwise (`fit` warns).

    See Also
    --------
    standard_errors, summary, row
    """
    _jacobian("undetermined", result)
    error = standard_errors(result)[0][: len(result.names)]
    scale = np.sqrt(result.chi2 / result.dof)
    error = np.multiply(error, scale, out=error.copy(), where=np.isfinite(error))  # inf stays inf, even at chi2 0
    return {name: e for name, e in zip(result.names, error) if not e < 1.0}


def summary(result, to="Fe"):
    """The fit's numbers as text.

    Parameters
    ----------
    result : OptimizeResult
        What `fit` returns.
    to : str, optional
        The element the ratios are written to, one of the fit's model (default Fe): "Mg/Fe 0.0973", or with
        ``to="Al"`` of an aluminium alloy's fit "Mg/Al 0.012".

    Returns
    -------
    str
        T, n_e, the length (values where held), the ratio to `to` of each other element fitted (``result.names``'
        order), `to` where fitted (as the model holds it, against the ratios held; not where fit flagged "Fe
        fitted"), the axis's shift (nm, pixels) and stretch with errors scaled by sqrt(chi2/dof) ("shift +0.0012 nm
        (+0.12 pixel) +- 0.0003, stretch -2.1e-05 +- 6e-06", or "held"), chi2/dof and fit's flags ("; flagged: x
        bends 1.2 pixels"). A number not determined (`undetermined`) reads "not determined", with its error, as do
        the ratios to `to` where `to` is one. Of a fit on a bound: the parameters on it, chi2/dof and the flags.

    Raises
    ------
    ValueError
        `to` not an element of the model, Fe by default in a model without it, naming the model's elements and
        ``to=``; a result.jac not finite, even of a fit on a bound.

    Assumptions
    -----------
    - result is what `fit` returned, of a model that holds `to`: the model checked (refused, naming ``to=``).
    - The misfit scatters as noise does (`undetermined`): not checked. A number written is one the fit determined
      at this optimum, not one free of the choices made on the way (the guide's section 12).
    """
    _jacobian("summary", result)
    chi2 = f"chi2/dof {result.chi2 / result.dof:.0f}"
    flags = list(getattr(result, "flags", []))  # what fit flagged at its end point
    flagged = f"; flagged: {', '.join(flags)}" if flags else ""
    flagged += _noted(result)
    if result.on_bound:
        return f"on a bound: {', '.join(result.on_bound)}; {chi2}; no other number of it is a result{flagged}"
    p, fe, unknown = values(result), divisor("summary", result, to), undetermined(result)

    def shown(name, label, symbol, text):
        if name not in unknown:
            return f"{label} {text}"
        return f"{label} not determined (1-sigma of ln {symbol} {digits(unknown[name])})"

    parts = [shown("temperature", "T", "T", f"{round(p['temperature'], -1):.0f} K")]
    parts += [shown("electron_density", "n_e", "n_e", f"{result.plasma.electron_density:.2e} m^-3")]
    parts += [shown("length", "L", "L", f"{p['length'] * 1e3:.2g} mm")]
    parts += [shown(e, f"{e}/{to}", e, f"{p[e] / fe:.3g}") for e in _ratios(result, to)]  # in the order of free
    if to in unknown:  # the divisor fitted: a ratio to it is as certain as it is
        parts.append(f"but {to} is not determined (1-sigma of ln {to} {unknown[to]:.3g}), nor any ratio to it")
    elif to in result.names and f"{to} fitted" not in flags:  # fitted, as the model holds it: against those held
        parts.append(f"{to} {fe:.3g}")
    return ", ".join(parts + _axis(result) + [chi2]) + flagged


def _noted(result):
    """What fit noted (``result.notes``), as the end of summary's and row's text: "" where nothing."""
    notes = list(getattr(result, "notes", []))
    return f"; notes: {'; '.join(notes)}" if notes else ""


def _axis(result):
    """The axis's shift (nm, pixels) and stretch with scaled 1-sigma errors, as summary's parts; none without."""
    if getattr(result, "shift", None) is None:
        return []
    a, pixel = result.shift, result.pixel
    parts = [f"shift {a:+.2g} nm ({a / pixel:+.2f} pixel)"]
    parts[0] += " held" if result.shift_error is None else f" +- {result.shift_error:.1g}"
    held = " held" if result.stretch_error is None else f" +- {result.stretch_error:.1g}"
    return parts + [f"stretch {result.stretch:+.2g}{held}"]


def _ratios(result, to):
    """The elements fitted but `to`, in the order of ``result.names``: those whose ratio to `to` a fit has."""
    return [e for e in result.names if e not in ("temperature", "electron_density", "length", to)]


def row(label, result, lowest=None, to="Fe", ratios=None):
    """Print one line of the page's table of fits.

    Parameters
    ----------
    label : str
        The row's label (28 columns).
    result : OptimizeResult
        What `fit` returns.
    lowest : float, optional
        The lowest chi2 of the fits this one is compared with, above 0.
    to : str, optional
        The element the ratios are written to, one of the fit's model (default Fe).
    ratios : list of str, optional
        The elements whose ratio to `to` the table's columns hold, in order, each of the fit's model: one table of
        fits that free different elements (a ratio held reads -). By default the elements the fit freed but `to`,
        in the order of ``result.names``: a fit of Mg, Al and Si prints Mg/Fe, Al/Fe and Si/Fe.

    Notes
    -----
    Prints T (K), n_e (m^-3), the length (mm), each ratio of `ratios`, chi2/dof, the 1-sigma T (- where T is held, inf
    along a direction the data do not see), the axis's fitted shift in nm and in pixels ("+0.0012/+0.12"), success and
    the flags, each column 8 wide but T's (6), the length's (7), the 1-sigma T's (7) and the shift's (14), for a header
    of those widths. A number the fit did not determine (`undetermined`; every ratio where `to` is fitted and not
    determined) reads n.d. Of a fit that is not a result (on a bound, or its chi2 more than 0.1 % above `lowest`), only
    chi2/dof and why. What fit flagged (``result.flags``) follows; a flagged fit keeps its numbers.

    Raises
    ------
    ValueError
        lowest not one number above 0; `to` not an element of the model, Fe by default in a model without it;
        ratios not a list of the model's elements, naming `to`, or without an element the fit freed (whose ratio
        it would leave out); a result.jac not finite; each before anything is printed.

    Assumptions
    -----------
    - result is what `fit` returned, of a model that holds `to`: checked (as `summary`).
    - lowest the lowest chi2 of fits of the same data, sigma, window and mask: checked only as a number above 0.
    - The misfit scatters as noise does (`undetermined`): not checked. The 1-sigma T is unscaled; read it against
      chi2/dof.
    """
    if lowest is not None:
        need = "the lowest chi2 of the fits compared, one number, above 0"
        lowest = float(floats("row", "lowest", lowest, need, [()], above=0.0))
    _jacobian("row", result)
    p, fe, (error, _) = values(result), divisor("row", result, to), standard_errors(result)
    columns = _ratio_columns(result, to, ratios)
    unknown = undetermined(result)

    def shown(name, text):
        return "n.d." if name in unknown or (name in columns and to in unknown) else text

    numbers = [shown("temperature", f"{round(p['temperature'], -1):.0f}")]
    numbers += [shown("electron_density", f"{result.plasma.electron_density:.1e}")]
    numbers += [shown("length", digits(p["length"] * 1e3))]
    numbers += [shown(e, digits(p[e] / fe)) if e in p else "-" for e in columns]  # "-": a ratio held
    t = dict(zip(result.names, error)).get("temperature")  # None: T held
    numbers += ["-" if t is None else "inf" if np.isinf(t) else f"{t:.2%}"]  # inf: along a direction not seen
    shift = getattr(result, "shift", None)  # nm, and in pixels
    numbers += ["-" if shift is None else f"{shift:+.4f}/{shift / result.pixel:+.2f}"]
    flags = [f"{name} on its bound" for name in result.on_bound]
    if lowest is not None and result.chi2 > lowest * (1.0 + 1e-3):
        flags.append(f"chi2 {result.chi2 / lowest:.2g} times the lowest")
    if flags:  # not a result
        numbers = ["-"] * len(numbers)
    flags += list(getattr(result, "flags", []))  # what fit flagged at its end point: a result, with a reason to doubt
    numbers.insert(3 + len(columns), digits(result.chi2 / result.dof, 3))
    widths = (6, 9, 7, *[8] * len(columns), 8, 7, 14)
    printed = "".join(f" {v:>{w - 1}s}" for v, w in zip(numbers, widths))  # a blank between any two
    print(f"{label!s:28s}{printed}  {result.success!s:5s} {', '.join(flags) or '-'}{_noted(result)}")


def _ratio_columns(result, to, ratios):
    """row's ratio columns: `ratios` checked against the fit's model and the elements it freed; else those freed."""
    freed = _ratios(result, to)
    if ratios is None:
        return freed
    elements = list(result.plasma.element_ratio)
    given = reprlib.repr(ratios)
    if not isinstance(ratios, (list, tuple)) or not all(isinstance(e, str) for e in ratios):
        raise ValueError(
            f"row: ratios is {given}: the elements of the table's ratio columns, a list of symbols such as "
            f"['Mg', 'Si'] of the fit's model ({', '.join(elements)})"
        )
    columns = list(ratios)
    strange = [e for e in columns if e not in elements]
    if strange:
        raise ValueError(
            f"row: ratios names {', '.join(strange)}, which the fit's model lacks ({', '.join(elements)}): symbols "
            "are case-sensitive, as in 'Mg'; name the model's elements"
        )
    if to in columns:
        raise ValueError(f"row: ratios names {to}, the element the ratios are written to: leave it out, or name to=")
    left = [e for e in freed if e not in columns]
    if left:
        raise ValueError(
            f"row: ratios is {given}, without {', '.join(left)}, which the fit freed: its ratio would go unprinted. "
            "Name every element freed in the table's fits, or leave ratios out for the fit's own"
        )
    return columns


def unknown_lines(x, y, sigma, result, width, threshold=5.0, margin=2.0):
    """Weights that mask the lines the database lacks: 0 around them, 1 elsewhere.

    Such a line is a peak of the residual y - fit, `threshold` sigma or more high and above its surroundings, with
    no line of the fitted model within `margin` widths that is at least half as prominent. It is masked from
    `margin` widths before to `margin` widths after its half-prominence width, but never within one width of a
    line of the model: a peak of the fitted model one sigma or more high, however far it is from the data.

    Parameters
    ----------
    x : array_like, shape (n,)
        The wavelength of each pixel (nm).
    y : array_like, shape (n,)
        The counts the fit was given, finite.
    sigma : float or array_like, shape (n,)
        y's 1-sigma noise, finite and above 0, as `fit` takes it.
    result : OptimizeResult
        `fit`'s result on these pixels: its ``lines`` and ``baseline``, each of shape (n,), finite.
    width : float
        The instrument's FWHM in pixels, 1 or more and at most n.
    threshold : float, optional
        How many sigma high a peak of the residual must stand, above 0.
    margin : float, optional
        Widths masked either side of such a peak, 0 or more.

    Returns
    -------
    ndarray, shape (n,)
        0.0 where masked, 1.0 elsewhere: `fit`'s weight.

    Raises
    ------
    ValueError
        x, y, sigma, threshold or margin not as above; result.lines or result.baseline not of x's pixels (another
        window's fit); width below 1 (a FWHM in nm?) or wider than x; a sigma in which chi2 overflows.

    Assumptions
    -----------
    - x and y are the pixels `fit` was given, and result its fit of them: another number of pixels refused.
    - sigma is y's 1-sigma noise, as `fit` took it: not checked here (`fit` warns).
    - width is the instrument's FWHM in pixels: below 1 refused; other units not checked (`voigt_fwhm` of the
      instrument's widths over the pixel's nm, as the guide's section 8 takes it).
    - the fit is near y where the database has lines: not checked; read chi2 / dof and plot the residual.

    See Also
    --------
    fit : takes the weight; intervals : the masked stretches as text.
    """
    x = floats("unknown_lines", "x", x, "the wavelength of each pixel (nm)", [(None,)])
    each = f"one for each of x's {x.size} pixels"
    y = floats("unknown_lines", "y", y, f"the counts, {each}", [x.shape], wl=x)
    need = "the instrument's FWHM in pixels, one number, 1 or more (a FWHM in nm over a pixel's nm)"
    width = float(floats("unknown_lines", "width", width, need, [()], least=1.0))
    if width > x.size:
        raise ValueError(f"unknown_lines: width is {width:g}, wider than x's {x.size} pixels: {need}")
    need = "how many sigma high a peak of the residual must stand, one number, above 0"
    threshold = float(floats("unknown_lines", "threshold", threshold, need, [()], above=0.0))
    need = "the widths masked either side of a line the database lacks, one number, 0 or more"
    margin = float(floats("unknown_lines", "margin", margin, need, [()], least=0.0))
    need = f"{each}, as fit's result on x gives it (a fit of another window's pixels?)"
    lines, baseline = (
        floats("unknown_lines", f"result.{name}", getattr(result, name, None), need, [x.shape], wl=x)
        for name in ("lines", "baseline")
    )
    excess = y - lines - baseline  # counts the fit misses
    sigma = _noise("unknown_lines", sigma, x, np.abs(excess).max(), "y's 1-sigma noise", "a misfit", "y's units")
    shown, model = find_peaks(lines, prominence=0)  # the lines the model shows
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
    """The masked stretches of x, as text.

    Parameters
    ----------
    x : array_like, shape (n,)
        The wavelength of each pixel (nm), ascending.
    weight : array_like, shape (n,)
        `fit`'s weight: 0 where masked.

    Assumptions
    -----------
    - x holds the wavelengths (nm) of weight's pixels, ascending, as `fit` took them: their number is checked,
      their order not (a stretch of a descending axis is written from its first pixel to its last).

    Returns
    -------
    str
        "a-b, c-d, ...": the first and last wavelength of each run of pixels whose weight is 0, to 0.01 nm; ""
        where none is.

    Raises
    ------
    ValueError
        "intervals: x is ...", "intervals: weight is ..." (not finite numbers, one for each pixel of x).
    """
    x = floats("intervals", "x", x, "the wavelength of each pixel (nm)", [(None,)])
    weight = floats("intervals", "weight", weight, f"one for each of x's {x.size} pixels, 0 where masked", [x.shape])
    edges = np.flatnonzero(np.diff(np.r_[0, weight == 0.0, 0]))  # where each masked run starts, and ends
    return ", ".join(f"{x[a]:.2f}-{x[b - 1]:.2f}" for a, b in zip(edges[::2], edges[1::2]))


def design(x, sigma, free, plasma, instrument):
    """What a fit of `free` and a free scale can determine, from the Jacobian at the state `plasma`.

    It costs one Jacobian, and works before any fit.

    Parameters
    ----------
    x : array_like, shape (n,)
        Vacuum wavelengths in nm, above 0 and strictly ascending, two or more.
    sigma : float or array_like, shape (n,)
        The 1-sigma noise of plasma's spectrum on x, in its units (W m^-3 sr^-1: a noise in counts over the fit's
        scale), finite and above 0.
    free : list of str
        Parameters of `plasma` (its ``get_parameter_names()``), each once.
    plasma : _corvane.PlasmaModel
        The state to ask about: a guess at the truth, or a fit's ``result.plasma``.
    instrument : _corvane.Instrument
        The spectrometer.

    Assumptions
    -----------
    - x holds vacuum wavelengths in nm, ascending: order and sign checked, air wavelengths not (give x as `fit`
      takes it).
    - sigma is in plasma's units, W m^-3 sr^-1 (a noise in counts over the fit's scale, exp(result.x[k])): not
      checked; a sigma in counts scales the errors by the scale.
    - plasma is the state to ask about, instrument the spectrometer's widths in nm: not checked here.

    Returns
    -------
    error : ndarray, shape (k + 1,)
        The 1-sigma errors of ln p of the k parameters of `free`, then of ln s (the scale): finite, inf where a
        singular value's inverse square overflows, or 0 where the data see nothing (a window without lines).
    s : ndarray, shape (k + 1,)
        The singular values of the Jacobian of the residual divided by sigma, d r / d ln p, descending.
    vt : ndarray, shape (k + 1, k + 1)
        Its right singular vectors, a row each, in the order of s: the last is the direction the data see least.

    Raises
    ------
    ValueError
        x not two or more ascending wavelengths above 0; plasma, free or instrument not as above; x the module
        refuses; sigma not one value or one per pixel, finite and above 0, or one in which chi2 overflows.

    See Also
    --------
    standard_errors : the same errors at the end point of a fit.
    """
    need = "the wavelength of each pixel (nm), above 0 and ascending"
    x = floats("design", "x", x, need, [(None,)], above=0.0, ascending=True)
    if x.size < 2:
        raise ValueError(f"design: x is {reprlib.repr(x.tolist())}: {need}, two or more")
    if not isinstance(plasma, cv.PlasmaModel):
        raise ValueError(
            f"design: plasma is {reprlib.repr(plasma)}: one of the module's models at the state to ask about, "
            "LTEModel(ratios, T, n_e, length) say, or a fit's result.plasma"
        )
    names = plasma.get_parameter_names()
    _free("design", free, names, ", ".join(names))

    def computed():
        experiment = cv.Experiment(cv.L2Loss, plasma, instrument, cv.Spectrum(x, np.ones(x.size)))
        return cv.get_jacobian(experiment), instrument.calculate_spectrum(x, plasma)

    J, m = _spectra("design", x, instrument, computed)
    noise, units = (
        "the 1-sigma noise of plasma's spectrum",
        "its units, W m^-3 sr^-1 (a noise in counts over the scale)",
    )
    sigma = _noise("design", sigma, x, np.abs(m).max(), noise, "plasma's spectrum", units)
    p = np.array([plasma.get_parameter(name) for name in free])
    J = np.column_stack([J[:, [names.index(name) for name in free]] * p, m]) / sigma[:, None]  # d r / d ln p, d ln s
    _, s, vt = np.linalg.svd(J, full_matrices=False)
    seen = s > 0.0
    with np.errstate(over="ignore"):  # an inverse square beyond the doubles: inf
        error = np.sqrt(np.sum((vt[seen].T / s[seen]) ** 2, axis=1))
    error[np.any(vt[~seen] != 0.0, axis=0)] = np.inf  # along a direction the data do not see at all
    return error, s, vt
