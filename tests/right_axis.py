"""Right inputs of the axis's helpers (python/corvane_measured/axis.py): `air_to_vacuum` on the axes of deep-UV and
broadband spectrometers calibrated in air, and `recalibrate` (by `peak_centre`) on the soil of tests/truth.py seen
through instruments of FWHM 0.02 to 0.5 nm, 1 to 8 pixels a FWHM, on a vacuum axis off by up to 0.3 pixel, in 2 to
5 shots whose light changes by 5 to 30 %, and on weak lines of whole counts. No helper may refuse or warn, and each
must give the truth within the bound it promises.

    PYTHONPATH=build/dev python3 bench/bench_false_alarms.py --draws 400 --jobs 2 axis
"""

import contextlib
import io

import numpy as np
from scipy.special import voigt_profile

import _corvane
import truth
from corvane_measured import RATIOS, air_to_vacuum, peak_centre, recalibrate

SEEDS = 2

# Strong lines of the demo database (vacuum nm): the guide's known lines, and those of tests/truth.py.
KNOWN = {
    "Si I 250.765": 250.765221, "Si I 251.687": 251.686936, "Si I 252.927": 252.926825, "Fe II 275.655": 275.655149,
    "Mg I 278.065": 278.065435, "Mg II 279.160": 279.160002, "Mg II 279.635": 279.635218, "Mg II 280.353": 280.353093,
    "Mg I 285.296": 285.296414, "Si I 288.242": 288.242228, "Fe I 386.101": 386.100544, "Fe I 389.676": 389.675975,
    "Si I 390.663": 390.662732, "Fe I 392.903": 392.903216, "Ca II 393.478": 393.477665, "Al I 394.512": 394.512235,
    "Al I 396.264": 396.264102,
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


def instrument(rng, fwhm):
    """An instrument of that FWHM (nm): its Gaussian sigma and Lorentzian HWHM, the Lorentzian 0 to half of it."""
    f_l = rng.uniform(0.0, 0.5) * fwhm
    f_g = np.sqrt((fwhm - 0.5346 * f_l) ** 2 - 0.2166 * f_l**2)
    return f_g / (2.0 * np.sqrt(2.0 * np.log(2.0))), 0.5 * f_l


def isolated(lines, nm, sigma, gamma, pixel):
    """Whether the line at nm stands alone through that instrument: the other lines add less than 2 % of its own
    top anywhere within 6 pixels and 2 FWHM of it."""
    strength = {round(wl, 6): s for _, wl, s, _, _ in lines}
    own = strength.get(round(nm, 6))
    if own is None:
        return False
    reach = max(6.0 * pixel, 2.0 * (0.5346 * 2 * gamma + np.sqrt(0.2166 * 4 * gamma**2 + 5.545 * sigma**2)))
    at = nm + np.linspace(-reach, reach, 41)
    others = sum(s * voigt_profile(at - wl, sigma, gamma) for _, wl, s, _, _ in lines if abs(wl - nm) > 1e-6)
    return np.max(others) < 0.02 * own * voigt_profile(0.0, sigma, gamma)


def soil(seed):
    """The soil through an instrument of FWHM 0.02 to 0.5 nm (log-uniform), 1 to 8 pixels a FWHM, over 300 pixels
    or 12 nm around a known line, 2 to 5 shots whose light changes by 5 to 30 %, g 0.01 to 25; recorded on the
    vacuum axis off by up to 0.3 pixel (a shift and a tilt); recalibrated on the known lines that stand alone and 50
    noise high or more there. Each known line must then peak at its wavelength to CENTRE pixels."""
    rng = np.random.default_rng(seed)
    while True:
        fwhm = np.exp(rng.uniform(np.log(0.02), np.log(0.5)))
        pixel = fwhm / rng.uniform(1.0, 8.0)
        sigma, gamma = instrument(rng, fwhm)
        middle = rng.choice(list(KNOWN.values())) + rng.uniform(-3.0, 3.0)
        span = max(12.0, 300 * pixel)
        x = middle - 0.5 * span + pixel * np.arange(int(span / pixel))
        lines = _corvane.LTEModel(RATIOS, *truth.PLASMA).get_lines(x)
        g, shots = np.exp(rng.uniform(np.log(0.01), np.log(25.0))), int(rng.integers(2, 6))
        change = rng.uniform(0.05, 0.3)
        data = truth.measured(x=x, spectra=1, g=g, instrument=(sigma, gamma), seed=seed)
        mean = data.mean[:, 0]
        known = {}
        for name, nm in KNOWN.items():
            if not x[10] < nm < x[-10] or not isolated(lines, nm, sigma, gamma, pixel):
                continue
            k = np.argmin(np.abs(x - nm))
            top = mean[max(k - 2, 0) : k + 3].max()
            if top - truth.BASELINE >= 50.0 * np.sqrt(g * top * shots) / shots:
                known[name] = nm
        if known:
            break
    light = 1.0 + rng.uniform(-change, change, shots)
    counts = g * rng.poisson(np.outer(mean, light) / g)
    offset = pixel * (rng.uniform(-0.15, 0.15) + rng.uniform(-0.15, 0.15) * np.linspace(-1.0, 1.0, x.size))
    with contextlib.redirect_stdout(io.StringIO()):
        found = recalibrate(x + offset, counts.sum(axis=1), known)
    off = [(found[k] - x[k]) / pixel for k in (np.argmin(np.abs(x - nm)) for nm in known.values())]
    assert np.max(np.abs(off)) < CENTRE, (off, fwhm, pixel)  # pixels
    return np.max(np.abs(off)), fwhm / pixel


def whole_counts(seed, told=(50.0, 500.0), within=CENTRE, per_fwhm=(1.0, 8.0), g=(0.1, 4.0)):
    """One line of whole counts, as a detector's converter gives them (g 0.1 to 4 counts a photoelectron, rounded),
    on 0 to 300 counts, `told` (50 to 500) times the noise at its top high (its top 250 counts or more), a Voigt
    profile of 1 to 8 pixels a FWHM, looked for from up to 0.3 pixel off: its centre to `within` pixels, and no
    flat top taken for a clipped one."""
    rng = np.random.default_rng(seed)
    per_fwhm, g, level = rng.uniform(*per_fwhm), np.exp(rng.uniform(*np.log(g))), rng.uniform(0.0, 300.0)
    told = np.exp(rng.uniform(*np.log(told)))
    height = 0.5 * (told**2 * g + np.sqrt(told**4 * g**2 + 4.0 * told**2 * g * level))  # told sqrt(g (level + it))
    sigma, gamma = instrument(rng, per_fwhm)  # in pixels
    pixel = np.arange(300.0)
    place = rng.uniform(100.0, 200.0)
    mean = level + height * voigt_profile(pixel - place, sigma, gamma) / voigt_profile(0.0, sigma, gamma)
    y = np.round(g * rng.poisson(mean / g))
    wl = 400.0 + 0.01 * pixel
    found = peak_centre(wl, y, 400.0 + 0.01 * (place + rng.uniform(-0.3, 0.3)))
    assert abs(found - (400.0 + 0.01 * place)) < 0.01 * within, ((found - 400.0) / 0.01 - place, per_fwhm, told)


def weak(seed):
    """A line of whole counts 15 to 50 times the noise at its top high (`whole_counts`): where a top of few steps
    of noise lands on one value at 3 pixels most often. Its centre to 1.5 pixels (the noise moves it that far)."""
    whole_counts(seed, (15.0, 50.0), 1.5)


def tied(seed):
    """A weak line of whole counts, 30 to 50 times the noise at its top high, 8 to 12 pixels a FWHM, g 0.01 to 10
    (`whole_counts`): its top spans several pixels within a few counts of noise, where ties of whole counts come
    often and mean nothing. Its centre to 1.5 pixels."""
    whole_counts(seed, (30.0, 50.0), 1.5, (8.0, 12.0), (0.01, 10.0))


# A steel: iron, and a little of the soil's other elements.
STEEL = {"Fe": 0.95, "Si": 0.01, "Al": 0.005, "Ca": 0.002, "Mg": 0.002, "Na": 0.001, "K": 0.001}
FE_438 = {"Fe I 438.478": 438.477561}  # vacuum nm: the strongest line of a steel's 430-440 nm window


def steel(seed):
    """A steel's Fe window, 430 to 440 nm, where lines fill every pixel, through a wide instrument (FWHM 0.35 to 0.45
    nm, Gaussian to half Lorentzian) on pixels of 0.005 to 0.15 nm; T 6,000 to 12,000 K, n_e 1e22 to 1e23 m^-3; 1 to
    20 shots of whole counts (g 0.1 to 10, on 0 to 300 counts, a 12-, 14- or 16-bit converter, its top below full
    scale) whose light changes by 5 to 30 %, summed, its strongest Fe line 40 to 500 noise high there; the axis off
    by up to 0.3 pixel. recalibrate on that line puts it on its wavelength to CENTRE pixels or 0.04 FWHM."""
    rng = np.random.default_rng(seed)
    fwhm = rng.uniform(0.35, 0.45)
    sigma, gamma = instrument(rng, fwhm)
    pixel = np.exp(rng.uniform(np.log(0.005), np.log(0.15)))
    x = np.arange(430.0, 440.0, pixel)
    plasma = (rng.uniform(6000.0, 12000.0), float(np.exp(rng.uniform(np.log(1e22), np.log(1e23)))), 2e-4)
    model = _corvane.LTEModel(STEEL, *plasma)
    lines = _corvane.GenericSpectrometer(sigma, gamma).calculate_spectrum(x, model)
    k = int(np.argmin(np.abs(x - FE_438["Fe I 438.478"])))
    shots, change, level = int(rng.integers(1, 21)), rng.uniform(0.05, 0.3), rng.uniform(0.0, 300.0)
    g, told, bits = np.exp(rng.uniform(np.log(0.1), np.log(10.0))), np.exp(rng.uniform(np.log(40.0), np.log(500.0))), 12
    height = 0.5 * (told**2 * g + np.sqrt(told**4 * g**2 + 4.0 * told**2 * g * level * shots)) / shots  # a shot's
    bits = int(rng.choice([12, 14, 16]))
    mean = level + lines * (min(height, 0.7 * 2.0**bits - level) / lines[k])
    light = 1.0 + rng.uniform(-change, change, shots)
    counts = truth.whole_counts(np.outer(mean, light), g, rng, bits=bits).sum(axis=1)
    offset = pixel * (rng.uniform(-0.15, 0.15) + rng.uniform(-0.15, 0.15) * np.linspace(-1.0, 1.0, x.size))
    with contextlib.redirect_stdout(io.StringIO()):
        found = recalibrate(x + offset, counts, FE_438)
    off = abs(found[k] - x[k])
    assert off < max(CENTRE * pixel, 0.04 * fwhm), (off / pixel, fwhm / pixel, told)


CASES = {
    "air_to_vacuum: a deep-UV or broadband axis": deep_uv,
    "recalibrate: the soil": soil,
    "peak_centre: a line of whole counts": whole_counts,
    "peak_centre: a weak line of whole counts": weak,
    "peak_centre: a weak line of whole counts, 8 to 12 pixels a FWHM": tied,
    "recalibrate: a steel's Fe window through a wide instrument": steel,
}
