#!/usr/bin/env python3
"""Each instrument's worst error on the realistic table, against the
continuous convolution, at several fine-grid settings.

    PYTHONPATH=build/dev python3 bench/accuracy_table.py [--samples 5 20 80] [--exact] [--every 1]

The table (tests/instrument_oracle.py, realistic_rows): Mg II 279, Ca II /
Al I 394, Na D and an Fe-rich mix in their windows; 6, 10 and 20 kK; 1e22 to
1e25 m^-3; 0.1, 1 and 3 mm; pixels of 0.005, 0.02 and 0.1 nm: 432 rows, on
the demo database at accuracy 1e-5.  The oracle (tests/instrument_oracle.py)
convolves the model's own calculate_irradiance on a 1e-4 nm grid with the
instrument function as the module specifies it (what is left is the grid's
share of the error), or with --exact with the exact profiles (SciPy's Voigt,
Gaussians not cut: the kernels' own error added).  The error of a row is max
|spectrum - oracle| / max(oracle) over the samples more than four instrument
FWHMs from either end of the grid (of the detector's part of it for ChemCam),
where the plasma beyond the grid, which counts as 0, and the fine grid's end
past the last wavelength move the samples.

Prints a Markdown table: per instrument, the worst error at each setting
with the row where it occurs, and the time of the module's calls at each
setting relative to the first (one run, the load average beside it).
--every k takes every k-th row only (a quicker look).
"""

import argparse
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))

import _corvane as cv  # noqa: E402
import instrument_oracle as io  # noqa: E402


def row_text(row):
    plasma, temperature, density, length, pixel = row
    return f"{plasma}, {temperature / 1000:g} kK, {density:.0e} m^-3, {length * 1000:g} mm, {pixel:g} nm pixels"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--samples", type=float, nargs="+", default=[5.0, 20.0, 80.0])
    parser.add_argument("--exact", action="store_true", help="the exact profiles (the kernels' own error too)")
    parser.add_argument("--every", type=int, default=1, help="every k-th row of the table")
    args = parser.parse_args()

    cv.set_database_path(os.path.join(ROOT, "demo", "database"))
    cv.load_databases(0)
    cv.set_accuracy(1e-5)
    saved = cv.get_fine_samples_per_fwhm()
    rows = io.realistic_rows()[:: args.every]
    worst = {(name, s): (0.0, None) for name in io.INSTRUMENTS for s in args.samples}
    seconds = {(name, s): 0.0 for name in io.INSTRUMENTS for s in args.samples}
    try:
        for row in rows:
            model, wl = io.realistic_case(*row)
            plasma = io.RememberedPlasma(model)
            oracles = {}
            for name, make in io.INSTRUMENTS.items():
                inst = make()
                ref = io.instrument_oracle(inst, plasma, wl, args.exact)
                keep = io.away_from_ends(inst, wl)
                oracles[name] = (inst, ref, keep)
            for s in args.samples:
                cv.set_fine_samples_per_fwhm(s)
                for name, (inst, ref, keep) in oracles.items():
                    start = time.perf_counter()
                    y = inst.calculate_spectrum(wl, model)
                    seconds[name, s] += time.perf_counter() - start
                    error = abs(y - ref)[keep].max() / ref.max()
                    if error > worst[name, s][0]:
                        worst[name, s] = (error, row)
    finally:
        cv.set_fine_samples_per_fwhm(saved)

    kind = "the exact profiles" if args.exact else "the instrument functions as specified (the grid's share)"
    print(f"{len(rows)} rows, against {kind}; load average {os.getloadavg()[0]:.2f}")
    print()
    print("| instrument | " + " | ".join(f"{s:g} samples per FWHM" for s in args.samples) + " | time |")
    print("|---|" + "---|" * (len(args.samples) + 1))
    for name in io.INSTRUMENTS:
        cells = [f"{worst[name, s][0]:.2g} ({row_text(worst[name, s][1])})" for s in args.samples]
        base = seconds[name, args.samples[0]]
        times = " : ".join(f"{seconds[name, s] / base:.2g}" for s in args.samples)
        print(f"| `{name}` | " + " | ".join(cells) + f" | {times} |")


if __name__ == "__main__":
    main()
