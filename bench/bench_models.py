"""Benchmark: one LTEModel irradiance on its fine grid over 200-900 nm.

Builds a synthetic database (several elements, a few thousand lines), loads
it and prints the line count, the kept lines (above the accuracy threshold),
the fine-grid size and the time of calculate_irradiance on the fine grid.

    PYTHONPATH=build/models python3 bench/bench_models.py [lines_per_ion]
"""

import argparse
import os
import sys
import tempfile
import time

import numpy as np

import _corvane as c

sys.path.insert(0, os.path.dirname(__file__))
import synthdb  # noqa: E402


def best_of(fn, repeats):
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times), float(np.median(times))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("lines_per_ion", nargs="?", type=int, default=300, help="lines per ion (default 300)")
    per_ion = ap.parse_args().lines_per_ion
    elements = ("Fe", "Ca", "Mg", "Na", "Si", "Al")
    with tempfile.TemporaryDirectory() as tmp:
        c.set_database_path(synthdb.make_database(tmp, elements, lines_per_ion=per_ion))
        c.load_databases(0)
    n_lines = sum(len(v) for v in c.get_aki_values().values())
    ratios = {"Fe": 0.4, "Ca": 0.2, "Mg": 0.15, "Na": 0.05, "Si": 0.15, "Al": 0.05}
    model = c.LTEModel(ratios, 10000.0, 1e23, 1e-3)
    wl = np.linspace(200.0, 900.0, 7001)

    t0 = time.perf_counter()
    kept = model.get_lines(wl)
    t_lines = time.perf_counter() - t0
    fine = model.build_fine_wavelength_grid(wl)
    best, median = best_of(lambda: model.calculate_irradiance(fine), 5)
    print(f"elements           : {len(elements)} ({', '.join(elements)})")
    print(f"lines              : {n_lines}")
    print(f"kept lines         : {len(kept)} (accuracy {c.get_accuracy():g}, get_lines {t_lines * 1e3:.1f} ms)")
    print(f"narrowest FWHM     : {model.get_minimum_voigt_fwhm(wl):.5f} nm")
    print(f"fine-grid points   : {fine.size} (step {fine[1] - fine[0]:.6f} nm)")
    print(f"calculate_irradiance on the fine grid: best {best * 1e3:.1f} ms, median {median * 1e3:.1f} ms")
    layers = c.LTESharedLayers(ratios, [12000.0, 8000.0], [2e23, 5e22], [1e-3, 2e-3])
    best, _ = best_of(lambda: layers.calculate_irradiance(fine), 3)
    print(f"LTESharedLayers (2 layers) on the same grid: best {best * 1e3:.1f} ms")


if __name__ == "__main__":
    main()
