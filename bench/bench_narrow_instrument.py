#!/usr/bin/env python3
"""Cost of instruments narrow against the lines: the grid that resolves the
instrument function (its step at most the instrument's FWHM / 48) against the
one the lines alone ask for.

    PYTHONPATH=build/dev python3 bench/bench_narrow_instrument.py [--cases demo demo-1e24 dense windows]
        [--threads 1 8] [--repeat 5] [--jacobian-repeat 3] [--dense-jacobian-repeat 1] [--compare DIR]

Four groups of cases (--cases picks groups, or single cases by name):
- demo: the demo's plasma (demo/run_demo.py: a basalt-like rock of seven
  elements at 9000 K, 5e22 m^-3, 1 mm) on the demo's grid (35,001 points over
  200-900 nm) with the demo database, through the demo's
  GenericSpectrometer(0.03, 0.005), the reference, and the narrow
  GenericSpectrometer(0.002, 0) and GenericSpectrometer(0.001, 0): an
  ordinary density, whose lines ask for a step of about 0.0005 nm.
- demo-1e24: the same plasma at 1e24 m^-3, whose broader lines ask for a
  coarser step, through the demo's instrument, the reference, and
  GenericSpectrometer(0.001, 0), whose step stays the same: its Jacobian takes
  about a minute on one thread, so this group times it --dense-jacobian-repeat
  times (1 unless given).
- dense: Fe, Ca, Mg, Al (0.6, 0.2, 0.1, 0.1), LTEModel at 10,000 K, 1e24 m^-3,
  1 mm, on 35,001 points over 200-900 nm (0.02 nm pixels), with
  GenericSpectrometer(0.01, 0), SlopingSpectrometer(1.5e-4, 7.8e-3) and
  ChemCam(); beside it the speed benchmark's case (1e23 m^-3,
  GenericSpectrometer(0.03, 0.005)), whose grid the lines already set.  The
  database is the speed benchmark's (bench/speed_case.py).
- windows: the demo's plasma on three windows of 0.002 nm pixels, 118-121,
  250-253 and 302-305 nm (one output grid with two gaps), through
  GenericSpectrometer(2.4e-4, 0) and GenericSpectrometer(5.8e-4, 0): the
  uniform grid spans the gaps at the instrument's step; beside each, the
  three windows in three calls (calculate_spectrum only, summed).

Each case runs in a process of its own (its peak memory its own), with the
module on OMP_NUM_THREADS threads (each of --threads in turn), L2 loss against
the spectrum of the plasma 500 K cooler.  The cases measured side by side run
together: each demo group's cases with its reference, and with --compare DIR
each case with the same case in another build's module (DIR holds its
_corvane), which is then the reference; the other groups one case at a time.
Every process makes one first call of each call (compute_loss,
calculate_spectrum, get_jacobian; kernels are kept between calls), then come
--repeat rounds (--jacobian-repeat of get_jacobian), each round one timed
call of each call of every process in turn, one at a time, the processes'
order turned by one each round.  Prints, per set of cases, the load average
(1 min) before and after, and per case the points the instrument computes the
plasma on (by the rule of tests/instrument_oracle.py, instrument_grids) beside
the points of the lines' grid (build_fine_wavelength_grid), the median and the least time of
each call, its ratio to the reference's (the median over the rounds of the
ratio within a round), and the process's peak resident memory after the
calls; then the whole run as one Markdown table (median times).
"""

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FUNCTIONS = ["compute_loss", "calculate_spectrum", "get_jacobian"]
BY_WINDOW = "calculate_spectrum, window by window"

WINDOWS = [(118.0, 121.0), (250.0, 253.0), (302.0, 305.0)]  # nm
WINDOW_PIXEL = 0.002  # nm

# name: (group, database, instrument (sigma, gamma) or a speed_case kind, density or None for the demo's).
# The first case of each demo group is its reference.
CASES = {
    "GenericSpectrometer(0.03, 0.005), 5e22 m^-3": ("demo", "demo", (0.03, 0.005), None),
    "GenericSpectrometer(0.002, 0), 5e22 m^-3": ("demo", "demo", (0.002, 0.0), None),
    "GenericSpectrometer(0.001, 0), 5e22 m^-3": ("demo", "demo", (0.001, 0.0), None),
    "GenericSpectrometer(0.03, 0.005), 1e24 m^-3": ("demo-1e24", "demo", (0.03, 0.005), 1e24),
    "GenericSpectrometer(0.001, 0), 1e24 m^-3": ("demo-1e24", "demo", (0.001, 0.0), 1e24),
    "generic(0.01, 0), 1e24": ("dense", "speed", "generic_narrow", 1e24),
    "sloping(1.5e-4, 7.8e-3), 1e24": ("dense", "speed", "sloping", 1e24),
    "chemcam, 1e24": ("dense", "speed", "chemcam", 1e24),
    "generic(0.03, 0.005), 1e23 (the speed case)": ("dense", "speed", "generic", 1e23),
    "windows: generic(5.8e-4, 0)": ("windows", "demo", (5.8e-4, 0.0), None),
    "windows: generic(2.4e-4, 0)": ("windows", "demo", (2.4e-4, 0.0), None),
}
SIDE_BY_SIDE = ("demo", "demo-1e24")  # groups whose cases run together, beside the first
FEW_JACOBIANS = ("demo-1e24",)  # groups that time get_jacobian --dense-jacobian-repeat times


def pixels(first, last, pixel):
    import numpy as np

    return np.linspace(first, last, int(round((last - first) / pixel)) + 1)


def child(case):
    """Sets up one case with the module on sys.path, then answers on stdout,
    one JSON line each: first the case's points and its calls' names, then
    for each line read from stdin: a call's name -> the seconds one call of
    it took (get_jacobian: [seconds, columns]), "peak" -> the process's peak
    resident memory (MiB), "quit" -> exits."""
    answers = os.fdopen(os.dup(1), "w", buffering=1)
    os.dup2(2, 1)  # anything else the process prints goes to stderr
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
        state = (run_demo.TEMPERATURE, density or run_demo.ELECTRON_DENSITY, run_demo.LENGTH)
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
        calls[BY_WINDOW] = lambda: [inst.calculate_spectrum(p, model) for p in parts]
    first = {
        "points": io.instrument_points(inst, model, grid),
        "lines' points": int(model.build_fine_wavelength_grid(grid).size),
        "lines' step": io.lines_step(model, grid),
        "calls": list(calls),
    }
    answers.write(json.dumps(first) + "\n")
    for line in sys.stdin:
        what = line.strip()
        if what == "quit":
            return
        if what == "peak":
            answers.write(json.dumps(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0) + "\n")
            continue
        t0 = time.perf_counter()
        out = calls[what]()
        seconds = time.perf_counter() - t0
        if what == "get_jacobian":
            first.setdefault("columns", int(np.asarray(out).shape[1]))
            answers.write(json.dumps([seconds, first["columns"]]) + "\n")
        else:
            answers.write(json.dumps(seconds) + "\n")


class Case:
    """A case running in a process of its own, answering child()'s protocol."""

    def __init__(self, name, module_dir, threads, label):
        self.name, self.label, self.times, self.columns = name, label, {}, None
        env = dict(os.environ, OMP_NUM_THREADS=str(threads), PYTHONPATH=os.path.abspath(module_dir))
        cmd = [sys.executable, os.path.abspath(__file__), "--child", name]
        self.process = subprocess.Popen(cmd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.info = self.ask(None)

    def ask(self, what):
        if what is not None:
            self.process.stdin.write(what + "\n")
            self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError(f"{self.label}: the process ended (exit status {self.process.wait()})")
        return json.loads(line)

    def call(self, what):
        answer = self.ask(what)
        if what == "get_jacobian":
            answer, self.columns = answer
        return answer

    def close(self):
        self.peak = self.ask("peak")
        self.process.stdin.write("quit\n")
        self.process.stdin.close()
        self.process.wait()


def measure(members, rounds_of):
    """Every call of every member: a first call each, then rounds, each round
    one timed call of each member for every call that has rounds_of(call)
    rounds left, the members' order turned by one each round."""
    calls = members[0].info["calls"]
    for what in calls:
        for m in members:
            m.call(what)
            m.times[what] = []
    for r in range(max(rounds_of(what) for what in calls)):
        for what in calls:
            if r < rounds_of(what):
                for k in range(len(members)):
                    m = members[(k + r) % len(members)]
                    m.times[what].append(m.call(what))


def markdown(label):
    """The label with its instrument, up to its first ")", as code."""
    end = label.find(")") + 1
    return f"`{label[:end]}`{label[end:]}" if end else label


def seconds_text(t):
    return f"{t * 1e3:.0f} ms" if t < 1.0 else f"{t:.2f} s" if t < 10.0 else f"{t:.1f} s"


def run_set(members_spec, threads, args):
    """Runs one set of cases side by side (the first the reference when there
    are several); returns (load before, load after, members)."""
    load = os.getloadavg()[0]
    few = CASES[members_spec[0][0]][0] in FEW_JACOBIANS

    def rounds_of(what):
        if what != "get_jacobian":
            return args.repeat
        return min(args.jacobian_repeat, args.dense_jacobian_repeat) if few else args.jacobian_repeat

    members = []
    try:
        for name, module_dir, label in members_spec:
            members.append(Case(name, module_dir, threads, label))
        measure(members, rounds_of)
        for m in members:
            m.close()
    except BaseException:
        for m in members:
            m.process.kill()
        raise
    return load, os.getloadavg()[0], members


def ratio(member, reference, what):
    """The median over the rounds of member / reference within a round."""
    return statistics.median(a / b for a, b in zip(member.times[what], reference.times[what]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument(
        "--cases", nargs="+", default=["demo", "demo-1e24"], help="groups (demo, demo-1e24, dense, windows) or names"
    )
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 8], help="OMP_NUM_THREADS of each run")
    parser.add_argument("--compare", help="a directory holding another build's _corvane, each case's reference")
    parser.add_argument("--repeat", type=int, default=5, help="timed rounds of compute_loss, calculate_spectrum")
    parser.add_argument("--jacobian-repeat", type=int, default=3, help="timed rounds of get_jacobian")
    parser.add_argument(
        "--dense-jacobian-repeat", type=int, default=1, help="timed rounds of get_jacobian in demo-1e24 (at most)"
    )
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.child)
        return
    import _corvane

    here = os.path.dirname(os.path.abspath(_corvane.__file__))
    cases = [name for name, spec in CASES.items() if name in args.cases or spec[0] in args.cases]
    sets = []  # each: [(case, module dir, label)], the reference first when there are several
    for case in cases:
        if args.compare:
            sets.append([(case, args.compare, f"{case} (the other build)"), (case, here, case)])
        elif CASES[case][0] in SIDE_BY_SIDE and sets and CASES[sets[-1][0][0]][0] == CASES[case][0]:
            sets[-1].append((case, here, case))
        else:
            sets.append([(case, here, case)])
    print(
        f"{os.cpu_count()} cores; per call a first call, then the median (and least) of {args.repeat} rounds "
        f"({args.jacobian_repeat} of get_jacobian, at most {args.dense_jacobian_repeat} in demo-1e24), "
        "the cases of a set interleaved"
    )
    rows, columns = [], set()
    for threads in args.threads:
        for spec in sets:
            load_before, load_after, members = run_set(spec, threads, args)
            reference = members[0] if len(members) > 1 else None
            load = f"{load_before:.1f} to {load_after:.1f}"
            print(f"\n{threads} thread(s), load average {load}:")
            for m in members:
                info = m.info
                lines_points, lines_step = info["lines' points"], info["lines' step"]
                line = (
                    f"- {m.label}: {info['points']:,} points ({lines_points:,} on the lines' grid, "
                    f"step {lines_step:.2g} nm); peak {m.peak:.0f} MiB"
                )
                cells = []
                for what in info["calls"]:
                    t = m.times[what]
                    line += f"; {what} {seconds_text(statistics.median(t))} (least {seconds_text(min(t))})"
                    cell = seconds_text(statistics.median(t))
                    if reference is not None and m is not reference and what in reference.times:
                        x = ratio(m, reference, what)
                        line += f" ({x:.2f} x the reference)"
                        cell += f" ({x:.1f}×)"
                    if what in FUNCTIONS:
                        cells.append(cell)
                print(line)
                columns.add(m.columns)
                head = f"| {markdown(m.label)} | {threads} | {load} | {info['points']:,} | {m.peak:.0f} MiB | "
                rows.append(head + " | ".join(cells) + " |")
    print()
    print(
        "| case | threads | load average | points | peak memory | `compute_loss` | `calculate_spectrum` | "
        + ("`get_jacobian` |" if len(columns) != 1 else f"`get_jacobian` ({columns.pop()} columns) |")
    )
    print("|---|---|---|---|---|---|---|---|")
    print("\n".join(rows))


if __name__ == "__main__":
    main()
