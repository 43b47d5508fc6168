"""Independent NumPy evaluations of the instruments, for the tests and bench/.

Each instrument's spectrum as the continuous convolution of the plasma with
its instrument function, computed apart from the module's arithmetic: the
model's own calculate_irradiance on a uniform grid of ORACLE_STEP (1e-4 nm)
over the requested range (the plasma beyond it counts as 0, as the module
takes it), convolved in NumPy with the instrument function sampled on that
grid by the trapezoid rule (the grid's first and last point at half weight,
where the integral starts and ends), then read at the requested wavelengths
by linear interpolation (the 1e-4 nm grid's own share, step^2 / (8 sigma^2)
of the narrowest instrument, is about 1e-5 of the maximum).

The instrument functions, `exact=False` as the module specifies them, so
that only the grid differs from the module's (what it measures is the grid's
share of the error):
- GenericSpectrometer(sigma, gamma): the four-term approximation of the
  Voigt profile (plasma_oracle.voigt, the constants of src/physics/voigt.hpp),
  cut where it falls below the accuracy setting times its centre
  (plasma_oracle.kernel_extent), sampled on the grid, unit sum;
- ChemCam: each detector that one with gamma 0 and its own FWHM, on the
  wavelengths inside its range alone, times its scale; 0 elsewhere;
- SlopingSpectrometer(fwhm_slope, fwhm_intercept): the Gaussian of standard
  deviation 1 in the transformed wavelength v = ln(sigma(lambda)) / a
  (sigma = a lambda + b, the slope and intercept over 2.3548...), cut at the
  extent of the unit four-term Gaussian at the accuracy setting and divided
  by its area there; y(lambda) = (1 / sigma(lambda)) integral of
  K(v(lambda) - v(lambda')) irr(lambda') d lambda', which is the Gaussian of
  standard deviation sigma(lambda) at lambda, skewed by the width's change
  across it (dv / d lambda' = 1 / sigma(lambda'));
- Aryelle: the Gaussian of standard deviation 6.3984e-5 lambda + 0.0033232
  nm over the open window +-4 sigma, normalised analytically (its area
  inside the window is 6.3e-5 short of 1, where the module's unit-sum
  weights give it back), by the trapezoid rule over the window's points.

`exact=True` takes the exact profiles instead: SciPy's voigt_profile (the
Lorentzian wings not cut, out to the far end of the range) and Gaussians not
cut (Sloping: a Gaussian of the local width sigma(lambda) at each output
wavelength, not skewed): the module's spectrum against these measures its
kernels' own error too.

The grid each instrument computes the plasma on, by the rule the docs state
(docs/models-and-instruments.md, "The grid an instrument computes on"):
instrument_grids gives its points, instrument_points their number, and
on_instrument_grid the spectrum that GenericSpectrometer, ChemCam and
SlopingSpectrometer compute on those points (their convolution and
interpolation written in NumPy), which is the module's to rounding when the
rule is the module's.
"""

import math

import numpy as np
from scipy.special import voigt_profile

import _corvane as c
from plasma_oracle import kernel_extent, voigt

ORACLE_STEP = 1e-4  # nm
FWHM_PER_SIGMA = 2.3548200450309493
ARYELLE_SIGMA = (6.3984e-5, 0.0033232)  # slope, intercept (nm) of the standard deviation
ARYELLE_REACH = 4.0  # standard deviations either side
# (first, last wavelength nm, FWHM nm) of the UV, VIO and VISNIR detectors.
CHEMCAM_DETECTORS = [(240.1, 342.2, 0.15), (382.1, 469.3, 0.20), (474.0, 906.5, 0.61)]


def uniform_grid(first, last, step=ORACLE_STEP):
    """The uniform grid from first to last (both included) in steps of at most `step`."""
    return np.linspace(first, last, max(int(math.ceil((last - first) / step)), 1) + 1)


def plasma_on(model, first, last, step=ORACLE_STEP):
    """(x, irr): the model's calculate_irradiance on uniform_grid(first, last, step)."""
    x = uniform_grid(first, last, step)
    return x, model.calculate_irradiance(x)


def convolve_fixed(irr, kernel):
    """sum_m kernel[m] irr[j - m + h] for each j (kernel of 2h + 1 samples centred
    on h), irr taken as 0 outside its grid: a zero-padded linear convolution by
    NumPy's real FFT."""
    h = (kernel.size - 1) // 2
    n = irr.size + kernel.size - 1
    size = 1 << (n - 1).bit_length()
    full = np.fft.irfft(np.fft.rfft(irr, size) * np.fft.rfft(kernel, size), size)
    return full[h : h + irr.size]


def convolve_trapezoid(irr, kernel):
    """The continuous convolution by the trapezoid rule on irr's grid:
    convolve_fixed with the grid's first and last point at half weight (the
    integral starts and ends there), where convolve_fixed, the module's own
    sum, weights them whole."""
    weighted = irr.copy()
    weighted[[0, -1]] *= 0.5
    return convolve_fixed(weighted, kernel)


def voigt_kernel(sigma, gamma, step, span, exact=False, accuracy=None):
    """The instrument function of GenericSpectrometer(sigma, gamma) sampled at
    `step` (nm): the four-term profile out to its cut (accuracy: the setting
    unless given), divided by its sum; exact: SciPy's profile over +-span, times
    the step (its own area, the wings beyond the span left out)."""
    if exact:
        half = int(math.ceil(span / step))
        return voigt_profile(np.arange(-half, half + 1) * step, sigma, gamma) * step
    extent = kernel_extent(sigma, gamma, c.get_accuracy() if accuracy is None else accuracy)
    half = int(math.ceil(extent / step))
    k = voigt(np.arange(-half, half + 1) * step, sigma, gamma)
    return k / k.sum()


def voigt_oracle(model, wl, sigma, gamma, exact=False, step=ORACLE_STEP):
    """GenericSpectrometer(sigma, gamma).calculate_spectrum(wl, model), continuous."""
    x, irr = plasma_on(model, wl[0], wl[-1], step)
    h = x[1] - x[0]
    kernel = voigt_kernel(sigma, gamma, h, wl[-1] - wl[0], exact)
    return np.interp(wl, x, convolve_trapezoid(irr, kernel))


def chemcam_oracle(model, wl, exact=False, scales=(1.0, 1.0, 1.0), step=ORACLE_STEP):
    """ChemCam().calculate_spectrum(wl, model): each detector a Gaussian of its
    FWHM on its own wavelengths (at least two), 0 outside the detectors."""
    out = np.zeros(wl.size)
    for (lo, hi, fwhm), scale in zip(CHEMCAM_DETECTORS, scales):
        inside = (wl >= lo) & (wl <= hi)
        if inside.any():
            assert inside.sum() >= 2, "a detector with a single wavelength"
            out[inside] = scale * voigt_oracle(model, wl[inside], fwhm / FWHM_PER_SIGMA, 0.0, exact, step)
    return out


def windowed_sum(x, weighted_irr, wl, lo, hi, kernel, trapezoid=True, block=1 << 20):
    """out_i = sum over the grid points j in [lo_i, hi_i) of kernel(i, x_j)
    weighted_irr_j, the points' weights halved at the window's first and last
    point (trapezoid) or at the grid's ends only; kernel(rows, xs) gives the
    kernel of the output samples `rows` at the points xs (one row each).
    Vectorised over blocks of samples of at most `block` entries."""
    n = x.size
    width = max(int((hi - lo).max()), 1)
    padded = np.concatenate([weighted_irr, np.zeros(width)])
    ends = np.zeros(n + width)
    ends[[0, n - 1]] = 0.5
    out = np.zeros(wl.size)
    rows_per_block = max(1, block // width)
    offsets = np.arange(width)
    for start in range(0, wl.size, rows_per_block):
        rows = np.arange(start, min(start + rows_per_block, wl.size))
        idx = lo[rows, None] + offsets[None, :]
        inside = idx < hi[rows, None]
        xs = x[0] + idx * (x[1] - x[0])
        w = np.where(inside, kernel(rows, xs), 0.0)
        if trapezoid:
            count = hi[rows] - lo[rows]
            w[:, 0] *= 0.5
            w[np.arange(rows.size), np.maximum(count - 1, 0)] *= 0.5
            w[count < 2] = 0.0
        else:
            w *= 1.0 - ends[idx]
        out[rows] = np.sum(w * padded[idx], axis=1)
    return out


def varying_gaussian(model, wl, sigma_of, reach=None, end=None, step=ORACLE_STEP):
    """y_i = integral of G(lambda_i - x; sigma_i) irr(x) dx, G the normalised
    Gaussian of standard deviation sigma_i = sigma_of(lambda_i) (its width at
    the output wavelength), over the range [wl[0], end] (end: wl[-1] unless
    given) within the open window (lambda_i - reach sigma_i, lambda_i + reach
    sigma_i) (the whole range when reach is None), by the trapezoid rule over
    the grid's points in it.  Where the width changes across the kernel by a
    fraction e of itself, this differs from SlopingSpectrometer's kernel (the
    Gaussian of the transformed wavelength) by about e."""
    x, irr = plasma_on(model, wl[0], wl[-1] if end is None else end, step)
    h = x[1] - x[0]
    sigma = sigma_of(wl)
    if reach is None:
        lo, hi = np.zeros(wl.size, dtype=int), np.full(wl.size, x.size)
    else:
        lo = np.searchsorted(x, wl - reach * sigma, "right")
        hi = np.searchsorted(x, wl + reach * sigma, "left")

    def kernel(rows, xs):
        u = (wl[rows, None] - xs) / sigma[rows, None]
        return np.exp(-0.5 * u * u) / (sigma[rows, None] * math.sqrt(2.0 * math.pi))

    return windowed_sum(x, irr * h, wl, lo, hi, kernel)


def sloping_oracle(model, wl, fwhm_slope, fwhm_intercept, exact=False, step=ORACLE_STEP):
    """SlopingSpectrometer(fwhm_slope, fwhm_intercept).calculate_spectrum(wl, model),
    continuous; exact: the local width's Gaussian, not cut."""
    a, b = fwhm_slope / FWHM_PER_SIGMA, fwhm_intercept / FWHM_PER_SIGMA
    if exact:
        return varying_gaussian(model, wl, lambda lam: a * lam + b, reach=12.0, step=step)
    x, irr = plasma_on(model, wl[0], wl[-1], step)
    h = x[1] - x[0]
    sigma0 = a * wl[0] + b
    extent = kernel_extent(1.0, 0.0, c.get_accuracy())
    area = math.erf(extent / math.sqrt(2.0))

    def v(lam):  # ln(sigma(lam) / sigma0) / a, in standard deviations (t where a underflows to 0)
        t = (lam - wl[0]) / sigma0
        return t if a == 0.0 else np.log1p(a * t) / a

    sigma, v_out = a * wl + b, v(wl)
    # The window in wavelength: +-extent standard deviations, stretched by the
    # width's change across it, and a step either side.
    half = extent * sigma * math.exp(abs(a) * extent) + 2.0 * h
    lo = np.searchsorted(x, wl - half, "left")
    hi = np.searchsorted(x, wl + half, "right")

    def kernel(rows, xs):
        u = v_out[rows, None] - v(xs)
        return np.where(np.abs(u) < extent, np.exp(-0.5 * u * u), 0.0) / (
            area * math.sqrt(2.0 * math.pi) * sigma[rows, None]
        )

    return windowed_sum(x, irr * h, wl, lo, hi, kernel, trapezoid=False)


def aryelle_oracle(model, wl, end=None, exact=False, step=ORACLE_STEP):
    """Aryelle().calculate_spectrum(wl, model), continuous: its Gaussian over
    +-4 sigma (exact: out to 12 sigma) and the plasma over [wl[0], end]."""
    slope, intercept = ARYELLE_SIGMA
    return varying_gaussian(model, wl, lambda lam: slope * lam + intercept, 12.0 if exact else ARYELLE_REACH, end, step)


def instrument_oracle(inst, model, wl, exact=False, step=ORACLE_STEP):
    """inst.calculate_spectrum(wl, model) as the continuous convolution (see the
    module's docstring), for an instrument of each kind."""
    if isinstance(inst, c.GenericSpectrometer):
        return voigt_oracle(model, wl, inst.sigma, inst.gamma, exact, step)
    if isinstance(inst, c.ChemCam):
        return chemcam_oracle(model, wl, exact, (1.0, inst.scale_vio, inst.scale_visnir), step)
    if isinstance(inst, c.SlopingSpectrometer):
        return sloping_oracle(model, wl, inst.fwhm_slope, inst.fwhm_intercept, exact, step)
    if isinstance(inst, c.Aryelle):
        return aryelle_oracle(model, wl, exact=exact, step=step)
    raise TypeError(type(inst).__name__)


def reach_of(inst, wl):
    """How far (nm) the instrument's function reaches about the wavelengths:
    four of its widest FWHM (Sloping, Aryelle: at the last wavelength), a
    Voigt's FWHM by Olivero's formula."""
    if isinstance(inst, c.GenericSpectrometer):
        fg, fl = FWHM_PER_SIGMA * inst.sigma, 2.0 * inst.gamma
        return 4.0 * (0.5346 * fl + math.sqrt(0.2166 * fl * fl + fg * fg))
    if isinstance(inst, c.ChemCam):
        return 4.0 * max(fwhm for _, _, fwhm in CHEMCAM_DETECTORS)
    if isinstance(inst, c.SlopingSpectrometer):
        return 4.0 * max(abs(inst.fwhm_slope * w + inst.fwhm_intercept) for w in (wl[0], wl[-1]))
    if isinstance(inst, c.Aryelle):
        return 4.0 * FWHM_PER_SIGMA * (ARYELLE_SIGMA[0] * wl[-1] + ARYELLE_SIGMA[1])
    raise TypeError(type(inst).__name__)


def away_from_ends(inst, wl):
    """The samples farther than reach_of(inst, wl) from either end of the grid
    (of their ChemCam detector's part of it)."""
    parts = (
        [(wl >= lo) & (wl <= hi) for lo, hi, _ in CHEMCAM_DETECTORS]
        if isinstance(inst, c.ChemCam)
        else [np.ones(wl.size, dtype=bool)]
    )
    reach = reach_of(inst, wl)
    keep = np.zeros(wl.size, dtype=bool)
    for part in parts:
        if part.any():
            w = wl[part]
            keep[part] = (w - w[0] > reach) & (w[-1] - w > reach)
    return keep


class RememberedPlasma:
    """A model's calculate_irradiance, remembered per grid: one plasma for many
    instruments and settings (the oracle does not read the fine-grid setting)."""

    def __init__(self, model):
        self.model = model
        self.kept = {}

    def calculate_irradiance(self, x):
        key = (x[0], x[-1], x.size, c.get_accuracy())
        if key not in self.kept:
            self.kept[key] = self.model.calculate_irradiance(x)
        return self.kept[key]


def relative_error(inst, model, wl, exact=False, plasma=None):
    """max |module - oracle| / max(oracle) over the samples away_from_ends, and
    the wavelength where it is largest; plasma: the model's radiance for the
    oracle (a RememberedPlasma of it), the model itself unless given."""
    y = inst.calculate_spectrum(wl, model)
    ref = instrument_oracle(inst, model if plasma is None else plasma, wl, exact)
    keep = away_from_ends(inst, wl)
    diff = np.where(keep, np.abs(y - ref), 0.0)
    k = int(np.argmax(diff))
    return diff[k] / ref.max(), wl[k]


# Realistic cases: four plasmas in the windows of their lines, at three
# temperatures, four electron densities and three lengths, on three pixel
# sizes (432 rows), seen through five instruments.
PLASMAS = {
    # name: (mass ratios, first and last wavelength nm)
    "Mg II 279": ({"Mg": 1.0}, 277.0, 283.0),
    "Ca II / Al I 394": ({"Ca": 0.5, "Al": 0.5}, 390.0, 400.0),
    "Na D": ({"Na": 1.0}, 585.0, 595.0),
    "Fe-rich": ({"Fe": 0.7, "Si": 0.1, "Ca": 0.1, "Mg": 0.1}, 400.0, 410.0),
}
TEMPERATURES = (6000.0, 10000.0, 20000.0)  # K
DENSITIES = (1e22, 1e23, 1e24, 1e25)  # m^-3
LENGTHS = (1e-4, 1e-3, 3e-3)  # m
PIXELS = (0.005, 0.02, 0.1)  # nm
INSTRUMENTS = {
    "GenericSpectrometer(0.01, 0)": lambda: c.GenericSpectrometer(0.01, 0.0),
    "GenericSpectrometer(0.03, 0.005)": lambda: c.GenericSpectrometer(0.03, 0.005),
    "SlopingSpectrometer(1.5e-4, 7.8e-3)": lambda: c.SlopingSpectrometer(1.5e-4, 7.8e-3),
    "ChemCam()": c.ChemCam,
    "Aryelle()": c.Aryelle,
}


def realistic_rows():
    """Every (plasma, temperature, density, length, pixel) of the table."""
    return [
        (p, t, n, length, pixel)
        for p in PLASMAS
        for t in TEMPERATURES
        for n in DENSITIES
        for length in LENGTHS
        for pixel in PIXELS
    ]


def realistic_case(plasma, temperature, density, length, pixel):
    """(model, wavelengths) of a row: the plasma's window in steps of the pixel."""
    ratios, first, last = PLASMAS[plasma]
    wl = np.linspace(first, last, int(round((last - first) / pixel)) + 1)
    return c.LTEModel(ratios, temperature, density, length), wl


# ---------------------------------------------------------------- the grid an instrument computes on

INSTRUMENT_STEPS_PER_FWHM = 48.0  # Generic, each ChemCam detector, Sloping (in its transformed wavelength)
ARYELLE_STEPS_PER_SIGMA = 8.0  # Aryelle, at its first wavelength


def voigt_fwhm(sigma, gamma):
    """The FWHM (nm) of the Voigt profile of (sigma, gamma) by the module's
    approximation: 0.5343 f_L + sqrt(0.2169 f_L^2 + f_G^2), f_G = 2.3548 sigma,
    f_L = 2 gamma."""
    fg, fl = FWHM_PER_SIGMA * sigma, 2.0 * gamma
    return 0.5343 * fl + math.sqrt(0.2169 * fl * fl + fg * fg)


def lines_step(model, wl):
    """The step the lines alone ask for (nm): the narrowest line's FWHM over
    fine_samples_per_fwhm (get_fine_grid_spacing), or the first spacing of the
    wavelengths where that is smaller; the step of build_fine_wavelength_grid."""
    first = wl[1] - wl[0]
    by_lines = model.get_fine_grid_spacing(wl)
    return first if first < by_lines else by_lines


def fine_grid(first, last, step):
    """The uniform grid first + k step, k = 0 .. ceil((last - first) / step)
    (at least 2 points): it ends on the last wavelength or up to one step past it."""
    points = max(int(math.ceil((last - first) / step)), 1) + 1
    return np.arange(points) * step + first


def bounded_step(model, wl, bound):
    """The lines' step (lines_step), or the instrument's bound where that is smaller."""
    step = lines_step(model, wl)
    return bound if bound < step else step


def detector_parts(wl):
    """(first, last index, FWHM nm, detector index) of each ChemCam detector
    that holds at least one of the wavelengths."""
    parts = []
    for r, (lo, hi, fwhm) in enumerate(CHEMCAM_DETECTORS):
        inside = np.flatnonzero((wl >= lo) & (wl <= hi))
        if inside.size:
            parts.append((int(inside[0]), int(inside[-1]), fwhm, r))
    return parts


def sloping_grid(model, wl, fwhm_slope, fwhm_intercept, bounded=True):
    """(wavelengths, du) of SlopingSpectrometer's grid, uniform in the
    transformed wavelength v = ln(sigma(lambda) / sigma_0) / a (a, b the slope
    and intercept over 2.3548, sigma = a lambda + b, sigma_0 at the first
    wavelength): its step dv is the smaller of the lines' step over the
    largest sigma of the range (so that no wavelength step exceeds the lines')
    and the Gaussian's FWHM in v, 2.3548, / 48 (not bounded: the former
    alone), then shortened so that the v span is a whole number of steps."""
    a, b = fwhm_slope / FWHM_PER_SIGMA, fwhm_intercept / FWHM_PER_SIGMA
    sigma0, sigma_last = a * wl[0] + b, a * wl[-1] + b
    t = (wl[-1] - wl[0]) / sigma0
    v_last = t * math.log1p(a * t) / (a * t)
    by_lines = lines_step(model, wl) / max(sigma0, sigma_last)
    by_instrument = FWHM_PER_SIGMA / INSTRUMENT_STEPS_PER_FWHM if bounded else math.inf
    dv = by_instrument if by_instrument < by_lines else by_lines
    intervals = max(math.ceil(v_last / dv), 1)
    du = v_last / intervals
    v = np.arange(intervals + 1) * du
    with np.errstate(invalid="ignore"):
        ratio = np.where(v == 0.0, 1.0, np.expm1(a * v) / (a * v))
    return wl[0] + sigma0 * v * ratio, du


def instrument_grids(inst, model, wl, bounded=True):
    """The grids (wavelength arrays, nm) the instrument computes the plasma on
    for the wavelengths wl (ascending, at least two): Generic one, its step
    bounded by its Voigt FWHM / 48; ChemCam one per detector that holds two of
    the wavelengths or more, over its own wavelengths, bounded by the
    detector's FWHM / 48 (a detector with a single wavelength computes on the
    two points lambda, lambda + FWHM); Aryelle one, bounded by sigma / 8 at the
    first wavelength; Sloping its transformed grid (sloping_grid).  Not
    bounded: the grids the lines alone would give (build_fine_wavelength_grid's
    for all but Sloping)."""
    unless = (lambda bound: bound) if bounded else (lambda bound: math.inf)
    if isinstance(inst, c.GenericSpectrometer):
        bound = unless(voigt_fwhm(inst.sigma, inst.gamma) / INSTRUMENT_STEPS_PER_FWHM)
        return [fine_grid(wl[0], wl[-1], bounded_step(model, wl, bound))]
    if isinstance(inst, c.ChemCam):
        grids = []
        for first, last, fwhm, _ in detector_parts(wl):
            if first == last:
                grids.append(np.array([wl[first], wl[first] + fwhm]))
                continue
            part = wl[first : last + 1]
            bound = unless(voigt_fwhm(fwhm / FWHM_PER_SIGMA, 0.0) / INSTRUMENT_STEPS_PER_FWHM)
            grids.append(fine_grid(part[0], part[-1], bounded_step(model, part, bound)))
        return grids
    if isinstance(inst, c.Aryelle):
        bound = unless((ARYELLE_SIGMA[0] * wl[0] + ARYELLE_SIGMA[1]) / ARYELLE_STEPS_PER_SIGMA)
        return [fine_grid(wl[0], wl[-1], bounded_step(model, wl, bound))]
    if isinstance(inst, c.SlopingSpectrometer):
        return [sloping_grid(model, wl, inst.fwhm_slope, inst.fwhm_intercept, bounded)[0]]
    raise TypeError(type(inst).__name__)


def instrument_points(inst, model, wl, bounded=True):
    """How many points the instrument computes the plasma on (instrument_grids)."""
    return sum(g.size for g in instrument_grids(inst, model, wl, bounded))


def _generic_on_grid(plasma, wl, sigma, gamma, x):
    """GenericSpectrometer(sigma, gamma) on its grid x: the four-term kernel
    out to its cut, unit sum, convolved (the plasma beyond x counting as 0),
    clamped at 0 and interpolated linearly from the interval of each wavelength."""
    step = x[1] - x[0]
    irr = plasma.calculate_irradiance(x)
    half = int(math.ceil(kernel_extent(sigma, gamma, c.get_accuracy()) / step))
    kernel = voigt((np.arange(2 * half + 1) - half) * step, sigma, gamma)
    y = np.maximum(convolve_fixed(irr, kernel / kernel.sum()), 0.0)
    t = (wl - x[0]) / step
    k = np.clip(np.trunc(t).astype(np.int64), 0, x.size - 2)
    f = t - k
    return (1.0 - f) * y[k] + f * y[k + 1]


def _sloping_on_grid(plasma, wl, fwhm_slope, fwhm_intercept, x, du):
    """SlopingSpectrometer on its transformed grid x (step du in v): sigma irr
    convolved with the unit Gaussian of v sampled at du out to its cut (unit
    sum), divided by sigma, interpolated linearly from the grid's interval of
    each wavelength."""
    a, b = fwhm_slope / FWHM_PER_SIGMA, fwhm_intercept / FWHM_PER_SIGMA
    width = a * x + b
    half = int(math.ceil(kernel_extent(1.0, 0.0, c.get_accuracy()) / du))
    kernel = np.exp(-0.5 * ((np.arange(2 * half + 1) - half) * du) ** 2)
    z = convolve_fixed(width * plasma.calculate_irradiance(x), kernel / kernel.sum()) / width
    k = np.minimum(np.searchsorted(x[1:], wl, "left"), x.size - 2)
    f = np.where(wl == x[k], 0.0, (wl - x[k]) / (x[k + 1] - x[k]))
    return (1.0 - f) * z[k] + f * z[k + 1]


def on_instrument_grid(inst, model, wl, bounded=True, within=None):
    """inst.calculate_spectrum(wl, model) written in NumPy on the grids of
    instrument_grids(inst, model, wl, bounded), for GenericSpectrometer,
    ChemCam (0 outside its detectors, each detector times its scale) and
    SlopingSpectrometer (not clamped, as calculate_spectrum returns it).
    The module computes the lines from the first to the last wavelength (of
    each detector's), also on the grid's points past the last: within(lo, hi)
    gives a plasma (an object with calculate_irradiance) with only the lines
    of [lo, hi]; the model itself unless given (whose lines are those of each
    grid's own range: the same unless a line lies in the step past the last
    wavelength)."""
    plasma = within or (lambda lo, hi: model)
    grids = instrument_grids(inst, model, wl, bounded)
    if isinstance(inst, c.GenericSpectrometer):
        return _generic_on_grid(plasma(wl[0], wl[-1]), wl, inst.sigma, inst.gamma, grids[0])
    if isinstance(inst, c.ChemCam):
        out = np.zeros(wl.size)
        scales = (1.0, inst.scale_vio, inst.scale_visnir)
        for (first, last, fwhm, r), x in zip(detector_parts(wl), grids):
            part = wl[first : last + 1]
            sigma = fwhm / FWHM_PER_SIGMA
            out[first : last + 1] = scales[r] * _generic_on_grid(plasma(part[0], part[-1]), part, sigma, 0.0, x)
        return out
    if isinstance(inst, c.SlopingSpectrometer):
        x, du = sloping_grid(model, wl, inst.fwhm_slope, inst.fwhm_intercept, bounded)
        return _sloping_on_grid(plasma(wl[0], wl[-1]), wl, inst.fwhm_slope, inst.fwhm_intercept, x, du)
    raise TypeError(type(inst).__name__)
