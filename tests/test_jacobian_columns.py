"""How far get_jacobian's columns may move with the transforms that tangent
planes share.

Against the columns stored by an earlier build (data/jacobian_columns.npz,
written by jacobian_columns.py, before the tangent planes shared transforms):
changes of the transforms' rounding may move each column by at most 1e-11 of
its largest magnitude, max_i |new_ij - old_ij| <= 1e-11 max_i |old_ij|, and a
column that was all zeros stays all zeros.  Each of those tests prints the
largest change it found.  The digests of every other result stay bit for bit
(test_digests.py).

Between two pairings of the same planes: an element of ratio 0 changes neither
the spectrum nor any other column, only which planes share a transform.  Each
column stays within the rounding its own transform carries, so the two differ
by at most twice that.  The cases put narrow lines under wide kernels beside
columns of very different sizes (ratios of 1e-12 .. 1e-6 beside 0.5 and 1),
where planes matched by their largest values before the kernel took rounding
of their partner's size."""

import os

import numpy as np
import pytest

import _corvane
import dbfixture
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


# Twice the rounding a column carries in transforms of up to some 2^16 points
# (below 1e-12 of its largest magnitude).
PAIRING_BOUND = 2e-12


@pytest.fixture(scope="module")
def four_element_db(tmp_path_factory):
    """Ca, Fe, Mg and Na lines between 460 and 480 nm, loaded, every line kept
    (accuracy 0)."""
    path = dbfixture.write_database(
        tmp_path_factory.mktemp("four"), elements=("Ca", "Fe", "Mg", "Na"), wl_min=460.0, wl_max=480.0, lines_per_ion=10
    )
    accuracy = _corvane.get_accuracy()
    _corvane.set_database_path(path)
    _corvane.load_databases(0)
    _corvane.set_accuracy(0.0)
    yield path
    _corvane.set_accuracy(accuracy)
    _corvane.set_database_path("databases")


@pytest.mark.parametrize(
    "instrument, points, ratios, added",
    [
        (lambda: _corvane.GenericSpectrometer(0.8, 0.2), 2001, {"Fe": 0.5, "Mg": 1e-12}, {"Ca": 0.0}),
        (lambda: _corvane.GenericSpectrometer(0.8, 0.2), 2001, {"Ca": 0.5, "Na": 1e-9}, {"Fe": 0.0}),
        (lambda: _corvane.GenericSpectrometer(0.8, 0.2), 2001, {"Fe": 1.0, "Na": 1e-6}, {"Ca": 0.0, "Mg": 0.0}),
        (lambda: _corvane.GenericSpectrometer(0.05, 0.01), 2001, {"Fe": 0.5, "Mg": 1e-12}, {"Ca": 0.0}),
        (lambda: _corvane.SlopingSpectrometer(1e-3, 0.5), 30001, {"Fe": 0.5, "Mg": 1e-12}, {"Ca": 0.0}),
        (lambda: _corvane.SlopingSpectrometer(2e-3, 0.3), 30001, {"Ca": 0.5, "Na": 1e-9}, {"Fe": 0.0}),
        (lambda: _corvane.ChemCam(), 2001, {"Ca": 0.5, "Na": 1e-9}, {"Fe": 0.0}),
    ],
    ids=[
        "generic-Fe-Mg",
        "generic-Ca-Na",
        "generic-Fe-Na",
        "generic-narrow",
        "sloping-Fe-Mg",
        "sloping-Ca-Na",
        "chemcam",
    ],
)
def test_an_element_of_ratio_zero_moves_no_other_column(four_element_db, instrument, points, ratios, added):
    wl = np.linspace(462.0, 478.0, points)
    inst = instrument()

    def columns(r):
        model = _corvane.LTEModel(r, 6000.0, 1e21, 1.0)
        e = _corvane.Experiment(_corvane.LossType.L2Loss, model, inst, _corvane.Spectrum(wl, np.ones(points)))
        return inst.calculate_spectrum(wl, model), dict(zip(model.get_parameter_names(), _corvane.get_jacobian(e).T))

    y, before = columns(ratios)
    y_added, after = columns(dict(ratios, **added))
    assert np.array_equal(y, y_added)
    for name, column in before.items():
        largest = np.abs(column).max()
        assert largest > 0.0, name
        moved = np.abs(after[name] - column).max()
        assert moved <= PAIRING_BOUND * largest, f"{name} moved by {moved / largest:.2g} of its largest magnitude"
