#!/usr/bin/env python3
"""Speed of the forward pipeline, the Jacobian and the gradients against the
machine's floor, with one thread and with all cores.

    PYTHONPATH=build/dev python3 bench/bench_speed.py [--floor build/dev/corvane_bench_floor]
        [--instrument generic|sloping|chemcam|aryelle]

The case (bench/speed_case.py): Al, Ca, Fe, Mg, Na, Si, LTEModel at 10,000 K,
1e23 m^-3, 1 mm, GenericSpectrometer(0.03, 0.005), 35,001 points over
200-900 nm, L2 loss.  The floor, measured in the same run: the walked profile
points of the case (counted by the module's own walk, in the C++ program
corvane_bench_floor that the test build makes) times one Voigt evaluation in a
tight loop, plus NumPy's rfft/irfft pair of the transform length.  Prints each
function's best time with one thread and with all cores (OMP_NUM_THREADS, read
by the module once, so each setting runs in its own process), as
a multiple of the floor and as a ratio to compute_loss, with the peak
resident memory of each call (the process's high-water mark, reset before the
call through /proc/self/clear_refs) and its rise above the memory before the
call, and the load average beside the figures.
--compare runs the same children with another build's module (a directory
holding _corvane) in the same run, for before/after ratios.
--instrument runs the case with another instrument of speed_case.INSTRUMENTS
(the demo's SlopingSpectrometer, ChemCam or Aryelle), and in the same run the
GenericSpectrometer case on one thread as the reference: it prints
compute_loss against Generic's and get_jacobian / compute_loss beside
Generic's.  The floor stays the Generic case's.

Goals with one thread: compute_loss <= 2 x floor; get_jacobian <= 6 x
compute_loss for 9 parameters; get_gradients <= 3 x compute_loss.  With all
cores: each at least 4 x faster than with one thread (on 8 cores).  Another
instrument, on one thread: compute_loss <= 2 x Generic's, get_jacobian /
compute_loss no more than Generic's.
"""

import argparse
import json
import os
import subprocess
import sys
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FUNCTIONS = ["compute_loss", "calculate_spectrum", "get_jacobian", "get_gradients"]


def best(f, repeat):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        f()
        times.append(time.perf_counter() - t0)
    return min(times)


def status_mib(key):
    with open("/proc/self/status") as fh:
        for line in fh:
            if line.startswith(key):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def peak_mib(f):
    """Peak resident memory (MiB) of the process during f(), and its rise above
    the resident memory before the call: the high-water mark, reset first
    where the kernel allows it (else the process's peak)."""
    try:
        with open("/proc/self/clear_refs", "w") as fh:
            fh.write("5")
    except OSError:
        pass
    before = status_mib("VmRSS:")
    f()
    peak = status_mib("VmHWM:")
    return [peak, peak - before]


def child(repeat, instrument):
    """Runs in a subprocess: the four functions on the case with `instrument`, best of `repeat`."""
    sys.path.insert(0, os.path.join(ROOT, "bench"))
    import _corvane as cv
    import speed_case

    label = speed_case.load_database()
    e = speed_case.experiment(instrument)
    wl = e.true_spectrum.wavelengths
    calls = {
        "compute_loss": lambda: cv.compute_loss(e),
        "calculate_spectrum": lambda: e.instrument.calculate_spectrum(wl, e.plasma_model),
        "get_jacobian": lambda: cv.get_jacobian(e),
        "get_gradients": lambda: cv.get_gradients(e),
    }
    for f in calls.values():  # warm: database tables, kernel caches, thread pools
        f()
    out = {name: best(f, repeat) for name, f in calls.items()}
    out["peak_mib"] = {name: peak_mib(f) for name, f in calls.items()}
    out["database"] = label
    out["n_params"] = int(cv.get_jacobian(e).shape[1])
    print(json.dumps(out))


def run_child(threads, repeat, module_dir=None, instrument="generic"):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    if module_dir:
        env["PYTHONPATH"] = os.pathsep.join([os.path.abspath(module_dir), env.get("PYTHONPATH", "")])
    res = subprocess.run(
        [sys.executable, __file__, "--child", str(repeat), instrument],
        env=env,
        check=True,
        capture_output=True,
        text=True,
    )
    return json.loads(res.stdout.strip().splitlines()[-1])


def floor(binary, repeat):
    sys.path.insert(0, os.path.join(ROOT, "bench"))
    import speed_case

    path = (
        speed_case.NIST_DEMO
        if os.path.isfile(os.path.join(speed_case.NIST_DEMO, "lines_processed_all.csv"))
        else os.path.join(ROOT, "bench", "out", "speed_db")
    )
    walk = json.loads(
        subprocess.run([binary, os.path.abspath(path)], check=True, capture_output=True, text=True).stdout
    )
    x = np.random.default_rng(1).random(walk["fft_length"])
    fft_pair = best(lambda: np.fft.irfft(np.fft.rfft(x)), repeat)
    return walk, fft_pair


def table(one, many, floor_s, threads):
    """Times, multiples of the floor, ratios to compute_loss and peak memory."""
    print(
        f"{'function':20s} {'1 thread ms':>12s} {'x floor':>8s} {'/ loss':>7s} {'peak MiB (+rise)':>17s} "
        f"{threads:>3d} threads ms {'x floor':>8s} {'/ loss':>7s} {'peak MiB (+rise)':>17s} {'speed-up':>9s}"
    )

    def mem(out, name):
        peak, rise = out["peak_mib"][name]
        return f"{peak:9.1f} (+{rise:5.1f})"

    for name in FUNCTIONS:
        a, b = one[name], many[name]
        print(
            f"{name:20s} {a * 1e3:12.1f} {a / floor_s:8.2f} {a / one['compute_loss']:7.2f} {mem(one, name):>17s} "
            f"{b * 1e3:14.1f} {b / floor_s:8.2f} {b / many['compute_loss']:7.2f} {mem(many, name):>17s} {a / b:9.2f}"
        )


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--child":
        child(int(sys.argv[2]), sys.argv[3])
        return
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument(
        "--floor",
        default=os.path.join(ROOT, "build", "dev", "corvane_bench_floor"),
        help="the corvane_bench_floor program of a test build",
    )
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--threads", type=int, default=os.cpu_count(), help="'all cores' (default: every CPU)")
    ap.add_argument("--compare", help="directory of another build's _corvane module, run alongside (before/after)")
    ap.add_argument(
        "--instrument",
        default="generic",
        choices=["generic", "sloping", "chemcam", "aryelle"],
        help="the case's instrument (another than generic also runs generic on one thread as the reference)",
    )
    args = ap.parse_args()
    print(f"load average at start: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    print(f"instrument: {args.instrument}")

    one = run_child(1, args.repeat, instrument=args.instrument)
    walk, fft_pair = floor(args.floor, args.repeat)
    floor_s = walk["walked_points"] * walk["voigt_ns_per_point"] * 1e-9 + fft_pair
    print(
        f"case: {one['database']}; fine grid {walk['fine_points']} points, transform length "
        f"{walk['fft_length']}, {walk['kept_lines']} kept lines, {walk['walked_points']} walked points, "
        f"{one['n_params']} parameters"
    )
    print(
        f"floor: {walk['walked_points']} x {walk['voigt_ns_per_point']:.2f} ns (Voigt) + "
        f"{fft_pair * 1e3:.1f} ms (NumPy rfft/irfft of {walk['fft_length']}) = {floor_s * 1e3:.1f} ms\n"
    )
    many = run_child(args.threads, args.repeat, instrument=args.instrument)
    table(one, many, floor_s, args.threads)
    if args.instrument != "generic":
        generic = run_child(1, args.repeat)
        print(
            f"\n{args.instrument} against generic, one thread (load average "
            f"{' '.join(f'{x:.2f}' for x in os.getloadavg())}): compute_loss "
            f"{one['compute_loss'] / generic['compute_loss']:.2f} x generic's (<= 2), calculate_spectrum "
            f"{one['calculate_spectrum'] / generic['calculate_spectrum']:.2f} x; get_jacobian / compute_loss "
            f"{one['get_jacobian'] / one['compute_loss']:.2f} against generic's "
            f"{generic['get_jacobian'] / generic['compute_loss']:.2f}; get_gradients / compute_loss "
            f"{one['get_gradients'] / one['compute_loss']:.2f} against "
            f"{generic['get_gradients'] / generic['compute_loss']:.2f}"
        )
    if args.compare:
        print(f"\n{args.compare} (load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}):")
        other_one, other_many = (
            run_child(1, args.repeat, args.compare, args.instrument),
            run_child(args.threads, args.repeat, args.compare, args.instrument),
        )
        table(other_one, other_many, floor_s, args.threads)
        print("\nthis build / the other, get_jacobian / compute_loss: ", end="")
        for label, mine, other in (("1 thread", one, other_one), (f"{args.threads} threads", many, other_many)):
            r, q = mine["get_jacobian"] / mine["compute_loss"], other["get_jacobian"] / other["compute_loss"]
            print(f"{label} {r:.2f} / {q:.2f}; ", end="")
        print()
    print(f"load average at end: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    print(
        f"\ngoals (1 thread): compute_loss {one['compute_loss'] / floor_s:.2f} x floor (<= 2), get_jacobian "
        f"{one['get_jacobian'] / one['compute_loss']:.2f} x compute_loss (<= 6), get_gradients "
        f"{one['get_gradients'] / one['compute_loss']:.2f} x compute_loss (<= 3)"
    )


if __name__ == "__main__":
    main()
