"""The measured example spectra in demo/measured/ are verbatim copies of rows of
their source, as its README says, and travel with their licence notice.

The tests never read the source itself: they check what a verbatim copy must
show (every cell written the way the source's writer writes it, only rows of
the stated wavelength range, the row counts and digests the README gives) and
that the notice is there."""

import hashlib
import os
import re

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDER = os.path.join(ROOT, "demo", "measured")
HEADER = "wavelength_air_nm,counts_142353,counts_142354,counts_142355"

# file, its wavelength range in nm, its rows, where the wavelength steps back (echelle order joins)
FILES = [
    ("soil_spectra_249-291nm.csv", (249.0, 291.0), 4580, 9),
    ("soil_spectra_385-400nm.csv", (385.0, 400.0), 1132, 3),
]


def readme():
    with open(os.path.join(FOLDER, "README.md"), encoding="utf-8") as f:
        return f.read()


@pytest.mark.parametrize("name, bounds, rows, joins", FILES)
def test_every_row_is_as_the_source_writes_it_and_within_the_stated_range(name, bounds, rows, joins):
    """Guards against a copy that went through a tool that rewrites numbers (a
    spreadsheet, a data-frame writer), drops or adds rows, or sorts the axis."""
    with open(os.path.join(FOLDER, name), newline="", encoding="ascii") as f:
        lines = f.read().split("\n")
    assert lines[0] == HEADER and lines[-1] == "", name  # one header, a newline after the last row
    wavelengths = []
    for line in lines[1:-1]:
        cells = line.split(",")
        assert len(cells) == 4, line
        assert cells[0] == repr(float(cells[0])), line  # the wavelength as repr of the stored double
        assert all(c == f"{float(c):.10g}" for c in cells[1:]), line  # counts to 10 significant digits
        wavelengths.append(float(cells[0]))
    assert len(wavelengths) == rows
    assert bounds[0] <= min(wavelengths) and max(wavelengths) <= bounds[1]
    assert sum(b <= a for a, b in zip(wavelengths, wavelengths[1:])) == joins  # in the source's order


def test_the_files_are_the_copies_whose_digests_the_readme_gives():
    """An edit after the copy (a value changed by hand, a line ending
    converted) changes the digest that the README recorded when copying."""
    listed = dict((name, digest) for digest, name in re.findall(r"^ {4}([0-9a-f]{64})  (\S+\.csv)$", readme(), re.M))
    assert sorted(listed) == sorted(name for name, *_ in FILES)
    for name, digest in listed.items():
        with open(os.path.join(FOLDER, name), "rb") as f:
            assert hashlib.sha256(f.read()).hexdigest() == digest, name


def test_the_licence_notice_travels_with_the_data():
    """The MIT licence of the source asks that its notice stay with every copy."""
    with open(os.path.join(FOLDER, "LICENSE"), encoding="utf-8") as f:
        notice = " ".join(f.read().split())
    for text in (
        "MIT License",
        "Copyright (c) 2021 specProc authors",
        "The above copyright notice and this permission notice shall be included in all copies or substantial "
        "portions of the Software.",
        'THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND',
    ):
        assert text in notice, text
    text = " ".join(readme().split())
    for fact in ("specProc", "data/specData.rda", "12ccfdd", "10.1039/C9JA00090A", "[`LICENSE`](LICENSE)"):
        assert fact in text, fact
    for name, *_ in FILES:
        assert f"> {name}" in text, name  # the command that made each file
