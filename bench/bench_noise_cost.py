#!/usr/bin/env python3
"""What `noise` costs against a plain second-difference variance, on 20 spectra of 100,000 pixels (quiet all of
them) and on a quiet stretch of 1,000 pixels, for this tree's helpers and for two older ones side by side in one
run, with the load average before and after.

    PYTHONPATH=build/dev python3 bench/bench_noise_cost.py [--repeat 3] NAME=PATH ...

Each NAME=PATH is a folder holding a corvane_measured package (this tree's python/ by default; older ones from
`git archive COMMIT python/corvane_measured`). Each is imported in its own process. Prints each one's best time
over --repeat calls and its ratio to the plain variance (np.var of the second differences of the same counts), the
best of ten times as many, and its ratio to the least of those plain variances (the processes' plain variances
differ by up to a fifth, which moves each ratio as much). The counts: Poisson photoelectrons of g 0.25 on a
level of 800 to 1,200 counts, each spectrum's light 0.9 to 1.1, no line.

Run on 16 Dec 2026 (load average 4.8 to 6.0), --repeat 5, d2d48b1's, fe7e44d's and this tree's helpers: on 20 x
100,000 pixels noise took 0.672, 4.859 and 0.638 s (64, 462 and 61 times the least plain variance); on 3 x 1,000
pixels 0.004, 0.013 and 0.004 s (103, 306 and 93 times). docs/performance.md keeps the runs.

    PYTHONPATH=build/dev python3 bench/bench_noise_cost.py --repeat 5 d2d48b1=D2 fe7e44d=BASE "this tree=python"
"""

import argparse
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

CHILD = r"""
import sys, time, warnings, contextlib, io
import numpy as np
from corvane_measured import noise
pixels, spectra, repeat = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
rng = np.random.default_rng(0)
level = np.outer(1000.0 + 200.0 * np.sin(np.arange(pixels) / 500.0), np.linspace(0.9, 1.1, spectra))
counts = 0.25 * rng.poisson(level / 0.25).astype(float)
quiet = np.ones(pixels, dtype=bool)
def best(call, repeat=repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)
with warnings.catch_warnings(), contextlib.redirect_stdout(io.StringIO()):
    warnings.simplefilter("ignore")
    t = best(lambda: noise(counts, quiet))
plain = best(lambda: np.var(np.diff(counts, 2, axis=0), axis=0), 10 * repeat)
print(t, plain)
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("trees", nargs="*")
    args = parser.parse_args()
    trees = [t.split("=", 1) for t in args.trees] or [["this tree", os.path.join(ROOT, "python")]]
    results = []
    load = os.getloadavg()[0]
    for pixels, spectra in [(100_000, 20), (1_000, 3)]:
        plains = []
        for name, path in trees:
            env = dict(os.environ, PYTHONPATH=os.pathsep.join([path, os.environ.get("PYTHONPATH", "")]))
            out = subprocess.run(
                [sys.executable, "-c", CHILD, str(pixels), str(spectra), str(args.repeat)],
                env=env,
                capture_output=True,
                text=True,
                check=True,
            ).stdout.split()
            t, plain = float(out[0]), float(out[1])
            plains.append(plain)
            print(f"{spectra} x {pixels:,} pixels, {name}: noise {t:.3f} s, {t / plain:.0f} times the plain variance")
            results.append((spectra, pixels, name, t))
        for _, _, name, t in results[-len(trees) :]:  # one plain for all: the least of the processes'
            print(f"    {name}: {t / min(plains):.0f} times the least plain variance of the {len(trees)} processes")
    print(
        f"(load average {load:.1f} to {os.getloadavg()[0]:.1f}, {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())})"
    )


if __name__ == "__main__":
    main()
