"""The mistakes users make looking lines up in the line file with `database_line`, as the guide does (its sections 9
and 10): the rows of another file than the loaded database's, an air wavelength, a vacuum wavelength rounded to
fewer decimals than tell two lines of the ion apart, the stage as a roman numeral or text, the element in lower
case, a wavelength in Angstrom. Each row looks a line of the demo database up and asserts the truth (the row of that
line, and the index at which the loaded database holds it) or the words that name the mistake."""

import contextlib
import csv
import io
import os
import shutil
import warnings

import pytest

import _corvane
import dbfixture
from conftest import DEMO_DATABASE
from corvane_measured import database_line

LINE_FILE = "lines_processed_all.csv"
with open(os.path.join(DEMO_DATABASE, LINE_FILE), newline="", encoding="utf-8") as _f:
    ROWS = list(csv.DictReader(_f))  # the demo database's line file, as the guide reads it

SI_I = [row for row in ROWS if (row["element"], row["sp_num"]) == ("Si", "1")]
SI_288 = next(k for k, row in enumerate(SI_I) if row["ritz_wl_vac(nm)"] == "288.242228")  # the guide's line
FE_I_388 = "388.738331"  # Fe I 388.628 nm in air: its vacuum wavelength, as the file writes it


def copied(directory, rows):
    """The demo database in `directory`, with these rows as its line file."""
    os.makedirs(directory)
    for name in ("ionization_energies_processed.csv", "levels_processed.csv"):
        shutil.copy(os.path.join(DEMO_DATABASE, name), directory)
    with open(os.path.join(directory, LINE_FILE), "w", newline="", encoding="utf-8") as f:
        writer = csv.DictWriter(f, ROWS[0].keys(), lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)
    return str(directory)


@pytest.fixture(scope="module")
def other_databases(tmp_path_factory, fixture_db_dir):
    """Databases other than the demo's, written (not loaded): the demo's without Si I 252.927 nm, the line before
    the guide's Si I 288.242 in the file; the demo's with Si I 288.242 and the next line of the ion in the other
    order; and the tests' small database (Ca and Na, of other lines)."""
    root = tmp_path_factory.mktemp("other")
    swapped = list(ROWS)
    k = ROWS.index(SI_I[SI_288])
    swapped[k], swapped[k + 1] = swapped[k + 1], swapped[k]
    return {
        "a line fewer": copied(root / "fewer", [row for row in ROWS if row["ritz_wl_vac(nm)"] != "252.926825"]),
        "two lines swapped": copied(root / "swapped", swapped),
        "small": fixture_db_dir,
    }


ANOTHER_FILE = r"database_line: rows hold {} lines of {}, the loaded database \(the path last set: '.*'\) {}; "
AIR = r"database_line: nm, 388.628, read as a vacuum wavelength lies 0.0033 nm from the line of Fe 1 at 388.624701 nm, "
AIR += r"and read as an air wavelength \(388.7381 nm in vacuum, air_to_vacuum\) 0.0002 nm from the line at 388.738331 "
AIR += r"nm, within the 0.0006 nm that a wavelength to 3 decimals lands within: is nm in air\? Give the line's vacuum "
AIR += r"wavelength in nm$"
TWO = r"database_line: nm, {}, to {} decimals, stands for any wavelength within {} nm of it, and two lines of {} lie "
TWO += r"there: {} nm \(\S+ nm away\) and {} nm \(\S+ nm away\), either of which it may mean. Give the line's vacuum "
TWO += r"wavelength in nm to more decimals, as the line file writes it$"
COMPANIONS = r"database_line: the line of {} at {} nm has {} of its ion within 0.005 nm, {} nm \({} nm away\).*, "
COMPANIONS += (
    r"which no spectrometer of pixels of 0.005 nm or more shows apart from it: a line measured there is all of "
)
COMPANIONS += r"them\. Take their rows together"
NO_ION = r"database_line: the line file has no line of element {}, stage {}: it has Al 1, .* Si 1, Si 2 \(the element "
NO_ION += r"as the file writes it, the stage a whole number, 1: neutral\)$"

# What the user asks for: (the database loaded, the call's element, stage and nm), and what database_line must give:
# the truth (the row of that line of the demo file, and its index in the ion) or a refusal naming the mistake.
CASES = {
    "the guide's call, Si I 288.242 as the file writes it": (("demo", "Si", 1, 288.242228), ("288.242228", SI_288)),
    "to 3 decimals, with A_ki and Stark multipliers set": (("demo", "Si", 1, 288.242), ("288.242228", SI_288)),
    "Fe I 388.738, its vacuum wavelength to 3 decimals": (("demo", "Fe", 1, 388.738), (FE_I_388, None)),
    # Before: row and index of the demo file, the index that of Si I 297.122 in the database loaded, whose Stark
    # multiplier section 10 then set (A_ki 2.3e4 s^-1, where Si I 288.242 has 1.89e8), without a word.
    "rows of another line file, a line fewer": (
        ("a line fewer", "Si", 1, 288.242228),
        ANOTHER_FILE.format(82, "Si I", 81)
        + r"the line found, rows' line 15 of the ion \(288.242228 nm\) has A_ki 1.89e\+08 s\^-1 and accuracy 0.25, the "
        r"loaded database's line 15 has A_ki 2.3e\+04 s\^-1 \(with any multiplier set\) and accuracy 0.5: rows of "
        r"another line file than the loaded database's, whose index would set the multiplier of another line",
    ),
    "rows of another line file, two lines in the other order": (  # before: the index of Si I 297.122 there
        ("two lines swapped", "Si", 1, 288.242228),
        ANOTHER_FILE.format(82, "Si I", 82)
        + r"the line found, rows' line 15 of the ion \(288.242228 nm\) has A_ki 1.89e\+08 s\^-1 "
        r"and accuracy 0.25, the loaded database's line 15 has A_ki 2.3e\+04 s\^-1 \(with any multiplier set\) and "
        r"accuracy 0.5: rows of another",
    ),
    "rows of the demo file, the tests' small database loaded": (  # before: Ca II 393.478's index of the demo file
        ("small", "Ca", 2, 393.477665),
        ANOTHER_FILE.format(32, "Ca II", 12) + r"the line found, rows' line \d+ of the ion \(393.477665 nm\)",
    ),
    "an air wavelength, Fe I 388.628": (("demo", "Fe", 1, 388.628), AIR),  # before: Fe I 388.6247, another line
    # Vacuum wavelengths rounded as a user writes them, with two lines of the ion within the rounding (before: the
    # nearer, without a word; 61 of the file's 2353 lines to 2 decimals came back as another line, 16 to 3).
    "Mg II 279.875 to 2 decimals, 279.88, nearer Mg II 279.882": (
        ("demo", "Mg", 2, 279.88),
        TWO.format(279.88, 2, "0.0051", "Mg 2", "279.882278", "279.875477"),
    ),
    "a Mg I line to 3 decimals, two others within 0.00027 nm": (
        ("demo", "Mg", 1, 383.938),
        TWO.format(383.938, 3, "0.0006", "Mg 1", "383.938072", "383.937882"),
    ),
    "Mg II 279.875 to 3 decimals": (("demo", "Mg", 2, 279.875), ("279.875477", None)),
    # A line with a line of its ion within 0.005 nm, which no spectrometer shows apart: its row, and a warning that
    # names the others (before: one component's row, without a word; a Saha-Boltzmann T with it is up to 81 % off).
    "Mg I 383.93834 to 5 decimals, beside two lines": (
        ("demo", "Mg", 1, 383.93834),
        ("383.938342", None, COMPANIONS.format("Mg 1", "383.938342", "2 lines", "383.938072", "0.0003")),
    ),
    "Na I 466.986387 as the file writes it, beside Na I 466.986587": (
        ("demo", "Na", 1, 466.986387),
        ("466.986387", None, COMPANIONS.format("Na 1", "466.986387", "a line", "466.986587", "0.0002")),
    ),
    # An air wavelength to 3 decimals converted to vacuum with air_to_vacuum, as the refusals advise: a float of 13
    # decimals that holds the air one's rounding. Before, read as one to 6 decimals, 12 of the database's 2353 lines
    # given so came back as the line of the ion beside them: here Na I 466.986587 for Na I 466.986387.
    "Na I 466.856 in air, converted to vacuum, beside Na I 466.986587": (
        ("demo", "Na", 1, 466.9866867421693),  # air_to_vacuum(466.856)
        r"database_line: nm, 466.9866867421693, to 3 decimals \(an air wavelength, 466.856, converted\), stands for "
        r"any wavelength within 0.0006 nm of it, and two lines of Na 1 lie there: 466.986587 nm \(0.0001 nm away\) "
        r"and 466.986387 nm \(0.0003 nm away\), either of which it may mean",
    ),
    "Mg I 285.213 in air, converted to vacuum": (("demo", "Mg", 1, 285.2968039537762), ("285.296414", None)),
    "the stage as a roman numeral": (("demo", "Si", "I", 288.242228), NO_ION.format("'Si'", "'I'")),
    "the stage as text": (("demo", "Si", "1", 288.242228), NO_ION.format("'Si'", "'1'")),
    "the element in lower case": (("demo", "si", 1, 288.242228), NO_ION.format("'si'", "1")),
    "a wavelength in Angstrom": (  # before: "Is nm in air; in vacuum it is 2883.213 nm (air_to_vacuum)?"
        ("demo", "Si", 1, 2882.42),
        r"database_line: the line file has no line of Si 1 within 0.01 nm of nm, 2882.42: the nearest are 941.608861 "
        r"nm and 868.246410 nm \(vacuum\). Is nm in Angstrom\? nm / 10, 288.242 nm, lies 0.0002 nm from the line at "
        r"288.242228 nm. Give the line's vacuum wavelength in nm, to 0.01 nm$",
    ),
    "a wavelength in Angstrom, in air": (
        ("demo", "Mg", 2, 2790.8),
        r"\(vacuum\). Is nm in Angstrom\? nm / 10 read as air, 279.1623 nm, lies 0.0023 nm from the line at 279.160002 "
        r"nm. Give",
    ),
}


@pytest.mark.parametrize("case", CASES)
def test_database_line_gives_the_line_or_names_the_mistake(demo_db, other_databases, case):
    (database, element, stage, nm), expected = CASES[case]
    if database != "demo":
        dbfixture.use_database(other_databases[database])
    if "multipliers" in case:  # multipliers a user set: they move A_ki, not the lines the rows hold
        _corvane.set_aki_multipliers({"Si I": [0.5] * len(SI_I)})
        _corvane.set_stark_multipliers({"Si I": [2.0] * len(SI_I)})
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        if isinstance(expected, str):
            with pytest.raises(ValueError, match=expected):
                database_line(ROWS, element, stage, nm)
        else:
            wavelength, truth, *warned = expected
            with contextlib.ExitStack() as stack:  # the warning named, or none
                stack.enter_context(pytest.warns(UserWarning, match=warned[0]) if warned else warnings.catch_warnings())
                warnings.simplefilter("always" if warned else "error")
                row, index = database_line(ROWS, element, stage, nm)
            ion = [r for r in ROWS if (r["element"], r["sp_num"]) == (element, str(stage))]
            assert row is ion[index] and row["ritz_wl_vac(nm)"] == wavelength
            assert truth is None or index == truth
            loaded = _corvane.get_aki_values()[f"{element} {'I' * stage}"][index]  # the module's line at index
            assert loaded == float(row["Aki(s^-1)"]) * (0.5 if "multipliers" in case else 1.0)
    assert printed.getvalue() == ""
