#!/usr/bin/env python3
"""Threads against one thread: the time of each call at the default setting
divided by its time on one thread, on a quiet machine and with every core busy.

    PYTHONPATH=build/dev python3 bench/bench_threads.py [--repeat 7] [--quick]

Calls: compute_loss, calculate_spectrum, get_gradients, get_aki_gradient and
get_jacobian, on three cases that share the speed benchmark's database
(bench/speed_case.py: nist-demo when it is there, else a synthetic database of
the same shape):
  small    2,001 points over 380-400 nm, GenericSpectrometer(0.05, 0.01)
  sloping  8,001 points over 300-500 nm, SlopingSpectrometer(1e-4, 0.02)
  nist     the speed benchmark's case (35,001 points over 200-900 nm)

The thread limit is read once (OMP_NUM_THREADS), so each setting lives
in a process of its own: one with OMP_NUM_THREADS=1, one with the default (no
variable) and one with OMP_NUM_THREADS=8.  They take turns, call by call, so
the ratios of one block see the same machine; each figure is the best of
--repeat turns.  Blocks: (a) quiet (nothing started by the bench); (b) loaded,
with one busy-loop process per CPU started by the bench.  The load average is
printed beside each block.  Then the speed-up of 8 threads over one on the
nist case (in the quiet block; as many threads as CPUs where there are fewer
than 8: the limit never goes above the CPUs the process may run on).

Goals: (a) <= 1.1 everywhere; (b) <= 1.5 everywhere; speed-up >= 5 for
get_gradients and get_jacobian, >= 4 for compute_loss.
"""

import argparse
import json
import multiprocessing
import os
import subprocess
import sys
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FUNCTIONS = ["compute_loss", "calculate_spectrum", "get_gradients", "get_aki_gradient", "get_jacobian"]
CASES = ["small", "sloping", "nist"]
GOALS = {"quiet": 1.1, "loaded": 1.5}
SPEED_UP_GOALS = {"compute_loss": 4.0, "get_gradients": 5.0, "get_jacobian": 5.0}


def make_cases(cv, speed_case):
    """The three Experiments, on the database speed_case has loaded."""
    elements = speed_case.ELEMENTS
    ratios = {el: 1.0 / len(elements) for el in elements}
    other = {el: (i + 1.0) / 21.0 for i, el in enumerate(elements)}

    def experiment(grid, inst):
        model = cv.LTEModel(ratios, 10000.0, 1e23, 1e-3)
        measured = inst.calculate_spectrum(grid, cv.LTEModel(other, 9500.0, 8e22, 1.2e-3))
        return cv.Experiment(cv.LossType.L2Loss, model, inst, cv.Spectrum(grid, measured))

    return {
        "small": experiment(np.linspace(380.0, 400.0, 2001), cv.GenericSpectrometer(0.05, 0.01)),
        "sloping": experiment(np.linspace(300.0, 500.0, 8001), cv.SlopingSpectrometer(1e-4, 0.02)),
        "nist": speed_case.experiment(),
    }


def child():
    """A timing server: builds the cases, then answers "case function" lines
    with the time of one call (seconds), until its input ends."""
    sys.path.insert(0, os.path.join(ROOT, "bench"))
    import _corvane as cv
    import speed_case

    label = speed_case.load_database()
    cases = make_cases(cv, speed_case)

    def call(e, name):
        if name == "calculate_spectrum":
            return lambda: e.instrument.calculate_spectrum(e.true_spectrum.wavelengths, e.plasma_model)
        f = getattr(cv, name)
        return lambda: f(e)

    calls = {(c, f): call(cases[c], f) for c in cases for f in FUNCTIONS}
    for f in calls.values():  # warm: tables, kernel caches, the thread pool
        f()
    print(json.dumps({"database": label, "points": {c: int(cases[c].true_spectrum.wavelengths.size) for c in cases}}))
    sys.stdout.flush()
    for line in sys.stdin:
        c, f = line.split()
        t0 = time.perf_counter()
        calls[(c, f)]()
        print(time.perf_counter() - t0)
        sys.stdout.flush()


class Setting:
    """One process with one thread setting (None: the default)."""

    def __init__(self, threads):
        env = dict(os.environ)
        env.pop("OMP_NUM_THREADS", None)
        if threads is not None:
            env["OMP_NUM_THREADS"] = str(threads)
        self.proc = subprocess.Popen(
            [sys.executable, __file__, "--child"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
        )
        self.info = json.loads(self.proc.stdout.readline())

    def time(self, case, function):
        self.proc.stdin.write(f"{case} {function}\n")
        self.proc.stdin.flush()
        return float(self.proc.stdout.readline())

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def spin():
    while True:
        pass


def measure(settings, cases, functions, repeat, budget):
    """Best time per (setting, case, function), the settings taking turns:
    `repeat` turns, more for a short call (as many as fit in `budget`
    seconds, at most 200), so that a busy machine leaves some turns alone."""
    best = {}
    for c in cases:
        for f in functions:
            turns, done = repeat, 0
            while done < turns:
                for name, s in settings.items():
                    t = s.time(c, f)
                    key = (name, c, f)
                    best[key] = min(best.get(key, t), t)
                done += 1
                if done == 1:
                    slowest = max(best[(name, c, f)] for name in settings)
                    turns = max(repeat, min(200, int(budget / max(slowest, 1e-6))))
    return best


def print_block(title, best, cases, functions, goal):
    load = os.getloadavg()
    print(f"\n{title}   [load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}]")
    print(f"{'case':8s} {'function':20s} {'1 thread ms':>12s} {'default ms':>11s} {'ratio':>7s}")
    worst = 0.0
    for c in cases:
        for f in functions:
            one, default = best[("one", c, f)], best[("default", c, f)]
            worst = max(worst, default / one)
            flag = "" if default / one <= goal else "  > goal"
            print(f"{c:8s} {f:20s} {one * 1e3:12.2f} {default * 1e3:11.2f} {default / one:7.2f}{flag}")
    print(f"worst ratio {worst:.2f} (goal <= {goal})")


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--child":
        child()
        return
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--repeat", type=int, default=7, help="turns per call (best of)")
    ap.add_argument("--budget", type=float, default=0.5, help="seconds of turns for a short call")
    ap.add_argument("--quick", action="store_true", help="three turns, no loaded block")
    args = ap.parse_args()
    repeat = 3 if args.quick else args.repeat

    settings = {"one": Setting(1), "default": Setting(None), "eight": Setting(8)}
    info = settings["one"].info
    print(
        f"database: {info['database']}; points: "
        + ", ".join(f"{c} {n}" for c, n in info["points"].items())
        + f"; {os.cpu_count()} CPUs; best of {repeat} turns or more (short calls)"
    )
    try:
        quiet = measure(settings, CASES, FUNCTIONS, repeat, args.budget)
        print_block("(a) quiet: default / one thread", quiet, CASES, FUNCTIONS, GOALS["quiet"])
        eight = min(8, len(os.sched_getaffinity(0)))
        print(f"\n{eight} threads on the nist case: speed-up over one thread   [load average {os.getloadavg()[0]:.2f}]")
        for f in FUNCTIONS:
            up = quiet[("one", "nist", f)] / quiet[("eight", "nist", f)]
            goal = SPEED_UP_GOALS.get(f)
            print(f"  {f:20s} {up:6.2f}" + (f"  (goal >= {goal})" if goal else ""))
        if not args.quick:
            busy = [multiprocessing.Process(target=spin, daemon=True) for _ in range(os.cpu_count() or 1)]
            for p in busy:
                p.start()
            try:
                time.sleep(1.0)
                loaded = measure({k: settings[k] for k in ("one", "default")}, CASES, FUNCTIONS, repeat, args.budget)
                print_block(
                    f"(b) loaded ({len(busy)} busy-loop processes): default / one thread",
                    loaded,
                    CASES,
                    FUNCTIONS,
                    GOALS["loaded"],
                )
            finally:
                for p in busy:
                    p.terminate()
                for p in busy:
                    p.join()
    finally:
        for s in settings.values():
            s.close()


if __name__ == "__main__":
    main()
