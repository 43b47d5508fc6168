"""What several tests read, computed once for the whole run.

A module-scoped fixture is computed once in each pytest-xdist worker that runs
one of its tests, and the workers share a parametrized test's cases among
them: an expensive fixture read by a dozen cases was computed by most of the
workers. `once(tmp_path_factory, name, compute)` computes it once for the run:
the first worker to ask computes it while it holds a lock, and writes it
(pickled) in the folder the run's workers share; the others wait for the lock
and read it. Without pytest-xdist the folder is the run's own. The value must
depend on nothing but the code (the same in every worker), and a test must not
change it.
"""

import fcntl
import os
import pickle


def shared_folder(tmp_path_factory):
    """The folder this run's workers share (the run's own without pytest-xdist)."""
    base = tmp_path_factory.getbasetemp()
    return base.parent if os.environ.get("PYTEST_XDIST_WORKER") else base


def once(tmp_path_factory, name, compute):
    """compute(), computed once for the whole run under `name` (a file name), and read by every worker that asks."""
    path = shared_folder(tmp_path_factory) / f"once-{name}.pickle"
    with open(f"{path}.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)  # released when the file closes, also where compute() raises
        if path.exists():
            with open(path, "rb") as f:
                return pickle.load(f)
        value = compute()
        with open(f"{path}.part", "wb") as f:
            pickle.dump(value, f)
        os.replace(f"{path}.part", path)
        return value


def shared(tmp_path_factory, name, chunk, chunks, compute):
    """[compute(k) for k in range(chunks)], each computed once for the run: for a test of many draws split into
    `chunks` cases, that of chunk `chunk` computes its own chunk first, then reads the others (or computes those no
    worker has), so that the cases running side by side on several workers share the draws, and each case asserts
    on all of them, alone or not."""
    order = [(chunk + k) % chunks for k in range(chunks)]
    found = {k: once(tmp_path_factory, f"{name}-{k}-of-{chunks}", lambda k=k: compute(k)) for k in order}
    return [found[k] for k in range(chunks)]
