#!/usr/bin/env python3
"""Many fits on Dask distributed, against serial fits and a pool.

    PYTHONPATH=build/dev python3 bench/bench_fit_dask.py [--spectra 128] [--workers N]

Needs dask[distributed].  Each fit is that of docs/fitting.md's "Many spectra
in processes" (least_squares on the exact Jacobian of the MaxNorm residual:
Ca, Al and Fe, GenericSpectrometer(0.03, 0.005) on 2001 points over 300-500
nm, temperature, electron density and the ratios of Al and Ca free, from
10000 K and 1e23 m^-3) of one noiseless spectrum; --spectra spectra with
temperatures from 9000 to 12000 K.  Every fit builds its model and instrument
from plain parameters (nothing of the module is pickled).  Every setting runs
in a fresh interpreter of its own:
  serial                 one fit after another, default threads
  serial, one thread     the same with OMP_NUM_THREADS=1 and BLAS on one thread
  fork pool, 1 + BLAS 1  multiprocessing pool (fork) of N workers, one fit each
  LocalCluster           Dask: N worker processes of one thread, the database
                         loaded in each by a WorkerPlugin, one task per fit
  SubprocessCluster      the same with scheduler and workers in processes of
                         their own (the stand-in of docs/fitting.md)
The Dask workers run with Dask's defaults, which start each worker with
OMP_NUM_THREADS, OPENBLAS_NUM_THREADS and MKL_NUM_THREADS at 1.  Prints the
wall time of all the fits (for Dask from the first submission to the last
result, the cluster already up; its start-up apart), the speed-up over
"serial", whether the fitted values equal the serial ones bit for bit, and the
load average at the start of each setting.  N defaults to the CPUs this
process may run on.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATABASE = os.path.join(ROOT, "demo", "database")
ONE_THREAD = {"OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1", "MKL_NUM_THREADS": "1"}
SETTINGS = [
    ("serial", "serial", {}),
    ("serial, one thread", "serial", ONE_THREAD),
    ("fork pool, 1 + BLAS 1", "fork", ONE_THREAD),
    ("LocalCluster", "local", {}),
    ("SubprocessCluster", "subprocess", {}),
]
# The first block of docs/fitting.md: the start model's arguments, the instrument's and the grid's.
SETUP = {"start": ({"Ca": 0.4, "Al": 0.3, "Fe": 0.3}, 10000.0, 1e23, 1e-6), "widths": (0.03, 0.005)}
SETUP["grid"] = (300.0, 500.0, 2001)
FREE = ["temperature", "electron_density", "Al", "Ca"]


def load_database():
    import _corvane as cv

    cv.set_database_path(DATABASE)
    cv.load_databases(0)


def fit_one(y_exp, start, widths, grid):
    """One fit from plain parameters: the fitted logarithms of FREE and the evaluations."""
    import numpy as np
    from scipy.optimize import least_squares

    import _corvane as cv

    start, instrument, wl = cv.LTEModel(*start), cv.GenericSpectrometer(*widths), np.linspace(*grid)
    experiment = cv.Experiment(cv.L2Loss, start, instrument, cv.Spectrum(wl, y_exp))
    fitted = experiment.plasma_model
    columns = [fitted.get_parameter_names().index(name) for name in FREE]
    e = y_exp / y_exp.max()

    def spectrum(x):
        for name, value in zip(FREE, np.exp(x)):
            fitted.set_parameter(name, float(value))
        return instrument.calculate_spectrum(wl, fitted)

    def residual(x):
        y = spectrum(x)
        return y / y.max() - e

    def jacobian(x):
        y = spectrum(x)
        k = np.argmax(y)
        J = cv.get_jacobian(experiment)[:, columns]
        return (J - np.outer(y / y[k], J[k])) / y[k] * np.exp(x)

    x0 = np.log([fitted.get_parameter(name) for name in FREE])
    result = least_squares(residual, x0, jac=jacobian)
    return result.x, result.nfev, result.njev


def fit_here(y_exp):
    return fit_one(y_exp, **SETUP)


def measurements(count):
    import numpy as np

    import _corvane as cv

    instrument, wl = cv.GenericSpectrometer(*SETUP["widths"]), np.linspace(*SETUP["grid"])
    truths = [cv.LTEModel({"Ca": 0.5, "Al": 0.2, "Fe": 0.3}, t, 1.5e23, 1e-6) for t in np.linspace(9e3, 12e3, count)]
    return [instrument.calculate_spectrum(wl, truth) for truth in truths]


def run_dask(how, spectra, workers):
    """The fits as tasks of a Dask cluster; returns the results and the seconds the cluster took to start."""
    from dask.distributed import Client, LocalCluster, SubprocessCluster, WorkerPlugin

    class LoadDatabase(WorkerPlugin):
        def setup(self, worker):
            load_database()

    t0 = time.perf_counter()
    options = {"n_workers": workers, "threads_per_worker": 1, "dashboard_address": ":0"}  # no fixed port
    with tempfile.TemporaryDirectory() as scratch:  # what a killed SubprocessCluster leaves behind
        if how == "subprocess":
            options["scheduler_kwargs"] = {"scheduler_file": os.path.join(scratch, "scheduler.json")}
            options["worker_kwargs"] = {"local_directory": scratch}
        with (LocalCluster if how == "local" else SubprocessCluster)(**options) as cluster, Client(cluster) as client:
            client.register_plugin(LoadDatabase())
            client.wait_for_workers(workers, timeout=300)
            start_up = time.perf_counter() - t0
            t0 = time.perf_counter()
            results = client.gather(client.map(fit_one, spectra, **SETUP))
            return results, time.perf_counter() - t0, start_up


def run_setting(how, count, workers):
    """Runs the fits one way; prints a JSON line of times and results."""
    load_database()
    spectra = measurements(count)  # also runs the module once before any fork
    if how in ("local", "subprocess"):
        results, seconds, start_up = run_dask(how, spectra, workers)
    else:
        start_up, t0 = 0.0, time.perf_counter()
        if how == "serial":
            results = [fit_here(y) for y in spectra]
        else:
            import multiprocessing

            with multiprocessing.get_context("fork").Pool(workers) as pool:
                results = pool.map(fit_here, spectra, chunksize=1)
        seconds = time.perf_counter() - t0
    x = [[v.hex() for v in r[0]] for r in results]
    nfev, njev = [int(r[1]) for r in results], [int(r[2]) for r in results]
    print(json.dumps({"seconds": seconds, "start_up": start_up, "x": x, "nfev": nfev, "njev": njev}))


def fresh(how, extra, args):
    """One setting in an interpreter of its own: its JSON line, and the load average at its start."""
    env = {k: v for k, v in os.environ.items() if k not in ONE_THREAD} | extra
    load = " ".join(f"{v:.2f}" for v in os.getloadavg())
    command = [sys.executable, __file__, f"--run={how}", f"--spectra={args.spectra}", f"--workers={args.workers}"]
    done = subprocess.run(command, env=env, capture_output=True, text=True, check=True)
    return json.loads(done.stdout.splitlines()[-1]), load


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--spectra", type=int, default=128)
    ap.add_argument("--workers", type=int, default=len(os.sched_getaffinity(0)))
    ap.add_argument("--run", help=argparse.SUPPRESS)  # one setting, in its own interpreter
    args = ap.parse_args()
    if args.run:
        run_setting(args.run, args.spectra, args.workers)
        return 0

    print(f"{args.spectra} fits of docs/fitting.md's kind, {args.workers} workers")
    columns = ("setting", "seconds", "speed-up", "start-up", "same as serial", "load average")
    print("{:24s}{:>9s}{:>10s}{:>10s}  {:15s}{:>16s}".format(*columns))
    rows = [(label, *fresh(how, extra, args)) for label, how, extra in SETTINGS]
    serial = rows[0][1]
    for label, result, load in rows:
        same = "yes" if result["x"] == serial["x"] else "NO"
        start_up = f"{result['start_up']:.2f}" if result["start_up"] else "-"
        speed_up = serial["seconds"] / result["seconds"]
        print(f"{label:24s}{result['seconds']:9.2f}{speed_up:10.2f}{start_up:>10s}  {same:15s}{load:>16s}")
    nfev, njev = serial["nfev"], serial["njev"]
    print(f"evaluations per fit: function {min(nfev)}-{max(nfev)}, Jacobian {min(njev)}-{max(njev)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
