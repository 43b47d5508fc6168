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

- "doppler_sigma and stark_fwhm": a line of the demo database, its emitter's mass in u (hydrogen's to iron's), the
  instrument's line of another: the formula's width, and the Stark FWHM added; nothing refused (masses below 1 u
  are).
- "photons": one Gaussian line of whole counts (a Gaussian instrument, no Stark width), measured, not refused.

16 Dec 2026, 14:38 UTC, with masses below 1 u, ionisation energies below 3.5 eV and Gaussian lines' widths on
their bound handled: 1000 draws of each case, 52.5 s on 2 processes with axis, load average 34.7 to 37.4, every
draw silent (before, photons refused 256 of the first 400 Gaussian lines as "gamma on its bound"):

    PYTHONPATH=python:build/dev python3 bench/bench_false_alarms.py --draws 1000 --jobs 2 axis line_checks
"""

import csv
import os
import warnings

import numpy as np
from scipy.special import voigt_profile

import _corvane
import truth
from corvane_measured import database_line, doppler_sigma, photons, saha_boltzmann_temperature, stark_fwhm, voigt_fwhm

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


# The masses (u) of the demo database's elements, and hydrogen's, the lightest emitter.
MASSES = {"H": 1.008, "Na": 22.990, "Mg": 24.305, "Al": 26.982, "Si": 28.085, "K": 39.098, "Ca": 40.078, "Fe": 55.845}


def widths(seed):
    """doppler_sigma and stark_fwhm of a line of the demo database, at T from 5,000 to 20,000 K, its emitter's mass
    in u drawn from MASSES, the instrument's line of another (with its own Doppler width), the line widened by a
    Stark FWHM of 0 to a third of the instrument's: each as its formula gives it, and nothing refused."""
    rng = np.random.default_rng(seed)
    row = ROWS[rng.integers(len(ROWS))]
    nm, temperature = float(row["ritz_wl_vac(nm)"]), float(rng.uniform(5e3, 2e4))
    mass, reference_mass = (float(MASSES[k]) for k in rng.choice(sorted(MASSES), 2))
    sigma = doppler_sigma(nm, mass, temperature)
    assert abs(sigma / (nm * np.sqrt(K * 96485.33212 * temperature / mass / 1e-3) / 299792458.0) - 1.0) < 1e-8
    own, reference = doppler_sigma(nm, mass), doppler_sigma(nm, reference_mass)
    instrument = (reference * rng.uniform(1.0, 20.0), nm * rng.uniform(0.0, 5e-5))
    gaussian = np.sqrt(instrument[0] ** 2 + own**2 - reference**2)
    stark = rng.uniform(0.0, 1.0 / 3.0) * voigt_fwhm(gaussian, instrument[1])
    found = stark_fwhm(nm, (gaussian, instrument[1] + 0.5 * stark), mass, instrument, reference_mass)
    assert abs(found - stark) <= 0.07 * stark + 1e-12 * nm, (found, stark)


def gaussian_line(seed):
    """One line of whole counts through a Gaussian instrument (no Lorentzian width, no Stark width), 1.5 to 4 pixels
    a FWHM, 20 to 500 times the noise at its top high, on a baseline of 0 to 300 counts, g 0.01 to 10 (log-uniform):
    photons measures it, within 5 times its error, or the noise of the counts summed over its window of 13 pixels
    where that is more (the error, read from the scatter of those pixels, reads low at times)."""
    rng = np.random.default_rng(seed)
    g, level = float(np.exp(rng.uniform(np.log(0.01), np.log(10.0)))), float(rng.uniform(0.0, 300.0))
    fwhm = rng.uniform(1.5, 4.0)  # pixels
    sigma, gamma = fwhm / (2.0 * np.sqrt(2.0 * np.log(2.0))), 0.0
    told = np.exp(rng.uniform(np.log(20.0), np.log(500.0)))
    height = 0.5 * (told**2 * g + np.sqrt(told**4 * g**2 + 4.0 * told**2 * (g * level + 1.0 / 12.0)))
    pixel, place = np.arange(200.0), rng.uniform(90.0, 110.0)
    profile = voigt_profile(pixel - place, sigma, gamma)
    mean = level + height * profile / voigt_profile(0.0, sigma, gamma)
    y = truth.whole_counts(mean, g, rng, bits=24)
    wl = 400.0 + 0.01 * pixel
    counts = height / voigt_profile(0.0, sigma, gamma)  # the line's counts, over all pixels
    found, error = photons(wl, y, 400.0 + 0.01 * place, np.sqrt(g * mean + 1.0 / 12.0))
    shot = np.sqrt(g * (counts + 13.0 * level) + 13.0 / 12.0)  # of the counts summed over the window of 13 pixels
    assert abs(found - counts) < 5.0 * max(error, shot), (found / counts - 1.0, error / counts, fwhm, told)


CASES = {
    "database_line: a line by its vacuum wavelength, to the decimals that tell it": looked_up,
    "saha_boltzmann_temperature: a ratio of known T and n_e": temperature_back,
    "doppler_sigma and stark_fwhm: an emitter's mass in u": widths,
    "photons: a Gaussian line of whole counts": gaussian_line,
}
