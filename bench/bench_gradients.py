#!/usr/bin/env python3
"""Time and peak memory of the reverse-mode derivatives against compute_loss.

    PYTHONPATH=build/dev python3 bench/bench_gradients.py [--points 7001] [--memory-points 1000000]

Times, for each (model, instrument) pair on the synthetic seven-element
database of bench_instruments.py, compute_loss and the five reverse-mode
functions (get_gradients, get_aki_gradient, spectrum_vjp_aki,
get_stark_gradient, spectrum_vjp_stark), each as a multiple of compute_loss
(goal: at most 3).  Then the peak memory each adds to the process (maximum
resident set, measured in a fresh subprocess per call) on a fine grid of about
--memory-points points, for an LTEModel and for LTETimeIntegrated with 2 and
20 steps (goal: independent of the step count).
"""

import argparse
import json
import os
import resource
import subprocess
import sys

import numpy as np

import _corvane as cv

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import bench_instruments  # noqa: E402  (database and element list)
from bench_fitting import timed  # noqa: E402  (best and median of repeated calls)
from bench_jacobian import models  # noqa: E402  (one model of each kind)

FUNCTIONS = ["get_gradients", "get_aki_gradient", "spectrum_vjp_aki", "get_stark_gradient", "spectrum_vjp_stark"]


def call(name, e, adjoint):
    f = getattr(cv, name)
    return f(e, adjoint) if name.startswith("spectrum_vjp") else f(e)


def time_pairs(args):
    elements = bench_instruments.ELEMENTS
    n_lines = bench_instruments.load_synthetic_database(args.synthetic_lines)
    grid = np.linspace(200.0, 900.0, args.points)
    all_models, all_instruments = models(elements), bench_instruments.make_instruments()
    measured = cv.Spectrum(
        grid, all_instruments["GenericSpectrometer"].calculate_spectrum(grid, all_models["LTEModel"]) + 1.0
    )
    adjoint = np.cos(np.arange(grid.size) * 0.37)
    print(
        f"database: {n_lines} lines of {', '.join(elements)}; output grid {grid.size} points, 200-900 nm; "
        f"accuracy {cv.get_accuracy():g}; best of {args.repeat}\n"
    )
    head = "".join(f"{n.replace('get_', '').replace('spectrum_', ''):>16s}" for n in FUNCTIONS)
    print(f"{'model':18s} {'instrument':20s} {'loss ms':>8s}{head}   (time / compute_loss)")
    worst = {n: 0.0 for n in FUNCTIONS}
    for mname in args.models or all_models:
        for iname in args.instruments or all_instruments:
            e = cv.Experiment(cv.LossType.L2Loss, all_models[mname], all_instruments[iname], measured)
            t_loss = timed(cv.compute_loss, e, args.repeat)[0]
            ratios = []
            for n in FUNCTIONS:
                t = timed(lambda ex, name=n: call(name, ex, adjoint), e, args.repeat)[0]
                ratios.append(t / t_loss)
                worst[n] = max(worst[n], t / t_loss)
            print(f"{mname:18s} {iname:20s} {t_loss * 1e3:8.1f}" + "".join(f"{r:16.2f}" for r in ratios), flush=True)
    print("\nworst ratio: " + ", ".join(f"{n} {w:.2f}" for n, w in worst.items()))


def memory_child(spec):
    """Runs in a subprocess: set up, then one call; prints the growth of the
    maximum resident set (MiB) that the call caused."""
    bench_instruments.load_synthetic_database(spec["lines"])
    grid = np.linspace(200.0, 900.0, spec["points"])
    ratios = {el: 1.0 / len(bench_instruments.ELEMENTS) for el in bench_instruments.ELEMENTS}
    if spec["model"] == "LTEModel":
        model = cv.LTEModel(ratios, 10000.0, 1e23, 1e-3)
    else:
        model = cv.LTETimeIntegrated(
            ratios, 12000.0, 7000.0, 2e-6, 1e23, 2e22, 3e-6, 1e-3, 2e-3, 4e-6, 5e-6, spec["steps"]
        )
    inst = cv.GenericSpectrometer(0.03, 0.005)
    # Fine-grid samples per FWHM so that the fine grid has about spec["fine"] points.
    narrowest = model.get_minimum_voigt_fwhm(grid)
    cv.set_fine_samples_per_fwhm(spec["fine"] * narrowest / 700.0)
    fine = model.build_fine_wavelength_grid(grid).size
    e = cv.Experiment(cv.LossType.L2Loss, model, inst, cv.Spectrum(grid, np.ones(grid.size)))
    adjoint = np.ones(grid.size)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    if spec["function"] == "compute_loss":
        cv.compute_loss(e)
    else:
        call(spec["function"], e, adjoint)
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"fine": fine, "mib": (after - before) / 1024.0}))


def measure_memory(args):
    print(
        f"\npeak memory added by one call (MiB), GenericSpectrometer, output grid {args.points} points, "
        f"fine grid about {args.memory_points} points:"
    )
    cases = [("LTEModel", 1), ("LTETimeIntegrated", 2), ("LTETimeIntegrated", 20)]
    print(f"{'model':28s} {'fine points':>12s} {'compute_loss':>14s}" + "".join(f"{n:>20s}" for n in FUNCTIONS))
    for model, steps in cases:
        row = []
        fine = 0
        for function in ["compute_loss"] + FUNCTIONS:
            spec = dict(
                lines=args.synthetic_lines,
                points=args.points,
                model=model,
                steps=steps,
                fine=args.memory_points,
                function=function,
            )
            out = subprocess.run(
                [sys.executable, __file__, "--child", json.dumps(spec)], check=True, capture_output=True, text=True
            ).stdout
            res = json.loads(out.strip().splitlines()[-1])
            fine = res["fine"]
            row.append(res["mib"])
        label = model if model == "LTEModel" else f"{model} ({steps} steps)"
        print(f"{label:28s} {fine:12d} {row[0]:14.1f}" + "".join(f"{v:20.1f}" for v in row[1:]), flush=True)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--child":
        memory_child(json.loads(sys.argv[2]))
        return
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--synthetic-lines", type=int, default=300, help="lines per ion stage I and II")
    ap.add_argument("--points", type=int, default=7001, help="output grid points, 200-900 nm")
    ap.add_argument("--memory-points", type=int, default=1000000, help="fine-grid points of the memory runs")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--models", nargs="*", help="model class names (default: all five)")
    ap.add_argument("--instruments", nargs="*", help="instrument class names (default: all four)")
    ap.add_argument("--no-memory", action="store_true", help="skip the memory runs")
    args = ap.parse_args()
    time_pairs(args)
    if not args.no_memory:
        measure_memory(args)


if __name__ == "__main__":
    main()
