#!/usr/bin/env python3
"""Time get_jacobian against n_params times compute_loss, per model and instrument.

    PYTHONPATH=build/dev python3 bench/bench_jacobian.py [--synthetic-lines 300] [--points 7001]

Same synthetic database as bench_instruments.py (seven elements, a few
thousand lines).  For each (model, instrument) pair prints n_params, the best
of --repeat runs of compute_loss and of get_jacobian, and the ratio
get_jacobian / (n_params x compute_loss): below 1 the Jacobian costs less than
one flat-pipeline evaluation per column, the cost a finite-difference
Jacobian could not go below (it needs at least one evaluation per column).
"""

import argparse
import os
import sys

import numpy as np

import _corvane as cv

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import bench_instruments  # noqa: E402  (database and element list)
from bench_fitting import timed  # noqa: E402  (best and median of repeated calls)


def models(elements):
    ratios = {el: 1.0 / len(elements) for el in elements}
    return {
        "LTEModel": cv.LTEModel(ratios, 10000.0, 1e23, 1e-3),
        "LTELayers": cv.LTELayers([ratios, ratios], [8000.0, 11000.0], [5e22, 1e23], [2e-3, 1e-3]),
        "LTESharedLayers": cv.LTESharedLayers(ratios, [8000.0, 11000.0], [5e22, 1e23], [2e-3, 1e-3]),
        "LTETimeIntegrated": cv.LTETimeIntegrated(
            ratios, 12000.0, 7000.0, 2e-6, 1e23, 2e22, 3e-6, 1e-3, 2e-3, 4e-6, 5e-6, 4
        ),
        "LTETwoTime": cv.LTETwoTime(ratios, 11000.0, 1e23, 1e-3, 7500.0, 3e22, 2e-3, 0.3),
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--synthetic-lines", type=int, default=300, help="lines per ion stage I and II")
    ap.add_argument("--points", type=int, default=7001, help="output grid points, 200-900 nm")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--models", nargs="*", help="model class names (default: all five)")
    ap.add_argument("--instruments", nargs="*", help="instrument class names (default: all four)")
    args = ap.parse_args()

    elements = bench_instruments.ELEMENTS
    n_lines = bench_instruments.load_synthetic_database(args.synthetic_lines)
    grid = np.linspace(200.0, 900.0, args.points)
    all_models, all_instruments = models(elements), bench_instruments.make_instruments()
    measured = cv.Spectrum(
        grid, all_instruments["GenericSpectrometer"].calculate_spectrum(grid, all_models["LTEModel"]) + 1.0
    )
    print(
        f"database: {n_lines} lines of {', '.join(elements)}; output grid {grid.size} points, 200-900 nm; "
        f"accuracy {cv.get_accuracy():g}; load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}\n"
    )
    print(
        f"{'model':18s} {'instrument':20s} {'n_params':>8s} {'compute_loss ms':>16s} "
        f"{'get_jacobian ms':>16s} {'jacobian / (n_params x loss)':>29s}"
    )
    for mname in args.models or all_models:
        for iname in args.instruments or all_instruments:
            e = cv.Experiment(cv.LossType.L2Loss, all_models[mname], all_instruments[iname], measured)
            n_params = cv.get_jacobian(e).shape[1]
            t_loss = timed(cv.compute_loss, e, args.repeat)[0]
            t_jac = timed(cv.get_jacobian, e, args.repeat)[0]
            print(
                f"{mname:18s} {iname:20s} {n_params:8d} {t_loss * 1e3:16.1f} {t_jac * 1e3:16.1f} "
                f"{t_jac / (n_params * t_loss):29.2f}",
                flush=True,
            )
    print(f"\nload average at end: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
