#!/usr/bin/env python3
"""Time compute_loss (the flat pipeline) for an LTEModel with each instrument.

    PYTHONPATH=build/dev python3 bench/bench_fitting.py [--synthetic-lines 300] [--points 35001]

Same realistic case as bench_instruments.py: a synthetic database of seven
elements (a few thousand lines), an LTEModel of them, a 200-900 nm output grid.
Prints per instrument the output-grid size, the points at which the flat
pipeline evaluates the model, the kernel half-width and FFT length, and the
best and median time of compute_loss (block build + pipeline + loss) beside
the class-road loss on the same experiment.
"""

import argparse
import os
import statistics
import sys
import time

import numpy as np

import _corvane as cv

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import bench_instruments  # noqa: E402  (database, model and the kernel/FFT sizes of each instrument)


def timed(f, arg, repeat):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        f(arg)
        times.append(time.perf_counter() - t0)
    return min(times), statistics.median(times)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--synthetic-lines", type=int, default=300, help="lines per ion stage I and II")
    ap.add_argument("--points", type=int, default=35001, help="output grid points, 200-900 nm")
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()

    elements = bench_instruments.ELEMENTS
    n_lines = bench_instruments.load_synthetic_database(args.synthetic_lines)
    model = cv.LTEModel({el: 1.0 / len(elements) for el in elements}, 10000.0, 1e23, 1e-3)
    grid = np.linspace(200.0, 900.0, args.points)
    measured = cv.Spectrum(grid, cv.GenericSpectrometer(0.03, 0.005).calculate_spectrum(grid, model) + 1.0)
    print(
        f"database: {n_lines} lines of {', '.join(elements)}; output grid {grid.size} points, 200-900 nm; "
        f"accuracy {cv.get_accuracy():g}; fine grid over the whole range "
        f"{model.build_fine_wavelength_grid(grid).size} points\n"
    )
    instruments = bench_instruments.make_instruments().items()
    print(
        f"{'instrument':20s} {'grid':>7s} {'model pts':>10s} {'kernel half':>16s} {'FFT length':>22s} "
        f"{'compute_loss best/median ms':>28s} {'loss best/median ms':>21s}"
    )
    for name, inst in instruments:
        experiment = cv.Experiment(cv.LossType.L2Loss, model, inst, measured)
        flat = timed(cv.compute_loss, experiment, args.repeat)
        klass = timed(cv.loss, experiment, args.repeat)
        n_model, half, n_fft = bench_instruments.sizes(name, inst, model, grid)
        print(
            f"{name:20s} {grid.size:7d} {n_model:10d} {half:>16s} {n_fft:>22s} "
            f"{flat[0] * 1e3:13.1f} / {flat[1] * 1e3:8.1f}   {klass[0] * 1e3:9.1f} / {klass[1] * 1e3:7.1f}"
        )


if __name__ == "__main__":
    main()
