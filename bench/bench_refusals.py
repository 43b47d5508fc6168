#!/usr/bin/env python3
"""Time of refused calls: what a refusal costs, its remedy's search included,
beside another build's.

    PYTHONPATH=build/dev python3 bench/bench_refusals.py --compare DIR [--repeat 5] [--cases NAME ...]

Each case is a call that a size guard or a ChemCam scale refuses (the size
guards of every instrument, a fine_samples_per_fwhm past every grid, a Voigt
sigma too small beside gamma, scales whose products or whose later values
leave double precision, each scale case on every road), on the demo
database.  The module of this interpreter's path and the one in DIR (a build
directory holding another _corvane, the reference) each run in a process of
their own; every round times each case once in each process (the least of
a few calls in a row, --calls), one process at a time, the two taking turns,
so that both see the same load.
Prints the load average (1 min) before and after, the threads, and per case
the median time of each build, the median over the rounds of the ratio
within a round (this build / the reference), and whether the two refused in
the same words.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The calls, as the worker builds them: name -> (instrument, wavelengths,
# fine_samples_per_fwhm, model ratios, normalisation, road[, loss]).
WORKER = r"""
import json, sys, time
import numpy as np
import _corvane as c

c.set_database_path(sys.argv[1])
c.load_databases(0)
CALLS = int(sys.argv[2])
FWHM = 2.3548200450309493
GRID_200_900 = np.linspace(200.0, 900.0, 35001)
GRID_380_900 = np.linspace(380.0, 900.0, 5201)
VIO = np.linspace(390.0, 400.0, 201)
DBL_MAX = np.finfo(float).max


def chemcam(vio=1.0, visnir=1.0):
    i = c.ChemCam()
    i.scale_vio, i.scale_visnir = vio, visnir
    return i


FE_CA_AL = {"Fe": 0.4, "Ca": 0.3, "Al": 0.3}
CA_FE = {"Ca": 0.5, "Fe": 0.5}
CASES = {
    "Generic, first spacing 1e-9 nm": (lambda: c.GenericSpectrometer(0.05 / FWHM, 0.0),
        np.r_[380.0, 380.0 + 1e-9, np.linspace(380.01, 420.0, 400)], 5.0, FE_CA_AL, "MaxNorm", "compute_loss"),
    "Generic, 1e5 samples per FWHM": (lambda: c.GenericSpectrometer(0.05 / FWHM, 0.0),
        np.linspace(380.0, 420.0, 4001), 1e5, FE_CA_AL, "MaxNorm", "compute_loss"),
    "Generic, FFT buffer": (lambda: c.GenericSpectrometer(0.05 / FWHM, 0.0),
        np.r_[380.0, 380.0 + 2.39e-6, np.linspace(380.01, 420.0, 400)], 5.0, FE_CA_AL, "MaxNorm", "compute_loss"),
    "Generic, a kernel of 3e9 nm": (lambda: c.GenericSpectrometer(1e-3, 1e7), np.linspace(380.0, 440.0, 601), 5.0,
        FE_CA_AL, "MaxNorm", "compute_loss"),
    "Generic, narrow over 700 nm": (lambda: c.GenericSpectrometer(0.0005, 0.0), GRID_200_900, 5.0, FE_CA_AL,
        "MaxNorm", "calculate_spectrum"),
    "ChemCam, VIO detector": (chemcam, np.array([300.0, 301.0, 400.0, 400.0 + 2**-23, 460.0]), 5.0, FE_CA_AL,
        "MaxNorm", "calculate_spectrum"),
    "Sloping, narrow over 700 nm": (lambda: c.SlopingSpectrometer(1e-8, 1e-5), GRID_200_900, 5.0, FE_CA_AL,
        "MaxNorm", "calculate_spectrum"),
    "Sloping, first spacing 1e-9 nm": (lambda: c.SlopingSpectrometer(1e-4, 0.02),
        np.r_[380.0, 380.0 + 1e-9, np.linspace(380.01, 420.0, 400)], 5.0, FE_CA_AL, "MaxNorm", "compute_loss"),
    "Sloping, a kernel of 1e300 nm": (lambda: c.SlopingSpectrometer(1e-3, 1e300), np.linspace(392.0, 394.0, 201),
        5.0, FE_CA_AL, "MaxNorm", "compute_loss"),
    "Aryelle, 700 nm to 60 um": (c.Aryelle, np.array([200.0, 300.0, 60000.0]), 5.0, {"Ca": 1.0}, "MaxNorm",
        "calculate_spectrum"),
    "Aryelle, products": (c.Aryelle, 393.477665 + np.arange(100001) * 1e-9, 5.0, {"Ca": 1.0}, "MaxNorm",
        "calculate_spectrum"),
    "Generic, 1e305 samples per FWHM": (lambda: c.GenericSpectrometer(0.01, 0.0), VIO, 1e305, CA_FE, "MaxNorm",
        "compute_loss"),
    "Aryelle, 1e305 samples per FWHM": (c.Aryelle, VIO, 1e305, CA_FE, "MaxNorm", "compute_loss"),
    "Generic, sigma 1e-158 beside gamma 100 nm, calculate_spectrum": (lambda: c.GenericSpectrometer(1e-158, 100.0),
        VIO, 5.0, CA_FE, "MaxNorm", "calculate_spectrum"),
    "Generic, sigma 1e-158 beside gamma 100 nm, compute_loss": (lambda: c.GenericSpectrometer(1e-158, 100.0), VIO,
        5.0, CA_FE, "MaxNorm", "compute_loss"),
}
ROADS = {
    "calculate_spectrum": lambda e: e.instrument.calculate_spectrum(e.true_spectrum.wavelengths, e.plasma_model),
    "loss": c.loss,
    "compute_loss": c.compute_loss,
    "get_gradients": c.get_gradients,
    "get_jacobian": c.get_jacobian,
    "get_aki_gradient": c.get_aki_gradient,
    "spectrum_vjp_aki": lambda e: c.spectrum_vjp_aki(e, np.ones(e.true_spectrum.wavelengths.size)),
    "get_stark_gradient": c.get_stark_gradient,
    "spectrum_vjp_stark": lambda e: c.spectrum_vjp_stark(e, np.ones(e.true_spectrum.wavelengths.size)),
}
# ChemCam scales, each on every road: (instrument, wavelengths, ratios, normalisation).
SCALES = {
    "ChemCam, scale_vio 1e300": (lambda: chemcam(1e300), VIO, CA_FE, "MaxNorm"),
    "ChemCam, scale_vio 1e293": (lambda: chemcam(1e293), VIO, CA_FE, "MaxNorm"),
    "ChemCam, scale_vio 1e293, AnalyticNorm": (lambda: chemcam(1e293), VIO, CA_FE, "AnalyticNorm"),
    "ChemCam, scale_vio -1e300, LogL2Loss": (lambda: chemcam(-1e300), VIO, CA_FE, "MaxNorm", "LogL2Loss"),
    "ChemCam, scale_visnir DBL_MAX, 585-595 nm": (lambda: chemcam(1.0, DBL_MAX), np.linspace(585.0, 595.0, 201),
        CA_FE, "MaxNorm"),
    "ChemCam, both scales 1e300, 380-900 nm": (lambda: chemcam(1e300, 1e300), GRID_380_900, CA_FE, "MaxNorm"),
    "ChemCam, both scales 1e300, 380-900 nm, OptimizedScaleNorm": (lambda: chemcam(1e300, 1e300), GRID_380_900,
        CA_FE, "OptimizedScaleNorm"),
}
for name, (make, wl, ratios, norm, *loss) in SCALES.items():
    CASES |= {f"{name}, {road}": (make, wl, 5.0, ratios, norm, road, *loss) for road in ROADS}
print(json.dumps(list(CASES)), flush=True)
for line in sys.stdin:
    make, wl, samples, ratios, norm, road, *loss = CASES[line.strip()]
    c.set_fine_samples_per_fwhm(5.0)
    model = c.LTEModel(ratios, 1e4, 1e23, 1e-3)
    e = c.Experiment(getattr(c, (loss or ["L2Loss"])[0]), model, make(), c.Spectrum(wl, np.ones(wl.size)),
                     getattr(c, norm))
    c.set_fine_samples_per_fwhm(samples)
    seconds = []
    for _ in range(CALLS):
        start = time.perf_counter()
        try:
            ROADS[road](e)
            text = "runs"
        except ValueError as err:
            text = str(err)
        seconds.append(time.perf_counter() - start)
    print(json.dumps({"seconds": min(seconds), "text": text}), flush=True)
"""


def worker(path, calls):
    env = dict(os.environ, PYTHONPATH=path)
    p = subprocess.Popen(
        [sys.executable, "-c", WORKER, os.path.join(ROOT, "demo", "database"), str(calls)],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        text=True,
        env=env,
    )
    return p, json.loads(p.stdout.readline())


def timed(p, case):
    p.stdin.write(case + "\n")
    p.stdin.flush()
    return json.loads(p.stdout.readline())


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--compare", required=True, help="a build directory holding the reference _corvane")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--calls", type=int, default=3, help="calls in a row per timing, the least kept")
    ap.add_argument("--cases", nargs="*", help="names (or parts of names) of the cases to run")
    args = ap.parse_args()
    this = os.environ.get("PYTHONPATH", "")
    (new, cases), (old, _) = worker(this, args.calls), worker(os.path.abspath(args.compare), args.calls)
    if args.cases:
        cases = [k for k in cases if any(part in k for part in args.cases)]
    print(f"load average (1 min) before: {os.getloadavg()[0]:.1f}; threads: {os.environ.get('OMP_NUM_THREADS', 'all')}")
    rows = []
    for case in cases:
        for p in (new, old):
            timed(p, case)  # first call: kernels and tables kept after it
        t_new, t_old, ratios = [], [], []
        for k in range(args.repeat):
            first, second = (new, old) if k % 2 == 0 else (old, new)
            a, b = timed(first, case), timed(second, case)
            n, o = (a, b) if first is new else (b, a)
            t_new.append(n["seconds"])
            t_old.append(o["seconds"])
            ratios.append(n["seconds"] / o["seconds"])
        same = "same" if n["text"] == o["text"] else "changed"
        rows.append((case, statistics.median(t_old), statistics.median(t_new), statistics.median(ratios), same))
        print(f"{case}: {rows[-1][1] * 1e3:.2f} ms -> {rows[-1][2] * 1e3:.2f} ms, x{rows[-1][3]:.2f}, words {same}")
    print(f"load average (1 min) after: {os.getloadavg()[0]:.1f}")
    print("\n| refused call | reference (ms) | this build (ms) | ratio | words |\n|---|---|---|---|---|")
    for case, o, n, r, same in rows:
        print(f"| {case} | {o * 1e3:.2f} | {n * 1e3:.2f} | {r:.2f} | {same} |")
    for p in (new, old):
        p.stdin.close()
        p.wait()


if __name__ == "__main__":
    main()
