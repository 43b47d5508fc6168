"""The module's threads: OMP_NUM_THREADS limits them, never above the CPUs the
process may run on, and calls from many Python threads share one pool: the
callers add no threads of the module's, while they live or after they have
ended.

Each case runs in a fresh interpreter (the limit is read once, at the first
call), with NumPy's own threads held to one so that only the module's are
counted.
"""

import os

import pytest

from fresh_interpreter import LARGE_CASE, THREADS_ALIVE, run_script

CASE = (
    'import os\nBEFORE = len(os.listdir("/proc/self/task"))  # before the module has run anything\n'
    + LARGE_CASE
    + THREADS_ALIVE
    + r"""
import json, time

def threads_now():
    return len(os.listdir("/proc/self/task"))

def settled(most, seconds=10.0):
    # Threads that have ended leave the task list within moments.
    end = time.time() + seconds
    while threads_now() > most and time.time() < end:
        time.sleep(0.05)
    return threads_now()

e = EXPERIMENT
c.get_gradients(e)
after_one = threads_now()
# Sixteen Python threads that each make a call, then wait (alive) until all
# have made theirs; the threads are counted then, and after they have ended.
while_alive = while_threads_alive(lambda: c.get_gradients(e), threads_now)
counts = {"before": BEFORE, "after_one": after_one, "while_alive": while_alive}
counts["after_many"] = settled(after_one)
# A fine grid ten times finer: transforms whose work pays for some 60 threads.
c.set_fine_samples_per_fwhm(400.0)
_inst.calculate_spectrum(WL, _model)
counts["after_large"] = threads_now()
print(json.dumps(counts))
"""
)


def run_case(threads):
    return run_script(CASE, OMP_NUM_THREADS=str(threads), OPENBLAS_NUM_THREADS="1", MKL_NUM_THREADS="1")


@pytest.mark.parametrize("threads", [1, 3, 1000])
def test_limit_and_one_pool_for_every_caller(threads):
    counts = run_case(threads)
    # The calling thread is one of the `threads` (or of the CPUs, when they are
    # fewer): at most that many - 1 workers.
    most = min(threads, len(os.sched_getaffinity(0)))
    assert counts["after_one"] - counts["before"] <= most - 1
    assert counts["after_large"] - counts["before"] <= most - 1
    assert counts["while_alive"] == counts["after_one"] + 16  # the callers themselves, and no more
    assert counts["after_many"] == counts["after_one"]
