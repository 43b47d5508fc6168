"""The speed benchmark's case: Al, Ca, Fe, Mg, Na, Si in equal ratios, LTEModel
at 10,000 K, 1e23 m^-3, 1 mm, GenericSpectrometer(0.03, 0.005) (or another
instrument of INSTRUMENTS) on 35,001 points over 200-900 nm, L2 loss against a
spectrum simulated at 9,500 K, 8e22 m^-3, 1.2 mm with unequal ratios.

The database is ../shared/data/nist-demo when it is there (a developer's
checkout; CORVANE_NIST_DEMO names another place, for a checkout elsewhere),
else a synthetic database of the same shape written into bench/out.
"""

import os
import sys

import numpy as np

import _corvane as cv

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NIST_DEMO = os.environ.get("CORVANE_NIST_DEMO", os.path.join(ROOT, "..", "shared", "data", "nist-demo"))
ELEMENTS = ("Al", "Ca", "Fe", "Mg", "Na", "Si")


def load_database():
    """Load the case's database; returns its description."""
    if os.path.isfile(os.path.join(NIST_DEMO, "lines_processed_all.csv")):
        path, label = NIST_DEMO, "nist-demo"
    else:
        sys.path.insert(0, os.path.join(ROOT, "bench"))
        import synthdb  # noqa: E402

        path = os.path.join(ROOT, "bench", "out", "speed_db")
        if not os.path.isfile(os.path.join(path, "lines_processed_all.csv")):
            os.makedirs(path, exist_ok=True)
            synthdb.make_database(path, elements=ELEMENTS, lines_per_ion=450)
        label = "synthetic (nist-demo not found)"
    cv.set_database_path(os.path.abspath(path))
    cv.load_databases(0)
    return label


# The instruments the case may use; GenericSpectrometer is the case's own, the
# others are the demo's (demo/run_demo.py).
INSTRUMENTS = {
    "generic": lambda: cv.GenericSpectrometer(0.03, 0.005),
    "sloping": lambda: cv.SlopingSpectrometer(1.5e-4, 7.8e-3),
    "chemcam": lambda: cv.ChemCam(),
    "aryelle": lambda: cv.Aryelle(),
}


def experiment(instrument="generic"):
    """The case's Experiment (L2Loss, MaxNorm) with one of INSTRUMENTS, which
    also simulates the measured spectrum."""
    grid = np.linspace(200.0, 900.0, 35001)
    ratios = {el: 1.0 / len(ELEMENTS) for el in ELEMENTS}
    model = cv.LTEModel(ratios, 10000.0, 1e23, 1e-3)
    inst = INSTRUMENTS[instrument]()
    other = {el: (i + 1.0) / 21.0 for i, el in enumerate(ELEMENTS)}
    measured = inst.calculate_spectrum(grid, cv.LTEModel(other, 9500.0, 8e22, 1.2e-3))
    return cv.Experiment(cv.LossType.L2Loss, model, inst, cv.Spectrum(grid, measured))
