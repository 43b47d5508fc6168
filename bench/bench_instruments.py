#!/usr/bin/env python3
"""Time calculate_spectrum of the four instruments on a realistic case.

    PYTHONPATH=build/dev python3 bench/bench_instruments.py [--synthetic-lines 300] [--points 35001]
        [--tiny-spacing 30001 100001]

Writes a synthetic database of seven elements (a few thousand lines) with
demo/make_synthetic_database.py into bench/out/, builds an LTEModel of them and
simulates a 200-900 nm grid with each instrument.  Prints, per instrument, the
output-grid size, the points at which the model is evaluated (fine grid), the
kernel half-width and FFT length, and the best and median time of a few runs,
with the threads the module runs on (OMP_NUM_THREADS, else the cores) and the
load average.  --tiny-spacing N ... instead times Aryelle on N wavelengths
1e-9 nm apart from 400 nm, where every sample's window holds the whole fine
grid (its quadrature's worst case; the roads refuse where the windows hold
more than 2^32 points in all), or prints the refusal.
"""

import argparse
import math
import os
import statistics
import sys
import time

import numpy as np

import _corvane as cv

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "demo"))
sys.path.insert(0, os.path.join(ROOT, "tests"))
import make_synthetic_database  # noqa: E402
from plasma_oracle import kernel_extent  # noqa: E402  (the documented bisection in NumPy)

ELEMENTS = ("Fe", "Ca", "Mg", "Na", "Al", "Si", "Ti")
CCDS = [(240.1, 342.2, 0.15), (382.1, 469.3, 0.20), (474.0, 906.5, 0.61)]


def pow2(n):
    return 1 << max(0, math.ceil(math.log2(n)))


# Steps per FWHM of its own function on the grid an instrument convolves on.
STEPS_PER_FWHM = 48.0


def generic_sizes(model, grid, sigma, gamma):
    """The fine grid, its step also at most the Voigt FWHM / 48; the kernel's
    half-width in its steps; the padded transform length."""
    f_g, f_l = 2.3548200450309493 * sigma, 2.0 * gamma
    fwhm = 0.5343 * f_l + math.sqrt(0.2169 * f_l * f_l + f_g * f_g)
    step = min(grid[1] - grid[0], model.get_fine_grid_spacing(grid), fwhm / STEPS_PER_FWHM)
    n = max(math.ceil((grid[-1] - grid[0]) / step), 1) + 1
    half = math.ceil(kernel_extent(sigma, gamma, cv.get_accuracy()) / step)
    return n, half, pow2(n + 2 * half)


def sloping_sizes(model, grid, fwhm_slope, fwhm_intercept):
    """The transformed grid: uniform in v = ln(sigma / sigma_0)/a (sigma = a
    lambda + b, sigma_0 at the first wavelength), its wavelength step at most
    the fine grid's where the width is largest and its step in v at most the
    Gaussian's FWHM (2.3548) / 48; the unit Gaussian's
    half-width in its steps; the padded transform length."""
    a, b = fwhm_slope / 2.3548200450309493, fwhm_intercept / 2.3548200450309493
    step = min(grid[1] - grid[0], model.get_fine_grid_spacing(grid))
    s0, s1 = a * grid[0] + b, a * grid[-1] + b
    t = (grid[-1] - grid[0]) / s0
    span = math.log1p(a * t) / a if a * t != 0.0 else t
    intervals = max(math.ceil(span / min(step / max(s0, s1), 2.3548200450309493 / STEPS_PER_FWHM)), 1)
    half = math.ceil(kernel_extent(1.0, 0.0, cv.get_accuracy()) / (span / intervals))
    return intervals + 1, half, pow2(intervals + 1 + 2 * half)


def sizes(name, inst, model, grid):
    """(model evaluation points, kernel half-width, FFT length) as text."""
    if name == "GenericSpectrometer":
        n, h, N = generic_sizes(model, grid, inst.sigma, inst.gamma)
        return n, str(h), str(N)
    if name == "ChemCam":
        parts = [
            generic_sizes(model, grid[(grid >= lo) & (grid <= hi)], fwhm / 2.3548200450309493, 0.0)
            for lo, hi, fwhm in CCDS
        ]
        return (sum(p[0] for p in parts), "/".join(str(p[1]) for p in parts), "/".join(str(p[2]) for p in parts))
    if name == "SlopingSpectrometer":
        n, h, N = sloping_sizes(model, grid, inst.fwhm_slope, inst.fwhm_intercept)
        return n, str(h), str(N)
    return aryelle_points(model, grid), "+-4 sigma", "-"  # Aryelle


def aryelle_points(model, grid):
    """Points of Aryelle's grid: the fine grid's span in steps of at most
    sigma / 8 at the first wavelength."""
    sigma = 6.3984e-5 * grid[0] + 0.0033232
    step = min(grid[1] - grid[0], model.get_fine_grid_spacing(grid), sigma / 8)
    return max(int(np.ceil((grid[-1] - grid[0]) / step)), 1) + 1


def load_synthetic_database(lines_per_ion):
    """Write (once per size) and load the seven-element benchmark database; returns its line count."""
    db = os.path.join(ROOT, "bench", "out", f"db_{lines_per_ion}")
    _, n_lines = make_synthetic_database.write_database(db, ELEMENTS, lines_per_ion, n_levels=30)
    cv.set_database_path(db)
    cv.load_databases(0)
    return n_lines


def make_instruments():
    """The four instruments of the benchmarks, by class name."""
    return {
        "GenericSpectrometer": cv.GenericSpectrometer(0.03, 0.005),
        "SlopingSpectrometer": cv.SlopingSpectrometer(fwhm_slope=1.5e-4, fwhm_intercept=7.8e-3),
        "ChemCam": cv.ChemCam(),
        "Aryelle": cv.Aryelle(),
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--synthetic-lines", type=int, default=300, help="lines per ion stage I and II")
    ap.add_argument("--points", type=int, default=35001, help="output grid points, 200-900 nm")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--tiny-spacing", type=int, nargs="+", help="Aryelle on N wavelengths 1e-9 nm apart")
    args = ap.parse_args()

    n_lines = load_synthetic_database(args.synthetic_lines)
    threads = os.environ.get("OMP_NUM_THREADS", f"{len(os.sched_getaffinity(0))} (all cores)")
    print(f"threads: {threads}; load average {os.getloadavg()[0]:.1f} (1 min)")
    if args.tiny_spacing:
        tiny_spacing(args.tiny_spacing, args.repeat)
        return
    ratios = {el: 1.0 / len(ELEMENTS) for el in ELEMENTS}
    model = cv.LTEModel(ratios, 10000.0, 1e23, 1e-3)
    grid = np.linspace(200.0, 900.0, args.points)
    kept = len(model.get_lines(grid))
    print(f"database: {n_lines} lines of {', '.join(ELEMENTS)}; {kept} lines listed by get_lines on the grid")
    print(
        f"output grid: {grid.size} points, 200-900 nm; narrowest line FWHM "
        f"{model.get_minimum_voigt_fwhm(grid):.4g} nm; accuracy {cv.get_accuracy():g}\n"
    )

    instruments = make_instruments().items()
    irr_fine = model.build_fine_wavelength_grid(grid)
    t0 = time.perf_counter()
    model.calculate_irradiance(irr_fine)
    t_irr = time.perf_counter() - t0
    print(f"(model irradiance alone on the {irr_fine.size}-point fine grid: {t_irr * 1e3:.1f} ms)\n")
    print(
        f"{'instrument':20s} {'grid':>7s} {'model pts':>10s} {'kernel half':>16s} {'FFT length':>22s} "
        f"{'best ms':>9s} {'median ms':>10s}"
    )
    for name, inst in instruments:
        times = []
        for _ in range(args.repeat):
            t0 = time.perf_counter()
            inst.calculate_spectrum(grid, model)
            times.append(time.perf_counter() - t0)
        n_model, half, n_fft = sizes(name, inst, model, grid)
        print(
            f"{name:20s} {grid.size:7d} {n_model:10d} {half:>16s} {n_fft:>22s} "
            f"{min(times) * 1e3:9.1f} {statistics.median(times) * 1e3:10.1f}"
        )


def tiny_spacing(counts, repeat):
    """Aryelle on N wavelengths 1e-9 nm apart (from 400 nm): the best time of
    `repeat` calls, or the refusal."""
    model = cv.LTEModel({"Fe": 1.0}, 10000.0, 1e23, 1e-3)
    for n in counts:
        grid = 400.0 + 1e-9 * np.arange(n)
        best = math.inf
        try:
            for _ in range(repeat):
                t0 = time.perf_counter()
                cv.Aryelle().calculate_spectrum(grid, model)
                best = min(best, time.perf_counter() - t0)
        except ValueError as err:
            print(f"{n} wavelengths 1e-9 nm apart: ValueError: {err}")
            continue
        fine = aryelle_points(model, grid)
        print(f"{n} wavelengths 1e-9 nm apart: a fine grid of {fine} points, best {best * 1e3:.0f} ms")
    print(f"load average {os.getloadavg()[0]:.1f} (1 min)")


if __name__ == "__main__":
    main()
