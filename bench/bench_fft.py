#!/usr/bin/env python3
"""Time the radix-2 transforms before and after, with one thread and all cores.

    python3 bench/bench_fft.py [--build build/dev] [--lengths 16 20 21]

Compiles bench/bench_fft.cpp against the core library of a developer build
(tools/dev_build.sh BUILD_DIR) into bench/out/ and runs it once with
OMP_NUM_THREADS=1 and once with all cores.  Each line gives, for one length,
the best time of the plain loops the transforms were first written as
(before), of the module's transforms (after), and whether the two agree bit
for bit.  NumPy's rfft/irfft pair of the same lengths is timed for reference.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build(build_dir):
    lib = os.path.join(build_dir, "libcorvane_core.a")
    if not os.path.exists(lib):
        sys.exit(f"{lib} not found: run tools/dev_build.sh {build_dir} first")
    out_dir = os.path.join(ROOT, "bench", "out")
    os.makedirs(out_dir, exist_ok=True)
    exe = os.path.join(out_dir, "bench_fft")
    cxx = os.environ.get("CXX") or shutil.which("g++") or "c++"
    cmd = [
        cxx,
        "-std=c++17",
        "-O3",
        "-ffp-contract=off",
        "-pthread",
        "-I",
        os.path.join(ROOT, "src"),
        "-I",
        os.path.join(ROOT, "tests", "cpp"),
        "-I",
        "/usr/include/eigen3",
        os.path.join(ROOT, "bench", "bench_fft.cpp"),
        lib,
        "-o",
        exe,
    ]
    subprocess.run(cmd, check=True)
    return exe


def numpy_pair_ms(log2n, repeat):
    n = 1 << log2n
    x = np.random.default_rng(1).standard_normal(n)
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        np.fft.irfft(np.fft.rfft(x), n)
        best = min(best, time.perf_counter() - t0)
    return best * 1e3


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "dev"), help="developer build directory")
    ap.add_argument("--lengths", type=int, nargs="+", default=[16, 20, 21], help="log2 of the transform lengths")
    args = ap.parse_args()

    exe = build(args.build)
    cores = os.cpu_count() or 1
    for threads in sorted({1, cores}):
        env = dict(os.environ, OMP_NUM_THREADS=str(threads))
        load = ", ".join(f"{v:.1f}" for v in os.getloadavg())
        print(
            f"== {threads} thread{'s' if threads > 1 else ''} (load average {load} on {cores} cores: "
            f"other work on the machine slows the threaded runs)",
            flush=True,
        )
        subprocess.run([exe] + [str(n) for n in args.lengths], env=env, check=True)
        print()
    print("NumPy rfft + irfft of a real signal (one thread):")
    for log2n in args.lengths:
        print(f"  2^{log2n:<3d} {numpy_pair_ms(log2n, 5 if log2n >= 20 else 20):8.2f} ms")


if __name__ == "__main__":
    main()
