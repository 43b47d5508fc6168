#!/usr/bin/env python3
"""Many fits at once: serial, in threads and in pools of processes.

    PYTHONPATH=build/dev python3 bench/bench_fit_pool.py [--spectra 16] [--workers N]

Each fit is the demo's (demo/run_demo.py, fit_maxnorm: least_squares on the
exact Jacobian; demo database, the demo's seven elements, its fit grid over
200-900 nm, T, n_e and the log ratios of all elements but one free) of one
noisy spectrum; --spectra spectra with temperatures from 8000 to 10000 K.  Every setting runs in a fresh interpreter
of its own (the module reads OMP_NUM_THREADS once, NumPy's BLAS reads
OPENBLAS_NUM_THREADS when it loads):
  serial                 one fit after another, default threads
  serial, BLAS 1         the same with OPENBLAS_NUM_THREADS=MKL_NUM_THREADS=1
  serial, one thread     also OMP_NUM_THREADS=1: one core
  threads                a ThreadPoolExecutor of N threads, one fit each
  fork pool              multiprocessing pool (fork) of N workers, one fit each
  fork pool, BLAS 1      the same with OPENBLAS_NUM_THREADS=MKL_NUM_THREADS=1
  spawn pool, 1 + BLAS 1 pool (spawn) of N workers, OMP_NUM_THREADS=1 and BLAS 1
Prints the wall time of all the fits, the speed-up over "serial", whether the
fitted values equal the serial ones bit for bit, and the load average at the
start of each setting.  N defaults to the CPUs this process may run on.
"""

import argparse
import json
import os
import subprocess
import sys
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ONE_BLAS = {"OPENBLAS_NUM_THREADS": "1", "MKL_NUM_THREADS": "1"}
SETTINGS = [
    ("serial", "serial", {}),
    ("serial, BLAS 1", "serial", ONE_BLAS),
    ("serial, one thread", "serial", {"OMP_NUM_THREADS": "1", **ONE_BLAS}),
    ("threads", "threads", {}),
    ("fork pool", "fork", {}),
    ("fork pool, BLAS 1", "fork", ONE_BLAS),
    ("spawn pool, 1 + BLAS 1", "spawn", {"OMP_NUM_THREADS": "1", **ONE_BLAS}),
]

_case = {}


def case():
    """Database, instrument, start model and free parameters, once per process."""
    if not _case:
        sys.path.insert(0, os.path.join(ROOT, "demo"))
        import _corvane as cv
        import run_demo

        cv.set_database_path(os.path.join(ROOT, "demo", "database"))
        cv.load_databases(0)
        symbols = sorted(run_demo.ELEMENT_RATIOS)
        _case.update(
            demo=run_demo,
            cv=cv,
            grid=np.linspace(*run_demo.WAVELENGTHS, run_demo.FIT_POINTS),
            instrument=cv.GenericSpectrometer(0.03, 0.005),
            start=cv.LTEModel(
                dict.fromkeys(symbols, 1.0 / len(symbols)),
                run_demo.FIT_START["temperature"],
                run_demo.FIT_START["electron_density"],
                run_demo.LENGTH,
            ),
            free=["temperature", "electron_density"] + [s for s in symbols if s != run_demo.FIXED_ELEMENT],
        )
    return _case


def measurements(count):
    c = case()
    out = []
    for i, t in enumerate(np.linspace(8000.0, 10000.0, count)):
        model = c["cv"].LTEModel(c["demo"].ELEMENT_RATIOS, float(t), c["demo"].ELECTRON_DENSITY, c["demo"].LENGTH)
        clean = c["instrument"].calculate_spectrum(c["grid"], model)
        out.append(clean + np.random.default_rng(i).normal(0.0, 0.005 * clean.max(), clean.size))
    return out


def fit_one(measured):
    """One call per spectrum: the fitted log-parameters and the evaluations."""
    c = case()
    fit, _ = c["demo"].fit_maxnorm(c["grid"], c["instrument"], c["start"], measured, c["free"])
    return fit.x, fit.nfev, fit.njev


def run_setting(how, count, workers):
    """Runs the fits one way; prints a JSON line of time and results."""
    spectra = measurements(count)  # also loads the database and runs the module once before any fork
    t0 = time.perf_counter()
    if how == "serial":
        results = [fit_one(y) for y in spectra]
    elif how == "threads":
        from concurrent.futures import ThreadPoolExecutor

        with ThreadPoolExecutor(workers) as pool:
            results = list(pool.map(fit_one, spectra))
    else:
        import multiprocessing

        with multiprocessing.get_context(how).Pool(workers) as pool:
            results = pool.map(fit_one, spectra, chunksize=1)
    seconds = time.perf_counter() - t0
    x = [[v.hex() for v in r[0]] for r in results]
    print(json.dumps({"seconds": seconds, "x": x, "nfev": [r[1] for r in results], "njev": [r[2] for r in results]}))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--spectra", type=int, default=16)
    ap.add_argument("--workers", type=int, default=len(os.sched_getaffinity(0)))
    ap.add_argument("--run", help=argparse.SUPPRESS)  # one setting, in its own interpreter
    args = ap.parse_args()
    if args.run:
        run_setting(args.run, args.spectra, args.workers)
        return 0

    print(f"{args.spectra} fits of the demo's case, {args.workers} threads or workers")
    print(f"{'setting':24s}{'seconds':>9s}{'speed-up':>10s}  {'same as serial':15s}{'load average':>16s}")
    serial = None
    for label, how, extra in SETTINGS:
        env = {k: v for k, v in os.environ.items() if k not in ("OMP_NUM_THREADS", *ONE_BLAS)}
        env.update(extra)
        load = " ".join(f"{v:.2f}" for v in os.getloadavg())
        done = subprocess.run(
            [sys.executable, __file__, "--run", how, "--spectra", str(args.spectra), "--workers", str(args.workers)],
            env=env,
            capture_output=True,
            text=True,
            check=True,
        )
        result = json.loads(done.stdout.splitlines()[-1])
        serial = serial or result
        same = "yes" if result["x"] == serial["x"] else "NO"
        speed_up = serial["seconds"] / result["seconds"]
        print(f"{label:24s}{result['seconds']:9.2f}{speed_up:10.2f}  {same:15s}{load:>16s}")
    nfev, njev = serial["nfev"], serial["njev"]
    print(f"evaluations per fit: function {min(nfev)}-{max(nfev)}, Jacobian {min(njev)}-{max(njev)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
