"""The mistakes users make with the guide's `noise` (docs/fitting-a-measured-spectrum.md, sections 1 and 5): what
they give as `quiet` (a stretch over a line, one with a cosmic ray, too few pixels, indices, a mask of another length,
a stretch at the spectrum's edge, pixels that see no light) and as `counts` (counts less a background, pixels that
see no light, the mean of the spectra, normalised counts, spectra at two gains, a dark frame or the software's mean
among the shots, counts divided by a lamp's response, counts smoothed in the export). Each row draws spectra of a
known g (tests/truth.py), makes one mistake and calls noise: g is the truth, as near as the same call gets on the
right input, without a word, or noise names the mistake (a refusal, or a warning where the evidence is
statistical). A few rows read the guide's own spectra, as its sections 1 to 4 make them."""

import functools
import warnings

import numpy as np
import pytest

import truth
from corvane_measured import noise

# g over the true g that each call gives on the right input: the least and the most of 1000 draws (truth.measured's
# seeds 0 to 999), rounded outwards. A variance read from a few dozen second differences is uncertain by a third.
SPREAD = {
    "quiet": (0.41, 1.69),  # its 81 pixels, three spectra
    "60 of two": (0.18, 2.58),  # its first 60 pixels, two spectra
    "30 of three": (0.20, 3.40),  # its first 30 pixels, three spectra
    "one": (0.35, 2.16),  # its 81 pixels, one spectrum (pixel by pixel)
    "edge": (0.47, 1.97),  # the first 80 pixels of the spectrum, three spectra
    "Si I's wing": (0.14, 1.95),  # 288.3 to 288.8 nm, 51 pixels beside Si I 288.242, three spectra
    "Mg II's wing": (0.36, 1.81),  # 280.42 to 281.0 nm, 59 pixels beside Mg II 280.353: alike(), g 0.01 (its seeds)
    "rising": (0.73, 1.28),  # rising(): 161 pixels of a level rising 30-fold, ten spectra (its seeds)
    "one of each gain": (0.36, 2.16),  # two_gains(1): g 0.5 and 2.0, their light 4 times apart (its seeds; 1 refused)
}
LINE_FACTORS = (1.03, 0.98, 1.01)  # each shot's lines against its baseline: they change by a few per cent


def first(data, pixels):
    """The mask of the first `pixels` pixels of the quiet stretch."""
    quiet = np.zeros_like(data.quiet)
    quiet[np.flatnonzero(data.quiet)[:pixels]] = True
    return quiet


def ray(data, spectra, pixels, height):
    """The first `spectra` spectra, with a cosmic ray `height` noise high in the last of them, at the middle pixel of
    the first `pixels` pixels of the quiet stretch; and their mask."""
    counts, quiet = data.counts[:, :spectra].copy(), first(data, pixels)
    counts[np.flatnonzero(quiet)[pixels // 2], -1] += height * np.sqrt(data.g * truth.BASELINE)
    return counts, quiet


def over(data, name):
    """Spectra whose lines change by LINE_FACTORS from shot to shot, as a plasma's do (a line cancels in the spectra of
    truth.measured, which differ by their light alone), and a mask of the 25 pixels around the line `name`."""
    mean = truth.BASELINE + (data.mean - truth.BASELINE) * np.array(LINE_FACTORS)
    counts = data.g * np.random.default_rng(2).poisson(mean / data.g).astype(float)
    return counts, np.abs(np.arange(data.vacuum.size) - pixel_of(name)) <= 12


def alike(data, g=0.01):
    """Spectra whose lines and baseline change alike, by their light alone (a wing keeps one shape in every shot), of
    g counts per photoelectron: the lines 100 to 160 times their noise high at g 0.01."""
    mean = (truth.BASELINE + data.mean[:, :1] - truth.BASELINE) * np.array(truth.LIGHT)
    return g * np.random.default_rng(2).poisson(mean / g).astype(float)


def around(name, half):
    """The mask of the pixels within `half` of the known line `name`'s."""
    return np.abs(np.arange(truth.VACUUM.size) - pixel_of(name)) <= half


def changing(data, factors, seed=2):
    """Spectra whose lines change by `factors` (one a spectrum) from shot to shot against their baseline."""
    mean = truth.BASELINE + (data.mean - truth.BASELINE) * np.array(factors)
    return data.g * np.random.default_rng(seed).poisson(mean / data.g).astype(float)


def rising(data, seed=2):
    """Ten spectra (lights 0.9 to 1.1) over 161 quiet pixels whose level rises 30-fold, from 100 to 3000 counts, as
    a line's wing or a band's edge does, Poisson counts of truth's g: the same stretch in every shot; and its mask."""
    level = 100.0 * 30.0 ** (np.arange(201) / 160.0)
    light = np.linspace(0.9, 1.1, 10)
    counts = data.g * np.random.default_rng(seed).poisson(np.outer(level, light) / data.g).astype(float)
    return counts, np.arange(201) < 161


def two_gains(data, each, seed=2):
    """`each` spectra recorded at g 0.5 and as many at g 2.0 (the same light: counts 4 times as large at 2.0), of the
    first spectrum's light; the first of each gain first."""
    rng, gains = np.random.default_rng(seed), [0.5] * each + [2.0] * each
    return np.column_stack([g * rng.poisson(data.mean[:, 0] * g / 0.5 / g) for g in gains]).astype(float)


def response(data):
    """A lamp's response over truth's axis, 0.4 at 278 nm to 1.0 at 290 nm: what a spectrometer's intensity
    calibration divides the counts by."""
    return 0.4 + 0.6 * (data.vacuum - 278.0) / 12.0


def boxcar(counts, pixels=5):
    """The counts smoothed by a boxcar of `pixels` pixels, as export software offers."""
    kernel = np.ones(pixels) / pixels
    return np.column_stack([np.convolve(c, kernel, mode="same") for c in counts.T])


def dark(data, pixels=100, pedestal=665.0):
    """Whole counts of truth's spectra (its g, 16 bits) beside `pixels` that see no light (a broadband
    spectrometer's first pixels), a bias `pedestal` and read noise of 3 counts in every pixel, the pedestal then
    taken off as a dark frame's mean gives it: counts at or below 0 where no light falls."""
    rng = np.random.default_rng(2)
    mean = np.vstack([np.zeros((pixels, data.mean.shape[1])), data.mean])
    counts = truth.whole_counts(mean, data.g, rng, pedestal=pedestal) + np.rint(rng.normal(0.0, 3.0, mean.shape))
    return counts - np.round(pedestal + np.rint(rng.normal(0.0, 3.0, 1000)).mean(), 2)


@functools.lru_cache(maxsize=1)
def _sodium(ne_factors, step=0.2):
    """Na I 818.55/819.70 nm's spectra (the soil at 9,500 K, pixels of `step` nm from 790 to 850 nm through an
    instrument of sigma 0.2 nm), n_e 3e23 m^-3 times each of `ne_factors` (one a shot), the lines 10 times truth's
    PEAK high."""
    import _corvane
    from corvane_measured import RATIOS

    x = np.arange(790.0, 850.0, step)

    def shot(ne):
        return _corvane.GenericSpectrometer(0.2, 0.1).calculate_spectrum(x, _corvane.LTEModel(RATIOS, 9500.0, ne, 2e-4))

    scale = 10.0 * truth.PEAK / shot(3e23).max()
    return x, np.column_stack([scale * shot(3e23 * f) for f in ne_factors])


def stark_wing(seed, step=0.2, quiet=(822.0, 830.0)):
    """Three shots of Na I 818/819 whose n_e changes 10 % from shot to shot (its Stark wing with it), Poisson counts
    of truth's g on truth's baseline and lights, on pixels of `step` nm, and quiet on its wing, 822 to 830 nm (41
    pixels of 0.2 nm) unless given."""
    rng = np.random.default_rng(seed)
    x, lines = _sodium(tuple(1.0 + rng.uniform(-0.1, 0.1, 3)), step)
    mean = (truth.BASELINE + lines) * np.array(truth.LIGHT)
    return truth.G * rng.poisson(mean / truth.G).astype(float), (x >= quiet[0] - 1e-9) & (x <= quiet[1] + 1e-9)


def dim(spectra, seed=2):
    """Whole counts of `spectra` shots at g 0.02 of a flat level of 5 counts (shot noise 0.1 count^2, below the
    rounding's 1/12 ... of the same order), lights 0.9 to 1.1, over truth's quiet pixels."""
    rng = np.random.default_rng(seed)
    mean = np.outer(np.full(truth.VACUUM.size, 5.0), rng.uniform(0.9, 1.1, spectra))
    return truth.whole_counts(mean, 0.02, rng), truth.measured().quiet


def clipped(data):
    """Whole counts of truth's spectra, the third shot 120 times as bright: clipped at 65,535 (16 bits) all over."""
    counts = truth.whole_counts(data.mean, data.g, np.random.default_rng(4))
    counts[:, 2] = truth.whole_counts(data.mean[:, 2] * 120.0, data.g, np.random.default_rng(9))
    return counts, data.quiet


def background_off(data):
    """truth's spectra as an export with the software's background taken off: less a running 5th percentile over
    201 pixels."""
    from scipy.ndimage import percentile_filter

    return data.counts - percentile_filter(data.counts, 5, size=(201, 1), mode="nearest"), data.quiet


def background_off_lit(data):
    """background_off's export, quiet on its first 40 pixels (278.00 to 278.39 nm), where no count is at or below 0:
    those lie scattered over the rest."""
    return background_off(data)[0], np.arange(data.vacuum.size) < 40


def one_below_0(data):
    """truth's spectra, one pixel after quiet (1100, of the second shot) at -0.125 counts: a pedestal step's
    remainder."""
    counts = data.counts.copy()
    counts[1100, 1] = -0.125
    return counts, data.quiet


@functools.lru_cache(maxsize=4)
def page(quiet):
    """The guide's first file as its sections 1 to 4 make it, and the mask of `quiet` (low, high nm)."""
    from test_guide_presence import measured_stretch

    return measured_stretch("demo/measured/soil_spectra_249-291nm.csv", "KNOWN", quiet)[1:]


def stretch(data, low, high):
    """The mask of the pixels from `low` to `high` nm."""
    return (data.vacuum >= low) & (data.vacuum <= high)


def pixel_of(name):
    """The pixel of the known line `name` on truth's axis."""
    return int(np.argmin(np.abs(truth.VACUUM - truth.KNOWN[name])))


def line_refused(name):
    """The refusal of a line in quiet, naming its top's pixel (to one)."""
    k = pixel_of(name)
    return rf"^noise: quiet holds a line at pixel ({k - 1}|{k}|{k + 1}) of counts \(wl\[\d+\]\): .* choose for quiet a"


def top_refused(name):
    """The refusal of a strong line's top in quiet, naming its pixel (to one)."""
    k = pixel_of(name)
    return (
        rf"^noise: quiet holds a line at pixel ({k - 1}|{k}|{k + 1}) of counts \(wl\[\d+\]\): its top stands \d+ times"
    )


RAY_REFUSED = (
    r"^noise: counts\[542, 1\] rises \d+ times the scatter of quiet's pixels above its neighbours, a stray of one "
    r"pixel \(a cosmic ray\?\): .* it leaves \d of quiet's 13 second differences .* give quiet 46 pixels or more"
)

# Each case: the call (counts and quiet, made of the data) and what it must give: g over the true g times a factor of
# the data (the truth scales with the counts) within the spread of a call on the right input (SPREAD), or a
# refusal's words. Before, noise gave g 4.6, 11.8 and 12.9 times the truth over the three lines, 38 and 363 times
# with the rays in 25 pixels, and 12 and 18 times with those in 60 and 30 pixels, without a word. (With a ray left
# out, g is read from fewer values: over seeds 0 to 199 it lay outside the right input's spread in 2 % of draws.)
CASES = {
    "the right input: three spectra over their quiet stretch": (
        lambda d: (d.counts, d.quiet),
        ("quiet", lambda d: 1.0),
    ),
    "quiet over Mg II 279.635, which changes from shot to shot": (
        lambda d: over(d, "Mg II 279.635"),
        line_refused("Mg II 279.635"),
    ),
    "quiet over Si I 288.242": (lambda d: over(d, "Si I 288.242"), line_refused("Si I 288.242")),
    "quiet over Mg I 285.296": (lambda d: over(d, "Mg I 285.296"), line_refused("Mg I 285.296")),
    "a cosmic ray 30 noise high in 25 quiet pixels of two spectra": (lambda d: ray(d, 2, 25, 30.0), RAY_REFUSED),
    "a cosmic ray 100 noise high in 25 quiet pixels of two spectra": (lambda d: ray(d, 2, 25, 100.0), RAY_REFUSED),
    "a cosmic ray 30 noise high in 60 quiet pixels of two spectra": (
        lambda d: ray(d, 2, 60, 30.0),
        ("60 of two", lambda d: 1.0),
    ),
    "a cosmic ray 30 noise high in 30 quiet pixels of three spectra": (
        lambda d: ray(d, 3, 30, 30.0),
        ("30 of three", lambda d: 1.0),
    ),
    # Beside a strong line its wing curves through quiet in every spectrum, alike: the pairs of spectra lose it,
    # all but what the light changes of it (truth's baseline does not change with the light, its lines do). Before,
    # noise read each spectrum's own curvature and refused both, a line 22 and 66 times its noise at the wing's end
    # (pixels 1038 and 250); g, which that check does not move, is 0.86 and 1.39 times the truth.
    "quiet beside Si I 288.242, whose wing changes with the light as the lines do": (
        lambda d: (d.counts, stretch(d, 288.3, 288.8)),
        ("Si I's wing", lambda d: 1.0),
    ),
    "quiet beside Mg II 280.353, its wing of one shape in every shot, at a tenth of the noise": (
        lambda d: (alike(d), stretch(d, 280.42, 281.0)),
        ("Mg II's wing", lambda d: 0.01 / d.g),
    ),
    "quiet of 21 pixels, too few for width 4": (
        lambda d: (d.counts, first(d, 21)),
        r"^noise: quiet holds 21 pixels and width is 4: .* need 3 width \+ 10 pixels or more in quiet$",
    ),
    "quiet as the indices of its pixels": (
        lambda d: (d.counts, np.flatnonzero(d.quiet)),
        r"^noise: counts has shape \(1201, 3\) and quiet \(81,\) \(int64\): .* quiet is a boolean mask of their pixels",
    ),
    "quiet a mask of another axis, a pixel short": (
        lambda d: (d.counts, d.quiet[:-1]),
        r"^noise: counts has shape \(1201, 3\) and quiet \(1200,\) \(bool\)",
    ),
    "quiet at the spectrum's edge": (lambda d: (d.counts, np.arange(d.vacuum.size) < 80), ("edge", lambda d: 1.0)),
    # (Before, the words were those of the row below, "... are not finite and above 0): raw counts".)
    "counts less their baseline": (
        lambda d: (d.counts - np.median(d.counts[d.quiet]), d.quiet),
        r"^noise: counts\[\d+, \d\] is (0|-[\d.]+) \(\d+ of 3603 are below 0\), in quiet \(\d+ "
        r"of its 243\): raw counts, counted from the detector's zero, .* choose for quiet a stretch that sees light",
    ),
    # A broadband spectrometer's first pixels see no light: its pedestal taken off, as section 1 asks, leaves them
    # at or below 0. They do not move g, read over quiet: the truth, without a word (sigma there, their read noise
    # as they show it). Before, noise refused "raw counts, finite and above 0", whatever quiet held, then "pixels 0
    # to 99 ... before quiet, counts[:100], see no light ...: leave those pixels out".
    "pixels that see no light, the pedestal taken off": (
        lambda d: (dark(d), np.r_[np.zeros(100, dtype=bool), d.quiet]),
        ("quiet", lambda d: 1.0),
    ),
    "quiet over pixels that see no light": (
        lambda d: (dark(d), np.arange(1301) < 80),
        r"^noise: counts\[\d+, \d\] is -?[\d.]+ .*, in quiet .* choose for quiet a stretch that sees light",
    ),
    # Before, each value was scaled by the stretch's mean light, not its own pixels': a line of one shape in every
    # shot gave g 0.23 to 0.32 times the truth, and a level rising 30-fold 0.59 times. A line's top in quiet is
    # refused now whatever the shots (its change of a few per cent would stand as high as the noise).
    "quiet over Mg II 279.635, of one shape in every shot (61 pixels)": (
        lambda d: (alike(d, 0.25), around("Mg II 279.635", 30)),
        top_refused("Mg II 279.635"),
    ),
    "a quiet stretch whose level rises 30-fold": (lambda d: rising(d), ("rising", lambda d: 1.0)),
    # A line that changes from shot to shot: before, g came out 22 to 31 times the truth, where the check of a line
    # in quiet read its lift as 1.9; and on the guide's own spectra quiet over Mg II 279.64 gave g 25 times the
    # page's, over Si I 288.24 3.1 times (refused at d14074f).
    "quiet over Mg II 279.635, truth's lines changing with the light and its baseline not (25 pixels)": (
        lambda d: (d.counts, around("Mg II 279.635", 12)),
        line_refused("Mg II 279.635"),
    ),
    "quiet over Mg II 279.635, its lines changing 20 % from shot to shot (61 pixels)": (
        lambda d: (changing(d, (1.2, 0.9, 1.05)), around("Mg II 279.635", 30)),
        line_refused("Mg II 279.635"),
    ),
    "the guide's spectra, quiet over Mg II 279.64 (279.4-280.0 nm)": (
        lambda d: page((279.4, 280.0)),
        r"^noise: quiet holds a line at pixel \d+ of counts \(wl\[\d+\]\): its top stands \d+ times .* choose for",
    ),
    "the guide's spectra, quiet over Si I 288.24 (288.0-288.6 nm)": (
        lambda d: page((288.0, 288.6)),
        r"^noise: quiet holds a line at pixel \d+ of counts \(wl\[\d+\]\): its top stands \d+ times .* choose for",
    ),
    # Spectra that break sigma^2 = g y. Before, one g for all without a word: two gains of two spectra each 1.3
    # times their mean, a dark frame 1.83 times (in the outside draws), the software's mean 0.44 times.
    "two spectra at g 0.5 and two at 2.0, the same light": (
        lambda d: (two_gains(d, 2), d.quiet),
        ("warns", r"^noise: the spectra read unlike g: spectrum \d g [\d.]+ times .* recorded at other gains"),
    ),
    # One spectrum at each gain cannot be told from two of one: a pair holds one variance, a share of each g by the
    # other's light, (a_1 g_0 + a_0 g_1) / (a_0 + a_1) = 0.8 here; noise returns that (section 5 says to record at one
    # gain).
    "one spectrum at g 0.5 and one at 2.0, the same light": (
        lambda d: (two_gains(d, 1), d.quiet),
        ("one of each gain", lambda d: 0.8 / d.g),
    ),
    # Over quiet a lamp's response is nearly one number: the counts over it read as counts in another unit, g over
    # the response there, which the spectra cannot tell; sigma holds there and drifts elsewhere (section 5: read g
    # on a second stretch, and give noise the counts before they are divided).
    "counts divided by a lamp's response": (
        lambda d: (d.counts / response(d)[:, None], d.quiet),
        ("quiet", lambda d: 1.0 / np.mean(response(d)[d.quiet])),
    ),
    "a dark frame given as a shot": (
        lambda d: (np.column_stack([d.counts, d.g * np.random.default_rng(3).poisson(20.0 / d.g, 1201)]), d.quiet),
        ("warns", r"^noise: spectrum 3 holds -?0.0\d times the lines .* a dark frame, or a shot that made no plasma"),
    ),
    "the software's mean beside the shots": (
        lambda d: (np.column_stack([d.counts, d.counts.mean(axis=1)]), d.quiet),
        r"^noise: spectrum 3 is a weighted sum of the others over quiet \(by 0.333, 0.333, 0.333\), .* leave out what",
    ),
    "the software's mean, in whole counts, beside the shots": (
        lambda d: (np.column_stack([d.counts, np.rint(d.counts.mean(axis=1))]), d.quiet),
        ("warns", r"^noise: the spectra read unlike g: spectrum 3 g 0.\d\d times .* a mean of spectra among them"),
    ),
    # Neighbouring pixels' noise shared over 5 pixels more: before, section 6's isolated, told gamma=0.0 and
    # pixels=16, gave T +5 % and n_e +68 % without a word. (On truth's independent pixels a boxcar of 5 reads 0.09,
    # as a detector that spreads its charge can: the guide's 41-pixel stretches read 0.086 to 0.42.)
    "the guide's spectra smoothed by a boxcar of 5 pixels in the export": (
        lambda d: (boxcar(page((289.0, 290.0))[0]), page((289.0, 290.0))[1]),
        ("warns", r"^noise: g read pixel by pixel is 0.0\d+ times that over sums of width 4 pixels, less than a twent"),
    ),
    # A Stark wing that changes from shot to shot, quiet on its far wing, where a weaker line stands on it (825 nm,
    # its top 18 to 42 times a spectrum's noise in these draws): before, g 7.5, 14.5, 5.3, 2.9 and 2.8 times the truth
    # without a word (draws 0, 1, 5, 6 and 7), where the shapes of its change, fitted to all values, lift g less than 3
    # times. Draws 5 and 6 read g 2.3 and 2.4 times what their values read with its shapes taken out (right inputs
    # reach 2.3, but no right stretch holds a line's top 5 noise high), 3.9 and 3.8 times with a smooth change taken
    # out too (the line's wing changes unlike the line): refused as a line's top 15 noise high or more, with 2 or more.
    # (Of draws 0 to 59, 6 still pass, g 1.7 to 3.5 times the truth: 2 where the F test finds no change, 4 whose values
    # read 1.3 to 1.9.)
    **{
        f"quiet on Na I 818/819's far wing at n_e 3e23 m^-3, changing 10 % from shot to shot (draw {seed})": (
            lambda d, seed=seed: stark_wing(seed),
            r"^noise: quiet holds a line at pixel \d+ of counts \(wl\[\d+\]\): .* choose for quiet a stretch",
        )
        for seed in (0, 1, 5, 6, 7)
    },
    # Quiet nearer the wing, 820.2 to 821.1 nm (37 and 30 pixels of 0.025 and 0.03 nm), on it alone (no line's top
    # there): the wing widens and narrows with n_e, which the shapes of the spectra's sum, read from their noisy
    # counts, fit ill (they lift g 2.2 to 2.5 times here). Before, silent, g 4.93, 5.98 and 5.02 times the truth (the
    # change alone, without noise, would lift it 4.2, 4.7 and 5.0 times). A straight line through the values (a
    # smooth change across quiet) holds it: they give g 3 times what they give without it or more, where right
    # stretches beside a changing wing stay under 3 (32,000 draws of tests/right_noise.py); warned, with the value.
    # Of 900 such draws (seeds 0 to 299 at pixels of 0.02, 0.025 and 0.03 nm), 32 are warned now, 358 refused as
    # before, and 510 silent, 49 of them with g 3 to 6.9 times the truth (help(noise), Assumptions).
    **{
        f"quiet on Na I 818/819's wing, 820.2 to 821.1 nm, n_e changing 10 % from shot to shot (draw {seed}, "
        f"{step} nm pixels)": (
            lambda d, seed=seed, step=step: stark_wing(seed, step, (820.2, 821.1)),
            (
                "warns",
                r"^noise: quiet lies on a line's wing at pixel \d+ of counts \(wl\[\d+\]\): it changes from shot to "
                r"shot, .* give g [\d.]+ times what they give with a smooth change across quiet taken out",
            ),
        )
        for seed, step in ((265, 0.025), (93, 0.03), (162, 0.03))
    },
    # Before, warned "the spectra read unlike g": rounding to whole counts, where shot noise is below a step^2.
    "dim whole counts, g 0.02 at 5 counts, 10 shots": (lambda d: dim(10), ("variance", 0.02)),
    "dim whole counts, g 0.02 at 5 counts, 47 shots": (lambda d: dim(47), ("variance", 0.02)),
    # Before, refused as "one spectrum given twice".
    "a shot clipped at the converter's full scale among the others": (
        clipped,
        r"^noise: spectrum 2 stands at 65535, the full scale of a 16-bit converter, at 81 of quiet's 81 pixels: a "
        r"shot clipped by the detector \(saturated\)",
    ),
    # Before, "choose for quiet a stretch that sees light" first, the cause in a parenthesis; then refused as counts
    # less a background. Quiet's level stands 1.5 times its scatter above 0, with counts at or below 0: as a right
    # spectrum's does where read noise outweighs the shot noise of a dim stretch, the pedestal taken off as section 1
    # asks (tests/right_noise.py draws such pixels outside quiet). Warned of, with the level: g is 30 times the truth.
    "an export with the software's background taken off (a running 5th percentile)": (
        background_off,
        (
            "warns",
            r"^noise: quiet's level in spectrum \d stands [\d.]+ times its pixels' scatter above 0, less than 3, "
            r"with \d+ of its 81 pixels at or below 0 .* a background taken off \(the software's, .* give noise the "
            r"raw counts",
        ),
    ),
    # What noise cannot tell. Before, "pixels 52 to 1196 (125 of them) after quiet, counts[52:], see no light ...:
    # leave those pixels out", which leaves an export whose level is not light; then refused as counts less a
    # background, for its counts at or below 0 lie scattered among pixels that see light. So do a right spectrum's
    # with the pedestal taken off (2 of the plant spectra of tests/right_noise.py, between 231 and 240 nm, 9 of them
    # between 231 and 237 nm in another): they do not move g. Truth's baseline is flat, so the export is its raw
    # counts less one number, 580 counts: a right spectrum of a dim continuum (20 counts) under read noise of 12
    # counts reads the same, in quiet (its level 11 times its scatter: none at or below 0) and outside it. Silent,
    # g 9 times the truth here (1.6 from the raw counts over the same quiet): give noise the raw counts.
    "an export with the software's background taken off, quiet where no count is at or below 0": (
        background_off_lit,
        ("cannot tell", (3.0, 30.0)),
    ),
    # Before, "pixels 1100 to 1100 (1 of them) after quiet, counts[1100:]" and "(1 of 3603 are not finite and 0 or
    # more)", then "pixel 1100 alone ... sees no light": a count outside quiet does not move g.
    "one pixel after quiet at -0.125": (one_below_0, ("quiet", lambda d: 1.0)),
    # Before, NumPy's words ("setting an array element with a sequence").
    "quiet as a ragged list": (
        lambda d: (d.counts, [[True] * 5, [False] * 3]),
        r"^noise: counts has shape \(1201, 3\) and quiet lists of unequal lengths: .* a boolean mask of their pixels",
    ),
    "the mean of the spectra, as one spectrum": (
        lambda d: (d.counts.mean(axis=1), d.quiet),
        ("one", lambda d: 1.0 / 3.0),
    ),
    "counts normalised by their largest": (
        lambda d: (d.counts / d.counts.max(), d.quiet),
        ("quiet", lambda d: 1.0 / d.counts.max()),
    ),
    "each spectrum normalised by its own sum": (
        lambda d: (d.counts / d.counts.sum(axis=0), d.quiet),
        ("quiet", lambda d: 1.0 / np.mean(d.counts.sum(axis=0))),
    ),
}


@pytest.mark.parametrize("case", CASES)
def test_noise_gives_the_truth_or_names_the_mistake(demo_db, case):
    make, expected = CASES[case]
    data = truth.measured()
    counts, quiet = make(data)
    if isinstance(expected, str):
        with pytest.raises(ValueError, match=expected):
            noise(counts, quiet)
    elif expected[0] == "warns":
        with pytest.warns(UserWarning, match=expected[1]):
            noise(counts, quiet)
    elif expected[0] == "variance":  # whole counts: sigma^2 over the true variance, g y + 1/12, at quiet's pixels
        with warnings.catch_warnings():
            warnings.simplefilter("error")  # the truth, without a word
            sigma = noise(counts, quiet)[0]
        mean = np.mean(counts[quiet]) * np.ones(1)
        ratio = np.mean(sigma[quiet] ** 2) / np.mean(expected[1] * mean + 1.0 / 12.0)
        assert SPREAD["quiet"][0] <= ratio <= SPREAD["quiet"][1], ratio
    else:  # the truth (or what noise cannot tell, within the bounds given), without a word
        spread, factor = expected
        low, high = factor if spread == "cannot tell" else SPREAD[spread]
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            sigma, g = noise(counts, quiet)
        g /= data.g * (1.0 if spread == "cannot tell" else factor(data))
        assert low <= g <= high, g
        assert np.all(np.isfinite(sigma)) and np.all(sigma > 0.0)  # at counts at or below 0 too
