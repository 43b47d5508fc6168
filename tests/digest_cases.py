"""Bitwise digests of the module's numbers on a fixture case.

`digests(c, db_dir)` evaluates every (model, instrument) pair on a small
database (class-road spectrum, flat-road loss, Jacobian and, where the module
has them, the gradients and per-line derivatives) and returns a dict from case
name to the SHA-256 of the result's bytes.  Stored digests of an earlier build
then prove that a change of the code (a faster transform, threads, caches)
left every number bit for bit where it was.

Bitwise results also depend on the machine's math library (exp, log, pow, sin,
cos): `libm_digest()` fingerprints it, so a comparison is only meaningful on a
machine whose fingerprint matches the stored one.

Run as a script to print the digests of the installed module as JSON:
    python3 tests/digest_cases.py > tests/data/digests.json
"""

import hashlib
import json
import math
import struct
import sys
import tempfile

import numpy as np

import dbfixture
from cases import INSTRUMENTS, MODELS, make_instrument, make_model

WL = np.linspace(462.0, 478.0, 401)


def _sha(values):
    a = np.ascontiguousarray(np.asarray(values, dtype=np.float64))
    return hashlib.sha256(a.tobytes()).hexdigest()


def libm_digest():
    """Fingerprint of the math library over arguments like the kernels'."""
    h = hashlib.sha256()
    for i in range(2000):
        x = -40.0 + i * 0.04123
        y = 1e-3 + i * 7.77e-3
        for v in (
            math.exp(x),
            math.expm1(x * 1e-3),
            math.log(y),
            math.log10(y * 1e4),
            math.pow(y, 3.0),
            math.pow(10.0, x * 0.5),
            math.sin(x),
            math.cos(x),
            math.sqrt(y),
        ):
            h.update(struct.pack("<d", v))
    return h.hexdigest()


def _pair_digests(c, out, tag, mk, ik, wl):
    """Digests of one pair on grid wl: spectrum, loss, Jacobian, gradients and
    per-line derivatives under MaxNorm and OptimizedScaleNorm."""
    model, inst = make_model(mk), make_instrument(ik)
    y = inst.calculate_spectrum(wl, model)
    out[f"{tag}spectrum/{mk}/{ik}"] = _sha(y)
    measured = c.Spectrum(wl, inst.calculate_spectrum(wl, make_model(mk, 1.05)) + 0.01 * y.max())
    adjoint = np.cos(np.arange(wl.size) * 0.37)
    for norm in (c.NormalizationType.MaxNorm, c.NormalizationType.OptimizedScaleNorm):
        e = c.Experiment(c.LossType.L2Loss, model, inst, measured, norm)
        e.scale_factor = 1.7
        key = f"{mk}/{ik}/{int(norm)}"
        out[f"{tag}loss/{key}"] = _sha([c.compute_loss(e)])
        out[f"{tag}jacobian/{key}"] = _sha(c.get_jacobian(e).ravel(order="F"))
        if hasattr(c, "get_gradients"):
            g = c.get_gradients(e)
            out[f"{tag}gradients/{key}"] = _sha([g[k] for k in sorted(g)])
        for name in ("get_aki_gradient", "get_stark_gradient"):
            if hasattr(c, name):
                out[f"{tag}{name}/{key}"] = _sha(getattr(c, name)(e))
        for name in ("spectrum_vjp_aki", "spectrum_vjp_stark"):
            if hasattr(c, name):
                out[f"{tag}{name}/{key}"] = _sha(getattr(c, name)(e, adjoint))


# The large case: grids above the sizes from which loops, walks and transforms
# are shared out to threads (tens of thousands of points).
LARGE_WL = np.linspace(462.0, 478.0, 34001)
LARGE_SAMPLES_PER_FWHM = 40.0


def digests(c, db_dir):
    """Digest of every case, computed with module `c` on the database in db_dir."""
    c.set_database_path(str(db_dir))
    c.load_databases(0)
    out = {"libm": libm_digest()}
    for mk in MODELS:
        for ik in INSTRUMENTS:
            _pair_digests(c, out, "", mk, ik, WL)
        out[f"irradiance/{mk}"] = _sha(make_model(mk).calculate_irradiance(WL))
    samples = c.get_fine_samples_per_fwhm()
    c.set_fine_samples_per_fwhm(LARGE_SAMPLES_PER_FWHM)
    try:
        for mk in ("lte", "time"):
            for ik in ("generic", "sloping", "chemcam"):  # Aryelle's quadrature: the sloping grid's sizes
                _pair_digests(c, out, "large/", mk, ik, LARGE_WL)
    finally:
        c.set_fine_samples_per_fwhm(samples)
    return out


def write_case_database(directory):
    """The digest cases' database: Ca and Na lines between 460 and 480 nm."""
    return dbfixture.write_database(directory, wl_min=460.0, wl_max=480.0, lines_per_ion=10)


if __name__ == "__main__":
    import _corvane

    with tempfile.TemporaryDirectory() as tmp:
        json.dump(digests(_corvane, write_case_database(tmp)), sys.stdout, indent=1, sort_keys=True)
        sys.stdout.write("\n")
