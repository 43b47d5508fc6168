#!/usr/bin/env python3
"""How often the guide's `voigt_lines` tells a line from none on noise alone
(docs/fitting-a-measured-spectrum.md, section 6), on enough fits to state it.

    PYTHONPATH=build/dev python3 bench/bench_guide_presence.py [--draws 2000] [--processes 4]

Each draw is the sloping baseline of tests/test_guide_presence.py alone
(`noise_alone`: 1400 counts in the middle pixel, 2 more per pixel, Poisson
noise; draw k from default_rng(k), so that the test's draws are the first of
these), fitted by the page's own `voigt_lines` at its default call around a
centre anywhere in the middle pixel. Prints how many fits tell a line from
none (a fit that finished, with no flag "not told from none": a false alarm),
how many give no flag at all (a line with an area and an error), the count of
each flag, then the time and the load average before and after.
"""

import argparse
import collections
import multiprocessing
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
os.chdir(ROOT)  # the tests read the page from the repository root

from test_guide_presence import noise_flags  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--draws", type=int, default=2000, help="stretches of noise alone")
    parser.add_argument("--processes", type=int, default=4, help="processes that fit them")
    options = parser.parse_args()
    print(f"noise alone: {options.draws} draws in {options.processes} processes; load {os.getloadavg()[0]:.1f}")
    start = time.perf_counter()
    with multiprocessing.Pool(options.processes) as pool:
        flags = pool.map(noise_flags, range(options.draws), chunksize=10)
    seconds = time.perf_counter() - start
    told = sum(not any(f.startswith(("not told from none", "unfinished")) for f in fit) for fit in flags)
    unflagged = sum(not fit for fit in flags)
    print(f"told from none: {told} of {options.draws} ({told / options.draws:.2%})")
    print(f"no flag at all: {unflagged} of {options.draws} ({unflagged / options.draws:.2%})")
    counts = collections.Counter(flag.split(" (")[0].split(":")[0] for fit in flags for flag in fit)
    print("flags:", ", ".join(f"{name} {count}" for name, count in counts.most_common()))
    print(f"{seconds:.0f} s; load {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
