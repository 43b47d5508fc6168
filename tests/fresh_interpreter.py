"""Cases that must start at the module's import (the thread limit is read
once, at the first call; fork needs a parent of its own): a script in a fresh interpreter that
imports the module this process tests and the test directory's helpers, and
prints JSON on its last line."""

import json
import os
import subprocess
import sys

import _corvane

HERE = os.path.dirname(os.path.abspath(__file__))

# Script lines that load a database and build the large case without
# computing anything: a grid beyond the sizes from which the walks, loops and
# transforms are shared out to threads.  Defines WL and make_experiment().
LOADED_CASE = r"""
import tempfile
import numpy as np
import _corvane as c
import dbfixture
from cases import make_instrument, make_model

c.set_database_path(str(dbfixture.write_database(tempfile.mkdtemp(), wl_min=460.0, wl_max=480.0, lines_per_ion=10)))
c.load_databases(0)
c.set_fine_samples_per_fwhm(40.0)
WL = np.linspace(462.0, 478.0, 34001)
_model, _inst = make_model("lte"), make_instrument("generic")

def make_experiment():
    measured = c.Spectrum(WL, _inst.calculate_spectrum(WL, make_model("lte", 1.05)) + 0.01)
    return c.Experiment(c.LossType.L2Loss, _model, _inst, measured)
"""

# The loaded case and its experiment (computed): defines WL and EXPERIMENT.
LARGE_CASE = LOADED_CASE + "EXPERIMENT = make_experiment()\n"

# Script lines that define while_threads_alive(call, measure, count=16):
# `count` Python threads each run call() and then wait, alive, until all have;
# returns measure() taken then, and lets the threads end.
THREADS_ALIVE = r"""
import threading

def while_threads_alive(call, measure, count=16):
    done, leave = threading.Barrier(count + 1), threading.Event()
    def run():
        call()
        done.wait()
        leave.wait()
    threads = [threading.Thread(target=run) for _ in range(count)]
    for t in threads:
        t.start()
    done.wait()
    value = measure()
    leave.set()
    for t in threads:
        t.join()
    return value
"""


def run_script(script, args=(), timeout=300.0, **env):
    """Runs `script` with the environment's variables updated by `env`;
    returns its last line of output, parsed."""
    path = [os.path.dirname(os.path.abspath(_corvane.__file__)), HERE]
    full_env = dict(
        os.environ,
        PYTHONPATH=os.pathsep.join(path + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]),
        **env,
    )
    res = subprocess.run(
        [sys.executable, "-c", script, *args], env=full_env, cwd=HERE, capture_output=True, text=True, timeout=timeout
    )
    assert res.returncode == 0, res.stderr
    return json.loads(res.stdout.strip().splitlines()[-1])
