"""read (python/corvane_measured/files.py) on files as spectrometers and spreadsheets write them: commas, semicolons or
tabs between the cells, UTF-8 with or without a byte-order mark, UTF-16 and UTF-32, a header in Latin-1, CRLF,
blank lines; and on files as users spoil them: a word, a NaN or an empty cell in a line, a cell missing, a units
line, thousands separators, comma decimals. read must return exactly the numbers the file holds, or refuse in its
own words, naming the line (numbered as an editor numbers it) and the cell."""

import math
import re
from typing import NamedTuple, Optional

import numpy as np
import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st
from hypothesis.extra.numpy import arrays

from corvane_measured import read
from promises import finite, kept

# read runs no native code of the module: NumPy and the standard library only.
pytestmark = pytest.mark.slow

# A file of three pixels and two spectra, and the numbers it holds.
PLAIN = "wavelength,a,b\n385.003,2127.7,2460.9\n385.016,1818.7,2061.7\n385.029,1534.2,1875.1\n"
HELD = np.array([[385.003, 2127.7, 2460.9], [385.016, 1818.7, 2061.7], [385.029, 1534.2, 1875.1]])
BARE = PLAIN.split("\n", 1)[1]  # no header line

# PLAIN as users have it; each ended in another library's words, lost a pixel or was refused.
TAKEN = {
    "a byte-order mark, no header (a spreadsheet's CSV UTF-8)": BARE.encode("utf-8-sig"),  # the first pixel lost
    "a header in Latin-1": PLAIN.replace("wavelength", "wavelength (µm)").encode("latin-1"),  # UnicodeDecodeError
    "a header in cp1252": PLAIN.replace("wavelength", "Wellenlänge – nm").encode("cp1252"),  # the same
    "UTF-16 with its byte-order mark": PLAIN.replace("\n", "\r\n").encode("utf-16"),  # the same
    "UTF-16, big-endian": ("\ufeff" + PLAIN).encode("utf-16-be"),  # the same
    "UTF-32": PLAIN.encode("utf-32"),  # the same
    "tabs": PLAIN.replace(",", "\t").encode(),  # "a cell missing, or commas in the numbers?"
    "tabs, no header": BARE.replace(",", "\t").encode(),  # the same
    "semicolons": PLAIN.replace(",", ";").encode(),  # "semicolons between the cells?" (test_guide_inputs's, once)
    "semicolons, a header in Latin-1, CRLF": PLAIN.replace(",", ";").replace("\n", "\r\n").encode("latin-1"),
}


@pytest.mark.parametrize("case", TAKEN)
def test_read_takes_other_delimiters_encodings_and_byte_order_marks(tmp_path, case):
    path = tmp_path / "spectra.csv"
    path.write_bytes(TAKEN[case])
    wavelengths, counts = read(path)
    assert np.array_equal(wavelengths, HELD[:, 0]) and np.array_equal(counts, HELD[:, 1:])


# A spectrum's header cell, then the wavelengths'. The spectrum's comes first: read takes the wavelengths from the
# column whose cell names them (a word of the name, or nm as its unit), and else from the first. nm per nm is a
# spectral density's unit, and nm after a number a label's wavelength: neither names the wavelengths.
HEADERS = {
    "per nm, after a slash": "Irradiance (uW/cm^2/nm),Wavelength (nm)",
    "per nm, in a denominator in brackets": "Radiance [W/(m2 sr nm)],[nm]",
    "nm-1": "Spectral radiance [W m-2 sr-1 nm-1],wl",
    "nm to the power -1 in superscripts": "Radiance (W·m⁻²·sr⁻¹·nm⁻¹),λ (nm)",
    "per nm, in words": "Counts per nm,Wavelength/nm",
    "the laser's wavelength in a label": "Shot 1 (1064 nm),nm",
    "a wavelength named in a label": "Shot 1 (λ = 532 nm),Wellenlänge",
}


@pytest.mark.parametrize("case", HEADERS)
def test_read_takes_the_wavelengths_from_the_cell_whose_unit_or_name_is_theirs(tmp_path, case):
    path = tmp_path / "spectra.csv"
    swapped = "".join(f"{c},{x}\n" for x, c, _ in (line.split(",") for line in BARE.splitlines()))
    path.write_text(HEADERS[case] + "\n" + swapped, encoding="utf-8")
    wavelengths, counts = read(path)
    assert np.array_equal(wavelengths, HELD[:, 0]) and np.array_equal(counts, HELD[:, 1:2])


def far_down(line, cell, lines=5000, separators=False):
    """A headerless file of `lines` pixels and two spectra (over 64 KiB: many of read's blocks), `cell` in place of
    the first spectrum's at line `line`; with thousands separators (every count of 1,100 or more, no group that
    begins with 0), where `separators`."""
    counts = [1100 + 7 * n % 800 for n in range(lines)]
    rows = [
        [f"{400.0 + 0.01 * n:.2f}", f"{c:,}" if separators else str(c), str(c + 1000)] for n, c in enumerate(counts)
    ]
    rows[line - 1][1] = cell
    return "".join(",".join(row) + "\n" for row in rows).encode("latin-1")


# Files read misread, and what read must say of them after "read: <path> ".
REFUSED = {
    "thousands separators, no header": (  # two spectra of 1 and of the hundreds
        b"249.0021,1,237\n249.0106,1,312\n249.0191,1,045\n249.0276,1,130\n",
        r"line 3 holds '045', no number a program writes \(the end of a number cut at a comma: thousands "
        r"separators, or comma decimals\?\): read takes a header line or none",
    ),
    "thousands separators, no header, far down": (  # past read's first block and first sample
        far_down(2500, "1,037", separators=True),
        r"line 2500 holds '037', no number a program writes",
    ),
    "nan": (b"wl,a\n385.0,1200\n\n385.01,nan\n385.02,1300\n", r"line 4 holds 'nan', not a finite number"),
    "-inf, far down": (far_down(2999, "-inf"), r"line 2999 holds '-inf', not a finite number"),
    "NaN in the first line, no header": (b"385.0,NaN\n385.01,1200\n", r"line 1 holds 'NaN', not a finite number"),
    "an empty cell in the first line, no header": (  # taken for a header: a pixel lost
        b"385.0,,1300\n385.01,1210,1310\n385.02,1220,1320\n",
        r"line 1 holds '', not a number \(a cell missing, or commas in the numbers\?\)",
    ),
    "tabs, comma decimals, no header": (
        b"385,003\t2127,7\t2460,9\n385,016\t1818,7\t2061,7\n",
        r"line 1 holds '385,003', not a number \(comma decimals, or thousands separators\?\)",
    ),
    "a byte not UTF-8 in a line": (  # UnicodeDecodeError
        b"wl,a\n385.0,1200\n385.01,12\xb5\n",
        r"line 3 holds '12µ', not a number",
    ),
    "a byte not UTF-8, far down": (  # the same, past the first 64 KiB read tells the encoding from
        far_down(4800, "1\xff2"),
        r"line 4800 holds '1\ufffd2', not a number",
    ),
    "UTF-16 without its byte-order mark": (  # "a cell missing, or commas in the numbers?"
        PLAIN.encode("utf-16-le"),
        r"line 2 holds '\\x003\\x008.*', not a number \(UTF-16 without its byte-order mark\? save the file as UTF-8\)",
    ),
}


@pytest.mark.parametrize("case", REFUSED)
def test_read_refuses_what_it_would_misread_naming_the_line_and_cell(tmp_path, case):
    text, match = REFUSED[case]
    path = tmp_path / "spectra.csv"
    path.write_bytes(text)
    with pytest.raises(ValueError, match=rf"^read: {re.escape(str(path))} {match}"):
        read(path)


# What users give for the file's name; open takes a number for a file open already (0: stdin, and read waited).
NAMES = {
    "None": lambda path: None,
    "a number": lambda path: 0,
    "a list of the name": lambda path: [str(path)],
    "an array of the name": lambda path: np.array([str(path)]),
    "the file open": lambda path: open(path),
}


@pytest.mark.parametrize("case", NAMES)
def test_read_refuses_what_is_no_name_of_a_file(tmp_path, case):
    path = tmp_path / "spectra.csv"
    path.write_text(PLAIN)
    given = NAMES[case](path)
    with pytest.raises(ValueError, match=r"^read: path is .*: the name of a text file \(a str or a pathlib.Path\)"):
        read(given)
    if hasattr(given, "close"):
        given.close()


# --- read keeps its promise: the numbers the file holds --------------------------------------------------------


class Written(NamedTuple):
    """A file of spectra as a program writes it: `cells` (a list of text per pixel: the wavelength and the counts),
    a `header` or None, and how it is written."""

    cells: list
    header: Optional[list]
    delimiter: str  # between the cells, with a space after it or not: ",", ", ", ";", "\t"
    newline: str
    encoding: str  # a Python codec; "utf-16-be" and "utf-32-be" with their byte-order mark
    blanks: dict  # {pixel: the blank lines before it}; -1: before the header, len(cells): after the last
    trailing: dict  # {pixel: the blanks at the end of its line}

    def lines(self):
        """The file's lines, without their ends, and the line (from 1) of each pixel."""
        lines, at = list(self.blanks.get(-1, [])), []
        for k, row in enumerate(self.cells):
            if k == 0 and self.header is not None:
                lines.append(self.delimiter.join(self.header))
            lines.extend(self.blanks.get(k, []))
            at.append(len(lines) + 1)
            lines.append(self.delimiter.join(row) + self.trailing.get(k, ""))
        lines.extend(self.blanks.get(len(self.cells), []))
        return lines, at

    def write(self, path):
        text = "".join(line + self.newline for line in self.lines()[0])
        bom = "\ufeff" if self.encoding.endswith("-be") else ""
        path.write_bytes((bom + text).encode(self.encoding))
        return path


# What a header's cell holds where it names the wavelengths' column ("Wavelength (nm)", "wl", "λ").
WAVELENGTH_WORDS = re.compile(r"wavelength|wl|lambda|lamda|λ|nm|wellenl", re.IGNORECASE)

# Numbers at the ends of what a float holds, and the two zeros.
ODD = (0.0, -0.0, 5e-324, 1e-300, 1e300, -1.7976931348623157e308)
ENCODINGS = ("utf-8", "utf-8-sig", "latin-1", "cp1252", "utf-16", "utf-16-be", "utf-32", "utf-32-be")
# How programs write a number: repr, or with a fixed number of digits after the point, or with an exponent.
FORMATS = (repr, *(f"{{:.{d}f}}".format for d in (0, 1, 3, 6)), *(f"{{:.{d}e}}".format for d in (0, 4, 12)))


def is_number(text):
    try:
        float(text)
        return True
    except ValueError:
        return False


def written_as(form, x):
    """x in `form`, or by repr where that rounds it out of the floats ("-2e+308")."""
    return form(x) if math.isfinite(float(form(x))) else repr(x)


@st.composite
def written(draw, least=2):
    """A Written file of 1 to 5 spectra of `least` to 60 pixels: any finite numbers (the wavelengths ascending or
    not), each column in a format of FORMATS, and the ways a file is written drawn."""
    pixels, spectra = draw(st.integers(least, 60)), draw(st.integers(1, 5))
    numbers = draw(arrays(np.float64, (pixels, spectra + 1), elements=st.floats(-1e7, 1e7) | st.sampled_from(ODD)))
    formats = [draw(st.sampled_from(FORMATS)) for _ in range(spectra + 1)]
    cells = [[written_as(f, float(x)) for f, x in zip(formats, row)] for row in numbers]
    encoding = draw(st.sampled_from(ENCODINGS))
    letters = st.characters(categories=["L"], max_codepoint=0xFF if encoding in ("latin-1", "cp1252") else None)
    # Words that name no wavelength: read takes the wavelengths from the column whose cell names them.
    word = st.text(letters, min_size=1, max_size=8).filter(
        lambda w: not is_number(w) and not WAVELENGTH_WORDS.search(w)
    )
    unit = st.sampled_from(["", " (nm)", " (µm)"])  # the wavelengths'; the spectra's below
    cell = st.builds(str.__add__, word, st.sampled_from(["", " [counts]", " / a.u."]))
    header = draw(
        st.none()
        | st.builds(
            lambda w, c: [w, *c], st.builds(str.__add__, word, unit), st.lists(cell, min_size=spectra, max_size=spectra)
        )
    )
    delimiter = draw(st.sampled_from([",", ", ", ";", "\t"]))
    blank = st.sampled_from(["", "   ", "\t", ",,", ";;", " , "])
    blanks = draw(st.dictionaries(st.integers(-1, pixels), st.lists(blank, min_size=1, max_size=2), max_size=3))
    ends = st.sampled_from([" ", "  "] + ["\t"] * (delimiter != "\t"))
    trailing = draw(st.dictionaries(st.integers(0, pixels - 1), ends, max_size=pixels))
    return Written(cells, header, delimiter, draw(st.sampled_from(["\n", "\r\n", "\r"])), encoding, blanks, trailing)


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    return tmp_path_factory.mktemp("read")


@settings(max_examples=4 * settings.default.max_examples)  # cheap: more than the profile's (ci 50, long 1000)
@given(file=written())
def test_read_returns_the_numbers_the_file_holds(folder, file):
    """Whatever the delimiter, the encoding, the line ends, the blank lines and the header: exactly the floats of
    the cells written, in their order."""
    found = kept("read", lambda: read(file.write(folder / "spectra.csv")))
    assert found is not None, "read refused a file of numbers"
    held = np.array([[float(cell) for cell in row] for row in file.cells])
    wavelengths, counts = finite(found)
    assert wavelengths.shape == held[:, 0].shape and counts.shape == held[:, 1:].shape
    assert wavelengths.tobytes() == held[:, 0].tobytes() and counts.tobytes() == held[:, 1:].tobytes()  # -0 too


# A cell as users spoil it: a word, not a finite number, empty; or a cell missing.
SPOILS = {
    "a word": st.sampled_from(["n/a", "saturated", "NULL", "-", "?", "1.2.3", "12a", "µ"]),
    "not finite": st.sampled_from(["nan", "NaN", "inf", "-inf", "Infinity"]),
    "empty": st.just(""),
    "a cell missing": st.none(),
}


@settings(max_examples=4 * settings.default.max_examples)
@given(file=written(), spoil=st.sampled_from(sorted(SPOILS)), data=st.data())
def test_read_refuses_a_spoiled_cell_naming_its_line(folder, file, spoil, data):
    """A cell spoiled in a line of a file read would take: refused in read's words, naming that line. (A word or a
    cell missing in the first line of a file without a header: that line is a header, or the next line is the one
    with other cells than the first.)"""
    first = 0 if file.header is not None or spoil in ("not finite", "empty") else 1
    k = data.draw(st.integers(first, len(file.cells) - 1), label="pixel")
    column = data.draw(st.integers(0, len(file.cells[k]) - 1), label="column")
    cell = data.draw(SPOILS[spoil], label="cell")
    row = file.cells[k][:column] + ([] if cell is None else [cell]) + file.cells[k][column + 1 :]
    spoiled = file._replace(cells=file.cells[:k] + [row] + file.cells[k + 1 :])
    line = spoiled.lines()[1][k]
    assert kept("read", lambda: read(spoiled.write(folder / "spectra.csv")), f" line {line} holds ") is None


def thousands(x):
    """x (1,000 to 999,999) written with a thousands separator."""
    return f"{int(x):,}"


@settings(max_examples=2 * settings.default.max_examples)
@given(file=written(), spoil=st.sampled_from(["a units line", "thousands separators", "comma decimals"]))
@example(  # "1,000" between semicolons in the first line: taken for a header, and the second line named
    file=Written([["0.0", "0.0"], ["0.0", "0.0"]], None, ";", "\n", "utf-8", {}, {}), spoil="thousands separators"
)
def test_read_refuses_a_file_spoiled_as_users_spoil_them(folder, file, spoil):
    """A units line below the first pixel (under the header it names the columns, and read takes it); counts of
    1,000 or more with thousands separators, one of them with a group that begins with 0; comma decimals under a
    header: refused, naming the first line read cannot read."""
    if spoil == "a units line":  # below the first pixel
        k = 1
        units = ["nm"] + ["counts"] * (len(file.cells[0]) - 1)
        file = file._replace(cells=[*file.cells[:k], units, *file.cells[k:]])
        expected = file.lines()[1][k]
    elif spoil == "thousands separators":
        counts = np.arange(len(file.cells) * (len(file.cells[0]) - 1)) * 7919 % 998_000 + 1000
        counts[len(counts) // 2] = 12_037  # one group that begins with 0, at least
        counts = counts.reshape(len(file.cells), -1)
        cells = [[row[0], *map(thousands, c)] for row, c in zip(file.cells, counts)]
        file = file._replace(cells=cells)
        _, at = file.lines()
        if file.header is not None or file.delimiter.strip() != ",":  # a line of more cells than the header; "1,037"
            expected = at[0]
        else:  # the first with a cell that begins with 0
            expected = at[next(k for k, c in enumerate(counts) if any(f"{x:,}".split(",")[-1][0] == "0" for x in c))]
    else:
        cells = [[f"{float(c):.3f}".replace(".", ",") for c in row] for row in file.cells]
        file = file._replace(cells=cells, header=file.header or ["wavelength"] + ["counts"] * (len(cells[0]) - 1))
        expected = file.lines()[1][0]
    assert kept("read", lambda: read(file.write(folder / "spectra.csv")), f" line {expected} holds ") is None


# What a file may hold: digits and the characters of numbers, delimiters, quotes, line ends, words, NUL.
CSVISH = st.text(st.sampled_from(list("0123456789.,;\t\n\r -+eE\"'_naifNA\x00µ")), max_size=400)


@settings(max_examples=6 * settings.default.max_examples)
@given(
    text=st.one_of(
        st.binary(max_size=400),
        st.builds(str.encode, CSVISH, st.sampled_from(["utf-8", "utf-8-sig", "latin-1", "utf-16", "utf-16-le"])),
    )
)
@example(text=b"A\xc2")  # UTF-8 cut short at the end: UnicodeDecodeError, and NumPy's words
@example(text=("\0" + PLAIN).encode("utf-16"))  # UTF-16 that begins with NUL, taken for UTF-32: the same
def test_read_takes_or_refuses_any_file_in_its_own_words(folder, text):
    """Any bytes: read returns finite numbers, at least two pixels and a spectrum, or refuses in its own words,
    naming the line it cannot read or the lines it holds."""
    path = folder / "any.csv"
    path.write_bytes(text)
    found = kept("read", lambda: read(path), f"{path} line ", f"{path} holds 0 lines", " lines of ")
    if found is not None:
        wavelengths, counts = finite(found)
        assert wavelengths.ndim == 1 and wavelengths.size >= 2 and counts.shape[0] == wavelengths.size
        assert counts.ndim == 2 and counts.shape[1] >= 1
