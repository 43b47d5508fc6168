"""The mistakes users make with `saha_boltzmann_temperature`, as the guide's section 10 uses it: n_e in cm^-3, the
ionisation energy in kJ/mol or J, the ion's and the atom's lines swapped, lines of two elements, a neutral line for
the ion's. Each row takes the guide's pair
(Mg II 279.08 nm over Mg I 277.67 nm, in air) or a line of another element, the ratio of their photon counts at a
known T and n_e from the module's own LTE populations and partition functions (the helper's formula is not used),
applies one mistake, and asserts the temperature (to 1e-7 of it) or the words that name the mistake."""

import csv
import math
import os

import pytest

from conftest import DEMO_DATABASE
from corvane_measured import saha_boltzmann_temperature
from right_line_checks import photon_ratio

with open(os.path.join(DEMO_DATABASE, "lines_processed_all.csv"), newline="", encoding="utf-8") as _f:
    ROWS = list(csv.DictReader(_f))


def line(element, stage, nm):
    """The line file's row of that line (vacuum nm, as the file writes it)."""
    return next(r for r in ROWS if (r["element"], r["sp_num"], r["ritz_wl_vac(nm)"]) == (element, str(stage), nm))


MG_II, MG_I = line("Mg", 2, "279.160002"), line("Mg", 1, "277.750959")  # the guide's pair
SI_I, MG_I_285 = line("Si", 1, "288.242228"), line("Mg", 1, "285.296414")
MG = 7.646236  # eV: Mg I's ionisation energy, as the demo database gives it
MG_II_ENERGY = 15.035271  # eV: Mg II's, the next stage's (its row in the database's ionisation energies)
K = 8.617333262e-5  # Boltzmann's constant, eV/K
T, N_E = 8067.0, 2.52e22  # the truth: K, m^-3


def ratio(ion_line, neutral_line):
    """The photon counts of ion_line over neutral_line at the truth (T, N_E), from the module's LTE populations."""
    return photon_ratio(T, N_E, ion_line, neutral_line)


STAGES = r"Give ion_line a line of the singly ionised atom \(sp_num 2\) and neutral_line one of the neutral atom "
STAGES += r"\(sp_num 1\) of one element, the ratio the ion's line's count over the neutral's, and the neutral atom's "
STAGES += r"ionisation_energy$"

# Each row: what the user gives, (ratio, ion_line, neutral_line, ionisation_energy, n_e), as a function of the true
# ratio of the guide's pair, and what saha_boltzmann_temperature must give: T, or a refusal naming the mistake.
CASES = {
    "the guide's pair at the truth": (lambda r: (r, MG_II, MG_I, MG, N_E), T),
    "n_e in cm^-3": (  # before: 4,128 K for 8,067 K
        lambda r: (r, MG_II, MG_I, MG, N_E / 1e6),
        r"^saha_boltzmann_temperature: n_e is 2.52e\+16, outside the 1e\+20 to 1e\+25 m\^-3 of a laser plasma that "
        r"fit takes \(BOUNDS\['electron_density'\]\) \(in cm\^-3\? 2.52e\+16 cm\^-3 is 2.52e\+22 m\^-3\): the electron "
        r"density in m\^-3 \(1 cm\^-3 is 1e6 m\^-3\)$",
    ),
    "n_e in m^-3 times 1e6 again": (  # before: "no temperature there", the unit not named
        lambda r: (r, MG_II, MG_I, MG, N_E * 1e6),
        r"^saha_boltzmann_temperature: n_e is 2.52e\+28, outside the 1e\+20 to 1e\+25 m\^-3 of a laser plasma that "
        r"fit takes \(BOUNDS\['electron_density'\]\): the electron",
    ),
    "the ion's and the atom's lines swapped, with their ratio": (  # before: 6,900 K
        lambda r: (1.0 / r, MG_I, MG_II, MG, N_E),
        r"^saha_boltzmann_temperature: ion_line is a line of Mg I and neutral_line of Mg II \(sp_num 1 and 2\): the "
        r"two swapped\. " + STAGES,
    ),
    "the lines swapped, the ratio right": (  # before: 6,154 K
        lambda r: (r, MG_I, MG_II, MG, N_E),
        r"^saha_boltzmann_temperature: ion_line is a line of Mg I and neutral_line of Mg II \(sp_num 1 and 2\): the ",
    ),
    "a neutral line of another element": (  # before: 9,588 K
        lambda r: (r, MG_II, SI_I, MG, N_E),
        r"^saha_boltzmann_temperature: ion_line is a line of Mg II and neutral_line of Si I \(sp_num 2 and 1\): two "
        r"elements, whose densities the ratio does not cancel\. " + STAGES,
    ),
    "the ion's ionisation energy, Mg II's, for the atom's": (  # before: 13,651 K for 8,067 K, without a word
        lambda r: (r, MG_II, MG_I, MG_II_ENERGY, N_E),
        r"^saha_boltzmann_temperature: ionisation_energy is 15\.03527 eV, nearer Mg II's ionisation energy "
        r"\(15\.03527 eV\) than Mg I's \(7\.646236 eV\) in the loaded database's .*ionization_energies_processed"
        r"\.csv: the neutral atom's ionisation energy in eV, that of Mg I, which ionises it to Mg II: give 7\.646236 "
        r"eV$",
    ),
    "the atom's ionisation energy in kJ/mol": (  # before: "no temperature there", the unit not named
        lambda r: (r, MG_II, MG_I, 737.7, N_E),
        r"^saha_boltzmann_temperature: ionisation_energy is 737\.7 eV, nearer Mg VI's ionisation energy .*"
        r"\(in kJ/mol\? 737\.7 kJ/mol is 7\.646 eV\): the neutral atom's ionisation energy in eV",
    ),
    "the atom's ionisation energy in J": (  # before: "the ratio 3.2 lies outside ...", the ratio blamed
        lambda r: (r, MG_II, MG_I, MG * 1.602176634e-19, N_E),
        r"^saha_boltzmann_temperature: ionisation_energy is 1\.225e-18 eV, below any neutral atom's \(caesium's, "
        r"3\.894 eV, is the least; .*\) \(in J\? 1\.225e-18 J is 7\.646 eV\): the neutral atom's ionisation energy "
        r"in eV",
    ),
    "the atom's ionisation energy lowered by 0.1 eV in the plasma": (
        lambda r: (r * math.exp(0.1 / (K * T)), MG_II, MG_I, MG - 0.1, N_E),
        T,
    ),
    "two neutral lines of the element": (  # before: a temperature of Mg I 277.75 over 285.30, without a word
        lambda r: (ratio(MG_I, MG_I_285) * 3.0, MG_I, MG_I_285, MG, N_E),
        r"^saha_boltzmann_temperature: ion_line is a line of Mg I and neutral_line of Mg I \(sp_num 1 and 1\): not an "
        r"ion's line and its neutral atom's\. " + STAGES,
    ),
}


@pytest.mark.parametrize("case", CASES)
def test_saha_boltzmann_temperature_gives_t_or_names_the_mistake(demo_db, case):
    given, expected = CASES[case]
    arguments = given(ratio(MG_II, MG_I))
    if isinstance(expected, str):
        with pytest.raises(ValueError, match=expected):
            saha_boltzmann_temperature(*arguments)
    else:
        assert saha_boltzmann_temperature(*arguments) == pytest.approx(expected, rel=1e-7)
