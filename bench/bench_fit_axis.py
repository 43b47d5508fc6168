#!/usr/bin/env python3
"""fit's time, with the axis's shift and stretch fitted, against the helpers of a commit before them (fe7e44d, whose
fit had no shift), side by side in one run, on two fits: the guide's first fit (docs/fitting-a-measured-spectrum.md,
section 8: the first spectrum over 276-290 nm, 1,444 pixels, T, n_e, the length, Mg, Al and Si free) and 5,000
pixels (the soil of tests/truth.py over 250-300 nm on 0.01 nm pixels, its first spectrum, the same free).

    PYTHONPATH=build/dev python3 bench/bench_fit_axis.py [--repeats 5] [--commit fe7e44d]

The commit's python/corvane_measured is taken from git into a scratch folder and imported as a package of its own;
the two fits run in turn, --repeats times each, on the same arrays. Prints the median and the best of each, the
ratio of the medians and of the bests, the evaluations (nfev, njev) each took, and the load average before and
after: on a loaded machine read the ratio, not the seconds.

Run of 16 Dec 2026, 9 repeats, OMP_NUM_THREADS=2, on 8 CPUs (load average 1.5 to 1.7): the guide's
first fit, now median 0.306 s (nfev 24, njev 16), fe7e44d 0.244 s (nfev 19, njev 14), 1.25 of the medians, 1.22 of
the bests; 5,000 pixels, now 0.500 s (nfev 20, njev 10), fe7e44d 0.389 s (nfev 15, njev 8), 1.29 and 1.21 (a run
of 7 repeats just before: 1.24 and 1.21; 1.37 and 1.35). The shift's and stretch's columns are drawn from the model
on either side of the axis, two calls, where one call on a grid of both sides misread the slope at x's ends. The
second fit (the stretch freed) starts on the spectrum and Jacobian the first ended on, and the Jacobian reuses the
spectrum its residual drew: before, 1.33 and 1.46 of the medians (load 5.7). With the axis's shift fitted first,
the plasma held, then one fit of everything: 38 % more evaluations, and two right draws of tests/right_fit.py in
other minima (chi2/dof 2,465 and 840): not taken.
"""

import argparse
import importlib
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))

import _corvane as cv  # noqa: E402
from corvane_measured import fit  # noqa: E402

FREE = ["temperature", "electron_density", "length", "Mg", "Al", "Si"]
START = (10000.0, 1e23, 1e-3)
INSTRUMENT = (0.0114, 0.0125)  # the guide's section 6: the Gaussian's sigma and the Lorentzian's HWHM, nm


def older(commit, folder):
    """The commit's corvane_measured, imported as the package corvane_measured_then from `folder`."""
    package = os.path.join(folder, "corvane_measured_then")
    os.makedirs(package)
    names = subprocess.run(
        ["git", "ls-tree", "--name-only", commit, "python/corvane_measured/"],
        cwd=ROOT, check=True, capture_output=True, text=True,
    ).stdout.split()  # fmt: skip
    for name in names:
        text = subprocess.run(["git", "show", f"{commit}:{name}"], cwd=ROOT, check=True, capture_output=True).stdout
        with open(os.path.join(package, os.path.basename(name)), "wb") as out:
            out.write(text)
    sys.path.insert(0, folder)
    return importlib.import_module("corvane_measured_then")


def guide():
    """x, y and sigma of the guide's first fit, as its sections 1 to 5 read them (tests/test_mistakes_fit.py's)."""
    sys.path.insert(0, os.path.join(ROOT, "tests"))
    from test_mistakes_fit import guide_spectra

    _, wl, counts, sigmas, window = guide_spectra()
    return wl[window], counts[window, 0], sigmas[window, 0]


def many():
    """x, y and sigma of 5,000 pixels: the soil of tests/truth.py over 250-300 nm on 0.01 nm pixels, its first
    spectrum, sigma sqrt(g y) of the true g."""
    sys.path.insert(0, os.path.join(ROOT, "tests"))
    import truth

    data = truth.measured(x=np.linspace(250.0, 300.0, 5000))
    return data.vacuum, data.counts[:, 0], np.sqrt(data.g * data.counts[:, 0])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--commit", default="fe7e44d")
    args = parser.parse_args()
    cv.set_database_path(os.path.join(ROOT, "demo", "database"))
    cv.load_databases(0)
    instrument = cv.GenericSpectrometer(*INSTRUMENT)
    with tempfile.TemporaryDirectory() as folder:
        then = older(args.commit, folder)
        fits = {"now": fit, args.commit: then.fit}
        for case, (x, y, sigma) in [("the guide's first fit", guide()), ("5,000 pixels", many())]:
            times = {name: [] for name in fits}
            load = os.getloadavg()[0]
            for _ in range(args.repeats):
                for name, function in fits.items():
                    began = time.perf_counter()
                    function(x, y, sigma, instrument, FREE, START)
                    times[name].append(time.perf_counter() - began)
            print(f"{case} ({x.size} pixels):")
            for name, function in fits.items():
                result = function(x, y, sigma, instrument, FREE, START)
                print(
                    f"  {name:8s} median {np.median(times[name]):.3f} s, best {min(times[name]):.3f} s "
                    f"(nfev {result.nfev}, njev {result.njev}; chi2/dof {result.chi2 / result.dof:.1f})"
                )
            now, then_ = times["now"], times[args.commit]
            print(
                f"  now / {args.commit}: {np.median(now) / np.median(then_):.2f} of the medians, "
                f"{min(now) / min(then_):.2f} of the bests ({args.repeats} repeats; load average {load:.1f} to "
                f"{os.getloadavg()[0]:.1f})"
            )


if __name__ == "__main__":
    main()
