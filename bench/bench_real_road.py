#!/usr/bin/env python3
"""The guide's road over real spectra: what each helper refuses, warns of, flags and notes, and what the fits give,
with the axis recalibrated on known lines (the guide's section 4) and without (vacuum wavelengths from air_to_vacuum
alone).

    PYTHONPATH=python python3 bench/bench_real_road.py --plants PATH [--spectra 0,74,283 | --spectra 20]
        [--windows 380-400,420-440] [--start 6000,1e22,1e-3 | --starts] [--no-soil] [--jobs 2] [--csv OUT]

The spectra:

- plants (--plants PATH): a CSV of plant LIBS spectra of the R package specProc (C. L. Goueguel; its cranbSpec
  object, MIT licence), a column wavelength_air_nm and a column counts_<id> for each spectrum: the 117 of the data
  set's 439 (its spectra 0, 4, ..., 436 and 74, 90, 283, 285, 310, 315, 435) that a copy outside the project keeps
  with its README, or the five of them the project ships (tests/data/plant-libs/plant_spectra_five.csv, with that
  README's words). 199-822 nm on pixels of 0.084 nm, air wavelengths, a pedestal of about 670 counts. Each spectrum
  runs the road of tests/right_real.py (`plant_road`: the pedestal off, noise of the spectrum alone, the axis
  recalibrated on the plant's strong lines, the instrument from its Ca and Mg lines, gamma held at 0) in the windows
  275-290, 380-400, 420-440 and 510-530 nm, from --start;
- soil (demo/measured/: the guide's three echelle spectra of soil, two stretches): as the guide's sections 1 to 8 and
  11 run them, in its windows 276-290 nm and the violet stretch (385-400 nm), with its known lines, quiet stretches,
  instrument lines, free parameters and start; each spectrum fitted with the noise of the three (section 5) and with
  its own alone (section 12, one spectrum), the recalibration and the instrument from the three's sum.

With --starts, each fit (plant and soil, first and masked) runs from each of the guide's five starts of section 12
(tests/right_real.py STARTS, the first the guide's start) and keeps the fit of the lowest chi2, with what it said (and
what any start said beyond fit's own warnings: a refusal, a NumPy warning): a pair that parts from one start but not
from the five parted in two minima, not by the axis.

It prints (a) for each source, window and variant (recalibrated or not), how many first and masked fits ran, were
refused or not reached (a helper before them refused), warned, flagged and noted, and each message counted by its first
words, numbers taken out (`bench_false_alarms.check_of`), in the road of how many spectra; (b) for each window and fit,
the spectra whose fits with and without the recalibration give T and n_e within 3 of their combined 1-sigma errors of ln
T and ln n_e, scaled by sqrt(chi2/dof), each where both fits determine it (tests/right_real.py `agree`), those that do
not, and those not compared (a fit refused or on a bound, or neither T nor n_e determined by both); (c) the time, and
the load average before and after. --csv writes a row for each fit. fit warns each flag too: a flagged fit counts as
warned. Where noise refuses a plant spectrum with pixels at or below 0 (the pedestal off: a few pixels of little light),
the road carries on without those pixels, and says how many spectra it did so for. The module runs one thread in each
process (OMP_NUM_THREADS, where not set). The commit and the helper modules changed against it are printed first."""

import argparse
import collections
import csv
import multiprocessing
import os
import re
import subprocess
import sys
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")  # before the module loads: one thread in each of --jobs processes

import numpy as np  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
import _corvane  # noqa: E402
import right_real  # noqa: E402
from bench_false_alarms import check_of  # noqa: E402
from corvane_measured import air_to_vacuum, ascending, noise, read, recalibrate  # noqa: E402
from right_real import VARIANTS, agree, attempt, fits, instrument_of  # noqa: E402

# The guide's soil spectra (demo/measured/), as its sections 4 to 11 fit them: {window: (file, known lines (section
# 4), quiet (section 5, vacuum nm), the instrument's lines (sections 6 and 9), the ratios fitted (sections 8 and 11),
# the window (vacuum nm: the violet one the whole stretch))}.
KNOWN = {
    "Si I 250.765": 250.765221, "Si I 251.687": 251.686936, "Si I 252.927": 252.926825, "Fe II 275.655": 275.655149,
    "Mg I 278.065": 278.065435, "Mg II 279.160": 279.160002, "Mg II 279.635": 279.635218, "Mg II 280.353": 280.353093,
    "Mg I 285.296": 285.296414, "Si I 288.242": 288.242228,
}  # fmt: skip
KNOWN_V = {
    "Fe I 386.101": 386.100544, "Fe I 389.676": 389.675975, "Si I 390.663": 390.662732, "Fe I 392.903": 392.903216,
    "Ca II 393.478": 393.477665, "Al I 394.512": 394.512235, "Al I 396.264": 396.264102,
}  # fmt: skip
CANDIDATES = {
    "Fe II 275.655": 275.655149, "Mg I 277.751": 277.750959, "Mg I 277.909": 277.909097, "Mg I 278.224": 278.223674,
    "Mg I 278.379": 278.379212, "Fe I 278.893": 278.892737, "Mg II 279.160": 279.160002, "Mg I 285.296": 285.296414,
    "Si I 288.242": 288.242228,
}  # fmt: skip
ORDER = {
    "Fe I 386.101": 386.100544, "Fe I 386.662": 386.661890, "Fe I 387.360": 387.359872, "Fe I 387.912": 387.911716,
    "Fe I 387.967": 387.967230, "Fe I 388.738": 388.738331, "Fe I 388.961": 388.961489, "Fe I 389.676": 389.675975,
    "Fe I 390.081": 390.081180, "Fe I 390.405": 390.405065,
}  # fmt: skip
SOIL = {
    "276-290": ("soil_spectra_249-291nm.csv", KNOWN, (289.0, 290.0), CANDIDATES, ["Mg", "Al", "Si"], (276.0, 290.0)),
    "385-400": ("soil_spectra_385-400nm.csv", KNOWN_V, (397.5, 398.1), ORDER, ["Al", "Ca", "Si"], (0.0, np.inf)),
}
GUIDE_START = (10000.0, 1e23, 1e-3)  # the guide's section 8
MODES = {"soil, noise of the three": "together", "soil, noise alone": "alone"}
FITS = ("first", "masked")
PLANTS = {}  # the plant spectra (air, counts, numbers), read before the processes fork
SOILS = {}  # the soil's stretches: {window: (vacuum, counts, what read and ascending said)}


def _start():
    _corvane.set_database_path(os.path.join(ROOT, "demo", "database"))
    _corvane.load_databases(0)


def soil_road(k, mode, start):
    """The guide's road of soil spectrum k in both windows from `start`, its noise of the three (mode "together") or
    its own ("alone"): a spectrum as `right_real.plant_road` returns it, its variants keyed by (window, variant)."""
    spectrum = {"said": [], "left": (0, 0), "variants": {}, "roads": {}}
    for window, (_, known, quiet, lines, ratios, (low, high)) in SOIL.items():
        vacuum, counts, said = SOILS[window]
        spectrum["said"] += said
        total = counts.sum(axis=1)  # the three spectra, from one spectrometer
        measured = None
        for variant in VARIANTS:
            road = spectrum["variants"][window, variant] = {"said": [], "offsets": "", "instrument": None}
            wl = vacuum
            if variant == "recalibrated":
                wl, road["offsets"] = attempt(road["said"], "recalibrate", recalibrate, vacuum, total, known)
            if wl is None:
                continue
            stretch = (wl > quiet[0]) & (wl < quiet[1])
            three = attempt(road["said"], "noise", noise, counts, stretch)[0]
            alone = attempt(road["said"], "noise alone", noise, counts[:, k], stretch)[0] if mode == "alone" else three
            if three is None or alone is None:
                continue
            measured = measured or instrument_of(road["said"], wl, total, lines, np.sqrt(three[1] * total))
            road["instrument"] = measured  # read once, on the recalibrated axis: both variants fit with it
            sigma = alone[0] if mode == "alone" else three[0][:, k]
            x = (wl >= low) & (wl <= high)
            if road["instrument"] is not None:
                free = right_real.PLASMA + ratios
                spectrum["roads"][window, variant] = fits(
                    wl[x], counts[x, k], sigma[x], road["instrument"], free, start
                )
    return spectrum


def one(job):
    """A job's spectrum: ("plants", column, windows, start) or (source, soil spectrum k, mode, start)."""
    started = time.perf_counter()
    if job[0] == "plants":
        _, column, windows, start = job
        air, counts, numbers = PLANTS["spectra"]
        spectrum = right_real.plant_road(air, counts[:, column], windows, start)
        return "plants", numbers[column], spectrum, time.perf_counter() - started
    source, k, mode, start = job
    return source, f"soil {k}", soil_road(k, mode, start), time.perf_counter() - started


def fit_rows(source, number, spectrum):
    """A row for each fit of a spectrum's roads, for --csv and the table: what it gave, and what its road said
    before it (the variant's helpers with the first fit)."""
    rows = []
    for (window, variant), road in spectrum["roads"].items():
        axis = spectrum["variants"].get((window, variant)) or spectrum["variants"][variant]
        for name in FITS:
            step = road.get(name)
            kinds = {kind for helper, kind, _ in (step or {"said": []})["said"] if helper == "fit"}
            status = "ran" if step and "T" in step else "refused" if "refused" in kinds else "not reached"
            status = "crashed" if any(kind.startswith("crashed") for kind in kinds) else status
            rows.append({"source": source, "spectrum": number, "window": window, "variant": variant, "fit": name,
                         "status": status, "instrument": axis["instrument"], "offsets": axis["offsets"].strip(),
                         "left": spectrum["left"], **(step or {"said": []})})  # fmt: skip
    return rows


def unreached(source, number, spectrum, windows):
    """Rows for the fits of the roads a helper ended before any window's fit (noise, recalibrate, isolated)."""
    rows = []
    for window in windows:
        for variant in VARIANTS:
            if (window, variant) not in spectrum["roads"]:
                rows += [{"source": source, "spectrum": number, "window": window, "variant": variant, "fit": name,
                          "status": "not reached", "said": []} for name in FITS]  # fmt: skip
    return rows


def said_count(spectra, source):
    """What the steps before the fits said, counted by spectra: {(where, helper, kind, check): spectra}."""
    counted = collections.Counter()
    for s, _, spectrum in spectra:
        if s != source:
            continue
        seen = {("before the windows", h, k, check_of(t)) for h, k, t in spectrum["said"]}
        for key, road in spectrum["variants"].items():
            where = " ".join(key) if isinstance(key, tuple) else key
            seen |= {(where, h, k, check_of(t)) for h, k, t in road["said"]}
        counted.update(seen)
    return counted


def table(spectra, rows):
    """(a): for each source, what the steps before the fits said, then for each window and variant the fits."""
    for source in dict.fromkeys(row["source"] for row in rows):
        n = sum(s == source for s, _, _ in spectra)
        print(f"\n{source}: {n} spectra")
        left = [(number, sp["left"]) for s, number, sp in spectra if s == source and sum(sp["left"])]
        if left:
            print(f"    noise carried on without the pixels at or below 0 in {len(left)} spectra: " + ", ".join(
                f"{number} ({a} below {right_real.DARK:g} nm, {b} above)" for number, (a, b) in left))  # fmt: skip
        for (where, helper, kind, check), k in sorted(said_count(spectra, source).items()):
            print(f"    {k:4d}  {where}: {helper} {kind}: {check}")
        print(f"    {'window':8s} {'variant':17s} {'fit':6s} {'ran':>4s} {'refused':>7s} {'crashed':>7s} "
              f"{'not reached':>11s} {'warned':>6s} {'flagged':>7s} {'noted':>5s}")  # fmt: skip
        groups = collections.defaultdict(list)
        for row in rows:
            if row["source"] == source:
                groups[row["window"], row["variant"], row["fit"]].append(row)
        for (window, variant, name), group in groups.items():
            said = [set((h, k) for h, k, _ in row["said"]) for row in group]
            counts = [sum(row["status"] == s for row in group) for s in ("ran", "refused", "crashed", "not reached")]
            counts += [sum(any(k.startswith(w) for _, k in s) for s in said) for w in ("warned", "flag", "note")]
            print(f"    {window:8s} {variant:17s} {name:6s} {counts[0]:4d} {counts[1]:7d} {counts[2]:7d} "
                  f"{counts[3]:11d} {counts[4]:6d} {counts[5]:7d} {counts[6]:5d}")  # fmt: skip
            spoke = collections.Counter()
            for row in group:
                spoke.update({f"{h} {k}: {check_of(t)}" for h, k, t in row["said"]})
            for what, k in sorted(spoke.items()):
                print(f"    {'':42s}{k:4d}  {what}")


def compared(rows):
    """(b): for each source, window and fit, the spectra whose fits with and without the recalibration agree."""
    print("\nT and n_e with and without the recalibration, within 3 combined scaled errors:")
    pairs = collections.defaultdict(dict)
    for row in rows:
        pairs[row["source"], row["window"], row["fit"]].setdefault(row["spectrum"], {})[row["variant"]] = row
    for (source, window, name), spectra in pairs.items():
        found = collections.defaultdict(list)
        for number, both in spectra.items():
            verdict, text = agree(*(both.get(variant, {}) for variant in VARIANTS))
            found[verdict].append((number, text))
        why = collections.Counter(re.sub(r"\(.*\)", "", text).strip() for _, text in found[None])
        why = f" ({', '.join(f'{k} {w}' for w, k in why.items())})" if why else ""
        print(f"    {source}, {window}, {name} fits: {len(found[True])} within, {len(found[False])} beyond, "
              f"{len(found[None])} not compared{why}")  # fmt: skip
        for number, text in found[False]:
            print(f"        {number}: {text}")


CSV_FIELDS = ["source", "spectrum", "window", "variant", "fit", "status", "T", "T error", "n_e", "n_e error",
              "chi2/dof", "shift", "shift error", "pixel", "success", "on bound", "kept", "seconds", "instrument",
              "offsets", "left", "said"]  # fmt: skip


def write(path, rows):
    with open(path, "w", newline="") as f:
        out = csv.DictWriter(f, CSV_FIELDS, extrasaction="ignore")
        out.writeheader()
        for row in rows:
            said = " | ".join(f"{h} {k}: {t.splitlines()[0] if t else ''}" for h, k, t in row["said"])
            out.writerow({**row, "said": said})


def chosen(numbers, spectra):
    """The columns of --spectra: numbers of the data set, comma-separated ('0,74,283', '20,'), or a count ('20':
    that many, spread evenly over the columns); all where None."""
    if spectra is None:
        return list(range(len(numbers)))
    if "," not in spectra:
        return sorted({int(round(c)) for c in np.linspace(0, len(numbers) - 1, int(spectra))})
    wanted = [int(s) for s in spectra.split(",") if s.strip()]
    missing = [w for w in wanted if w not in numbers]
    if missing:
        sys.exit(f"bench_real_road: no spectrum {missing} in the plants' file (it holds {numbers})")
    return [numbers.index(w) for w in wanted]


def setting():
    """The commit of the helper modules run (corvane_measured as imported), and those changed against it."""
    import corvane_measured

    package = os.path.dirname(corvane_measured.__file__)

    def git(*args):
        return subprocess.run(["git", "-C", package, *args], capture_output=True, text=True).stdout.rstrip()

    changed = [line[3:] for line in git("status", "--porcelain", ".").splitlines()]
    changes = f"; changed against it: {', '.join(changed)}" if changed else ", unchanged"
    return f"{package}: {git('log', '-1', '--format=%h %s')}{changes}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--plants", help="the plant spectra's CSV (none: the soil alone)")
    parser.add_argument("--spectra", help="plant spectra: the data set's numbers, '0,74,283', or a count, '20'")
    parser.add_argument("--windows", default=",".join(right_real.WINDOWS), help="plant windows, '380-400,420-440'")
    parser.add_argument("--start", default=",".join(f"{v:g}" for v in right_real.START), help="T, n_e, length")
    parser.add_argument("--starts", action="store_true", help="each fit from section 12's starts, lowest chi2 kept")
    parser.add_argument("--no-soil", action="store_true", help="leave the soil spectra out")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--csv", help="write a row for each fit here")
    args = parser.parse_args()
    windows = [w for w in args.windows.split(",") if w]
    unknown = sorted(set(windows) - set(right_real.WINDOWS))
    if unknown:
        sys.exit(f"bench_real_road: no window {unknown} (there are: {', '.join(right_real.WINDOWS)})")
    start = right_real.STARTS if args.starts else tuple(float(v) for v in args.start.split(","))
    began = "section 12's starts, the lowest chi2 kept" if args.starts else "start"
    print(f"helpers: {setting()}; {began}: {start}")
    jobs, rows = [], []
    if not args.no_soil:
        for window, (name, *_) in SOIL.items():
            said = []
            air, counts = attempt(said, "read", read, os.path.join(ROOT, "demo", "measured", name))[0]
            air, counts = attempt(said, "ascending", ascending, air, counts)[0]
            SOILS[window] = (air_to_vacuum(air), counts, said)
        soil = right_real.STARTS if args.starts else GUIDE_START
        jobs += [(source, k, mode, soil) for source, mode in MODES.items() for k in range(3)]
    if args.plants:
        air, counts, numbers, said = right_real.plant_spectra(args.plants)
        PLANTS["spectra"] = (air, counts, numbers)
        print(f"plants: {args.plants}, {counts.shape[1]} spectra; read and ascending said: {said or 'nothing'}")
        jobs += [("plants", column, windows, start) for column in chosen(numbers, args.spectra)]
    load, started = os.getloadavg(), time.perf_counter()
    spectra, seconds = [], []
    with multiprocessing.get_context("fork").Pool(args.jobs, initializer=_start) as pool:
        for source, number, spectrum, took in pool.imap(one, jobs, chunksize=1):
            spectra.append((source, number, spectrum))
            seconds.append(took)
            planned = windows if source == "plants" else list(SOIL)
            rows += fit_rows(source, number, spectrum) + unreached(source, number, spectrum, planned)
    table(spectra, rows)
    compared(rows)
    if args.csv:
        write(args.csv, rows)
    after = os.getloadavg()
    print(f"\n({time.perf_counter() - started:.0f} s on {args.jobs} processes, {len(jobs)} spectra, "
          f"{sum(row['status'] == 'ran' for row in rows)} fits ran, up to {max(seconds, default=0):.0f} s a spectrum; "
          f"load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} before, {after[0]:.1f} {after[1]:.1f} "
          f"{after[2]:.1f} after)")  # fmt: skip


if __name__ == "__main__":
    main()
