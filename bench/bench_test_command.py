#!/usr/bin/env python3
"""Peak memory, wall time and CPU time of a command and every process it starts,
such as the test command from a fresh clone.

    python3 bench/bench_test_command.py [--cpus 0-3] [--log FILE] -- bash tools/test.sh

Runs the command (under `taskset -c CPUS` where --cpus is given) and every
second sums the proportional set size (Pss, /proc/PID/smaps_rollup) of the
command's processes: it and all that descend from it, including those whose
parent ended before them (this process adopts them as a subreaper).  The sum
of Pss counts a page shared by several processes once in all, where the sum
of their resident sizes would count it in each.  Prints, as the command ends:
the peak of that sum with the number of processes at the peak and the
largest shares of it by command name (python3, cc1plus, corvane_tests),
the wall time, the CPU time (user + system of every process reaped), the
load average (1 min) at the start and the end and its highest sample, and
the least MemAvailable seen.  The command's output goes
to --log (else to this process's).
"""

import argparse
import collections
import ctypes
import os
import resource
import subprocess
import sys
import time

PR_SET_CHILD_SUBREAPER = 36


def processes():
    """{pid: (parent pid, command name)} of every process."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1 : text.rindex(")")]
        found[int(entry)] = (int(text[text.rindex(")") + 2 :].split()[1]), name)
    return found


def descendants(root, table):
    """The pids of `root`'s process tree."""
    children = {}
    for pid, (parent, _) in table.items():
        children.setdefault(parent, []).append(pid)
    tree, stack = [], [root]
    while stack:
        pid = stack.pop()
        tree.append(pid)
        stack += children.get(pid, [])
    return tree


def pss_kib(pid):
    """The Pss of a process in KiB (0 where it has ended or has no memory of its own)."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def available_kib():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1])
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cpus", help="the CPUs to run on (taskset -c), e.g. 0-3")
    parser.add_argument("--log", help="file for the command's output")
    parser.add_argument("command", nargs=argparse.REMAINDER, help="-- then the command")
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if not command:
        parser.error("give the command after --")
    if options.cpus:
        command = ["taskset", "-c", options.cpus, *command]
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    output = open(options.log, "w") if options.log else None
    load_start = os.getloadavg()[0]
    start = time.monotonic()
    child = subprocess.Popen(command, stdout=output, stderr=subprocess.STDOUT if output else None)
    peak, at_peak, by_name, load_high, least_available = 0, 0, collections.Counter(), load_start, available_kib()
    while child.poll() is None:
        table = processes()
        # This process's own tree: the command's, and what it adopted.
        tree = [pid for pid in descendants(os.getpid(), table) if pid != os.getpid()]
        sizes = {pid: pss_kib(pid) for pid in tree}
        if sum(sizes.values()) > peak:
            peak, at_peak = sum(sizes.values()), len(tree)
            by_name = collections.Counter()
            for pid, size in sizes.items():
                by_name[table.get(pid, (0, "?"))[1]] += size
        load_high = max(load_high, os.getloadavg()[0])
        least_available = min(least_available, available_kib())
        time.sleep(1.0)
    seconds = time.monotonic() - start
    while True:  # reap what the command left running (adopted orphans)
        try:
            if os.waitpid(-1, 0)[0] <= 0:
                break
        except ChildProcessError:
            break
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = usage.ru_utime + usage.ru_stime
    print(f"command: {' '.join(command)}; exit status {child.returncode}")
    print(f"peak Pss {peak / 2**20:.1f} GiB over {at_peak} processes; by command name, GiB:", end=" ")
    print(", ".join(f"{name} {size / 2**20:.1f}" for name, size in by_name.most_common(6)))
    whole = round(seconds)
    print(f"wall {whole} s ({whole // 60} min {whole % 60:02d} s), CPU {cpu:.0f} s")
    print(f"load average {load_start:.1f} at the start, {os.getloadavg()[0]:.1f} at the end, {load_high:.1f} at most")
    memory = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE") / 2**30
    print(f"least MemAvailable {least_available / 2**20:.1f} GiB of {memory:.1f}")
    return child.returncode


if __name__ == "__main__":
    sys.exit(main())
