"""Reading a spectrometer's file of spectra (`read`): the file's encoding, where its table starts past what is above
it, how its lines split, which column holds the wavelengths, and what it refuses in a line."""

import codecs
import csv
import functools
import itertools
import math
import os
import re
import reprlib
import string
from typing import NamedTuple, Optional

import numpy as np

# What read takes, as each of its refusals says it.
_TAKES = (
    "read takes a header line or none (below lines it reads past: a vendor's, '#' comments, Excel's 'sep=;'), then "
    "on each line the wavelength (nm) and the counts of each spectrum, commas, semicolons, tabs or spaces between "
    "the cells and points in the numbers"
)

# The words of a header's cell that names the wavelengths, and of one that names pixel numbers or an index.
_WAVELENGTH = frozenset(("wavelength", "wavelengths", "wl", "lambda", "lamda", "λ", "wellenlänge"))
_INDEX = frozenset(("pixel", "pixels", "px", "index", "idx", "unnamed", "no", "nr", "number", "num", "row", "id"))

_SAMPLE, _HEAD = 32, 1024  # the lines read to find the table; a vendor's block of more lines above it: up to _HEAD

# The byte-order marks that tell a file's encoding, UTF-32's before UTF-16's (FF FE begins both).
_BOMS = ((codecs.BOM_UTF32_LE, "utf-32"), (codecs.BOM_UTF32_BE, "utf-32"), (codecs.BOM_UTF8, "utf-8-sig"),
         (codecs.BOM_UTF16_LE, "utf-16"), (codecs.BOM_UTF16_BE, "utf-16"))  # fmt: skip

_BLANK = string.whitespace + ',;"'  # a line of nothing else is blank: a spreadsheet's empty row is ",,,"


class _Split(Exception):
    """A line with a cell that begins with 0 and a digit: the end of a number cut at a comma."""


class _Layout(NamedTuple):
    """Where the table of a file starts, and how its lines split."""

    delimiter: Optional[str]  # between the cells; None: runs of blanks
    line: int  # the line (from 1) the table starts at
    header: Optional[list]  # the cells of the header (or of the "#" comment above the table that names them)
    named: int  # the line of the header
    first: int  # the line whose cells each line of the table must match: the header's, else the table's first
    width: int  # the cells of that line (a delimiter at the end of each line left out)
    trailing: bool  # whether each line ends with a delimiter: an empty cell, left out
    checked: bool  # whether a cell that begins with 0 and a digit is refused: no header pins the cells
    found: bool  # whether the table's first line is numbers (else read names the line it cannot read)


def _encoding(path):
    """The encoding of the file `path`: the one its byte-order mark names, where its start decodes so (FF FE 00 00
    begins UTF-32 and UTF-16 alike); else UTF-8 where its start is UTF-8, else Latin-1 (a header's "µm", say)."""
    with open(path, "rb") as f:
        start = f.read(1 << 16)
    for name in [name for bom, name in _BOMS if start.startswith(bom)] + ["utf-8"]:
        try:
            codecs.getincrementaldecoder(name)().decode(start, final=len(start) < 1 << 16)  # else the file goes on
            return name
        except UnicodeDecodeError:
            pass
    return "latin-1"


def _lines(f):
    """(number, line) of each line of the file `f` that is not blank, numbered from 1 as an editor numbers them."""
    return ((n, line) for n, line in enumerate(f, 1) if line.strip(_BLANK))


def _cells(line, delimiter):
    """The cells of a line, split as NumPy's reader splits them (quotes off); delimiter None: at runs of blanks."""
    if delimiter is None:
        return line.split()
    try:
        return next(csv.reader([line], delimiter=delimiter, quotechar='"'), [])
    except csv.Error:  # a cell longer than csv's limit (a file that is no text, say), or NUL before Python 3.11
        return line.rstrip("\n").split(delimiter)


def _number(cell):
    """The cell's float where NumPy's reader takes it for one, else None (Python's float also takes "1_000", digits
    of other scripts, and a cell that runs on past an unclosed quote)."""
    text = cell.strip()
    if not text.isascii() or "_" in text or '"' in cell or "\n" in cell:
        return None
    try:
        return float(text)
    except ValueError:
        return None


def _numbers(cells):
    """Whether `cells` are a line of a table: numbers each (nan and inf too), but for an empty last cell."""
    cells = cells[:-1] if len(cells) > 1 and not cells[-1].strip() else cells
    return bool(cells) and all(_number(cell) is not None for cell in cells)


def _starts(cells):
    """Whether the first of `cells` begins as a number does ("385,003", "1 200"): a line of the table, misread."""
    return bool(cells) and re.match(r"\s*[-+]?\.?[0-9]", cells[0]) is not None


def _is_header(cells):
    """Whether a file's first line, of these cells, is a header: a cell holds a word (a letter, and is not a
    number such as nan or 1e5). A cell empty, or "385,003", makes no header: the line is refused."""
    return any(_number(cell) is None and any(c.isalpha() for c in cell) for cell in cells)


def _labels(cells):
    """Whether `cells` can be a header's: a word in a cell, and no number but whole ones ("wavelength,1,2,3")."""
    numbers = [_number(cell) for cell in cells]
    return _is_header(cells) and all(x is None or math.isfinite(x) and x % 1 == 0 for x in numbers)


def _words(cell):
    """The words of a header's cell, letters alone, lower case: "Wavelength_air [nm]" has wavelength, air and nm."""
    return set(re.findall(r"[^\W\d_]+", cell.lower()))


_NM = re.compile(r"(?<![^\W\d_])nm(?![^\W\d_])")  # nm, a word of its own: "(nm)", "wl_nm", "1064nm"; not "nmol"
_VALUE = re.compile(r"(?:^|[^\w^⁻.+-])\d+(?:[.,]\d+)?\s*$")  # a number before nm, not an exponent ("sr-1 nm")
_NEGATIVE = re.compile(r"\s*\^?\s*\(?\s*[-−⁻]\s*[0-9¹²³⁴⁵⁶⁷⁸⁹]")  # an exponent below zero: "nm-1", "nm^-1", "nm⁻¹"


def _per(before):
    """Whether what follows `before` (a header cell's text, in lower case) is in a unit's denominator: after a "/"
    in its group of brackets or before the group ("uW/cm^2/", "W/(m2 sr "), or after "per"."""
    depth = 0
    for k in range(len(before) - 1, -1, -1):
        if before[k] in ")]}":
            depth += 1
        elif before[k] in "([{":
            if not depth and before[:k].rstrip().endswith("/"):
                return True
            depth = max(depth - 1, 0)
        elif before[k] == "/" and not depth:
            return True
    return re.search(r"(?<![^\W\d_])per\s*$", before) is not None


def _wavelength(cell):
    """Whether a header's cell names the wavelengths' column: a word of _WAVELENGTH, or nm as its unit. Not a label
    holding a number in nm ("Shot 1 (1064 nm)"), nor nm in a denominator or below zero ("uW/cm^2/nm", "sr-1 nm-1")."""
    text, unit = cell.lower(), False
    for found in _NM.finditer(text):
        before = text[: found.start()]
        if _VALUE.search(before):
            return False
        unit = unit or not (_NEGATIVE.match(text, found.end()) or _per(before))
    return unit or bool(_WAVELENGTH & _words(cell))


def _sep(line):
    """The delimiter Excel's first line "sep=;" names (None: a blank), or False where the line is no such line."""
    found = re.fullmatch(r'\s*"?sep=([^\w"\n])"?\s*', line, re.IGNORECASE)
    return False if found is None else None if found[1] == " " else found[1]


def _comment(line):
    """Whether a line is a comment: "#" first (NumPy's savetxt writes its header and footer so)."""
    return line.lstrip().startswith("#")


def _delimiter(lines):
    """The delimiter of `lines` (None: runs of blanks) by which most lines are numbers alone in two cells or more
    (else one), tabs and semicolons before commas, else blanks; where no line is numbers alone, csv's guess."""

    def numbers(d):  # lines of numbers alone in two cells or more (an empty one at the end not counted), and in any
        rows = [_cells(line, d) for line in lines]
        alone = [len(row) - (len(row) > 1 and not row[-1].strip()) for row in rows if _numbers(row)]
        return sum(k > 1 for k in alone), len(alone)

    found = {d: numbers(d) for d in "\t;,"}
    for most in (0, 1):  # lines of two cells or more; else of one
        best = max(found, key=lambda d: found[d][most:])  # max: the first of the best
        if found[best][most]:
            return best
        if not most and numbers(None)[0]:  # blanks, where no other splits a line into numbers: empty cells vanish
            return None
    for delimiters in ("\t;", ","):
        try:
            return csv.Sniffer().sniff("".join(lines[1:] or lines), delimiters=delimiters).delimiter
        except csv.Error:  # none of them between the cells of every line
            pass
    return next((d for d in "\t;," if any(d in line for line in lines)), ",")


def _untrail(line, delimiter):
    """The line without the delimiter at its end (and the blanks after it), where it ends with one."""
    text = line.rstrip("\r\n")
    kept = text.rstrip(" \t".replace(delimiter, ""))
    return kept[: -len(delimiter)] + "\n" if kept.endswith(delimiter) else line


def _named(line, delimiter, width):
    """The cells of a header's line over a table of `width` cells, split as its lines (runs of blanks: at a tab or
    two blanks where single ones split it otherwise), an empty last cell left out where the table has one fewer."""
    cells = _cells(line, delimiter)
    if delimiter is None and len(cells) != width:
        cells = re.split(r"\t| {2,}", line.strip())
    return cells[:-1] if len(cells) == width + 1 and not cells[-1].strip() else cells


def _layout(path, sample, more):
    """Where the table of a file starts and how its lines split, from `sample` ((number, line) of its first lines
    not blank), with lines of `more` up to _HEAD where none is numbers. Above the table: "sep=;", "#" comments, a
    vendor's block; the last line is the header where it holds words in the table's cells, a title where one cell.
    Refuses, in read's words, a line of those cells that is no header and a header of other cells than the table."""
    sep = _sep(sample[0][1]) if sample else False
    body = [(n, line) for k, (n, line) in enumerate(sample) if not (k == 0 and sep is not False or _comment(line))]
    delimiter = sep if sep is not False else _delimiter([line for _, line in body])
    rows = [(n, line, _cells(line, delimiter)) for n, line in body]
    start = next((k for k, (_, _, cells) in enumerate(rows) if _numbers(cells)), None)
    if start is None and more is not None and len(sample) == _SAMPLE:  # a vendor's block longer than that?
        sample += itertools.islice(more, _HEAD - _SAMPLE)
        return _layout(path, sample, None)
    found = start is not None
    if start is None:
        start = next((k for k, (_, _, cells) in enumerate(rows) if _starts(cells)), None)
        if start is None:  # nothing like a number: the first line a header where it holds a word
            header = rows[0][2] if rows and _is_header(rows[0][2]) else None
            n, width = (rows[0][0], len(rows[0][2])) if rows else (1, 0)
            return _Layout(delimiter, n + (header is not None), header, n, n, width, False, True, False)
    numbers = [cells for _, _, cells in rows[start:] if _starts(cells)]  # the table's lines, and what is misread
    trailing = delimiter is not None and bool(numbers) and all(len(c) > 1 and not c[-1].strip() for c in numbers)
    line, table, cells = rows[start]
    width = len(cells) - trailing
    header, first = None, line
    head = rows[:start]
    if head:
        n, above, _ = head[-1]
        names = _named(above, delimiter, width)

        def cut(text):  # the line without a delimiter at its end, where the table's lines end with one
            return _untrail(text, delimiter) if trailing and len(_cells(text, delimiter)) == width + 1 else text

        fault = None
        if len(names) == width and _is_header(names):  # the header, or its units under it ("nm", "a.u."): it names
            upper = _named(head[-2][1], delimiter, width) if len(head) > 1 else []
            if len(upper) == width and _is_header(upper) and any(_number(cell) is not None for cell in names):
                fault = n, _fault(cut(above), delimiter, head[-2][0], width)  # a pixel under the header, but a cell
            header, first = names, n
        elif (
            len(names) == width
            and not names[0].strip()
            and _counting(np.array([_number(c[0]) for c in numbers], float))
        ):
            header, first = names, n  # pandas' header of columns unnamed ",0,1,2", over its index: _columns names it
        elif len(names) == width:  # a pixel's line, but for a cell
            fault = n, _fault(cut(above), delimiter, line, width)
        elif len(names) > 1 and _labels(names) and delimiter is not None:  # a header of other cells
            fault = line, _fault(cut(table), delimiter, n, len(names))
        if fault is not None and fault[1] is not None:
            raise ValueError(f"read: {path} line {fault[0]} holds {fault[1]}: {_TAKES}")
    named = first
    if header is None:  # a "#" comment just above the table that names its cells (NumPy's savetxt's header)
        notes = [(m, text) for m, text in sample[1 if sep is not False else 0 :] if m < line and _comment(text)]
        names = _named(notes[-1][1].lstrip().lstrip("#"), delimiter, width) if notes else []
        if len(names) == width and _labels(names):
            header, named = names, notes[-1][0]
    checked = delimiter is not None and not (header is not None and all(cell.strip() for cell in header))
    return _Layout(delimiter, line, header, named, first, width, trailing, checked, found)


@functools.lru_cache
def _split(delimiter):
    """A search of text for a cell, first or after `delimiter`, that begins with 0 and a digit (a number cut)."""
    after, start = (re.compile(re.escape(at) + "0[0-9]").search for at in (delimiter, "\n"))  # literal starts: fast
    return lambda text: after(text) or start(text)


def _loaded(lines, layout):
    """The numbers of `lines` (the table's, each a str) by NumPy's reader, a delimiter at the end of each line left
    out; raises _Split at a block of 1024 lines where layout.checked and a cell begins with 0 and a digit."""
    if layout.trailing:
        lines = (_untrail(line, layout.delimiter) for line in lines)
    if layout.checked:
        split = _split(layout.delimiter)

        def blocks(lines):
            block = list(itertools.islice(lines, 1024))
            while block:
                if split("\n" + "".join(block)):
                    raise _Split
                yield block
                block = list(itertools.islice(lines, 1024))

        lines = itertools.chain.from_iterable(blocks(iter(lines)))
    return np.loadtxt(lines, delimiter=layout.delimiter, comments=None, quotechar='"', ndmin=2)


def _footer(line, delimiter):
    """Whether a line below the table is a footer: a comment, or no cell that begins as a number does."""
    return _comment(line) or not any(_starts([cell]) for cell in _cells(line, delimiter))


def _slow(path, encoding, layout):
    """The table of `path` from layout.line, line by line, blank lines and a footer (`_footer`) left out: the
    numbers, or read's refusal of the first line it cannot read (found cell by cell; else NumPy's words)."""
    with open(path, encoding=encoding, errors="replace") as f:
        lines = [(n, line) for n, line in _lines(f) if n >= layout.line]
    while layout.found and lines and _footer(lines[-1][1], layout.delimiter):
        lines.pop()
    if layout.trailing:
        lines = [(n, _untrail(line, layout.delimiter)) for n, line in lines]
    error = "no line"
    if lines:
        try:
            data = _loaded((line for _, line in lines), layout)
            if data.shape[1] == layout.width and np.isfinite(data).all():
                return data
            error = f"{data.shape[1]} columns, or a number not finite"
        except (ValueError, _Split) as e:
            error = e
        for n, line in lines:
            fault = _fault(line, layout.delimiter, layout.first, layout.width, layout.checked)
            if fault:
                raise ValueError(f"read: {path} line {n} holds {fault}: {_TAKES}")
        raise ValueError(f"read: {path} holds what NumPy cannot read ({error}): {_TAKES}")
    return np.empty((0, layout.width))


def _fault(line, delimiter, first, width, checked=True):
    """What read refuses in a line of the table, and what it may be; None where it takes the line."""
    if _comment(line):
        return f"{reprlib.repr(line.strip())}, a comment among the pixels (read takes '#' lines above and below them)"
    cells = _cells(line, delimiter)
    if len(cells) != width:
        return f"{len(cells)} cells, where line {first} has {width} (a cell missing, or commas in the numbers?)"
    numbers = [_number(cell) for cell in cells]
    if None in numbers:
        cell = cells[numbers.index(None)]
        return f"{reprlib.repr(cell)}, not a number ({_why(cell)})"
    if not all(map(math.isfinite, numbers)):
        cell = next(cell for cell, number in zip(cells, numbers) if not math.isfinite(number))
        why = "a pixel without a value?" if "n" in cell.lower() else "beyond what a float holds"  # nan, inf; 1e999
        return f"{reprlib.repr(cell)}, not a finite number ({why})"
    if checked and delimiter is not None and _split(delimiter)("\n" + line):  # as _loaded finds it
        cell = next(piece for piece in line.rstrip("\n").split(delimiter) if _split(delimiter)("\n" + piece))
        return (
            f"{reprlib.repr(cell)}, no number a program writes (the end of a number cut at a comma: thousands "
            "separators, or comma decimals?)"
        )
    return None


def _why(cell):
    """What a cell that is not a number may be."""
    if "\0" in cell:
        return "UTF-16 without its byte-order mark? save the file as UTF-8"
    if "\n" in cell:  # the cell ran on to the end of the line
        return "a quote not closed?"
    if "," in cell:
        return "comma decimals, or thousands separators?"
    if ";" in cell:
        return "semicolons between the cells?"
    if any(c.isalpha() for c in cell):  # words where numbers go
        return "a units line?"
    return "a cell missing, or commas in the numbers?"


def _steps(column):
    """The mean sign of a column's steps: 1 where each goes up, -1 where each goes down, near 0 for counts."""
    return float(np.mean(column[1:] > column[:-1]) - np.mean(column[1:] < column[:-1]))


def _counting(column):
    """Whether a column is whole numbers counting up by one, three or more (pixel numbers, an index)."""
    a = float(column[0]) if column.size >= 3 else math.nan
    if not (a.is_integer() and abs(a) < 2**52 and column[1] == a + 1):  # nan and inf are no whole numbers
        return False
    return np.array_equal(column, column[0] + np.arange(column.size))


def _repeats(column):
    """How many times each value of a column is in it, where each is as many times, twice or more, and there are
    three values or more (the wavelengths of a long table, a line for each pixel of each frame); else 1."""
    values, times = np.unique(column, return_counts=True)
    return int(times[0]) if values.size >= 3 and times[0] > 1 and (times == times[0]).all() else 1


def _columns(path, data, layout):
    """The wavelengths (the column the header names, else the first) and the counts (the others, but an index or
    the wavelengths again) of `data`, the table read; else read's refusal (its Raises)."""
    n, k = data.shape
    if n < 2 or k < 2:
        raise ValueError(
            f"read: {path} holds {n} lines of {k} numbers: a spectrum needs two pixels or more, on each line the "
            "wavelength (nm) and the counts of one spectrum or more"
        )
    header = layout.header
    named = [j for j in range(k) if header is not None and _wavelength(header[j])]
    w = named[0] if named else 0
    wl = data[:, w]
    differ = [j for j in named[1:] if not np.array_equal(data[:, j], wl)]
    if differ:
        j, i = differ[0], int(np.argmax(data[:, differ[0]] != wl))
        raise ValueError(
            f"read: {path} line {layout.named} names a wavelength in columns {w + 1} and {j + 1} ({header[w]!r}, "
            f"{header[j]!r}), and at pixel {i} they differ ({float(wl[i])!r} and {float(data[i, j])!r}): read takes "
            "one wavelength column, the counts of each spectrum beside it on its pixels: keep one (a spectrum "
            "recorded on other wavelengths interpolated onto them)"
        )

    def columns(js):  # "column 3 ('Column')", "columns 1, 2 and 3 ('Frame', 'Row', 'Column')"
        listed = ", ".join(str(j + 1) for j in js[:-1]) + f" and {js[-1] + 1}" if len(js) > 1 else f"{js[0] + 1}"
        names = f" ({', '.join(repr(header[j]) for j in js)})" if header is not None else ""
        return f"column{'s' * (len(js) > 1)} {listed}{names}"

    def long(js, named):  # refuses a long table, whose wavelengths repeat: a line for each pixel of each frame
        repeated = [j for j in js if _repeats(data[:, j]) > 1]
        if not repeated:
            return
        times, rest = _repeats(data[:, repeated[0]]), [j for j in range(k) if j not in repeated]
        if named:
            which, their = f"the wavelengths in {columns(repeated)} repeat", "their"
        else:  # pixel numbers run one way as wavelengths do, and repeat as they do
            one = len(repeated) == 1
            which = f"{columns(repeated)}, which run{'s' * one} one way as wavelengths do, repeat{'s' * one}"
            their = "its" if one else "their"
        beside = f"; {columns(rest)} hold frame, row or pixel numbers, and the counts" if header is not None else ""
        raise ValueError(
            f"read: {path} holds {n} lines of {k} numbers, and {which}, each of {their} {n // times} values "
            f"{times} times, as in a long table (a line for each pixel of each frame{beside}): read takes a line "
            "for each pixel, its wavelength, then the counts of each spectrum in a column of its own: keep the "
            "counts, a column for each frame, on the pixels in their order (pandas: df.pivot(index=[<the pixel "
            "numbers' column>, <the wavelengths'>], columns=<the frames'>, values=<the counts'>).droplevel(0), the "
            "pixel numbers df.groupby(<the frames' column>).cumcount() where the table has none; a pivot on the "
            "wavelengths alone sorts them, and an echelle's overlapping orders into one another), and leave out the "
            "frame, row and pixel numbers"
        )

    pixels = not named and _counting(wl) and wl[0] in (0, 1)  # no wavelengths: pixel numbers, an index
    if pixels or not named and n >= 20 and abs(_steps(wl)) < 0.5:  # else read takes the first column, as written
        others = {j: _steps(data[:, j]) for j in range(1, k) if not _counting(data[:, j])}
        axis = max((j for j in others if abs(others[j]) >= 0.9), key=lambda j: abs(others[j]), default=None)
        held = f"read: {path} holds {n} lines of {k} numbers, and column 1"
        do = "read takes the wavelength (nm) in the column the header line names (wavelength, wl, lambda or λ in its "
        do += "cell, or nm its unit), else in the first"
        long([j for j in others if abs(others[j]) >= 0.9], False)
        if axis is not None:
            beside = (
                f"column {axis + 1}, which runs one way as wavelengths do ({data[0, axis]:g} to {data[-1, axis]:g} nm?)"
            )
        if pixels:
            where, what = ", and no column runs one way as wavelengths do", "give the wavelength of each pixel"
            if axis is not None:
                where = f", beside {beside}"
                what = "name the wavelengths' column in a header line, or leave the index out (to_csv(index=False))"
            raise ValueError(
                f"{held} counts {wl[0]:.0f}, {wl[1]:.0f}, {wl[2]:.0f}, ... as pixel numbers or an index do (as "
                f"pandas' to_csv writes one){where}: {do}: {what}"
            )
        if axis is not None:
            up, down = int(np.count_nonzero(wl[1:] > wl[:-1])), int(np.count_nonzero(wl[1:] < wl[:-1]))
            raise ValueError(
                f"{held} goes up at {up} of its {n - 1} steps and down at {down}, as counts do, where {beside}: the "
                f"columns in another order? {do}: name the wavelengths' column in a header line, or write it first"
            )

    long([w], True)

    def spectrum(j):
        """Whether column j is a spectrum: not the wavelengths, nor an index, nor the wavelengths again."""
        index = header is not None and _words(header[j]) <= _INDEX and _counting(data[:, j])
        again = (
            j in named or data[0, j] == wl[0] and np.array_equal(data[:, j], wl) and n >= 20 and abs(_steps(wl)) >= 0.9
        )
        return j != w and not index and not again

    spectra = [j for j in range(k) if spectrum(j)]
    if not spectra:
        raise ValueError(
            f"read: {path} holds {n} lines of {k} numbers, the wavelengths in column {w + 1} and no spectrum beside "
            "them (an index, or the wavelengths again): on each line the wavelength (nm) and the counts of one "
            "spectrum or more"
        )
    counting = [j for j in spectra if n >= 20 and _counting(data[:, j])]  # no spectrum of counts counts by one
    if counting:
        whole = [j for j in spectra if n >= 20 and data[0, j] % 1 == 0 and (data[:, j] == data[0, j]).all()]
        a = data[0, counting[0]]
        raise ValueError(
            f"read: {path} holds {n} lines of {k} numbers, and {columns(counting)} count{'s' * (len(counting) == 1)} "
            f"{a:.0f}, {a + 1:.0f}, {a + 2:.0f}, ... as pixel numbers do, beside the wavelengths in {columns([w])}"
            + (f", and {columns(whole)} hold{'s' * (len(whole) == 1)} one whole number throughout" if whole else "")
            + ": pixel, frame or row numbers, no spectrum: read takes on each line the wavelength (nm) and the "
            "counts of each spectrum: leave "
            + ("those columns out" if whole or len(counting) > 1 else "it out, or name it 'pixel' in the header line")
        )
    return wl, data[:, 1:] if spectra == list(range(1, k)) else data[:, spectra]


def read(path):
    """Read a spectrometer's file of spectra: the wavelength of each pixel and the counts of each spectrum.

    Parameters
    ----------
    path : str or os.PathLike
        A text file: a line for each pixel, its wavelength in nm (in air, as recorded) and the raw counts of each
        spectrum, under a header line or none. The wavelengths are in the column whose header names them ("wavelength",
        "wl", "lambda", "λ", or the unit nm), else in the first; a header in nm per nm or a label ("Shot 1 (1064 nm)")
        names a spectrum. Left out: a column of an index or pixel numbers, a repeat of the wavelengths, an empty last
        cell. Read past: "sep=;", "#" comments (the last names the columns where no header does), a vendor's block, a
        title, a footer, blank lines. Commas, semicolons, tabs or blanks between cells, points for decimals; UTF-8 (with
        a byte-order mark or without), UTF-16 or UTF-32 with one, or a header in Latin-1 or cp1252.

    Returns
    -------
    wavelengths : ndarray of float, shape (pixels,)
        The wavelength column, in the file's order (nm).
    counts : ndarray of float, shape (pixels, spectra)
        The other columns, one for each spectrum, in the file's order.

    Raises
    ------
    ValueError
        A cell not a finite number, naming its line and what it may be (a units line, a cell missing, comma
        decimals, semicolons, a quote not closed, UTF-16 without its byte-order mark, a comment); a line of other
        cells than the header; without a header, a cell such as "037".
    ValueError
        No header naming the wavelengths and a first column of pixel numbers, or of counts; two wavelength columns
        that differ; a long table (pivot it, a column for each frame); pixel, frame or row numbers beside the
        wavelengths; fewer than two pixels or no spectrum; path not a str or a pathlib.Path.
    OSError
        Where the file cannot be opened (FileNotFoundError, say).

    Warns
    -----
    Nothing; read prints nothing (what it reads past or leaves out holds no number of a spectrum).

    Warnings
    --------
    Without a header line, numbers written with commas (thousands separators or comma decimals) fill two cells
    each, read as twice the spectra (refused only where a cell begins with 0 and a digit): keep the header line,
    or write points and no thousands separators. A first line of numbers alone is a pixel.

    Assumptions
    -----------
    Rates over right files drawn as spectrometers' software exports them, headers, vendors' lines and units lines
    among them: refused in 0 of 2,400 draws.

    - A line a pixel, a column a spectrum: checked (a long table, or pixel numbers beside the wavelengths, refused).
    - The wavelengths in the column the header names, else in the first: checked where no header names them.
    - Wavelengths in nm, in air as recorded: not checked here; print their range (the guide's section 1).
    - The counts raw, as the detector gave them: not checked; check them as the guide's section 1 says.
    - Each cell a finite number, decimal points, no thousands separators: checked, but for commas without a header.

    See Also
    --------
    ascending : The wavelengths in order, one pixel for each.

    Notes
    -----
    `numpy.loadtxt` converts the numbers; where it cannot, read refuses the first cell it cannot read, in its words.
    """
    if not isinstance(path, (str, bytes, os.PathLike)):  # open takes a number for a file already open: 0 is stdin
        raise ValueError(f"read: path is {reprlib.repr(path)}: the name of a text file (a str or a pathlib.Path)")
    encoding = _encoding(path)
    data = None
    with open(path, encoding=encoding, errors="replace") as f:  # CRLF and CR read as LF; a byte of no character: "�"
        lines = _lines(f)
        sample = list(itertools.islice(lines, _SAMPLE))
        layout = _layout(path, sample, lines)
        try:  # blank lines of blanks or commas, a footer, a cell NumPy's reader cannot read: read again line by line
            if layout.found and (layout.checked or layout.trailing):  # the lines as they come, checked in Python
                data = _loaded(itertools.chain((line for n, line in sample if n >= layout.line), f), layout)
            elif layout.found:  # NumPy's reader alone, in C, from the table's first line
                data = np.loadtxt(
                    os.fsdecode(path), delimiter=layout.delimiter, comments=None, quotechar='"', ndmin=2,
                    skiprows=layout.line - 1, encoding=encoding,
                )  # fmt: skip
        except (ValueError, _Split):  # UnicodeDecodeError too
            pass
    if data is None or data.shape[1] != layout.width or not np.isfinite(data).all():
        data = _slow(path, encoding, layout)
    return _columns(path, data, layout)
