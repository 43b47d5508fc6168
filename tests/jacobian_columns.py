"""Reference columns of get_jacobian on the digest cases, kept to bound a change
of the Jacobian's rounding (the transforms may pack and scale the tangent
planes differently from the build that stored them).

`columns(c, db_dir)` returns, for every (model, instrument) pair on the digest
cases' grid, the Jacobian under OptimizedScaleNorm (its columns are those of
MaxNorm plus the scale factor's), and for the large cases every ROW_STRIDE-th
row of it, small enough to keep in the repository as a compressed .npz.

Run as a script to store the columns of the module on PYTHONPATH:
    python3 tests/jacobian_columns.py tests/data/jacobian_columns.npz
"""

import sys
import tempfile

import numpy as np

import digest_cases
from cases import INSTRUMENTS, MODELS, make_instrument, make_model

ROW_STRIDE = 64  # rows kept of the large cases
LARGE_PAIRS = [(mk, ik) for mk in ("lte", "time") for ik in ("generic", "sloping", "chemcam")]


def _jacobian(c, mk, ik, wl):
    model, inst = make_model(mk), make_instrument(ik)
    y = inst.calculate_spectrum(wl, model)
    measured = c.Spectrum(wl, inst.calculate_spectrum(wl, make_model(mk, 1.05)) + 0.01 * y.max())
    e = c.Experiment(c.LossType.L2Loss, model, inst, measured, c.NormalizationType.OptimizedScaleNorm)
    e.scale_factor = 1.7
    return c.get_jacobian(e)


def columns(c, db_dir, large=True):
    """Name -> Jacobian (rows subsampled for the large cases)."""
    c.set_database_path(str(db_dir))
    c.load_databases(0)
    out = {}
    for mk in MODELS:
        for ik in INSTRUMENTS:
            out[f"{mk}/{ik}"] = _jacobian(c, mk, ik, digest_cases.WL)
    if large:
        samples = c.get_fine_samples_per_fwhm()
        c.set_fine_samples_per_fwhm(digest_cases.LARGE_SAMPLES_PER_FWHM)
        try:
            for mk, ik in LARGE_PAIRS:
                out[f"large/{mk}/{ik}"] = _jacobian(c, mk, ik, digest_cases.LARGE_WL)[::ROW_STRIDE]
        finally:
            c.set_fine_samples_per_fwhm(samples)
    return out


def worst_change(new, old):
    """max over columns of max|new - old| / max|old| (0 for columns all zero in
    both; inf where an all-zero column changed or the shapes differ)."""
    if new.shape != old.shape:
        return np.inf
    worst = 0.0
    for j in range(old.shape[1]):
        d = np.max(np.abs(new[:, j] - old[:, j]), initial=0.0)
        m = np.max(np.abs(old[:, j]), initial=0.0)
        if d == 0.0:
            continue
        worst = max(worst, d / m if m > 0.0 else np.inf)
    return worst


if __name__ == "__main__":
    import _corvane

    with tempfile.TemporaryDirectory() as tmp:
        cols = columns(_corvane, digest_cases.write_case_database(tmp))
    np.savez_compressed(sys.argv[1], **cols)
