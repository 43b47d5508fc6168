#!/usr/bin/env python3
"""What the guide's `noise` reads (docs/fitting-a-measured-spectrum.md, section 5), on enough draws to state it:
the figures the page quotes of its stray cut, and of one spectrum's g.

    PYTHONPATH=build/dev python3 bench/bench_guide_noise.py [--draws 200] [--short 4000]

Prints, each with the time it took and the load average before and after:

- strays: the median over --draws draws of g over the true g, and its 10th and 90th percentiles, for each case of
  STRAYS in tests/test_guide_presence.py (spectra of one sample over 101 quiet pixels that one recording alone sets
  apart: a cosmic ray, a line stronger in one, another sample's line, ten shots beside one; draw k of a case from
  the generator of its test);
- short stretches: over --short draws of quiet stretches of 16 to 40 pixels, Poisson counts of 1000 at g 1, how
  often g falls below a tenth of the truth, against the mean of the same values (each value as noise reads it,
  over 0.9733), how often it lies above 3 times the truth, how often noise refuses (a ray it cannot leave out:
  those draws count as neither), and the same with a cosmic ray (30 or 10 noise of one pixel) at a pixel of one
  spectrum: short stretches tell a stray from the noise's own tail less surely;
- one spectrum on the page's spectra: over the 16 stretches of 41 pixels of the first file where no spectrum rises
  30 % above its lowest (the page's, section 5), each spectrum's own g, how far it moves from stretch to stretch,
  and over the three spectra's g in the same stretch;
- one spectrum, simulated: its own g over the noise a line sees, in the page's detector's noise (neighbouring
  pixels share it: CORRELATION of tests/test_guide_presence.py) over the quiet stretch of STRAYS, and where pixels
  are independent and the stretch holds twelve weak lines the spectra share, 2 pixels wide and 3 to 6 noise high
  (one_spectrum_over_stretches and one_spectrum_against_a_lines_noise of tests/test_guide_presence.py);
- lines in quiet: what noise's line check reads (f, the shapes of a line changing from shot to shot in the pairs
  of spectra over their noise, against what noise alone reaches once in 10,000, and how many times that line lifts
  g) on the page's two stretches, and on the stretches of tests/test_mistakes_noise.py over and beside strong lines
  of truth's soil (seed 0);
- lines in quiet, on the page's stretches over Mg II 279.64, Si I 288.24 and Mg I 285.30 too, and over Mg II 279.635 of
  truth's soil in 61 pixels, alike in every shot or changing from shot to shot: the line's top in one spectrum's
  noise at a line's scale, and g over what it reads where the line is weakest;
- spectra that break sigma^2 = g y, over --draws draws each (tests/test_mistakes_noise.py's): g over the truth (or
  over what noise can read: the pair's blend of two gains, g over a lamp's response) and how often noise warns: a
  level rising 30-fold, spectra at two gains, a dark frame or the software's mean beside the shots;
- smoothed counts: g read pixel by pixel over g over sums of 4 on the page's 41-pixel stretches, on its two
  stretches smoothed by a boxcar of 3 and 5 pixels, and on truth's independent pixels so smoothed (--draws draws);
- whole counts of a converter (truth.whole_counts) over 101 pixels of three spectra, at g 0.01 to 1 on 3 to 100
  counts: sigma^2 over each pixel's variance (g y + 1/12), g over the truth, and how often noise refuses;
- what the counts count from: over --draws draws of truth's three spectra (its 81 quiet pixels, g 0.25, 600 counts
  there), g over the true g where the counts hold a bias pedestal of 1,500 counts without shot noise, where a dark
  of 300, 500 or 700 counts that carried shot noise was taken off, and where the pedestal is taken off again as a
  dark frame's mean gives it (the frame of 81 pixels, read noise of 4 counts); and whether the spectra could tell:
  over --draws draws of 100 pixels of 600 counts a light, at g 0.25, in spectra of the guide's lights and of
  lights far apart, how many standard errors the variance against the light stands from meeting zero at zero
  (each spectrum's variance per count squared, t = g (a - P) / a^2, read from the differences of each pair of
  spectra pixel by pixel, fitted to c / a - b / a^2 by generalised least squares: b / its standard error), with
  no pedestal, a pedestal of 1,500 and a dark of 500 taken off;
- the quiet stretches of tests/right_fit.py's sparse window (truth's soil through instruments of 0.02 to 0.5 nm,
  1 to 8 pixels a FWHM, g 0.01 to 25; its seeds 0 to --fits - 1), where they hold enough pixels for the width: how
  many noise refuses, and g over the true g (the least, the median, the largest), with the draw of the largest.
"""

import argparse
import contextlib
import io
import os
import sys
import time
import warnings

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
os.chdir(ROOT)  # the tests read the page from the repository root

import _corvane  # noqa: E402
import truth  # noqa: E402
from corvane_measured import noise, shot_noise, voigt_fwhm  # noqa: E402
from test_guide_presence import (  # noqa: E402
    QUIET_PIXELS,
    STRAYS,
    G,
    measured_stretch,
    one_spectrum_against_a_lines_noise,
    one_spectrum_over_stretches,
    quiet_stretches,
)
from test_mistakes_noise import alike, around, boxcar, changing, over, response, rising, stretch, two_gains  # noqa: E402


def quietly(counts, quiet, width=4):
    """noise's g, what it prints (one spectrum) left unprinted; NaN where it refuses (a ray it cannot leave out)."""
    with contextlib.redirect_stdout(io.StringIO()):
        try:
            return noise(counts, quiet, width)[1]
        except ValueError:
            return np.nan


def timed(title, run):
    load = os.getloadavg()[0]
    start = time.perf_counter()
    print(title)
    run()
    print(f"  ({time.perf_counter() - start:.1f} s, load average {load:.2f} before, {os.getloadavg()[0]:.2f} after)")


def strays(draws):
    quiet = np.ones(QUIET_PIXELS.size, dtype=bool)
    for case, make in STRAYS.items():
        rng = np.random.default_rng(list(STRAYS).index(case))
        ratios = [quietly(make(rng), quiet) / G for _ in range(draws)]
        low, median, high = np.percentile(ratios, [10, 50, 90])
        print(f"  {case:52s} {median:5.3f} ({low:.2f} to {high:.2f})")


def stretches(draws):
    for pixels, spectra in [(16, 1), (25, 1), (40, 1), (22, 2), (40, 2), (40, 3)]:
        for ray in (0.0, 10.0, 30.0):
            rng = np.random.default_rng([pixels, spectra, int(ray)])
            g, mean = [], []
            for _ in range(draws):
                counts = rng.poisson(1000.0, (pixels, spectra)).astype(float)
                counts[rng.integers(2, pixels - 2), rng.integers(spectra)] += ray * np.sqrt(1000.0)
                g.append(quietly(counts, np.ones(pixels, dtype=bool)))
                if spectra == 1:  # the same values, as noise reads one spectrum: from the second pixel on
                    mean.append(np.mean(np.diff(counts[:, 0], 2)[1:] ** 2 / (6.0 * counts.mean())) / 0.9733)
            g = np.array(g)
            read = g[~np.isnan(g)]  # the draws noise did not refuse
            plain = f", the mean {np.mean(np.array(mean) < 0.1):.2%}" if mean else ""
            print(
                f"  {pixels} pixels, {spectra} spectra, {f'a ray {ray:g} noise high' if ray else 'no stray':18s}"
                f" below a tenth {np.mean(g < 0.1):6.2%}{plain}; above 3 times {np.mean(g > 3.0):6.2%};"
                f" refused {np.mean(np.isnan(g)):6.2%}; median {np.median(read) if read.size else np.nan:.2f}"
            )


def one_spectrum_measured():
    wl, counts, _ = measured_stretch("demo/measured/soil_spectra_249-291nm.csv", "KNOWN", (289.0, 290.0))
    own, three = one_spectrum_over_stretches(wl, counts)
    print(f"  {three.size} stretches; the three spectra's g {three.min():.3f} to {three.max():.3f}")
    for k, (g, ratio) in enumerate(zip(own, own / three)):
        print(
            f"  spectrum {k}: g {g.min():.3f} to {g.max():.3f} ({g.max() / g.min():.1f} times), over the three's in"
            f" the same stretch {ratio.min():.2f} to {ratio.max():.2f}"
        )


def one_spectrum_simulated(draws):
    correlated, independent, together = one_spectrum_against_a_lines_noise(draws)
    for what, ratios in [("the page's detector", correlated), ("independent pixels, twelve weak lines", independent)]:
        low, median, high = np.percentile(ratios, [10, 50, 90])
        print(f"  {what}: {median:.2f} ({low:.2f} to {high:.2f}), above 1 in {np.mean(ratios > 1.0):.0%}")
    print(f"  the three spectra's g over the true g, with the twelve weak lines: {np.median(together):.2f}")


def lines_in_quiet():
    found = []
    line = shot_noise._line

    def recorded(*arguments):
        found.append(line(*arguments))
        return found[-1]

    def read(counts, quiet):
        found.clear()
        shot_noise._line = recorded
        try:
            g = f"g {noise(counts, quiet)[1]:.3g}"
        except ValueError:
            g = "refused"
        finally:
            shot_noise._line = line
        _, f, bound, _, top, lift = found[0]
        return (
            f"f {f:.1f} (noise alone {bound:.1f} once in 10,000), top {top / np.sqrt(counts.shape[1]):.0f}, lifts g "
            f"{lift:.2f} times: {g}"
        )

    for path, known, (low, high) in [
        ("demo/measured/soil_spectra_249-291nm.csv", "KNOWN", (289.0, 290.0)),
        ("demo/measured/soil_spectra_385-400nm.csv", "KNOWN_V", (397.5, 398.1)),
        ("demo/measured/soil_spectra_249-291nm.csv", "KNOWN", (279.4, 280.0)),
        ("demo/measured/soil_spectra_249-291nm.csv", "KNOWN", (288.0, 288.6)),
        ("demo/measured/soil_spectra_249-291nm.csv", "KNOWN", (285.0, 285.6)),
    ]:
        wl, counts, quiet = measured_stretch(path, known, (low, high))
        print(f"  the page's {low:g}-{high:g} nm: {read(counts, quiet)}")
    data = truth.measured()
    for name in ("Mg II 279.635", "Si I 288.242", "Mg I 285.296"):
        print(f"  over {name}, its lines changing by a few per cent: {read(*over(data, name))}")
    print(f"  beside Si I 288.242, 288.3-288.8 nm: {read(data.counts, stretch(data, 288.3, 288.8))}")
    print(f"  beside Mg II 280.353, 280.42-281.0 nm, g 0.01: {read(alike(data), stretch(data, 280.42, 281.0))}")
    print(
        f"  over Mg II 279.635, 61 pixels, alike in every shot: {read(alike(data, 0.25), around('Mg II 279.635', 30))}"
    )
    for factors in [(1.2, 0.9, 1.05), (1.005, 0.998, 1.001)]:
        counts = changing(data, factors)
        print(f"  over Mg II 279.635, 61 pixels, its lines by {factors}: {read(counts, around('Mg II 279.635', 30))}")


def heard(call, seed):
    """(g, the first words of each warning): call(seed)'s g, NaN where it refuses."""
    with warnings.catch_warnings(record=True) as said, contextlib.redirect_stdout(io.StringIO()):
        warnings.simplefilter("always")
        try:
            g = call(seed)[1]
        except ValueError:
            g = np.nan
    return g, [str(w.message)[:40] for w in said]


def unlike(draws):
    data = truth.measured()
    cases = {
        "a level rising 30-fold (rising, 161 pixels of ten spectra)": (lambda s: noise(*rising(data, s)), data.g),
        "two spectra at g 0.5 and two at 2.0": (lambda s: noise(two_gains(data, 2, s), data.quiet), 1.0),
        "three at g 0.5 and three at 2.0": (lambda s: noise(two_gains(data, 3, s), data.quiet), 1.0),
        "one at g 0.5 and one at 2.0 (its g, 0.8 by the pair)": (
            lambda s: noise(two_gains(data, 1, s), data.quiet),
            0.8,
        ),
        "a dark frame of 20 counts beside the shots": (
            lambda s: noise(
                np.column_stack([data.counts, data.g * np.random.default_rng(s).poisson(20.0 / data.g, 1201)]),
                data.quiet,
            ),
            data.g,
        ),
        "the software's mean, in whole counts, beside them": (
            lambda s: noise(
                np.column_stack([changing(data, (1, 1, 1), s), np.rint(changing(data, (1, 1, 1), s).mean(axis=1))]),
                data.quiet,
            ),
            data.g,
        ),
        "counts over a lamp's response (g over it, mean over quiet)": (
            lambda s: noise(changing(data, (1, 1, 1), s) / response(data)[:, None], data.quiet),
            data.g / np.mean(response(data)[data.quiet]),
        ),
    }
    for case, (call, expected) in cases.items():
        found = [heard(call, s) for s in range(draws)]
        g = np.array([f[0] for f in found]) / expected
        warned = np.mean([bool(f[1]) for f in found])
        low, median, high = np.nanpercentile(g, [10, 50, 90])
        print(f"  {case:58s} g over it {median:.2f} ({low:.2f} to {high:.2f}); warned {warned:.1%}")


def smoothed(draws):
    wl, counts, _ = measured_stretch("demo/measured/soil_spectra_249-291nm.csv", "KNOWN", (289.0, 290.0))
    ratios = []
    for stretch_ in quiet_stretches(wl, counts):
        ratios.append(quietly(counts, stretch_, 1) / quietly(counts, stretch_))
    print(
        f"  the page's 16 stretches of 41 pixels: pixel by pixel over width 4, {np.min(ratios):.3f} to "
        f"{np.max(ratios):.3f}"
    )
    for path, known, quiet in [
        ("demo/measured/soil_spectra_249-291nm.csv", "KNOWN", (289.0, 290.0)),
        ("demo/measured/soil_spectra_385-400nm.csv", "KNOWN_V", (397.5, 398.1)),
    ]:
        _, counts, mask = measured_stretch(path, known, quiet)
        for size in (1, 3, 5):
            smooth = boxcar(counts, size) if size > 1 else counts
            print(
                f"  the page's {quiet[0]:g}-{quiet[1]:g} nm, boxcar of {size}: "
                f"{quietly(smooth, mask, 1) / quietly(smooth, mask):.3f}"
            )
    data, found = truth.measured(), {3: [], 5: []}
    for s in range(draws):
        for size in found:
            smooth = boxcar(changing(data, (1, 1, 1), s), size)
            found[size].append(quietly(smooth, data.quiet, 1) / quietly(smooth, data.quiet))
    for size, r in found.items():
        print(
            f"  truth's independent pixels, boxcar of {size}: {np.median(r):.3f} ({np.min(r):.3f} to {np.max(r):.3f})"
        )


def rounded(draws):
    rng = np.random.default_rng(4)
    for g, level in [(0.01, 100.0), (0.01, 30.0), (0.1, 10.0), (1.0, 3.0)]:
        ratio, read = [], []
        for _ in range(draws):
            mean = level * np.ones((101, 3)) * np.array([1.0, 0.9, 1.1])
            counts = truth.whole_counts(mean, g, rng)
            try:
                with contextlib.redirect_stdout(io.StringIO()):
                    sigma, found = noise(counts, np.ones(101, dtype=bool))
            except ValueError:
                ratio.append(np.nan)
                read.append(np.nan)
                continue
            ratio.append(np.mean(sigma**2) / np.mean(g * mean + 1.0 / 12.0))
            read.append(found / g)
        print(
            f"  g {g:g} on {level:g} counts (g y {g * level:g}): sigma^2 over g y + 1/12 {np.nanmedian(ratio):.2f} "
            f"({np.nanpercentile(ratio, 10):.2f} to {np.nanpercentile(ratio, 90):.2f}); g over the truth "
            f"{np.nanmedian(read):.2f} ({np.nanpercentile(read, 10):.2f} to {np.nanpercentile(read, 90):.2f}); "
            f"refused {np.mean(np.isnan(ratio)):.1%}"
        )


def counted_from(draws):
    data, rng = truth.measured(), np.random.default_rng(0)
    mean = data.mean[data.quiet]
    cases = {"raw": [], "a pedestal of 1500 left in": [], "the pedestal taken off (a dark frame's mean)": []}
    cases.update({f"a dark of {d} taken off": [] for d in (300, 500, 700)})
    for _ in range(draws):
        photons = rng.poisson(mean / data.g)
        cases["raw"].append(quietly(data.g * photons, np.ones(len(mean), dtype=bool)))
        pedestal = data.g * photons + 1500.0 + rng.normal(0.0, 4.0, mean.shape)
        cases["a pedestal of 1500 left in"].append(quietly(pedestal, np.ones(len(mean), dtype=bool)))
        frame = 1500.0 + rng.normal(0.0, 4.0, len(mean))  # a dark frame: the pedestal and the read noise
        cases["the pedestal taken off (a dark frame's mean)"].append(
            quietly(pedestal - frame.mean(), np.ones(len(mean), dtype=bool))
        )
        for d in (300, 500, 700):
            counts = data.g * rng.poisson((mean + d) / data.g) - d
            cases[f"a dark of {d} taken off"].append(quietly(counts, np.ones(len(mean), dtype=bool)))
    for case, g in cases.items():
        low, median, high = np.nanpercentile(np.array(g) / data.g, [10, 50, 90])
        print(f"  {case:46s} {median:5.2f} ({low:.2f} to {high:.2f})")


def intercept(q):
    """b over its standard error, of the spectra's variance t_s = c / a_s - b / a_s^2 (a_s each one's mean light)
    read from each pair's second differences pixel by pixel, each spectrum in its light: b / c is where the
    variance against the light meets zero (a pedestal above 0, a dark taken off below)."""
    a = q.mean(axis=0)
    d = np.diff(q / a, 2, axis=0)
    j, k = np.triu_indices(q.shape[1], 1)
    y = np.mean((d[:, j] - d[:, k]) ** 2, axis=0) / 6.0  # t_j + t_k for independent pixels
    dof = len(d) / (1.0 + 2.0 * ((4.0 / 6.0) ** 2 + (1.0 / 6.0) ** 2))  # second differences share pixels
    x = np.stack([1.0 / a[j] + 1.0 / a[k], -(1.0 / a[j] ** 2 + 1.0 / a[k] ** 2)], axis=1)
    theta = np.linalg.lstsq(x, y, rcond=None)[0]
    shared = (j[:, None] == j) | (j[:, None] == k) | (k[:, None] == j) | (k[:, None] == k)
    for _ in range(2):  # the pairs' covariance from the fitted t: pairs that share a spectrum share its noise
        t = np.maximum(theta[0] / a - theta[1] / a**2, 1e-300)
        common = np.where(j[:, None] == j, t[j][:, None], 0.0) + np.where(k[:, None] == k, t[k][:, None], 0.0)
        common += np.where(j[:, None] == k, t[j][:, None], 0.0) + np.where(k[:, None] == j, t[k][:, None], 0.0)
        covariance = np.where(shared, 2.0 * common**2 / dof, 0.0)
        weight = np.linalg.inv(covariance)
        spread = np.linalg.inv(x.T @ weight @ x)
        theta = spread @ x.T @ weight @ y
    return theta[1] / np.sqrt(spread[1, 1])


def told(draws):
    rng = np.random.default_rng(1)
    for lights in [(1.0, 0.93, 1.06), (1.0, 0.5, 0.25), (1.0, 0.1, 1.1), tuple(np.linspace(0.5, 1.5, 10))]:
        said = []
        for what, pedestal, dark in [
            ("none", 0.0, 0.0),
            ("a pedestal of 1500", 1500.0, 0.0),
            ("a dark of 500", 0.0, 500.0),
        ]:
            mean = 600.0 * np.array(lights) * np.ones((100, 1)) + dark
            z = [intercept(0.25 * rng.poisson(mean / 0.25) + pedestal - dark) for _ in range(draws)]
            said.append(f"{what} {np.median(z):+.1f} ({np.mean(np.abs(np.array(z)) >= 4.0):.1%} 4 or more)")
        name = ", ".join(f"{v:g}" for v in lights) if len(lights) < 5 else f"{len(lights)} from 0.5 to 1.5"
        print(f"  lights {name}: {'; '.join(said)}")


def fits_quiet(draws):
    import right_fit

    refused, ratios = 0, {}
    for seed in range(draws):
        widths, x, _, plasma, g = right_fit.drawn(seed, "sparse")
        data = truth.measured(x=x, g=g, plasma=plasma, instrument=widths, seed=seed)
        width = max(1, round(voigt_fwhm(*widths) / (x[1] - x[0])))
        if np.count_nonzero(data.quiet) >= 3 * width + 10:
            found = quietly(data.counts, data.quiet, width)
            refused += bool(np.isnan(found))
            ratios[seed] = (found / g, np.count_nonzero(data.quiet), width)
    g = np.array([r[0] for r in ratios.values()])
    worst = max(ratios, key=lambda k: ratios[k][0])
    pixels, width = ratios[worst][1:]
    print(f"  {len(ratios)} of {draws} stretches read, {refused} refused; g over the true g {np.nanmin(g):.2f},")
    print(f"  {np.nanmedian(g):.2f}, {np.nanmax(g):.2f} (seed {worst}: {pixels} pixels, width {width})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--draws", type=int, default=200, help="draws of each case of strays, and of one spectrum")
    parser.add_argument("--short", type=int, default=4000, help="draws of each short stretch")
    parser.add_argument("--fits", type=int, default=400, help="seeds of tests/right_fit.py's sparse window")
    options = parser.parse_args()
    timed(
        f"strays, over 101 quiet pixels: g over the true g, the median of {options.draws} draws",
        lambda: strays(options.draws),
    )
    timed(f"short stretches, {options.short} draws each", lambda: stretches(options.short))
    timed("one spectrum's g on the page's first file, pixel by pixel", one_spectrum_measured)
    timed(
        f"one spectrum's g over the noise a line sees, the median of {options.draws} draws",
        lambda: one_spectrum_simulated(options.draws),
    )
    _corvane.set_database_path(os.path.join(ROOT, "demo", "database"))
    _corvane.load_databases(0)
    _corvane.set_accuracy(1e-5)
    _corvane.set_fine_samples_per_fwhm(5.0)
    timed("lines in quiet: noise's line check", lines_in_quiet)
    timed(f"spectra that break sigma^2 = g y, {options.draws} draws each", lambda: unlike(options.draws))
    timed("smoothed counts: g read pixel by pixel over g over sums of 4", lambda: smoothed(options.draws))
    timed(f"whole counts, their rounding taken out, {options.draws} draws each", lambda: rounded(options.draws))
    timed(
        f"what the counts count from: g over the true g, the median of {options.draws} draws (10th to 90th)",
        lambda: counted_from(options.draws),
    )
    timed(
        f"could the spectra tell: the variance's intercept in standard errors, the median of {options.draws} draws",
        lambda: told(options.draws),
    )
    timed("the quiet stretches of tests/right_fit.py's sparse window", lambda: fits_quiet(options.fits))


if __name__ == "__main__":
    main()
