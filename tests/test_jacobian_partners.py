"""Every column of get_jacobian is bit for bit the same whatever other columns
are requested: each tangent is convolved by a transform of its own.  An
element of ratio 0 changes neither the spectrum nor the fine grid, only how
many columns there are and where each one stands among them (in which block
pass, beside which seeds, through a block or the single entry).  The table:
windowed grids (lines chosen for a fit) and contiguous ones, each instrument
that convolves, on one thread and on four (the module reads OMP_NUM_THREADS
once, at its first call, so each count runs in a fresh interpreter, as the
cases of jacobian_partners.py)."""

import os
import subprocess
import sys

import numpy as np
import pytest

import _corvane
import dbfixture
import jacobian_partners

HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.fixture(scope="module")
def four_element_db(tmp_path_factory):
    """Ca, Fe, Mg and Na lines between 460 and 480 nm."""
    return dbfixture.write_database(
        tmp_path_factory.mktemp("four"), elements=("Ca", "Fe", "Mg", "Na"), wl_min=460.0, wl_max=480.0, lines_per_ion=10
    )


def computed(name, db_dir, threads, tmp_path):
    """The case's arrays from a fresh interpreter with OMP_NUM_THREADS=threads."""
    path = [os.path.dirname(os.path.abspath(_corvane.__file__)), HERE]
    env = dict(
        os.environ,
        OMP_NUM_THREADS=str(threads),
        PYTHONPATH=os.pathsep.join(path + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]),
    )
    out = tmp_path / f"{name}-{threads}.npz"
    subprocess.run(
        [sys.executable, os.path.join(HERE, "jacobian_partners.py"), name, db_dir, str(out)],
        env=env,
        cwd=HERE,
        check=True,
        capture_output=True,
        text=True,
    )
    with np.load(out) as f:
        return {k: f[k] for k in f.files}


CASES = [
    pytest.param(name, marks=pytest.mark.slow) if name == "generic-200-900" else name
    for name in jacobian_partners.CASES
]


@pytest.mark.parametrize("name", CASES)
def test_a_column_does_not_depend_on_the_other_columns(name, four_element_db, tmp_path):
    case = jacobian_partners.CASES[name]
    db_dir = four_element_db if case["db"] == "four" else jacobian_partners.DEMO_DATABASE
    runs = {threads: computed(name, db_dir, threads, tmp_path) for threads in (1, 4)}
    for threads, r in runs.items():
        assert np.array_equal(r["y"], r["y_added"]), "an element of ratio 0 changed the spectrum"
        names, added = list(r["names"]), list(r["names_added"])
        assert len(added) == len(names) + len(case["added"])
        moved = []
        for j, column in enumerate(r["J"].T):
            other = r["J_added"][:, added.index(names[j])]
            if not np.array_equal(column, other):
                largest = np.abs(column).max()
                moved.append(f"{names[j]} by {np.abs(other - column).max() / largest:.2g} of its largest magnitude")
        assert not moved, f"{threads} thread(s): columns moved: {moved}"
        for element in case["ratios"]:
            assert np.abs(r["J"][:, names.index(element)]).max() > 0.0, element
    for key in ("y", "J", "J_added"):
        assert np.array_equal(runs[1][key], runs[4][key]), f"{key}: 1 and 4 threads differ"
