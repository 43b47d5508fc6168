#!/usr/bin/env python3
"""What the guide's `fit` reads at its end point (docs/fitting-a-measured-spectrum.md, section 7), on enough draws to
state it: where y's lines sit from the fit's own, and how y's pixels scatter against the sigma given.

    PYTHONPATH=build/dev python3 bench/bench_guide_fit_checks.py [--draws 10]

The soil of tests/truth.py (9500 K, 2.5e22 m^-3, 0.2 mm), recorded through a Voigt instrument of FWHM 0.043 (the
guide's), 0.094 and 0.2 nm, on windows of 14 nm around 284 nm of 0.01, 0.02, 0.042 and 0.084 nm pixels, three
spectra with the shot noise of g 0.25 counts per photoelectron (lines of 40000 counts) and of g 25 (ten times the
noise), fitted from the guide's start (T, n_e, the length, Mg and Si free). Prints, each with the time it took and
the load average before and after:

- offsets: for each instrument and pixel, over --draws draws of the noise each, on vacuum wavelengths that a
  calibration moved by a uniform draw within 0.015 nm either way (the guide's wander), the offset fit reads at its
  end point (the fitted shift, ``-result.shift``) less the true one (the median and the largest, in nm and in
  FWHMs), how often it flags the axis ("x bends ... pixels") and how often it refuses (a false alarm); on air
  wavelengths (x / n) and vacuum ones converted again (x n), how often fit's refusal names them;
- the guide's windows: on each spectrum of the page's files, fit's reading at its end point on the air wavelengths
  (the refusal's nm and pixels), on vacuum ones not recalibrated and on those recalibrated (sections 2 to 4:
  ``-result.shift`` in nm, FWHMs and as a share of the shift between air and vacuum wavelengths there), and its
  flags;
- scatter: how y's pixels scatter against sigma (`_scatters` of y alone, voigt_lines' flag; fit reads it about its
  fit where it holds no line, on the fits of tests/right_fit.py: bench_false_alarms.py) on the right sigma, sqrt(g
  y) with g from noise (where the quiet stretch holds enough pixels and noise takes it: its refusals counted) or
  the true g, at g 0.01 to 25: the range over the draws and how often it lies outside 0.2 to 5 (a false alarm); and
  on the counts, g and the variance g y given as sigma, the range.

The explanations page's figures (section 7) are of the run of 16 Dec 2026 with the default 10 draws, one process:
899 s for the offsets (load average 7.0 to 2.6), 36 s for the guide's windows and 6 s for the scatter.
"""

import argparse
import contextlib
import os
import sys
import time
import warnings

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))

import _corvane as cv  # noqa: E402
import truth  # noqa: E402
from corvane_measured import air_to_vacuum, ascending, fit, noise, read, recalibrate, voigt_fwhm  # noqa: E402
from corvane_measured.checks import _scatters  # noqa: E402
from test_guide_helpers import page_functions  # noqa: E402

FWHMS = (0.0426, 0.094, 0.2)  # nm: the guide's instrument, a compact spectrometer's, a wider one
PIXELS = (0.01, 0.02, 0.042, 0.084)  # nm
GS = (0.01, 0.25, 25.0)  # counts per photoelectron: lines of 4e6, 1.6e5 and 1600 photoelectrons
WANDER = 0.015  # nm: a calibration's offset either way, as the guide's before it is recalibrated


def instrument(fwhm):
    """(sigma, gamma) of the guide's instrument's shape, scaled to `fwhm` nm."""
    scale = fwhm / voigt_fwhm(*truth.INSTRUMENT)
    return tuple(scale * w for w in truth.INSTRUMENT)


FREE = ["temperature", "electron_density", "length", "Mg", "Si"]
START = (1e4, 1e23, 1e-3)  # the guide's start


def fit_reads(axis, y, sigma, spectrometer, free=FREE, start=START):
    """fit's reading of the axis: (y's lines to the red of the model's in nm, the fitted shift with its sign turned,
    result.flags, None), or (None, None, its refusal)."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # the flags, on the result
            result = fit(axis, y, sigma, spectrometer, free, start)
    except ValueError as refusal:
        return None, None, str(refusal)
    return -result.shift, result.flags, None


def offsets(draws):
    print(f"offsets: {draws} draws a case; error of the offset read at the end point (median, largest), nm and FWHMs")
    worst = 0.0
    for fwhm in FWHMS:
        widths = instrument(fwhm)
        spectrometer = cv.GenericSpectrometer(*widths)
        for pixel in PIXELS:
            x = np.arange(277.0, 291.0, pixel)
            errors, flagged, refused, named = [], 0, 0, {"air": 0, "again": 0}
            for k in range(draws):
                for g in (0.25, 25.0):
                    data = truth.measured(x=x, instrument=widths, g=g, seed=k)
                    y, sigma = data.counts[:, 0], np.sqrt(g * data.counts[:, 0])
                    wander = np.random.default_rng(k).uniform(-WANDER, WANDER)
                    found, flags, refusal = fit_reads(x + wander, y, sigma, spectrometer)
                    refused += refusal is not None
                    if refusal is None:
                        errors.append(found - wander)
                        flagged += any(flag.startswith("x bends") for flag in flags)
                    for name, axis in [("air", data.air), ("again", air_to_vacuum(x))]:
                        words = "air wavelengths?" if name == "air" else "converted to vacuum twice"
                        named[name] += words in (fit_reads(axis, y, sigma, spectrometer)[2] or "")
            every = np.abs(errors)
            worst = max(worst, every.max() / fwhm)
            error = f"{np.median(every):.4f}, {every.max():.4f} nm"
            error += f" ({np.median(every) / fwhm:.3f}, {every.max() / fwhm:.3f} FWHM)"
            n = 2 * draws
            said = f"vacuum flagged {flagged}/{n}, refused {refused}/{n}; air named {named['air']}/{n}, converted "
            said += f"again named {named['again']}/{n}"
            print(f"  FWHM {fwhm:.3f} nm, pixels {pixel:.3f} nm ({fwhm / pixel:.1f} a FWHM): error {error}; {said}")
    print(f"  largest error {worst:.3f} FWHM")


QUIET = {"ultraviolet": (289.0, 290.0), "violet": (397.5, 398.1)}  # air nm: the page's stretches with few lines

# The page's files: (file, its instrument of sections 6 and 9, the windows it fits).
PAGE = {
    "ultraviolet": ("demo/measured/soil_spectra_249-291nm.csv", (0.0114, 0.0125), [(276.0, 290.0), (249.5, 253.5)]),
    "violet": ("demo/measured/soil_spectra_385-400nm.csv", (0.0226, 0.0013), [(385.0, 400.0)]),
}


def guide(draws):
    del draws  # the page's three spectra, each once
    known = page_functions("KNOWN", "KNOWN_V")
    print("the guide's windows: read at the end point: refused (air), or the offset (nm, FWHMs, of the air shift)")
    for stretch, (path, widths, windows) in PAGE.items():
        with open(os.devnull, "w") as quiet, contextlib.redirect_stdout(quiet):
            air, counts = ascending(*read(os.path.join(ROOT, path)))
            low, high = QUIET[stretch]
            sigmas = noise(counts, (air > low) & (air < high))[0]  # sections 1, 2 and 5
            vacuum = air_to_vacuum(air)
            wl = recalibrate(vacuum, counts.sum(axis=1), known["KNOWN" if stretch == "ultraviolet" else "KNOWN_V"])
        spectrometer = cv.GenericSpectrometer(*widths)
        free = [
            "temperature",
            "electron_density",
            "length",
            *(["Mg", "Al", "Si"] if stretch == "ultraviolet" else ["Al", "Ca", "Si"]),
        ]
        for start, end in windows:
            for k in range(counts.shape[1]):
                said = []
                for name, axis in [("air", air), ("vacuum", vacuum), ("recalibrated", wl)]:
                    inside = (axis >= start) & (axis <= end)
                    found, flags, refusal = fit_reads(
                        axis[inside], counts[inside, k], sigmas[inside, k], spectrometer, free
                    )
                    middle = float(np.median(axis[inside]))
                    shift = air_to_vacuum(middle) - middle  # nm
                    if refusal:
                        said.append(f"{name} refused: {refusal[5:75]}")
                    else:
                        share = f"{found:+.4f} ({found / voigt_fwhm(*widths):+.2f}, {abs(found) / shift:.2f})"
                        said.append(f"{name} {share} {', '.join(flags) or 'no flag'}")
                print(f"  {start:g}-{end:g} nm, spectrum {k}: {'; '.join(said)}")


def scatter(draws):
    print(f"scatter: {draws} draws a case; of y against sigma (1: sigma is y's noise), the range; outside 0.2 to 5")
    for fwhm in FWHMS:
        widths = instrument(fwhm)
        for pixel in PIXELS:
            x = np.arange(277.0, 291.0, pixel)
            found, wrong, refused = {}, {"counts": [], "g": [], "g y": []}, 0
            for k in range(draws):
                for g in GS:
                    data = truth.measured(x=x, instrument=widths, g=g, seed=k)
                    width = max(1, round(fwhm / pixel))  # a line's FWHM in pixels
                    sigmas, g_read = np.sqrt(g * data.counts), g  # the truth, where noise cannot read it
                    if np.count_nonzero(data.quiet) >= 3 * width + 10:
                        try:
                            sigmas, g_read = noise(data.counts, data.quiet, width=width)
                        except ValueError:  # a false alarm of noise's: counted, and the truth taken
                            refused += 1
                    found.setdefault(g, []).append(_scatters(data.counts[:, 0], sigmas[:, 0]))
                    for name, sigma in [("counts", data.counts[:, 0]), ("g", np.full(x.size, g_read))]:
                        wrong[name].append(_scatters(data.counts[:, 0], sigma)[0])
                    wrong["g y"].append(_scatters(data.counts[:, 0], g_read * data.counts[:, 0])[0])
            right = "; ".join(
                f"g {g:g} {min(v)[0]:.2f} to {max(v)[0]:.2f}, outside {sum(off for _, off in v)}/{len(v)}"
                for g, v in found.items()
            )
            given = ", ".join(f"{name} {min(v):.2g} to {max(v):.2g}" for name, v in wrong.items())
            stopped = f"; noise refused {refused} of {draws * len(GS)} quiet stretches (the true g taken)"
            head = f"  FWHM {fwhm:.3f} nm, pixels {pixel:.3f} nm: right sigma at {right}; given {given}"
            print(head + stopped * bool(refused))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--draws", type=int, default=10)
    options = parser.parse_args()
    cv.set_database_path(os.path.join(ROOT, "demo", "database"))
    cv.load_databases(0)
    cv.set_accuracy(1e-5)
    cv.set_fine_samples_per_fwhm(5.0)
    for part in (offsets, guide, scatter):
        load, start = os.getloadavg()[0], time.perf_counter()
        part(options.draws)
        print(f"  ({time.perf_counter() - start:.1f} s, load average {load:.1f} to {os.getloadavg()[0]:.1f})")


if __name__ == "__main__":
    main()
