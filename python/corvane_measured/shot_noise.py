"""The noise of raw counts as a line sees it (`noise`): g of sigma_i^2 = g y_i, read from a quiet stretch of the
spectra, where it looks for lines and cosmic rays."""

import reprlib
import warnings

import numpy as np
from scipy.linalg import cho_solve_banded, cholesky_banded
from scipy.ndimage import maximum_filter1d, median_filter
from scipy.special import chdtri, erf, erfinv, fdtri, gammainc

from .checks import _FULL_SCALE, _step, floats, whole


def _second(y, pixels):
    """Second differences of sums over `pixels` rows of y (along its first axis), from its second row on, and their
    variance over g where y are counts of shot noise: the sums weighted by the squares of (1, -2, 1)."""
    p, z = pixels, y[1:]
    # each window summed in order, as NumPy sums fewer than 8 (the same sums, without a view's stride)
    if p < 8 and len(z) >= p:
        sums = z[: len(z) - p + 1].copy()
        for i in range(1, p):
            sums += z[i : i + len(sums)]
    else:
        sums = np.lib.stride_tricks.sliding_window_view(z, p, axis=0).sum(axis=-1)
    return sums[2 * p :] - 2.0 * sums[p:-p] + sums[: -2 * p], sums[2 * p :] + 4.0 * sums[p:-p] + sums[: -2 * p]


def _light(q, a):
    """Each pixel's light over quiet, 1 at the mean light a: the spectra's mean, each in its light, median of 3."""
    return median_filter(np.mean(q / a, axis=1), size=min(3, len(q)), mode="nearest")[:, None]


def _values(q, a, j, k, pixels, rounding, light=None):
    """(second, v, r): `_second` of how each spectrum j differs from the next, k, each scaled to the other's light
    (one spectrum: its counts), a column a pair; their variance g v + r, v from `_light`, r the rounding's."""
    if q.shape[1] > 1:
        pairs, scale, shares = a[k] * q[:, j] - a[j] * q[:, k], a[j] * a[k] * (a[j] + a[k]), a[j] ** 2 + a[k] ** 2
    else:
        pairs, scale, shares = q, a, np.ones(1)
    second = _second(pairs, pixels)[0]
    v = _second(_light(q, a) if light is None else light, pixels)[1] * scale
    return second, v, np.broadcast_to(6.0 * pixels * shares * rounding, second.shape)


def _near(flags, reach):
    """Where a row of flags within `reach` rows holds, in each column: the flags spread `reach` rows either way."""
    return maximum_filter1d(flags.view(np.uint8), 2 * reach + 1, axis=0, mode="constant").view(bool)


def _mean(s2, v, r, keep, g):
    """g from the values kept (s2, squared; their variance g v + r): each value's (s2 / 0.9733 - r) / v, weighed by
    its precision, (v / (g v + r))^2 (all alike where nothing is rounded): chi2's mean below 9 is 0.9733."""
    s2, v, r = s2[keep], v[keep], r[keep]  # (once: the weighted passes read them three times)
    if not np.any(r):
        return np.mean(s2 / v) / 0.9733
    excess, w, t = s2 / 0.9733 - r, np.empty_like(v), np.empty_like(v)  # (in place: no new array each pass)
    for _ in range(3):  # the weights hang on g
        np.multiply(v, g, out=t)
        t += r
        np.square(t, out=t)
        np.divide(v, t, out=w)
        g = np.sum(np.multiply(w, excess, out=t)) / np.sum(np.multiply(w, v, out=w))
        if not g > 0.0:
            break
    return g


def _cut(s2, v, r, keep, g, pixels):
    """noise's stray cut: those of `keep` it keeps of the values s2 (their variance g v + r), from g, and their g,
    each step weighing them by their precision at the starting g (where rounded, `_mean` once more at the end)."""
    rounded = bool(np.any(r))
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        if rounded:  # (each step two sums over what it keeps, in place of three weighted passes)
            w = v / (g * v + r) ** 2
            weighed, precision = w * (s2 / 0.9733 - r), w * v
        else:
            weighed, precision = s2 / v, None
    stepped, u = False, np.empty(s2.shape)
    for _ in range(s2.size + 1):  # each step leaves out more, or ends
        with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
            np.multiply(v, g, out=u)
            u += r
            np.divide(s2, u, out=u)  # each value over its variance
        cut = keep & (u < 9.0) & ~_near(~(u < 12.25), 2 * pixels)  # the strays of 3 noise, and all near one of 3.5, out
        if not cut.any():
            break
        with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
            step = np.sum(weighed[cut]) / np.sum(precision[cut]) if rounded else np.mean(weighed[cut]) / 0.9733
        keep, g, settled, stepped = cut, step, np.array_equal(cut, keep), True
        if settled or not 0.0 < g < np.inf:
            break
    if rounded and stepped and 0.0 < g < np.inf:
        g = _mean(s2, v, r, keep, g)
    return keep, g


def _read(s2, v, r, pixels):
    """(keep, g): what noise's stray cut (`_cut`) keeps of the values s2, and their g, started as noise's Notes say;
    each value in g's units (s2 / (v + r / c), c the g of all values together)."""
    with np.errstate(divide="ignore", over="ignore", invalid="ignore"):
        c = (np.sum(s2) - np.sum(r)) / np.sum(v) if np.any(r) else 1.0
        if not 0.0 < c < np.inf:  # the counts differ by no more than rounding gives, or a stray a float cannot hold
            c = np.inf if np.isnan(c) or c > 0.0 else 0.0
        z2 = np.nan_to_num(s2 / (v + r / c), nan=np.inf) if c > 0.0 else np.zeros(s2.shape)
    rest = np.partition(z2, len(z2) - min(3 * pixels, len(z2) // 2) - 1, axis=0)[
        : len(z2) - min(3 * pixels, len(z2) // 2)
    ]
    below = 2.0 * erfinv(len(rest) / len(z2)) ** 2  # chi2's quantile of one degree of freedom, and its share below
    g = np.fmin(np.mean(z2) / 0.9733, 4.0 * np.mean(rest) * erf(np.sqrt(below / 2.0)) / gammainc(1.5, below / 2.0))
    if not 0.0 < g < np.inf:
        return np.ones(s2.shape, dtype=bool), g
    return _cut(s2, v, r, np.ones(s2.shape, dtype=bool), g, pixels)


def _bands(v, pixels, n):
    """The covariance over g of the first n of `_second` of a pair whose rows have the variance g v, as upper bands
    for scipy.linalg.cholesky_banded: each value weighs 3 width rows of v by 1, -2 and 1 a width each."""
    w = np.repeat([1.0, -2.0, 1.0], pixels)
    ab = np.zeros((3 * pixels, n))
    for d in range(min(3 * pixels, n)):  # the band of values d apart: v's rows weighed by w[t] w[t - d], t from d
        ab[-1 - d, d:] = np.correlate(v[1 + d :], w[d:] * w[: 3 * pixels - d], mode="valid")[: n - d]
    return ab


def _line(q, a, j, k, values, keep, pixels, g, rounding, spike, light):
    """(pixel, f, bound, peak, top, lift, held, smooth, wing) of a line changing from shot to shot in the pairs of
    spectra q: the shapes of their sum (rays, `spike`, replaced), its slope and curvature fitted to each pair's
    `values` in their own noise. f: their variance over the noise left's; bound: what noise gives once in 10,000 (F
    of 3 r and r (values - 3), r = spectra - 1); top: how far the sum curves down at a line's scale, in its noise,
    at row peak. Where f >= bound (else None): lift, g over g with the shapes out; held, the same of the values
    kept (`_held`); smooth, held with a quadratic beside them, where top is 15 or more in one spectrum's noise;
    wing, with a straight line out in place of the shapes. pixel: the line's row. None where not finite."""
    second, v, r = values
    x = q / a  # each spectrum in its light
    others = (x.sum(axis=1, keepdims=True) - x) / (q.shape[1] - 1)
    total = np.where(spike, others, x) @ a  # the spectra's sum, each ray replaced by what the others hold there
    slope = np.gradient(total)
    shapes = np.stack([_second(s, pixels)[0] for s in (total, slope, np.gradient(slope))], axis=1)
    if not (np.all(np.isfinite(second)) and np.all(np.isfinite(shapes))):
        return None
    n, fitted, explained, left, bands = len(second), np.zeros(second.shape), 0.0, 0.0, []
    for c in range(second.shape[1]):  # each pair, in its own noise
        pixel = light[:, 0] * a[j[c]] * a[k[c]] * (a[j[c]] + a[k[c]]) + (a[j[c]] ** 2 + a[k[c]] ** 2) * rounding / g
        bands.append(_bands(pixel, pixels, n) * g)  # the covariance of the pair's values
        try:
            factor = (cholesky_banded(bands[-1]), False)
        except (np.linalg.LinAlgError, ValueError):  # a float's limit: no variance to weigh by
            return None
        solved = cho_solve_banded(factor, shapes)
        normal, right = shapes.T @ solved, solved.T @ second[:, c]
        if not (np.all(np.isfinite(normal)) and np.all(np.isfinite(right))):  # a float's limit
            return None
        b = np.linalg.lstsq(normal, right, rcond=None)[0]
        fitted[:, c] = shapes @ b
        left_over = second[:, c] - fitted[:, c]
        explained, left = explained + b @ normal @ b, left + left_over @ cho_solve_banded(factor, left_over)
    spread = _second(light, pixels)[1][:, 0] * np.sum(a) + 6.0 * pixels * q.shape[1] * rounding / g
    with np.errstate(divide="ignore", invalid="ignore"):  # no noise left: the pairs differ by the shapes alone
        curve = shapes[:, 0] / np.sqrt(g * spread)  # the sum's curvature at a line's scale, in its noise
        f = explained / (3 * second.shape[1]) / (left / (second.size - 3 * second.shape[1]))
    dof = q.shape[1] - 1  # the pairs of m spectra in a ring hold m - 1 independent ones
    bound = fdtri(3 * dof, dof * (n - 3), 1.0 - 1e-4)  # F's quantile that noise alone passes once in 10,000
    lift = held = smooth = wing = None  # (read only where the F test finds a change)
    if f >= bound:
        t = np.linspace(-1.0, 1.0, n)
        with np.errstate(divide="ignore", invalid="ignore"):
            lift = g / _read((second - fitted) ** 2, v, r, pixels)[1] * (n - 3) / n  # each pair's 3 shapes fitted
            held = _held(second, shapes, g * v + r, keep, bands)
            if np.max(-curve) >= 15.0 * np.sqrt(q.shape[1]):  # a line's top in quiet: 15 of one spectrum's noise
                smooth = _held(second, np.column_stack([shapes, np.ones(n), t, t * t]), g * v + r, keep, bands)
            # a wing's change, smooth across quiet: a straight line through every value
            wing = _held(second, np.column_stack([np.ones(n), t]), g * v + r, np.ones(keep.shape, dtype=bool), bands)
    rows = []
    for i in (int(np.argmax(np.sum(fitted**2 / (g * v + r), axis=1))), int(np.argmax(-curve))):
        middle = np.arange(i + 1 + pixels, i + 1 + 2 * pixels)  # the rows of the middle sum: its top (or foot)
        rows.append(int(middle[np.argmax(-np.sign(shapes[i, 0]) * total[middle])]))
    return rows[0], f, bound, rows[1], np.max(-curve), lift, held, smooth, wing


def _banded(ab, x):
    """The product of the symmetric banded matrix ab (upper bands, as cholesky_banded's) and the columns x."""
    u = len(ab) - 1
    out = ab[u][:, None] * x
    for d in range(1, min(u + 1, len(x))):
        band = ab[u - d, d:][:, None]
        out[:-d] += band * x[d:]
        out[d:] += band * x[:-d]
    return out


def _held(second, shapes, variance, keep, bands):
    """How many times the values kept (keep) read g over what they read with the shapes fitted to them (weighted, in
    `variance`) out, each sum of squares over what noise alone leaves it (`bands`: the values' covariance); else 1."""
    total = left = size = taken = 0.0
    for c in range(second.shape[1]):
        kept = keep[:, c]
        w = np.where(kept, 1.0 / variance[:, c], 0.0)
        x = shapes * w[:, None]
        a = shapes.T @ x
        if np.count_nonzero(kept) <= shapes.shape[1] or not np.all(np.isfinite(a)):
            continue
        b = np.linalg.lstsq(a, x.T @ second[:, c], rcond=None)[0]
        rest = (second[:, c] - shapes @ b)[kept]
        total += np.sum(second[kept, c] ** 2 * w[kept])
        left += np.sum(rest**2 * w[kept])
        size += np.count_nonzero(kept)
        # noise alone: the fit takes trace(a^-1 x^T C x) of it, C the values' covariance (in their variance's units)
        taken += np.trace(np.linalg.lstsq(a, x.T @ _banded(bands[c], x), rcond=None)[0])
    if not left > 0.0 or not size - taken > 0.0:
        return 1.0
    return (total / size) / (left / (size - taken))


def _within(flags, low, high):
    """How many of the rows `low` to `high` - 1 (clipped to flags' rows) of `flags` hold, in each column."""
    counted = np.cumsum(np.pad(flags, ((1, 0), (0, 0))), axis=0)
    return counted[np.clip(high, 0, len(flags))] - counted[np.clip(low, 0, len(flags))]


def _rises(q, a, g, rounding, light):
    """(height, spike): how far each pixel of each spectrum q less the others' mean, each in its light, rises above
    its neighbours in the pixels' scatter; and where that is a spike (a cosmic ray), 20 times the scatter or more."""
    x, m = q / a, q.shape[1]  # each spectrum in its light
    less = x - (x.sum(axis=1, keepdims=True) - x) / (m - 1)  # less the others' mean
    own = 1.0 / a + (np.sum(1.0 / a) - 1.0 / a) / (m - 1) ** 2  # the variance of each over g, in a pixel's light
    rounded = 1.0 / a**2 + (np.sum(1.0 / a**2) - 1.0 / a**2) / (m - 1) ** 2  # and of its rounding over step^2 / 12
    with np.errstate(divide="ignore", invalid="ignore"):  # no scatter: counts of few values, or a float's limit
        spread = (light[:-2] + 4.0 * light[1:-1] + light[2:]) / 6.0 * own + (
            rounded * rounding / g if rounding else 0.0
        )
        d = np.diff(less, 2, axis=0) / np.sqrt(spread)  # centred on q's rows from the second to the one before last
        # The pixels' scatter: the mean absolute second difference over 0.7979 sqrt(6) (that of independent noise of
        # 1), but at each spectrum's highest rise and the pixels either side, where a ray stands.
        around, top = np.zeros(d.shape, dtype=bool), np.argmax(-np.nan_to_num(d), axis=0)
        for step in (-1, 0, 1):  # each spectrum's highest rise and the pixels either side
            within = (top + step >= 0) & (top + step < len(d))
            around[top[within] + step, np.flatnonzero(within)] = True
        height = np.pad(np.nan_to_num(-d / (np.mean(np.abs(d[~around])) / 0.7979 / np.sqrt(6.0))), ((1, 1), (0, 0)))
    # A ray adds counts to one spectrum: it rises most there, where the others dip with it (two mirror each other).
    spike = (height >= 20.0) & (height >= (1.0 - 1e-9) * np.abs(height).max(axis=1, keepdims=True))
    return height, spike


def _made_of(d, q, products):
    """(j, weights): a spectrum whose second differences over quiet (d, a column each, products its d.T @ d; q the
    counts) are a weighted sum of the others' to a millionth of its counts (the software's mean or sum), or None."""
    m = d.shape[1]
    if m < 3 or len(d) < m + 6:
        return None
    # Each spectrum's fit by the others from their products: only where it could be a millionth, again pixel by pixel.
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        bound = 1e-12 * np.sum(q[1:-1] ** 2, axis=0) + 1e-8 * np.abs(np.diag(products))
        near = []
        for j in range(m):
            o = np.arange(m) != j
            if not np.all(np.isfinite(products[:, o])):  # a float's limit: fitted again, pixel by pixel
                near.append(True)
                continue
            w = np.linalg.lstsq(products[np.ix_(o, o)], products[o, j], rcond=None)[0]
            residual = products[j, j] - 2.0 * w @ products[o, j] + w @ products[np.ix_(o, o)] @ w
            near.append(not residual > bound[j])  # (NaN: a float's limit, fitted again)
    found = []
    for j in np.flatnonzero(near):
        others = np.delete(d, j, axis=1)
        weights = np.linalg.lstsq(others, d[:, j], rcond=None)[0]
        if np.all(np.abs(d[:, j] - others @ weights) <= 1e-6 * np.abs(q[1:-1, j])):
            found.append((int(j), weights))
    made = [f for f in found if np.all(f[1] >= -1e-6)]  # a mean or a sum weighs each by a share
    return (made or found or [None])[0]


def _lineless(y, light, g):
    """(spectrum, held, share): a spectrum of y that holds under a fifth of the lines its light gives the others
    (each fitted by an offset and a multiple of their mean), or None; None where their lines stand under 10 noise."""
    (n, m), every, y = y.shape, y.sum(axis=1), np.ascontiguousarray(y.T)  # (a row each: read in one pass)
    for s in range(m):
        others = (every - y[s]) / (m - 1)
        spread = others - others.mean()
        size = np.sum(spread * spread)  # (sums of products, not BLAS's dot: many threads cost more than it saves)
        if not 100.0 * g * np.sum(np.abs(others)) / (m - 1) < size < np.inf:
            continue
        held = np.sum((y[s] - y[s].mean()) * spread) / size
        left = y[s] - y[s].mean() - held * spread
        error = np.sqrt(np.sum(left * left) / max(n - 2, 1) / size)
        share = light[s] / ((light.sum() - light[s]) / (m - 1))
        if held + 4.0 * error < 0.2 * share:
            return s, held / share, share
    return None


def _gains(q, a, rounding, g):
    """(g_s over the spectra's g, chi2, bound): each of m >= 3 spectra's own g, from how it differs from the others'
    mean (a parabola and a changing line's shapes out), pixel by pixel but near strays; chi2 how far they stand from
    one g in their spread, bound what noise reaches once in 100,000. None where fewer than 20 pixels are left."""
    m, n = q.shape[1], len(q)
    x = q / a
    less = x - (x.sum(axis=1, keepdims=True) - x) / (m - 1)
    position, total = np.linspace(-1.0, 1.0, n), x.mean(axis=1)
    slope = np.gradient(total)
    basis = np.stack([np.ones(n), position, position**2, total, slope, np.gradient(slope)], axis=1)
    less = less - basis @ np.linalg.lstsq(basis, less, rcond=None)[0]  # a line changing from shot to shot, out
    light = _light(q, a)
    share = 1.0 / a + (np.sum(1.0 / a) - 1.0 / a) / (m - 1) ** 2  # of one g, in a pixel's light
    rounded = rounding * (1.0 / a**2 + (np.sum(1.0 / a**2) - 1.0 / a**2) / (m - 1) ** 2)
    with np.errstate(divide="ignore", invalid="ignore"):
        u = less**2 / (g * light * share + rounded)
    stray = maximum_filter1d(np.max(np.nan_to_num(u, nan=np.inf), axis=1), 5) >= 9.0
    if np.count_nonzero(~stray) < 20:
        return None
    e = (less[~stray] ** 2 - rounded) / light[~stray]  # each g_s / a_s + the others' over (m - 1)^2, a pixel each
    mixing = np.full((m, m), 1.0 / (m - 1) ** 2) + np.eye(m) * (1.0 - 1.0 / (m - 1) ** 2)
    solve = np.linalg.inv(mixing)
    own = solve @ e.mean(axis=0) * a  # each g_s
    one = np.sum(e.mean(axis=0)) / np.sum(share)  # the g of all
    # The covariance of the means of e where noise of one g: each pixel's less is normal, of covariance g L diag(1 /
    # a) L^T in its light (L: each spectrum less the others' mean), so that e's is 2 g^2 (L diag(1 / a) L^T)^2; over
    # the pixels kept, and as many times more as neighbouring pixels' e correlate (their lags 1 and 2, read from e).
    mine = np.eye(m) * (1.0 + 1.0 / (m - 1)) - 1.0 / (m - 1)
    covariance = 2.0 * (one * (mine / a) @ mine.T) ** 2
    centred = e - e.mean(axis=0)
    lags = [np.sum(centred[s:] * centred[:-s]) / np.sum(centred**2) for s in (1, 2)]
    covariance *= (1.0 + 2.0 * sum(max(0.0, c) for c in lags)) / len(e)
    covariance = a[:, None] * (solve @ covariance @ solve.T) * a[None, :]
    contrast = np.eye(m) - np.outer(np.ones(m), share / np.sum(share))  # g_s less the g of all
    apart = contrast @ (own - one)
    spread = contrast @ covariance @ contrast.T
    chi = float(apart @ np.linalg.pinv(spread, rcond=1e-10) @ apart)
    return own / one, chi, chdtri(m - 1, 1e-5)


def _spikes(rises, j, k, keep, pixels):
    """(zone, kept, pixel, spectrum, height): the values (keep's shape) within 2 widths of those that reach a spike
    of `_rises`; whether the cut kept one that reaches a spike; and the highest rise (q's row, spectrum, height)."""
    height, spike = rises
    hit = spike[:, j] | spike[:, k]  # of each pair noise reads
    r, s = np.unravel_index(np.argmax(height), height.shape)  # the highest rise: a ray adds counts
    if not hit.any():  # no spike: nothing near one
        return np.zeros(keep.shape, dtype=bool), False, int(r), int(s), height[r, s]
    rows, values = np.arange(len(height)), np.arange(len(keep))
    kept = np.any(hit & (_within(keep, rows - 3 * pixels, rows) > 0))  # values r - 3 width to r - 1 reach row r
    zone = _within(hit, values + 1 - 2 * pixels, values + 1 + 5 * pixels) > 0
    return zone, kept, int(r), int(s), height[r, s]


def _verdict(line, m, pixels, where):
    """Refuses a line in quiet that `_line` read (m spectra, sums of `pixels`; where: counts' pixel of each of quiet's
    rows); else (pixel, its change's words, wing) for noise's note where a wing's change lifts g 3 times, or None."""
    pixel, f, bound, peak, top, lift, held, smooth, wing = line
    top /= np.sqrt(m)  # in one spectrum's noise
    changes = (
        f"it changes from shot to shot, and the spectra, each in its light, differ there by its shape {f:.0f} times as "
        f"much as by their noise over sums of width {pixels} pixels (noise alone, {bound:.0f} times once in 10,000)"
    )
    why = None
    if top >= 50.0:  # a strong line's top: a change of a few per cent stands as high as the noise
        pixel = peak
        why = (
            f"its top stands {top:.0f} times a spectrum's noise high at that scale, 50 or more, where a change of 2 % "
            "from shot to shot, which a plasma's lines exceed, is as large as the noise"
        )
    elif f >= bound and lift >= 3.0:
        why = f"{changes}; it lifts g {lift:.1f} times (over g with its shapes taken out), 3 or more"
    elif f >= bound and held >= 2.5:  # a change the cut keeps, where the shapes fit it ill over all values
        why = (
            f"{changes}; the values g is read from give g {held:.1f} times what they give with its shapes taken out, "
            "2.5 or more"
        )
    elif smooth is not None and smooth >= 2.0:  # a line's top in quiet that changes (smooth: read where top is 15
        pixel = peak  # or more; right stretches, a wing's or a continuum's, curve down less than 5)
        why = (
            f"{changes}; its top stands {top:.0f} times a spectrum's noise high at that scale, 15 or more, and the "
            f"values g is read from give g {smooth:.1f} times what they give with its shapes and a smooth change (a "
            "continuum or a far wing that changes unlike it) taken out, 2 or more"
        )
    if why:
        raise ValueError(
            f"noise: quiet holds a line at pixel {where[pixel]} of counts (wl[{where[pixel]}]): {why}, and g takes its "
            "change for noise: choose for quiet a stretch without such a line (a line's wing that all the spectra hold "
            "alike does no harm)"
        )
    return (int(where[pixel]), changes, wing) if wing is not None and wing >= 3.0 else None


def _wing_words(wing, g):
    """noise's note on quiet on a line's wing that changes from shot to shot (wing, from `_verdict`), g read there."""
    pixel, changes, ratio = wing
    return (
        f"noise: quiet lies on a line's wing at pixel {pixel} of counts (wl[{pixel}]): {changes}; the values g is read "
        f"from give g {ratio:.1f} times what they give with a smooth change across quiet taken out (a straight line "
        "through them: a wing's change, its widening too, which the shapes of the spectra's sum fit ill), 3 or more "
        f"(right stretches beside a line's wing that changes: under 3), and g ({g:.3g}) holds that change: read g on a "
        "second stretch farther from the line, and take the one without it"
    )


def _dark(y, quiet, step):
    """(bad, dim): the counts at or below 0 (0 only off a lattice); in quiet, refused where a spectrum's level stands
    within 3 standard errors of 0, and dim where within 3 times its pixels' scatter: (spectrum, that level, its
    pixels at or below 0, quiet's pixels, the first such count's words) for noise's note; else None."""
    bad = (y < 0.0) | ((y == 0.0) & (step == 0.0))
    inside = bad & quiet[:, None]
    if not inside.any():
        return bad, None
    q = y[quiet]
    i, k = np.unravel_index(np.argmax(inside), y.shape)
    head = f"counts[{i}, {k}] is {y[i, k]:g} ({bad.sum()} of {y.size} are {'below 0' if step else '0 or below'})"
    with np.errstate(divide="ignore", invalid="ignore"):
        scatter = np.sqrt(np.mean(np.diff(q, 2, axis=0) ** 2, axis=0) / 6.0) if len(q) > 2 else np.zeros(q.shape[1])
        level = q.mean(axis=0) / scatter  # in its pixels' scatter (independent pixels: 6 times a pixel's variance)
    held = inside.any(axis=0)
    dark = held & ~(level * np.sqrt(len(q)) >= 3.0)  # within 3 standard errors of 0, or below it (NaN: no scatter)
    if dark.any():
        s = int(np.argmax(dark))
        raise ValueError(
            f"noise: {head}, in quiet ({inside.sum()} of its {q.size}): raw counts, counted from the detector's "
            f"zero, stand above 0 where light falls, and quiet's level in spectrum {s} stands "
            f"{level[s] * np.sqrt(len(q)):.1f} times its standard error from 0, less than 3: no light to read g from, "
            "where g is read from how the spectra's light scatters: choose for quiet a stretch that sees light (for "
            "counts less a background, give noise the raw counts, and take sigma_i^2 = g y_i + r^2 with the read "
            "noise r)"
        )
    dim = held & (level < 3.0)
    if not dim.any():
        return bad, None
    s = int(np.argmax(dim))
    return bad, (s, float(level[s]), int(inside[:, s].sum()), len(q), head)


def _below(sigma, y, bad, g, step):
    """sigma at the counts at or below 0 (bad), in place: noise's Returns (r^2 their read noise), no less than the
    least sigma of the spectrum's other counts."""
    light = np.maximum(median_filter(y, size=(min(3, len(y)), 1), mode="nearest"), 0.0)
    for s in np.flatnonzero(bad.any(axis=0)):
        at = bad[:, s]
        largest = np.max(np.abs(y[at, s]))
        read = largest * np.sqrt(np.mean((y[at, s] / largest) ** 2)) if largest > 0.0 else 0.0  # (no overflow)
        least = np.min(sigma[~at, s]) if not at.all() else 0.0
        shot = np.sqrt(g) * np.sqrt(light[at, s] + step * (step / (12.0 * g)))
        sigma[at, s] = np.maximum(np.hypot(shot, read), least)


def _dim_words(dim, g):
    """noise's note on quiet's level within 3 times its pixels' scatter of 0 (dim, from `_dark`), g read there."""
    s, level, below, pixels, head = dim
    return (
        f"noise: quiet's level in spectrum {s} stands {level:.1f} times its pixels' scatter above 0, less than 3, with "
        f"{below} of its {pixels} pixels at or below 0 ({head}), where raw counts of shot noise alone stand "
        "sqrt(photoelectrons) times their noise above 0 (4.5 or more from 20 photoelectrons) and none below it: a "
        "background taken off (the software's, a running low percentile, say), or read noise beyond the shot noise, "
        f"holds that scatter, and g ({g:.3g}) reads it as shot noise, many times the truth where it is: give noise the "
        "raw counts, exported without a background taken off (take it off y after noise: sigma holds for it), and "
        "choose for quiet a stretch that sees more light, 3 times its scatter or more"
    )


def _lattice(q):
    """`_step` of quiet's counts q, but 1 for whole counts whose gaps are not all whole multiples of the least."""
    step = _step(q)
    if step > 1.0:
        gaps = np.diff(np.unique(q))
        if not np.all(np.abs(gaps / step - np.rint(gaps / step)) < 1e-6):
            return 1.0
    return step


def _clipped(y, q):
    """Refuses a spectrum at a converter's full scale (2^n - 1, its highest count) at a quarter of quiet's pixels q
    or more (2 at least): a shot clipped by the detector (noise alone puts a few there)."""
    top = y.max(axis=0)
    at = np.sum(q == top, axis=0) * np.isin(top, _FULL_SCALE)
    if np.any(at >= max(2.0, len(q) / 4.0)):
        s = int(np.argmax(at))
        raise ValueError(
            f"noise: spectrum {s} stands at {top[s]:g}, the full scale of a {int(np.log2(top[s] + 1.0))}-bit "
            f"converter, at {at[s]} of quiet's {len(q)} pixels: a shot clipped by the detector (saturated), whose "
            "counts there are not its light: leave that shot out of counts (or record it with less light)"
        )


def _said(y, q, a, j, k, pixels, rounding, g, level):
    """noise's warnings where the evidence is statistical (a dark frame, unlike g, a smoothed export). y: all counts;
    q, a and g: quiet's counts, their light and g over sums of `pixels`, each over `level`."""
    said = []
    lineless = _lineless(y, a, g * level)
    if lineless is not None:
        s, held, share = lineless
        said.append(
            f"noise: spectrum {s} holds {held:.2f} times the lines its light gives the others' (its light over quiet "
            f"{share:.2g} times theirs), less than a fifth: a dark frame, or a shot that made no plasma, given as a "
            "shot? Give noise the shots of the sample alone"
        )
    # (one cause named; where shot noise's variance is a step^2 or more; quiet's first 20,000 pixels tell gains apart)
    bright = g * a.min() >= 12.0 * rounding
    gains = _gains(q[:20_000], a, rounding, g) if q.shape[1] > 2 and lineless is None and bright else None
    if gains is not None and gains[1] >= gains[2]:
        ratio, chi, bound = gains
        s = int(np.argmax(np.abs(np.log(np.abs(ratio)))))
        others = np.delete(ratio, s)
        said.append(
            f"noise: the spectra read unlike g: spectrum {s} g {max(ratio[s], 0.0):.2f} times theirs together, the "
            f"others {others.min():.2f} to {others.max():.2f}, {chi:.0f} times their spread "
            f"(chi2; noise alone, {bound:.0f} once in 100,000): spectra recorded at other gains, a dark frame, or a "
            "mean of spectra among them? Give noise spectra recorded alike (a call for each gain)"
        )
    if pixels >= 4:
        one = _values(q[:10_000], a, j, k, 1, rounding)  # (quiet's first 10,000 pixels tell a twentieth)
        single = _read(one[0] ** 2, one[1], one[2], 1)[1]
        if single < g / 20.0:
            said.append(
                f"noise: g read pixel by pixel is {single / g:.3f} times that over sums of width {pixels} pixels, "
                "less than a twentieth (independent pixels: 1 within their spread; the guide's detector, 0.25): "
                "neighbouring pixels share their noise over several, as counts smoothed in the export do (a boxcar "
                "of a few pixels)? Export the counts unsmoothed: section 6's instrument and the fit hold for them"
            )
    return said


def noise(counts, quiet, width=4):
    """The noise of raw counts as a line sees it, sigma_i = sqrt(g y_i), with g read from the spectra themselves.

    g, a count's variance per count (counts per photoelectron), is read over `quiet` from how each spectrum differs
    from the next, each scaled to the other's light: the lines they share cancel (Notes).

    Parameters
    ----------
    counts : array_like of float, shape (pixels,) or (pixels, spectra)
        Raw counts, finite, counted from the detector's zero (a dark frame's mean taken off): a column for each
        spectrum of one sample. Counts at or below 0 outside quiet do not move g.
    quiet : array_like of bool, shape (pixels,)
        Consecutive pixels that see light, without lines (a few weak ones at most), where g is read: 3 width + 10 or
        more (13 for one spectrum; a hundred tell strays more surely).
    width : int, optional
        A line's FWHM in pixels, a whole number from 1 (4.0 is 4). One spectrum is read pixel by pixel (printed).

    Returns
    -------
    sigma : ndarray of float, counts' shape
        Each count's 1-sigma noise, sqrt(g y_i + h^2 / 12), finite, above 0, h the step of counts on a lattice (whole
        counts: 1), else 0. At a count below 0 (or 0 off a lattice), sqrt(g l_i + h^2 / 12 + r^2), no less than its
        spectrum's least other sigma: l_i the median of it and its neighbours (0 where below), r^2 the mean square of
        its spectrum's counts at or below 0 (their read noise).
    g : float
        Finite and above 0. Counts k times as large give g and sigma k times as large.

    Raises
    ------
    ValueError
        counts not finite numbers of one or two dimensions, or at or below 0 in quiet where a spectrum's level there
        stands within 3 standard errors of 0 (no light: counts less a baseline, or dark pixels); quiet not a mask of
        counts' pixels, or under 3 width + 10 of them; width not a whole number from 1.
    ValueError
        A shot at a converter's full scale over a quarter of quiet or more; a spectrum given twice or made of the
        others; a line in quiet: its top 50 times a spectrum's noise or more, or, its change from shot to shot found
        by an F test, its shapes (the spectra's sum, slope and curvature) lift g 3 times or more, or the values kept
        give g 2.5 times what they give without them (2 times, a smooth change out too, where its top stands 15 or
        more); a cosmic ray that leaves under 6 values; no g (the spectra differ by their rounding alone).

    Warns
    -----
    UserWarning
        Quiet's level within 3 times its pixels' scatter of 0, with counts at or below 0 there (a background taken
        off, or read noise, which g reads as shot noise); quiet on a changing line's wing: the values give g 3 times
        or more what they give with a straight line through them out; a spectrum with under a fifth of the lines its
        light gives the others' (a dark frame?); spectra that read unlike g beyond what noise gives once in 100,000;
        g pixel by pixel under a twentieth of that over `width` (counts smoothed).

    Assumptions
    -----------
    Rates over right quiet stretches drawn in 10 cases as users have them (g 0.005 to 25, 1 to 50 spectra, Poisson
    or whole counts, up a changing wing too, measured plant spectra): no check refused or warned in 4,000 draws of
    each; up a changing wing, 9 in 24,000 more.

    - Raw counts from the detector's zero: a pedestal left in reads g low (not checked): take a dark frame's mean
      off (its scatter r not small: sigma_i^2 = g y_i + r^2). Counts less a background read g many times the truth:
      warned where quiet is dim (above), else not checked: give the raw counts.
    - Counts not divided by a response (not checked: read g on a second stretch) nor smoothed (warned).
    - Spectra of one sample recorded alike: refused or warned (above); unlike g from three spectra, and only where
      whole counts hold g y of 1 or more. One spectrum: docs, section 5.
    - Quiet without a changing line: refused or warned (above), from two spectra; some wings that widen from shot
      to shot pass (Na I 818/819's: 49 of 900 draws silent, g 3 to 6.9 times the truth): read g on a second stretch
      farther from any line.
    - No saturated pixel in quiet: a few not checked.
    - width near a line's FWHM: not checked; read with width=1 too: where pixels are independent, g comes out as large.

    See Also
    --------
    docs/fitting-a-measured-spectrum-explained.md : section 5, how g is read and what each check measured.

    Notes
    -----
    Each value z (a pair's second difference of sums over `width` pixels) squared is g v + r times a chi2 of one
    degree of freedom where noise alone: v the same sums of each pixel's light, r the rounding's. g starts at the mean
    of every z^2 / v over 0.9733 (chi2's mean below 9), or, where a stray lifts that, at 4 times the mean of each
    pair's but its 3 width largest over chi2's mean below that share; then g is the mean of (z^2 / 0.9733 - r) / v
    over the values below 9 (g v + r) and not within 2 widths of one of 12.25 or more, weighed by (v / (g v + r))^2,
    until a step leaves out nothing more.
    """
    need = "raw counts, finite and above 0 (for counts less a background, take sigma_i^2 = g y_i + r^2 from the "
    need += "raw counts y_i and the read noise r), one column for each spectrum"
    try:
        counts = floats("noise", "counts", counts, need, [(None,), (None, None)])
    except ValueError:  # in the words of raw counts, finite and above 0, where every finite count is above 0
        with np.errstate(invalid="ignore"):
            try:
                lit = not np.any(np.asarray(counts, dtype=float) <= 0.0)
            except (ValueError, TypeError):  # not numbers, or lists of unequal lengths: floats' words
                lit = True
        if lit:  # (else the first count that is not finite, not a count at or below 0, which noise takes)
            floats("noise", "counts", counts, need, [(None,), (None, None)], above=0.0)
        raise
    try:
        quiet, given = np.asarray(quiet), None
    except ValueError:  # lists of unequal lengths
        quiet, given = np.asarray(None), "lists of unequal lengths"
    if quiet.dtype != bool or quiet.shape != counts.shape[:1]:
        given = given or f"{quiet.shape} ({quiet.dtype})"
        raise ValueError(
            f"noise: counts has shape {counts.shape} and quiet {given}: counts holds a column "
            "for each spectrum of one sample, and quiet is a boolean mask of their pixels"
        )
    pixels = whole(width)
    if pixels is None:
        raise ValueError(
            f"noise: width is {reprlib.repr(width)}: sums over a whole number of pixels, 1 or more (a line's FWHM)"
        )
    y = counts.reshape(len(counts), -1)
    q = y[quiet]
    step = _lattice(q)  # whole counts: 1
    bad, dim = _dark(y, quiet, step)
    _clipped(y, q)
    m = q.shape[1]
    pixels = pixels if m > 1 else 1  # one spectrum: pixel by pixel
    if len(q) < 3 * pixels + 10:
        raise ValueError(
            f"noise: quiet holds {len(q)} pixels and width is {reprlib.repr(width)}: "
            + ("sums over a whole number of pixels, 1 or more, need 3 width + 10" if m > 1 else "one spectrum needs 13")
            + " pixels or more in quiet"
        )
    level = np.ldexp(1.0, np.frexp(np.median(q))[1])  # a power of 2: q / level is exact, and near 1
    with np.errstate(divide="ignore", over="ignore", invalid="ignore"):  # a count 1e300 times the others: a stray
        q, rounding = q / level, (step / level) ** 2 / 12.0
        d = np.diff(q, 2, axis=0)  # each spectrum's scatter, pixel by pixel: an offset cancels
        products = d.T @ d
        s = np.nan_to_num(products / np.diag(products)[:, None])  # s[j, k]: the multiple of j's nearest k's
        # k less that multiple of j, from the products: pixel by pixel only where it could be a millionth of k
        residual = np.diag(products)[None, :] - 2.0 * s * products + s**2 * np.diag(products)[:, None]
        bound = 1e-12 * np.sum(q[1:-1] ** 2, axis=0)[None, :] + 1e-8 * np.abs(np.diag(products))[None, :]
        copy = np.zeros((m, m), dtype=bool)
        for j in np.flatnonzero(np.any(np.triu(~(residual > bound), 1), axis=1)):  # (NaN: compared too)
            copy[j] = np.all(np.abs(d - s[j] * d[:, j : j + 1]) <= 1e-6 * q[1:-1], axis=0)
        same = np.argwhere(np.triu(copy, 1))  # k's that multiple to a millionth of its counts: no noise
        if same.size:  # (a line the spectra share, however strong, is no copy: their noise differs)
            raise ValueError(
                f"noise: spectra {same[0][0]} and {same[0][1]} differ over quiet by less than a millionth of their "
                "counts, beyond a scale and an offset: one spectrum given twice (or scaled, or shifted), where noise "
                "reads how recordings differ: give each recording once in counts"
            )
        made = _made_of(d, q, products)
        if made is not None:
            weights = ", ".join(f"{w:.3g}" for w in made[1])
            raise ValueError(
                f"noise: spectrum {made[0]} is a weighted sum of the others over quiet (by {weights}), to a millionth "
                "of its counts: their mean or sum that the software writes beside them, where noise reads how "
                "recordings differ: give each recording once, and leave out what is made of them"
            )
        a, j = q.mean(axis=0), np.arange(m if m > 2 else 1)  # each spectrum's light, and each pair's first
        k = (j + 1) % m  # and the next: a stray of one spectrum shows, whole, in its own two pairs only
        light = _light(q, a)  # (once: each check reads it)
        values = _values(q, a, j, k, pixels, rounding, light)
        second, v, r = values
        s2 = second**2
        keep, g = _read(s2, v, r, pixels)
        where = np.flatnonzero(quiet)  # counts' pixel of each of q's rows
        rises = _rises(q, a, g, rounding, light) if m > 1 and 0.0 < g < np.inf else None  # and the rays
        line = _line(q, a, j, k, values, keep, pixels, g, rounding, rises[1], light) if rises is not None else None
        wing = _verdict(line, m, pixels, where) if line is not None else None  # (Notes)
        if pixels > 1 and rises is not None:  # (pixel by pixel a ray shows in 3 values, which the cut leaves out)
            zone, kept, row, spectrum, height = _spikes(rises, j, k, keep, pixels)
            free = int(np.sum(~zone))
            if free < 6:  # from 6 values g is 3 times the truth or more in 3 % of draws, from 4 in 4 %
                raise ValueError(
                    f"noise: counts[{where[row]}, {spectrum}] rises {height:.0f} times the scatter of quiet's pixels "
                    "above its neighbours, a stray of one pixel (a cosmic ray?): left out with every sum that holds it "
                    f"and 2 widths either side, it leaves {free} of quiet's {zone.size} second differences to read g "
                    f"from, where 6 or more are needed; give quiet {max(10 * pixels + 6, len(q) + 6 - free)} pixels or "
                    f"more around it, or a stretch without pixel {where[row]}"
                )
            if kept:  # the cut kept what it reaches, from a g it lifted: left out now, and the cut run from the rest
                keep, g = _cut(s2, v, r, ~zone, _mean(s2, v, r, ~zone, g), pixels)
        said = _said(y, q, a, j, k, pixels, rounding, g, level) if m > 1 and 0.0 < g < np.inf else []
        g *= level
    if not 0.0 < g < np.inf:
        what = "the spectra do not differ" if m > 1 else "the spectrum does not scatter"
        what = what if g == 0.0 else "every value lies within 2 widths of one a float cannot square (a count of 1e300?)"
        if step and not g > 0.0:
            what = f"they differ by no more than their rounding to whole counts (of {step:g}) gives: quiet is too dark"
        raise ValueError(f"noise: counts give no g over the {len(q)} pixels of quiet: {what}")
    if wing is not None:
        said.insert(0, _wing_words(wing, g))
    if dim is not None:  # (first: what g is read from)
        said.insert(0, _dim_words(dim, g))
    for words in said:
        warnings.warn(words, UserWarning, stacklevel=2)
    if m == 1:
        print(f"noise: one spectrum: g {g:.3g} read from its own scatter, pixel by pixel (section 5: what it tells)")
    sigma = np.sqrt(g) * np.sqrt(np.maximum(y, 0.0) + step * (step / (12.0 * g)))  # (each factor apart: no overflow)
    if bad.any():
        _below(sigma, y, bad, g, step)
    return sigma.reshape(counts.shape), g
