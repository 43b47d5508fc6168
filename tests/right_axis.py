"""Right inputs of the axis's helpers (python/corvane_measured/axis.py), over the range users have: `ascending` on
echelle orders exported to 3 to 6 decimals (a quarter of the joins two orders meeting on one wavelength, which repeats)
and on broadband axes of 2 to 4 decimals that step back once and jump twice, as the plant spectra's does (rounded, yet
within a tenth of a pixel); `air_to_vacuum` on the axes of deep-UV and broadband spectrometers calibrated in air;
`peak_centre` on single Voigt lines of whole counts (g 0.01 to 10, baselines of 0, 1 and 0 to 300 counts, 12- to 16-bit
converters); and `recalibrate` on the soil (T 5,000 to 20,000 K, n_e 1e21 to 1e24 m^-3) around the guide's known lines
and those of the windows users fit besides, and on a steel's Fe window, through Gaussian to half Lorentzian instruments
on pixels of 0.005 to 0.15 nm, 1 to 20 shots of whole counts summed, on a vacuum axis off by up to 0.3 pixel. Known
lines are those that stand alone at the draw's plasma and are not self-absorbed by half or more, as a user chooses them.
No helper may refuse or warn, and each must give the truth within the bound it promises.

The rates the docstrings state: on 2026-12-16, load average 6.0 to 7.8, 162 s,

    PYTHONPATH=python:build/dev python3 bench/bench_false_alarms.py --draws 2000 --jobs 2 axis

gave every case silent in 2,000 draws but the soil's, refused in 1 (seed 1623: lines 1.1 pixels a FWHM, one every
few pixels on a dark baseline, where no 7 pixels show the noise alone; `peak_centre`, "not told from the noise").
Since `peak_centre` refuses a centre beyond the pixels it searched and `recalibrate` warns of neighbouring offsets
no calibration gives, on 2026-12-16 at 14:38 UTC, load average 34.7 to 37.4, 52.5 s (with line_checks),

    PYTHONPATH=python:build/dev python3 bench/bench_false_alarms.py --draws 1000 --jobs 2 axis line_checks

gave every case silent in 1,000 draws. Since `ascending` and `recalibrate` refuse pixel numbers and name wavelengths
rounded into repeats, on 2026-12-16 at 20:34 UTC, load average 6.1 to 6.6, 56.0 s,

    PYTHONPATH=python python3 bench/bench_false_alarms.py --draws 2000 --jobs 3 axis

gave every case silent in 2,000 draws, the two of `ascending` new among them, but the soil's, refused in 1 (seed
1623, as before).
"""

import contextlib
import io

import numpy as np
from scipy.special import voigt_profile

import _corvane
import truth
from corvane_measured import RATIOS, air_to_vacuum, ascending, peak_centre, recalibrate
from corvane_measured.checks import _voigt_fwhm
from promises import printed_by

SEEDS = 2

# Strong lines of the demo database (vacuum nm): the guide's known lines, those of tests/truth.py, and those of the
# windows users fit besides: Ca II H and K, a steel's Fe at 370-377 and 430-440 nm, Mg I b, Na D.
KNOWN = {
    "Si I 250.765": 250.765221, "Si I 251.687": 251.686936, "Si I 252.927": 252.926825, "Fe II 275.655": 275.655149,
    "Mg I 278.065": 278.065435, "Mg II 279.160": 279.160002, "Mg II 279.635": 279.635218, "Mg II 280.353": 280.353093,
    "Mg I 285.296": 285.296414, "Si I 288.242": 288.242228, "Fe I 386.101": 386.100544, "Fe I 389.676": 389.675975,
    "Si I 390.663": 390.662732, "Fe I 392.903": 392.903216, "Ca II 393.478": 393.477665, "Al I 394.512": 394.512235,
    "Al I 396.264": 396.264102, "Ca II 396.959": 396.959174, "Fe I 373.593": 373.592596, "Fe I 375.055": 375.055075,
    "Fe I 376.661": 376.660692, "Fe I 438.478": 438.477561, "Mg I 517.413": 517.412512, "Mg I 518.505": 518.504793,
    "Na I 589.158": 589.158231, "Na I 589.756": 589.755791,
}  # fmt: skip
EXACT, DEEP = 5e-15, 2e-11  # air_to_vacuum's promise: of the exact inverse, from 185 nm; from 164 nm
CENTRE = 0.3  # pixels: within which recalibrate puts each known line on its wavelength, and peak_centre finds it


def deep_uv(seed):
    """A deep-UV or broadband spectrometer's axis, from 165 to 200 nm up to 300 to 1100 nm in 1024 to 4096 pixels,
    its dispersion changing by up to 20 % along it, recorded in air: air_to_vacuum gives the vacuum axis back."""
    rng = np.random.default_rng(seed)
    start, stop, pixels = rng.uniform(165.0, 200.0), rng.uniform(300.0, 1100.0), int(rng.integers(1024, 4097))
    t = np.linspace(0.0, 1.0, pixels)
    bend = rng.uniform(-0.1, 0.1)
    vacuum = start + (stop - start) * (t + bend * (t**2 - t))
    found = air_to_vacuum(truth.to_air(vacuum))
    assert np.all(np.abs(found - vacuum) <= np.where(vacuum >= 185.0, EXACT, DEEP) * vacuum)


def plasma(rng):
    """A plasma over the range users have: T 5,000 to 20,000 K (uniform), n_e 1e21 to 1e24 m^-3 (log-uniform), 0.2 mm
    long."""
    return rng.uniform(5000.0, 20000.0), float(np.exp(rng.uniform(np.log(1e21), np.log(1e24)))), 2e-4


def instrument(rng, fwhm):
    """An instrument of that FWHM (nm): its Gaussian sigma and Lorentzian HWHM, the Lorentzian 0 to half of it."""
    f_l = rng.uniform(0.0, 0.5) * fwhm
    f_g = np.sqrt((fwhm - 0.5346 * f_l) ** 2 - 0.2166 * f_l**2)
    return f_g / (2.0 * np.sqrt(2.0 * np.log(2.0))), 0.5 * f_l


def seen(lines, sigma, gamma):
    """The lines of the module's get_lines (ion, vacuum nm, strength, the plasma's FWHM, ...) as the instrument draws
    them: wavelengths, strengths, and each one's Lorentzian HWHM, the instrument's with half the plasma's FWHM
    added (a Lorentzian's wings, the widest a Voigt of that FWHM has)."""
    wl, strength, width = (np.array([line[k] for line in lines], dtype=float) for k in (1, 2, 3))
    return wl, strength, gamma + 0.5 * width


def fwhm_of(lines, nm, sigma, gamma):
    """The FWHM (nm) of the line at nm through that instrument, at its plasma (`seen`)."""
    wl, _, hwhm = seen(lines, sigma, gamma)
    return _voigt_fwhm(sigma, hwhm[np.argmin(np.abs(wl - nm))])


def thinly(ratios, drawn, instrument, x):
    """The spectrum of that plasma through that instrument on x, as it would be without self-absorption: that of a
    plasma 1,000 times thinner, 1,000 times as bright."""
    T, n_e, length = drawn
    return 1e3 * instrument.calculate_spectrum(x, _corvane.LTEModel(ratios, T, n_e, 1e-3 * length))


# The most by which self-absorption may lower a known line's top: a thicker line's top flattens to a plateau, which
# the guide's known lines are not (choose lines neither self-absorbed nor blended).
THICK = 0.5


def thick(light, thin, x, nm):
    """How much self-absorption lowers the top of the line at nm: 1 less the spectrum over its optically thin
    limit at the line's pixel."""
    k = np.argmin(np.abs(x - nm))
    return 1.0 - light[k] / thin[k]


def isolated(lines, nm, sigma, gamma, pixel):
    """Whether the line at nm stands alone at its plasma through that instrument: the other lines (`seen`) add less
    than 2 % of its own top anywhere within 6 pixels and 2 FWHM of it."""
    wl, strength, hwhm = seen(lines, sigma, gamma)
    own = np.flatnonzero(np.abs(wl - nm) < 1e-6)
    if not own.size:
        return False
    j, others = own[0], np.abs(wl - nm) >= 1e-6
    reach = max(6.0 * pixel, 2.0 * _voigt_fwhm(sigma, hwhm[j]))
    at = nm + np.linspace(-reach, reach, 41)
    added = strength[others, None] * voigt_profile(at[None, :] - wl[others, None], sigma, hwhm[others, None])
    return added.sum(axis=0).max(initial=0.0) < 0.02 * strength[j] * voigt_profile(0.0, sigma, hwhm[j])


def recorded(rng, lines):
    """Whole counts of the light `lines` (counts without a baseline, over each pixel) as a detector records it, summed
    over 1 to 20 shots whose light changes by 5 to 30 %: a 12-, 14- or 16-bit converter, g 0.01 to 10 counts a
    photoelectron (log-uniform); the brightest pixel of the brightest shot at 90 % of full scale (a quarter of the
    draws) or at 1 to 90 % (log-uniform), and 5 times its noise or more below full scale; on a baseline of 0 counts,
    of 1 count (a dark one), or of 0 to 300 counts, at most half that pixel's. Returns the summed counts, their mean,
    the noise of the mean (sqrt(g y), and 1/12 count^2 of rounding a shot) and the summed baseline."""
    bits, g = int(rng.choice([12, 14, 16])), float(np.exp(rng.uniform(np.log(0.01), np.log(10.0))))
    shots, change = int(rng.integers(1, 21)), rng.uniform(0.05, 0.3)
    light = 1.0 + rng.uniform(-change, change, shots)
    full = 2.0**bits - 1.0
    most = min(0.9, (0.5 * (np.sqrt(25.0 * g + 4.0 * full) - 5.0 * np.sqrt(g))) ** 2 / full)  # top + 5 noise <= full
    top = full * (most if rng.random() < 0.25 else np.exp(rng.uniform(np.log(0.01), np.log(most))))
    level = [0.0, 1.0, rng.uniform(0.0, min(300.0, 0.5 * top))][int(rng.integers(3))]
    mean = level + lines * ((top / light.max() - level) / lines.max())
    counts = truth.whole_counts(np.outer(mean, light), g, rng, bits=bits).sum(axis=1)
    total = mean * light.sum()
    return counts, total, np.sqrt(g * total + shots / 12.0), level * light.sum()


def soil(seed):
    """The soil at a plasma over the range users have (`plasma`) through an instrument of FWHM 0.02 to 0.5 nm, 1 to 8
    pixels a FWHM, on pixels of 0.005 to 0.15 nm, over 300 pixels or 12 nm around a known line; recorded as a
    converter records it (`recorded`) on the vacuum axis off by up to 0.3 pixel (a shift and a tilt); recalibrated
    on the known lines that stand alone at that plasma (`isolated`) and 50 noise high or more there. Each known line
    must then peak at its wavelength to CENTRE pixels, or 0.04 of its FWHM where that is more (the noise moves the
    top of a line many pixels wide that far)."""
    rng = np.random.default_rng(seed)
    while True:
        pixel = np.exp(rng.uniform(np.log(0.005), np.log(0.15)))
        fwhm = pixel * rng.uniform(max(1.0, 0.02 / pixel), min(8.0, 0.5 / pixel))
        sigma, gamma = instrument(rng, fwhm)
        middle = rng.choice(list(KNOWN.values())) + rng.uniform(-3.0, 3.0)
        span = max(12.0, 300 * pixel)
        x = middle - 0.5 * span + pixel * np.arange(int(span / pixel))
        drawn = plasma(rng)
        model, light = _corvane.LTEModel(RATIOS, *drawn), _corvane.GenericSpectrometer(sigma, gamma)
        lines = model.get_lines(x)
        light, thin = light.calculate_spectrum(x, model), thinly(RATIOS, drawn, light, x)
        counts, mean, noise, level = recorded(rng, light)
        known = {}
        for name, nm in KNOWN.items():
            if not x[10] < nm < x[-10] or not isolated(lines, nm, sigma, gamma, pixel):
                continue
            if not thick(light, thin, x, nm) < THICK:
                continue
            k = np.argmin(np.abs(x - nm))
            top = k - 2 + np.argmax(mean[max(k - 2, 0) : k + 3])
            if mean[top] - level >= 50.0 * noise[top]:
                known[name] = nm
        if known:
            break
    offset = pixel * (rng.uniform(-0.15, 0.15) + rng.uniform(-0.15, 0.15) * np.linspace(-1.0, 1.0, x.size))
    with contextlib.redirect_stdout(io.StringIO()):
        found = recalibrate(x + offset, counts, known)
    off, wide = [], []  # pixels
    for nm in known.values():
        k = np.argmin(np.abs(x - nm))
        off.append((found[k] - x[k]) / pixel)
        wide.append(fwhm_of(lines, nm, sigma, gamma) / pixel)
        assert abs(off[-1]) < max(CENTRE, 0.04 * wide[-1]), (off[-1], wide[-1])
    return max(zip(np.abs(off), wide))  # the worst line's offset and FWHM, in pixels


def whole_counts(seed, told=(50.0, 500.0), within=CENTRE, per_fwhm=(1.0, 8.0)):
    """One line of whole counts, as a detector's converter gives them (`truth.whole_counts`, g 0.01 to 10 counts a
    photoelectron, log-uniform), on a baseline of 0 counts, of 1 count (a dark one) or of 0 to 300 counts, `told`
    (50 to 500) times the noise at its top high (log-uniform), its top at most 90 % of the full scale of a 12-, 14-
    or 16-bit converter and 5 times its noise below it (g and the converter drawn again until it is), a Voigt
    profile of `per_fwhm` (1 to 8) pixels a FWHM, looked for from up to 0.3 pixel off: its centre to `within`
    pixels, and no flat top taken for a clipped one."""
    rng = np.random.default_rng(seed)
    per_fwhm, told = rng.uniform(*per_fwhm), np.exp(rng.uniform(*np.log(told)))
    level = [0.0, 1.0, rng.uniform(0.0, 300.0)][int(rng.integers(3))]
    while True:
        g, full = np.exp(rng.uniform(np.log(0.01), np.log(10.0))), 2.0 ** int(rng.choice([12, 14, 16])) - 1.0
        variance = g * level + 1.0 / 12.0  # at the baseline, rounding to whole counts too
        height = 0.5 * (told**2 * g + np.sqrt(told**4 * g**2 + 4.0 * told**2 * variance))  # told sqrt(g y + 1/12)
        if level + height <= 0.9 * full and level + height + 5.0 * np.sqrt(g * (level + height)) <= full:
            break
    sigma, gamma = instrument(rng, per_fwhm)  # in pixels
    pixel = np.arange(300.0)
    place = rng.uniform(100.0, 200.0)
    mean = level + height * voigt_profile(pixel - place, sigma, gamma) / voigt_profile(0.0, sigma, gamma)
    y = truth.whole_counts(mean, g, rng, bits=int(np.log2(full + 1.0)))
    wl = 400.0 + 0.01 * pixel
    found = peak_centre(wl, y, 400.0 + 0.01 * (place + rng.uniform(-0.3, 0.3)))
    assert abs(found - (400.0 + 0.01 * place)) < 0.01 * within, ((found - 400.0) / 0.01 - place, per_fwhm, told)


def weak(seed):
    """A line of whole counts 15 to 50 times the noise at its top high (`whole_counts`): where a top of few steps
    of noise lands on one value at 3 pixels most often. Its centre to 1.5 pixels (the noise moves it that far)."""
    whole_counts(seed, (15.0, 50.0), 1.5)


def tied(seed):
    """A weak line of whole counts, 30 to 50 times the noise at its top high, 8 to 12 pixels a FWHM
    (`whole_counts`): its top spans several pixels within a few counts of noise, where ties of whole counts come
    often and mean nothing. Its centre to 1.5 pixels."""
    whole_counts(seed, (30.0, 50.0), 1.5, (8.0, 12.0))


# A steel: iron, and a little of the soil's other elements.
STEEL = {"Fe": 0.95, "Si": 0.01, "Al": 0.005, "Ca": 0.002, "Mg": 0.002, "Na": 0.001, "K": 0.001}


def steel(seed):
    """A steel's Fe window, 430 to 440 nm, where lines fill every pixel, through a wide instrument (FWHM 0.35 to 0.45
    nm, Gaussian to half Lorentzian) on pixels of 0.005 to 0.15 nm, at a plasma over the range users have
    (`plasma`); recorded as a converter records it (`recorded`, its 1 to 20 shots summed) on the axis off by up to
    0.3 pixel; recalibrated on its strongest Fe line that stands alone as the guide says (`by_the_guide`: Fe I
    438.478, or where that is a blend or Fe II leads, another), 40 noise high or more (the converter drawn again
    until it is). recalibrate puts that line on its wavelength to CENTRE pixels or 0.04 of its FWHM."""
    rng = np.random.default_rng(seed)
    while True:
        fwhm = rng.uniform(0.35, 0.45)
        sigma, gamma = instrument(rng, fwhm)
        pixel = np.exp(rng.uniform(np.log(0.005), np.log(0.15)))
        x, drawn = np.arange(430.0, 440.0, pixel), plasma(rng)
        model, light = _corvane.LTEModel(STEEL, *drawn), _corvane.GenericSpectrometer(sigma, gamma)
        lines = model.get_lines(x)
        light, thin = light.calculate_spectrum(x, model), thinly(STEEL, drawn, light, x)
        alone = [
            line[:2]
            for line in lines
            if line[0].startswith("Fe ")
            and isolated(lines, line[1], sigma, gamma, pixel)
            and thick(light, thin, x, line[1]) < THICK
        ]
        if alone:
            break
    ion, nm = max(alone, key=lambda line: light[np.argmin(np.abs(x - line[1]))])
    k = int(np.argmin(np.abs(x - nm)))
    while True:
        counts, mean, noise, level = recorded(rng, light)
        if mean[k] - level >= 40.0 * noise[k]:
            break
    offset = pixel * (rng.uniform(-0.15, 0.15) + rng.uniform(-0.15, 0.15) * np.linspace(-1.0, 1.0, x.size))
    with contextlib.redirect_stdout(io.StringIO()):
        found = recalibrate(x + offset, counts, {f"{ion} {nm:.3f}": nm})
    width = fwhm_of(lines, nm, sigma, gamma)
    assert abs(found[k] - x[k]) < max(CENTRE * pixel, 0.04 * width), ((found[k] - x[k]) / pixel, width / pixel)


def exported(rng, pixel, decimals):
    """How many decimals a right export writes wavelengths to on pixels of `pixel` nm: from the fewest that keep
    each within a tenth of a pixel of its own (0.01 nm on 0.084 nm pixels, 0.001 nm on 0.005 nm ones), within
    `decimals`, to the most."""
    fewest = max(int(np.ceil(-np.log10(0.2 * pixel))), decimals[0])
    return int(rng.integers(fewest, max(fewest, decimals[1]) + 1))


def joined(air, printed, joins):
    """ascending's axis (`air`, the pixels given numbered in the counts' first column) and what it printed, on an
    axis of `joins` joins at most: strictly ascending, each wavelength its pixel's own, none left out farther than
    a step from a pixel kept (the pixels' steps given)."""
    (kept, counts), said = printed
    number = counts[:, 0].astype(int)
    assert np.all(np.diff(kept) > 0.0) and np.array_equal(kept, air[number])
    assert kept[0] == air.min() and kept[-1] == air.max()
    steps = np.diff(air)
    assert np.all(np.diff(kept) <= 2.0 * steps.max()), np.diff(kept).max()
    assert int(said.split(" joins")[0]) <= joins, said


def echelle(seed):
    """An echelle spectrometer's orders as exported: 2 to 40 orders of 100 to 2,000 pixels of 0.005 to 0.05 nm
    (log-uniform), the dispersion changing by up to 10 % along each, each overlapping the next by 0.01 to 8
    pixels (log-uniform), or (a quarter of the joins) meeting it on one wavelength that both record, exported to
    3 to 6 decimals (`exported`): ascending puts them on one axis, silently."""
    rng = np.random.default_rng(seed)
    pixel, orders = np.exp(rng.uniform(np.log(0.005), np.log(0.05))), []
    start = rng.uniform(200.0, 800.0)
    for _ in range(int(rng.integers(2, 41))):
        t = np.linspace(0.0, 1.0, int(rng.integers(100, 2001)))
        own = pixel * rng.uniform(0.8, 1.2)
        if orders:
            meet = rng.random() < 0.25
            start = orders[-1][-1] - (0.0 if meet else own * np.exp(rng.uniform(np.log(0.01), np.log(8.0))))
        orders.append(start + own * (t.size - 1) * (t + rng.uniform(-0.05, 0.05) * (t**2 - t)))
    air = np.round(np.concatenate(orders), exported(rng, pixel, (3, 6)))
    counts = np.column_stack([np.arange(air.size), rng.uniform(0.0, 1e4, air.size)])
    joined(air, printed_by(ascending, air, counts), len(orders) - 1)


def broadband(seed):
    """A broadband spectrometer's axis as the plant spectra's export writes it: 2,000 to 7,200 pixels of 0.05 to
    0.15 nm from 190 to 400 nm, the dispersion changing by up to 20 % along it, stepping back once by 1 to 8
    pixels and jumping twice by 10 to 150 pixels with none between (three detectors end to end), to 2 to 4
    decimals (`exported`): ascending keeps all but the pixels of the step back's overlap, silently."""
    rng = np.random.default_rng(seed)
    pixel, pixels = np.exp(rng.uniform(np.log(0.05), np.log(0.15))), int(rng.integers(2000, 7201))
    t = np.linspace(0.0, 1.0, pixels)
    air = rng.uniform(190.0, 400.0) + pixel * (pixels - 1) * (t + rng.uniform(-0.1, 0.1) * (t**2 - t))
    where, jumps = rng.choice(np.arange(100, pixels - 100, 50), 3, replace=False), rng.uniform(10.0, 150.0, 2)
    air[where[0] :] -= pixel * rng.uniform(1.0, 8.0)
    air[where[1] :] += pixel * jumps[0]
    air[where[2] :] += pixel * jumps[1]
    air = np.round(air, exported(rng, pixel, (2, 4)))
    counts = np.column_stack([np.arange(air.size), rng.uniform(0.0, 4e4, air.size)])
    joined(air, printed_by(ascending, air, counts), 1)


CASES = {
    "ascending: an echelle's orders, 3 to 6 decimals": echelle,
    "ascending: a broadband axis that steps back once and jumps, 2 to 4 decimals": broadband,
    "air_to_vacuum: a deep-UV or broadband axis": deep_uv,
    "recalibrate: the soil": soil,
    "peak_centre: a line of whole counts": whole_counts,
    "peak_centre: a weak line of whole counts": weak,
    "peak_centre: a weak line of whole counts, 8 to 12 pixels a FWHM": tied,
    "recalibrate: a steel's Fe window through a wide instrument": steel,
}
