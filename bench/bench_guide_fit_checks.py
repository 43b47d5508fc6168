#!/usr/bin/env python3
"""What the guide's `fit` reads of its input before it fits (docs/fitting-a-measured-spectrum.md, section 7), on
enough draws to state it: where y's lines sit from the model's, and how y's pixels scatter against the sigma given.

    PYTHONPATH=build/dev python3 bench/bench_guide_fit_checks.py [--draws 20]

The soil of tests/truth.py (9500 K, 2.5e22 m^-3, 0.2 mm), recorded through a Voigt instrument of FWHM 0.043 (the
guide's), 0.094 and 0.2 nm, on windows of 14 nm around 284 nm of 0.01, 0.02, 0.042 and 0.084 nm pixels, three
spectra with the shot noise of g 0.25 counts per photoelectron (lines of 40000 counts) and of g 25 (ten times the
noise). Prints, each with the time it took and the load average before and after:

- offsets: for each instrument and pixel, over --draws draws of the noise each, the offset fit reads (`_offset`, as
  fit calls it) on vacuum wavelengths that a calibration moved by a uniform draw within 0.015 nm either way (the
  guide's wander), on air wavelengths (x / n) and on vacuum wavelengths converted again (x n): the error of the
  offset read against the true one (the median and the largest, in nm and in FWHMs), and how often fit refuses each
  (`_misplaced`): on vacuum wavelengths a refusal is a false alarm; on air and converted ones, how often the
  refusal names them;
- the guide's windows: on each spectrum of the page's files, the offset fit reads on the air wavelengths, on vacuum
  ones not recalibrated and on those recalibrated (sections 2 to 4), in nm and FWHMs, and as a share of the shift
  between air and vacuum wavelengths at the window's middle (fit refuses above 0.5); air less vacuum against that
  shift (what the reading adds to it, the calibration's wander taken out);
- scatter: how y's pixels scatter against sigma (`_scatters` of y alone, voigt_lines' flag; fit reads it about
  its fit at the end point, measured on the fits of tests/right_fit.py by bench_false_alarms.py) on the right
  sigma, sqrt(g y) with g from noise (where the quiet stretch holds enough pixels and noise takes it: its
  refusals counted) or the true g, at g 0.01 to 25: the range over the draws and how often it lies outside 0.2
  to 5 (a false alarm); and on the counts, g and the variance g y given as sigma, the range.
"""

import argparse
import contextlib
import os
import sys
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))

import _corvane as cv  # noqa: E402
import truth  # noqa: E402
from corvane_measured import (  # noqa: E402
    RATIOS,
    air_to_vacuum,
    ascending,
    noise,
    read,
    recalibrate,
    voigt_fwhm,
)
from corvane_measured.checks import _scatters  # noqa: E402
from corvane_measured.fitting import _misplaced, _offset  # noqa: E402
from test_guide_helpers import page_functions  # noqa: E402

FWHMS = (0.0426, 0.094, 0.2)  # nm: the guide's instrument, a compact spectrometer's, a wider one
PIXELS = (0.01, 0.02, 0.042, 0.084)  # nm
GS = (0.01, 0.25, 25.0)  # counts per photoelectron: lines of 4e6, 1.6e5 and 1600 photoelectrons
WANDER = 0.015  # nm: a calibration's offset either way, as the guide's before it is recalibrated


def instrument(fwhm):
    """(sigma, gamma) of the guide's instrument's shape, scaled to `fwhm` nm."""
    scale = fwhm / voigt_fwhm(*truth.INSTRUMENT)
    return tuple(scale * w for w in truth.INSTRUMENT)


def fit_reads(axis, y, spectrometer, typical):
    """fit's reading of where y's lines sit on `axis`: (lag in pixels, FWHM in pixels, its refusal or None)."""
    steps = (axis[:, None] + np.arange(8) / 8.0 * np.r_[np.diff(axis), axis[-1] - axis[-2]][:, None]).ravel()
    reference = spectrometer.calculate_spectrum(steps, typical).reshape(axis.size, 8)
    t = 2.0 * (axis - axis[0]) / (axis[-1] - axis[0]) - 1.0
    lag, width = _offset(t, y, 1.0, reference)
    return lag, width, _misplaced(axis, lag, width)


def offsets(draws):
    typical = cv.LTEModel(RATIOS, 1e4, 1e22, 1e-3)
    print(f"offsets: {draws} draws a case; error of the offset read (median, largest), nm and FWHMs; refused")
    worst = 0.0
    for fwhm in FWHMS:
        widths = instrument(fwhm)
        spectrometer = cv.GenericSpectrometer(*widths)
        for pixel in PIXELS:
            x = np.arange(277.0, 291.0, pixel)
            errors, verdicts = {"vacuum": [], "air": [], "again": []}, {"vacuum": 0, "air": 0, "again": 0}
            for k in range(draws):
                for g in (0.25, 25.0):
                    data = truth.measured(x=x, instrument=widths, g=g, seed=k)
                    rng = np.random.default_rng(k)
                    wander = rng.uniform(-WANDER, WANDER)
                    axes = {"vacuum": x + wander, "air": data.air, "again": air_to_vacuum(x)}
                    for name, axis in axes.items():
                        shown = np.median(axis - x)  # nm each line sits to the red of where the axis puts it
                        lag, width, refusal = fit_reads(axis, data.counts[:, 0], spectrometer, typical)
                        errors[name].append(lag * np.median(np.diff(axis)) - shown)
                        if name == "vacuum":
                            verdicts[name] += refusal is not None
                        else:
                            words = "air wavelengths?" if name == "air" else "converted to vacuum twice"
                            verdicts[name] += refusal is not None and words in refusal
            every = np.abs(np.concatenate(list(errors.values())))
            worst = max(worst, every.max() / fwhm)
            error = f"{np.median(every):.4f}, {every.max():.4f} nm"
            error += f" ({np.median(every) / fwhm:.3f}, {every.max() / fwhm:.3f} FWHM)"
            n = 2 * draws
            named = f"vacuum refused {verdicts['vacuum']}/{n}, air named {verdicts['air']}/{n}, converted again "
            named += f"named {verdicts['again']}/{n}"
            print(f"  FWHM {fwhm:.3f} nm, pixels {pixel:.3f} nm ({fwhm / pixel:.1f} a FWHM): error {error}; {named}")
    print(f"  largest error {worst:.3f} FWHM")


# The page's files: (file, its instrument of sections 6 and 9, the windows it fits).
PAGE = {
    "ultraviolet": ("demo/measured/soil_spectra_249-291nm.csv", (0.0114, 0.0125), [(276.0, 290.0), (249.5, 253.5)]),
    "violet": ("demo/measured/soil_spectra_385-400nm.csv", (0.0226, 0.0013), [(385.0, 400.0)]),
}


def guide(draws):
    del draws  # the page's three spectra, each once
    typical = cv.LTEModel(RATIOS, 1e4, 1e22, 1e-3)
    known = page_functions("KNOWN", "KNOWN_V")
    print("the guide's windows: offset read (nm, FWHMs, of the air shift), air less vacuum against that shift")
    for stretch, (path, widths, windows) in PAGE.items():
        with open(os.devnull, "w") as quiet, contextlib.redirect_stdout(quiet):
            air, counts = ascending(*read(os.path.join(ROOT, path)))
            vacuum = air_to_vacuum(air)
            wl = recalibrate(vacuum, counts.sum(axis=1), known["KNOWN" if stretch == "ultraviolet" else "KNOWN_V"])
        spectrometer = cv.GenericSpectrometer(*widths)
        for start, end in windows:
            for k in range(counts.shape[1]):
                said, found = [], {}
                for name, axis in [("air", air), ("vacuum", vacuum), ("recalibrated", wl)]:
                    x = axis[(axis >= start) & (axis <= end)]
                    lag, width, refusal = fit_reads(
                        x, counts[(axis >= start) & (axis <= end), k], spectrometer, typical
                    )
                    shift = air_to_vacuum(float(np.median(x))) - float(np.median(x))  # nm
                    found[name] = lag * np.median(np.diff(x))  # nm
                    share = f"{found[name]:+.4f} ({lag / width:+.2f}, {abs(found[name]) / shift:.2f})"
                    said.append(f"{name} {share} {'refused' if refusal else 'fitted'}")
                apart = found["vacuum"] - found["air"]
                print(
                    f"  {start:g}-{end:g} nm, spectrum {k}: {'; '.join(said)}; air less vacuum {apart:.4f} nm, the "
                    f"shift {shift:.4f}"
                )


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
    parser.add_argument("--draws", type=int, default=20)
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
