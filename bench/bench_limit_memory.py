#!/usr/bin/env python3
"""Peak memory of a SlopingSpectrometer get_jacobian just under the 2^24-point limit.

    PYTHONPATH=build/dev python3 bench/bench_limit_memory.py [--fraction 0.95]

Needs several GB of free memory (check `free -g` first); run it alone.

The demo database; SlopingSpectrometer(1.5e-4, 7.8e-3) on 380-400 nm in
0.01 nm steps (2001 points), L2 loss under MaxNorm.  fine_samples_per_fwhm
is raised until the sloping instrument's transformed grid holds --fraction
of 2^24 points: a call with a setting far too large is refused with the
count it would have held, which is proportional to the setting.  Each case
runs in a fresh interpreter of its own: the process's peak resident memory
(getrusage) before and after one get_jacobian, at the default threads.
Cases by Jacobian column:
  5:  LTEModel of Ca and Fe (T, n_e, L and two ratios);
  10: LTEModel of the seven elements;
  16: LTESharedLayers of three layers and the seven elements.
Prints the points, the columns, the peak memory and the load average.
"""

import argparse
import json
import os
import re
import resource
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIMIT = 1 << 24
ELEMENTS = ("Al", "Ca", "Fe", "K", "Mg", "Na", "Si")


def peak_gib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 2**20  # KiB on Linux


def child(columns, fraction):
    import numpy as np

    import _corvane as cv

    cv.set_database_path(os.path.join(ROOT, "demo", "database"))
    cv.load_databases(0)
    ratios = {"Ca": 0.5, "Fe": 0.5} if columns == 5 else {el: 1.0 for el in ELEMENTS}
    if columns == 16:
        model = cv.LTESharedLayers(ratios, [9000.0, 10000.0, 11000.0], [5e22, 1e23, 1.5e23], [1e-3, 1e-3, 1e-3])
    else:
        model = cv.LTEModel(ratios, 10000.0, 1e23, 1e-3)
    wl = np.linspace(380.0, 400.0, 2001)
    inst = cv.SlopingSpectrometer(1.5e-4, 7.8e-3)
    y = inst.calculate_spectrum(wl, model)
    e = cv.Experiment(cv.L2Loss, model, inst, cv.Spectrum(wl, y + 0.01 * y.max()), cv.MaxNorm)
    # The count at a setting far above the limit, then the setting for the target.
    probe = 1e6
    cv.set_fine_samples_per_fwhm(probe)
    try:
        cv.compute_loss(e)
        raise SystemExit("the probe setting was not refused")
    except ValueError as error:
        points = float(re.search(r"the transformed grid would hold (\S+) points", str(error)).group(1))
    spf = probe * fraction * LIMIT / points
    cv.set_fine_samples_per_fwhm(spf)
    before = peak_gib()
    jac = cv.get_jacobian(e)
    after = peak_gib()
    print(
        json.dumps(
            {
                "columns": jac.shape[1],
                "points": round(points * spf / probe),
                "samples_per_fwhm": spf,
                "peak_before_gib": before,
                "peak_gib": after,
                "load": os.getloadavg(),
            }
        )
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fraction", type=float, default=0.95)
    parser.add_argument("--child", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.child, args.fraction)
        return
    print(f"# SlopingSpectrometer get_jacobian at {args.fraction} of 2^24 transformed-grid points, demo database")
    print(f"{'columns':>8} {'points':>10} {'peak before':>12} {'peak':>8}   load")
    for columns in (5, 10, 16):
        run = subprocess.run(
            [sys.executable, __file__, "--child", str(columns), "--fraction", str(args.fraction)],
            capture_output=True,
            text=True,
            check=True,
        )
        r = json.loads(run.stdout.strip().splitlines()[-1])
        load = " ".join(f"{x:.2f}" for x in r["load"])
        print(f"{r['columns']:>8} {r['points']:>10} {r['peak_before_gib']:>10.2f} G {r['peak_gib']:>6.2f} G   {load}")


if __name__ == "__main__":
    main()
