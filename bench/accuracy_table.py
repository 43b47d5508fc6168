#!/usr/bin/env python3
"""Each instrument's worst error on the realistic table, against the
continuous convolution, at several fine-grid settings.

    PYTHONPATH=build/dev python3 bench/accuracy_table.py [--samples 5 20 80] [--exact] [--every 1]
        [--threads N] [--above 1e-4] [--worst 3] [--ends] [--instruments Aryelle ...]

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
with the row and the wavelength where it occurs, and the time of the
module's calls at each setting relative to the first, with the number of
threads the module runs on (--threads N sets OMP_NUM_THREADS; all cores by
default) and the load average before and after.  --every k takes every k-th
row only (a quicker look).  At the first setting: --above X counts the rows
whose error exceeds X, --worst K lists each instrument's K worst rows, and
--ends gives the first and last sample (of each ChemCam detector) against
the oracle, which counts nothing beyond the grid: their ratio where the
oracle there is at least 1e-2 of the maximum (median and range), and the
largest difference there as a fraction of the maximum.  --instruments
limits the run to the instruments whose names contain one of the words given.
"""

import argparse
import os
import sys
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))


def row_text(row, where=None):
    plasma, temperature, density, length, pixel = row
    text = f"{plasma}, {temperature / 1000:g} kK, {density:.0e} m^-3, {length * 1000:g} mm, {pixel:g} nm pixels"
    return text if where is None else f"{text}, at {where:.3f} nm"


def module_threads():
    """The threads a call of the module takes: OMP_NUM_THREADS when it is a
    positive count no larger than the CPUs this process may use, else the CPUs."""
    cpus = len(os.sched_getaffinity(0))
    try:
        wanted = int(os.environ.get("OMP_NUM_THREADS", "").split(",")[0])
    except ValueError:
        return cpus
    return min(wanted, cpus) if wanted > 0 else cpus


def end_samples(inst, wl):
    """Indices of the first and last sample of the grid (of each ChemCam detector's part)."""
    if inst.__class__.__name__ == "ChemCam":
        parts = [(first, last) for first, last, _, _ in io.detector_parts(wl)]
    else:
        parts = [(0, wl.size - 1)]
    return [first for first, _ in parts], [last for _, last in parts]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--samples", type=float, nargs="+", default=[5.0, 20.0, 80.0])
    parser.add_argument("--exact", action="store_true", help="the exact profiles (the kernels' own error too)")
    parser.add_argument("--every", type=int, default=1, help="every k-th row of the table")
    parser.add_argument("--threads", type=int, help="OMP_NUM_THREADS for the module (all cores unless given)")
    parser.add_argument("--above", type=float, help="count the rows whose error exceeds this, at the first setting")
    parser.add_argument("--worst", type=int, default=0, help="list each instrument's K worst rows (first setting)")
    parser.add_argument("--ends", action="store_true", help="the first and last samples against the oracle")
    parser.add_argument("--instruments", nargs="+", help="only the instruments whose names contain one of these")
    args = parser.parse_args()
    if args.threads is not None:
        os.environ["OMP_NUM_THREADS"] = str(args.threads)  # read at the module's first call
    global cv, io
    import _corvane as cv
    import instrument_oracle as io

    instruments = {
        name: make
        for name, make in io.INSTRUMENTS.items()
        if not args.instruments or any(word in name for word in args.instruments)
    }
    load_before = os.getloadavg()[0]
    cv.set_database_path(os.path.join(ROOT, "demo", "database"))
    cv.load_databases(0)
    cv.set_accuracy(1e-5)
    saved = cv.get_fine_samples_per_fwhm()
    rows = io.realistic_rows()[:: args.every]
    errors = {(name, s): [] for name in instruments for s in args.samples}  # (error, row, wavelength)
    ends = {name: {"first": [], "last": [], "worst": (0.0, None, None)} for name in instruments}
    seconds = {(name, s): 0.0 for name in instruments for s in args.samples}
    try:
        for row in rows:
            model, wl = io.realistic_case(*row)
            plasma = io.RememberedPlasma(model)
            oracles = {}
            for name, make in instruments.items():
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
                    diff = np.where(keep, abs(y - ref), 0.0)
                    k = int(np.argmax(diff))
                    errors[name, s].append((diff[k] / ref.max(), row, wl[k]))
                    if args.ends and s == args.samples[0]:
                        record_ends(ends[name], inst, wl, y, ref, row)
    finally:
        cv.set_fine_samples_per_fwhm(saved)

    kind = "the exact profiles" if args.exact else "the instrument functions as specified (the grid's share)"
    print(
        f"{len(rows)} rows, against {kind}; the module on {module_threads()} thread(s) of "
        f"{os.cpu_count()} cores; load average {load_before:.1f} before, {os.getloadavg()[0]:.1f} after (1 min)"
    )
    print()
    print("| instrument | " + " | ".join(f"{s:g} samples per FWHM" for s in args.samples) + " | time |")
    print("|---|" + "---|" * (len(args.samples) + 1))
    for name in instruments:
        cells = []
        for s in args.samples:
            error, row, where = max(errors[name, s], key=lambda e: e[0])
            cells.append(f"{error:.2g} ({row_text(row, where)})")
        base = seconds[name, args.samples[0]]
        times = " : ".join(f"{seconds[name, s] / base:.2g}" for s in args.samples)
        print(f"| `{name}` | " + " | ".join(cells) + f" | {times} |")
    first = args.samples[0]
    if args.above is not None or args.worst:
        print()
        print(f"At {first:g} samples per FWHM:")
    for name in instruments:
        ranked = sorted(errors[name, first], key=lambda e: -e[0])
        if args.above is not None:
            count = sum(error > args.above for error, _, _ in ranked)
            print(f"- `{name}`: {count} of {len(ranked)} rows above {args.above:g}")
        for error, row, where in ranked[: args.worst]:
            print(f"  - {error:.3g}: {row_text(row, where)}")
    if args.ends:
        print()
        print(f"The end samples at {first:g} samples per FWHM, against the oracle (nothing beyond the grid):")
        for name in instruments:
            e = ends[name]
            error, row, where = e["worst"]
            cells = []
            for side in ("first", "last"):
                r = np.array(e[side])
                cells.append(
                    f"{side} x {np.median(r):.4f} (median, {r.min():.4f} to {r.max():.4f}, {r.size} rows)"
                    if r.size
                    else f"{side}: no row"
                )
            print(
                f"- `{name}`: "
                + "; ".join(cells)
                + f"; largest difference {error:.3g} of the maximum ({row_text(row, where)})"
            )


def record_ends(e, inst, wl, y, ref, row):
    """The ratios y / ref at the first and last samples where ref is at least
    1e-2 of its maximum, and the largest |y - ref| / max(ref) there."""
    firsts, lasts = end_samples(inst, wl)
    top = ref.max()
    for side, indices in (("first", firsts), ("last", lasts)):
        for k in indices:
            if ref[k] >= 1e-2 * top:
                e[side].append(y[k] / ref[k])
            error = abs(y[k] - ref[k]) / top
            if error > e["worst"][0]:
                e["worst"] = (error, row, wl[k])


if __name__ == "__main__":
    main()
