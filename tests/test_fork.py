"""A child made by fork after parallel calls (os.fork, and a multiprocessing
pool with the fork start method) answers every call, with the parent's numbers
bit for bit.

The case runs in a fresh interpreter with four threads allowed (whatever the
environment of the test run), on a grid large enough that the parent's calls
share their work out to threads (it checks that the process has more than one
thread); every wait for a child has a deadline, so a hang fails the test
instead of stalling the run.
"""

import os

import pytest

from fresh_interpreter import LARGE_CASE, run_script

DEADLINE = 60.0  # seconds for each child (a few tenths when all is well)

CASE = (
    LARGE_CASE
    + r"""
import hashlib, json, multiprocessing, os, select, sys

def sha(values):
    return hashlib.sha256(np.ascontiguousarray(np.asarray(values, dtype=np.float64)).tobytes()).hexdigest()

def answers(_=None):
    e = EXPERIMENT
    g = c.get_gradients(e)
    return {
        "loss": sha([c.compute_loss(e)]),
        "spectrum": sha(e.instrument.calculate_spectrum(WL, e.plasma_model)),
        "jacobian": sha(c.get_jacobian(e).ravel(order="F")),
        "gradients": sha([g[k] for k in sorted(g)]),
        "aki": sha(c.get_aki_gradient(e)),
    }

deadline = float(sys.argv[1])
out = {"parent": answers(), "parent_threads": len(os.listdir("/proc/self/task"))}

# os.fork: the child writes its answers into a pipe and leaves.
r, w = os.pipe()
pid = os.fork()
if pid == 0:
    os.close(r)
    try:
        os.write(w, json.dumps(answers()).encode())
    finally:
        os._exit(0)
os.close(w)
data = b""
while True:
    ready, _, _ = select.select([r], [], [], deadline)
    if not ready:
        os.kill(pid, 9)
        data = b'"timeout"'
        break
    chunk = os.read(r, 65536)
    if not chunk:
        break
    data += chunk
os.waitpid(pid, 0)
out["os.fork"] = json.loads(data) if data else "no answer"

# A pool of two workers started by fork, one task each.
pool = multiprocessing.get_context("fork").Pool(2)
try:
    out["pool"] = pool.map_async(answers, range(2)).get(timeout=deadline)
except multiprocessing.TimeoutError:
    out["pool"] = "timeout"
finally:
    pool.terminate()
    pool.join()
print(json.dumps(out))
"""
)


@pytest.fixture(scope="module")
def forked():
    return run_script(CASE, [str(DEADLINE)], timeout=4 * DEADLINE, OMP_NUM_THREADS="4")


def test_parent_ran_threads(forked):
    if len(os.sched_getaffinity(0)) < 2:
        pytest.skip("one CPU: no parallel region to fork after")
    assert forked["parent_threads"] > 1


def test_os_fork_child_answers_as_parent(forked):
    assert forked["os.fork"] == forked["parent"]


def test_pool_children_answer_as_parent(forked):
    assert forked["pool"] == [forked["parent"]] * 2
