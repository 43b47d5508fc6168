"""Every number of the digest cases bit for bit as stored: spectra, losses,
Jacobians, gradients and per-line derivatives of all twenty pairs, compared
with the digests in data/digests.json (written by digest_cases.py).  Speed work
(transforms, caches, threads) must leave all of them unchanged; the same digests
come out whatever the number of threads.

Bitwise results also depend on the math library, so the comparison runs only
where the library's fingerprint matches the one stored with the digests.
"""

import json
import os
import subprocess
import sys

import pytest

import _corvane
import digest_cases

# Two fresh interpreters computing every digest: minutes under the sanitizers.
pytestmark = pytest.mark.slow

HERE = os.path.dirname(os.path.abspath(__file__))
STORED = os.path.join(HERE, "data", "digests.json")


@pytest.fixture(scope="module")
def stored():
    with open(STORED) as f:
        digests = json.load(f)
    if digests["libm"] != digest_cases.libm_digest():
        pytest.skip("this machine's math library differs from the one the digests were stored with")
    return digests


def compute_in_subprocess(threads):
    """Digests from a fresh interpreter with OMP_NUM_THREADS=threads (the
    module reads it once, at its first call)."""
    # The child imports the module this process tests, wherever it lies.
    path = [os.path.dirname(os.path.abspath(_corvane.__file__)), HERE]
    env = dict(
        os.environ,
        OMP_NUM_THREADS=str(threads),
        PYTHONPATH=os.pathsep.join(path + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]),
    )
    out = subprocess.run(
        [sys.executable, os.path.join(HERE, "digest_cases.py")],
        env=env,
        cwd=HERE,
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return json.loads(out)


@pytest.mark.parametrize("threads", [1, 4])
def test_digests_unchanged(stored, threads):
    now = compute_in_subprocess(threads)
    changed = sorted(k for k in stored if k in now and now[k] != stored[k])
    assert not changed, f"{len(changed)} results changed, for example {changed[:5]}"
    assert set(stored) <= set(now)
