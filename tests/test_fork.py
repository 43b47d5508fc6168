"""A child made by fork (os.fork, and a multiprocessing pool with the fork
start method) answers every call with the parent's numbers bit for bit, and
runs on one thread: whether the parent forked after its parallel calls or
after import and load but before its first computation (the usual "load,
then map the fits over a pool of processes").

The case runs in a fresh interpreter with four threads allowed (whatever the
environment of the test run; NumPy's own threads held to one, so that only
the module's are counted), on a grid large enough that the parent's calls
share their work out to threads (it checks that the process has more than one
thread); every wait for a child has a deadline, so a hang fails the test
instead of stalling the run.
"""

import os

import pytest

from fresh_interpreter import LOADED_CASE, run_script

DEADLINE = 60.0  # seconds for each child (a few tenths when all is well)

CASE = (
    LOADED_CASE
    + r"""
import hashlib, json, multiprocessing, os, select, sys

def sha(values):
    return hashlib.sha256(np.ascontiguousarray(np.asarray(values, dtype=np.float64)).tobytes()).hexdigest()

def threads_now():
    return len(os.listdir("/proc/self/task"))

def answers(_=None):
    # The process's threads before the calls and after them.
    before = threads_now()
    e = make_experiment()
    g = c.get_gradients(e)
    numbers = {
        "loss": sha([c.compute_loss(e)]),
        "spectrum": sha(e.instrument.calculate_spectrum(WL, e.plasma_model)),
        "jacobian": sha(c.get_jacobian(e).ravel(order="F")),
        "gradients": sha([g[k] for k in sorted(g)]),
        "aki": sha(c.get_aki_gradient(e)),
    }
    return {"numbers": numbers, "threads": [before, threads_now()]}

deadline, parent_first = float(sys.argv[1]), sys.argv[2] == "after"
out = {}
if parent_first:
    out["parent"] = answers()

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
if not parent_first:
    out["parent"] = answers()
print(json.dumps(out))
"""
)


@pytest.fixture(scope="module", params=["after", "before"], ids=["fork after the first call", "fork before it"])
def forked(request):
    return run_script(
        CASE,
        [str(DEADLINE), request.param],
        timeout=4 * DEADLINE,
        OMP_NUM_THREADS="4",
        OPENBLAS_NUM_THREADS="1",
        MKL_NUM_THREADS="1",
    )


def children(forked, key):
    """`key` of each child's answers (a child that gave none: what it gave)."""
    kids = [forked["os.fork"], *(forked["pool"] if isinstance(forked["pool"], list) else [forked["pool"]] * 2)]
    return [kid[key] if isinstance(kid, dict) else kid for kid in kids]


def test_parent_ran_threads(forked):
    if len(os.sched_getaffinity(0)) < 2:
        pytest.skip("one CPU: no parallel region to fork after")
    assert forked["parent"]["threads"][1] > 1


def test_children_answer_as_parent(forked):
    assert children(forked, "numbers") == [forked["parent"]["numbers"]] * 3


def test_children_run_on_one_thread(forked):
    assert children(forked, "threads") == [[1, 1]] * 3
