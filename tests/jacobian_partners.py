"""Jacobians of models with and without elements of ratio 0, for
test_jacobian_partners.py.  An element of ratio 0 changes neither the spectrum
nor the fine grid, only how many columns get_jacobian computes and where each
one stands among them; every other column must come out bit for bit the same.

Run as a script in a fresh interpreter, since the module reads OMP_NUM_THREADS
once, at its first call:
    OMP_NUM_THREADS=4 python3 jacobian_partners.py CASE DB_DIR OUT.npz
writes the spectra ("y", "y_added") and the Jacobians ("J", "J_added") of the
case, with the parameter names ("names", "names_added").
"""

import os
import sys

import numpy as np

import cases

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEMO_DATABASE = os.path.join(ROOT, "demo", "database")

# Fit windows: lines chosen for a fit, the rest of the range left out.
WINDOWS = [(388.0, 392.0), (411.0, 415.0), (598.0, 602.0)]
DEMO_SIX = {"Al": 1 / 6, "Ca": 1 / 6, "Fe": 1 / 6, "Mg": 1 / 6, "Na": 1 / 6, "Si": 1 / 6}

# name: database ("demo": demo/database; "four": the test's Ca, Fe, Mg, Na
# database of 460-480 nm, accuracy 0), ratios, the elements added at ratio 0,
# plasma (T, ne, L), instrument, grid (windows with their step, or a linspace),
# normalisation (OptimizedScaleNorm adds the scale factor's column).
FIVE = dict(db="demo", ratios={"Ca": 0.3, "Fe": 0.3, "Mg": 0.2, "Na": 0.1, "Si": 0.1}, grid=("windows", WINDOWS, 0.01))
K_MG = dict(FIVE, ratios={"K": 0.5, "Mg": 0.5}, added={"Ca": 0.0}, instrument=("generic", 0.03, 0.005))
FOUR = dict(db="four", plasma=(6000.0, 1e21, 1.0), grid=("linspace", 462.0, 478.0, 2001))
CASES = {
    # The demo database on the fit windows: the Ca column moved by up to
    # 2e-11 of its largest magnitude (by 6.6e-9 on another grid).
    "generic-windows-Ca": dict(
        FIVE, added={"Al": 0.0}, plasma=(8000.0, 1e22, 1e-3), instrument=("generic", 0.03, 0.005)
    ),
    # A K/Mg model on the fit windows: the K column moved by 2.5e-7 of its largest
    # magnitude at 9,000 K, by 2.9 times it at 15,000 K and 1e22 m^-3, where
    # the windows hold only far wings of the lines between them.
    "generic-windows-K-Mg": dict(K_MG, plasma=(9000.0, 1e23, 1e-3)),
    "generic-windows-K-Mg-wings": dict(K_MG, plasma=(15000.0, 1e22, 1e-3)),
    # The same model on windows around its own lines (Mg I 383.8 and 516.7-518.4,
    # K I 766.5 and 769.9 nm): the sloping instrument reaches only four widths
    # past a line, so on the shared WINDOWS, which hold none of them, its
    # spectrum is 0 and so is every column.
    "sloping-windows-K-Mg": dict(
        K_MG,
        plasma=(12000.0, 1e23, 1e-3),
        instrument=("sloping", 1e-3, 0.05),
        grid=("windows", [(381.0, 386.0), (514.0, 520.0), (764.0, 771.0)], 0.02),
    ),
    # Thirteen columns with the elements added: a block of twelve and the
    # single entry for the last (scale_visnir).
    "chemcam-windows": dict(
        FIVE,
        added={"Al": 0.0, "K": 0.0},
        plasma=(10000.0, 1e23, 1e-3),
        instrument=("chemcam",),
        grid=("windows", WINDOWS, 0.05),
        norm="OptimizedScaleNorm",
    ),
    # Contiguous grids of the test database (columns moved by up to 2e-12).
    "generic-contiguous-narrow": dict(
        FOUR, ratios={"Fe": 0.5, "Mg": 1e-12}, added={"Ca": 0.0}, instrument=("generic", 0.05, 0.01)
    ),
    "generic-contiguous-wide": dict(
        FOUR, ratios={"Fe": 1.0, "Na": 1e-6}, added={"Ca": 0.0, "Mg": 0.0}, instrument=("generic", 0.8, 0.2)
    ),
    "sloping-contiguous": dict(
        FOUR,
        ratios={"Ca": 0.5, "Na": 1e-9},
        added={"Fe": 0.0},
        instrument=("sloping", 2e-3, 0.3),
        grid=("linspace", 462.0, 478.0, 30001),
    ),
    "chemcam-contiguous": dict(FOUR, ratios={"Ca": 0.5, "Na": 1e-9}, added={"Fe": 0.0}, instrument=("chemcam",)),
    # The demo database's six elements on one contiguous grid, 200-900 nm,
    # K added at ratio 0: columns moved by up to 7e-12.
    "generic-200-900": dict(
        db="demo",
        ratios=DEMO_SIX,
        added={"K": 0.0},
        plasma=(10000.0, 1e23, 1e-3),
        instrument=("generic", 0.03, 0.005),
        grid=("linspace", 200.0, 900.0, 35001),
    ),
}


def grid(spec):
    if spec[0] == "windows":
        step = spec[2]
        return np.concatenate([np.arange(a, b + step / 2, step) for a, b in spec[1]])
    return np.linspace(*spec[1:])


def instrument(c, spec):
    kind, *args = spec
    return {"generic": c.GenericSpectrometer, "sloping": c.SlopingSpectrometer, "chemcam": c.ChemCam}[kind](*args)


def jacobian(c, case, ratios):
    """The class road's spectrum, the Jacobian and its parameter names."""
    wl = grid(case["grid"])
    model = c.LTEModel(ratios, *case["plasma"])
    inst = instrument(c, case["instrument"])
    norm = getattr(c.NormalizationType, case.get("norm", "MaxNorm"))
    e = c.Experiment(c.LossType.L2Loss, model, inst, c.Spectrum(wl, np.ones(wl.size)), norm)
    names = cases.slot_names(e, case["instrument"][0])
    return inst.calculate_spectrum(wl, model), c.get_jacobian(e), np.array(names)


def run(c, name, db_dir):
    case = CASES[name]
    c.set_database_path(db_dir)
    c.load_databases(0)
    if case["db"] == "four":
        c.set_accuracy(0.0)
    y, J, names = jacobian(c, case, case["ratios"])
    y_added, J_added, names_added = jacobian(c, case, dict(case["ratios"], **case["added"]))
    return dict(y=y, J=J, names=names, y_added=y_added, J_added=J_added, names_added=names_added)


if __name__ == "__main__":
    import _corvane

    name, db_dir, out = sys.argv[1:4]
    np.savez(out, **run(_corvane, name, db_dir))
