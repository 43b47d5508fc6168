"""A small, deterministic atomic database in the three-file CSV format.

The values are plausible (real ionisation energies, Rydberg-like levels,
A_ki of 1e6..1e8 s^-1, Stark widths of a few 0.01 nm at 1e16 cm^-3) but
illustrative only.  Used by the Python tests; never read from ../shared.
"""

import os

import numpy as np

HC_EV_NM = 1239.841984  # h c in eV nm

# Ionisation energies (eV) of stages I..VI.
IONIZATION = {
    "Ca": [6.113, 11.872, 50.913, 67.27, 84.5, 108.78],
    "Na": [5.139, 47.286, 71.62, 98.94, 138.40, 172.18],
    "Fe": [7.902, 16.199, 30.651, 54.91, 75.0, 99.1],
    "Mg": [7.646, 15.035, 80.14, 109.27, 141.33, 186.76],
}
ROMAN = ["I", "II", "III", "IV", "V", "VI"]

LINE_HEADER = (
    "element,sp_num,ritz_wl_vac(nm),Aki(s^-1),Ei(eV),Ek(eV),g_i,g_k,N (cm-3),"
    "electron a0,electron a1,electron a2,electron b0,electron b1,electron b2,Acc"
)
LINE_COLUMNS = LINE_HEADER.split(",")  # the line database's columns, in file order


def make_tables(elements=("Ca", "Na"), n_levels=8, lines_per_ion=12, line_stages=2, wl_min=250.0, wl_max=850.0, seed=7):
    """Return (lines, ionisation, levels) as lists of row tuples."""
    rng = np.random.default_rng(seed)
    lines, ions, levels = [], [], []
    for el in elements:
        ies = IONIZATION[el]
        for s, ie in enumerate(ies):
            name = f"{el} {ROMAN[s]}"
            ions.append((name, ie))
            # Rydberg-like ladder below the ionisation limit, ground level at 0 eV.
            n_eff = np.arange(1, n_levels)
            e = ie * (1.0 - 1.0 / (n_eff + 1.0) ** 2) * 0.97
            energies = np.concatenate([[0.0], np.sort(e)])
            gs = np.concatenate([[1.0 + 2 * (s % 2)], rng.integers(1, 6, n_levels - 1) * 2.0])
            for g, en in zip(gs, energies):
                levels.append((name, float(g), float(en)))
            if s >= line_stages:
                continue
            ion_lines = []
            used = set()
            tries = 0
            while len(ion_lines) < lines_per_ion and tries < 10000:
                tries += 1
                i, k = sorted(rng.choice(n_levels, 2, replace=False))
                de = energies[k] - energies[i]
                if de <= 0:
                    continue
                wl = HC_EV_NM / de
                if (i, k) in used or not wl_min <= wl <= wl_max:
                    wl = rng.uniform(wl_min, wl_max)  # keep the ion populated on the grid
                    ek = energies[i] + HC_EV_NM / wl
                    if ek >= ie:
                        continue
                else:
                    ek = energies[k]
                    used.add((i, k))
                aki = 10 ** rng.uniform(6.0, 8.0)
                a0 = rng.uniform(-1.6, -0.8)
                ion_lines.append(
                    (
                        el,
                        s + 1,
                        round(wl, 6),
                        float(f"{aki:.4e}"),
                        energies[i],
                        ek,
                        gs[i],
                        gs[k],
                        1e16,
                        a0,
                        -0.3,
                        0.0,
                        0.0,
                        0.0,
                        0.0,
                        rng.choice([0.03, 0.1, 0.25]),
                    )
                )
            ion_lines.sort(key=lambda r: r[2])
            lines.extend(ion_lines)
    return lines, ions, levels


def write_database(directory, **kwargs):
    """Write the three CSV files into directory and return its path as str."""
    return write_tables(directory, *make_tables(**kwargs))


def write_tables(directory, lines, ions, levels):
    """Write given rows (as make_tables returns them) in the three-file format."""
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "lines_processed_all.csv"), "w") as f:
        f.write(LINE_HEADER + "\n")
        for r in lines:
            f.write(",".join(_fmt(v) for v in r) + "\n")
    with open(os.path.join(directory, "ionization_energies_processed.csv"), "w") as f:
        f.write("Sp. Name,Ionization Energy (b) (eV)\n")
        for name, ie in ions:
            f.write(f"{name},{ie!r}\n")
    with open(os.path.join(directory, "levels_processed.csv"), "w") as f:
        f.write("Sp. Name,g,Level (eV)\n")
        for name, g, en in levels:
            f.write(f"{name},{g!r},{en!r}\n")
    return str(directory)


def _fmt(v):
    if isinstance(v, str):
        return v
    if isinstance(v, (int, np.integer)):
        return str(int(v))
    return repr(float(v))


def use_database(path):
    """Make the database in `path` the loaded one: loads it (quietly) unless it
    is the one loaded already (its path set and its tables read since)."""
    import _corvane

    path = str(path)
    if _corvane.get_database_path() != path:
        _corvane.set_database_path(path)
    _corvane.load_databases(0)
    return path
