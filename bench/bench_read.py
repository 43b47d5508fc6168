#!/usr/bin/env python3
"""What reading a file of spectra costs the guide's `read` (python/corvane_measured/files.py), against NumPy's
reader of the same file, `np.loadtxt(path, delimiter=",", skiprows=1)`.

    PYTHONPATH=build/dev python3 bench/bench_read.py [--pixels 200000 20000] [--columns 20] [--repeat 3]

Writes, in a temporary directory, a CSV file for each --pixels: a header line, then on each line a wavelength
and --columns - 1 spectra of counts, six decimals each (as the page's files). For each file:
  - time: the best of --repeat calls of each, read and loadtxt in turn, in one fresh interpreter (a load that
    changes during the run weighs on both alike), and read / loadtxt;
  - memory: one call of each in a fresh interpreter of its own (NumPy, SciPy and the helpers imported): its peak
    resident memory (ru_maxrss), that above the interpreter's before the call (under a few MiB, the memory
    the interpreter holds already serves: no ratio), and the peak of the memory Python and NumPy allocate
    during a second call (tracemalloc), and read / loadtxt of each.
The load average is printed beside the times. The pixels grow tenfold from one file to the next: read's time
grows with the file where its ratio to loadtxt's stays the same.
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time
import tracemalloc


def load():
    return " ".join(f"{x:.2f}" for x in os.getloadavg())


def reader(kind):
    """The call of `kind` ("read" or "loadtxt") on a path."""
    import numpy as np

    from corvane_measured import read  # imported for both: the same interpreter before the call

    return read if kind == "read" else lambda path: np.loadtxt(path, delimiter=",", skiprows=1)


def child_time(path, repeat):
    """Runs in a subprocess: the best time of each reader, called in turn, as JSON."""
    calls = {kind: reader(kind) for kind in ("read", "loadtxt")}
    best = {kind: float("inf") for kind in calls}
    for _ in range(repeat):
        for kind, call in calls.items():
            start = time.perf_counter()
            call(path)
            best[kind] = min(best[kind], time.perf_counter() - start)
    print(json.dumps(best))


def child_memory(path, kind):
    """Runs in a subprocess: one reader's peak memory, as JSON (MiB)."""
    call = reader(kind)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    call(path)
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    tracemalloc.start()
    call(path)
    traced = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    print(json.dumps({"peak": after / 1024.0, "rss": (after - before) / 1024.0, "traced": traced / 2**20}))


def run_child(*args):
    result = subprocess.run([sys.executable, __file__, *map(str, args)], check=True, capture_output=True, text=True)
    return json.loads(result.stdout.strip().splitlines()[-1])


def write(path, pixels, columns):
    """A file of `pixels` lines of a wavelength and columns - 1 spectra, six decimals each, under a header line."""
    import numpy as np

    rng = np.random.default_rng(0)
    data = np.column_stack([200.0 + 0.0025 * np.arange(pixels), rng.uniform(50.0, 60000.0, (pixels, columns - 1))])
    header = "wavelength_air_nm," + ",".join(f"counts_{k}" for k in range(columns - 1))
    np.savetxt(path, data, fmt="%.6f", delimiter=",", header=header, comments="")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--time":
        return child_time(sys.argv[2], int(sys.argv[3]))
    if len(sys.argv) > 1 and sys.argv[1] == "--memory":
        return child_memory(sys.argv[2], sys.argv[3])
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pixels", type=int, nargs="+", default=[200_000, 20_000])
    parser.add_argument("--columns", type=int, default=20, help="the wavelength and the spectra")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    print(f"load average at start: {load()}")
    with tempfile.TemporaryDirectory() as folder:
        for pixels in args.pixels:
            path = os.path.join(folder, f"spectra_{pixels}.csv")
            write(path, pixels, args.columns)
            print(f"{pixels} x {args.columns} ({os.path.getsize(path) / 2**20:.1f} MiB):")
            seconds = run_child("--time", path, args.repeat)
            print(
                f"  time: read {seconds['read']:.3f} s, loadtxt {seconds['loadtxt']:.3f} s, read / loadtxt "
                f"{seconds['read'] / seconds['loadtxt']:.2f} (best of {args.repeat}; load average {load()})"
            )
            memory = {kind: run_child("--memory", path, kind) for kind in ("read", "loadtxt")}
            for key, what in (
                ("peak", "peak resident memory"),
                ("rss", "the same, above the interpreter's before the call"),
                ("traced", "peak traced by tracemalloc"),
            ):
                mine, numpy = memory["read"][key], memory["loadtxt"][key]
                ratio = f"{mine / numpy:.2f}" if numpy > 1.0 else "-"
                print(f"  {what}: read {mine:.1f} MiB, loadtxt {numpy:.1f} MiB, read / loadtxt {ratio}")
    print(f"load average at end: {load()}")


if __name__ == "__main__":
    main()
