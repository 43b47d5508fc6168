"""The module's threads: OMP_NUM_THREADS limits them, and calls from many
Python threads share one pool: the callers add no threads of the module's,
while they live or after they have ended.

Each case runs in a fresh interpreter (the limit is read at import), with
NumPy's own threads held to one so that only the module's are counted.
"""

import json
import os
import subprocess
import sys

import pytest

import _corvane

HERE = os.path.dirname(os.path.abspath(__file__))

CASE = r"""
import json, os, sys, tempfile, threading, time
import numpy as np
import _corvane as c
import dbfixture
from cases import make_instrument, make_model

def threads_now():
    return len(os.listdir("/proc/self/task"))

def settled(most, seconds=10.0):
    # Threads that have ended leave the task list within moments.
    end = time.time() + seconds
    while threads_now() > most and time.time() < end:
        time.sleep(0.05)
    return threads_now()

before = threads_now()
tmp = tempfile.mkdtemp()
c.set_database_path(str(dbfixture.write_database(tmp, wl_min=460.0, wl_max=480.0, lines_per_ion=10)))
c.load_databases(0)
c.set_fine_samples_per_fwhm(40.0)
wl = np.linspace(462.0, 478.0, 34001)
model, inst = make_model("lte"), make_instrument("generic")
e = c.Experiment(c.LossType.L2Loss, model, inst, c.Spectrum(wl, inst.calculate_spectrum(wl, model) + 0.01))
c.get_gradients(e)
after_one = threads_now()
# Sixteen Python threads that each make a call, then wait (alive) until all
# have made theirs; the threads are counted then, and after they have ended.
done, leave = threading.Barrier(17), threading.Event()
def call():
    c.get_gradients(e)
    done.wait()
    leave.wait()
calls = [threading.Thread(target=call) for _ in range(16)]
for t in calls:
    t.start()
done.wait()
while_alive = threads_now()
leave.set()
for t in calls:
    t.join()
print(json.dumps({"before": before, "after_one": after_one, "while_alive": while_alive, "after_many": settled(after_one)}))
"""


def run_case(threads):
    path = [os.path.dirname(os.path.abspath(_corvane.__file__)), HERE]
    env = dict(
        os.environ,
        OMP_NUM_THREADS=str(threads),
        OPENBLAS_NUM_THREADS="1",
        MKL_NUM_THREADS="1",
        PYTHONPATH=os.pathsep.join(path + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]),
    )
    res = subprocess.run(
        [sys.executable, "-c", CASE], env=env, cwd=HERE, capture_output=True, text=True, timeout=300
    )
    assert res.returncode == 0, res.stderr
    return json.loads(res.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("threads", [1, 3])
def test_limit_and_one_pool_for_every_caller(threads):
    counts = run_case(threads)
    # The calling thread is one of the `threads`: at most threads - 1 workers.
    assert counts["after_one"] - counts["before"] <= threads - 1
    assert counts["while_alive"] == counts["after_one"] + 16  # the callers themselves, and no more
    assert counts["after_many"] == counts["after_one"]
