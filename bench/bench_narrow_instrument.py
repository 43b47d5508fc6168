#!/usr/bin/env python3
"""Cost of instruments narrow against the lines: a dense plasma, whose broad
lines ask for a coarse fine grid, seen through instruments whose own function
asks for a finer one (the step at most its FWHM / 48).

    PYTHONPATH=build/dev python3 bench/bench_narrow_instrument.py [--compare DIR] [--repeat 3]

The case: Fe, Ca, Mg, Al (0.6, 0.2, 0.1, 0.1), LTEModel at 10,000 K, 1e24
m^-3, 1 mm, on 35,001 points over 200-900 nm (0.02 nm pixels), L2 loss against
the spectrum at 9,500 K, with GenericSpectrometer(0.01, 0),
SlopingSpectrometer(1.5e-4, 7.8e-3) and ChemCam(); beside it the speed
benchmark's case (1e23 m^-3, GenericSpectrometer(0.03, 0.005)), whose grid
the lines already set.  Prints, per instrument, the best time of
compute_loss, calculate_spectrum and get_jacobian on one thread, and with
--compare the same calls of another build's module (a directory holding
_corvane, for example a build from before the grids resolved the
instruments) in the same run, as a ratio, with the load average.  The
database is the speed benchmark's (bench/speed_case.py).
"""

import argparse
import json
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CASES = {
    "generic(0.01, 0), 1e24": ("generic_narrow", 1e24),
    "sloping(1.5e-4, 7.8e-3), 1e24": ("sloping", 1e24),
    "chemcam, 1e24": ("chemcam", 1e24),
    "generic(0.03, 0.005), 1e23 (the speed case)": ("generic", 1e23),
}
FUNCTIONS = ["compute_loss", "calculate_spectrum", "get_jacobian"]


def child(case, repeat):
    """Times of one case with the module on sys.path, as JSON on stdout."""
    import numpy as np

    sys.path.insert(0, os.path.join(ROOT, "bench"))
    import _corvane as cv
    import speed_case

    speed_case.load_database()
    instruments = dict(speed_case.INSTRUMENTS, generic_narrow=lambda: cv.GenericSpectrometer(0.01, 0.0))
    kind, density = CASES[case]
    grid = np.linspace(200.0, 900.0, 35001)
    ratios = {"Fe": 0.6, "Ca": 0.2, "Mg": 0.1, "Al": 0.1}
    if kind == "generic":
        ratios = {el: 1.0 / len(speed_case.ELEMENTS) for el in speed_case.ELEMENTS}
    model = cv.LTEModel(ratios, 10000.0, density, 1e-3)
    inst = instruments[kind]()
    measured = inst.calculate_spectrum(grid, cv.LTEModel(ratios, 9500.0, density, 1e-3))
    e = cv.Experiment(cv.LossType.L2Loss, model, inst, cv.Spectrum(grid, measured))
    calls = {
        "compute_loss": lambda: cv.compute_loss(e),
        "calculate_spectrum": lambda: inst.calculate_spectrum(grid, model),
        "get_jacobian": lambda: cv.get_jacobian(e),
    }
    out = {}
    for name in FUNCTIONS:
        calls[name]()  # warm: kernels kept between calls
        best = float("inf")
        for _ in range(repeat):
            t0 = time.perf_counter()
            calls[name]()
            best = min(best, time.perf_counter() - t0)
        out[name] = best
    out["fine step"] = model.get_fine_grid_spacing(grid)
    json.dump(out, sys.stdout)


def run(case, module_dir, repeat):
    env = dict(os.environ, OMP_NUM_THREADS="1", PYTHONPATH=os.path.abspath(module_dir))
    cmd = [sys.executable, os.path.abspath(__file__), "--child", case, "--repeat", str(repeat)]
    return json.loads(subprocess.run(cmd, env=env, check=True, capture_output=True, text=True).stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--compare", help="a directory holding another build's _corvane")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.child, args.repeat)
        return
    import _corvane

    here = os.path.dirname(os.path.abspath(_corvane.__file__))
    print(f"load average {os.getloadavg()[0]:.1f} (1 min), one thread, best of {args.repeat}")
    for case in CASES:
        now = run(case, here, args.repeat)
        line = f"{case}: lines' fine step {now['fine step']:.2e} nm;"
        before = run(case, args.compare, args.repeat) if args.compare else None
        for name in FUNCTIONS:
            line += f" {name} {now[name] * 1e3:.0f} ms"
            if before:
                line += f" ({now[name] / before[name]:.2f} x the other build's {before[name] * 1e3:.0f} ms)"
            line += ";"
        print(line.rstrip(";"))
    print(f"load average {os.getloadavg()[0]:.1f} (1 min)")


if __name__ == "__main__":
    main()
