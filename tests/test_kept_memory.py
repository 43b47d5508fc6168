"""The storage that calls keep for the next one (the Jacobian's dual
irradiance, the transform buffers) is one set for the process: threads that
each made a call and stay alive hold no copy of their own.

Run in a fresh interpreter, reading its resident memory from
/proc/self/status.  The C library's allocator gives each thread an arena of
its own that keeps the peak of its calls' freed temporaries (a few MB on the
NIST-derived case); the script runs with one arena (MALLOC_ARENA_MAX=1) so
that what it measures is what the module keeps.
"""

import pytest

from fresh_interpreter import LOADED_CASE, THREADS_ALIVE, run_script

CASE = (
    LOADED_CASE
    + THREADS_ALIVE
    + r"""
import json

def resident_mib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0

# A fine grid of 270,000 points: the Jacobian keeps some 45 MB.
c.set_fine_samples_per_fwhm(100.0)
e = make_experiment()
before = resident_mib()
first = c.get_jacobian(e)
after_one = resident_mib()
# Sixteen threads that each make a call, then wait (alive) until all have.
same = []
while_alive = while_threads_alive(lambda: same.append(bool((c.get_jacobian(e) == first).all())), resident_mib)
print(json.dumps({"before": before, "after_one": after_one, "while_alive": while_alive, "same": same}))
"""
)


# Under the sanitizers the allocator keeps freed memory in quarantine: the
# resident memory says nothing there.
@pytest.mark.slow
def test_threads_that_called_hold_no_copy_of_the_kept_storage():
    m = run_script(CASE, MALLOC_ARENA_MAX="1", OPENBLAS_NUM_THREADS="1", MKL_NUM_THREADS="1")
    # The fault: storage kept per thread, 16 more copies of what one call
    # keeps; the case is large enough that one copy alone is above the margin.
    assert m["after_one"] - m["before"] > 0.1 * m["after_one"]
    assert m["while_alive"] <= 1.1 * m["after_one"], m
    # Results do not depend on whose storage a call used.
    assert m["same"] == [True] * 16
