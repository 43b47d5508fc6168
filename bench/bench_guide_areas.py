#!/usr/bin/env python3
"""What an area of the guide's `voigt_lines` is worth with gamma held at 0 on
Gaussian lines (docs/fitting-a-measured-spectrum.md, section 6), on enough
fits to see the tail.

    PYTHONPATH=build/dev python3 bench/bench_guide_areas.py [--lines 1000]

The lines are those of tests/test_guide_lines.py (`simulated`: Gaussian lines
of 1, 2 and 3 pixels of 0.0844 nm, weak (19 sigma) and strong (80 sigma),
centred anywhere in their middle pixel, each pixel the mean over its width,
with shot noise on 2500 counts), --lines of each strength and width, from a
generator of their own (`gaussians_held_at_0`: the test fits the first lines
of each). Each is fitted by the page's own `voigt_lines`, with gamma=0.0.
Prints, for each strength and width and for all of them: how many fits give
an error, how many of those areas are more than 18 % off the line's, the
farthest (with its error, both as fractions of the line's area), and the share
within two errors; then the time and the load average before and after.
"""

import argparse
import os
import sys
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
os.chdir(ROOT)  # the tests read the page from the repository root

from test_guide_lines import gaussians_held_at_0  # noqa: E402


def describe(label, fits):
    """One line on the fits [(strength, width, area / true, error / true)]."""
    ratio, error = np.array([f[2] for f in fits]), np.array([f[3] for f in fits])
    given = np.isfinite(error)
    off, error = np.abs(ratio[given] - 1.0), error[given]
    worst = np.argmax(off)
    print(
        f"{label}: {given.sum()} of {len(fits)} fits give an error; {np.count_nonzero(off > 0.18)} of those "
        f"({np.mean(off > 0.18):.1%}) more than 18 % off, the farthest {off[worst]:.1%} (its error "
        f"{error[worst]:.1%}, {off[worst] / error[worst]:.1f} errors); {np.mean(off < 2.0 * error):.0%} within "
        "two errors"
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--lines", type=int, default=1000, help="lines of each strength and width")
    lines = parser.parse_args().lines
    print(f"gamma held at 0 on Gaussian lines: {lines} of each strength and width; load {os.getloadavg()[0]:.1f}")
    start = time.perf_counter()
    fits = gaussians_held_at_0(lines)
    seconds = time.perf_counter() - start
    for strength in ("weak", "strong"):
        for width in (1.0, 2.0, 3.0):
            describe(f"{strength}, {width:g} pixel(s)", [f for f in fits if f[:2] == (strength, width)])
    describe("all", fits)
    print(f"{seconds:.0f} s for {len(fits)} fits on one core; load {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
