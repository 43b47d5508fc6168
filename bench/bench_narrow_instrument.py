#!/usr/bin/env python3
"""Cost of instruments narrow against the lines: the grid that resolves the
instrument function (its step at most the instrument's FWHM / 48) against the
one the lines alone ask for.

    PYTHONPATH=build/dev python3 bench/bench_narrow_instrument.py [--cases dense demo windows]
        [--threads 1 8] [--repeat 3] [--compare DIR]

Three groups of cases (--cases picks groups, or single cases by name):
- dense: Fe, Ca, Mg, Al (0.6, 0.2, 0.1, 0.1), LTEModel at 10,000 K, 1e24 m^-3,
  1 mm, on 35,001 points over 200-900 nm (0.02 nm pixels), with
  GenericSpectrometer(0.01, 0), SlopingSpectrometer(1.5e-4, 7.8e-3) and
  ChemCam(); beside it the speed benchmark's case (1e23 m^-3,
  GenericSpectrometer(0.03, 0.005)), whose grid the lines already set.  The
  database is the speed benchmark's (bench/speed_case.py).
- demo: the demo's plasma (demo/run_demo.py: a basalt-like rock of seven
  elements at 9000 K, 5e22 m^-3, 1 mm) on the demo's grid (35,001 points over
  200-900 nm) with the demo database, through the demo's
  GenericSpectrometer(0.03, 0.005) and the narrow GenericSpectrometer(0.002, 0)
  and GenericSpectrometer(0.001, 0): an ordinary density, whose lines ask for
  a step of about 0.0005 nm.
- windows: the same plasma on three windows of 0.002 nm pixels, 118-121,
  250-253 and 302-305 nm (one output grid with two gaps), through
  GenericSpectrometer(2.4e-4, 0) and GenericSpectrometer(5.8e-4, 0): the
  uniform grid spans the gaps at the instrument's step; beside each, the
  three windows in three calls (calculate_spectrum only, summed).

Each case runs in a fresh interpreter per thread count (OMP_NUM_THREADS),
L2 loss against the spectrum of the plasma 500 K cooler.  Prints, per case,
the points the instrument computes the plasma on (by the rule of
tests/instrument_oracle.py, instrument_grids) beside the points of the
lines' grid (build_fine_wavelength_grid), the best time of compute_loss,
calculate_spectrum and get_jacobian after a first call (kernels are kept
between calls), the process's peak resident memory after them, and for the
demo group the ratio of each time to the demo's instrument in the same run;
with --compare
the same calls of another build's module (a directory holding _corvane) as a
ratio.  The load average is printed before and after each case.
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FUNCTIONS = ["compute_loss", "calculate_spectrum", "get_jacobian"]

WINDOWS = [(118.0, 121.0), (250.0, 253.0), (302.0, 305.0)]  # nm
WINDOW_PIXEL = 0.002  # nm

# name: (group, database, instrument (sigma, gamma) or a speed_case kind, density or None for the demo's)
CASES = {
    "generic(0.01, 0), 1e24": ("dense", "speed", "generic_narrow", 1e24),
    "sloping(1.5e-4, 7.8e-3), 1e24": ("dense", "speed", "sloping", 1e24),
    "chemcam, 1e24": ("dense", "speed", "chemcam", 1e24),
    "generic(0.03, 0.005), 1e23 (the speed case)": ("dense", "speed", "generic", 1e23),
    "demo: generic(0.03, 0.005)": ("demo", "demo", (0.03, 0.005), None),
    "demo: generic(0.002, 0)": ("demo", "demo", (0.002, 0.0), None),
    "demo: generic(0.001, 0)": ("demo", "demo", (0.001, 0.0), None),
    "windows: generic(5.8e-4, 0)": ("windows", "demo", (5.8e-4, 0.0), None),
    "windows: generic(2.4e-4, 0)": ("windows", "demo", (2.4e-4, 0.0), None),
}


def pixels(first, last, pixel):
    import numpy as np

    return np.linspace(first, last, int(round((last - first) / pixel)) + 1)


def child(case, repeat):
    """Times of one case with the module on sys.path, as JSON on stdout."""
    import numpy as np

    sys.path.insert(0, os.path.join(ROOT, "bench"))
    sys.path.insert(0, os.path.join(ROOT, "tests"))
    sys.path.insert(0, os.path.join(ROOT, "demo"))
    import _corvane as cv
    import instrument_oracle as io

    group, database, kind, density = CASES[case]
    if database == "speed":
        import speed_case

        speed_case.load_database()
        instruments = dict(speed_case.INSTRUMENTS, generic_narrow=lambda: cv.GenericSpectrometer(0.01, 0.0))
        inst = instruments[kind]()
        ratios = {"Fe": 0.6, "Ca": 0.2, "Mg": 0.1, "Al": 0.1}
        if kind == "generic":
            ratios = {el: 1.0 / len(speed_case.ELEMENTS) for el in speed_case.ELEMENTS}
        state = (10000.0, density, 1e-3)
    else:
        cv.set_database_path(os.path.join(ROOT, "demo", "database"))
        cv.load_databases(0)
        inst = cv.GenericSpectrometer(*kind)
        import run_demo  # the demo's plasma

        ratios = run_demo.ELEMENT_RATIOS
        state = (run_demo.TEMPERATURE, run_demo.ELECTRON_DENSITY, run_demo.LENGTH)
    if group == "windows":
        parts = [pixels(lo, hi, WINDOW_PIXEL) for lo, hi in WINDOWS]
        grid = np.concatenate(parts)
    else:
        parts = None
        grid = np.linspace(200.0, 900.0, 35001)
    temperature, ne, length = state
    model = cv.LTEModel(ratios, temperature, ne, length)
    measured = inst.calculate_spectrum(grid, cv.LTEModel(ratios, temperature - 500.0, ne, length))
    e = cv.Experiment(cv.LossType.L2Loss, model, inst, cv.Spectrum(grid, measured))
    calls = {
        "compute_loss": lambda: cv.compute_loss(e),
        "calculate_spectrum": lambda: inst.calculate_spectrum(grid, model),
        "get_jacobian": lambda: cv.get_jacobian(e),
    }
    if parts:
        calls["calculate_spectrum, window by window"] = lambda: [inst.calculate_spectrum(p, model) for p in parts]
    out = {}
    for name, call in calls.items():
        call()  # warm: kernels kept between calls
        best = float("inf")
        for _ in range(repeat):
            t0 = time.perf_counter()
            call()
            best = min(best, time.perf_counter() - t0)
        out[name] = best
    out["peak MiB"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    out["points"] = io.instrument_points(inst, model, grid)
    out["lines' points"] = int(model.build_fine_wavelength_grid(grid).size)
    out["lines' step"] = io.lines_step(model, grid)
    json.dump(out, sys.stdout)


def run(case, module_dir, repeat, threads):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads), PYTHONPATH=os.path.abspath(module_dir))
    cmd = [sys.executable, os.path.abspath(__file__), "--child", case, "--repeat", str(repeat)]
    return json.loads(subprocess.run(cmd, env=env, check=True, capture_output=True, text=True).stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cases", nargs="+", default=["dense"], help="groups (dense, demo, windows) or case names")
    parser.add_argument("--threads", type=int, nargs="+", default=[1], help="OMP_NUM_THREADS of each run")
    parser.add_argument("--compare", help="a directory holding another build's _corvane")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.child, args.repeat)
        return
    import _corvane

    here = os.path.dirname(os.path.abspath(_corvane.__file__))
    cases = [name for name, spec in CASES.items() if name in args.cases or spec[0] in args.cases]
    print(f"{os.cpu_count()} cores; best of {args.repeat} after a first call")
    for threads in args.threads:
        first_of_group = {}  # the demo's instrument, the demo group's first case
        for case in cases:
            load = os.getloadavg()[0]
            now = run(case, here, args.repeat, threads)
            base = first_of_group.setdefault(CASES[case][0], now) if CASES[case][0] == "demo" else now
            lines_points, lines_step = now["lines' points"], now["lines' step"]
            line = (
                f"{case}, {threads} thread(s), load {load:.1f} -> {os.getloadavg()[0]:.1f}: "
                f"{now['points']:,} points ({lines_points:,} on the lines' grid, step {lines_step:.2g} nm); "
                f"peak {now['peak MiB']:.0f} MiB"
            )
            before = run(case, args.compare, args.repeat, threads) if args.compare else None
            for name in [key for key in now if key in FUNCTIONS or key.startswith("calculate_spectrum, ")]:
                line += f"; {name} {now[name] * 1e3:.0f} ms"
                if base is not now and name in base:
                    line += f" ({now[name] / base[name]:.2f} x the first)"
                if before:
                    line += f" ({now[name] / before[name]:.2f} x the other build's {before[name] * 1e3:.0f} ms)"
            print(line)


if __name__ == "__main__":
    main()
