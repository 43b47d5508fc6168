#!/usr/bin/env python3
"""How often the guide's `voigt_lines` tells a line from none where there is
none (docs/fitting-a-measured-spectrum.md, section 6), on enough fits to state
it: on noise alone, and on the page's own spectra where it takes them to hold
no line.

    PYTHONPATH=build/dev python3 bench/bench_guide_presence.py [--draws 2000] [--processes 4] [--white]
    PYTHONPATH=build/dev python3 bench/bench_guide_presence.py --measured [--processes 4]
    PYTHONPATH=build/dev python3 bench/bench_guide_presence.py --beside [--draws 500] [--processes 4]

Noise alone (the default): each draw is the sloping baseline of
tests/test_guide_presence.py alone (1400 counts in the middle pixel, 2 more
per pixel) with the shot noise of those counts, correlated from pixel to
pixel as the page's detector's (`correlated_noise_alone`: pixels 1, 2 and 3
apart at +0.53, +0.20 and +0.06; draw k from default_rng(k), so that the
test's draws are the first of these), fitted by the page's own `voigt_lines`
at its default call, given the noise the page's `noise` reads of it (sqrt(g y)
with g = 1.655, the variance of one pixel read at a line's scale), around a
centre anywhere in the middle pixel. --white: independent Poisson noise
(`noise_alone`), given sqrt(y). --g: the noise given is sqrt(g y) with this g
instead (1: the variance of one pixel; 0.36: what second differences of
single pixels read of the correlated noise).

--measured: the page's stretches with few lines, those its `noise` reads g
from (QUIET, 289-290 nm, and QUIET_V, 397.5-398.1 nm, of the recalibrated
vacuum wavelengths), in each of the three spectra of demo/measured, given the
noise `noise` finds there: a centre at every pixel of them.

--beside: the other way round, how often a line that is there is called
absent: a line 10 noise high (of one pixel's noise), 2 or 4.5 pixels wide,
beside a neighbour as tall or 3 times as tall, 3 to 8 pixels away on either
side, in the correlated noise above and given the noise `noise` reads of it
(`beside_flags`: --draws draws of each case, on each side; the guide quotes
--draws 500). Prints, for each width, height and distance, how many fits flag
the line "not told from none" or "not above 0", of how many.

Prints how many fits tell a line from none (a fit that finished, with no
flag "not told from none" and none naming a second peak beside it: a false
alarm), how many name a second peak in place of their verdict, how many give
no flag at all (a line with an area and an error), the count of each flag,
then the time and the load average before and after; with --measured, g of
each stretch.
"""

import argparse
import collections
import functools
import multiprocessing
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
os.chdir(ROOT)  # the tests read the page from the repository root

from test_guide_helpers import page_functions  # noqa: E402
from test_guide_presence import ABSENT, LINES, beside_flags, measured_stretch, noise_flags  # noqa: E402

STRETCHES = [  # the page's files, its known lines to recalibrate on, and its stretch with few lines (vacuum nm)
    ("demo/measured/soil_spectra_249-291nm.csv", "KNOWN", (289.0, 290.0)),
    ("demo/measured/soil_spectra_385-400nm.csv", "KNOWN_V", (397.5, 398.1)),
]


@functools.cache
def page():
    """The page's noise and its line helpers."""
    return page_functions("noise", *LINES)


@functools.cache
def stretch(path):
    """The recalibrated vacuum wavelengths (nm) and counts of a file of the page, as its sections 1-4 make them,
    and its stretch with few lines."""
    known, quiet = next((known, quiet) for p, known, quiet in STRETCHES if p == path)
    return measured_stretch(path, known, quiet)


def measured_flags(case):
    """The flags of voigt_lines at its default call, given the page's noise, on (file, spectrum, pixel): centred
    on a pixel of a stretch the page takes to hold no line."""
    path, k, i = case
    wl, counts, quiet = stretch(path)
    sigma, _ = page()["noise"](counts, quiet)
    return page()["voigt_lines"](wl, counts[:, k], [wl[i]], sigma[:, k])[5]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--draws", type=int, default=2000, help="stretches of noise alone")
    parser.add_argument("--processes", type=int, default=4, help="processes that fit them")
    parser.add_argument("--white", action="store_true", help="independent Poisson noise alone instead")
    parser.add_argument("--g", type=float, help="give the noise sqrt(g y) with this g instead")
    parser.add_argument("--measured", action="store_true", help="the page's stretches with few lines instead")
    parser.add_argument("--beside", action="store_true", help="lines beside a neighbour: how often called absent")
    options = parser.parse_args()
    if options.beside:
        return lines_beside(options)
    if options.measured:  # (file, spectrum, pixel) for every pixel of the stretches, in every spectrum
        cases = [
            (p, k, i) for p, *_ in STRETCHES for k in range(stretch(p)[1].shape[1]) for i in stretch(p)[2].nonzero()[0]
        ]
    else:
        cases = range(options.draws)
    what = "the page's stretches with few lines: centres" if options.measured else "noise alone: draws"
    what += " (independent)" if options.white and not options.measured else ""
    what += f" (given g {options.g})" if options.g and not options.measured else ""
    print(f"{what} {len(cases)} in {options.processes} processes; load {os.getloadavg()[0]:.1f}")
    start = time.perf_counter()
    with multiprocessing.Pool(options.processes) as pool:
        work = functools.partial(noise_flags, correlated=not options.white, g=options.g)
        work = measured_flags if options.measured else work
        flags = pool.map(work, cases, chunksize=10)
    seconds = time.perf_counter() - start
    told = sum(not any(f.startswith(("not told from none", "unfinished", "beside")) for f in fit) for fit in flags)
    beside = sum(any(f.startswith("beside") for f in fit) for fit in flags)
    unflagged = sum(not fit for fit in flags)
    print(f"told from none: {told} of {len(cases)} ({told / len(cases):.2%})")
    print(f"beside a second peak, named in place of the verdict: {beside} of {len(cases)}")
    print(f"no flag at all: {unflagged} of {len(cases)} ({unflagged / len(cases):.2%})")
    counts = collections.Counter(flag.split(" (")[0].split(":")[0] for fit in flags for flag in fit)
    print("flags:", ", ".join(f"{name} {count}" for name, count in counts.most_common()))
    print(f"{seconds:.0f} s; load {os.getloadavg()[0]:.1f}")
    for path, *_ in STRETCHES if options.measured else []:
        wl, counts, quiet = stretch(path)
        print(f"{path}: g {page()['noise'](counts, quiet)[1]:.4f}")


def lines_beside(options):
    """--beside: of each case, how many fits call the line absent."""
    cases = [
        (fwhm, ratio, side * apart, draw)
        for fwhm in (4.5, 2.0)
        for ratio in (1.0, 3.0)
        for apart in range(3, 9)
        for side in (-1, 1)
        for draw in range(options.draws)
    ]
    print(
        f"lines beside a neighbour: {len(cases)} fits in {options.processes} processes; load {os.getloadavg()[0]:.1f}"
    )
    start = time.perf_counter()
    with multiprocessing.Pool(options.processes) as pool:
        flags = pool.map(beside_flags, cases, chunksize=10)
    seconds = time.perf_counter() - start
    absent, total = collections.Counter(), collections.Counter()
    for (fwhm, ratio, apart, _), fit in zip(cases, flags):
        total[fwhm, ratio, abs(apart)] += 1
        absent[fwhm, ratio, abs(apart)] += any(flag.startswith(ABSENT) for flag in fit)
    for fwhm, ratio, apart in total:
        key = (fwhm, ratio, apart)
        print(
            f"FWHM {fwhm:g} pixels, neighbour {ratio:g} times as tall, {apart} pixels away:",
            f"{absent[key]} of {total[key]}",
        )
    print(f"in all: {sum(absent.values())} of {len(cases)} called absent")
    print(f"{seconds:.0f} s; load {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
