"""Plausible synthetic atomic databases of any size, for benchmarks.

Each element gets stages I..VI with real-ish ionisation energies, a ladder of
levels below every limit, and lines of stages I and II spread over a
wavelength range with A_ki of 1e5..1e8 s^-1 and Stark widths of 0.003..0.03 nm
at 1e17 cm^-3.  Deterministic for a given seed.
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
import dbfixture  # noqa: E402  (the CSV writer of the test fixture)

HC_EV_NM = 1239.841984
IONIZATION = {
    "Fe": [7.902, 16.199, 30.651, 54.91, 75.0, 99.1],
    "Ca": [6.113, 11.872, 50.913, 67.27, 84.5, 108.78],
    "Mg": [7.646, 15.035, 80.14, 109.27, 141.33, 186.76],
    "Na": [5.139, 47.286, 71.62, 98.94, 138.40, 172.18],
    "Si": [8.152, 16.346, 33.493, 45.142, 166.77, 205.27],
    "Al": [5.986, 18.829, 28.448, 119.99, 153.83, 190.49],
    "Ti": [6.828, 13.576, 27.492, 43.267, 99.30, 119.53],
    "Cr": [6.767, 16.486, 30.96, 49.16, 69.46, 90.64],
}
ROMAN = ["I", "II", "III", "IV", "V", "VI"]


def make_database(
    directory,
    elements=("Fe", "Ca", "Mg", "Na", "Si", "Al"),
    lines_per_ion=300,
    n_levels=40,
    wl_min=200.0,
    wl_max=900.0,
    seed=1,
):
    rng = np.random.default_rng(seed)
    lines, ions, levels = [], [], []
    for el in elements:
        for s, ie in enumerate(IONIZATION[el]):
            name = f"{el} {ROMAN[s]}"
            ions.append((name, ie))
            energies = np.concatenate([[0.0], np.sort(rng.uniform(0.5, 0.95 * ie, n_levels - 1))])
            gs = rng.integers(1, 10, n_levels) * 1.0
            levels += [(name, float(g), float(e)) for g, e in zip(gs, energies)]
            if s >= 2:
                continue
            rows = []
            while len(rows) < lines_per_ion:
                wl = rng.uniform(wl_min, wl_max)
                i = rng.integers(0, n_levels // 2)
                ek = energies[i] + HC_EV_NM / wl
                if ek >= ie:
                    continue
                rows.append(
                    (
                        el,
                        s + 1,
                        round(wl, 6),
                        float(f"{10 ** rng.uniform(5, 8):.4e}"),
                        float(energies[i]),
                        float(ek),
                        float(gs[i]),
                        float(rng.integers(1, 10)),
                        1e16,
                        rng.uniform(-2.5, -1.5),
                        0.0,
                        0.0,
                        rng.uniform(-0.2, 0.2),
                        0.0,
                        0.0,
                        0.1,
                    )
                )
            lines += sorted(rows, key=lambda r: r[2])
    return dbfixture.write_tables(directory, lines, ions, levels)
