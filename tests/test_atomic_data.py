"""Atomic data and settings: database loading and its console report,
malformed database files, which tables survive a failed load, the per-line
multipliers, the two settings, and the Python exception types and texts."""

import math
import os
import struct
import subprocess
import sys

import numpy as np
import pytest

import _corvane
import dbfixture

LINE_COLUMNS = dbfixture.LINE_COLUMNS

# (element, sp_num, wavelength, Aki, Acc): rows of one ion scattered through
# the file, stages I..VI of Fe, "Ag I" before "Al I", and a one-line ion.
LINE_ROWS = [
    ("Fe", 2, 259.94, "2.2e8", "0.1"),
    ("Ca", 2, 393.47, "1.47e8", "0.03"),
    ("Fe", 1, 371.99, "1.62e7", "0.25"),
    ("Ca", 2, 396.96, "1.4e8", "0.03"),
    ("Fe", 6, 120.1, "3.3e9", "0.5"),
    ("Al", 1, 396.15, "9.85e7", "0.03"),
    ("Fe", 3, 210.3, "1.1e9", "0.25"),
    ("Ag", 1, 328.16, "1.47e8", "0.1"),
    ("Fe", 5, 150.2, "2.0e9", "0.5"),
    ("Ca", 2, 849.8, "1.11e6", "0.1"),
    ("Fe", 4, 180.4, "1.9e9", "0.5"),
    ("Fe", 1, 385.99, "9.69e6", "0.1"),
    ("Ca", 1, 422.67, "0.1", "0.03"),  # "0.1" is misrounded by naive parsing
]
IONS = {
    "Fe I": 2,
    "Fe II": 1,
    "Fe III": 1,
    "Fe IV": 1,
    "Fe V": 1,
    "Fe VI": 1,
    "Ca I": 1,
    "Ca II": 3,
    "Al I": 1,
    "Ag I": 1,
}
IE_ROWS = [("Ca I", "6.113"), ("Ca II", "11.872"), ("Fe I", "7.902"), ("Ca I", "6.11316")]
LEVEL_ROWS = [("Ca I", "1", "0"), ("Ca I", "3", "1.8858"), ("Ca II", "2", "0"), ("Fe I", "9", "0")]

ROMAN = ["", "I", "II", "III", "IV", "V", "VI"]


def lines_text(rows=LINE_ROWS):
    out = [",".join(LINE_COLUMNS)]
    for el, sp, wl, aki, acc in rows:
        out.append(f"{el},{sp},{wl},{aki},0,3.1,2,4,1e16,-1.2,0.3,0,0,0,0,{acc}")
    return "\n".join(out) + "\n"


def ie_text(rows=IE_ROWS):
    return "Sp. Name,Ionization Energy (b) (eV)\n" + "".join(f"{n},{v}\n" for n, v in rows)


def levels_text(rows=LEVEL_ROWS):
    return "Sp. Name,g,Level (eV)\n" + "".join(f"{n},{g},{e}\n" for n, g, e in rows)


FILES = {
    "lines": "lines_processed_all.csv",
    "ie": "ionization_energies_processed.csv",
    "levels": "levels_processed.csv",
}


def write_db(directory, lines=None, ie=None, levels=None):
    """Write the three files byte for byte (None = the default table; bytes as they are)."""
    os.makedirs(directory, exist_ok=True)
    contents = {
        "lines": lines if lines is not None else lines_text(),
        "ie": ie if ie is not None else ie_text(),
        "levels": levels if levels is not None else levels_text(),
    }
    for key, content in contents.items():
        with open(os.path.join(directory, FILES[key]), "wb") as f:
            f.write(content if isinstance(content, bytes) else content.encode("utf-8"))
    return str(directory)


def expected_per_ion(rows, column):
    """Per-ion values of one column in file order, parsed by Python (correctly rounded)."""
    out = {}
    for el, sp, _wl, aki, acc in rows:
        out.setdefault(f"{el} {ROMAN[sp]}", []).append(float({"aki": aki, "acc": acc}[column]))
    return out


def bits(values):
    return [struct.pack("<d", v) for v in values]


@pytest.fixture
def db(tmp_path):
    """The test database loaded quietly."""
    directory = write_db(tmp_path / "db")
    _corvane.set_database_path(directory)
    _corvane.load_databases(0)
    return directory


# ---------------------------------------------------------------------------
# Fresh process
# ---------------------------------------------------------------------------


def test_fresh_process_state():
    code = r"""
import _corvane as c
assert c.get_database_path() == "databases"
assert c.get_accuracy() == 1e-05 and c.get_fine_samples_per_fwhm() == 5.0
assert c.get_aki_values() == {} and c.get_aki_accuracies() == {}
assert c.get_stark_multipliers() == {}
c.reset_aki(); c.reset_stark()
c.set_aki_multipliers({}); c.set_stark_multipliers({})
for fn in (c.set_aki_multipliers, c.set_stark_multipliers):
    try:
        fn({"Fe I": [1.0]})
    except RuntimeError as e:
        print(e)
try:
    c.calculate_partition_function("Ca I", 10000.0)
except IndexError as e:
    print(type(e).__name__, e)
"""
    env = dict(os.environ, PYTHONPATH=os.path.dirname(_corvane.__file__))
    out = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, env=env, cwd=os.path.dirname(__file__), check=True
    )
    assert out.stdout == (
        "set_aki_multipliers: unknown ion 'Fe I'\n"
        "set_stark_multipliers: unknown ion 'Fe I'\n"
        "IndexError calculate_partition_function: there is no ion 'Ca I': no database is loaded; "
        "call load_databases() first\n"
    )
    assert out.stderr == ""


# ---------------------------------------------------------------------------
# Loading and the console report
# ---------------------------------------------------------------------------


def report(directory, per_ion=False):
    text = f"Loading databases from: {directory}\n\u2713 Databases loaded successfully!\n"
    if per_ion:
        for ion in sorted(IONS):
            text += f"  {ion}: {IONS[ion]} lines\n"
    text += (
        f"  Lines: {sum(IONS.values())} lines across {len(IONS)} ions\n"
        f"  Ionization energies: 3 entries\n"
        f"  Levels: 3 ions\n"
    )
    return text.encode()


def test_report_verbosity_2_then_loaded_is_silent(tmp_path, capfdbinary):
    directory = write_db(tmp_path)
    _corvane.set_database_path(directory)
    _corvane.load_databases(verbose=2)
    out, err = capfdbinary.readouterr()
    assert out == report(directory, per_ion=True)
    assert b"\xe2\x9c\x93 Databases" in out  # U+2713 in UTF-8
    assert out.index(b"  Ag I:") < out.index(b"  Al I:")
    assert out.index(b"  Fe IV:") < out.index(b"  Fe V:") < out.index(b"  Fe VI:")
    assert b"  Fe II: 1 lines\n" in out
    assert err == b""
    _corvane.load_databases(2)  # loaded: nothing is read or printed
    assert capfdbinary.readouterr() == (b"", b"")


@pytest.mark.parametrize("verbose, expected", [(1, "report"), (0, ""), (-5, "")])
def test_report_by_verbosity(tmp_path, capfdbinary, verbose, expected):
    directory = write_db(tmp_path)
    _corvane.set_database_path(directory)
    _corvane.load_databases(verbose)
    out, err = capfdbinary.readouterr()
    assert out == (report(directory) if expected else b"")
    assert err == b""


def test_default_verbosity_and_reload(tmp_path, capfdbinary):
    directory = write_db(tmp_path)
    _corvane.set_database_path(directory)
    _corvane.load_databases()
    assert capfdbinary.readouterr().out == report(directory)
    _corvane.reload_databases()  # reads again although loaded, always at verbosity 1
    assert capfdbinary.readouterr().out == report(directory)


def test_set_database_path_keeps_tables_until_next_load(db, tmp_path, capfdbinary):
    before = _corvane.get_aki_values()
    other = write_db(tmp_path / "other", lines=lines_text(LINE_ROWS[:2]))
    _corvane.set_database_path(other)
    assert _corvane.get_database_path() == other
    assert _corvane.get_aki_values() == before
    _corvane.load_databases(0)
    assert _corvane.get_aki_values() == expected_per_ion(LINE_ROWS[:2], "aki")


@pytest.mark.parametrize(
    "path, shown", [("", "/lines_processed_all.csv"), ("no/such/dir/", "no/such/dir//lines_processed_all.csv")]
)
def test_path_is_concatenated_unchanged(capfdbinary, path, shown):
    _corvane.set_database_path(path)
    assert _corvane.get_database_path() == path
    with pytest.raises(RuntimeError) as info:
        _corvane.load_databases(1)
    text = f'Can not open file "{shown}" because "No such file or directory".'
    assert str(info.value) == text
    out, err = capfdbinary.readouterr()
    assert out == f"Loading databases from: {path}\n".encode()
    assert err == f"\u274c Error loading databases: {text}\n".encode()
    assert err.startswith(b"\xe2\x9d\x8c ")  # U+274C in UTF-8


def test_values_are_the_files_correctly_rounded(db):
    assert _corvane.get_aki_values() == expected_per_ion(LINE_ROWS, "aki")
    assert _corvane.get_aki_accuracies() == expected_per_ion(LINE_ROWS, "acc")
    assert _corvane.get_aki_values()["Ca I"] == [0.1]
    stark = _corvane.get_stark_multipliers()
    assert {ion: len(v) for ion, v in stark.items()} == IONS
    assert all(v == [1.0] * len(v) for v in stark.values())


# ---------------------------------------------------------------------------
# Malformed files: the documented outcome of each
# ---------------------------------------------------------------------------

GOOD = lines_text()
HEADER, FIRST = GOOD.split("\n")[:2]
ROWS = GOOD.split("\n", 1)[1]


def replace_cell(column, text, row=0):
    """Lines file whose data row `row` has `text` in `column`."""
    rows = ROWS.rstrip("\n").split("\n")
    cells = rows[row].split(",")
    cells[LINE_COLUMNS.index(column)] = text
    rows[row] = ",".join(cells)
    return HEADER + "\n" + "\n".join(rows) + "\n"


# The loader's own refusals begin with the name of the function called; the
# CSV reader's own errors (header, columns, integers) keep their texts.
LOADER = "load_databases: "


def num_error(content, column, line, problem="is not a decimal number"):
    return LOADER + f'The number "{content}" {problem} in column "{column}" in file "{{lines}}" in line "{line}".'


LOADS = [
    ("CRLF line ends", GOOD.replace("\n", "\r\n")),
    ("no final line end", GOOD.rstrip("\n")),
    ("CRLF without final line end", GOOD.replace("\n", "\r\n").rstrip("\r\n")),
    ("byte-order mark", "\ufeff" + GOOD),
    ("columns reordered, extra columns", None),
    ("blanks and tabs around cells", GOOD.replace(",", " ,\t")),
    ("underflowing number is zero", replace_cell("electron a2", "1e-9999999999")),
    ("empty numeric cells are zero", replace_cell("electron b1", "")),
    # N (cm-3) of 0 (empty, 0 or -0): a line without Stark data.  N < 0: VALUE_FAILS.
    ("empty reference density", replace_cell("N (cm-3)", "")),
    ("reference density 0", replace_cell("N (cm-3)", "0", row=7)),
    ("reference density -0", replace_cell("N (cm-3)", "-0.0")),
    ("negative reference density below the smallest double", replace_cell("N (cm-3)", "-1e-400")),
]


def reordered():
    cols = list(reversed(LINE_COLUMNS)) + ["comment"]
    out = [",".join(cols)]
    for line in ROWS.rstrip("\n").split("\n"):
        cells = dict(zip(LINE_COLUMNS, line.split(",")))
        cells["comment"] = "x"
        out.append(",".join(cells[c] for c in cols))
    return "\n".join(out) + "\n"


@pytest.mark.parametrize("name, content", LOADS, ids=[c[0] for c in LOADS])
def test_files_that_load(tmp_path, name, content):
    if content is None:
        content = reordered()
    directory = write_db(tmp_path, lines=content)
    _corvane.set_database_path(directory)
    _corvane.load_databases(0)
    assert _corvane.get_aki_values() == expected_per_ion(LINE_ROWS, "aki")
    assert _corvane.get_aki_accuracies() == expected_per_ion(LINE_ROWS, "acc")


def test_files_without_final_line_end_load_whatever_the_memory_holds(tmp_path):
    # glibc fills new allocations with 0x0a ("\n") under MALLOC_PERTURB_=245: the
    # reader's buffer then holds line ends behind the data of a small file.
    directory = write_db(
        tmp_path, lines=GOOD.rstrip("\n"), ie=ie_text().rstrip("\n"), levels=levels_text().rstrip("\n")
    )
    code = f"""
import _corvane as c
c.set_database_path({directory!r})
c.load_databases(0)
print(sorted((k, v) for k, v in c.get_aki_values().items()))
print(c.calculate_partition_function("Ca I", 8000.0))
"""
    outputs = []
    for perturb in ("", "245"):
        env = dict(os.environ, MALLOC_PERTURB_=perturb, PYTHONPATH=os.path.dirname(_corvane.__file__))
        run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)
        assert run.stderr == "" and run.returncode == 0
        outputs.append(run.stdout)
    assert outputs[0] == outputs[1]
    assert outputs[0].split("\n")[0] == str(sorted(expected_per_ion(LINE_ROWS, "aki").items()))


FAILS = [
    ("empty file", "", 'Header missing in file "{lines}".'),
    ("missing column", GOOD.replace(",Acc\n", "\n", 1), 'Missing column "Acc" in header of file "{lines}".'),
    (
        "repeated column",
        GOOD.replace(",Acc\n", ",Acc,Acc\n", 1),
        'Duplicated column "Acc" in header of file "{lines}".',
    ),
    (
        "too few cells",
        replace_cell("Acc", "0.1").replace(",0.1\n", "\n", 1),
        'Too few columns in line 2 in file "{lines}".',
    ),
    ("too many cells", replace_cell("Acc", "0.1,7"), 'Too many columns in line 2 in file "{lines}".'),
    ("decimal comma", replace_cell("Aki(s^-1)", "1,5"), 'Too many columns in line 2 in file "{lines}".'),
    (
        "blank line between rows",
        HEADER + "\n" + FIRST + "\n\n" + ROWS.split("\n", 1)[1],
        'Too few columns in line 3 in file "{lines}".',
    ),
    ("blank line at the end", GOOD + "\n", f'Too few columns in line {len(LINE_ROWS) + 2} in file "{{lines}}".'),
    ("sign only", replace_cell("Aki(s^-1)", "-"), num_error("-", "Aki(s^-1)", 2)),
    ("point only", replace_cell("Ei(eV)", ".", row=3), num_error(".", "Ei(eV)", 5)),
    ("exponent without digits", replace_cell("Acc", "1e"), num_error("1e", "Acc", 2)),
    ("nan", replace_cell("g_k", "nan"), num_error("nan", "g_k", 2)),
    ("inf", replace_cell("g_k", "-inf"), num_error("-inf", "g_k", 2)),
    (
        "overflowing number",
        replace_cell("ritz_wl_vac(nm)", "1e400"),
        num_error("1e400", "ritz_wl_vac(nm)", 2, "is out of the range of a double"),
    ),
    (
        "negative spectrum number",
        replace_cell("sp_num", "-1"),
        'The integer "-1" must be positive or 0 in column "sp_num" in file "{lines}" in line "2".',
    ),
    (
        "spectrum number beyond 32 bits",
        replace_cell("sp_num", "2147483648"),
        'The integer "2147483648" overflows in column "sp_num" in file "{lines}" in line "2".',
    ),
    (
        "fractional spectrum number",
        replace_cell("sp_num", "1.0"),
        'The integer "1.0" contains an invalid digit in column "sp_num" in file "{lines}" in line "2".',
    ),
]


@pytest.mark.parametrize("name, content, error", FAILS, ids=[c[0] for c in FAILS])
def test_files_that_fail(db, tmp_path, capfdbinary, name, content, error):
    before = _corvane.get_aki_values()
    directory = write_db(tmp_path / "bad", lines=content)
    _corvane.set_database_path(directory)
    capfdbinary.readouterr()
    with pytest.raises(RuntimeError) as info:
        _corvane.load_databases(0)
    text = error.format(lines=os.path.join(directory, FILES["lines"]))
    assert str(info.value) == text
    assert capfdbinary.readouterr() == (b"", f"\u274c Error loading databases: {text}\n".encode())
    # A failure in the line database leaves every table as it was.
    assert _corvane.get_aki_values() == before


def in_file(key, text):
    """The default file `key` with `text` in place of the first data row's first cell."""
    default = {"lines": lines_text(), "ie": ie_text(), "levels": levels_text()}[key].encode()
    header, first, rest = default.split(b"\n", 2)
    return header + b"\n" + text + first[first.index(b",") :] + b"\n" + rest


def cell_error(key, column, what):
    return LOADER + what + ' in column "' + column + '" in file "{path}" in line "2".'


CR_TEXT = LOADER + (
    'Line {line} of file "{path}" holds a carriage return (CR) not followed by a line feed (LF): lines must '
    "end in LF or CR LF, not in CR alone."
)

# (id, file, its bytes, error text with {path})
READER_FAILS = [
    (
        "element not UTF-8",
        "lines",
        in_file("lines", b"F\xffe"),
        cell_error("lines", "element", 'The text "F\\xFFe" is not valid UTF-8 (byte 0xFF at position 1)'),
    ),
    (
        "ion name cut inside a character",
        "ie",
        in_file("ie", b"Ca I\xc3"),
        cell_error("ie", "Sp. Name", 'The text "Ca I\\xC3" is not valid UTF-8 (byte 0xC3 at position 4)'),
    ),
    (
        "overlong encoding",
        "levels",
        in_file("levels", b"Ca\xc0\xa0I"),
        cell_error("levels", "Sp. Name", 'The text "Ca\\xC0\\xA0I" is not valid UTF-8 (byte 0xC0 at position 2)'),
    ),
    (
        "quoted element",
        "lines",
        in_file("lines", b'"Fe"'),
        cell_error(
            "lines",
            "element",
            'The text ""Fe"" holds a double quote, but the database format has no quoting: '
            "write the cell without quotes",
        ),
    ),
    (
        "quoted ion name",
        "ie",
        in_file("ie", b'"Ca I"'),
        cell_error(
            "ie",
            "Sp. Name",
            'The text ""Ca I"" holds a double quote, but the database format has no '
            "quoting: write the cell without quotes",
        ),
    ),
    (
        "quote inside a name",
        "levels",
        in_file("levels", b'Ca" I'),
        cell_error(
            "levels",
            "Sp. Name",
            'The text "Ca" I" holds a double quote, but the database format has no '
            "quoting: write the cell without quotes",
        ),
    ),
    (
        "spectrum number above 119",
        "lines",
        replace_cell("sp_num", "120").encode(),
        cell_error(
            "lines", "sp_num", 'The spectrum number "120" is above 119, the highest of any element (fully ionised Og)'
        ),
    ),
    (
        "spectrum number near 2^31",
        "lines",
        replace_cell("sp_num", "2147483647").encode(),
        cell_error(
            "lines",
            "sp_num",
            'The spectrum number "2147483647" is above 119, the highest of any element (fully ionised Og)',
        ),
    ),
    (
        "number not UTF-8",
        "lines",
        replace_cell("Aki(s^-1)", "1").encode().replace(b",1,", b",1\xfe,", 1),
        cell_error("lines", "Aki(s^-1)", 'The number "1\\xFE" is not a decimal number'),
    ),
    (
        "long number cut between characters",
        "lines",
        replace_cell("Aki(s^-1)", "1" * 62 + "\u00e9").encode(),
        cell_error("lines", "Aki(s^-1)", 'The number "' + "1" * 62 + '" is not a decimal number'),
    ),
    (
        "spectrum number with a letter",
        "lines",
        replace_cell("sp_num", "2\u00e9").encode(),
        'The integer "2\u00e9" contains an invalid digit in column "sp_num" in file "{path}" in line "2".',
    ),
    ("lines end in CR", "lines", lines_text().replace("\n", "\r").encode(), CR_TEXT.replace("{line}", "1")),
    ("ion lines end in CR", "ie", ie_text().replace("\n", "\r").encode(), CR_TEXT.replace("{line}", "1")),
    (
        "one level line ends in CR",
        "levels",
        ("\n".join(levels_text().split("\n")[:3]) + "\r" + "\n".join(levels_text().split("\n")[3:])).encode(),
        CR_TEXT.replace("{line}", "3"),
    ),
]


# Values no physical database holds, refused where they are read: a
# statistical weight (of a level or of either level of a line) < 0, a level
# energy < 0, an ionisation energy <= 0 and a line's Stark reference density
# N < 0 (N = 0 marks a line without Stark data).  The grammar already refuses NaN and
# infinities.
WEIGHT = "is negative, but a statistical weight must be >= 0"
LEVEL = "is negative, but a level energy must be >= 0 (in eV above the ground level)"
ENERGY = "is not > 0, but an ionisation energy must be > 0 (in eV)"
DENSITY = (
    "is negative, but the electron density at which a line's Stark coefficients hold must be >= 0 "
    "(in cm^-3; 0 or empty for a line without Stark data)"
)
IE_COLUMN = "Ionization Energy (b) (eV)"
EMPTY = " (an empty cell reads as 0)"


def value_error(column, text, rule, line=2, note=""):
    return LOADER + f'The number "{text}"{note} {rule} in column "{column}" in file "{{path}}" in line "{line}".'


def ie_rows(value):
    return ie_text(IE_ROWS[:1] + [("Ca II", value)] + IE_ROWS[2:]).encode()


VALUE_FAILS = [
    (
        "negative level weight",
        "levels",
        levels_text(LEVEL_ROWS[:2] + [("Ca II", "-2", "0")] + LEVEL_ROWS[3:]).encode(),
        value_error("g", "-2", WEIGHT, line=4),
    ),
    (
        "negative level energy",
        "levels",
        levels_text(LEVEL_ROWS[:3] + [("Ca II", "4", "-1e300")] + LEVEL_ROWS[3:]).encode(),
        value_error("Level (eV)", "-1e300", LEVEL, line=5),
    ),
    (
        "slightly negative ground level",
        "levels",
        levels_text([("Ca I", "1", "-1e-9")] + LEVEL_ROWS[1:]).encode(),
        value_error("Level (eV)", "-1e-9", LEVEL),
    ),
    ("negative lower weight", "lines", replace_cell("g_i", "-1", row=4).encode(), value_error("g_i", "-1", WEIGHT, 6)),
    ("negative upper weight", "lines", replace_cell("g_k", "-0.5").encode(), value_error("g_k", "-0.5", WEIGHT)),
    ("zero ionisation energy", "ie", ie_rows("0"), value_error(IE_COLUMN, "0", ENERGY, 3)),
    ("negative ionisation energy", "ie", ie_rows("-11.872"), value_error(IE_COLUMN, "-11.872", ENERGY, 3)),
    ("ionisation energy -0", "ie", ie_rows("-0.0"), value_error(IE_COLUMN, "-0.0", ENERGY, 3)),
    ("empty ionisation energy", "ie", ie_rows(""), value_error(IE_COLUMN, "", ENERGY, 3, EMPTY)),
    (
        "ionisation energy below the smallest double",
        "ie",
        ie_rows("1e-400"),
        value_error(IE_COLUMN, "1e-400", ENERGY, 3, " (it reads as 0)"),
    ),
    (
        "negative reference density",
        "lines",
        replace_cell("N (cm-3)", "-1e16").encode(),
        value_error("N (cm-3)", "-1e16", DENSITY),
    ),
    (
        "small negative reference density",
        "lines",
        replace_cell("N (cm-3)", "-3e-300", row=7).encode(),
        value_error("N (cm-3)", "-3e-300", DENSITY, 9),
    ),
    (
        "a malformed cell goes first",
        "lines",
        replace_cell("N (cm-3)", "-1").replace("0,3.1,2,4,-1,", "0,3.1,2,4,-1,x", 1).encode(),
        value_error("electron a0", "x-1.2", "is not a decimal number"),
    ),
]


@pytest.mark.parametrize(
    "name, key, content, error", READER_FAILS + VALUE_FAILS, ids=[c[0] for c in READER_FAILS + VALUE_FAILS]
)
def test_reader_errors_name_file_line_and_cell(db, tmp_path, capfdbinary, name, key, content, error):
    before = (_corvane.get_aki_values(), _corvane.calculate_partition_function("Ca I", 8000.0))
    directory = write_db(tmp_path / "bad", **{key: content})
    _corvane.set_database_path(directory)
    capfdbinary.readouterr()
    with pytest.raises(RuntimeError) as info:
        _corvane.load_databases(0)
    text = error.format(path=os.path.join(directory, FILES[key]))
    assert str(info.value) == text
    assert capfdbinary.readouterr() == (b"", f"\u274c Error loading databases: {text}\n".encode())
    assert (_corvane.get_aki_values(), _corvane.calculate_partition_function("Ca I", 8000.0)) == before


def test_reload_names_itself(db, tmp_path, capfdbinary):
    """reload_databases' own refusals begin with its name."""
    directory = write_db(tmp_path / "bad", ie=ie_rows("0"))
    _corvane.set_database_path(directory)
    capfdbinary.readouterr()
    with pytest.raises(RuntimeError) as info:
        _corvane.reload_databases()
    text = value_error(IE_COLUMN, "0", ENERGY, 3).replace(LOADER, "reload_databases: ", 1)
    text = text.format(path=os.path.join(directory, FILES["ie"]))
    assert str(info.value) == text
    assert capfdbinary.readouterr().err == f"\u274c Error loading databases: {text}\n".encode()


def test_level_energy_minus_zero_loads(tmp_path):
    """-0 reads as 0: a ground level written "-0" loads."""
    expected = partition(write_db(tmp_path / "plain"))
    rows = [("Ca I", "1", "-0")] + LEVEL_ROWS[1:]
    assert partition(write_db(tmp_path / "minus", levels=levels_text(rows))).hex() == expected.hex()


def test_weights_of_zero_load_and_add_nothing(tmp_path):
    """A level or line with g = 0 (or -0) is valid: it adds nothing to a partition function."""
    expected = partition(write_db(tmp_path / "plain"))
    rows = LEVEL_ROWS[:2] + [("Ca I", "0", "0.5"), ("Ca I", "-0", "1.0")] + LEVEL_ROWS[2:]
    lines = GOOD.replace(",0,3.1,2,4,", ",0,3.1,-0,0,", 1)  # g_i -0, g_k 0 on the first line
    directory = write_db(tmp_path / "zeros", lines=lines, levels=levels_text(rows))
    assert partition(directory).hex() == expected.hex()
    assert _corvane.get_aki_values() == expected_per_ion(LINE_ROWS, "aki")


@pytest.mark.parametrize("odd", ["", "x"])
def test_long_non_ascii_path_gives_a_readable_error(tmp_path, odd):
    # The reader keeps 255 bytes of a file name: the cut falls between characters.
    _corvane.set_database_path(str(tmp_path / (odd + "\u00e9" * 130)))
    with pytest.raises(RuntimeError, match='^Can not open file ".*\u00e9" because "File name too long".$'):
        _corvane.load_databases(0)


def test_utf8_names_load_and_read_back(tmp_path):
    rows = [("Fé", 1, 300.0, "1e7", "0.1"), ("Ca", 119, 301.0, "2e7", "0.1")]
    directory = write_db(
        tmp_path, lines=lines_text(rows), ie=ie_text([("Fé I", "7.9")]), levels=levels_text([("Fé I", "1", "0")])
    )
    _corvane.set_database_path(directory)
    _corvane.load_databases(0)
    assert _corvane.get_aki_values() == {"Fé I": [1e7], "Ca CXIX": [2e7]}
    assert _corvane.get_stark_multipliers() == {"Fé I": [1.0], "Ca CXIX": [1.0]}
    assert _corvane.calculate_partition_function("Fé I", 5000.0) == 1.0


def test_no_input_hangs_on_huge_cells(tmp_path):
    huge = "1" * 5_000_000
    content = replace_cell("Aki(s^-1)", "0." + "0" * 3_000_000 + "1e-9999999999")
    content = content.replace(FIRST.split(",")[2], huge + "e-4999990", 1)
    directory = write_db(tmp_path, lines=content)
    _corvane.set_database_path(directory)
    _corvane.load_databases(0)
    values = _corvane.get_aki_values()
    assert values[f"{LINE_ROWS[0][0]} {ROMAN[LINE_ROWS[0][1]]}"][0] == 0.0


# ---------------------------------------------------------------------------
# A failed load changes nothing
# ---------------------------------------------------------------------------

# Two level and ionisation tables for "Ca I" whose partition functions differ:
# old levels 1 + 3 exp(-1 eV/kT) below the old limit; the new limit (0.5 eV)
# cuts the old levels after the ground level; the new levels give 5.
OLD_LEVELS = levels_text([("Ca I", "1", "0"), ("Ca I", "3", "1.0")])
NEW_LEVELS = levels_text([("Ca I", "5", "0")])
OLD_IE = ie_text([("Ca I", "6.1")])
NEW_IE = ie_text([("Ca I", "0.5")])
NEW_LINES = lines_text(LINE_ROWS[:3])
BROKEN = "Sp. Name,g\n"  # lacks a column of either file


def partition(directory):
    _corvane.set_database_path(directory)
    _corvane.load_databases(0)
    return _corvane.calculate_partition_function("Ca I", 8000.0)


@pytest.mark.parametrize("broken", ["lines", "ie", "levels"])
def test_a_failed_load_changes_no_table(tmp_path, capfdbinary, broken):
    new_ie = partition(write_db(tmp_path / "ref", ie=NEW_IE, levels=OLD_LEVELS))
    old = partition(write_db(tmp_path / "old", ie=OLD_IE, levels=OLD_LEVELS))  # the state before
    assert old != new_ie
    files = {"lines": NEW_LINES, "ie": NEW_IE, "levels": NEW_LEVELS}
    files[broken] = BROKEN
    _corvane.set_database_path(write_db(tmp_path / "new", **files))
    with pytest.raises(RuntimeError, match="^Missing column "):
        _corvane.load_databases(0)
    # Lines, their backup, ionisation energies and levels are all the old ones.
    assert _corvane.get_aki_values() == expected_per_ion(LINE_ROWS, "aki")
    _corvane.set_aki_multipliers({"Fe II": [3.0]})
    _corvane.reset_aki()
    assert _corvane.get_aki_values() == expected_per_ion(LINE_ROWS, "aki")
    assert _corvane.calculate_partition_function("Ca I", 8000.0) == old
    # Still not loaded: the next call reads all three files again, and the
    # console report is the specified one.
    capfdbinary.readouterr()
    with pytest.raises(RuntimeError):
        _corvane.load_databases(1)
    out, err = capfdbinary.readouterr()
    assert out == f"Loading databases from: {tmp_path / 'new'}\n".encode()
    assert err.startswith(b"\xe2\x9d\x8c Error loading databases: Missing column ")
    assert err.count(b"\n") == 1


def test_a_broken_third_file_leaves_the_old_spectrum_bit_for_bit(tmp_path):
    import dbfixture

    old_dir = dbfixture.write_database(tmp_path / "old")
    new_dir = dbfixture.write_database(tmp_path / "new", seed=11)
    with open(os.path.join(new_dir, FILES["levels"]), "a") as f:
        f.write("Ca I,1\n")  # a row with too few cells at the end of the third file
    model = _corvane.LTEModel({"Ca": 0.6, "Na": 0.4}, 9000.0, 1e23, 1e-3)
    instrument = _corvane.GenericSpectrometer(0.02, 0.005)
    wl = np.linspace(380.0, 440.0, 3001)
    _corvane.set_database_path(old_dir)
    _corvane.load_databases(0)
    before = instrument.calculate_spectrum(wl, model)
    assert before.max() > 0
    _corvane.set_database_path(new_dir)
    with pytest.raises(RuntimeError, match="^Too few columns in line "):
        _corvane.load_databases(0)
    after = instrument.calculate_spectrum(wl, model)
    assert after.tobytes() == before.tobytes()


# ---------------------------------------------------------------------------
# Multipliers
# ---------------------------------------------------------------------------


def test_aki_multipliers_compound_and_reset_bit_for_bit(db):
    loaded = _corvane.get_aki_values()
    _corvane.set_aki_multipliers({"Ca II": [2.0, 2.0, 2.0]})
    _corvane.set_aki_multipliers({"Ca II": np.array([2.0, 2.0, 2.0])})
    _corvane.set_aki_multipliers({"Fe I": (1.0, 1.0)})
    now = _corvane.get_aki_values()
    assert now["Ca II"] == [4.0 * a for a in loaded["Ca II"]]
    assert bits(now["Fe I"]) == bits(loaded["Fe I"])
    assert {k: v for k, v in now.items() if k != "Ca II"} == {k: v for k, v in loaded.items() if k != "Ca II"}
    _corvane.set_stark_multipliers({"Ca II": [0.5, 0.5, 0.5]})
    _corvane.reset_aki()
    assert all(bits(_corvane.get_aki_values()[ion]) == bits(loaded[ion]) for ion in loaded)
    assert _corvane.get_stark_multipliers()["Ca II"] == [0.5, 0.5, 0.5]  # untouched by reset_aki
    assert _corvane.get_aki_accuracies() == expected_per_ion(LINE_ROWS, "acc")


def test_stark_multipliers_are_absolute(db):
    loaded = _corvane.get_aki_values()
    _corvane.set_stark_multipliers({"Ca II": [0.5, 0.25, 2.0], "Fe I": [3.0, 4.0]})
    _corvane.set_stark_multipliers({"Ca II": [0.5, 0.5, 0.5]})
    stark = _corvane.get_stark_multipliers()
    assert stark["Ca II"] == [0.5, 0.5, 0.5]
    assert stark["Fe I"] == [3.0, 4.0]
    assert _corvane.get_aki_values() == loaded
    _corvane.set_aki_multipliers({"Ca I": [5.0]})
    _corvane.reset_stark()
    assert all(v == [1.0] * len(v) for v in _corvane.get_stark_multipliers().values())
    assert _corvane.get_aki_values()["Ca I"] == [0.5]  # untouched by reset_stark


def test_unchecked_factors_are_stored(db):
    _corvane.set_aki_multipliers({"Fe I": [math.nan, -1.0], "Ca I": [0.0]})
    _corvane.set_stark_multipliers({"Al I": [math.inf]})
    values = _corvane.get_aki_values()
    assert math.isnan(values["Fe I"][0]) and values["Fe I"][1] == -9.69e6
    assert values["Ca I"] == [0.0]
    assert _corvane.get_stark_multipliers()["Al I"] == [math.inf]


def test_reload_discards_multipliers(db, capfdbinary):
    _corvane.set_aki_multipliers({"Ca II": [2.0, 3.0, 4.0]})
    _corvane.set_stark_multipliers({"Ca II": [2.0, 3.0, 4.0]})
    _corvane.reload_databases()
    assert capfdbinary.readouterr().out == report(db)
    assert _corvane.get_aki_values() == expected_per_ion(LINE_ROWS, "aki")
    assert _corvane.get_stark_multipliers()["Ca II"] == [1.0, 1.0, 1.0]


@pytest.mark.parametrize("name", ["aki", "stark"])
@pytest.mark.parametrize(
    "entries, error",
    [
        ({"Fe VII": [1.0]}, "{fn}: unknown ion 'Fe VII'"),
        ({"ca ii": [1.0, 1.0, 1.0]}, "{fn}: unknown ion 'ca ii'"),
        ({"Ca  II": [1.0, 1.0, 1.0]}, "{fn}: unknown ion 'Ca  II'"),
        ({"Ca II": [2.0, 2.0]}, "{fn}: expected 3 factors for 'Ca II', got 2"),
        ({"Ca II": []}, "{fn}: expected 3 factors for 'Ca II', got 0"),
        # A failing entry among valid ones: nothing changes, whatever the order.
        (
            {"Fe I": [2.0, 2.0], "Al I": [2.0], "Ca II": [2.0] * 4, "Ag I": [2.0]},
            "{fn}: expected 3 factors for 'Ca II', got 4",
        ),
        ({"Ag I": [2.0], "Fe I": [2.0, 2.0], "Fe IX": [], "Al I": [2.0]}, "{fn}: unknown ion 'Fe IX'"),
    ],
)
def test_multiplier_errors_change_nothing(db, name, entries, error):
    setter = getattr(_corvane, f"set_{name}_multipliers")
    before = (_corvane.get_aki_values(), _corvane.get_stark_multipliers())
    with pytest.raises(RuntimeError) as info:
        setter(entries)
    assert str(info.value) == error.format(fn=f"set_{name}_multipliers")
    assert (_corvane.get_aki_values(), _corvane.get_stark_multipliers()) == before


@pytest.mark.parametrize(
    "call",
    [
        lambda f: f({"Ca I": "2"}),
        lambda f: f({"Ca I": ["x"]}),
        lambda f: f({1: [1.0]}),
        lambda f: f([("Ca I", [1.0])]),
        lambda f: f(None),
        lambda f: f(multipliers={"Ca I": [1.0]}),
    ],
)
@pytest.mark.parametrize("name", ["set_aki_multipliers", "set_stark_multipliers"])
def test_multiplier_arguments_that_do_not_convert(db, name, call):
    before = (_corvane.get_aki_values(), _corvane.get_stark_multipliers())
    with pytest.raises(TypeError):
        call(getattr(_corvane, name))
    assert (_corvane.get_aki_values(), _corvane.get_stark_multipliers()) == before


# ---------------------------------------------------------------------------
# Settings and argument passing
# ---------------------------------------------------------------------------


@pytest.mark.parametrize("value", [0.0, -1.0, 0.5, 1e-300, math.inf, 7])
@pytest.mark.parametrize("setting", ["accuracy", "fine_samples_per_fwhm"])
def test_settings_store_values_unchanged(setting, value):
    getattr(_corvane, f"set_{setting}")(value)
    got = getattr(_corvane, f"get_{setting}")()
    assert type(got) is float and got == value


def test_settings_store_nan():
    _corvane.set_accuracy(math.nan)
    _corvane.set_fine_samples_per_fwhm(math.nan)
    assert math.isnan(_corvane.get_accuracy()) and math.isnan(_corvane.get_fine_samples_per_fwhm())


@pytest.mark.parametrize(
    "call",
    [
        lambda: _corvane.set_accuracy(accuracy=0.1),
        lambda: _corvane.set_accuracy("0.1"),
        lambda: _corvane.set_fine_samples_per_fwhm(samples=3.0),
        lambda: _corvane.set_database_path(path="x"),
        lambda: _corvane.set_database_path(None),
        lambda: _corvane.load_databases(1.0),
        lambda: _corvane.load_databases(2**31),
        lambda: _corvane.load_databases(level=1),
        lambda: _corvane.get_accuracy(1),
    ],
)
def test_conversion_failures_raise_type_error(call):
    before = (_corvane.get_database_path(), _corvane.get_accuracy(), _corvane.get_fine_samples_per_fwhm())
    with pytest.raises(TypeError):
        call()
    assert (_corvane.get_database_path(), _corvane.get_accuracy(), _corvane.get_fine_samples_per_fwhm()) == before


def test_signatures_and_docstrings():
    doc = {
        name: getattr(_corvane, name).__doc__.split("\n")
        for name in (
            "set_database_path",
            "load_databases",
            "set_stark_multipliers",
            "set_accuracy",
            "get_fine_samples_per_fwhm",
        )
    }
    assert doc["set_database_path"][0] == "set_database_path(path: str, /) -> None"
    assert doc["set_database_path"][1] == ""  # the library's blank line after the signature
    assert doc["set_database_path"][2] == "Set the path to the atomic databases directory."
    assert doc["load_databases"][0].startswith("load_databases(verbose: ")
    assert doc["load_databases"][0].endswith(" = 1) -> None")
    assert doc["load_databases"][2] == "Manually trigger loading of atomic databases."
    assert doc["set_stark_multipliers"][2:4] == [
        "Set per-line multipliers on the Stark FWHM (Lorentzian width in",
        "the Voigt profile).",
    ]
    assert doc["set_accuracy"][2] == "Set the accuracy threshold as a fraction of the maximum peak height."
    assert doc["get_fine_samples_per_fwhm"][2] == "Get the current number of fine grid samples per narrowest line FWHM."


SUMMARIES = [
    ("set_database_path", "Set the path to the atomic databases directory."),
    ("get_database_path", "Get the current path to the atomic databases directory."),
    ("load_databases", "Manually trigger loading of atomic databases."),
    ("reload_databases", "Force reload of atomic databases from current database path."),
    ("set_aki_multipliers", "Multiply each emission line's Einstein A coefficient by a factor."),
    ("reset_aki", "Restore all Einstein A coefficients to their original database values."),
    ("get_aki_accuracies", "Get NIST accuracy fractions for all Einstein A coefficients."),
    ("get_aki_values", "Get the current in-memory A_ji values for every emission line."),
    ("set_stark_multipliers", "Set per-line multipliers on the Stark FWHM (Lorentzian width in"),
    ("reset_stark", "Restore all Stark FWHM multipliers to 1.0."),
    ("get_stark_multipliers", "Get the current per-line Stark FWHM multipliers, keyed by ion."),
    ("set_accuracy", "Set the accuracy threshold as a fraction of the maximum peak height."),
    ("get_accuracy", "Get the current accuracy threshold."),
    ("set_fine_samples_per_fwhm", "Set the number of fine grid samples per narrowest line FWHM."),
    ("get_fine_samples_per_fwhm", "Get the current number of fine grid samples per narrowest line FWHM."),
]


@pytest.mark.parametrize("name, summary", SUMMARIES, ids=[s[0] for s in SUMMARIES])
def test_docstring_summary_lines(name, summary):
    signature, blank, first = getattr(_corvane, name).__doc__.split("\n")[:3]
    assert signature.startswith(name + "(")
    assert blank == ""
    assert first == summary


def test_registration_order():
    names = [
        n
        for n in vars(_corvane)
        if n
        in (
            "set_database_path",
            "get_database_path",
            "load_databases",
            "reload_databases",
            "set_aki_multipliers",
            "reset_aki",
            "get_aki_accuracies",
            "get_aki_values",
            "set_stark_multipliers",
            "reset_stark",
            "get_stark_multipliers",
            "set_accuracy",
            "get_accuracy",
            "set_fine_samples_per_fwhm",
            "get_fine_samples_per_fwhm",
        )
    ]
    assert names == [
        "set_database_path",
        "get_database_path",
        "load_databases",
        "reload_databases",
        "set_aki_multipliers",
        "reset_aki",
        "get_aki_accuracies",
        "get_aki_values",
        "set_stark_multipliers",
        "reset_stark",
        "get_stark_multipliers",
        "set_accuracy",
        "get_accuracy",
        "set_fine_samples_per_fwhm",
        "get_fine_samples_per_fwhm",
    ]


# ---------------------------------------------------------------------------
# Exception translation
# ---------------------------------------------------------------------------


def test_exception_types_at_the_boundary(db):
    # std::out_of_range from a table lookup, naming what it looked up
    with pytest.raises(IndexError) as info:
        _corvane.calculate_partition_function("Xx I", 10000.0)
    assert str(info.value) == (
        "calculate_partition_function: the loaded database has no ionisation energy or levels for ion 'Xx I'; "
        "'Xx' is not an element symbol (element symbols are case-sensitive, as in 'Fe' or 'Ca')"
    )
    # std::runtime_error with the core's text
    with pytest.raises(RuntimeError, match="^set_aki_multipliers: unknown ion 'Xx I'$"):
        _corvane.set_aki_multipliers({"Xx I": [1.0]})
    # the CSV reader's errors derive from std::exception only
    _corvane.set_database_path(os.path.join(db, "absent"))
    with pytest.raises(RuntimeError, match="^Can not open file "):
        _corvane.load_databases(0)
    # std::invalid_argument from a constructor of the core
    with pytest.raises(ValueError, match="^LTELayers: Input vectors cannot be empty$"):
        _corvane.LTELayers([], [], [], [])
