#!/usr/bin/env python3
"""What the storage kept between calls buys get_jacobian, and what it holds.

    PYTHONPATH=build/dev python3 bench/bench_kept.py [--repeat 5] [--threads 8] [--compare DIR]

The case of bench/speed_case.py (the NIST-derived database when it is there).
Each build runs in a fresh interpreter of its own, at the default threads
(OMP_NUM_THREADS=1 in the environment: one thread, steadier on a busy machine),
after one compute_loss (the pool, the twiddle tables and the kernel spectra
are there):
  - first: the process's first get_jacobian, nothing of the Jacobian's kept
    yet (its dual irradiance and transform buffers are allocated, and their
    pages mapped and cleared by the system; the real planes' split twiddles
    are built);
  - warm: the best of --repeat calls on the same thread;
  - fresh thread: the best of --repeat calls, each on a thread of its own
    started for it (in turn with the warm calls);
  - the resident memory after the calls above, and once a pool of --threads
    threads has made one call on each of its threads, which idle, alive.
Prints first / warm and fresh thread / warm, the memory, and the load average
at each run.  --compare runs another build's module (a directory holding
_corvane) in the same run, and prints this build's warm call over the other's.
"""

import argparse
import json
import os
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor


def load():
    return " ".join(f"{x:.2f}" for x in os.getloadavg())


def resident_mib():
    with open("/proc/self/status") as fh:
        for line in fh:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def timed(f):
    t0 = time.perf_counter()
    f()
    return time.perf_counter() - t0


def on_new_thread(f):
    out = []
    t = threading.Thread(target=lambda: out.append(timed(f)))
    t.start()
    t.join()
    return out[0]


def child(repeat, threads):
    """Runs in a subprocess: the figures of one build, as JSON."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__))))
    import _corvane as cv
    import speed_case

    label = speed_case.load_database()
    e = speed_case.experiment()
    cv.compute_loss(e)
    jacobian = lambda: cv.get_jacobian(e)  # noqa: E731
    out = {"database": label, "load": load()}
    out["first"] = timed(jacobian)
    # Warm calls and fresh threads' calls in turn: a load that changes during
    # the run weighs on both alike.
    warm, fresh = [], []
    for _ in range(repeat):
        warm.append(timed(jacobian))
        fresh.append(on_new_thread(jacobian))
    out["warm"], out["fresh_thread"] = min(warm), min(fresh)
    out["mib_one"] = resident_mib()
    # A thread pool whose workers each make one call (the barrier keeps any
    # from taking two) and then idle, alive.
    each_once = threading.Barrier(threads)
    with ThreadPoolExecutor(threads) as pool:
        list(pool.map(lambda _: (jacobian(), each_once.wait()), range(threads)))
        out["mib_alive"] = resident_mib()
    print(json.dumps(out))


def run_child(repeat, threads, module_dir=None):
    env = dict(os.environ)
    if module_dir:
        env["PYTHONPATH"] = os.pathsep.join([os.path.abspath(module_dir), env.get("PYTHONPATH", "")])
    res = subprocess.run(
        [sys.executable, __file__, "--child", str(repeat), str(threads)],
        env=env,
        check=True,
        capture_output=True,
        text=True,
    )
    return json.loads(res.stdout.strip().splitlines()[-1])


def report(name, r, threads):
    print(
        f"{name}: load average {r['load']}\n"
        f"  get_jacobian warm {r['warm'] * 1e3:.0f} ms; first / warm {r['first'] / r['warm']:.2f}; "
        f"fresh thread / warm {r['fresh_thread'] / r['warm']:.2f}\n"
        f"  resident memory: {r['mib_one']:.0f} MiB after the calls on one thread at a time, {r['mib_alive']:.0f} MiB "
        f"with a pool of {threads} idle threads that each made a call (x {r['mib_alive'] / r['mib_one']:.2f})"
    )


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--child":
        child(int(sys.argv[2]), int(sys.argv[3]))
        return
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--threads", type=int, default=8, help="threads of the pool that each make one call")
    ap.add_argument("--compare", help="directory of another build's _corvane module, run in the same run")
    args = ap.parse_args()
    print(f"load average at start: {load()}")
    mine = run_child(args.repeat, args.threads)
    print(f"case: bench/speed_case.py, {mine['database']} database")
    report("this build", mine, args.threads)
    if args.compare:
        other = run_child(args.repeat, args.threads, args.compare)
        report(args.compare, other, args.threads)
        print(f"warm call, this build / the other: {mine['warm'] / other['warm']:.2f}")
    print(f"load average at end: {load()}")


if __name__ == "__main__":
    main()
