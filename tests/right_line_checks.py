"""Right inputs of the line checks (python/corvane_measured/line_checks.py, the guide's sections 9 and 10): lines of the
demo database looked up by their vacuum wavelength written to as many decimals as tell them from the ion's other
lines, and Saha-Boltzmann temperatures of ratios of known T and n_e over the range of a laser plasma.

- "database_line": a line of the demo database drawn at random, its vacuum wavelength rounded to a number of
  decimals drawn from 2 to 6, and to more where that rounding leaves another line of the ion (read as vacuum, or the
  value read as air) within a whole unit of its last decimal and 2e-4 nm (the database's rounding, twice): no
  rounding a user would trust to name one line. database_line must give that line (the first of lines at one
  wavelength) and its index, and refuse nothing; it warns where a line of the ion lies within 0.005 nm (159 of the
  2353 lines: no spectrometer shows them apart), and only there.
- "saha_boltzmann_temperature": an element of the demo database with lines of its atom and its ion, one line of
  each drawn at random, T drawn from 5,000 to 20,000 K and n_e from 1e21 to 1e24 m^-3 (evenly in ln); the ratio of
  their photon counts from the module's own LTE populations and partition functions (LTEModel,
  calculate_partition_function: not the helper's formula, where they cancel), written to 2 to 8 significant
  digits. The temperature must come back within what that rounding moves it.

    PYTHONPATH=build/dev python3 bench/bench_false_alarms.py --draws 3000 --jobs 2 line_checks

16 Dec 2026: 3000 draws of each case, 21.7 s on 2 processes, load average 4.4 to 4.8: every draw silent but for
database_line's warning of a line of the ion within 0.005 nm, which the draw asserts, in 180 of its 3000 (where
such a line lies, and only there).
"""

import csv
import os
import warnings

import numpy as np

import _corvane
import truth
from corvane_measured import database_line, saha_boltzmann_temperature

SEEDS = 3

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATABASE = os.path.join(ROOT, "demo", "database")
with open(os.path.join(DATABASE, "lines_processed_all.csv"), newline="", encoding="utf-8") as _f:
    ROWS = list(csv.DictReader(_f))  # the demo database's line file, as the guide reads it
with open(os.path.join(DATABASE, "ionization_energies_processed.csv"), newline="", encoding="utf-8") as _f:
    IONISATION = {row["Sp. Name"]: float(row["Ionization Energy (b) (eV)"]) for row in csv.DictReader(_f)}  # eV
ION = {}  # (element, stage): its rows, in the file's order
for _row in ROWS:
    ION.setdefault((_row["element"], int(_row["sp_num"])), []).append(_row)
PAIRS = sorted(element for element, stage in ION if stage == 1 and (element, 2) in ION)  # atom and ion with lines
K = 8.617333262e-5  # Boltzmann's constant, eV/K


def decimals(value):
    """How many decimals a float writes (up to 6): those of its shortest repr, as a user reading it would."""
    return next((d for d in range(6) if round(value, d) == value), 6)


def apart(value, line, wavelengths):
    """Whether every line of `wavelengths` (vacuum nm) but those at `line` lies farther from `value` read as a
    vacuum wavelength, and read as an air one, than a whole unit of value's last decimal and 2e-4 nm."""
    unit = 10.0 ** -decimals(value) + 2e-4
    vacuum = value * truth.refractive_index(value * truth.refractive_index(value))  # value read as air, in vacuum
    others = wavelengths[wavelengths != line]
    return all(np.abs(others - reading).min(initial=np.inf) > unit for reading in (value, vacuum))


def looked_up(seed):
    rng = np.random.default_rng(seed)
    row = ROWS[rng.integers(len(ROWS))]
    element, stage = row["element"], int(row["sp_num"])
    wavelengths = np.array([float(r["ritz_wl_vac(nm)"]) for r in ION[element, stage]])
    line = float(row["ritz_wl_vac(nm)"])
    written = next(
        (round(line, d) for d in range(int(rng.integers(2, 7)), 7) if apart(round(line, d), line, wavelengths)), line
    )  # lines less than 2.01e-4 nm apart: as the file writes them
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        found, index = database_line(ROWS, element, stage, written)
    first = int(np.argmax(wavelengths == line))  # of lines at one wavelength, the first
    assert found is ION[element, stage][first] and index == first, (written, found["ritz_wl_vac(nm)"], row)
    # a line of the ion within 0.005 nm (or at the same wavelength), which no spectrometer shows apart: named
    companions = np.count_nonzero(np.abs(wavelengths - line) <= 0.005) > 1
    said = [str(w.message) for w in caught]
    assert said == [] if not companions else len(said) == 1 and "Take their rows together" in said[0], said


def photon_ratio(temperature, n_e, ion_line, neutral_line):
    """The ratio of the photon counts of an ion's line and its atom's in LTE, optically thin, at temperature (K)
    and n_e (m^-3): the module's populations of the two stages and its partition functions."""
    element = ion_line["element"]
    stages = _corvane.LTEModel({element: 1.0}, temperature, n_e, 1e-3).get_population_fractions()[element]

    def emitted(row, fraction, ion):
        upper = float(row["g_k"]) * np.exp(-float(row["Ek(eV)"]) / (K * temperature))
        return fraction / _corvane.calculate_partition_function(ion, temperature) * upper * float(row["Aki(s^-1)"])

    ion, neutral = emitted(ion_line, stages[1], f"{element} II"), emitted(neutral_line, stages[0], f"{element} I")
    return ion / neutral


def temperature_back(seed):
    rng = np.random.default_rng(seed)
    element = PAIRS[rng.integers(len(PAIRS))]
    ion_line, neutral_line = (ION[element, stage][rng.integers(len(ION[element, stage]))] for stage in (2, 1))
    temperature = float(np.exp(rng.uniform(np.log(5e3), np.log(2e4))))
    n_e = float(np.exp(rng.uniform(np.log(1e21), np.log(1e24))))
    digits = int(rng.integers(2, 9))
    ratio = float(f"{photon_ratio(temperature, n_e, ion_line, neutral_line):.{digits - 1}e}")
    energy = IONISATION[f"{element} I"]
    found = saha_boltzmann_temperature(ratio, ion_line, neutral_line, energy, n_e)
    # d ln ratio / d ln T is (E_ion + E_k,II - E_k,I) / kT + 1.5 (Saha's and Boltzmann's factors): the rounding's
    # relative error, half a unit of the last digit, moves T by that over it (1 % more for its curvature), and the
    # module's constants against the helper's by 1e-9 at most (3e-10 measured)
    slope = (energy + float(ion_line["Ek(eV)"]) - float(neutral_line["Ek(eV)"])) / (K * temperature) + 1.5
    bound = 1.01 * 0.5 * 10.0 ** (1 - digits) / slope + 1e-9
    assert abs(found / temperature - 1.0) <= bound, (element, temperature, n_e, ratio, found, bound)


CASES = {
    "database_line: a line by its vacuum wavelength, to the decimals that tell it": looked_up,
    "saha_boltzmann_temperature: a ratio of known T and n_e": temperature_back,
}
