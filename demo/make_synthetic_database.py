#!/usr/bin/env python3
"""Write a SYNTHETIC atomic database of any size in the module's three-file CSV format.

    python3 demo/make_synthetic_database.py OUT [--elements Fe,Ca,Mg,Na,Al,Si,Ti] [--synthetic-lines 400]

For tests and benchmarks that need many lines, many ions or a database of a
chosen size; not for spectra that should look like real ones (the demo's
database, demo/database, is real data written by make_demo_database.py).
Where the values come from:
  * ionisation energies: rounded textbook values of the first six ionisation
    energies of each element;
  * ground-level statistical weights and a few prominent resonance and strong
    lines (wavelength, lower/upper energy, weights, approximate A_ki): rounded
    textbook values, converted from air to vacuum wavelengths;
  * everything else -- the excited-level ladders, the remaining lines, all
    Stark parameters and accuracy classes -- is drawn by a seeded random
    generator (levels below the ionisation limit, upper energies equal to
    lower energy + h c / lambda, A_ki 1e5..1e8 s^-1, Stark FWHM 0.005..0.05 nm
    at 1e16 cm^-3 and 10^4 K).  Most of these lines and levels do not exist.
Deterministic for a given seed; only the standard library is used.
"""

import argparse
import math
import os
import random

HC_EV_NM = 1239.841984  # h c in eV nm
ROMAN = ["I", "II", "III", "IV", "V", "VI", "VII"]

# Atomic number and the first six ionisation energies (eV), rounded.
ELEMENTS = {
    "Na": (11, [5.139, 47.286, 71.620, 98.91, 138.40, 172.18]),
    "Mg": (12, [7.646, 15.035, 80.144, 109.27, 141.27, 186.76]),
    "Al": (13, [5.986, 18.829, 28.448, 119.99, 153.83, 190.49]),
    "Si": (14, [8.152, 16.346, 33.493, 45.142, 166.77, 205.27]),
    "Ca": (20, [6.113, 11.872, 50.913, 67.27, 84.34, 108.78]),
    "Ti": (22, [6.828, 13.576, 27.49, 43.27, 99.30, 119.53]),
    "Fe": (26, [7.902, 16.199, 30.651, 54.91, 75.00, 99.10]),
}

# Ground-level statistical weights of stages I and II; higher stages use 1 or 2.
GROUND_G = {
    "Na": (2, 1),
    "Mg": (1, 2),
    "Al": (2, 1),
    "Si": (1, 2),
    "Ca": (1, 2),
    "Ti": (5, 4),
    "Fe": (9, 10),
}

# Prominent lines: (element, stage 1|2, air wavelength nm, E_i eV, E_k eV, g_i, g_k, A_ki s^-1).
PROMINENT = [
    ("Na", 1, 588.995, 0.0, 2.104, 2, 4, 6.16e7),
    ("Na", 1, 589.592, 0.0, 2.102, 2, 2, 6.14e7),
    ("Na", 1, 330.237, 0.0, 3.753, 2, 4, 2.8e6),
    ("Na", 1, 818.326, 2.104, 3.617, 4, 6, 4.5e7),
    ("Mg", 1, 285.213, 0.0, 4.346, 1, 3, 4.91e8),
    ("Mg", 1, 518.362, 2.717, 5.108, 5, 3, 5.6e7),
    ("Mg", 1, 517.268, 2.712, 5.108, 3, 3, 3.4e7),
    ("Mg", 2, 279.553, 0.0, 4.434, 2, 4, 2.6e8),
    ("Mg", 2, 280.270, 0.0, 4.422, 2, 2, 2.57e8),
    ("Al", 1, 394.401, 0.0, 3.143, 2, 2, 4.99e7),
    ("Al", 1, 396.152, 0.014, 3.143, 4, 2, 9.85e7),
    ("Al", 1, 308.215, 0.0, 4.022, 2, 4, 5.87e7),
    ("Al", 1, 309.271, 0.014, 4.021, 4, 6, 7.29e7),
    ("Si", 1, 288.158, 0.781, 5.082, 5, 3, 2.17e8),
    ("Si", 1, 251.611, 0.028, 4.954, 5, 5, 1.21e8),
    ("Ca", 1, 422.673, 0.0, 2.933, 1, 3, 2.18e8),
    ("Ca", 2, 393.366, 0.0, 3.151, 2, 4, 1.47e8),
    ("Ca", 2, 396.847, 0.0, 3.123, 2, 2, 1.40e8),
    ("Ca", 2, 854.209, 1.700, 3.151, 6, 4, 9.9e6),
    ("Ca", 2, 866.214, 1.692, 3.123, 4, 2, 1.06e7),
    ("Ti", 1, 498.173, 0.848, 3.336, 11, 13, 6.6e7),
    ("Ti", 2, 334.941, 0.049, 3.750, 10, 12, 3.4e8),
    ("Fe", 1, 371.993, 0.0, 3.332, 9, 11, 1.62e7),
    ("Fe", 1, 373.486, 0.859, 4.178, 11, 11, 9.0e7),
    ("Fe", 1, 404.581, 1.485, 4.549, 9, 9, 8.62e7),
    ("Fe", 1, 438.354, 1.485, 4.313, 11, 9, 5.0e7),
    ("Fe", 2, 259.940, 0.0, 4.768, 10, 10, 2.35e8),
    ("Fe", 2, 238.204, 0.0, 5.203, 10, 12, 3.8e8),
]

LINE_HEADER = (
    "element,sp_num,ritz_wl_vac(nm),Aki(s^-1),Ei(eV),Ek(eV),g_i,g_k,N (cm-3),"
    "electron a0,electron a1,electron a2,electron b0,electron b1,electron b2,Acc"
)
STARK_REF_DENSITY = 1e16  # cm^-3
ACCURACY_CLASSES = [0.03, 0.07, 0.1, 0.18, 0.25, 0.4]


def air_to_vacuum(wl_air_nm):
    """Vacuum wavelength (nm) from the air wavelength: standard dispersion formula of dry air."""
    sigma2 = (1e3 / wl_air_nm) ** 2  # (1/um)^2
    n = 1.0 + 8.34254e-5 + 2.406147e-2 / (130.0 - sigma2) + 1.5998e-4 / (38.9 - sigma2)
    return wl_air_nm * n


def n_stages(element):
    """Ion stages that can carry lines: min(Z - 1, 5)."""
    return min(ELEMENTS[element][0] - 1, 5)


def stark_coefficients(rng, stage):
    """(a0, a1, a2, b0, b1, b2): width 10^(a0 + a1 lgT + a2 lgT^2) in 0.1 nm at 1e16 cm^-3."""
    a1 = 0.3 if stage == 1 else -0.3  # neutral lines widen with T, ion lines narrow
    width_nm = 10 ** rng.uniform(math.log10(0.005), math.log10(0.05))  # FWHM at 10^4 K
    a0 = math.log10(width_nm * 10.0) - 4.0 * a1
    b0 = rng.uniform(-0.3, 0.3)  # shift as a fraction of the width
    return (round(a0, 4), a1, 0.0, round(b0, 3), 0.0, 0.0)


def level_ladder(rng, ie, ground_g, count):
    """Ground level at 0 eV plus count - 1 synthetic levels that crowd towards the limit."""
    levels = [(float(ground_g), 0.0)]
    for n in range(2, count + 1):
        energy = ie * (1.0 - 1.0 / n**1.6) * rng.uniform(0.93, 0.99)
        levels.append((float(2 * rng.randint(1, 6)), round(energy, 4)))
    return levels


def make_tables(elements, synthetic_lines, n_levels, wl_min, wl_max, seed):
    """Rows of the three tables: (lines, ionisation energies, levels)."""
    rng = random.Random(seed)
    lines, ions, levels = [], [], []
    for el in dict.fromkeys(elements):  # each element once, first-seen order
        ies = ELEMENTS[el][1]
        stages = n_stages(el)
        for s in range(stages + 1):  # stages I .. n_stages + 1
            name = f"{el} {ROMAN[s]}"
            ions.append((name, ies[s]))
            g0 = GROUND_G[el][s] if s < 2 else float(1 + s % 2)
            ion_levels = level_ladder(rng, ies[s], g0, n_levels)
            ion_lines = []
            if s < min(stages, 2):  # lines for stages I and II
                for p in PROMINENT:
                    if p[0] == el and p[1] == s + 1:
                        _, _, wl_air, ei, ek, gi, gk, aki = p
                        ion_lines.append(
                            (round(air_to_vacuum(wl_air), 4), aki, ei, ek, gi, gk, *stark_coefficients(rng, s + 1), 0.1)
                        )
                        ion_levels.append((float(gk), ek))
                while len(ion_lines) < synthetic_lines:
                    lower = rng.choice(ion_levels[: max(2, len(ion_levels) // 3)])
                    wl = rng.uniform(wl_min, wl_max)
                    ek = lower[1] + HC_EV_NM / wl
                    if ek >= ies[s] * 0.98:
                        continue
                    gk = float(2 * rng.randint(1, 5))
                    aki = 10 ** rng.uniform(5.0, 8.0)
                    ion_lines.append(
                        (
                            round(wl, 4),
                            float(f"{aki:.3e}"),
                            lower[1],
                            round(ek, 4),
                            lower[0],
                            gk,
                            *stark_coefficients(rng, s + 1),
                            rng.choice(ACCURACY_CLASSES),
                        )
                    )
                ion_lines.sort(key=lambda r: r[0])
            for row in ion_lines:
                lines.append((el, s + 1) + row[:6] + (STARK_REF_DENSITY,) + row[6:])
            levels.extend((name, g, e) for g, e in ion_levels)
    return lines, ions, levels


def _fmt(v):
    if isinstance(v, str):
        return v
    if isinstance(v, int):
        return str(v)
    return repr(float(v))


def write_database(
    directory,
    elements=("Na", "Mg", "Al", "Ca", "Fe"),
    synthetic_lines=28,
    n_levels=14,
    wl_min=200.0,
    wl_max=900.0,
    seed=2024,
):
    """Write lines_processed_all.csv, ionization_energies_processed.csv and levels_processed.csv.

    synthetic_lines is the number of lines per ion stage (I and II), prominent ones included.
    Returns (directory, number of lines).
    """
    lines, ions, levels = make_tables(elements, synthetic_lines, n_levels, wl_min, wl_max, seed)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "lines_processed_all.csv"), "w") as f:
        f.write(LINE_HEADER + "\n")
        for row in lines:
            f.write(",".join(_fmt(v) for v in row) + "\n")
    with open(os.path.join(directory, "ionization_energies_processed.csv"), "w") as f:
        f.write("Sp. Name,Ionization Energy (b) (eV)\n")
        for name, ie in ions:
            f.write(f"{name},{ie!r}\n")
    with open(os.path.join(directory, "levels_processed.csv"), "w") as f:
        f.write("Sp. Name,g,Level (eV)\n")
        for name, g, e in levels:
            f.write(f"{name},{g!r},{e!r}\n")
    return str(directory), len(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("out", help="directory to write the three files to")
    ap.add_argument("--elements", default="Na,Mg,Al,Ca,Fe", help="comma-separated symbols among " + ",".join(ELEMENTS))
    ap.add_argument("--synthetic-lines", type=int, default=28, help="lines per ion stage I and II")
    ap.add_argument("--levels", type=int, default=14, help="levels per ion stage")
    ap.add_argument("--seed", type=int, default=2024)
    args = ap.parse_args()
    elements = tuple(e.strip() for e in args.elements.split(",") if e.strip())
    unknown = [e for e in elements if e not in ELEMENTS]
    if unknown:
        ap.error(f"unknown element(s) {unknown}; known: {sorted(ELEMENTS)}")
    out, n = write_database(args.out, elements, args.synthetic_lines, args.levels, seed=args.seed)
    print(f"wrote {n} synthetic lines of {', '.join(elements)} to {out}")


if __name__ == "__main__":
    main()
