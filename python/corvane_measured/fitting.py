"""The fit of the module's spectrum, with a scale, a baseline and the axis's shift and stretch, to a measured one
(`fit`, from the ratios `RATIOS` within `BOUNDS`), in stages: its inputs checked, its start, the least squares, what
it reads at its end point and what it says of it (refusals, flags, notes); and its parameters by name (`values`)."""

import reprlib
import warnings
from types import SimpleNamespace

import numpy as np
from numpy.polynomial import legendre
from scipy.optimize import least_squares
from scipy.signal import correlate, correlation_lags, find_peaks, peak_widths

import _corvane as cv

from .axis import air_to_vacuum
from .checks import _free, _noise, _saturated, _scatters, _solver, _spectra, floats, whole

# A first guess of a soil's element ratios (by mass, {element: ratio}), for `fit`'s `ratios`: only their proportions
# count, and the elements without lines in a window stay at their guess.
RATIOS = {"Si": 0.30, "Al": 0.07, "Fe": 0.04, "Ca": 0.02, "K": 0.015, "Na": 0.01, "Mg": 0.01}


# `fit`'s bounds, {name: (low, high)}: T in K, n_e in m^-3, the length in m; a ratio not named here is fitted within
# 1e-6 to 1e3.
BOUNDS = {"temperature": (3e3, 3e4), "electron_density": (1e20, 1e25), "length": (1e-7, 0.1)}


def _offset(t, y, weight, reference, at=0.0):
    """How far y's lines sit from those of a spectrum (in pixels, above 0: to the red), as the correlation of the two
    shows them, the share of y's light the spectrum so moved explains, and the share it explains moved `at` pixels.

    `reference` holds the spectrum at each pixel of t (the window on [-1, 1]) and k steps of a pixel after it. Each
    less its cubic, pixels of weight 0 left out, y is correlated with the spectrum moved by every k-th of a pixel
    within a quarter of the window, divided by the spectrum's norm on y's pixels (a least-squares fit with a free
    scale). Which peak pairs the lines is read with each line cut at the fourth most prominent's height
    (`_evened`): the window's pattern, where one line much stronger in one (the reference's plasma not y's) paired
    y's strongest with another (Fe II 423.44 with Ca I 422.79, 0.65 nm away). The lag is on that peak's hill, to a
    fraction of a k-th; the share the squared correlation over y's sum of squares. (0, 0, 0) where none correlates."""
    n, k = reference.shape
    kept = (np.broadcast_to(weight, t.shape) != 0).astype(float)
    P = legendre.legvander(t, 3) * kept[:, None]
    b = y * kept - P @ np.linalg.lstsq(P, y * kept, rcond=None)[0]
    fine = (t[:, None] + np.arange(k) / k * np.r_[np.diff(t), t[-1] - t[-2]][:, None]).ravel()  # k steps a pixel
    among = np.repeat(kept, k)
    P = legendre.legvander(fine, 3) * among[:, None]
    a = reference.ravel() * among
    a -= P @ np.linalg.lstsq(P, a, rcond=None)[0]
    lags = correlation_lags(n * k, n * k)
    near = np.abs(lags) <= n // 4 * k

    def correlation(b, a):
        on = np.zeros((2, n * k))  # y and its pixels kept, on every k-th point of the fine steps
        on[:, ::k] = b, kept
        c, norm = (correlate(v, w)[near] for v, w in ((on[0], a), (on[1], a * a)))  # at lag j: sum of on[i + j] w[i]
        return np.divide(c, np.sqrt(norm), out=np.zeros_like(c), where=norm > 0.0)

    c = correlation(b, a)
    lags = lags[near] / k  # pixels
    # which lines pair with which: the peak of the correlation of the two with every line cut at the height of the
    # fourth most prominent, so that the window's pattern of lines weighs, not its strongest alone (a reference of
    # another T, whose strongest is another line, paired it with y's strongest); then up c's own slope to its peak
    i = int(np.argmax(correlation(_evened(b), _evened(a))))
    while up := [j for j in (i - 1, i + 1) if 0 <= j < c.size and c[j] > c[i]]:
        i = max(up, key=c.__getitem__)
    total = np.sum(b * b)
    if not (c[i] > 0.0 and total > 0.0):
        return 0.0, 0.0, 0.0
    bend = c[i - 1] - 2.0 * c[i] + c[i + 1] if 0 < i < c.size - 1 else 0.0
    lag = lags[i] + (0.5 * (c[i - 1] - c[i + 1]) / bend / k if bend < 0.0 else 0.0)
    held = c[int(np.argmin(np.abs(lags - at)))]  # at the k-th of a pixel nearest `at`
    return lag, float(c[i] ** 2 / total), float(max(held, 0.0) ** 2 / total)  # of y's light the moved one explains


def _evened(v, most=4):
    """v at 0 and above, cut at the prominence of its `most`-th most prominent peak: each of its lines as tall as
    the others, but the weak ones."""
    peaks, found = find_peaks(v, prominence=0.0)
    if not peaks.size:
        return np.maximum(v, 0.0)
    return np.clip(v, 0.0, np.sort(found["prominences"])[::-1][min(most, peaks.size) - 1])


def _gaussian_fwhm(lines, *spacing):
    """A Gaussian's FWHM, 2.3548 sqrt(sum(lines^2) / (2 sum(slope^2))), in `spacing`'s units (pixels if none); or 0."""
    slope = np.sum(np.gradient(lines, *spacing) ** 2)
    return float(2.3548 * np.sqrt(np.sum(lines**2) / (2.0 * slope))) if slope > 0 else 0.0


def _line_width(y):
    """The FWHM of y's lines in pixels: the upper quartile of the widths at half prominence of its most prominent
    peaks (the 7 most, of those a fifth as prominent as the most or more: lines, not noise). A line alone shows its
    FWHM; one on another's wing, or in a blend, shows less, and a blend more; so the upper quartile. Not a line the
    window's end cuts (its top near the end, its prominence read down to the end's pixel, which stands above its
    other base by more than that: a strong line half outside read 0.6 pixel). 0 where y has no such peak."""
    peaks, found = find_peaks(y, prominence=0.0)
    if not peaks.size:
        return 0.0
    left, right = y[found["left_bases"]], y[found["right_bases"]]  # the prominence is read down to the higher
    end = np.where(left >= right, found["left_bases"] == 0, found["right_bases"] == y.size - 1)  # that at an end
    cut = end & (np.abs(left - right) > found["prominences"])  # a line the window's end cuts: it stands higher
    cut &= np.minimum(peaks, y.size - 1 - peaks) < max(3.0, 0.05 * y.size)  # its top near that end
    prominent = (found["prominences"] >= 0.2 * found["prominences"].max()) & ~cut
    if not prominent.any():
        return 0.0
    order = np.argsort(found["prominences"][prominent])[-7:]
    widths = peak_widths(y, peaks[prominent][order], rel_height=0.5)[0]
    return float(np.percentile(widths, 75.0))


def _too_wide(x, y, instrument, reading, paired=True):
    """fit's refusal of an instrument that draws lines wider than y's, read at the fit's end point (`_end_point`):
    y's lines narrower than 0.7 times the narrowest the instrument draws there (an optically thin plasma of next to
    no Stark width, at the end point's T); None where they are not. Where the fit's lines, moved, explain y's
    (`paired`), y's FWHM is the fit's lines' times the widening that best fits them (4 of its errors from
    none, or more), each FWHM read alike (`_end_point`); elsewhere (the fit's lines not y's), both as `_line_width`
    reads them, y's below 0.5 times. A plasma's lines are never narrower than the instrument that records them."""
    fwhm, width = reading.narrowest, reading.ratio * reading.fwhm  # pixels
    if paired and not (width < 0.7 * fwhm and reading.narrowing <= -4.0):
        return None
    shown = _line_width(y), _line_width(reading.thin)  # each at half height: the words' widths, where they agree
    if not paired and not 0.0 < shown[0] < 0.5 * shown[1]:  # the fit's lines not y's: only widths far apart
        return None
    return _narrower(x, instrument, *(shown if not paired or shown[0] < 0.85 * shown[1] else (width, fwhm)))


def _narrower(x, instrument, width, fwhm):
    """fit's words for y's lines `width` pixels wide at half height, where the narrowest the instrument draws are
    `fwhm` pixels: the two, and what the instrument's widths may be instead (in pixels, a FWHM for a sigma or a
    HWHM)."""
    pixel, ratio = float(np.median(np.diff(x))), fwhm / max(width, 1e-3)
    said = (
        f"fit: y's lines are {width:.1f} pixels ({width * pixel:.3g} nm) wide at half height, and the narrowest the "
        f"instrument draws {fwhm:.1f} pixels ({fwhm * pixel:.3g} nm), {ratio:.2g} times as wide: the model draws no "
        "line narrower than the instrument's, and would reach y's by moving T and n_e. "
    )
    guesses = []
    if abs(np.log(fwhm * pixel / max(width, 1e-3))) < np.log(2.0):  # the instrument's nm near y's widths in pixels
        guesses.append(f"its widths given in pixels, not nm (x's pixels are {pixel:.3g} nm)")
    if ratio < 3.5:
        guesses.append("a FWHM given as the Gaussian's sigma (2.355 times the sigma)")
        if getattr(instrument, "gamma", 0.0) > 0.0:
            guesses.append("the Lorentzian's FWHM given as gamma (twice its HWHM)")
    guess = " or ".join(guesses) or "its widths given in pixels, or a FWHM as the Gaussian's sigma"
    return said + (
        f"{guess[0].upper()}{guess[1:]}? Give the instrument's widths in nm: GenericSpectrometer(sigma, gamma), the "
        "Gaussian's sigma (its FWHM over 2.3548) and the Lorentzian's HWHM, as voigt_lines reads them from "
        "isolated lines"
    )


# The share of y's light that the start's lines, moved, explain where they are y's own (0.93 to 0.99 on the guide's
# fits, 0.62 to 0.74 on plants at 380-400 nm, 0 to 0.01 at ends far from y): the shift starts at their lag from
# _EXPLAINED; a held shift is refused far from it, and y's scatter read about a fit (`_explained`), from this much.
_PAIRED = 0.75

# The share of y's light above its baseline and noise that the fit's lines must explain: 0.9 or more on the guide's
# fits and on right inputs (bench/bench_false_alarms.py fit); 0.0 to 0.4 where y's lines are not the model's.
_EXPLAINED = 0.5


def _explained(y, sigma, weight, P, chi2):
    """The share of y's light above its baseline and noise that a fit of chi2 explains: (chi2 of the baseline alone
    less chi2) over (chi2 of the baseline alone less the pixels kept), in the noise given; 1 where y holds nothing
    above its noise."""
    ws = weight / sigma
    A = P * ws[:, None]
    flat = ws * y - (A @ np.linalg.lstsq(A, ws * y, rcond=None)[0] if A.shape[1] else 0.0)
    alone = float(np.sum(flat**2))
    above = alone - np.count_nonzero(weight)
    return float((alone - chi2) / above) if above > 0.0 else 1.0


def _air(x):
    """At x's middle: (how far air wavelengths fall short of vacuum ones there, nm; how that shortfall grows with
    the wavelength, the stretch air gives x); (NaN, NaN) below 200 nm, where tables give vacuum wavelengths."""
    middle = 0.5 * (x[0] + x[-1])
    if middle < 200.0:
        return np.nan, np.nan
    shortfall = air_to_vacuum(np.array([middle - 1.0, middle, middle + 1.0])) - [middle - 1.0, middle, middle + 1.0]
    return float(shortfall[1]), float(0.5 * (shortfall[2] - shortfall[0]))


def _axis_note(x, result, width, lined):
    """fit's note on the axis it fitted (None where there is nothing to say): a shift 0.7 to 1.3 times the shift
    between air and vacuum wavelengths at x's middle, to the blue (air) or the red (vacuum converted again), where
    the fitted stretch does not tell an offset (air stretches x by the shortfall's growth: a stretch 3 of its errors
    from that says not air; one within 2 of it and 3 from none, air; else both named); or an offset beyond a line's
    FWHM (`width` pixels) and 3 of its errors at y's lines (the pixels `lined`; past them a stretch read from one or
    two lines says little), which the fit has taken up."""
    pixel, (a, ea), (b, eb) = result.pixel, (result.shift, result.shift_error), (result.stretch, result.stretch_error)
    air, grows = _air(x)
    said = f"shift {a:+.2g} nm ({a / pixel:+.1f} pixel)"
    stretch = "held" if eb is None else f"{b:+.1e} +- {eb:.0e}"
    told = eb is not None and np.isfinite(eb) and eb > 0.0
    for sign, what, remedy in [
        (1.0, "x in air?", "Convert it with air_to_vacuum"),
        (-1.0, "x converted to vacuum twice?", "Convert the air wavelengths once"),
    ]:
        if not 0.7 <= a / (sign * air) <= 1.3:
            continue
        z_air, z_none = ((b - sign * grows) / eb, b / eb) if told else (np.nan, np.nan)
        if abs(z_air) >= 3.0:  # the stretch is not air's (a calibration's, or none)
            return None
        if abs(z_air) <= 2.0 and abs(z_none) >= 3.0:  # the stretch is air's
            return (
                f"{said}, stretch {stretch}: as {'air wavelengths' if sign > 0 else 'vacuum ones converted again'} "
                f"read here ({sign * air:+.3g} nm, {sign * grows:+.1e}): {what} {remedy}, then recalibrate"
            )
        return (
            f"{said}: the air-vacuum shift here is {sign * air:+.3g} nm; {what} If x came from air_to_vacuum once, a "
            f"calibration's offset (recalibrate); the stretch ({stretch}, air's {sign * grows:+.1e}) cannot tell"
        )
    span = x[lined] - 0.5 * (x[0] + x[-1]) if np.any(lined) else np.zeros(1)
    at = a + b * span[[0, -1]]  # nm, the fitted offset at y's first and last lines
    far = int(np.argmax(np.abs(at)))
    error = np.hypot(ea or 0.0, (eb or 0.0) * span[[0, -1]][far])
    if abs(at[far]) > width * pixel and abs(at[far]) > 3.0 * error:
        where = f"{('first', 'last')[far]} line ({x[lined][[0, -1]][far]:.2f} nm)" if np.any(lined) else "middle"
        return (
            f"y's lines sit {abs(at[far]):.4f} nm ({abs(at[far]) / pixel:.1f} pixels) to the "
            f"{'blue' if at[far] > 0 else 'red'} of x's at x's {where}, beyond a line's FWHM "
            f"({width:.1f} pixels): the fit has taken it up (its shift and stretch); recalibrate x on known lines"
        )
    return None


def _unexplained(problem, result, share, drawn):
    """fit's note on y's light that its lines do not explain (None where they explain it): the share of y's light
    above its baseline and noise that the fit explains, below _EXPLAINED; or one of y's three strongest lines (5
    noise or more) half or more unexplained with no line of the model's elements near (within a FWHM and the
    shift's reach, at the end point's plasma or one that shows the window's lines); or one of the model's three
    strongest (5 noise or more) where y holds under 0.3 of it. Names those lines, and what may be wrong: an element
    left out of ratios, y reversed, the ratios of another sample; or, where y's lines all have the model's near, a
    fit that ended in another minimum. `drawn`: the end point's lines on its axis (get_lines)."""
    x, y, sigma, weight = problem.x, problem.y, problem.sigma, problem.weight
    pixel, near = problem.pixel, max(problem.width, 1.5)  # pixels
    excess = np.where(weight != 0.0, y - result.baseline, 0.0)
    left = excess - result.lines  # what the fit leaves of y's light
    peaks, found = find_peaks(excess, prominence=0.0)
    shown = peaks[found["prominences"] >= np.maximum(5.0 * sigma[peaks], 0.1 * found["prominences"].max(initial=0.0))]
    top = shown[np.argsort(excess[shown])[::-1][:3]]  # y's strongest
    lines = _strong(drawn) + _strong(problem.typical.get_lines(result.axis))
    model = np.interp([w for _, w, *_ in lines], result.axis, np.arange(x.size))
    reach = near + problem.reach / pixel
    alone = [p for p in top if left[p] >= 0.5 * excess[p] and not np.any(np.abs(model - p) <= reach)]
    lacking = []
    for ion, wavelength, p in _strongest(drawn, result.axis, near):
        k = int(round(p))
        around = slice(max(k - int(near), 0), k + int(near) + 1)
        height = result.lines[k] if 0 <= k < x.size else 0.0
        if height >= 5.0 * sigma[k] and excess[around].max(initial=0.0) < 0.3 * height:
            lacking.append(f"{ion} {wavelength:.2f} nm")
    if share >= _EXPLAINED and not (alone or lacking):
        return None
    said = f"the fit's lines explain {max(share, 0.0):.0%} of y's light above its baseline and noise"
    if alone:
        said += f"; y's strongest at {', '.join(f'{x[p]:.2f}' for p in alone)} nm "
        said += f"{'has' if len(alone) == 1 else 'have'} no line of the model's elements ({', '.join(problem.ratios)})"
    if lacking:
        said += f"; the model's strongest ({', '.join(lacking)}) {'has' if len(lacking) == 1 else 'have'} no line "
        said += "of y near"
    default = " (ratios' default, RATIOS, is the guide's soil)" if problem.ratios is RATIOS else ""
    if not alone:  # y's lines have the model's near: the fit met them at another plasma, or not at all
        return said + (
            f": a fit that ended in another minimum, from a start far from y's plasma? Start elsewhere and compare "
            f"chi2 (the guide's section 12); or the ratios of another sample{default}"
        )
    return said + (
        f": an element left out of ratios, y reversed against x, or the ratios of another sample{default}? Give x "
        "and y pixel for pixel in ascending order, and ratios with every element whose lines y shows"
    )


def _strong(lines, share=1e-3):
    """The lines of get_lines' list whose emission is `share` of the strongest's or more."""
    top = max((line[2] for line in lines), default=0.0)
    return [line for line in lines if line[2] >= share * top]


def _strongest(lines, on, near, most=3):
    """The strongest of get_lines' list drawn on `on`, (ion, nm, pixel), one a place (more than `near` pixels
    apart), `most` of them at most, each a tenth of the strongest's emission or more."""
    listed, found = sorted(lines, key=lambda line: -line[2]), []
    for ion, wavelength, strength, *_ in listed:
        if strength < 0.1 * listed[0][2] or len(found) == most:
            break
        p = float(np.interp(wavelength, on, np.arange(on.size)))
        if all(abs(p - q) > near for _, _, q in found):
            found.append((ion, wavelength, p))
    return found


def _soil_moved(problem, result, errors):
    """fit's note where ratios is RATIOS, the guide's soil, and the fit moved a ratio it determined (its scaled
    error of ln p, `errors`, below 1) 10 times from it or more (None elsewhere): the held elements keep the soil's
    ratios, which then are not the sample's."""
    if problem.ratios is not RATIOS:
        return None
    determined = {name for name, error in zip(problem.free, errors) if error < 1.0}
    moved = {e: result.plasma.get_parameter(e) / RATIOS[e] for e in problem.free if e in RATIOS and e in determined}
    far = {e: m for e, m in moved.items() if not 0.1 < m < 10.0}
    if not far:
        return None
    held = [e for e in RATIOS if e not in problem.free]
    listed = ", ".join(f"{e} {m:.2g} times" for e, m in far.items())
    return (
        f"ratios is RATIOS, the guide's soil, and the fit moved {listed} its ratio there, while {', '.join(held)} "
        "stay the soil's: a sample of another kind needs ratios of its own (ratios={...}, every element that gives "
        "electrons)"
    )


def _end_point(x, y, sigma, weight, result, instrument, plasma, n, on, either=None):
    """What the fit's own lines ask of y at its end point (`plasma` there, n parameters of free, drawn on `on`), from
    the residual fitted by the Jacobian and the lines moved (d/dnm) and widened (d2/dnm2), as a SimpleNamespace:
    ratio, y's lines' FWHM over the fit's (fwhm, pixels); narrowing, the widening's z (scaled by sqrt(chi2/dof));
    moves, {name: how far the narrowing moves it, in its scaled error}; narrowest and thin, the FWHM and spectrum of
    the thinnest lines the instrument draws at the end point's T; about, what y's noise scatters about; errors, each
    column's scaled 1-sigma error; bend and bent, the 2nd and 3rd Legendre terms' offset at y's lines (`lined`).
    `either`: the model drawn an eighth of a pixel below and above `on`, where the last Jacobian drew it."""
    s, pixel = np.exp(result.x[n]), float(np.median(np.diff(x)))
    h = pixel / 8.0  # an eighth of a pixel
    either = either or [instrument.calculate_spectrum(on + d, plasma) for d in (-h, h)]
    down, up = (s * m for m in either)
    ws, kept = weight / sigma, weight != 0.0
    D = np.column_stack([(up - down) / (2.0 * h), (up - 2.0 * result.lines + down) / h**2])  # d/dnm, d2/dnm2
    D = D if np.all(np.isfinite(D)) else np.zeros_like(D)  # lines beyond the doubles: no move read
    about = result.lines + result.baseline
    about = about + D @ np.linalg.lstsq(D * ws[:, None], weight * (y - about) / sigma, rcond=None)[0]
    J, r = result.jac, result.fun
    if not (np.all(np.isfinite(J)) and np.all(np.isfinite(r))):  # derivatives that overflowed: NumPy's SVD of an
        J, r = np.zeros_like(J), np.zeros_like(r)  # inf never returns; nothing is read of them (no move)
    inverse = np.linalg.pinv(J, rcond=1e-10)  # (J^T J)^-1 J^T, over the directions the data see
    misfit = np.sqrt(result.chi2 / max(result.dof, 1))
    rest = -(r - J @ (inverse @ r))  # what the Jacobian leaves of the residual
    R = D[:, 1:] * ws[:, None]
    R = R - J @ (inverse @ R)  # what the Jacobian cannot make of the widening
    c = np.linalg.lstsq(R, rest, rcond=None)[0]
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):  # a column of 0: no reading, inf or NaN
        z = c / (np.sqrt(np.abs(np.diag(np.linalg.pinv(R.T @ R)))) * misfit)
        errors = np.linalg.norm(inverse, axis=1) * misfit  # the parameters' scaled errors
        moves = dict(zip(result.names, -(inverse[:n] @ (D[:, 1] * ws)) * c[0] / errors[:n]))

    # the offsets the axis leaves (y's lines moved by x's 2nd and 3rd Legendre terms), read beside the widening
    L = legendre.legvander(2.0 * (x - x[0]) / (x[-1] - x[0]) - 1.0, 3)[:, 2:]
    G = D[:, :1] * ws[:, None] * L
    Q = G - J @ (inverse @ G)
    Q, rest = Q - R @ np.linalg.lstsq(R, Q, rcond=None)[0], rest - R @ c
    bend = np.linalg.lstsq(Q, rest, rcond=None)[0]  # nm, the model's axis moved
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        local = bend / (np.sqrt(np.abs(np.diag(np.linalg.pinv(Q.T @ Q)))) * misfit)
    left = L @ bend  # nm, at each pixel
    lined = kept & (result.lines >= np.maximum(5.0 * sigma, 0.05 * result.lines.max()))  # where y's lines are read

    # the lines drawn on eight points across every pixel (their slope read there): drawn at the pixels alone, lines
    # of a pixel or two read 0.6 to 1.4 times their FWHM, as they fall on a pixel or between two
    # (in the noise given, the pixels where y is low weighed most: the lines' wings, whose slope is steep for their
    # height, narrowed them); on every pixel of the lines, masked or not
    edges = np.r_[1.5 * on[0] - 0.5 * on[1], 0.5 * (on[1:] + on[:-1]), 1.5 * on[-1] - 0.5 * on[-2]]  # pixels' ends
    fine = (edges[:-1, None] + np.diff(edges)[:, None] * np.arange(8) / 8.0).ravel()

    thin = cv.LTEModel(dict(plasma.element_ratio), plasma.temperature, 1e20, 1e-6)  # no Stark width, no self-absorption
    thin = instrument.calculate_spectrum(fine, thin).reshape(x.size, 8)
    wide = _gaussian_fwhm(s * instrument.calculate_spectrum(fine, plasma), fine) / pixel  # pixels
    ratio = np.sqrt(max(1.0 + 2.0 * c[0] / (wide * pixel / 2.3548) ** 2, 0.0)) if wide else 1.0
    return SimpleNamespace(
        ratio=float(ratio), fwhm=wide, narrowing=float(z[0]), moves=moves, about=about, thin=thin[:, 4],
        narrowest=_gaussian_fwhm(thin.ravel(), fine) / pixel, errors=errors, bend=left[lined], bent=local, lined=lined,
    )  # fmt: skip


def _without_lines(y, sigma, about, lines, kept, least=20):
    """`_scatters` of y about the fit (`about`) where kept and the fit holds no line: its `lines` (and both
    neighbours') below sigma, or where fewer than `least` triples are, below the least power of 2 times sigma under
    which `least` are, if no more than twice the scatter read (lines below y's noise where sigma is too small); nor
    where y holds light the fit lacks (a band the database lacks): y less the fit 5 times y's own noise (its second
    differences' lower quartile, whatever sigma says) or more, and two pixels either side. None where none is left."""
    own = np.percentile(np.abs(np.diff(y, 2)), 25.0) / 0.78  # y's noise as its pixels show it
    lit = np.abs(y - about) > 5.0 * own if own > 0.0 else np.zeros(y.size, dtype=bool)  # light the fit lacks
    kept = kept & ~(np.convolve(lit, np.ones(5), "same") > 0.0)
    top = np.maximum(np.maximum(lines[:-2], lines[1:-1]), lines[2:]) / sigma[1:-1]  # the lines of each triple
    top = np.where(kept[:-2] & kept[1:-1] & kept[2:], top, np.inf)
    if np.count_nonzero(np.isfinite(top)) < least:
        return None
    level = max(1.0, 2.0 ** np.ceil(np.log2(max(np.sort(top)[least - 1], 1e-300))))
    quiet = np.zeros(y.size, dtype=bool)
    for k in np.flatnonzero(top < level):
        quiet[k : k + 3] = True
    spread, outside = _scatters(y, sigma, about, quiet)
    return (spread, outside) if level <= max(1.0, 2.0 * spread) else None


def _flagged(x, result, reading, free, shows, width):
    """fit's flags at its end point, [(short, said)]: lines narrower than the fit's, where the narrowing it cannot
    make is 4 of its scaled errors and moves T or n_e (else any of free) by half its scaled error or more; x bent, where
    the offset the shift and stretch leave (x's 2nd and 3rd Legendre terms) is 5 of its errors and reaches half the
    instrument's FWHM (`width` pixels) and a pixel at y's lines (past the last line the cubic reads what no line
    shows); Fe fitted where no ratio held (`shows`) has a line on x. None read where the fit's lines are not y's."""
    found = []
    watched = [name for name in ("temperature", "electron_density") if name in free] or free
    reading = reading or SimpleNamespace(moves={}, narrowing=0.0, bend=np.zeros(0), bent=np.zeros(0))  # none read
    moves = {name: m for name, m in reading.moves.items() if name in watched}  # in their scaled errors
    moves = {name: m for name, m in moves.items() if np.isfinite(m) and abs(m) >= 0.5}
    if reading.narrowing <= -4.0 and moves:
        worst = max(moves, key=lambda name: abs(moves[name]))
        found += [(f"lines {reading.ratio:.2f} times as wide", (
            f"fit: y's lines are {reading.ratio:.2f} times as wide as the fit's at its end point "
            f"({reading.fwhm:.1f} pixels), {abs(reading.narrowing):.2g} times its error: the model draws no line "
            f"narrower than the instrument's, and the narrowing it cannot make moves {worst} by "
            f"{abs(moves[worst]):.2g} times its error (scaled by sqrt(chi2/dof)). The instrument too wide? Read "
            "its widths from isolated lines (isolated): the Gaussian's sigma and the Lorentzian's HWHM, in nm; "
            "and fit again"))]  # fmt: skip
    pixel = float(np.median(np.diff(x)))
    bend = float(np.abs(reading.bend).max(initial=0.0)) / pixel  # pixels
    if np.max(np.abs(reading.bent), initial=0.0) >= 5.0 and bend >= max(1.0, 0.5 * width):
        found += [(f"x bends {bend:.1f} pixels", (
            f"fit: y's lines sit up to {bend * pixel:.3g} nm ({bend:.1f} pixels) off the axis the fit draws on (x, "
            f"its fitted shift and stretch), {np.max(np.abs(reading.bent)):.2g} times the error of that bend "
            "(scaled by sqrt(chi2/dof)): a calibration's wander, which a shift and a stretch do not take up. "
            "Recalibrate x on known lines (recalibrate), and fit again"))]  # fmt: skip
    if "Fe" in free and not shows:
        found += [("Fe fitted", (
            "fit: free holds Fe, which every ratio the page writes is divided by: only the ratios' proportions "
            "count, and Fe fitted against the ratios held (which act through their electrons alone where they "
            "have no lines) trades with the length and the scale. Hold Fe (leave it out of free)"))]  # fmt: skip
    return found


def _bounds_of(bounds, name):
    """The (low, high) of a parameter of fit's: `bounds`' where named, else a ratio's, 1e-6 to 1e3."""
    return bounds.get(name, (1e-6, 1e3))


def _plasma_inputs(free, start, ratios, bounds):
    """fit's ratios, free, start and bounds checked: (free as a list, start as a tuple of floats, whether T and n_e
    are swapped); else a ValueError in fit's words."""
    if not isinstance(ratios, dict) or not ratios:
        raise ValueError(
            f"fit: ratios is {reprlib.repr(ratios)}: the model's elements and their ratios, {{symbol: ratio}}, as "
            "RATIOS is"
        )
    for element, ratio in ratios.items():
        try:  # an element of the loaded database: its atom's levels and ionisation energy are loaded
            known = isinstance(element, str) and cv.calculate_partition_function(f"{element} I", 1e4) > 0.0
        except IndexError:  # not loaded, or no element symbol (they are case-sensitive)
            known = False
        if not known:
            loaded = sorted({ion.split()[0] for ion in cv.get_aki_values()})  # the elements with lines
            raise ValueError(
                f"fit: ratios names {element!r}, an element the loaded database does not have: it has lines of "
                f"{', '.join(loaded) or 'none (load one: _corvane.set_database_path, _corvane.load_databases)'}; "
                "element symbols are case-sensitive, as in 'Fe'"
            )
        need = "the element's ratio, one number, finite and above 0 (only the proportions count)"
        floats("fit", f"ratios[{element!r}]", ratio, need, [()], above=0.0)
    names = ["temperature", "electron_density", "length", *ratios]
    parameters = f"temperature, electron_density, length and the elements of ratios ({', '.join(ratios)})"
    free = _free("fit", free, names, parameters)
    if all(element in free for element in ratios):
        raise ValueError(
            f"fit: free holds every element of ratios ({', '.join(ratios)}): only their proportions count, so hold "
            "one (Fe on this page) to measure the others against"
        )
    units = "a start is (T in K, n_e in m^-3, length in m)"
    start = tuple(map(float, floats("fit", "start", start, "three values, (T in K, n_e in m^-3, length in m)", [(3,)])))
    if not isinstance(bounds, dict):
        raise ValueError(f"fit: bounds is {reprlib.repr(bounds)}: {{name: (low, high)}}, as BOUNDS is")
    for name, bound in bounds.items():
        low, high = floats("fit", f"bounds[{name!r}]", bound, "(low, high), 0 < low < high", [(2,)], above=0.0)
        if not low < high:
            raise ValueError(f"fit: bounds[{name!r}] is {bound!r}: (low, high), 0 < low < high")

    def inside(name, value):
        low, high = _bounds_of(bounds, name)
        return low <= value <= high

    swapped = inside("temperature", start[1]) and inside("electron_density", start[0])
    for name, value in zip(["temperature", "electron_density", "length"], start):
        if not inside(name, value):  # the module computes no T or n_e far below them, nor a length below 0
            raise ValueError(
                f"fit: the start {start} has {name} {value:g}, {'fitted' if name in free else 'held'}, outside its "
                f"bounds {_bounds_of(bounds, name)}{' (T and n_e swapped?)' if swapped else ''}: {units} (1 "
                "cm^-3 is 1e6 m^-3, 1 mm is 1e-3 m), ratios within 1e-6 to 1e3; to start or hold a parameter out "
                "there, widen bounds"
            )
    for name, value in ratios.items():
        if not inside(name, float(value)):  # fitted and held alike: the module forms no populations far out
            raise ValueError(
                f"fit: ratios[{name!r}] is {float(value):g}, {'fitted' if name in free else 'held'}, outside its "
                f"bounds {_bounds_of(bounds, name)}: only the ratios' proportions count, so scale them into "
                "1e-6 to 1e3; to start or hold one out there, widen bounds"
            )
    return free, start, swapped


def _data_inputs(x, y, sigma, weight, degree, free, shift, stretch):
    """fit's axis, held shift and stretch, baseline degree, x, y, weight and sigma checked: (x, y, sigma, weight as
    arrays of x's shape, the degree); else a ValueError in fit's words."""
    for name, held, need in [
        ("shift", shift, "the axis's offset to hold, in nm, one finite number (None: fitted)"),
        ("stretch", stretch, "the axis's stretch to hold, one finite number within -0.1 to 0.1 (None: fitted)"),
    ]:
        if held is not None:
            floats("fit", name, held, need, [()], least=-0.1 if name == "stretch" else -np.inf,
                   most=0.1 if name == "stretch" else np.inf)  # fmt: skip
    if degree is not None and whole(degree, 0) is None:
        raise ValueError(f"fit: degree is {degree!r}: the baseline's degree is a whole number, 0 or more (None: none)")
    x = floats(
        "fit", "x", x, "the wavelength of each pixel (nm), above 0 and ascending", [(None,)], 0.0, ascending=True
    )
    degree = None if degree is None else whole(degree, 0)
    each = f"one for each of x's {x.size} pixels"
    y = floats("fit", "y", y, f"a measured value, {each}, finite: drop the others", [x.shape], wl=x)
    need = f"one, or {each}, numbers (0: left out, as unknown_lines gives it; not booleans: is True kept, or masked?)"
    weight = np.broadcast_to(floats("fit", "weight", weight, need, [(), x.shape], wl=x), x.shape)
    axis = [name for name, held in (("shift", shift), ("stretch", stretch)) if held is None]  # fitted
    kept, fitted = np.count_nonzero(weight), len(free) + 1 + (0 if degree is None else degree + 1) + len(axis)
    if kept <= fitted:  # fitted: those of free, the scale, the baseline's and the axis's
        axis = f", and the axis's {' and '.join(axis)}" if axis else ""
        raise ValueError(
            f"fit: {kept} of {x.size} pixels have a weight other than 0, no more than the {reprlib.repr(fitted)} "
            f"parameters to fit (those of free, the scale, the baseline's, of degree {reprlib.repr(degree)}{axis}): "
            "no degree of freedom is left to read chi2 and the errors from. A window or mask that selects next to "
            "nothing, or a baseline of too high a degree"
        )
    moved = x + (shift or 0.0) + (stretch or 0.0) * (x - 0.5 * (x[0] + x[-1]))  # the axis a held shift draws on
    if not (np.all(np.isfinite(moved)) and moved[0] > 0.0 and np.all(np.diff(moved) > 0.0)):
        raise ValueError(
            f"fit: shift is {shift!r}{f' and stretch {stretch!r}' if stretch else ''}: x moved so ({moved[0]:g} to "
            f"{moved[-1]:g} nm) is no ascending axis of wavelengths above 0; the shift is the axis's offset in nm (a "
            f"pixel here is {float(np.median(np.diff(x))):.3g} nm), a few pixels at most after recalibrate; None fits"
        )
    if np.all(y == y[0]):
        raise ValueError(f"fit: y is {y[0]:g} at every pixel: there is no measured spectrum to fit")
    remedy = "record it with less light, or leave that line out (weight 0 over it and its wings)"
    _saturated("fit", np.where(weight != 0.0, y, -np.inf), x, remedy)  # a flat top among the pixels fitted
    sigma = _noise("fit", sigma, x, np.abs(y).max(), "y's 1-sigma noise", "a y", "y's units", weight)
    return x, y, sigma, weight, degree


def _inputs(x, y, sigma, instrument, free, start, weight, degree, ratios, bounds, shift, stretch, options):
    """fit's arguments checked, in the order its refusals name them: a SimpleNamespace of them, as arrays where
    they are (x, y, sigma and weight of x's shape), with swapped (T and n_e swapped in the start)."""
    free, start, swapped = _plasma_inputs(free, start, ratios, bounds)
    _solver(options)
    x, y, sigma, weight, degree = _data_inputs(x, y, sigma, weight, degree, free, shift, stretch)
    return SimpleNamespace(
        x=x, y=y, sigma=sigma, instrument=instrument, free=free, start=start, weight=weight, degree=degree,
        ratios=ratios, bounds=bounds, shift=shift, stretch=stretch, options=options, swapped=swapped,
    )  # fmt: skip


def _begin(problem):
    """The start of fit's `problem`, set on it: the module's model and spectra there (refused where it has no line
    on x or emits next to nothing, and where y's lines are far narrower than the instrument draws), the baseline's
    polynomials P, the parameters' places (n, k), the pixel's nm, the span about x's middle, the narrowest line's
    FWHM in pixels (`width`), how far the axis may move (`reach`, nm) and where the shift starts (`lag`, nm)."""
    x, y, weight, instrument, ratios, start = (
        problem.x, problem.y, problem.weight, problem.instrument, problem.ratios, problem.start
    )  # fmt: skip
    units = "a start is (T in K, n_e in m^-3, length in m)"
    typical = cv.LTEModel(ratios, 1e4, 1e22, 1e-3)  # a plasma that shows the lines of the window, whatever the start

    def computed():
        experiment = cv.Experiment(cv.L2Loss, cv.LTEModel(ratios, *start), instrument, cv.Spectrum(x, y))
        plasma = experiment.plasma_model  # the experiment's own copy: the fit changes it
        thin = instrument.calculate_spectrum(x, cv.LTEModel(ratios, start[0], 1e20, 1e-6))  # its narrowest lines
        m = instrument.calculate_spectrum(x, plasma)
        return experiment, plasma, plasma.get_lines(x), typical.get_lines(x), m, thin

    experiment, plasma, lines, shown, m, thin = _spectra("fit", x, instrument, computed)
    if not lines and not shown:
        raise ValueError(
            f"fit: the model has no line on x ({x[0]:g} to {x[-1]:g}; get_lines is empty there): x must be vacuum "
            f"wavelengths in nm{' (x / 10 has lines: is x in Angstrom?)' if typical.get_lines(x / 10.0) else ''}, "
            "over a window with lines of the elements of ratios"
        )
    if not m.max() > 1e-20 * np.abs(y).max():  # next to nothing: no fit moves from there
        raise ValueError(
            f"fit: the start {start} emits next to nothing (at most {m.max():.2g} W m^-3 sr^-1): {units}, in the "
            "order of LTEModel(ratios, T, n_e, length)" + ("; T and n_e swapped?" if problem.swapped else "")
        )
    t = 2.0 * (x - x[0]) / (x[-1] - x[0]) - 1.0  # the window mapped onto [-1, 1]
    seen = _line_width(y), _line_width(thin)  # pixels: y's lines, and the narrowest the instrument draws at the start
    if 0.0 < seen[0] < 0.3 * seen[1]:  # far narrower than any of the instrument's lines (widths in pixels), where
        # y has lines of its own to read (not one the window's end cuts alone): before a fit
        raise ValueError(_narrower(x, instrument, *seen))
    level = np.median(np.abs(weight[weight != 0.0]))
    if not 0.2 < level < 5.0:  # chi2 and every error read weight / sigma, and the fit weighs the pixels by it
        warnings.warn(
            f"fit: weight is {level:.2g} at the median of its pixels other than 0, where it is a factor near 1 on "
            "each pixel's residual: is it 1/sigma or 1/sigma^2, weights of another fit's kind, which sigma gives "
            "already? Give weight 1, and 0 where a pixel is left out (unknown_lines)", UserWarning, stacklevel=3,
        )  # fmt: skip
    problem.P = legendre.legvander(t, problem.degree) if problem.degree is not None else np.zeros((x.size, 0))
    problem.columns = [plasma.get_parameter_names().index(name) for name in problem.free]
    problem.n = len(problem.free)  # ln p of free, then ln s, the baseline's; then shift and stretch
    problem.k = problem.n + 1 + problem.P.shape[1]
    problem.pixel, middle = float(np.median(np.diff(x))), 0.5 * (x[0] + x[-1])
    problem.span, problem.h = x - middle, problem.pixel / 8.0  # nm; the spectrum's slope over an eighth of a pixel
    if not seen[1]:  # the window's end cuts its only line: a Gaussian's FWHM of its sum of squares over its slope's
        seen = seen[0], _gaussian_fwhm(thin)
    problem.width = float(np.clip(seen[1], 1.0, x.size / 4.0))  # a line's FWHM, pixels: the narrowest drawn
    problem.reach = 2.0 * problem.width * problem.pixel  # nm: how far beyond the start's lag the shift may go
    problem.experiment, problem.plasma, problem.typical = experiment, plasma, typical
    # the start's lines, moved by every eighth of a pixel: where they correlate best with y
    steps = (x[:, None] + np.arange(8) / 8.0 * np.r_[np.diff(x), x[-1] - x[-2]][:, None]).ravel()
    reference = instrument.calculate_spectrum(steps, cv.LTEModel(ratios, *start)).reshape(x.size, 8)
    at = -(problem.shift or 0.0) / problem.pixel  # a shift held, as y's lines to the red in pixels
    lag, paired, held = _offset(t, y, weight, reference, at)  # pixels; the share they explain there, and held
    problem.lag = -lag * problem.pixel if paired >= _EXPLAINED else 0.0  # nm, the model's axis moved back
    far = problem.shift is not None and abs(problem.shift - problem.lag) > problem.reach
    if far and paired >= _PAIRED and held < 0.5 * paired:  # beyond the fit's reach of where the lines meet y's
        raise ValueError(_held_shift(problem))
    problem.lag = problem.lag if problem.shift is None else 0.0


def _held_shift(problem):
    """fit's words for a shift held where the model's lines cannot meet y's: farther from the lag at which the
    start's lines meet y's than the reach of a line's FWHM twice."""
    pixel, shift, lag = problem.pixel, problem.shift, problem.lag
    return (
        f"fit: shift is {shift:g} nm ({shift / pixel:.3g} pixels of {pixel:.3g} nm), which draws the model's lines "
        f"{abs(shift - lag):.3g} nm ({abs(shift - lag) / pixel:.3g} pixels) from y's: the start's lines meet y's at a "
        f"shift of {lag:.2g} nm ({lag / pixel:.2g} pixel), and the fit reaches {problem.reach:.2g} nm either way. "
        f"shift is in nm, the axis's offset at x's middle: one pixel is shift={pixel:.3g}; None fits it"
    )


class _Drawn:
    """fit's residual r = weight (s m + baseline - y) / sigma and its Jacobian at q: ln p of free, ln s, the
    baseline's coefficients, then the shift (in pixels) and the stretch (the pixels it moves x's last pixel by)
    fitted `now`, the model m drawn on x + shift + stretch (x - x's middle); a shift or stretch not fitted now at
    the value held (a stretch not yet freed at 0)."""

    def __init__(self, problem):
        self.problem = problem
        self.now = [name for name, held in (("shift", problem.shift),) if held is None]  # the stretch once freed
        self.drawn = {}  # {(ln p, the axis): the spectrum}, the last only: the Jacobian is asked where r was
        self.derived = {}  # {(ln p, the axis): the module's Jacobian and the slope's spectra}, the last only

    def _key(self, q):  # what the model's spectra depend on: the plasma's ln p and the axis drawn on
        return q[: self.problem.n].tobytes() + self.on(q).tobytes()

    def on(self, q):  # the axis the model is drawn on
        problem, now, k = self.problem, self.now, self.problem.k
        a = q[k] * problem.pixel if "shift" in now else problem.shift
        b = q[k + len(now) - 1] * problem.pixel / problem.span[-1] if "stretch" in now else (problem.stretch or 0.0)
        return problem.x + a + b * problem.span

    def spectrum(self, q):
        problem = self.problem
        for name, value in zip(problem.free, np.exp(q[: problem.n])):
            problem.plasma.set_parameter(name, float(value))
        key = self._key(q)
        if key not in self.drawn:  # else the model as drawn last (the second fit starts where the first ended)
            self.drawn = {key: problem.instrument.calculate_spectrum(self.on(q), problem.plasma)}
        return self.drawn[key]

    def residual(self, q):
        problem = self.problem
        baseline = problem.P @ q[problem.n + 1 : problem.k]
        return problem.weight * (np.exp(q[problem.n]) * self.spectrum(q) + baseline - problem.y) / problem.sigma

    def jacobian(self, q):
        problem, now, n = self.problem, self.now, self.problem.n
        m, s = self.spectrum(q), np.exp(q[n])
        on, key, h, span = self.on(q), self._key(q), problem.h, problem.span
        if key not in self.derived:  # else as read last (the second fit's first Jacobian is the first's last)
            problem.experiment.true_spectrum = cv.Spectrum(on, problem.y)  # the Jacobian on the axis drawn on
            self.derived = {key: [cv.get_jacobian(problem.experiment)[:, problem.columns], None]}
        if now and self.derived[key][1] is None:  # the spectrum drawn on x an eighth of a pixel either way, each
            # as the residual draws it (drawn in one call on both, interleaved, it differed by 1 to 5 % at the first
            # and last few pixels, and the shift's and stretch's columns took the wrong sign there)
            self.derived[key][1] = [problem.instrument.calculate_spectrum(on + d, problem.plasma) for d in (-h, h)]
        J, either = self.derived[key]
        J = [s * (J * np.exp(q[:n])), s * m, problem.P]  # d m / d ln p
        if now:  # d m / d nm, from the spectrum drawn an eighth of a pixel either way
            slope = s * (either[1] - either[0]) * problem.pixel / (2.0 * h)  # d m / d pixel
            J += [slope[:, None]] * ("shift" in now) + [(slope * span / span[-1])[:, None]] * ("stretch" in now)
        return (problem.weight / problem.sigma)[:, None] * np.column_stack(J)


def _started(problem, drawn):
    """fit's first q: ln p of free at the start, the scale and the baseline at their best values for the start's
    spectrum (they enter linearly), on the start's lag or none, whichever fits better; and the shift there."""
    y, weight, sigma, P, n, k = problem.y, problem.weight, problem.sigma, problem.P, problem.n, problem.k
    lag, fitted = problem.lag, problem.shift is None
    q = np.log([problem.plasma.get_parameter(name) for name in problem.free])
    q = np.r_[q, 0.0, np.zeros(P.shape[1]), [lag / problem.pixel] * fitted]
    best = np.inf
    for moved in [lag, 0.0] if fitted and lag != 0.0 else [lag]:  # the lag, or none, whichever fits better
        q[k : k + fitted] = moved / problem.pixel
        m = drawn.spectrum(q)  # the start again, as the fit's parameters give it, on the start's axis
        A = np.column_stack([m, P]) * (weight / sigma)[:, None]  # scale and baseline are linear:
        c = np.linalg.lstsq(A, weight * y / sigma, rcond=None)[0]  # start them at their best values
        if not c[0] > 0.0:  # a start whose lines fit y best upside down: its lines at y's height, the baseline under
            c[0] = np.ptp(y[weight != 0.0]) / max(np.abs(m).max(), 1e-300)
            c[1:] = np.linalg.lstsq(A[:, 1:], weight * (y - c[0] * m) / sigma, rcond=None)[0]
        misfit = np.sum((A @ c - weight * y / sigma) ** 2)
        if misfit < best:
            best, begun = misfit, np.r_[q[:n], np.log(max(c[0], 1e-300)), c[1:], q[k:]]
    return begun


def _limits(problem):
    """fit's bounds on q (the plasma's in ln p, none on the scale and the baseline, the shift's and stretch's in
    pixels where fitted) and the low and high of ln p."""
    free, bounds, pixel, lag, reach = problem.free, problem.bounds, problem.pixel, problem.lag, problem.reach
    low = np.log([_bounds_of(bounds, name)[0] for name in free])
    high = np.log([_bounds_of(bounds, name)[1] for name in free])
    far = [(min(lag, 0.0) - reach, max(lag, 0.0) + reach)] * (problem.shift is None)  # nm, and the stretch's:
    bent = min(reach, 0.5 * problem.span[-1])  # nm at x's ends: a stretch of 0.5 at most, which keeps x ascending
    far = [(a / pixel, b / pixel) for a, b in far + [(-bent, bent)] * (problem.stretch is None)]  # pixels
    free_linear = 1 + problem.P.shape[1]
    limits = np.r_[low, [-np.inf] * free_linear, [f[0] for f in far]]
    return (limits, np.r_[high, [np.inf] * free_linear, [f[1] for f in far]]), low, high


@np.errstate(over="ignore", invalid="ignore")  # a trial step far off (ln s up by hundreds) overflows: it is rejected
def _solve(problem):
    """fit's least squares: a first fit with the stretch held at 0 (to ftol and xtol 1e-4, where not given), then
    the stretch freed with the rest from its end point; where that second runs past 30 evaluations a parameter (a
    first fit that ended far from y), or the first ended short, the first's end stands. Returns least_squares'
    result, its counts of both fits, and the _Drawn of its end."""
    options, drawn = problem.options, _Drawn(problem)
    q = _started(problem, drawn)
    limits, problem.low, problem.high = _limits(problem)
    axis = [name for name, held in (("shift", problem.shift), ("stretch", problem.stretch)) if held is None]
    fitted = len(drawn.now) - len(axis)  # the stretch, held at 0 in a first fit: freed at once, it strays
    first = ({"ftol": 1e-4, "xtol": 1e-4} if fitted else {}) | options  # the first near, the second to the end
    result = least_squares(
        drawn.residual, q, jac=drawn.jacobian, x_scale="jac", bounds=[b[: b.size + fitted] for b in limits], **first
    )
    if fitted:
        drawn.now, q, evaluations = axis, np.r_[result.x, 0.0], (result.nfev, result.njev)
        given = options.get("max_nfev")  # the evaluations the user allows both fits; else the second's at most 30
        more = dict(options) | {"max_nfev": given - result.nfev if given else 30 * q.size}  # a parameter: it starts
        second = None  # near its end, and where it runs on (a first fit that ended far from y), the first's end stands
        if result.success and more["max_nfev"] > 0:  # then with the stretch, from there
            second = least_squares(drawn.residual, q, jac=drawn.jacobian, x_scale="jac", bounds=limits, **more)
        if second is not None and (second.status != 0 or given):
            result = second
            result.nfev, result.njev = result.nfev + evaluations[0], (result.njev or 0) + (evaluations[1] or 0)
        else:  # the first ended short (max_nfev), or the second ran on: the first's end point, the stretch at 0
            result.x, result.jac = q, drawn.jacobian(q)
            result.fun = drawn.residual(q)
            result.nfev += second.nfev if second is not None else 0
    problem.axis_fitted = axis
    return result, drawn


def _result_at_end(problem, result, drawn):
    """What fit's result holds beside least_squares': its names, model, bounds, dof, chi2, baseline, lines and axis,
    and the shift and stretch with their errors, read at the end point (`_end_point`, which it returns)."""
    x, n, k, pixel, span = problem.x, problem.n, problem.k, problem.pixel, problem.span
    result.names, result.plasma, low, high = problem.free, problem.plasma, problem.low, problem.high
    result.on_bound = [
        name for name, a, b in zip(problem.free, result.x[:n] - low, high - result.x[:n]) if min(a, b) < 0.01
    ]
    result.dof = np.count_nonzero(problem.weight) - result.x.size  # pixels that count, less the fitted parameters
    result.chi2 = 2.0 * result.cost  # the sum of squared residuals
    result.baseline = problem.P @ result.x[n + 1 : k]
    result.lines = np.exp(result.x[n]) * drawn.spectrum(result.x)  # s m at the optimum: the fit without its baseline
    result.axis = drawn.on(result.x)
    either = drawn.derived.get(drawn._key(result.x), [None, None])[1]  # as the last Jacobian drew them
    reading = _end_point(x, problem.y, problem.sigma, problem.weight, result, problem.instrument, problem.plasma, n,
                         result.axis, either)  # fmt: skip
    units = {"shift": pixel, "stretch": pixel / span[-1]}  # nm a pixel, and a stretch a pixel at x's last pixel
    fitted = {
        name: (v * units[name], e * units[name])
        for name, v, e in zip(problem.axis_fitted, result.x[k:], reading.errors[k:])
    }
    result.shift, result.shift_error = fitted.get("shift", (problem.shift, None))
    result.stretch, result.stretch_error = fitted.get("stretch", (problem.stretch, None))
    result.shift, result.stretch, result.pixel = float(result.shift), float(result.stretch), pixel
    result.width_ratio = reading.ratio
    return reading


def _judge(problem, result, reading):
    """fit's verdicts at its end point: the refusal of an instrument wider than y's lines; the notes (result.notes:
    y's light the fit's lines do not explain, the axis in air or beyond a line's FWHM, the soil's ratios on another
    sample); the warning of a sigma far from y's noise; and the flags, each warned and kept in result.flags."""
    x, y, sigma, weight, free, width = (
        problem.x, problem.y, problem.sigma, problem.weight, problem.free, problem.width
    )  # fmt: skip
    share = _explained(y, sigma, weight, problem.P, result.chi2)
    explained = share >= _EXPLAINED  # the fit's lines are y's
    refusal = _too_wide(x, y, problem.instrument, reading, paired=explained)
    if refusal:
        raise ValueError(refusal)
    drawn = problem.plasma.get_lines(result.axis)  # the end point's lines
    unexplained = _unexplained(problem, result, share, drawn)  # before any word of the axis: y's lines not the model's
    axis = (
        None
        if unexplained or not problem.axis_fitted
        else _axis_note(x, result, max(width, _line_width(result.lines)), reading.lined)
    )
    result.notes = [
        note for note in (unexplained, axis, _soil_moved(problem, result, reading.errors[: problem.n])) if note
    ]
    read = _without_lines(y, sigma, reading.about, result.lines, weight != 0.0) if share >= _PAIRED else None
    if read is not None and read[1]:  # the fit weighs the pixels by sigma, and chi2 and every error read it
        spread = read[0]
        may = "above y's noise: is it the counts, or their variance g y (or y simulated without noise)?"
        may = may if spread < 1.0 else "below y's noise: is it g, or a noise in other units than y's?"
        warnings.warn(
            f"fit: y's pixels scatter {spread:.2g} times the sigma given, about the fit at its end point where it "
            f"holds no line, where y's noise scatters 0.2 to 5 times it: sigma lies far {may} Give y's 1-sigma "
            "noise in y's units, sqrt(g y) from noise(counts, quiet)", UserWarning, stacklevel=3,
        )  # fmt: skip
    result.flags = []
    strongest = {}  # each element's strongest line on x, its emission (W m^-3 sr^-1)
    for ion, _, strength, *_ in drawn:
        strongest[ion.split()[0]] = max(strongest.get(ion.split()[0], 0.0), strength)
    top = max((strongest.get(name, 0.0) for name in free), default=0.0)  # of the elements fitted
    shows = {name for name, strength in strongest.items() if name not in free and strength >= 0.01 * top}
    for short, said in _flagged(x, result, reading if explained else None, free, shows, width):
        result.flags.append(short)
        warnings.warn(said, UserWarning, stacklevel=3)


def fit(x, y, sigma, instrument, free, start, weight=1.0, degree=3, ratios=RATIOS, bounds=BOUNDS, shift=None,
        stretch=None, **options):  # fmt: skip
    """Fit the module's spectrum, with a scale, a baseline and the axis's shift and stretch, to a measured one.

    Runs `scipy.optimize.least_squares` on r = weight (s m(p; x + a + b (x - x_mid)) + baseline - y) / sigma: m the
    spectrum of `instrument` of ``LTEModel(ratios, *start)`` drawn on x shifted by a (nm) and stretched by b about
    x's middle, the parameters `free` fitted as logarithms within `bounds`, s a free scale (as ln s), the baseline a
    Legendre polynomial of `degree` over x; a and b fitted with them unless held.

    Parameters
    ----------
    x : array_like, shape (n,)
        Vacuum wavelengths in nm, above 0 and strictly ascending (recalibrated on known lines).
    y : array_like, shape (n,)
        The measured counts, finite.
    sigma : float or array_like, shape (n,)
        y's 1-sigma noise, above 0: sqrt(g y), as `noise` returns it.
    instrument : _corvane.Instrument
        The spectrometer, ``GenericSpectrometer(sigma, gamma)`` say.
    free : list of str
        The parameters to fit, each once: ``"temperature"``, ``"electron_density"``, ``"length"`` and elements of
        `ratios`, not all of these (only their proportions count); the others are held.
    start : sequence of 3 floats
        (T in K, n_e in m^-3, length in m), within `bounds`.
    weight : float or array_like, shape (n,), optional
        A factor near 1 on each pixel's residual, 0 where left out (`unknown_lines`); numbers, not booleans.
    degree : int or None, optional
        The baseline's degree, a whole number from 0 (a few at most); None: no baseline.
    ratios : dict, optional
        {element symbol: ratio}: every element that gives electrons, each in the loaded database, within its
        bounds. The default, `RATIOS`, is the guide's soil (Si 0.30, Al 0.07, Fe 0.04, Ca 0.02, K 0.015, Na 0.01,
        Mg 0.01 by mass): a sample of another kind needs its own.
    bounds : dict, optional
        {name: (low, high)}, 0 < low < high, for T (K), n_e (m^-3), the length (m) and the ratios (1e-6 to 1e3
        where not named).
    shift, stretch : float or None, optional
        The axis's shift a (nm, not pixels) and stretch b (within -0.1 to 0.1): None fits them; a number holds it.
    **options
        Passed to `least_squares` (max_nfev, ftol, xtol, gtol; loss 'linear' alone), not fun, x0, jac or x_scale.

    Returns
    -------
    result : scipy.optimize.OptimizeResult
        least_squares' (``x``: ln p of `free`, ln s, the baseline's coefficients, then the shift and stretch in
        pixels where fitted; ``jac`` there), with ``names``, ``plasma`` (the model at the end point), ``on_bound``
        (within 1 % of a bound in ln p), ``dof``, ``chi2``, ``baseline`` and ``lines`` (s m), ``axis`` (where the
        model is drawn), ``shift`` (nm), ``stretch``, ``shift_error`` and ``stretch_error`` (scaled by
        sqrt(chi2/dof); None where held), ``pixel`` (nm), ``width_ratio``, ``flags`` and ``notes``.

    Raises
    ------
    ValueError
        An argument or option not as above ("T and n_e swapped?"), naming the first pixel at fault; no more
        pixels weighted than parameters fitted; y the same everywhere; a chi2 that would overflow; a held shift
        that leaves x no axis, or draws the model's lines beyond the fit's reach of y's (in pixels?); an
        instrument or x the module refuses; no line on x (in Angstrom?); a start that emits next to nothing; y's
        lines narrower than the instrument draws (a FWHM given for a sigma or a HWHM, widths in pixels).

    Warns
    -----
    UserWarning
        sigma or the weight off (Assumptions), and each flag: "lines 0.84 times as wide" (the instrument too
        wide: read it with `isolated`), "x bends 1.2 pixels" (a calibration's wander at y's lines that a shift and
        a stretch do not take up: `recalibrate`), "Fe fitted" (hold Fe).

    Notes
    -----
    ``result.notes`` (no warning) holds what a right spectrum can read too, with the value:

    - "the fit's lines explain 23% of y's light ...": under half, or one of y's three strongest lines with no line
      of the model's elements near, or one of the fit's with none of y's: an element left out, y reversed, another
      sample's ratios, or another minimum.
    - "shift +0.083 nm (+1.0 pixel) ...": 0.7 to 1.3 times the air-vacuum shift, air (or converted twice) where
      the stretch tells it from an offset, else both named; or an offset beyond a line's FWHM. Both taken up.
    - "ratios is RATIOS, the guide's soil ...": a ratio determined 10 times from the soil's or more.

    The scale and baseline start at their best values; the shift where the start's lines meet y's, reaching two
    instrument FWHM beyond. The stretch is held at 0 in a first fit, then freed.

    Assumptions
    -----------
    Rates over right draws (known plasmas, instruments and pixels over the range users have, axes up to 2 pixels
    off) and real plant and soil spectra along the guide's road: docs/performance.md.

    - x holds vacuum wavelengths in nm: offsets and stretch fitted and noted; a bend at y's lines of half the
      instrument's FWHM and a pixel, 5 of its errors, flagged.
    - y holds the model's lines: noted where it does not.
    - y counts from the detector's zero, as sigma = sqrt(g y) needs: not checked (take the dark frame's level off).
    - sigma is y's noise: warned where y scatters outside 0.2 to 5 times it where neither the fit nor y has a line.
    - the instrument's widths are the Gaussian's sigma and the Lorentzian's HWHM in nm: refused where y's lines
      are under 0.7 times the narrowest it draws; flagged where the narrowing it cannot make moves T or n_e.
    - no pixel fitted is saturated: a flat top at y's highest value is refused.
    - the weight is near 1: a median outside 0.2 to 5 is warned of.
    - Fe, which the page divides every ratio by, is held: flagged "Fe fitted" where no held ratio has a line on x.
    - the plasma is in LTE, uniform along the line of sight, every element that gives electrons in `ratios`: not
      checked (the guide's sections 9 and 10).

    See Also
    --------
    unknown_lines : the weight that masks the lines the database lacks.
    summary, row, values, standard_errors, undetermined : what the result determined.
    design : what such a fit can determine, before it.
    """
    problem = _inputs(x, y, sigma, instrument, free, start, weight, degree, ratios, bounds, shift, stretch, options)
    _begin(problem)
    result, drawn = _solve(problem)
    reading = _result_at_end(problem, result, drawn)
    _judge(problem, result, reading)
    return result
