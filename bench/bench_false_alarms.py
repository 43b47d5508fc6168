#!/usr/bin/env python3
"""How often each of the guide's helpers refuses or warns on right input: its checks' false alarms, on many draws.

    PYTHONPATH=build/dev python3 bench/bench_false_alarms.py [--draws 300] [--jobs 8] [STEP ...]

The draws are those of the table of right inputs (tests/right_STEP.py, run on a few seeds by
tests/test_right_inputs.py): each case makes one right input of known truth from the generator of a seed, runs the
step's helpers on it and asserts the truth. Here each case runs on seeds 0 to --draws - 1 (or the case's own count,
DRAWS in its module, when it is smaller: a case of fits costs seconds a draw), spread over --jobs processes, and the
bench prints, for each case, how many draws passed silently and, for each check that spoke (a refusal, ValueError,
or a warning, UserWarning, named by the first words of its message, numbers taken out), how many draws it stopped or
warned, with the upper end of the 95 % interval of its rate (Wilson). An assertion that failed (the truth missed
without a word) counts apart. STEP: the modules to run (noise, fit, ...), all when none is given. Prints the time it
took and the load average before and after. The runs behind the rates the helpers' docstrings state are kept,
each with its day, load average and command, in the docstring of its tests/right_STEP.py and in docs/performance.md
(the guide helpers' false alarms)."""

import argparse
import collections
import glob
import importlib
import math
import multiprocessing
import os
import re
import sys
import time
import warnings

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TESTS = os.path.join(ROOT, "tests")
sys.path.insert(0, TESTS)


def steps(chosen):
    found = sorted(os.path.basename(p)[6:-3] for p in glob.glob(os.path.join(TESTS, "right_*.py")))
    unknown = sorted(set(chosen) - set(found))
    if unknown:
        sys.exit(f"bench_false_alarms: no tests/right_STEP.py for {', '.join(unknown)} (there are: {', '.join(found)})")
    return [s for s in found if not chosen or s in chosen]


def _start():
    import _corvane

    _corvane.set_database_path(os.path.join(ROOT, "demo", "database"))
    _corvane.load_databases(0)
    _corvane.set_accuracy(1e-5)
    _corvane.set_fine_samples_per_fwhm(5.0)


def check_of(message):
    """A check's name: the first words of its message, each number taken out."""
    words = re.sub(r"[-+]?\d[\d.,e+-]*", "N", str(message).split("\n")[0]).split()
    return " ".join(words[:9])


def one(job):
    step, name, seed = job
    draw = importlib.import_module("right_" + step).CASES[name]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            draw(seed)
        except ValueError as e:
            return job, "refused", check_of(e), [check_of(w.message) for w in caught]
        except AssertionError as e:
            return job, "missed", check_of(e) or "assertion", [check_of(w.message) for w in caught]
    return job, "passed", "", [check_of(w.message) for w in caught if issubclass(w.category, UserWarning)]


def upper(k, n, z=1.96):
    """The upper end of the Wilson interval of k in n."""
    if n == 0:
        return 1.0
    p = k / n
    return min(1.0, (p + z * z / (2 * n) + z * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n))) / (1 + z * z / n))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--draws", type=int, default=300)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("step", nargs="*")
    args = parser.parse_args()
    jobs = []
    for step in steps(args.step):
        module = importlib.import_module("right_" + step)
        draws = min(args.draws, getattr(module, "DRAWS", args.draws))
        jobs += [(step, name, seed) for name in module.CASES for seed in range(draws)]
    load, start = os.getloadavg()[0], time.perf_counter()
    outcomes = collections.defaultdict(list)
    with multiprocessing.get_context("fork").Pool(args.jobs, initializer=_start) as pool:
        for job, how, check, warned in pool.imap_unordered(one, jobs, chunksize=1):
            outcomes[job[:2]].append((how, check, warned))
    for (step, name), results in sorted(outcomes.items()):
        n = len(results)
        silent = sum(how == "passed" and not warned for how, _, warned in results)
        print(f"{step}: {name}: {silent} of {n} draws silent")
        spoke = collections.Counter()
        for how, check, warned in results:
            if how == "refused":
                spoke["refused: " + check] += 1
            if how == "missed":
                spoke["truth missed: " + check] += 1
            for w in set(warned):
                spoke["warned: " + w] += 1
        for what, k in sorted(spoke.items()):
            print(f"    {k:4d} of {n} ({100 * k / n:.1f} %, at most {100 * upper(k, n):.1f} %)  {what}")
    print(f"({time.perf_counter() - start:.1f} s on {args.jobs} processes, load average {load:.1f} to "
          f"{os.getloadavg()[0]:.1f})")  # fmt: skip


if __name__ == "__main__":
    main()
