"""How far get_jacobian's columns may move with a change of the transforms' rounding.

Against the columns stored by an earlier build (data/jacobian_columns.npz,
written by jacobian_columns.py, before the tangent planes shared transforms):
changes of the transforms' rounding may move each column by at most 1e-11 of
its largest magnitude, max_i |new_ij - old_ij| <= 1e-11 max_i |old_ij|, and a
column that was all zeros stays all zeros.  Each of those tests prints the
largest change it found.  The digests of every other result stay bit for bit
(test_digests.py)."""

import os

import numpy as np
import pytest

import _corvane
import digest_cases
import jacobian_columns

STORED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "jacobian_columns.npz")
BOUND = 1e-11


@pytest.fixture(scope="module")
def stored():
    with np.load(STORED) as f:
        return {k: f[k] for k in f.files}


def check(now, stored, capsys):
    assert set(now) <= set(stored)
    worst = {k: jacobian_columns.worst_change(now[k], stored[k]) for k in now}
    case = max(worst, key=worst.get)
    with capsys.disabled():
        print(
            f"\nJacobian columns against the stored ones: largest change {worst[case]:.2g} of the column's "
            f"largest magnitude ({case}; bound {BOUND:g})"
        )
    over = {k: w for k, w in worst.items() if not w <= BOUND}
    assert not over, f"columns moved by more than {BOUND} of their largest magnitude: {over}"


def test_columns_within_the_bound_of_the_stored_ones(stored, tmp_path, capsys):
    now = jacobian_columns.columns(_corvane, digest_cases.write_case_database(tmp_path), large=False)
    check(now, stored, capsys)


@pytest.mark.slow
def test_large_cases_within_the_bound_of_the_stored_ones(stored, tmp_path, capsys):
    now = jacobian_columns.columns(_corvane, digest_cases.write_case_database(tmp_path))
    check({k: v for k, v in now.items() if k.startswith("large/")}, stored, capsys)
