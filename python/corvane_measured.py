"""The helpers of the guide to fitting a measured spectrum (docs/fitting-a-measured-spectrum.md): reading a
spectrometer's file, putting its wavelengths in order and in vacuum, recalibrating them on known lines, reading the
noise, fitting Voigt profiles to lines, fitting the module's spectrum with a scale and a baseline, masking what the
database lacks, and saying what a fit determined.

    from corvane_measured import read, ascending, air_to_vacuum, recalibrate, noise, fit

Every helper takes arrays or lists, and refuses what it cannot compute with an error in its own words that names
the input at fault and what to do. `fit` and `design` compute with the module: load a database first
(`_corvane.set_database_path`, `_corvane.load_databases`). The helpers need NumPy and SciPy."""

import codecs
import csv
import functools
import itertools
import math
import os
import re
import reprlib
import string
import warnings
from typing import NamedTuple, Optional

import numpy as np
from numpy.polynomial import legendre
from scipy.ndimage import maximum_filter1d
from scipy.optimize import brentq, least_squares
from scipy.signal import correlate, correlation_lags, find_peaks, peak_prominences
from scipy.special import voigt_profile
from scipy.stats import chi2

import _corvane as cv

# The helpers a user calls, in the order of the guide's steps; the rest are the checks they share.
__all__ = [
    "read", "ascending", "air_to_vacuum", "recalibrate", "peak_centre", "noise", "isolated", "voigt_lines",
    "voigt_fwhm", "RATIOS", "BOUNDS", "fit", "unknown_lines", "intervals", "summary", "stark_fwhm", "doppler_sigma",
    "database_line", "optical_depth", "photons", "counted", "saha_boltzmann_temperature", "values", "undetermined",
    "row", "digits", "standard_errors", "design",
]  # fmt: skip


def floats(
    function,
    name,
    value,
    need,
    shapes=None,
    above=-np.inf,
    least=-np.inf,
    kinds="fiu",
    wl=None,
    ascending=False,
    most=np.inf,
):
    """An input of a helper as an array of floats, checked: the check that most helpers make of their inputs.

    Parameters
    ----------
    function : str
        The helper's name, which the refusal starts with.
    name : str
        The input's name, as the helper's caller writes it.
    value : array_like
        The input: a number, a list or an array.
    need : str
        What the input must be, and what to do: the end of the refusal.
    shapes : list of tuple, optional
        The shapes it may have (None in a shape: any length); None: any shape.
    above, least, most : float, optional
        Every value must be above `above`, `least` or more and `most` or less (default: no limit).
    kinds : str, optional
        NumPy's kinds of the values it takes: f floats, i and u whole numbers (default "fiu": no text, no
        booleans, no complex numbers).
    wl : ndarray, optional
        The wavelength of each pixel, for the refusal to name the pixel at fault by its wavelength too.
    ascending : bool, optional
        Whether the values must ascend strictly (a wavelength axis).

    Returns
    -------
    ndarray
        `value` as floats.

    Raises
    ------
    ValueError
        "{function}: {name} is {value} (shape ...): {need}" where it is not numbers of one of `shapes`;
        "{function}: {name}[i] is {v} (k of n are not finite and above ...): {need}" naming the first value that is
        not finite or not within the limits (with its pixel's wavelength in `wl`); and "{function}: {name} must
        ascend, and at pixel k it is ... nm after ... nm".
    """
    try:
        given = np.asarray(value)
    except ValueError:  # lists of unequal lengths, a pair of an array and a number
        given = np.asarray(None)
    fits = [len(s) == given.ndim and all(b in (a, None) for a, b in zip(given.shape, s)) for s in shapes or [()]]
    array = given.astype(float) if given.dtype.kind in kinds and (not shapes or any(fits)) else None
    within = None if array is None else (array > above) & (array >= least) & (array <= most) & (array < np.inf)
    bad = np.ones(1, dtype=bool) if array is None else ~within
    if array is None or not array.ndim and bad:
        shape = f" (shape {given.shape})" if given.ndim and given.dtype.kind in kinds else ""
        raise ValueError(f"{function}: {name} is {reprlib.repr(value)}{shape}: {need}")
    if bad.any():  # NaN too
        i = np.unravel_index(np.argmax(bad), array.shape)  # the first
        at = f"[{', '.join(map(str, i))}]" + (f" ({wl[i[0]]:.4f} nm)" if wl is not None else "")
        limits = [f"above {above:g}"] * (above > -np.inf) + [f"{least:g} or more"] * (least > -np.inf)
        limits += [f"{most:g} or less"] * (most < np.inf)
        many = f"{bad.sum()} of {array.size} are not {' and '.join(['finite', *limits])}"
        raise ValueError(f"{function}: {name}{at} is {array[i]:g} ({many}): {need}")
    k = np.argmin(np.diff(array) > 0) + 1 if ascending and array.size > 1 else 0  # the first that does not ascend
    if k and not array[k] > array[k - 1]:
        raise ValueError(
            f"{function}: {name} must ascend, and at pixel {k} it is {array[k]} nm after {array[k - 1]} nm"
        )
    return array


def whole(value, low=1):
    """`value` as an int where it is a whole number of `low` or more, else None.

    Parameters
    ----------
    value : object
        What a helper was given for a count (of pixels, say): 12, 12.0 and NumPy's whole numbers count; booleans,
        text, NaN, inf and anything else do not.
    low : int, optional
        The least it may be (default 1).

    Returns
    -------
    int or None
        The whole number, or None: the caller refuses it in its own words.
    """
    number = isinstance(value, (int, float, np.integer, np.floating)) and not isinstance(value, (bool, np.bool_))
    return int(value) if number and low <= value < np.inf and value % 1 == 0 else None


def _noise(function, sigma, x, top, noise, against, units, weight=None):
    """sigma as an array of x's shape: one number, or one for each of x's pixels, finite and above 0, in which the
    chi2 of a misfit as large as `top` (times `weight`, where given) does not overflow; else a ValueError in
    `function`'s words. `noise` says what sigma is, `against` what `top` is the largest of, and `units` in what
    units both are. (On such a noise a fit never returned, and NumPy's SVD of a Jacobian divided by it never
    returns.)"""
    need = f"{noise}, above 0: one, or one for each of x's {x.size} pixels"
    sigma = np.broadcast_to(floats(function, "sigma", sigma, need, [(), x.shape], above=0.0, wl=x), x.shape)
    with np.errstate(over="ignore", invalid="ignore"):  # a chi2 that overflows is refused, not warned of
        reach = np.sum(((1.0 if weight is None else weight) * (top / sigma)) ** 2)
    if not reach < np.inf:
        weighted = "" if weight is None else f" and weight reaches {np.abs(weight).max():g}"
        factor = "" if weight is None else ", and a weight a factor near 1"
        raise ValueError(
            f"{function}: sigma falls to {sigma.min():g}{weighted}, against {against} of up to {top:g}: chi2 in that "
            f"noise overflows; sigma is {noise} in {units}{factor}"
        )
    return sigma


def _free(function, free, names, parameters):
    """free as a list: a list or tuple of names of `names` (a model's parameters, which `parameters` lists as text),
    one or more, each once; else a ValueError in `function`'s words."""
    if not isinstance(free, (list, tuple)):
        raise ValueError(f"{function}: free is {reprlib.repr(free)}: a list of the parameters to fit, of {parameters}")
    unknown = [repr(name) for name in free if name not in names]
    if not free or unknown:
        given = f"{', '.join(unknown)}, which the model does not have" if unknown else "nothing to fit"
        raise ValueError(f"{function}: free names {given}: its parameters are {parameters}")
    twice = [repr(name) for name in names if list(free).count(name) > 1]
    if twice:
        raise ValueError(f"{function}: free names {', '.join(twice)} more than once: name each parameter once")
    return list(free)


def _spectra(function, x, instrument, computed):
    """computed(), which computes the module's spectra on x (nm) through `instrument`; a ValueError in `function`'s
    words where the instrument is none of the module's, or where the module refuses x with it (a fine grid of more
    points than it takes, say)."""
    if not isinstance(instrument, cv.Instrument):
        raise ValueError(
            f"{function}: instrument is {reprlib.repr(instrument)}: one of the module's instruments, "
            "_corvane.GenericSpectrometer(sigma, gamma) say"
        )
    try:
        return computed()
    except ValueError as refusal:
        raise ValueError(
            f"{function}: the module refuses x ({x[0]:g} to {x[-1]:g} nm, {x.size} pixels) with this instrument: "
            f"{refusal}"
        ) from None


def _together(function, **arrays):
    """The arrays of `arrays` ({name: array}) broadcast to one shape (NumPy's rules); else a ValueError in
    `function`'s words naming each and its shape."""
    try:
        return np.broadcast_arrays(*arrays.values())
    except ValueError:
        shapes = " and ".join(f"{name} of shape {np.shape(value)}" for name, value in arrays.items())
        raise ValueError(
            f"{function}: {shapes} do not go together: give each one number, or arrays of one shape"
        ) from None


def _finite(function, result, inputs, what):
    """`result` (a number or an array, computed with NumPy's warnings of overflow off), where every number in it
    is finite; else a ValueError in `function`'s words naming the `inputs` ({name: value}) that give `what` beyond
    the largest float (the values at the first such element, where an input has result's shape)."""
    bad = ~np.isfinite(result)
    if bad.any():
        k = np.unravel_index(np.argmax(bad), bad.shape)
        at = [np.asarray(v)[k] if np.shape(v) == bad.shape else np.asarray(v) for v in inputs.values()]
        given = ", ".join(f"{name} {reprlib.repr(v.tolist())}" for name, v in zip(inputs, at))
        raise ValueError(
            f"{function}: {given} give {what} beyond the largest float ({np.finfo(float).max:.3g}): a number "
            "out of any measurement's range, or in other units"
        )
    return result


def _row(function, name, row, columns):
    """The numbers in `columns` ({column: what it holds}) of `row` (one row of the line file, as csv.DictReader
    gives it), as floats: finite, and above 0 but for energies (columns in eV); else a ValueError in `function`'s
    words naming `name`, the column and what it holds."""
    values = []
    for column, what in columns.items():
        least = -np.inf if column.endswith("(eV)") else 0.0
        need = f"{what}, a number{' above 0' if least == 0.0 else ''}: {name} is a row of the line file, as "
        need += "csv.DictReader reads it (database_line's first result)"
        try:
            cell = row[column]
        except (KeyError, TypeError, IndexError):
            raise ValueError(f"{function}: {name} has no column {column!r} ({reprlib.repr(row)}): {need}") from None
        try:
            value = float(cell)
        except (TypeError, ValueError):
            value = np.nan
        if not (least < value < np.inf):  # NaN too
            raise ValueError(f"{function}: {name}[{column!r}] is {cell!r}: {need}")
        values.append(np.float64(value))  # NumPy's: an overflow is inf, and refused by name, not Python's error
    return values


# What read takes, as each of its refusals says it.
_TAKES = (
    "read takes a header line or none (below lines it reads past: a vendor's, '#' comments, Excel's 'sep=;'), then "
    "on each line the wavelength (nm) and the counts of each spectrum, commas, semicolons, tabs or spaces between "
    "the cells and points in the numbers"
)

# The words of a header's cell that names the wavelength column, and those of a column of pixel numbers or an index
# (pandas' index has an empty cell, or "Unnamed: 0" once read and written again); letters alone, in lower case.
_WAVELENGTH = frozenset(("wavelength", "wavelengths", "wl", "lambda", "lamda", "λ", "nm", "wellenlänge"))
_INDEX = frozenset(("pixel", "pixels", "px", "index", "idx", "unnamed", "no", "nr", "number", "num", "row", "id"))

_SAMPLE, _HEAD = 32, 1024  # the lines read to find the table; a vendor's block of more lines above it: up to _HEAD

_BOMS = (  # the byte-order marks that tell a file's encoding, UTF-32's before UTF-16's (FF FE begins both)
    (codecs.BOM_UTF32_LE, "utf-32"),
    (codecs.BOM_UTF32_BE, "utf-32"),
    (codecs.BOM_UTF8, "utf-8-sig"),
    (codecs.BOM_UTF16_LE, "utf-16"),
    (codecs.BOM_UTF16_BE, "utf-16"),
)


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
    """The encoding of the file `path`: the one its byte-order mark names (where its start decodes: FF FE 00 00
    begins UTF-32 and UTF-16 text that begins with NUL alike); else UTF-8 where its start is UTF-8, and Latin-1
    where not (a header in Latin-1 or cp1252, say "µm": read takes no number from it)."""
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
    """The cells of one line, split as NumPy's reader splits them (quotes taken off); delimiter None: at runs of
    blanks."""
    if delimiter is None:
        return line.split()
    try:
        return next(csv.reader([line], delimiter=delimiter, quotechar='"'), [])
    except csv.Error:  # a cell longer than csv's limit (a file that is no text, say), or NUL before Python 3.11
        return line.rstrip("\n").split(delimiter)


def _number(cell):
    """The cell's float where NumPy's reader takes it for one, else None (both take blanks of any script around
    the number; Python's float also takes "1_000", digits of other scripts, and a cell that runs on past an
    unclosed quote)."""
    text = cell.strip()
    if not text.isascii() or "_" in text or '"' in cell or "\n" in cell:
        return None
    try:
        return float(text)
    except ValueError:
        return None


def _numbers(cells):
    """Whether `cells` are a line of a table: numbers each (nan and inf too: read names them), but for an empty
    last cell (a delimiter at the end of the line)."""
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
    """Whether `cells` can be a header's: a word in a cell, and no number but whole ones (spectra numbered:
    "wavelength,1,2,3"), where a pixel's cells hold a wavelength ("385.0,n/a")."""
    numbers = [_number(cell) for cell in cells]
    return _is_header(cells) and all(x is None or math.isfinite(x) and x % 1 == 0 for x in numbers)


def _words(cell):
    """The words of a header's cell, letters alone, in lower case: "Wavelength_air [nm]" has wavelength, air and
    nm."""
    return set(re.findall(r"[^\W\d_]+", cell.lower()))


def _sep(line):
    """The delimiter Excel's first line "sep=;" names (None: a blank), or False where the line is no such line."""
    found = re.fullmatch(r'\s*"?sep=([^\w"\n])"?\s*', line, re.IGNORECASE)
    return False if found is None else None if found[1] == " " else found[1]


def _comment(line):
    """Whether a line is a comment: "#" first (NumPy's savetxt writes its header and footer so)."""
    return line.lstrip().startswith("#")


def _delimiter(lines):
    """The character between the cells of `lines` (the first lines of a file, whole), None for runs of blanks:
    the one by which most lines are numbers alone in two cells or more (else in one), tabs and semicolons first
    (never part of a number, where a comma may be), blanks where none of those splits a line so. Where no line is
    numbers alone, csv's guess from the lines after the first (a header may be anything), tabs and semicolons
    before commas: read then names the line it cannot read."""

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
    """The cells of a header's line over a table of `width` cells: split as the table's lines (between runs of
    blanks: at a tab or two blanks or more where single ones split it otherwise, "Wavelength (nm)  Counts"),
    an empty cell at the end left out where the table has one cell fewer."""
    cells = _cells(line, delimiter)
    if delimiter is None and len(cells) != width:
        cells = re.split(r"\t| {2,}", line.strip())
    return cells[:-1] if len(cells) == width + 1 and not cells[-1].strip() else cells


def _layout(path, sample, more):
    """Where the table of a file starts and how its lines split, from `sample` ((number, line) of its first lines
    that are not blank), to which it adds lines of `more` (those that follow) up to _HEAD where none of them is a
    line of numbers. Above the table it reads past Excel's "sep=;" (whose delimiter it takes), "#" comments, and
    every line above the last (a vendor's block: "Integration time (ms): 100"; a header above its units). The last
    is the header where it holds words and as many cells as the table's lines (a units line under the header: its
    cells name the columns as well, "nm"), and is read past where it is one cell (a title, ">>>>>Begin Spectral
    Data<<<<<"). It refuses, in read's words, a line of those cells that is no header (a pixel without its
    wavelength; one with a word, under the header), and a header of other cells than the table (comma decimals, a
    cell missing)."""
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
    """A search of text for a cell that begins with 0 and a digit, at the start of a line (after a newline) or after
    `delimiter`: the end of a number cut at a comma."""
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
    """Whether a line below the table is a footer: a comment, or no cell that begins as a number does (a vendor's
    ">>>>>End Spectral Data<<<<<", "Exposure Time (secs):0.1")."""
    return _comment(line) or not any(_starts([cell]) for cell in _cells(line, delimiter))


def _slow(path, encoding, layout):
    """The table of `path`, read from layout.line line by line: blank lines left out, and a footer (the lines at
    the end that _footer takes). The numbers, or read's refusal of the first line it cannot read, found cell by
    cell in Python; where it finds none, NumPy's words."""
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
    """The mean sign of a column's steps: 1 where each goes up, -1 where each goes down (wavelengths, whose
    echelle orders step back a few times), near 0 for counts (up and down alike)."""
    return float(np.mean(column[1:] > column[:-1]) - np.mean(column[1:] < column[:-1]))


def _counting(column):
    """Whether a column is whole numbers counting up by one, three or more (pixel numbers, an index)."""
    a = float(column[0]) if column.size >= 3 else math.nan
    if not (a.is_integer() and abs(a) < 2**52 and column[1] == a + 1):  # nan and inf are no whole numbers
        return False
    return np.array_equal(column, column[0] + np.arange(column.size))


def _columns(path, data, layout):
    """The wavelengths and the counts of `data` (the table read, a column for each cell): the wavelengths in the
    column the header names, else in the first; the counts in the others, but for an index (counting by one, its
    header's cell empty or an index's: "pixel") and the wavelengths again. Refuses several columns named, and
    differing; a first column that counts 0, 1, 2, ... or 1, 2, 3, ... where none is named (pixel numbers, an
    index); and one whose steps go up and down where another runs one way as wavelengths do (the columns in another
    order)."""
    n, k = data.shape
    if n < 2 or k < 2:
        raise ValueError(
            f"read: {path} holds {n} lines of {k} numbers: a spectrum needs two pixels or more, on each line the "
            "wavelength (nm) and the counts of one spectrum or more"
        )
    header = layout.header
    named = [j for j in range(k) if header is not None and _WAVELENGTH & _words(header[j])]
    w = named[0] if named else 0
    wl = data[:, w]
    differ = [j for j in named[1:] if not np.array_equal(data[:, j], wl)]
    if differ:
        j, i = differ[0], int(np.argmax(data[:, differ[0]] != wl))
        raise ValueError(
            f"read: {path} line {layout.named} names a wavelength in columns {w + 1} and {j + 1} ({header[w]!r}, "
            f"{header[j]!r}), and at pixel {i} they differ ({wl[i]!r} and {data[i, j]!r}): read takes one wavelength "
            "column, the counts of each spectrum beside it on its pixels: keep one (a spectrum recorded on other "
            "wavelengths interpolated onto them)"
        )
    pixels = not named and _counting(wl) and wl[0] in (0, 1)  # no wavelengths: pixel numbers, an index
    if pixels or not named and n >= 20 and abs(_steps(wl)) < 0.5:  # else read takes the first column, as written
        others = {j: _steps(data[:, j]) for j in range(1, k) if not _counting(data[:, j])}
        axis = max((j for j in others if abs(others[j]) >= 0.9), key=lambda j: abs(others[j]), default=None)
        held = f"read: {path} holds {n} lines of {k} numbers, and column 1"
        do = "read takes the wavelength (nm) in the column the header line names (wavelength, wl, lambda, λ or nm in "
        do += "its cell), else in the first"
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

    def spectrum(j):
        """Whether column j is a spectrum: not the wavelengths, nor an index, nor the wavelengths again (where they
        ascend or descend as wavelengths do: a spectrum never repeats them)."""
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
    return wl, data[:, 1:] if spectra == list(range(1, k)) else data[:, spectra]


def read(path):
    """Read a spectrometer's file of spectra: the wavelength of each pixel and the counts of each spectrum.

    Parameters
    ----------
    path : str or os.PathLike
        A text file: a table of a line for each pixel, its wavelength in nm (in air, as recorded) and the raw counts
        of each spectrum, under a header line or none (a line with a word in a cell, as many cells as the table's
        lines; where a units line is under it, "nm, counts", the units line). The wavelengths are in the column
        whose header cell names them ("wavelength", "wl", "lambda", "λ" or "nm" among its words, in any
        case), else in the first. Left out: a column of whole numbers counting up by one under an empty header cell
        or an index's ("pixel", "index", "Unnamed: 0": pandas' index, a spectrometer's pixel numbers), a column
        that repeats the wavelengths, and an empty cell at the end of each line (a delimiter after the last cell).
        Above the table read reads past Excel's first line "sep=;" (and takes its delimiter), "#" comments (the
        last names the columns where no header line does: NumPy's savetxt writes its header so), the lines of a
        vendor's block above the header line ("Integration time (ms): 100"), and, with no header line, one cell
        above the numbers (a title, ">>>>>Begin Spectral Data<<<<<"); below it, a footer: the lines at the end
        whose cells begin as no number does (">>>>>End Spectral Data<<<<<", "# ..."). Between the cells commas,
        semicolons, tabs or runs of blanks (the one by which most of the first lines are numbers alone), points in
        the numbers. UTF-8 with a byte-order mark or without, UTF-16 or UTF-32 with one, or a header in Latin-1 or
        cp1252. Blank lines, and lines of commas alone (a spreadsheet's empty rows), are left out; lines end in LF,
        CRLF or CR.

    Returns
    -------
    wavelengths : ndarray of float, shape (pixels,)
        The wavelength column, in the file's order (nm).
    counts : ndarray of float, shape (pixels, spectra)
        The other columns, one for each spectrum, in the file's order.

    Raises
    ------
    ValueError
        "read: <path> line <n> holds <cell>, not a number (<what it may be>)": a cell that is not a number,
        where it may be "a units line?" (a word among the pixels, or in a line of numbers under the header), "a
        cell missing, or commas in the numbers?" (an empty cell), "comma decimals,
        or thousands separators?" ("45,932" between semicolons or tabs), "semicolons between the cells?", "a quote
        not closed?" or "UTF-16 without its byte-order mark? save the file as UTF-8". A line is numbered as an
        editor numbers it: from 1, blank lines and the header counted.
    ValueError
        "read: <path> line <n> holds '# ...', a comment among the pixels (read takes '#' lines above and below
        them)".
    ValueError
        "read: <path> line <n> holds <cell>, not a finite number (a pixel without a value?)": nan or inf; "(beyond
        what a float holds)": 1e999.
    ValueError
        "read: <path> line <n> holds <k> cells, where line <m> has <j> (a cell missing, or commas in the
        numbers?)": a line of other cells than the header or the first (comma decimals under a header, say).
    ValueError
        "read: <path> line <n> holds <cell>, no number a program writes (the end of a number cut at a comma:
        thousands separators, or comma decimals?)": without a header line of as many cells as the table, a cell
        that begins with 0 and a digit ("037").
    ValueError
        "read: <path> holds <n> lines of <k> numbers, and column 1 counts 0, 1, 2, ... as pixel numbers or an index
        do (as pandas' to_csv writes one), beside column <j>, which runs one way as wavelengths do (...)": where no
        header cell names the wavelengths (or "..., and no column runs one way as wavelengths do": pixel numbers and
        counts).
    ValueError
        "read: <path> holds <n> lines of <k> numbers, and column 1 goes up at <u> of its <n - 1> steps and down at
        <d>, as counts do, where column <j>, which runs one way as wavelengths do (...): the columns in another
        order?":
        20 pixels or more, where no header cell names the wavelengths.
    ValueError
        "read: <path> line <m> names a wavelength in columns <a> and <b> (...), and at pixel <i> they differ":
        two wavelength columns (air and vacuum, or each spectrum's own); columns that do not differ are one.
    ValueError
        "read: <path> holds <n> lines of <k> numbers: a spectrum needs two pixels or more, on each line the
        wavelength (nm) and the counts of one spectrum or more"; "..., the wavelengths in column <w> and no
        spectrum beside them (an index, or the wavelengths again)".
    ValueError
        "read: path is <path>: the name of a text file (a str or a pathlib.Path)".
    OSError
        Where the file cannot be opened (FileNotFoundError, say).

    Warns
    -----
    Nothing, and read prints nothing: what it reads past or leaves out holds no number of a spectrum (lines of
    words above and below the table, a column that repeats each line's number or the wavelengths, empty cells at
    the lines' ends), as a user of a spectrometer's, a spreadsheet's or pandas' file expects.

    Warnings
    --------
    Without a header line, a file whose numbers hold commas (thousands separators, "1,037", or comma decimals)
    has each number in two cells, which read cannot tell from more spectra. It refuses such a file where a cell
    begins with 0 and a digit (the end of a number cut at a comma: most such files hold one), and reads the
    others as twice the spectra. Keep the header line (such a file is then refused: its lines have more cells
    than the header), or write points and no thousands separators. A first line of numbers alone is a pixel.

    See Also
    --------
    ascending : The wavelengths in order, one pixel for each.
    numpy.loadtxt : What converts the numbers.

    Notes
    -----
    `numpy.loadtxt` converts the numbers, in C; where it cannot, read finds the first line and cell it cannot read
    in Python, and refuses in its own words.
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


def ascending(air, counts):
    """Put the echelle orders of a spectrum, laid end to end, on one strictly ascending axis.

    Where one order ends and the next begins, the wavelength steps back by the overlap of the two: each such join
    is cut in the middle of the overlap, and each order keeps its pixels on its own side of the cut. An axis
    recorded from red to blue (most of its steps go down) is turned round first.

    Parameters
    ----------
    air : array_like of float, shape (n,)
        The wavelength of each pixel (nm), as recorded: the orders end to end, from blue to red, each ascending
        and overlapping the next by less than either spans (or all of it from red to blue).
    counts : array_like of float, shape (n,) or (n, m)
        The counts of each pixel, a row each (a column for each of m spectra).

    Returns
    -------
    air : ndarray of float, shape (k,)
        The wavelengths kept (nm), strictly ascending: k of the n pixels given (all n where there is no join),
        covering all that the orders given cover.
    counts : ndarray of float, shape (k,) or (k, m)
        Their counts, each row beside its own wavelength.

    Raises
    ------
    ValueError
        "ascending: air is ...: the wavelength of each pixel (nm), finite": air not one finite number per pixel.
    ValueError
        "ascending: counts is ...: the counts of each of air's n pixels, a row each (a column for each spectrum),
        finite".
    ValueError
        "ascending: air steps back at pixel j, ... nm after ... nm, by ... nm, as far as or farther than the
        orders on either side span (... and ... nm): no overlap of neighbouring orders. ...": the orders laid out
        in another order (the reddest first, each ascending; or each descending, the bluest first), a column that
        is not wavelengths (counts, say), or an order given twice. Nothing is printed then.
    ValueError
        "ascending: air steps back at pixel j, ... nm after ... nm, by ... nm, onto pixels that do not cover that
        stretch: cut at ... nm, what is kept would jump from ... to ... nm, over k pixels given there, ... nm
        apart. ...": orders that a step back joins without overlapping there (two neighbouring orders swapped,
        say). Nothing is printed then.

    Warns
    -----
    Prints "recorded red to blue: turned round;" where it turned the axis round, then the number of joins, the
    overlaps' range and the number of pixels dropped: "9 joins, overlaps of 0.0011 to 0.0326 nm, 30 pixels
    dropped".

    Notes
    -----
    A step back is a join where it is shorter than what each of its two orders spans, first pixel to last: then
    each order's end lies beyond the next order's start, the cuts ascend, and so does what is kept. What is kept
    must cover what was given: each pixel dropped lies within its own step and that of a pixel kept beside it
    (each pixel's step: to its nearer neighbour of its own order). In an overlap a pixel kept lies within half of
    that (a pixel of the other order within half of its step, or, beside the cut, the dropped pixel's own
    neighbour), whatever the two orders' steps; a hole left by orders laid out otherwise misses it by as many
    pixels as the hole is wide. On 80,000 echelles drawn with 2 to 6 orders, steps differing up to 5 times between
    neighbouring orders and overlaps of 0.1 to 50 steps, none was refused for a hole. Where an overlap holds a
    line that matters, averaging the two orders there keeps more light; this keeps one.
    """
    air = floats("ascending", "air", air, "the wavelength of each pixel (nm), finite", [(None,)])
    need = f"the counts of each of air's {air.size} pixels, a row each (a column for each spectrum), finite"
    counts = floats("ascending", "counts", counts, need, [air.shape, (air.size, None)])
    turned = air.size > 1 and np.median(np.diff(air)) < 0  # most steps go down: recorded from red to blue
    if turned:
        air, counts = air[::-1], counts[::-1]
    joins = np.flatnonzero(np.diff(air) <= 0) + 1  # the first pixel of each next order
    overlap = air[joins - 1] - air[joins]  # nm the two orders share at each join
    ends = np.r_[0, joins, air.size]  # each order's first pixel, and the last's end
    spans = air[ends[1:] - 1] - air[ends[:-1]] if joins.size else np.zeros(1)  # nm from its first pixel to its last
    wrong = np.flatnonzero((overlap >= spans[:-1]) | (overlap >= spans[1:]))
    if wrong.size:
        k = wrong[0]
        raise ValueError(
            f"{_stepping_back(air, joins[k], turned)}, as far as or farther than the orders on either side span "
            f"({spans[k]:.4f} and {spans[k + 1]:.4f} nm): no overlap of neighbouring orders. The orders laid out in "
            f"another order ({'each descending, the bluest first' if turned else 'the reddest first, each ascending'}"
            f"?), or a column that is not wavelengths (counts?), or an order given twice: {_ORDERS}"
        )
    order = np.searchsorted(joins, np.arange(air.size), side="right")  # 0, 1, ... for each pixel
    cut = 0.5 * (air[joins - 1] + air[joins])  # the middle of each overlap
    keep = (air > np.r_[-np.inf, cut][order]) & (air <= np.r_[cut, np.inf][order])
    hole = _uncovered(air, keep, joins)
    if hole is not None:
        i, lo, hi, given, step = hole
        k = order[i] - (air[i] <= np.r_[-np.inf, cut][order[i]])  # the join whose cut drops pixel i
        raise ValueError(
            f"{_stepping_back(air, joins[k], turned)}, onto pixels that do not cover that stretch: cut at "
            f"{cut[k]:.4f} nm, what is kept would jump from {lo:.4f} to {hi:.4f} nm, over {given} pixels given there, "
            f"{step:.4f} nm apart. The orders laid out in another order (two neighbouring orders swapped?): {_ORDERS}"
        )
    if turned:
        print("recorded red to blue: turned round;", end=" ")
    shared = f" overlaps of {overlap.min():.4f} to {overlap.max():.4f} nm," if joins.size else ""
    print(f"{joins.size} joins,{shared}", np.count_nonzero(~keep), "pixels dropped")
    return air[keep], counts[keep]


# What ascending takes, as each of its refusals of an axis says it.
_ORDERS = (
    "ascending takes the orders end to end from blue to red (or all of it from red to blue), each overlapping the "
    "next by less than either spans"
)


def _stepping_back(air, j, turned):
    """ascending's words of the step back at pixel j of air (turned round where `turned`), by its pixel as given."""
    return (
        f"ascending: air steps back at pixel {air.size - 1 - j if turned else j}, {air[j]:.4f} nm after "
        f"{air[j - 1]:.4f} nm{' (read from the end: recorded red to blue)' if turned else ''}, by "
        f"{air[j - 1] - air[j]:.4f} nm"
    )


def _own_steps(air, joins):
    """Each pixel's step (nm): to its nearer neighbour of its own order (the pixels between joins)."""
    step = np.diff(air)
    step[joins - 1] = np.inf  # a join is no step of either order
    return np.minimum(np.r_[np.inf, step], np.r_[step, np.inf])


def _uncovered(air, keep, joins):
    """Where the pixels kept (`keep`, ascending) leave uncovered what the pixels given cover: the first pixel
    dropped farther from each pixel kept beside it than its own step and that pixel's together, the kept
    wavelengths either side of it, how many pixels given lie between them and its own step; None where there is
    none."""
    step, kept = _own_steps(air, joins), np.flatnonzero(keep)
    dropped = np.flatnonzero(~keep)
    at = np.searchsorted(air[kept], air[dropped])  # the pixel kept above each dropped one (kept.size: none)
    below, above = kept[np.maximum(at - 1, 0)], kept[np.minimum(at, kept.size - 1)]
    near = (np.abs(air[dropped] - air[below]) <= step[dropped] + step[below]) | (
        np.abs(air[above] - air[dropped]) <= step[dropped] + step[above]
    )
    if near.all():
        return None
    m = np.argmin(near)
    lo, hi = air[below[m]], air[above[m]]
    return dropped[m], lo, hi, np.count_nonzero((air > lo) & (air < hi)), step[dropped[m]]


# Air wavelengths from 185 to 2000 nm in the units users give them instead: (what to do, least, most).
_UNITS = (("micrometres? give nm, 1000 times them", 0.185, 2.0), ("Angstrom? give nm, a tenth of them", 1850.0, 2e4))


def _other_unit(value):
    """air_to_vacuum's words of the unit `value` is in where its numbers all lie within 185 to 2000 nm in another
    unit of _UNITS (": in micrometres? ..."); else none."""
    try:
        given = np.asarray(value)
    except ValueError:  # lists of unequal lengths: refused by floats
        return ""
    if given.dtype.kind not in "fiu" or not given.size:
        return ""
    return "".join(f": in {unit}" for unit, low, high in _UNITS if low <= given.min() and given.max() <= high)


def air_to_vacuum(air_nm):
    """Vacuum wavelengths (nm) of air wavelengths (nm), by the refractive index of air of Peck and Reeder (1972).

    Parameters
    ----------
    air_nm : float or array_like of float, any shape
        Wavelengths in standard air (nm), finite, from 185 to 2000 nm.

    Returns
    -------
    float or ndarray of float
        The vacuum wavelengths (nm): a number for a number, an array of air_nm's shape for an array or a list.
        Each is longer than its air wavelength by n - 1 = 2.7e-4 to 3.4e-4 of it, and they ascend as air_nm
        does.

    Raises
    ------
    ValueError
        "air_to_vacuum: air_nm is ...: air wavelengths in nm, finite, from 185 to 2000 (...)": text, None, or a
        wavelength below 185 nm or above 2000 nm, 0, negative or not finite (the first such named, with its
        index); where all lie from 0.185 to 2, "...: in micrometres? give nm, 1000 times them", and where all lie
        from 1850 to 20000, "...: in Angstrom? give nm, a tenth of them".

    Notes
    -----
    n - 1 = 1e-8 (8060.51 + 2480990 / (132.274 - s^2) + 17455.7 / (39.32957 - s^2)), s the vacuum wavenumber in
    um^-1 [1]_: the formula NIST's Atomic Spectra Database uses, and the one the demo database's wavelengths were
    converted with; NIST's database gives air wavelengths from 185 nm (on request; from 200 nm by default) to 2000
    nm, and vacuum ones beyond, where air absorbs (below) or tables give them. Since s is the vacuum wavenumber,
    the vacuum wavelength is iterated from the air one, 3e-4 off: each step multiplies the error by
    d ln n / d ln lambda, -1.5e-4 at 200 nm, and three steps reach the exact inverse to a few units of the 16th
    digit: to 1.2e-15 of it at 200 nm, 2.5e-15 at 190 nm, 4.4e-15 at 185 nm. Towards the second term's pole
    (39.32957 - s^2 = 0 at 159.5 nm) they fall short (1e-13 at 170 nm, 2e-6 at 160 nm). A fourth step would reach
    1e-16 from 185 nm, but would move the last bits of most results from 200 to 250 nm, and of some up to 1000
    nm.

    References
    ----------
    .. [1] E. R. Peck and K. Reeder, "Dispersion of air", J. Opt. Soc. Am. 62, 958 (1972).
    """
    need = "air wavelengths in nm, finite, from 185 to 2000 (below 185 nm air absorbs, and tables give vacuum "
    need += "wavelengths, as they do above 2000 nm)"
    air = floats("air_to_vacuum", "air_nm", air_nm, need + _other_unit(air_nm), least=185.0, most=2000.0)  # any shape
    vacuum = air
    for _ in range(3):
        s2 = (1e3 / vacuum) ** 2  # vacuum wavenumber squared, in um^-2
        vacuum = air * (1.0 + 1e-8 * (8060.51 + 2480990.0 / (132.274 - s2) + 17455.7 / (39.32957 - s2)))
    return vacuum


def _scatter(second):
    """The 1-sigma noise of pixels, from their second differences `second`: the lower quartile of their absolute
    values over 0.78, that of independent noise of 1 (0.32 sqrt(6)), which the few pixels of lines leave alone."""
    return np.percentile(np.abs(second), 25.0) / 0.78


def _scatters(y, sigma):
    """How y's pixels scatter against sigma, the 1-sigma noise given for each of them: the noise of y's pixels over
    sigma (`_scatter` of y's second differences over sigma), and whether it lies outside 0.2 to 5.

    It is 1 where sigma is the noise of y's pixels, less where it is the noise a line sees and neighbouring pixels
    share it, more where lines fill most pixels: 1.0 to 1.9 in the guide's fits, 0.45 to 5.1 on simulated windows
    (bench/bench_guide_fit_checks.py; above 4.4 only where lines of 4e6 photoelectrons, a pixel wide, leave no
    pixel without them). Outside 0.2 to 5 sigma is not y's noise: the counts themselves (sqrt(g / y), 0.01 to 0.1
    for counts of 100 to 1e4 at g 1) or their variance g y (1 / sqrt(g y)), far above it; g itself (sqrt(y / g)),
    far below it; or y has no noise (simulated). Each is told where it is 5 times off or more. `fit` warns of it,
    and `voigt_lines` flags it."""
    spread = _scatter(np.diff(y, 2) / sigma[1:-1])
    return spread, not 0.2 < spread < 5.0


def peak_pixel(function, wl, y, centre, within, reach, low=1):
    """The pixel of y highest within `within` pixels of `centre` (nm), with `reach` pixels either side of it on the
    spectrum (wl ascending, a y for each); else a ValueError in `function`'s words, with the `pixels` (`low` or
    more) that would keep it on."""
    if not wl[0] <= centre <= wl[-1]:
        raise ValueError(f"{function}: the centre {centre} nm is not on the spectrum ({wl[0]:.4f} to {wl[-1]:.4f} nm)")
    k = np.searchsorted(wl, centre)
    i = max(k - within, 0) + np.argmax(y[max(k - within, 0) : k + within + 1])
    if not reach <= i < wl.size - reach:
        room = min(i, wl.size - 1 - i)
        raise ValueError(
            f"{function}: the window of the centre {centre} nm, {reach} pixels either side of its highest pixel "
            f"(pixel {i} of {wl.size}, {wl[i]:.4f} nm), runs off the spectrum; "
            + (f"pixels={room} would keep it on" if room >= low else "no window fits there")
        )
    return int(i)


def _prominence(y, i, reach):
    """How far pixel i stands above the higher of the lowest pixels of y on either side before a higher one, within
    2 `reach` pixels either side (scipy.signal.peak_prominences): 0 for a pixel on a slope."""
    with warnings.catch_warnings():  # SciPy warns of a prominence of 0 (a pixel on a slope): its PeakPropertyWarning,
        warnings.simplefilter("ignore", RuntimeWarning)  # which it does not export
        return peak_prominences(y, [i], wlen=4 * reach + 1)[0][0]


def _top_beyond(wl, y, near, reach, i, scatter):
    """Nothing where pixel i, the highest of y within `reach` pixels of `near`, is a top of y, or y rises past it to
    no line told from the noise (`scatter`, the noise of y's pixels); else peak_centre's ValueError naming where the
    line's top lies past the edge of the search, and what would reach it."""
    rising = [d for d in (-1, 1) if 0 <= i + d < y.size and y[i + d] > y[i]]  # past the search's edge: i is no top
    if not rising:
        return
    past = np.arange(i + rising[0], y.size if rising[0] > 0 else -1, rising[0])  # outwards from the edge
    higher = y[past] > y[i]
    core = past if higher.all() else past[: np.argmin(higher)]  # the line above the edge's level: its top is there
    j = int(core[np.argmax(y[core])])
    needed = abs(j - int(np.searchsorted(wl, near)))  # the search looks that far from the pixel of near
    if not _prominence(y, j, needed) > 5.0 * scatter:  # no line told from the noise: peak_centre refuses i as noise
        return
    try:
        vacuum = air_to_vacuum(near)
    except ValueError:  # below 200 nm, where tables give vacuum wavelengths
        vacuum = -np.inf
    air = ""
    if abs(vacuum - wl[j]) <= abs(near - wl[j]) / 3.0:  # read as air, near lies a third as far from it or less
        air = f"Is near in air? Read as air it is {vacuum:.4f} nm in vacuum (air_to_vacuum), at that top: give the "
        air += "line's vacuum wavelength. Else, i"
    raise ValueError(
        f"peak_centre: the highest pixel within {reach} pixels of {near} nm (pixel {i}, {wl[i]:.4f} nm) lies at the "
        f"edge of that search, and y rises on past it to a line's top at pixel {j}, {wl[j]:.4f} nm, {needed} pixels "
        f"from near. {air or 'I'}f that is the line meant, pixels={needed} would reach it (or a near nearer to it)"
    )


def peak_centre(wl, y, near, pixels=4):
    """The wavelength where y peaks near `near`: the top of a parabola through ln y at the 5 pixels around the
    highest pixel within `pixels` of `near` (exact for a Gaussian peak).

    Parameters
    ----------
    wl : array_like of float, shape (n,)
        The wavelength of each pixel (nm), strictly ascending.
    y : array_like of float, shape (n,)
        The raw counts of each pixel (above 0 at the peak's 5 pixels: ln y).
    near : float
        The line's wavelength (nm), on the spectrum.
    pixels : int, optional
        How far from `near` the highest pixel is looked for, in pixels, a whole number from 2 (12.0 is 12); the
        window of `pixels` either side of it must lie on the spectrum. Default 4.

    Returns
    -------
    float
        The centre (nm), within 2 pixels of the highest pixel.

    Raises
    ------
    ValueError
        "peak_centre: wl is ...", "peak_centre: y is ...", "peak_centre: near is ...": not numbers of those
        shapes, not finite, a wl that does not ascend.
    ValueError
        "peak_centre: pixels is ...: pixels either side of the peak, a whole number from 2, the window of 2 pixels
        + 1 no wider than the spectrum's n pixels".
    ValueError
        "peak_centre: the centre ... nm is not on the spectrum (... to ... nm)", and "peak_centre: the window of
        the centre ... nm, ... pixels either side of its highest pixel (...), runs off the spectrum; pixels=...
        would keep it on": a line whose pixels run off the spectrum (`peak_pixel`).
    ValueError
        "peak_centre: the highest pixel within ... pixels of ... nm (pixel ..., ... nm) lies at the edge of that
        search, and y rises on past it to a line's top at pixel ..., ... nm, ... pixels from near. If that is the
        line meant, pixels=... would reach it (or a near nearer to it)": the highest pixel of the search no top of
        y, but a line told from the noise rising past its edge (a near several pixels off, an axis that is). Where
        near read as an air wavelength lies a third as far from that top as near or less, it asks first: "Is near
        in air? Read as air it is ... nm in vacuum (air_to_vacuum), at that top: give the line's vacuum
        wavelength. Else, if that is the line meant, ...".
    ValueError
        "peak_centre: the top of the line near ... nm holds counts of 0 or below (...): ln y needs counts above 0;
        find the centre on the raw counts, before a background is taken off".
    ValueError
        "peak_centre: no peak within ... pixels of ... nm: ln y there has no top": the parabola opens upwards or
        its top lies beyond its 5 pixels.
    ValueError
        "peak_centre: the peak near ... nm (pixel ..., ... nm) stands ... above the pixels around it, ... times
        the noise of y's pixels there (...): not told from the noise, which needs 5 times or more; choose a
        stronger line, alone": its prominence within 2 `pixels` either side less than 5 times the noise.

    See Also
    --------
    recalibrate : shifts an axis so that known lines peak at their wavelengths, by this centre.

    Notes
    -----
    The noise is read from the spectrum's own pixels: the first quartile of the absolute second differences of
    y over the 201 pixels around the peak, over 0.78 (that of independent noise of 1 is 0.32 sqrt(6)), which the
    few pixels of lines leave alone, as `voigt_lines` reads how y's pixels scatter. The peak's height is its
    prominence (scipy.signal.peak_prominences) within 2 `pixels` either side: how far it stands above the higher
    of the lowest pixels on either side before a higher one. On noise alone about 1 % of the wavelengths pass
    (on Poisson counts of 1000, none of 300, where 235 did before); a line 10 noise high, 2.5 to 6 pixels wide,
    passes (of 1500 of each width, none was refused so). Where the highest pixel of the search lies at its edge and
    y rises on past it, that pixel is no top: its prominence is 0, and the line it lies on is no noise. Then the
    line's top is the highest pixel of the stretch past the edge where y stays above the edge pixel, and a line
    whose top stands 5 times the noise above the pixels around it (its prominence within 2 `pixels` either side,
    for the `pixels` that would reach it) is refused as lying past the search, not as noise.
    """
    wl = floats("peak_centre", "wl", wl, "the wavelength of each pixel (nm), ascending", [(None,)], ascending=True)
    y = floats("peak_centre", "y", y, f"the counts of each of wl's {wl.size} pixels", [wl.shape], wl=wl)
    near = floats("peak_centre", "near", near, "a line's wavelength (nm), one number", [()])
    reach = whole(pixels, 2)
    if reach is None or 2 * reach + 1 > wl.size:  # a window wider than the spectrum: no peak has room
        raise ValueError(
            f"peak_centre: pixels is {pixels!r}: pixels either side of the peak, a whole number from 2, the window of "
            f"2 pixels + 1 no wider than the spectrum's {wl.size} pixels"
        )
    i = peak_pixel("peak_centre", wl, y, near, reach, reach, low=2)
    with np.errstate(over="ignore", invalid="ignore"):  # counts near the largest float: an inf scatter, refused
        scatter = _scatter(np.diff(y[max(i - 100, 0) : i + 101], 2))
    _top_beyond(wl, y, near, reach, i, scatter)
    five = slice(i - 2, i + 3)
    if not np.all(y[five] > 0.0):
        raise ValueError(
            f"peak_centre: the top of the line near {near} nm holds counts of 0 or below ({reprlib.repr(y[five])}): "
            "ln y needs counts above 0; find the centre on the raw counts, before a background is taken off"
        )
    a, b, _ = np.polyfit(wl[five] - wl[i], np.log(y[five]), 2)
    top = wl[i] - b / (2.0 * a)
    if not (a < 0.0 and wl[i - 2] <= top <= wl[i + 2]):
        raise ValueError(f"peak_centre: no peak within {pixels} pixels of {near} nm: ln y there has no top")
    height = _prominence(y, i, reach)
    if not height > 5.0 * scatter:
        raise ValueError(
            f"peak_centre: the peak near {near} nm (pixel {i}, {wl[i]:.4f} nm) stands {height:.3g} above the pixels "
            f"around it, {height / scatter if scatter > 0.0 else 0.0:.2g} times the noise of y's pixels there "
            f"({scatter:.3g}, from the scatter of their second differences): not told from the noise, which needs 5 "
            "times or more; choose a stronger line, alone"
        )
    return top


def recalibrate(wl, y, known, pixels=4):
    """wl shifted so that the lines `known` peak in y at their wavelengths: by each line's offset there, linearly
    between them and held beyond.

    Parameters
    ----------
    wl : array_like of float, shape (n,)
        The wavelength of each pixel (nm, vacuum), strictly ascending.
    y : array_like of float, shape (n,)
        Raw counts (a sum of the spectra of one spectrometer serves for all of them).
    known : dict
        {name: vacuum wavelength (nm)} of strong, isolated lines, in any order.
    pixels : int, optional
        How far from each known wavelength its line's highest pixel is looked for (`peak_centre`'s `pixels`): a
        whole number from 2. Default 4.

    Returns
    -------
    ndarray of float, shape (n,)
        wl less the offset of the centres that `peak_centre` finds from their wavelengths, interpolated in wl:
        strictly ascending.

    Raises
    ------
    ValueError
        "recalibrate: known is ...: give the lines to shift to, {name: vacuum nm}": not a dict, or empty.
    ValueError
        "recalibrate: known[k] is ... (...): {name: vacuum nm}, numbers": a wavelength not a finite number.
    ValueError
        "recalibrate: <name>: peak_centre: ...": a line that `peak_centre` refuses (wl or y not as it takes them,
        pixels not a whole number from 2, a line off the spectrum, its top past `pixels` of its wavelength, counts
        of 0 or below at its top, no top, a peak not told from the noise).
    ValueError
        "recalibrate: <name> and <name>, ... nm apart, peak ... and ... nm off: shifted by them, the axis steps
        back at ... nm; choose known lines farther apart than their offsets differ": the axis returned ascends.

    Warns
    -----
    Prints each line's offset (nm) in order of wavelength: "Si I 250.765 -0.0042, ..., Si I 288.242 +0.0002 nm".

    See Also
    --------
    peak_centre : the centre of a line.
    """
    if not isinstance(known, dict) or not known:
        raise ValueError(
            f"recalibrate: known is {reprlib.repr(known)}: give the lines to shift to, {{name: vacuum nm}}"
        )
    reference = floats("recalibrate", "known", list(known.values()), "{name: vacuum nm}, numbers", [(None,)])
    order = np.argsort(reference, kind="stable")  # np.interp takes them in order of wavelength
    names, reference, offset = np.array(list(known))[order], reference[order], []
    for name, nm in zip(names, reference):
        try:
            offset.append(peak_centre(wl, y, nm, pixels) - nm)
        except ValueError as refusal:  # off the spectrum, past the search, counts of 0, no peak, a peak in the noise
            raise ValueError(f"recalibrate: {name}: {refusal}") from None
    wl = np.asarray(wl, dtype=float)
    shifted = wl - np.interp(wl, reference, offset)
    fold = np.flatnonzero(np.diff(shifted) <= 0.0)  # where two lines' offsets differ by more than they lie apart
    if fold.size:
        j = np.searchsorted(reference, wl[fold[0]], side="right")  # the known lines either side of it
        raise ValueError(
            f"recalibrate: {names[j - 1]} and {names[j]}, {reference[j] - reference[j - 1]:.4f} nm apart, peak "
            f"{offset[j - 1]:+.4f} and {offset[j]:+.4f} nm off: shifted by them, the axis steps back at "
            f"{wl[fold[0] + 1]:.4f} nm; choose known lines farther apart than their offsets differ"
        )
    print(", ".join(f"{name} {o:+.4f}" for name, o in zip(names, offset)), "nm")
    return shifted


def _second(y, pixels):
    """Second differences of sums over `pixels` neighbouring rows of y (along its first axis), from its second row
    on, as noise reads them (a straight stretch cancels), and their variance over g where y are counts of shot
    noise: the sums of y weighted by the squares of the weights (1, -2, 1)."""
    sums = np.lib.stride_tricks.sliding_window_view(y[1:], pixels, axis=0).sum(axis=-1)
    p = pixels
    return sums[2 * p :] - 2.0 * sums[p:-p] + sums[: -2 * p], sums[2 * p :] + 4.0 * sums[p:-p] + sums[: -2 * p]


def _cut(z2, near, keep, g):
    """noise's stray cut: of the values z2 (g times a chi2 of one degree of freedom where noise; near, the largest
    within 2 widths of each), those of `keep` it keeps, from g, and their g. What a step leaves out stays out."""
    for _ in range(z2.size + 1):  # each step leaves out more, or ends
        cut = keep & (z2 < 9.0 * g) & (near < 12.25 * g)  # the strays of 3 noise, and all near one of 3.5, out
        if not cut.any():
            break
        keep, g, settled = cut, np.mean(z2[cut]) / 0.9733, np.array_equal(cut, keep)  # chi2's mean below 9
        if settled:
            break
    return keep, g


def _line(q, a, j, k, second, pixels):
    """(pixel, z): where all the spectra q (a column each, over quiet) stand out most of a straight line at a line's
    scale, as noise reads them, and by how much: z times the noise of each there, the least of them. That noise
    is g read from how the pairs of noise differ (second), less what the shape of the spectra's sum and its slope
    explain in each: a line that changes in height or shifts from shot to shot, which would hide in the g it
    lifts. pixel is q's row of the top (or the foot) of that line; None where a value is not finite."""
    own, weight = _second(q, pixels)  # each spectrum's, and its variance over g
    spread = _second(a[k] ** 2 * q[:, j] + a[j] ** 2 * q[:, k], pixels)[1]  # each pair's variance over g
    total = q.sum(axis=1)
    shapes = np.stack([_second(total, pixels)[0], _second(np.gradient(total), pixels)[0]], axis=1)
    if not (np.all(np.isfinite(second)) and np.all(np.isfinite(shapes)) and np.all(np.isfinite(spread))):
        return None
    rest = 0.0
    for c in range(second.shape[1]):  # each pair, in its own noise, less the shapes
        x, u = shapes / np.sqrt(spread[:, c : c + 1]), second[:, c] / np.sqrt(spread[:, c])
        rest += np.sum((u - x @ np.linalg.lstsq(x, u, rcond=None)[0]) ** 2)
    with np.errstate(divide="ignore", invalid="ignore"):  # g of 0: the pairs differ by the shapes alone
        z = own / np.sqrt(rest / (second.size - 2 * second.shape[1]) * weight)
    least = np.where(np.all(z > 0.0, axis=1) | np.all(z < 0.0, axis=1), np.abs(z).min(axis=1), 0.0)
    i = int(np.argmax(least))
    middle = np.arange(i + 1 + pixels, i + 1 + 2 * pixels)  # the rows of the middle sum
    return int(middle[np.argmax(-np.sign(own[i, 0]) * total[middle])]), least[i]


def _within(flags, low, high):
    """How many of the rows `low` to `high` - 1 (clipped to flags' rows) of `flags` hold, in each column."""
    counted = np.cumsum(np.pad(flags, ((1, 0), (0, 0))), axis=0)
    return counted[np.clip(high, 0, len(flags))] - counted[np.clip(low, 0, len(flags))]


def _spikes(q, a, j, k, keep, pixels):
    """(zone, kept, pixel, spectrum, height): the values of noise (keep's shape) within 2 widths of those that
    reach a spike of one pixel of one spectrum (a cosmic ray), 20 times the pixels' scatter or more; whether the
    cut kept one that reaches a spike; and the highest spike (q's row, its spectrum, its height). Two spectra or
    more (q, a column each)."""
    x, m = q / a, q.shape[1]  # each spectrum in its light
    less = x - (x.sum(axis=1, keepdims=True) - x) / (m - 1)  # less the others' mean
    own = 1.0 / a + (np.sum(1.0 / a) - 1.0 / a) / (m - 1) ** 2  # the variance of each over g
    d = np.diff(less, 2, axis=0) / np.sqrt(own)  # centred on q's rows from the second to the one before last
    # The pixels' scatter: the mean absolute second difference over 0.7979 sqrt(6) (that of independent noise of 1),
    # but at each spectrum's highest rise and the pixels either side, where a ray stands. (Their median, or the
    # lower quartile of _scatter, read from a few dozen pixels, came out up to 4 times too small on noise alone.)
    around = np.abs(np.arange(len(d))[:, None] - np.argmax(-d, axis=0)) <= 1
    with np.errstate(divide="ignore", invalid="ignore"):  # no scatter: counts of few values, or a float's limit
        height = np.pad(np.nan_to_num(-d / (np.mean(np.abs(d[~around])) / 0.7979 / np.sqrt(6.0))), ((1, 1), (0, 0)))
    # A ray adds counts, to one spectrum: it rises most there (two spectra mirror each other, to rounding), where
    # the others dip with it, and beside it, where they rise less than it falls.
    spike = (height >= 20.0) & (height >= (1.0 - 1e-9) * np.abs(height).max(axis=1, keepdims=True))
    hit = spike[:, j] | spike[:, k]  # of each pair noise reads
    rows, values = np.arange(len(q)), np.arange(len(keep))
    kept = np.any(hit & (_within(keep, rows - 3 * pixels, rows) > 0))  # values r - 3 width to r - 1 reach row r
    zone = _within(hit, values + 1 - 2 * pixels, values + 1 + 5 * pixels) > 0
    r, s = np.unravel_index(np.argmax(height), height.shape)  # the highest rise: a ray adds counts
    return zone, kept, int(r), int(s), height[r, s]


def noise(counts, quiet, width=4):
    """The noise of raw counts as a line sees it, sigma_i = sqrt(g y_i), with g read from the spectra themselves.

    g is the variance of a count per count: counts per photoelectron, the inverse of a detector's gain in electrons
    per count. It is read where a line sees it, in second differences of sums over `width` neighbouring pixels (a
    line's FWHM), for neighbouring pixels share their noise; and of how each spectrum differs from the next (the
    last from the first), each scaled to the other's light, over `quiet`: the lines the spectra share cancel there.

    Parameters
    ----------
    counts : array_like of float, shape (pixels,) or (pixels, spectra)
        Raw counts, finite and above 0: a column for each spectrum of one sample (one array is one spectrum).
    quiet : array_like of bool, shape (pixels,)
        A mask of consecutive pixels without lines (a few weak ones at most), where g is read: 3 width + 10 pixels or
        more (13 or more for one spectrum; a stray is told from the noise more surely on a hundred).
    width : int, optional
        A line's FWHM in pixels: a whole number, 1 or more (4.0, or NumPy's whole numbers, is 4), whatever the
        number of spectra. One spectrum is read pixel by pixel, whatever the width.

    Returns
    -------
    sigma : ndarray of float, counts' shape
        sqrt(g y_i): the 1-sigma noise of each count, in counts, finite and above 0.
    g : float
        Counts per photoelectron, finite and above 0. Counts k times as large give g and sigma k times as large.

    Raises
    ------
    ValueError
        ``noise: counts is ...: raw counts, finite and above 0 ...``: counts are not numbers of one or two
        dimensions (text, lists of unequal lengths).
    ValueError
        ``noise: counts[i, k] is ... (n of N are not finite and above 0)``: a count of 0 or below (a dark pixel,
        counts less a background), NaN or inf, where sigma would be 0, NaN or inf.
    ValueError
        ``noise: counts has shape ... and quiet ...``: quiet is not a boolean mask of counts' pixels.
    ValueError
        ``noise: width is ...: sums over a whole number of pixels, 1 or more``: whatever the number of spectra.
    ValueError
        ``noise: quiet holds n pixels and width is w: ... pixels or more in quiet``: quiet is too short.
    ValueError
        ``noise: spectra i and j differ over quiet by less than a millionth of their counts, beyond a scale and an
        offset``: one spectrum given twice (or scaled, or shifted).
    ValueError
        ``noise: quiet holds a line at pixel i of counts (wl[i]): over sums of width w pixels every spectrum stands
        z times its noise out of a straight line there, 20 times or more; ...: choose for quiet a stretch without
        lines``: two spectra or more, over a line they all hold.
    ValueError
        ``noise: counts[i, k] rises h times the scatter of quiet's pixels above its neighbours, a stray of one pixel
        (a cosmic ray?): left out with every sum that holds it and 2 widths either side, it leaves n of quiet's N
        second differences to read g from, where 6 or more are needed; give quiet P pixels or more around it, or a
        stretch without pixel i``: a cosmic ray in a stretch too short to read g beside it (two spectra or more,
        over sums of 2 pixels or more).
    ValueError
        ``noise: counts give no g over the n pixels of quiet``: the spectra do not differ there (one spectrum:
        does not scatter), or every value lies near one that a float cannot square.

    Warns
    -----
    Prints ``noise: one spectrum: g ... read from its own scatter, pixel by pixel (section 5: what it tells)``
    where counts hold one spectrum, and nothing else.

    See Also
    --------
    docs/fitting-a-measured-spectrum-explained.md : section 5, how g is read and what one spectrum's g tells.

    Notes
    -----
    Each value z2 = (a second difference of sums)^2 / (6 width light) is g times a chi2 of one degree of freedom
    where the spectra differ by their noise alone. A stray of one spectrum (a cosmic ray, a line stronger in one
    shot, another sample's line) shows whole in its own two differences and nowhere else, and is left out: every
    value of 9 g (3 noise) or more, and all within 2 widths of one of 12.25 g (3.5 noise) or more. g starts at the
    mean of every value over 0.9733 (chi2's mean below 9), or, where a stray lifts that, at 4 times the mean of
    each pair's values but its 3 width largest (the most one count reaches) over chi2's mean below the same
    share; then g is the mean of what the cut keeps over 0.9733, and what a step leaves out stays out, until a
    step leaves out nothing more: at most as many steps as values. (Started from the median, as it was, the cut
    settled in 0.7 % of short stretches on a g a tenth of the truth or less; from the mean of all, one cosmic ray
    in a short stretch held g at many times the truth.) One spectrum has nothing to differ from: its own second
    differences are read, pixel by pixel, for at a line's scale its lines would count as noise; such a g is not
    the noise a line sees.

    A ray spreads over the 3 width values whose sums hold it, and a cut that starts from a g it lifted can keep it
    (on 22 to 30 pixels of two spectra, one 30 to 100 noise high held g at a median of 19 to 240 times the truth).
    So, read over sums of 2 pixels or more, each spectrum is also read pixel by pixel, less the others' mean: a
    pixel that rises 20 times their scatter or more above its neighbours (the mean absolute second difference,
    beside each spectrum's highest rise) is a ray: noise alone rose so high in 3 of 84,000 draws of 22 pixels of two
    spectra, the fewest width 4 takes, and in none of 72,000 of 22 to 100 pixels of 2 to 5 spectra. Where the cut
    kept a value whose sums hold one, every value within 2 widths of those is left out, and the cut runs again from
    the rest; where fewer than 6 values remain (a ray in quiet of fewer than 10 width + 6 pixels of two spectra), g
    is not read. Read pixel by pixel, a ray shows in 3 values, and the cut leaves it out itself. A line every
    spectrum holds does not cancel either: a plasma's lines change from shot to shot by more than its continuum, and
    g takes their change for noise (25 pixels over Mg II 279.64, Si I 288.24 or Mg I 285.30 of the page's spectra
    gave g 490 to 4100 times the page's). Where two spectra or more all stand 20 times their noise or more out of a
    straight line at a line's scale, noise refuses quiet: that noise is g read from the pairs less what the shape of
    the spectra's sum and its slope explain in each (a line changing in height, or shifting), which such a line does
    not lift. The page's stretches stand 6.4 and 11.3 times, noise alone less than 15 (in 192,000 draws of 22 to 100
    pixels of 2 to 5 spectra).
    """
    need = "raw counts, finite and above 0 (for counts less a background, take sigma_i^2 = g y_i + r^2 from the "
    need += "raw counts y_i and the read noise r), one column for each spectrum"
    counts, quiet = floats("noise", "counts", counts, need, [(None,), (None, None)], above=0.0), np.asarray(quiet)
    if quiet.dtype != bool or quiet.shape != counts.shape[:1]:
        raise ValueError(
            f"noise: counts has shape {counts.shape} and quiet {quiet.shape} ({quiet.dtype}): counts holds a column "
            "for each spectrum of one sample, and quiet is a boolean mask of their pixels"
        )
    pixels = whole(width)
    if pixels is None:
        raise ValueError(
            f"noise: width is {reprlib.repr(width)}: sums over a whole number of pixels, 1 or more (a line's FWHM)"
        )
    q = counts.reshape(len(counts), -1)[quiet]
    m = q.shape[1]
    pixels = pixels if m > 1 else 1  # one spectrum: pixel by pixel
    if len(q) < 3 * pixels + 10:
        raise ValueError(
            f"noise: quiet holds {len(q)} pixels and width is {reprlib.repr(width)}: "
            + ("sums over a whole number of pixels, 1 or more, need 3 width + 10" if m > 1 else "one spectrum needs 13")
            + " pixels or more in quiet"
        )
    level = np.ldexp(1.0, np.frexp(np.median(q))[1])  # a power of 2: q / level is exact, and near 1
    with np.errstate(divide="ignore", over="ignore", invalid="ignore"):  # a count 1e300 times the others: a stray
        q = q / level
        d = np.diff(q, 2, axis=0)  # each spectrum's scatter, pixel by pixel: an offset cancels
        s = np.nan_to_num((d.T @ d) / np.diag(d.T @ d)[:, None])  # s[j, k]: the multiple of j's nearest k's
        copy = [np.all(np.abs(d - s[j] * d[:, j : j + 1]) <= 1e-6 * q[1:-1], axis=0) for j in range(m)]
        same = np.argwhere(np.triu(np.array(copy), 1))  # k's that multiple to a millionth of its counts: no noise
        if same.size:  # (a line the spectra share, however strong, is no copy: their noise differs)
            raise ValueError(
                f"noise: spectra {same[0][0]} and {same[0][1]} differ over quiet by less than a millionth of their "
                "counts, beyond a scale and an offset: one spectrum given twice (or scaled, or shifted), where noise "
                "reads how recordings differ: give each recording once in counts"
            )
        a, j = q.mean(axis=0), np.arange(m if m > 2 else 1)  # each spectrum's light, and each pair's first
        k = (j + 1) % m  # and the next: a stray of one spectrum shows, whole, in its own two pairs only
        pairs, scale = (a[k] * q[:, j] - a[j] * q[:, k], a[j] * a[k] * (a[j] + a[k])) if m > 1 else (q, a)
        second = _second(pairs, pixels)[0]  # of sums over `pixels` neighbouring pixels
        z2 = second**2 / (6.0 * pixels * scale)  # g times a chi2 of one degree of freedom, where noise
        z2[np.isnan(z2)] = np.inf  # inf / inf: a stray too
        near = maximum_filter1d(z2, 4 * pixels + 1, axis=0)  # the largest within 2 widths
        # g starts at the mean of every value, or, where a stray lifts that, at 4 times the mean of each pair's
        # values but its 3 width largest (the most one count reaches), over chi2's mean below where that cuts it
        rest = np.sort(z2, axis=0)[: len(z2) - min(3 * pixels, len(z2) // 2)]
        below = chi2.ppf(len(rest) / len(z2), 1)
        g = np.fmin(np.mean(z2) / 0.9733, 4.0 * np.mean(rest) * chi2.cdf(below, 1) / chi2.cdf(below, 3))
        keep, g = _cut(z2, near, np.ones(z2.shape, dtype=bool), g)
        where = np.flatnonzero(quiet)  # counts' pixel of each of q's rows
        line = _line(q, a, j, k, second, pixels) if m > 1 and 0.0 < g < np.inf else None
        if line is not None and line[1] >= 20.0:  # noise alone stands out less than 15 times (Notes)
            raise ValueError(
                f"noise: quiet holds a line at pixel {where[line[0]]} of counts (wl[{where[line[0]]}]): over sums of "
                f"width {pixels} pixels every spectrum stands {line[1]:.0f} times its noise out of a straight line "
                "there, 20 times or more; a line changes from shot to shot, and g would take that change for noise: "
                "choose for quiet a stretch without lines"
            )
        if pixels > 1 and 0.0 < g < np.inf:  # (pixel by pixel a ray shows in 3 values, which the cut leaves out)
            zone, kept, row, spectrum, height = _spikes(q, a, j, k, keep, pixels)
            free = int(np.sum(~zone))
            if free < 6:  # from 6 values g is 3 times the truth or more in 3 % of draws (from 10, the fewest a
                # stretch gives, in 1 to 2 %), from 4 in 4 %, and below a tenth of it in 6 %
                raise ValueError(
                    f"noise: counts[{where[row]}, {spectrum}] rises {height:.0f} times the scatter of quiet's pixels "
                    "above its neighbours, a stray of one pixel (a cosmic ray?): left out with every sum that holds it "
                    f"and 2 widths either side, it leaves {free} of quiet's {zone.size} second differences to read g "
                    f"from, where 6 or more are needed; give quiet {max(10 * pixels + 6, len(q) + 6 - free)} pixels or "
                    f"more around it, or a stretch without pixel {where[row]}"
                )
            if kept:  # the cut kept what it reaches, from a g it lifted: left out now, and the cut run from the rest
                keep, g = _cut(z2, near, ~zone, np.mean(z2[~zone]) / 0.9733)
        g *= level
    if not 0.0 < g < np.inf:
        what = "the spectra do not differ" if m > 1 else "the spectrum does not scatter"
        what = what if g == 0.0 else "every value lies within 2 widths of one a float cannot square (a count of 1e300?)"
        raise ValueError(f"noise: counts give no g over the {len(q)} pixels of quiet: {what}")
    if m == 1:
        print(f"noise: one spectrum: g {g:.3g} read from its own scatter, pixel by pixel (section 5: what it tells)")
    return np.sqrt(g) * np.sqrt(counts), g


def voigt_fwhm(sigma, gamma):
    """The FWHM of a Voigt profile, by the formula of Olivero and Longbothum (1977): to 0.02 % by their account,
    0.024 % from that of SciPy's voigt_profile.

    Parameters
    ----------
    sigma : float or array_like of float
        The Gaussian standard deviation (nm, or any unit of width), finite, 0 or more.
    gamma : float or array_like of float
        The Lorentzian half width at half maximum, in sigma's unit, finite, 0 or more; of a shape that goes with
        sigma's (NumPy's broadcasting).

    Returns
    -------
    float or ndarray of float
        The FWHM, in sigma's unit: a number for numbers, an array for an array or a list. It is the Gaussian's,
        2 sqrt(2 ln 2) sigma, where gamma is 0, and 1.000003 times the Lorentzian's, 2 gamma, where sigma is 0.

    Raises
    ------
    ValueError
        "voigt_fwhm: sigma is ...", "voigt_fwhm: gamma is ...": text, None, a width below 0 or not finite (the
        first such named, with its index), "...: a width, finite, 0 or more ...".
    ValueError
        "voigt_fwhm: sigma of shape ... and gamma of shape ... do not go together ...".
    ValueError
        "voigt_fwhm: sigma ..., gamma ... give a FWHM beyond the largest float ...": widths beyond 5e153.

    Notes
    -----
    With f_G = 2 sqrt(2 ln 2) sigma and f_L = 2 gamma, FWHM = 0.5346 f_L + sqrt(0.2166 f_L^2 + f_G^2) [1]_.

    References
    ----------
    .. [1] J. J. Olivero and R. L. Longbothum, "Empirical fits to the Voigt line width: a brief review",
       J. Quant. Spectrosc. Radiat. Transfer 17, 233 (1977).
    """
    need = "a width, finite, 0 or more (sigma the Gaussian standard deviation, gamma the Lorentzian HWHM, in nm)"
    sigma, gamma = _together(
        "voigt_fwhm",
        sigma=floats("voigt_fwhm", "sigma", sigma, need, least=0.0),
        gamma=floats("voigt_fwhm", "gamma", gamma, need, least=0.0),
    )
    with np.errstate(over="ignore"):  # refused below, by name
        fwhm = _voigt_fwhm(sigma, gamma)
    return _finite("voigt_fwhm", fwhm, {"sigma": sigma, "gamma": gamma}, "a FWHM")


def _voigt_fwhm(sigma, gamma):
    """voigt_fwhm's formula, on inputs it has checked."""
    f_g, f_l = 2.0 * np.sqrt(2.0 * np.log(2.0)) * sigma, 2.0 * gamma
    return 0.5346 * f_l + np.sqrt(0.2166 * f_l**2 + f_g**2)


def line_windows(wl, y, centres, noise, pixels):
    """voigt_lines' inputs checked, as arrays, and the highest pixel near each centre.

    An inner helper of `voigt_lines`, which it checks the inputs of: its refusals are in voigt_lines' words.

    Parameters
    ----------
    wl, y, centres, noise, pixels
        As `voigt_lines` takes them (not `noise`'s pair, the noise of all the spectra, text, or a whole number for
        the noise: an older call's pixels; 12.0 or NumPy's 12 is 12 pixels).

    Returns
    -------
    wl, y : ndarray, shape (n,)
        As floats.
    noise : ndarray, shape (n,)
        One for each pixel (a read-only view where one number was given).
    pixels : int
    peaks : list of int
        For each centre, the pixel of y highest within 3 pixels of it, `pixels` pixels or more from either end.

    Raises
    ------
    ValueError
        In voigt_lines' words (the checks of `floats`, `whole` and `peak_pixel`), naming the input at fault:

        - "voigt_lines: wl must ascend, and at pixel k it is ... nm after ... nm" (or wl[k] is nan, ...);
        - "voigt_lines: y is ... (shape ...): one spectrum, a y for each of wl's n pixels" (or y[k] is nan, ...);
        - "voigt_lines: noise is ...: y's 1-sigma noise, floats above 0, one or one for each of y's n pixels: ...";
        - "voigt_lines: y reaches ... and noise is ...: the squares the fit sums, or chi2 in that noise, overflow";
        - "voigt_lines: pixels is ...: pixels either side of a peak, a whole number from 1";
        - "voigt_lines: the spectrum has n pixels, fewer than one window of 2 pixels + 1 (...)";
        - "voigt_lines: centres is ...: the wavelength (nm) of a line, or a list of them";
        - "voigt_lines: no centres given: give the wavelength (nm) of one line or more";
        - "voigt_lines: the centre ... nm is not on the spectrum (... to ... nm)";
        - "voigt_lines: the window of the centre ... nm, ..., runs off the spectrum; pixels=k would keep it on";
        - "voigt_lines: wl runs from ... to ... nm within 2 pixels pixels of the centre ... nm, where a pixel is ...
          nm: counted in pixels from the peak, their squares overflow; wl is the wavelength of each pixel (nm)".

    See Also
    --------
    voigt_lines : what takes them.
    floats, whole, peak_pixel : the checks it makes.
    """
    wl = floats("voigt_lines", "wl", wl, "one spectrum's wavelengths (nm), ascending", [(None,)], ascending=True)
    y = floats("voigt_lines", "y", y, f"one spectrum, a y for each of wl's {wl.size} pixels", [wl.shape], wl=wl)
    need = f"y's 1-sigma noise, floats above 0, one or one for each of y's {y.size} pixels: y's column of sigma, "
    need += "the first of what section 5's noise returns (sigmas[:, k] for spectrum k); pixels goes by name"
    noise = floats("voigt_lines", "noise", noise, need, [(), wl.shape], above=0.0, kinds="f", wl=wl)
    with np.errstate(over="ignore"):  # sums of squares that overflow are refused, not warned of
        reach = np.sum(y**2 + noise**2 + (np.abs(y).max(initial=0.0) / noise) ** 2)  # and chi2 of a misfit of y
    if not reach < np.inf:
        spread = (
            f"is {noise.min():g}" if noise.min() == noise.max() else f"runs from {noise.min():g} to {noise.max():g}"
        )
        raise ValueError(
            f"voigt_lines: y reaches {np.abs(y).max():g} and noise {spread}: the squares the fit sums, or chi2 in that "
            "noise, overflow; y is one spectrum's counts, and noise its 1-sigma noise in y's units"
        )
    pixels, given = whole(pixels), pixels
    if pixels is None:
        raise ValueError(f"voigt_lines: pixels is {given!r}: pixels either side of a peak, a whole number from 1")
    if wl.size < 2 * pixels + 1:
        raise ValueError(
            f"voigt_lines: the spectrum has {wl.size} pixels, fewer than one window of {2 * pixels + 1} "
            f"(pixels={pixels} either side of a peak)"
        )
    need = "the wavelength (nm) of a line, or a list of them"
    centres = np.atleast_1d(floats("voigt_lines", "centres", centres, need, [(), (None,)]))
    if centres.size == 0:
        raise ValueError("voigt_lines: no centres given: give the wavelength (nm) of one line or more")
    peaks = [peak_pixel("voigt_lines", wl, y, centre, 3, pixels) for centre in centres]
    for centre, i in zip(centres, peaks):  # the fit counts pixels from the peak, in a window up to twice as wide
        window = wl[max(i - 2 * pixels, 0) : i + 2 * pixels + 1]
        with np.errstate(over="ignore"):  # a pixel so far off that its square overflows is refused, not warned of
            reach = np.sum(((window - wl[i]) / (wl[i + 1] - wl[i])) ** 2)
        if not reach < np.inf:
            raise ValueError(
                f"voigt_lines: wl runs from {window[0]:g} to {window[-1]:g} nm within {2 * pixels} pixels of the "
                f"centre {centre} nm, where a pixel is {wl[i + 1] - wl[i]:g} nm: counted in pixels from the peak, "
                "their squares overflow; wl is the wavelength of each pixel (nm)"
            )
    return wl, y, np.broadcast_to(noise, wl.shape), pixels, peaks


def voigt_lines(wl, y, centres, noise, pixels=6, sigma=None, gamma=None):
    """Voigt profiles of one shape, each on a straight baseline of its own, fitted to lines of one spectrum.

    Each line is fitted in its window: the 2 `pixels` + 1 pixels around the highest pixel within 3 of its centre.
    The widths are the same for every line, and fitted, or held where given; each line has its own height,
    centre and straight baseline.

    Parameters
    ----------
    wl : array_like, shape (n,)
        Wavelengths (nm), finite and strictly ascending.
    y : array_like, shape (n,)
        One spectrum's counts, finite.
    centres : float or array_like, shape (m,)
        The wavelength (nm) of each line (a number: one line).
    noise : float or array_like of floats, shape (n,)
        y's 1-sigma noise, in y's units, above 0: one number, or one for each pixel (y's column of the sigma
        that `noise` returns, ``sigmas[:, k]`` for spectrum k).
    pixels : int, optional
        Pixels either side of each peak in its window, a whole number from 1 (default 6: windows of 13).
    sigma, gamma : float, optional
        Widths to hold (nm): sigma the Gaussian's standard deviation, gamma the Lorentzian's half width at half
        maximum; each 0, or 1e-6 to 1e6 pixels, and not both 0. None (the default): fitted.

    Returns
    -------
    sigma, gamma : float
        The widths (nm), fitted (above 0) or as held.
    areas : ndarray, shape (m,)
        Each line's area, y times nm.
    errors : ndarray, shape (m,)
        Each area's 1-sigma error, from the scatter of the fit's residual (for where the fit misses the data the
        area is less certain than the noise alone makes it); NaN, every one, wherever `flags` holds a flag.
    centres : ndarray, shape (m,)
        The fitted centres (nm).
    flags : list of str
        Why the fit measures no line; empty where it measures them all: "narrower than a pixel", "with pixels
        that scatter N times the noise given (sqrt(g y))", "unfinished (SciPy stopped it after N evaluations)",
        "sigma on its bound", "gamma on its bound", "centre outside its window (... nm)", "fitted on too few
        pixels for an error (N for M parameters)", "its shape not determined (a direction the data do not see)",
        and each line's verdict: "not told from none (...)", "not above 0 (area ...)", "wider than its window of
        13 (FWHM ... pixels): pixels=N fits it", "beside a second peak (... nm, N pixels away)".

    Raises
    ------
    ValueError
        What `line_windows` refuses (wl, y, centres, noise or pixels, named), and a width held (gamma alike):

        - "voigt_lines: sigma is ...: a width held, one number, 0 or more, in nm (sigma the Gaussian's: y's noise
          goes fourth)";
        - "voigt_lines: sigma is ...: a width held is 0, or 1e-6 to 1e6 pixels (... to ... nm here), which SciPy's
          profile and its FWHM take";
        - "voigt_lines: sigma and gamma are both held at 0, a profile of no width: hold one at most".

    See Also
    --------
    isolated : the lines alone in a spectrum, and their widths.
    photons : a line's counts.
    noise : y's 1-sigma noise.

    Notes
    -----
    The widths are fitted as logarithms within 0.01 and 100 pixels, and each line by its height, and its centre
    and baseline in pixels from its highest pixel, which a change of width leaves alone (`least_squares`, 5000
    evaluations at most). A width within 1 % of a bound, a FWHM below a pixel, a fit SciPy stopped, a centre
    outside its window, and fewer than 5 pixels more than parameters are flagged. So are pixels that scatter
    far from the noise given: the lower quartile of y's second differences over the noise, over 0.78 (1 for
    independent noise), must lie between 0.2 and 5 (`_scatters`, which `fit` warns by).

    Each line's verdict (`verdict`, where the fit finished) reads chi2 in the noise given: with the line it must
    be at least 16 lower than with a straight baseline alone in its window, and in one twice as wide (cut at the
    dip before a taller peak) that shows it no wider than that window. A line told from none is "not above 0"
    where its area is not, and "wider than its window" where its FWHM exceeds `pixels` / 1.25. A second peak
    within the window twice as wide (4 noise above all around) is named in place of a verdict against the line,
    and where it is taller, in place of none.

    The errors carry the gradient of each area through the singular values of the fit's Jacobian, times the
    residual's scatter; a singular value below 1e-10 of the largest is a direction the data do not see, flagged.
    y and the noise are divided by a power of 2^32 near the noise first (1 for counts; exact), so that the fit's
    tolerances and that rank read numbers near 1: a spectrum in any unit is fitted alike.
    """
    wl, y, noise, pixels, peaks = line_windows(wl, y, centres, noise, pixels)
    # Counted in a unit near the noise, a power of 2^32 (exact; 1 for counts): the fit's tolerances and the rank of
    # its Jacobian are read on numbers near 1, and a spectrum in other units (W m^-3 sr^-1, ~1e10) fits alike.
    unit = 2.0 ** (32.0 * np.round(np.log2(np.median(noise)) / 32.0))
    y, noise = y / unit, noise / unit
    step = wl[peaks[0] + 1] - wl[peaks[0]]  # one pixel, nm
    held = {}
    for name, width in [("sigma", sigma), ("gamma", gamma)]:
        if width is not None:  # held: one number, 0 or more, within what SciPy's profile and its FWHM take
            need = "a width held, one number, 0 or more, in nm (sigma the Gaussian's: y's noise goes fourth)"
            held[name] = float(floats("voigt_lines", name, width, need, [()], least=0.0))
            if held[name] and not abs(np.log(held[name]) - np.log(step)) <= np.log(1e6):  # no overflow either way
                raise ValueError(
                    f"voigt_lines: {name} is {width!r}: a width held is 0, or 1e-6 to 1e6 pixels ({1e-6 * step:.3g} "
                    f"to {1e6 * step:.3g} nm here), which SciPy's profile and its FWHM take"
                )
    if len(held) == 2 and not any(held.values()):
        raise ValueError("voigt_lines: sigma and gamma are both held at 0, a profile of no width: hold one at most")
    sigma, gamma = held.get("sigma"), held.get("gamma")
    free = [width is None for width in (sigma, gamma)]
    n = sum(free)

    def widths(q):
        logs = iter(q[:n])
        return [np.exp(next(logs)) if f else width for f, width in zip(free, (sigma, gamma))]

    def areas(q):  # height over the peak of a profile of area 1
        return q[n::4] / voigt_profile(0.0, *widths(q))

    def fitted(peaks, left, right):
        """The fit of the lines at `peaks`, `left` and `right` pixels either side, its bounds, and by how much each
        lowers the squared residual of a straight baseline alone in its window, in the noise there (chi2)."""
        cuts = [slice(i - left, i + right + 1) for i in peaks]

        def residual(q):
            s, g = widths(q)
            parts = []
            for j, (i, cut, area) in enumerate(zip(peaks, cuts, areas(q))):
                offset, b0, b1 = q[n + 4 * j + 1 : n + 4 * j + 4]
                u = (wl[cut] - wl[i]) / step  # pixels from the highest one
                parts.append(area * voigt_profile((u - offset) * step, s, g) + b0 + b1 * u - y[cut])
            return np.concatenate(parts)

        q = [np.log(step)] * n  # widths of one pixel to start
        for i, cut in zip(peaks, cuts):
            q += [y[i] - y[cut].min(), 0.0, y[cut].min(), 0.0]
        low = np.r_[[np.log(0.01 * step)] * n, [-np.inf] * (4 * len(cuts))]
        high = np.r_[[np.log(100.0 * step)] * n, [np.inf] * (4 * len(cuts))]
        result = least_squares(residual, q, x_scale="jac", bounds=(low, high), ftol=1e-12, max_nfev=5000)
        gains = []
        for i, cut, misfit in zip(peaks, cuts, result.fun.reshape(len(cuts), -1)):
            a = np.c_[np.ones(left + right + 1), (wl[cut] - wl[i]) / step]  # a straight baseline alone
            alone = np.sum((a @ np.linalg.lstsq(a, y[cut], rcond=None)[0] - y[cut]) ** 2)
            gains.append((alone - np.sum(misfit**2)) / np.mean(noise[cut] ** 2))
        return result, low, high, gains

    def verdict(i, area, gain):
        """None where the line at peak i is measured, else why not: not told from none (chi2, in the noise, less than
        16 lower with it than with a straight baseline in its window, and in one twice as wide, cut at the dip before
        a taller peak, that shows it wider), not above 0, or wider than its window (a FWHM over `pixels` / 1.25); a
        second peak within 2 `pixels` (4 noise above all around) is named in place of a no, or where taller, of none."""
        told, wide, window, room = gain >= 16.0, fwhm, 2 * pixels + 1, min(2 * pixels, i, wl.size - 1 - i)
        floor = [y[min(i, k) : max(i, k) + 1].min() for k in bumps]  # the lowest pixel between each and the line's
        apart = [k for k, b in zip(bumps, floor) if 0 < abs(k - i) <= room + pixels and y[k] - b >= 4.0 * noise[k]]
        k = min(apart, key=lambda k: abs(k - i), default=i)  # the nearest (i: none)
        dip = abs(min(i, k) + np.argmin(y[min(i, k) : max(i, k) + 1]) - i) if y[k] > y[i] else room  # its flank narrows
        if room > pixels:  # the line alone in a window twice as wide, where the spectrum holds one
            again, *_, more = fitted([i], *((dip, room) if k < i else (room, dip)))
            shown = _voigt_fwhm(*widths(again.x)) / step
            if more[0] >= 16.0 and shown <= room + dip + 1:  # told there, with a width that window shows: its own
                wide, window = shown, room + dip + 1
                told |= wide > pixels / 1.25  # wider than its own window shows
        text = None
        if not told:
            text = f"not told from none (chi2 {max(gain, 0.0):.1f} lower with it than with a straight baseline)"
        elif wide > window:
            text = f"not told from none (FWHM {wide:.0f} pixels, wider than the window of {window} showing it)"
        elif not area > 0.0:
            text = f"not above 0 (area {unit * area:.3g})"
        elif wide > pixels / 1.25:  # the window reaches less than 1.25 FWHMs either side of the peak
            text = f"wider than its window of {2 * pixels + 1} (FWHM {wide:.1f} pixels): "
            text += f"pixels={np.ceil(2.0 * wide):.0f} fits it"  # 2 FWHMs either side
        if not (0 < abs(k - i) <= room and (text or y[k] > y[i])):  # a taller one: that window is its as much
            return text
        return f"beside a second peak ({wl[k]:.4f} nm, {abs(k - i)} pixels away)"

    result, low, high, gains = fitted(peaks, pixels, pixels)
    x, names = result.x, np.array(["sigma", "gamma"])[free]
    s, g = widths(x)
    fwhm = _voigt_fwhm(s, g) / step  # pixels
    spread, scattered = _scatters(y, noise)  # 1 for the noise given, where it is y's
    found = wl[peaks] + x[n + 1 :: 4] * step  # the centres, nm
    dof = result.fun.size - x.size  # pixels less parameters: what the residual's scatter is measured on
    flags = [
        text
        for text, raised in [
            ("narrower than a pixel", fwhm < 1.0),
            (f"with pixels that scatter {spread:.2g} times the noise given (sqrt(g y))", scattered),
            (f"unfinished (SciPy stopped it after {result.nfev} evaluations)", result.status == 0),
            *[(f"{name} on its bound", min(a, b) < 0.01) for name, a, b in zip(names, x - low, high - x)],
            *[(f"centre outside its window ({c:.4f} nm)", abs(o) > pixels) for c, o in zip(found, x[n + 1 :: 4])],
            (f"fitted on too few pixels for an error ({result.fun.size} for {x.size} parameters)", dof < 5),
        ]
        if raised
    ]
    if result.status != 0:  # an unfinished fit tells nothing of the lines
        bumps = find_peaks(y, prominence=4.0 * noise, wlen=2 * pixels + 1)[0]  # 4 noise above their surroundings
        flags += [text for text in map(verdict, peaks, areas(x), gains) if text]
    error = np.full(len(peaks), np.nan)
    if not flags:  # the gradient of each area through the inverse of the Jacobian, times the residual's scatter
        gradient = np.array([(areas(x + h) - areas(x - h)) / 2e-6 for h in 1e-6 * np.eye(x.size)]).T
        _, singular, vt = np.linalg.svd(result.jac, full_matrices=False)
        if singular[-1] > 1e-10 * singular[0]:  # else a direction the data do not see: no error, not a small one
            error = np.linalg.norm(gradient @ vt.T / singular, axis=1) * np.sqrt(2.0 * result.cost / dof)
        else:
            flags.append("its shape not determined (a direction the data do not see)")
    return s, g, unit * areas(x), unit * error, found, flags


def isolated(wl, y, lines, noise, pixels=6, wider=1.25, apart=3.0, sigma=None, gamma=None):
    """The widths of the lines that stand alone in a spectrum: the lines an instrument's shape can be read from.

    Each line is fitted alone by `voigt_lines`, with the same options. It passes where its fit raises no flag (but
    "fitted on too few pixels for an error": the widths need no error), its FWHM is no more than `wider` times the
    median of the others' (a wider line is a blend, or broadened by the plasma), and no second peak within `apart`
    of its FWHMs either side has a tenth of its prominence or more.

    Parameters
    ----------
    wl, y : array_like, shape (n,)
        Wavelengths (nm, ascending) and one spectrum's counts.
    lines : dict or array_like
        The lines to compare: {name: vacuum nm}, or their wavelengths alone (nm), named "<nm> nm". Several: a line
        given alone has no other to compare its width with.
    noise : float or array_like of floats, shape (n,)
        y's 1-sigma noise (`voigt_lines`).
    pixels : int, optional
        Pixels either side of each peak in its window (default 6).
    wider : float, optional
        How many times the others' median FWHM a line may reach, above 0 (default 1.25).
    apart : float, optional
        How many of its FWHMs either side of a line a second peak is looked for in, above 0 (default 3.0).
    sigma, gamma : float, optional
        A width held in every line's fit (nm), as `voigt_lines` holds it.

    Returns
    -------
    dict
        {name: (sigma, gamma)}: the widths (nm) of each line that passed, in the order given; never empty.

    Raises
    ------
    ValueError
        "isolated: no lines given: give the lines to compare, {name: vacuum nm} or a list of nm: several";
        "isolated: lines is ...: the lines to compare, ..." (lines not numbers); "isolated: wider is ...: times
        the others' median FWHM that a line may reach, one number above 0 (1.25: a quarter wider)"; "isolated:
        apart is ...: FWHMs either side of a line that a second peak is looked for in, one number above 0 (3.0)";
        "isolated: <name>: voigt_lines: ..." (what `voigt_lines` refuses of that line: off the spectrum, say);
        and where no line passes, "isolated: no line of the N given passed (their verdicts are printed above)",
        with what to do.

    Warns
    -----
    Prints each line's verdict, a line each: "<name>: FWHM 0.0426 nm (4.5 pixels) alone", or in place of
    "alone" why not, joined by "; ": the flags of its fit, "no other line to compare its width with", "1.32 times
    the others' median", "a second peak within 3 widths".

    See Also
    --------
    voigt_lines : the fit of each line.
    voigt_fwhm : the FWHM of a Voigt profile.
    """
    need = "the lines to compare, {name: vacuum nm} or a list of nm: several"
    if not isinstance(lines, dict):  # wavelengths alone
        lines = {f"{nm} nm": nm for nm in np.atleast_1d(floats("isolated", "lines", lines, need, [(), (None,)]))}
    if not lines:
        raise ValueError(f"isolated: no lines given: give {need}")
    need = "times the others' median FWHM that a line may reach, one number above 0 (1.25: a quarter wider)"
    wider = float(floats("isolated", "wider", wider, need, [()], above=0.0))
    need = "FWHMs either side of a line that a second peak is looked for in, one number above 0 (3.0)"
    apart = float(floats("isolated", "apart", apart, need, [()], above=0.0))
    fits = {}
    for name, centre in lines.items():
        try:
            fits[name] = voigt_lines(wl, y, [centre], noise, pixels, sigma, gamma)
        except ValueError as refusal:  # a line off the spectrum, a y not finite, ...
            raise ValueError(f"isolated: {name}: {refusal}") from None
    wl, y = np.asarray(wl, dtype=float), np.asarray(y, dtype=float)  # voigt_lines has taken them
    shapes = {name: shape[:2] for name, shape in fits.items()}
    fwhm = {name: voigt_fwhm(*shape) for name, shape in shapes.items()}
    alone = {}
    for name, centre in lines.items():
        others = [f for other, f in fwhm.items() if other != name]
        near = np.abs(wl - centre) / fwhm[name] < apart
        prominence = np.sort(find_peaks(y[near], prominence=0)[1]["prominences"])[::-1]
        verdict = [flag for flag in fits[name][5] if "for an error" not in flag]  # what its fit did not determine
        if not others:
            verdict.append("no other line to compare its width with")
        elif fwhm[name] / np.median(others) > wider:
            verdict.append(f"{fwhm[name] / np.median(others):.2f} times the others' median")
        if prominence.size > 1 and prominence[1] >= 0.1 * prominence[0]:
            verdict.append(f"a second peak within {apart:g} widths")
        if not verdict:
            alone[name] = shapes[name]
        pixels_wide = fwhm[name] / np.interp(centre, wl[1:], np.diff(wl))
        print(f"{name}: FWHM {fwhm[name]:.4f} nm ({pixels_wide:.1f} pixels)", "; ".join(verdict) or "alone")
    if not alone:
        raise ValueError(
            f"isolated: no line of the {len(lines)} given passed (their verdicts are printed above). A width on its "
            "bound, a line narrower than a pixel or a fit unfinished: the pixels do not show the shape; hold the "
            "width you know (gamma=0.0 for a Gaussian instrument) or measure the instrument with a lamp's lines, "
            f"and where the lines are wider than the window of {2 * pixels + 1:.0f} pixels, widen it (pixels). Wider "
            "than the others, a second peak, or not told from none: choose other lines. One line: give several."
        )
    return alone


# A first guess of a soil's element ratios (by mass, {element: ratio}), for `fit`'s `ratios`: only their proportions
# count, and the elements without lines in a window stay at their guess.
RATIOS = {"Si": 0.30, "Al": 0.07, "Fe": 0.04, "Ca": 0.02, "K": 0.015, "Na": 0.01, "Mg": 0.01}


# `fit`'s bounds, {name: (low, high)}: T in K, n_e in m^-3, the length in m; a ratio not named here is fitted within
# 1e-6 to 1e3.
BOUNDS = {"temperature": (3e3, 3e4), "electron_density": (1e20, 1e25), "length": (1e-7, 0.1)}


def _offset(t, y, weight, reference):
    """How far y's lines sit from those of a spectrum (in pixels, above 0: to the red), and a line's FWHM in pixels,
    as the correlation of the two shows them.

    t is the window mapped onto [-1, 1] at y's pixels; `reference` holds the spectrum at each pixel (a row each)
    and at k steps of a pixel after it (k columns: the spectrum at t + j / k of the step to the next pixel). Each
    less its cubic baseline, both left out where weight is 0, y is correlated with the spectrum moved by every
    k-th of a pixel within a quarter of the window, the correlation divided by the spectrum's norm on y's pixels:
    as a least-squares fit of a moved spectrum with a free scale reads it, so that lines narrower than a pixel,
    whose pixels catch more or less of them as they move, peak where they sit. The lag is where that peaks, to a
    fraction of a k-th (a parabola through its top); the FWHM that of the peak over sqrt(2) (for lines of one
    shape in both, their FWHM; inf where it does not fall to half within the quarter). (0, inf) where they do not
    correlate at any lag."""
    n, k = reference.shape
    kept = (np.broadcast_to(weight, t.shape) != 0).astype(float)
    P = legendre.legvander(t, 3) * kept[:, None]
    b = y * kept - P @ np.linalg.lstsq(P, y * kept, rcond=None)[0]
    fine = (t[:, None] + np.arange(k) / k * np.r_[np.diff(t), t[-1] - t[-2]][:, None]).ravel()  # k steps a pixel
    among = np.repeat(kept, k)
    P = legendre.legvander(fine, 3) * among[:, None]
    a = reference.ravel() * among
    a -= P @ np.linalg.lstsq(P, a, rcond=None)[0]
    on = np.zeros((2, n * k))  # y and its pixels kept, on every k-th point of the fine steps
    on[:, ::k] = b, kept
    lags = correlation_lags(n * k, n * k)
    near = np.abs(lags) <= n // 4 * k
    c, norm = (correlate(v, w)[near] for v, w in ((on[0], a), (on[1], a * a)))  # at lag j: the sum of on[i + j] w[i]
    c = np.divide(c, np.sqrt(norm), out=np.zeros_like(c), where=norm > 0.0)
    lags = lags[near] / k  # pixels
    i = int(np.argmax(c))
    if not c[i] > 0.0:
        return 0.0, np.inf
    bend = c[i - 1] - 2.0 * c[i] + c[i + 1] if 0 < i < c.size - 1 else 0.0
    lag = lags[i] + (0.5 * (c[i - 1] - c[i + 1]) / bend / k if bend < 0.0 else 0.0)
    half = 0.5 * c[i]
    below = np.flatnonzero(c < half)
    left, right = below[below < i], below[below > i]
    if not (left.size and right.size):
        return lag, np.inf
    i, j = left[-1], right[0]  # half is crossed between i and i + 1, and between j - 1 and j
    width = lags[j - 1] + (c[j - 1] - half) / (c[j - 1] - c[j]) / k - lags[i] - (half - c[i]) / (c[i + 1] - c[i]) / k
    return lag, width / np.sqrt(2.0)


def _solver(options):
    """fit's options for least_squares checked, where SciPy would take a value on which it never returns, or ends
    on a wrong result and calls it success; else a ValueError in fit's words. SciPy refuses the rest itself."""
    if options.get("max_nfev") is not None and whole(options["max_nfev"]) is None:  # a fraction or NaN: no end
        raise ValueError(
            f"fit: max_nfev is {reprlib.repr(options['max_nfev'])}: the most evaluations of the residual that "
            "least_squares may take, a whole number from 1 (None: 100 for each parameter fitted); on a fraction or "
            "NaN it never returns"
        )
    for name, what in [("ftol", "chi2"), ("xtol", "the parameters"), ("gtol", None)]:
        if options.get(name) is None:  # None: SciPy leaves that test out
            continue
        ends = "at 1 or more the first step meets it" if what else "at inf the start meets it"
        need = f"the relative change of {what}" if what else "the gradient"  # ftol, xtol: a share of it
        need += f" below which the fit ends, one number, 0 or more{', below 1' if what else ''} (SciPy's default "
        need += f"1e-8; None: not tested); {ends}, and the fit ends there, as success"
        if not floats("fit", name, options[name], need, [()], least=0.0) < (1.0 if what else np.inf):
            raise ValueError(f"fit: {name} is {options[name]!r}: {need}")
    loss = options.get("loss", "linear")
    if not (isinstance(loss, str) and loss == "linear"):
        raise ValueError(
            f"fit: loss is {reprlib.repr(loss)}: fit's chi2, dof and the errors read from its Jacobian "
            "are those of the sum of squares, loss 'linear' (the default); leave out what the model lacks with a "
            "weight of 0 (unknown_lines)"
        )


def _misplaced(x, lag, width):
    """fit's refusal of y's lines where they sit `lag` pixels from the model's (above 0: to the red) on x, a line's
    FWHM being `width` pixels: farther than that FWHM, or nearer the shift between air and vacuum wavelengths there
    (x (n - 1), 0.075 to 0.11 nm from 250 to 400 nm) than 0, to the blue (air wavelengths) or to the red (vacuum ones
    converted again); None where they sit nearer 0 than either, within a FWHM."""
    pixel, middle = np.median(np.diff(x)), float(np.median(x))  # nm
    air = air_to_vacuum(middle) - middle if middle >= 200.0 else np.nan  # nm air wavelengths fall short by there
    near = abs(lag) * pixel / air  # of that shift; NaN below 200 nm, where tables give vacuum wavelengths
    if not (abs(lag) > width or near > 0.5):  # overlapping more than at their half heights, nearer vacuum than air
        return None
    said = (
        f"fit: y's lines sit {abs(lag) * pixel:.4f} nm ({abs(lag):.1f} pixels) to the "
        f"{'red' if lag > 0 else 'blue'} of the model's on x ({x[0]:g} to {x[-1]:g} nm), "
        f"{'farther than' if abs(lag) > width else 'within'} a line's FWHM ({width:.1f} pixels, as their "
        "correlation shows it)"
    )
    if 0.5 < near <= 1.5 and lag < 0.0:
        said += (
            f", near the {air:.4f} nm by which air wavelengths fall short of vacuum ones there: x holds air "
            "wavelengths? Convert them with air_to_vacuum, then recalibrate on known lines"
        )
    elif 0.5 < near <= 1.5:
        said += (
            f", near the {air:.4f} nm by which air_to_vacuum lengthens wavelengths there: x converted to vacuum "
            "twice (vacuum wavelengths taken for air)? Convert the air wavelengths once, then recalibrate on known "
            "lines"
        )
    elif abs(lag) > width:
        said += (
            ": the fit has no shift, and would widen the lines to reach them. x must be vacuum wavelengths in nm, "
            "recalibrated: air wavelengths? Convert them with air_to_vacuum, then recalibrate on known lines"
        )
    else:
        said += (
            f", but {near:.1f} times the {air:.4f} nm by which air and vacuum wavelengths differ there: the fit "
            "has no shift, and would move T and n_e to reach them. x must be vacuum wavelengths in nm, "
            "recalibrated on known lines"
        )
    return said


def fit(x, y, sigma, instrument, free, start, weight=1.0, degree=3, ratios=RATIOS, bounds=BOUNDS, **options):
    """Fit the module's spectrum, with a scale and a baseline, to a measured one.

    Runs `scipy.optimize.least_squares` on the residual r = weight (s m(p) + baseline - y) / sigma, where m is the
    spectrum of `instrument` on x of ``LTEModel(ratios, *start)`` with the parameters `free` fitted as logarithms
    within `bounds`, s a free scale (fitted as ln s) and the baseline a Legendre polynomial of `degree` over x.

    Parameters
    ----------
    x : array_like, shape (n,)
        Vacuum wavelengths in nm, above 0 and strictly ascending (recalibrated on known lines).
    y : array_like, shape (n,)
        The measured spectrum (counts), finite.
    sigma : float or array_like, shape (n,)
        y's 1-sigma noise in y's units, finite and above 0: sqrt(g y) of raw counts, as `noise` returns it (not
        the counts, g or the variance g y).
    instrument : _corvane.Instrument
        The spectrometer, ``GenericSpectrometer(sigma, gamma)`` say.
    free : list of str
        The parameters to fit, each once: ``"temperature"``, ``"electron_density"``, ``"length"`` and elements of
        `ratios`, not all of these (only their proportions count). The others are held at `start` and `ratios`.
    start : sequence of 3 floats
        (T in K, n_e in m^-3, length in m), within `bounds`, held or fitted.
    weight : float or array_like, shape (n,), optional
        A factor near 1 on each pixel's residual, 0 where left out (a mask from `unknown_lines`), numbers (not
        booleans; not 1/sigma, which sigma gives already).
    degree : int or None, optional
        The baseline's degree, a whole number, 0 or more (a few at most); None: no baseline.
    ratios : dict, optional
        {element symbol: ratio}: every element that gives electrons, each one the loaded database has, with a
        ratio within its bounds, held or fitted.
    bounds : dict, optional
        {name: (low, high)}, 0 < low < high, for T (K), n_e (m^-3), the length (m) and the ratios (1e-6 to 1e3
        where not named).
    **options
        Passed to `least_squares` (``max_nfev``, say): max_nfev a whole number from 1, ftol and xtol 0 or more and
        below 1, gtol finite and 0 or more, each or None; loss 'linear' alone (chi2 and the errors are those of a
        sum of squares). SciPy refuses what it refuses itself (method 'lm', which takes no bounds, say).

    Returns
    -------
    result : scipy.optimize.OptimizeResult
        least_squares' result: ``x`` holds ln p of each parameter of `free`, ln s, then the baseline's
        coefficients; ``jac`` the Jacobian of r there. fit adds ``names`` (`free`), ``plasma`` (the model at the
        end point, with the held values), ``on_bound`` (the names of `free` that end within 1 % of a bound, in ln
        p: not determined), ``dof`` (pixels with a weight other than 0, less the fitted parameters, 1 or more),
        ``chi2`` (2 ``cost``: the sum of r squared), ``baseline`` and ``lines`` (s m at the end point: the fit
        without its baseline), each of shape (n,), in y's units.

    Raises
    ------
    ValueError
        Before the module sees any of it, each naming the input at fault:
        "fit: ratios is ...", "fit: ratios names 'Xx', an element the loaded database does not have: ...",
        "fit: ratios['Fe'] is ..." (not finite and above 0);
        "fit: free is ..." (not a list), "fit: free names 'temprature', which the model does not have: ...",
        "fit: free names nothing to fit: ...",
        "fit: free names 'Mg' more than once: ...", "fit: free holds every element of ratios ...";
        "fit: start is ...: three values, (T in K, n_e in m^-3, length in m)";
        "fit: bounds is ...", "fit: bounds['length'] is ...: (low, high), 0 < low < high";
        "fit: the start ... has electron_density 2.5e+16, fitted, outside its bounds ..." (held ones too; with
        "T and n_e swapped?" where they are), "fit: ratios['Mg'] is 1e-09, fitted, outside its bounds ...";
        "fit: max_nfev is nan: the most evaluations ...; on a fraction or NaN it never returns" (1e-300, True);
        "fit: ftol is 1.0: the relative change of chi2 below which the fit ends, ...; at 1 or more the first step
        meets it, and the fit ends there, as success" (xtol alike; gtol at inf; NaN, text or below 0);
        "fit: loss is 'soft_l1': fit's chi2, dof and the errors read from its Jacobian are those of the sum of
        squares, loss 'linear' (the default) ...";
        "fit: degree is ...: the baseline's degree is a whole number, 0 or more (None: none)";
        "fit: x is ..." (not wavelengths above 0), "fit: x must ascend, and at pixel k it is ...";
        "fit: y is ...", "fit: weight is ...", "fit: sigma is ...", each naming its first pixel at fault (weight
        of booleans: "... not booleans: is True kept, or masked?");
        "fit: N of n pixels have a weight other than 0, no more than the M parameters to fit ..." (a mask that
        selects next to nothing, or a degree too high);
        "fit: y is ... at every pixel: there is no measured spectrum to fit";
        "fit: sigma falls to ... and weight reaches ..., against a y of up to ...: chi2 in that noise overflows ...".
        Then, from the module's spectra:
        "fit: instrument is ...", "fit: the module refuses x (...) with this instrument: ..." (a fine grid of more
        points than it takes, say);
        "fit: the model has no line on x ...: x must be vacuum wavelengths in nm (x / 10 has lines: is x in
        Angstrom?) ...";
        "fit: the start ... emits next to nothing ...";
        "fit: y's lines sit ... nm (... pixels) to the blue of the model's on x (...), within a line's FWHM (...),
        near the ... nm by which air wavelengths fall short of vacuum ones there: x holds air wavelengths? Convert
        them with air_to_vacuum, then recalibrate on known lines" (or "farther than a line's FWHM"); "... to the red
        ..., near the ... nm by which air_to_vacuum lengthens wavelengths there: x converted to vacuum twice (vacuum
        wavelengths taken for air)? Convert the air wavelengths once, then recalibrate on known lines"; "...,
        farther than a line's FWHM (...): the fit has no shift, and would widen the lines to reach them. x must be
        vacuum wavelengths in nm, recalibrated: ..." (neither near 0 nor near that shift); "..., within a line's
        FWHM (...), but ... times the ... nm by which air and vacuum wavelengths differ there: ... recalibrated on
        known lines".

    Warns
    -----
    UserWarning
        "fit: y's pixels scatter 0.025 times the sigma given, where y's noise scatters 0.2 to 5 times it: sigma
        lies far above y's noise: is it the counts, or their variance g y (or y simulated without noise)? Give y's
        1-sigma noise in y's units, sqrt(g y) from noise(counts, quiet)", or "... far below y's noise: is it g, or
        a noise in other units than y's? ...": as `voigt_lines` flags it (`_scatters`), before the fit.
    UserWarning
        "fit: weight is 0.031 at the median of its pixels other than 0, where it is a factor near 1 on each pixel's
        residual: is it 1/sigma or 1/sigma^2, weights of another fit's kind, which sigma gives already? Give weight
        1, and 0 where a pixel is left out (unknown_lines)": outside 0.2 to 5.

    See Also
    --------
    unknown_lines : the weight that masks the lines the database lacks.
    summary, row, values, standard_errors, undetermined : what the result determined.
    design : what such a fit can determine, before it.

    Notes
    -----
    The scale and the baseline start at their best values for the start's spectrum (they enter linearly). Where
    y's lines sit from the model's is read, whatever the start, from the spectrum of a plasma that shows the
    window's lines (1e4 K, 1e22 m^-3, 1 mm, the ratios given), computed at each pixel and at 7 eighths of a pixel
    after it: the lag at which its correlation with y, each less a cubic baseline and both left out where weight
    is 0, divided by its norm on y's pixels, peaks (a parabola through the top gives the fraction of an eighth),
    against a line's FWHM, that peak's FWHM over sqrt(2) (`_offset`). The fit has no shift: lines a FWHM or more
    from the model's it reaches only by widening the model's (on the guide's window in air, 10 pixels off where a
    FWHM is 7, it ended at T 14,090 K and n_e 3.1e24 m^-3, against 11,210 K and 2.6e23 on vacuum wavelengths), and
    lines less far by moving T and n_e: through an instrument of FWHM 0.094 nm, wider than the shift between air
    and vacuum wavelengths (x (n - 1), 0.083 nm at 284 nm), a fit of air wavelengths reported success at 120 times
    the n_e. So fit refuses lines nearer that shift, to the blue or to the red, than 0, or farther than a FWHM.

    On simulated windows (`bench/bench_guide_fit_checks.py`: instruments of FWHM 0.043 to 0.2 nm, pixels of 0.01 to
    0.084 nm, shot noise of lines of 1600 to 1.6e5 photoelectrons) the offset is read to 0.0047 nm or better
    (0.05 FWHM), but for lines of half a pixel (FWHM 0.043 nm on 0.084 nm pixels), to 0.010 nm (0.23 FWHM): an
    eighth of that shift or less. On the guide's windows the lines sit 0.04 FWHM or less from the model's (0.02 of
    the shift), 0.18 to 0.24 FWHM without the recalibration of its section 4 (0.12 to 0.17 of the shift), and 1.4
    to 1.8 FWHM in air (1.12 to 1.19 of the shift).
    """
    if not isinstance(ratios, dict) or not ratios:
        raise ValueError(
            f"fit: ratios is {reprlib.repr(ratios)}: the model's elements and their ratios, {{symbol: ratio}}, as "
            "RATIOS is"
        )
    for element, ratio in ratios.items():
        try:  # an element of the loaded database: its atom's levels and ionisation energy are loaded
            known = isinstance(element, str) and cv.calculate_partition_function(f"{element} I", 1e4) > 0.0
        except IndexError:  # not loaded, or no element symbol (they are case-sensitive)
            known = False
        if not known:
            loaded = sorted({ion.split()[0] for ion in cv.get_aki_values()})  # the elements with lines
            raise ValueError(
                f"fit: ratios names {element!r}, an element the loaded database does not have: it has lines of "
                f"{', '.join(loaded) or 'none (load one: _corvane.set_database_path, _corvane.load_databases)'}; "
                "element symbols are case-sensitive, as in 'Fe'"
            )
        need = "the element's ratio, one number, finite and above 0 (only the proportions count)"
        floats("fit", f"ratios[{element!r}]", ratio, need, [()], above=0.0)
    names = ["temperature", "electron_density", "length", *ratios]
    parameters = f"temperature, electron_density, length and the elements of ratios ({', '.join(ratios)})"
    free = _free("fit", free, names, parameters)
    if all(element in free for element in ratios):
        raise ValueError(
            f"fit: free holds every element of ratios ({', '.join(ratios)}): only their proportions count, so hold "
            "one (Fe on this page) to measure the others against"
        )
    units = "a start is (T in K, n_e in m^-3, length in m)"
    start = tuple(map(float, floats("fit", "start", start, "three values, (T in K, n_e in m^-3, length in m)", [(3,)])))
    if not isinstance(bounds, dict):
        raise ValueError(f"fit: bounds is {reprlib.repr(bounds)}: {{name: (low, high)}}, as BOUNDS is")
    for name, bound in bounds.items():
        low, high = floats("fit", f"bounds[{name!r}]", bound, "(low, high), 0 < low < high", [(2,)], above=0.0)
        if not low < high:
            raise ValueError(f"fit: bounds[{name!r}] is {bound!r}: (low, high), 0 < low < high")

    def inside(name, value):
        low, high = bounds.get(name, (1e-6, 1e3))
        return low <= value <= high

    swapped = inside("temperature", start[1]) and inside("electron_density", start[0])
    for name, value in zip(["temperature", "electron_density", "length"], start):
        if not inside(name, value):  # the module computes no T or n_e far below them, nor a length below 0
            raise ValueError(
                f"fit: the start {start} has {name} {value:g}, {'fitted' if name in free else 'held'}, outside its "
                f"bounds {bounds.get(name, (1e-6, 1e3))}{' (T and n_e swapped?)' if swapped else ''}: {units} (1 "
                "cm^-3 is 1e6 m^-3, 1 mm is 1e-3 m), ratios within 1e-6 to 1e3; to start or hold a parameter out "
                "there, widen bounds"
            )
    for name, value in ratios.items():
        if not inside(name, float(value)):  # fitted and held alike: the module forms no populations far out
            raise ValueError(
                f"fit: ratios[{name!r}] is {float(value):g}, {'fitted' if name in free else 'held'}, outside its "
                f"bounds {bounds.get(name, (1e-6, 1e3))}: only the ratios' proportions count, so scale them into "
                "1e-6 to 1e3; to start or hold one out there, widen bounds"
            )
    _solver(options)
    if degree is not None and whole(degree, 0) is None:
        raise ValueError(f"fit: degree is {degree!r}: the baseline's degree is a whole number, 0 or more (None: none)")
    x = floats(
        "fit", "x", x, "the wavelength of each pixel (nm), above 0 and ascending", [(None,)], 0.0, ascending=True
    )
    degree = None if degree is None else whole(degree, 0)
    each = f"one for each of x's {x.size} pixels"
    y = floats("fit", "y", y, f"a measured value, {each}, finite: drop the others", [x.shape], wl=x)
    need = f"one, or {each}, numbers (0: left out, as unknown_lines gives it; not booleans: is True kept, or masked?)"
    weight = np.broadcast_to(floats("fit", "weight", weight, need, [(), x.shape], wl=x), x.shape)
    kept, fitted = np.count_nonzero(weight), len(free) + 1 + (0 if degree is None else degree + 1)
    if kept <= fitted:  # fitted: those of free, the scale and the baseline's
        raise ValueError(
            f"fit: {kept} of {x.size} pixels have a weight other than 0, no more than the {reprlib.repr(fitted)} "
            f"parameters to fit (those of free, the scale and the baseline's, of degree {reprlib.repr(degree)}): a "
            "window or mask that selects next to nothing, or a baseline of too high a degree"
        )
    if np.all(y == y[0]):
        raise ValueError(f"fit: y is {y[0]:g} at every pixel: there is no measured spectrum to fit")
    sigma = _noise("fit", sigma, x, np.abs(y).max(), "y's 1-sigma noise", "a y", "y's units", weight)
    typical = cv.LTEModel(ratios, 1e4, 1e22, 1e-3)  # a plasma that shows the lines of the window, whatever the start
    steps = (x[:, None] + np.arange(8) / 8.0 * np.r_[np.diff(x), x[-1] - x[-2]][:, None]).ravel()  # 8 a pixel

    def computed():
        experiment = cv.Experiment(cv.L2Loss, cv.LTEModel(ratios, *start), instrument, cv.Spectrum(x, y))
        plasma = experiment.plasma_model  # the experiment's own copy: the fit changes it
        shown = typical.get_lines(x)
        m = instrument.calculate_spectrum(x, plasma)  # the start's spectrum, W m^-3 sr^-1
        # where the window's lines stand, at each pixel and 8 steps of it: their offset read to a fraction of a pixel
        reference = instrument.calculate_spectrum(steps, typical if shown else plasma).reshape(x.size, 8)
        return experiment, plasma, plasma.get_lines(x), shown, m, reference

    experiment, plasma, lines, shown, m, reference = _spectra("fit", x, instrument, computed)
    if not lines and not shown:
        raise ValueError(
            f"fit: the model has no line on x ({x[0]:g} to {x[-1]:g}; get_lines is empty there): x must be vacuum "
            f"wavelengths in nm{' (x / 10 has lines: is x in Angstrom?)' if typical.get_lines(x / 10.0) else ''}, "
            "over a window with lines of the elements of ratios"
        )
    if not m.max() > 1e-20 * np.abs(y).max():  # next to nothing: no fit moves from there
        raise ValueError(
            f"fit: the start {start} emits next to nothing (at most {m.max():.2g} W m^-3 sr^-1): {units}, in the "
            "order of LTEModel(ratios, T, n_e, length)" + ("; T and n_e swapped?" if swapped else "")
        )
    t = 2.0 * (x - x[0]) / (x[-1] - x[0]) - 1.0  # the window mapped onto [-1, 1]
    lag, width = _offset(t, y, weight, reference)  # pixels
    refusal = _misplaced(x, lag, width)
    if refusal:
        raise ValueError(refusal)
    level = np.median(np.abs(weight[weight != 0.0]))
    if not 0.2 < level < 5.0:  # chi2 and every error read weight / sigma, and the fit weighs the pixels by it
        warnings.warn(
            f"fit: weight is {level:.2g} at the median of its pixels other than 0, where it is a factor near 1 on "
            "each pixel's residual: is it 1/sigma or 1/sigma^2, weights of another fit's kind, which sigma gives "
            "already? Give weight 1, and 0 where a pixel is left out (unknown_lines)",
            UserWarning,
            stacklevel=2,
        )
    spread, scattered = _scatters(y, sigma)
    if scattered:  # the fit weighs the pixels by sigma, and chi2 and every error read it
        may = "above y's noise: is it the counts, or their variance g y (or y simulated without noise)?"
        may = may if spread < 1.0 else "below y's noise: is it g, or a noise in other units than y's?"
        warnings.warn(
            f"fit: y's pixels scatter {spread:.2g} times the sigma given, where y's noise scatters 0.2 to 5 times it: "
            f"sigma lies far {may} Give y's 1-sigma noise in y's units, sqrt(g y) from noise(counts, quiet)",
            UserWarning,
            stacklevel=2,
        )
    P = legendre.legvander(t, degree) if degree is not None else np.zeros((x.size, 0))
    columns = [plasma.get_parameter_names().index(name) for name in free]
    n = len(free)

    def spectrum(q):
        for name, value in zip(free, np.exp(q[:n])):
            plasma.set_parameter(name, float(value))
        return instrument.calculate_spectrum(x, plasma)

    def residual(q):
        return weight * (np.exp(q[n]) * spectrum(q) + P @ q[n + 1 :] - y) / sigma

    def jacobian(q):
        m = spectrum(q)
        J = cv.get_jacobian(experiment)[:, columns] * np.exp(q[:n])  # d m / d ln p
        return (weight / sigma)[:, None] * np.column_stack([np.exp(q[n]) * J, np.exp(q[n]) * m, P])

    q = np.log([plasma.get_parameter(name) for name in free])
    m = spectrum(q)  # the start again, as the fit's parameters give it
    A = np.column_stack([m, P]) * (weight / sigma)[:, None]  # scale and baseline are linear:
    c = np.linalg.lstsq(A, weight * y / sigma, rcond=None)[0]  # start them at their best values
    q = np.r_[q, np.log(max(c[0], 1e-300)), c[1:]]
    low = np.log([bounds.get(name, (1e-6, 1e3))[0] for name in free])
    high = np.log([bounds.get(name, (1e-6, 1e3))[1] for name in free])
    limits = np.r_[low, [-np.inf] * (1 + P.shape[1])], np.r_[high, [np.inf] * (1 + P.shape[1])]
    result = least_squares(residual, q, jac=jacobian, x_scale="jac", bounds=limits, **options)
    result.names, result.plasma = free, plasma
    result.on_bound = [name for name, a, b in zip(free, result.x[:n] - low, high - result.x[:n]) if min(a, b) < 0.01]
    result.dof = np.count_nonzero(weight) - q.size  # pixels that count, less the fitted parameters
    result.chi2 = 2.0 * result.cost  # the sum of squared residuals
    result.baseline = P @ result.x[n + 1 :]
    result.lines = np.exp(result.x[n]) * spectrum(result.x)  # s m at the optimum: the fit without its baseline
    return result


def values(result):
    """The fitted parameters by name, and the temperature and the length where they are held.

    Parameters
    ----------
    result : OptimizeResult
        `fit`'s result.

    Returns
    -------
    dict
        {name: value}: each parameter of ``result.names`` at the end point (T in K, n_e in m^-3, the length in m,
        the ratios as the model holds them, Fe's fixed), and ``"temperature"`` and ``"length"`` as held where they
        are not fitted.

    See Also
    --------
    summary, row : the same values as text.
    """
    held = {name: result.plasma.get_parameter(name) for name in ("temperature", "length")}
    return held | dict(zip(result.names, np.exp(result.x[: len(result.names)])))


def _jacobian(function, result):
    """result.jac, the Jacobian of a fit's residual, as floats, where it is a matrix of finite numbers; else a
    ValueError in `function`'s words, naming its first element that is not finite. (On an inf NumPy's SVD never
    returned, and Ctrl-C did not stop it.)"""
    need = (
        "the Jacobian of the fit's weighted residual at its end point, finite, as fit returns it: a fit whose "
        "derivatives overflowed, or a result changed since? Fit again, from another start or within narrower bounds"
    )
    return floats(function, "result.jac", getattr(result, "jac", None), need, [(None, None)])


def standard_errors(result, run=np.log(1e9)):  # noqa: B008
    """Relative 1-sigma errors of the fitted parameters from the noise alone, and their correlations.

    Parameters
    ----------
    result : OptimizeResult
        What `fit` returns: its ``jac`` (the Jacobian of the weighted residual, d r / d ln p), ``names``,
        ``on_bound``, ``chi2`` and ``dof``.
    run : float, optional
        How far, in ln p, a parameter can move along a direction the data do not see: ln 1e9, the widest bounds
        (a ratio's, 1e-6 to 1e3).

    Returns
    -------
    error : ndarray, shape (m,)
        The 1-sigma error of each column of ``jac`` (ln p of each of ``names``, ln s, then the baseline's
        coefficients), unscaled: NaN exactly for a parameter on a bound, inf exactly for one the data do not
        determine along a direction they do not see (below), finite and above 0 for the others.
    correlation : ndarray, shape (m, m)
        Their correlations, NaN in the rows and columns of the NaN and inf errors.

    Raises
    ------
    ValueError
        "standard_errors: result.jac[i, j] is inf (k of N are not finite): the Jacobian of the fit's weighted residual
        at its end point, finite, as fit returns it: ..." (`_jacobian`): an inf or NaN in it, named by its first
        (on an inf NumPy's SVD never returned), or a jac that is no matrix of numbers.

    Notes
    -----
    The covariance is (J^T J)^-1, over the directions the data see: those whose singular value is 1e-10 of the
    largest or more. A parameter on a bound (``on_bound``) is not determined: NaN. The others' errors are those
    with it free as well: held at the bound, a parameter that trades with them would make them look more certain
    than the data make them. Along a direction the data do not see, the parameters can move as far as their bounds
    let them, about `run`: a parameter whose component along such directions is 1e-5 or more (more than rounding)
    and that such a move would move by its error scaled by sqrt(chi2/dof) or more (as `undetermined` scales it) is
    undetermined, its error inf and its correlations NaN. The singular values are taken in units of the largest,
    so that a Jacobian of any scale gives its errors.

    See Also
    --------
    undetermined : the parameters whose scaled error is 1 or more.
    design : the same errors before a fit, at a state of one's choice.
    """
    _jacobian("standard_errors", result)  # finite: on an inf the SVD never returned
    _, s, vt = np.linalg.svd(result.jac, full_matrices=False)  # (J^T J)^-1 = V S^-2 V^T
    top = s[0] if s.size and s[0] > 0.0 else 1.0  # the singular values in units of the largest: one scale for any J
    seen = s > 1e-10 * top  # the directions the data see; rounding turns them by up to about 1e-16 / 1e-10
    covariance = (vt[seen].T / (s[seen] / top) ** 2) @ vt[seen]  # (J^T J)^-1 times top^2
    along = np.sqrt(np.sum(vt[~seen] ** 2, axis=0))  # each parameter's component along the directions not seen
    scaled = np.sqrt(np.diag(covariance)) / top * np.sqrt(result.chi2 / result.dof)
    unseen = (along >= 1e-5) & (along * run >= scaled)  # moved along them by its scaled error or more
    bound = np.isin(np.arange(result.x.size), [result.names.index(name) for name in result.on_bound])
    covariance[unseen | bound, :] = covariance[:, unseen | bound] = np.nan
    spread = np.sqrt(np.diag(covariance))  # the errors times top
    error = spread / top
    error[unseen & ~bound] = np.inf
    return error, covariance / np.outer(spread, spread)


def digits(value, n=2):
    """A number rounded to `n` significant digits, written without an exponent.

    Parameters
    ----------
    value : float
        One number (a Python or NumPy int or float).
    n : int, optional
        Significant digits, a whole number from 1 to 17 (as many as a double holds).

    Returns
    -------
    str
        The positional digits of `value` rounded to `n` significant digits, trailing zeros after the point
        dropped ("25000000", "0.000012", "8200"); "inf", "-inf" and "nan" as such.

    Raises
    ------
    ValueError
        "digits: value is ...: one number", "digits: n is ...: significant digits, a whole number from 1 to 17".
    """
    if not isinstance(value, (int, float, np.integer, np.floating)) or isinstance(value, (bool, np.bool_)):
        raise ValueError(f"digits: value is {reprlib.repr(value)}: one number, an int or a float")
    if whole(n) is None or whole(n) > 17:
        raise ValueError(f"digits: n is {n!r}: significant digits, a whole number from 1 to 17 (a double holds 17)")
    return np.format_float_positional(float(f"{value:.{whole(n)}g}"), trim="-")


def divisor(function, result):
    """Fe's ratio as the fit's model holds it, which every ratio the page writes is divided by.

    Parameters
    ----------
    function : str
        The helper that asks, whose words a refusal is in.
    result : OptimizeResult
        What `fit` returns.

    Returns
    -------
    float
        ``result.plasma.get_parameter("Fe")``.

    Raises
    ------
    ValueError
        "<function>: the fit's model has no Fe (...), and the page writes ratios to Fe: ...": asked for Fe, the
        model would take it in, at 0.
    """
    if "Fe" not in result.plasma.element_ratio:
        raise ValueError(
            f"{function}: the fit's model has no Fe ({', '.join(result.plasma.element_ratio)}), and the page writes "
            "ratios to Fe: values(result) gives them as the model holds them"
        )
    return result.plasma.get_parameter("Fe")


def undetermined(result):
    """The fitted parameters the fit did not determine, with their scaled errors.

    Parameters
    ----------
    result : OptimizeResult
        What `fit` returns.

    Returns
    -------
    dict
        {name: error} of each parameter of ``result.names`` whose 1-sigma error of ln p (`standard_errors`),
        scaled by sqrt(chi2/dof) (the misfit taken for noise), is 1 or more (a factor of e either way): inf along a
        direction the data do not see (whatever chi2), NaN on a bound.

    Raises
    ------
    ValueError
        "undetermined: result.jac[i, j] is inf (k of N are not finite): the Jacobian of the fit's weighted residual
        at its end point, finite, as fit returns it: ..." (`_jacobian`): an inf or NaN in it, named by its first
        (on an inf NumPy's SVD never returned), or a jac that is no matrix of numbers.

    See Also
    --------
    standard_errors, summary, row
    """
    _jacobian("undetermined", result)
    error = standard_errors(result)[0][: len(result.names)]
    scale = np.sqrt(result.chi2 / result.dof)
    error = np.multiply(error, scale, out=error.copy(), where=np.isfinite(error))  # inf stays inf, even at chi2 0
    return {name: e for name, e in zip(result.names, error) if not e < 1.0}


def summary(result):
    """The fit's numbers as text.

    Parameters
    ----------
    result : OptimizeResult
        What `fit` returns, of a model with Fe.

    Returns
    -------
    str
        T, n_e and the length (at their values where held), the ratio to Fe of every element fitted, in the order of
        ``result.names``, and Fe where fitted (as the model holds it, against the ratios held), then chi2/dof. A
        number the fit did not determine (`undetermined`) reads "not determined", with its error; where Fe is fitted
        and not determined, the ratios to it are not either, and the text says so. Of a fit that ends on a bound,
        only what it determined: which parameters are on a bound, and chi2/dof there.

    Raises
    ------
    ValueError
        "summary: the fit's model has no Fe ..." (`divisor`).
    ValueError
        "summary: result.jac[i, j] is inf (k of N are not finite): the Jacobian of the fit's weighted residual at
        its end point, finite, as fit returns it: ..." (`_jacobian`: an inf or NaN in it, named by its first, on
        which NumPy's SVD never returned, or a jac that is no matrix of numbers), even of a fit on a bound.
    """
    _jacobian("summary", result)
    chi2 = f"chi2/dof {result.chi2 / result.dof:.0f}"
    if result.on_bound:
        return f"on a bound: {', '.join(result.on_bound)}; {chi2}; no other number of it is a result"
    p, fe, unknown = values(result), divisor("summary", result), undetermined(result)

    def shown(name, label, symbol, text):
        if name not in unknown:
            return f"{label} {text}"
        return f"{label} not determined (1-sigma of ln {symbol} {digits(unknown[name])})"

    parts = [shown("temperature", "T", "T", f"{round(p['temperature'], -1):.0f} K")]
    parts += [shown("electron_density", "n_e", "n_e", f"{result.plasma.electron_density:.2e} m^-3")]
    parts += [shown("length", "L", "L", f"{p['length'] * 1e3:.2g} mm")]
    elements = [e for e in result.names if e not in ("temperature", "electron_density", "length", "Fe")]
    parts += [shown(e, f"{e}/Fe", e, f"{p[e] / fe:.3g}") for e in elements]  # in the order of free
    if "Fe" in unknown:  # Fe fitted: a ratio to it is as certain as Fe is
        parts.append(f"but Fe is not determined (1-sigma of ln Fe {unknown['Fe']:.3g}), nor any ratio to it")
    elif "Fe" in result.names:  # Fe fitted, as the model holds it: relative to the ratios held
        parts.append(f"Fe {fe:.3g}")
    return ", ".join(parts + [chi2])


def unknown_lines(x, y, sigma, result, width, threshold=5.0, margin=2.0):
    """Weights that mask the lines the database lacks: 0 around them, 1 elsewhere.

    Such a line is a peak of the residual y - fit, `threshold` sigma or more high and above its surroundings, with
    no line of the fitted model within `margin` widths that is at least half as prominent. It is masked from
    `margin` widths before to `margin` widths after its half-prominence width, but never within one width of a
    line of the model: a peak of the fitted model one sigma or more high, however far it is from the data.

    Parameters
    ----------
    x : array_like, shape (n,)
        The wavelength of each pixel (nm).
    y : array_like, shape (n,)
        The counts the fit was given, finite.
    sigma : float or array_like, shape (n,)
        y's 1-sigma noise, finite and above 0, as `fit` takes it.
    result : OptimizeResult
        `fit`'s result on these pixels: its ``lines`` and ``baseline``, each of shape (n,), finite.
    width : float
        The instrument's FWHM in pixels, 1 or more and at most n.
    threshold : float, optional
        How many sigma high a peak of the residual must stand, above 0.
    margin : float, optional
        Widths masked either side of such a peak, 0 or more.

    Returns
    -------
    ndarray, shape (n,)
        0.0 where masked, 1.0 elsewhere: `fit`'s weight.

    Raises
    ------
    ValueError
        "unknown_lines: x is ...", "unknown_lines: y is ...", "unknown_lines: sigma is ...", "unknown_lines:
        result.lines is ..." and "result.baseline is ..." (not of x's pixels: another window's fit), "unknown_lines:
        width is ...: the instrument's FWHM in pixels, ..., 1 or more (a FWHM in nm over a pixel's nm)" and "...
        wider than x's n pixels", "unknown_lines: threshold is ...", "unknown_lines: margin is ...",
        "unknown_lines: sigma falls to ...: chi2 in that noise overflows ...".

    See Also
    --------
    fit : takes the weight; intervals : the masked stretches as text.
    """
    x = floats("unknown_lines", "x", x, "the wavelength of each pixel (nm)", [(None,)])
    each = f"one for each of x's {x.size} pixels"
    y = floats("unknown_lines", "y", y, f"the counts, {each}", [x.shape], wl=x)
    need = "the instrument's FWHM in pixels, one number, 1 or more (a FWHM in nm over a pixel's nm)"
    width = float(floats("unknown_lines", "width", width, need, [()], least=1.0))
    if width > x.size:
        raise ValueError(f"unknown_lines: width is {width:g}, wider than x's {x.size} pixels: {need}")
    need = "how many sigma high a peak of the residual must stand, one number, above 0"
    threshold = float(floats("unknown_lines", "threshold", threshold, need, [()], above=0.0))
    need = "the widths masked either side of a line the database lacks, one number, 0 or more"
    margin = float(floats("unknown_lines", "margin", margin, need, [()], least=0.0))
    need = f"{each}, as fit's result on x gives it (a fit of another window's pixels?)"
    lines, baseline = (
        floats("unknown_lines", f"result.{name}", getattr(result, name, None), need, [x.shape], wl=x)
        for name in ("lines", "baseline")
    )
    excess = y - lines - baseline  # counts the fit misses
    sigma = _noise("unknown_lines", sigma, x, np.abs(excess).max(), "y's 1-sigma noise", "a misfit", "y's units")
    shown, model = find_peaks(lines, prominence=0)  # the lines the model shows
    own = shown[model["prominences"] >= sigma[shown]]  # the model's own lines: their cores are never masked
    local = 2 * int(4 * width) + 1  # prominences and widths measured within 4 widths either side
    peaks, found = find_peaks(excess / sigma, height=threshold, prominence=threshold, width=0, wlen=local)
    weight = np.ones(x.size)
    pixel = np.arange(x.size, dtype=float)
    for p, left, right in zip(peaks, found["left_ips"], found["right_ips"]):
        strong = shown[model["prominences"] >= 0.5 * excess[p]]  # the model's lines at least half as strong
        if np.any(np.abs(strong - p) <= margin * width):
            continue  # a line the database has, fitted badly
        span = (pixel >= left - margin * width) & (pixel <= right + margin * width)
        for core in own:
            span &= np.abs(pixel - core) > width
        weight[span] = 0.0
    return weight


def intervals(x, weight):
    """The masked stretches of x, as text.

    Parameters
    ----------
    x : array_like, shape (n,)
        The wavelength of each pixel (nm), ascending.
    weight : array_like, shape (n,)
        `fit`'s weight: 0 where masked.

    Returns
    -------
    str
        "a-b, c-d, ...": the first and last wavelength of each run of pixels whose weight is 0, to 0.01 nm; ""
        where none is.

    Raises
    ------
    ValueError
        "intervals: x is ...", "intervals: weight is ..." (not finite numbers, one for each pixel of x).
    """
    x = floats("intervals", "x", x, "the wavelength of each pixel (nm)", [(None,)])
    weight = floats("intervals", "weight", weight, f"one for each of x's {x.size} pixels, 0 where masked", [x.shape])
    edges = np.flatnonzero(np.diff(np.r_[0, weight == 0.0, 0]))  # where each masked run starts, and ends
    return ", ".join(f"{x[a]:.2f}-{x[b - 1]:.2f}" for a, b in zip(edges[::2], edges[1::2]))


def doppler_sigma(nm, mass, temperature=1e4):
    """The Gaussian standard deviation of the Doppler profile of a line: nm sqrt(k T / m) / c.

    Parameters
    ----------
    nm : float or array_like of float
        The line's wavelength (nm), finite, above 0.
    mass : float or array_like of float
        The emitter's mass (u, atomic mass units), finite, above 0.
    temperature : float or array_like of float, optional
        Its temperature (K), finite, above 0. Default 1e4. The three of shapes that go together (NumPy's
        broadcasting).

    Returns
    -------
    float or ndarray of float
        sigma (nm): a number for numbers, an array for an array or a list.

    Raises
    ------
    ValueError
        "doppler_sigma: nm is ...", "doppler_sigma: mass is ...", "doppler_sigma: temperature is ...": text,
        None, a value of 0 or below, or not finite (the first such named, with its index).
    ValueError
        "doppler_sigma: nm of shape ... and mass of shape ... and temperature of shape ... do not go together ...".
    ValueError
        "doppler_sigma: nm ..., mass ..., temperature ... give a Doppler sigma beyond the largest float ...".
    """
    nm = floats("doppler_sigma", "nm", nm, "a line's wavelength in nm, finite, above 0", above=0.0)
    mass = floats(
        "doppler_sigma", "mass", mass, "the emitter's mass in u (atomic mass units), finite, above 0", above=0.0
    )
    need = "the temperature in K, finite, above 0"
    temperature = floats("doppler_sigma", "temperature", temperature, need, above=0.0)
    nm, mass, temperature = _together("doppler_sigma", nm=nm, mass=mass, temperature=temperature)
    with np.errstate(over="ignore", divide="ignore", invalid="ignore"):  # refused below, by name
        sigma = _doppler_sigma(nm, mass, temperature)
    return _finite("doppler_sigma", sigma, {"nm": nm, "mass": mass, "temperature": temperature}, "a Doppler sigma")


def _doppler_sigma(nm, mass, temperature):
    """doppler_sigma's formula, on inputs it has checked."""
    return nm * np.sqrt(1.380649e-23 * temperature / (mass * 1.66053907e-27)) / 299792458.0


def stark_fwhm(nm, line, mass, instrument, reference_mass=55.845):
    """The Stark FWHM of a line: how much wider its fitted Voigt profile is than the instrument's, over how fast a
    Voigt FWHM grows with its Lorentzian FWHM.

    Parameters
    ----------
    nm : float
        The line's wavelength (nm), finite, above 0.
    line : (float, float)
        The line's fitted Voigt widths (sigma, gamma) in nm, finite, 0 or more: the first two of what
        `voigt_lines` returns.
    mass : float
        The emitter's mass (u), finite, above 0.
    instrument : (float, float)
        The instrument's widths (sigma, gamma) in nm, finite, 0 or more: those fitted to a line of
        `reference_mass` nearby, whose own Doppler width its sigma holds.
    reference_mass : float, optional
        The mass (u) of the emitter of the instrument's line, finite, above 0. Default 55.845 (Fe).

    Returns
    -------
    float
        The Stark FWHM (nm). Below 0 where the line is narrower than the instrument.

    Raises
    ------
    ValueError
        "stark_fwhm: nm is ...", "stark_fwhm: line is ...", "stark_fwhm: mass is ...", "stark_fwhm: instrument
        is ...", "stark_fwhm: reference_mass is ...": not a number (a pair for line and instrument), not finite,
        a width below 0 or a wavelength or mass of 0 or below.
    ValueError
        "stark_fwhm: instrument is (...): its sigma of ... nm, with this line's Doppler sigma (... nm at 1e4 K) in
        place of that of a line of reference_mass ... u (... nm), leaves a Gaussian part below 0: ..." (or "leaves
        no width"): an instrument narrower than its own line's Doppler width, or of no width at all.
    ValueError
        "stark_fwhm: nm ..., line ..., ... give a Stark FWHM beyond the largest float ...".

    See Also
    --------
    voigt_fwhm, doppler_sigma

    Notes
    -----
    The instrument's Gaussian part is taken with the line's own Doppler width (at 1e4 K) for the reference
    line's: sqrt(sigma^2 + D(mass)^2 - D(reference_mass)^2). The growth of the FWHM per nm of Lorentzian FWHM is
    the derivative of the formula of Olivero and Longbothum at the instrument: 0.5346 + 0.2166 f_L / sqrt(0.2166
    f_L^2 + f_G^2).
    """
    pair = "(sigma, gamma) in nm, finite, 0 or more: the first two of what voigt_lines returns"
    nm = floats("stark_fwhm", "nm", nm, "the line's wavelength in nm, one number, finite, above 0", [()], 0.0)[()]
    line = floats("stark_fwhm", "line", line, f"the line's fitted widths {pair}", [(2,)], least=0.0)
    need = "the emitter's mass in u, one number, finite, above 0"
    mass = floats("stark_fwhm", "mass", mass, need, [()], above=0.0)[()]  # NumPy's float: 1 / 0 is inf
    need = f"the instrument's widths {pair}, fitted to a line of reference_mass nearby"
    (s, g) = floats("stark_fwhm", "instrument", instrument, need, [(2,)], least=0.0)
    need = "the mass in u of the instrument line's emitter, one number, finite, above 0"
    reference_mass = floats("stark_fwhm", "reference_mass", reference_mass, need, [()], above=0.0)[()]
    given = {"nm": nm, "line": line, "mass": mass, "instrument": np.r_[s, g], "reference_mass": reference_mass}
    with np.errstate(over="ignore", divide="ignore", invalid="ignore"):  # refused below, by name
        own, reference = _doppler_sigma(nm, mass, 1e4), _doppler_sigma(nm, reference_mass, 1e4)
        gauss = s**2 + own**2 - reference**2  # the instrument's Gaussian part, squared, with this line's Doppler width
        if gauss < 0.0 or gauss == 0.0 == g:
            raise ValueError(
                f"stark_fwhm: instrument is ({s:g}, {g:g}): its sigma of {s:.3g} nm, with this line's Doppler "
                f"sigma ({own:.3g} nm at 1e4 K) in place of that of a line of reference_mass {reference_mass:g} u "
                f"({reference:.3g} nm), leaves {'no width' if gauss == 0.0 else 'a Gaussian part below 0'}: the "
                f"instrument's widths {pair}, fitted to a line of reference_mass nearby (its sigma holds that line's "
                "Doppler width)"
            )
        s = np.sqrt(gauss)
        f_g, f_l = 2.0 * np.sqrt(2.0 * np.log(2.0)) * s, 2.0 * g
        slope = 0.5346 + 0.2166 * f_l / np.sqrt(0.2166 * f_l**2 + f_g**2)  # d FWHM / d Lorentzian FWHM
        stark = (_voigt_fwhm(*line) - _voigt_fwhm(s, g)) / slope
    return _finite("stark_fwhm", stark, given, "a Stark FWHM")


def _loaded_lines(element, stage, mine, index):
    """Nothing where the ion's rows `mine` (of a line file, as csv.DictReader reads them) hold the lines of the
    loaded database, or none is loaded; else database_line's ValueError naming what differs, at the line found
    (`index`) where their numbers differ, else at the first line whose A_ki's accuracy differs."""
    values, accuracies = cv.get_aki_values(), cv.get_aki_accuracies()
    if not values:  # nothing loaded: the index is that of rows alone
        return
    numeral, rest = "", stage  # the module names an ion's stage in roman numerals: Fe I, Ca II
    for value, letters in ((100, "C"), (90, "XC"), (50, "L"), (40, "XL"), (10, "X"), (9, "IX"), (5, "V"), (4, "IV")):
        numeral, rest = numeral + letters * (rest // value), rest % value
    ion = f"{element} {numeral + 'I' * rest}"
    loaded = list(zip(values.get(ion, []), accuracies.get(ion, [])))
    given = []
    for row in mine:
        try:  # as the loader reads a cell: blanks around it dropped, an empty one 0
            given.append(tuple(float(str(row[column]).strip() or 0.0) for column in ("Aki(s^-1)", "Acc")))
        except (KeyError, TypeError, ValueError):  # no such column, or text: no line the module loads
            given.append((np.nan, np.nan))
    differ = [k for k, (a, b) in enumerate(zip(given, loaded)) if not a[1] == b[1]]  # no multiplier moves it
    if len(given) == len(loaded) and not differ:
        return
    k = index if len(given) != len(loaded) else differ[0]
    found = "the line found, rows' line" if k == index else "rows' line"
    theirs = f"the loaded database has no line {k}"
    if k < len(loaded):
        theirs = f"the loaded database's line {k} has A_ki {loaded[k][0]:.4g} s^-1 (with any multiplier set) and "
        theirs += f"accuracy {loaded[k][1]:g}"
    raise ValueError(
        f"database_line: rows hold {len(given)} lines of {ion}, the loaded database (the path last set: "
        f"{cv.get_database_path()!r}) {len(loaded)}; {found} {k} of the ion ({mine[k]['ritz_wl_vac(nm)']} nm) has "
        f"A_ki {given[k][0]:.4g} s^-1 and accuracy {given[k][1]:g}, {theirs}: rows of another line file than the "
        "loaded database's, whose index would set the multiplier of another line. Read the rows from the loaded "
        "database's lines_processed_all.csv, or load the database they come from"
    )


def database_line(rows, element, stage, nm):
    """The row of the line file of a line of one ion, and its index within that ion's lines.

    Parameters
    ----------
    rows : list of dict
        The rows of the loaded database's line file (lines_processed_all.csv in the directory given to
        `set_database_path`), as csv.DictReader reads them: columns element, sp_num and ritz_wl_vac(nm), and
        Aki(s^-1) and Acc, which are checked against the loaded database.
    element : str
        The element as the file writes it ("Fe").
    stage : int
        The ion's stage, a whole number (1: neutral; 1.0 is 1).
    nm : float
        The line's vacuum wavelength (nm), to 0.01 nm; to 3 decimals or more where a line of the ion lies at nm
        read as an air wavelength.

    Returns
    -------
    row : dict
        The row of the ion's line nearest `nm` (the first of lines at one wavelength).
    index : int
        Its index among the ion's rows, in the file's order: the order of the per-line multipliers
        (`set_stark_multipliers`, `set_aki_multipliers`) of the loaded database.

    Raises
    ------
    ValueError
        "database_line: nm is ...: a line's vacuum wavelength (nm), one number": not one finite number.
    ValueError
        "database_line: rows is ...: the line file's rows, as csv.DictReader reads them ...": not rows of such a
        file; "database_line: rows[k]['ritz_wl_vac(nm)'] is ...": a wavelength of the ion that is not a number.
    ValueError
        "database_line: the line file has no line of element ..., stage ...: it has ...": an ion it lacks.
    ValueError
        "database_line: rows hold ... lines of Si I, the loaded database (the path last set: ...) ...; the line
        found, rows' line ... of the ion (... nm), has A_ki ... s^-1 and accuracy ..., the loaded database's line
        ... has ...: rows of another line file than the loaded database's, whose index would set the multiplier
        of another line. ...": the ion's rows not the loaded database's lines, in number or in the accuracy of an
        A_ki (then "rows' line ..." names the first that differs).
    ValueError
        "database_line: the line file has no line of Fe 1 within 0.01 nm of nm, ...: the nearest are ... nm and
        ... nm (vacuum). Is nm in air; in vacuum it is ... nm (air_to_vacuum)? ...": the ion's nearest line
        farther than 0.01 nm; "... (vacuum). Is nm in Angstrom? nm / 10, ... nm, lies ... nm from the line at ...
        nm. ..." where nm / 10 (or nm / 10 read as air) lies within 0.01 nm of one.
    ValueError
        "database_line: nm, ..., read as a vacuum wavelength lies ... nm from the line of Fe 1 at ... nm, and read
        as an air wavelength (... nm in vacuum, air_to_vacuum) ... nm from the line at ... nm, within the ... nm
        that a wavelength to ... decimals lands within: is nm in air? Give the line's vacuum wavelength in nm":
        a line within 0.01 nm, and nm read as air on another (", to more decimals" where nm lies as near its
        line read as vacuum).

    Notes
    -----
    0.01 nm is 20 times the rounding of a wavelength quoted to three decimals (0.0005 nm) and several times the
    difference between the database's Ritz wavelengths and measured ones, and under a sixth of the difference
    between a wavelength in air and in vacuum (0.065 nm at 200 nm, up to 0.25 nm at 900 nm): an air wavelength
    does not pass for its line's vacuum one. Fe I 385.991 nm (in air) is refused, where it gave Fe I 386.0306,
    another line: its vacuum wavelength is 386.1004 nm.

    Another line may lie within 0.01 nm of an air wavelength: Fe I 388.628 nm (in air) gave Fe I 388.6247 nm,
    where it means 388.7381 nm. So nm is read as air too, and refused where that reading lands on a line: within
    the rounding of nm's last decimal (of up to 6), times 1.0003 (n of air at most), and 1e-4 nm (the database's
    own rounding, and how far its wavelengths lie from other tables'), as a vacuum wavelength lands on its own
    line (to 3 decimals, within 0.0005 nm). Of the demo database's 2353 lines given by their air wavelength, 177
    came back as another line to 3 decimals (and 173 to 2), none now. Of those given by their vacuum wavelength,
    22 to 3 decimals are refused: 8 that lie within 0.0006 nm of another line read as air, and 14 that end in 0,
    which reads as a wavelength to fewer decimals (to 2: within 0.0051 nm); to 6 decimals, none.

    The ion's rows must hold the loaded database's lines: as many, with the accuracy of each A_ki
    (`get_aki_accuracies`), which no multiplier moves; A_ki itself moves with the multipliers set
    (`get_aki_values`), and is named, not compared. Rows of another line file give the index of another line,
    whose multiplier the index would set. Where no database is loaded, the index is that of rows alone.
    """
    nm = float(floats("database_line", "nm", nm, "a line's vacuum wavelength (nm), one number", [()]))
    try:
        mine = [row for row in rows if row["element"] == element and row["sp_num"] == str(whole(stage))]
        ions = sorted({f"{row['element']} {row['sp_num']}" for row in rows})
    except (KeyError, TypeError, IndexError):
        raise ValueError(
            f"database_line: rows is {reprlib.repr(rows)}: the line file's rows, as csv.DictReader reads them (with "
            "columns element, sp_num and ritz_wl_vac(nm))"
        ) from None
    if not mine:
        raise ValueError(
            f"database_line: the line file has no line of element {element!r}, stage {stage!r}: it has "
            f"{', '.join(ions)} (the element as the file writes it, the stage a whole number, 1: neutral)"
        )
    column = {"ritz_wl_vac(nm)": "a line's vacuum wavelength in nm"}
    vacuum = np.array([_row("database_line", f"rows[{k}]", row, column)[0] for k, row in enumerate(mine)])

    def landing(reading):  # the ion's line nearest a reading of nm (vacuum nm), and how far it lies from it
        j = int(np.argmin(np.abs(vacuum - reading)))
        return j, abs(vacuum[j] - reading)

    def in_vacuum(air):  # an air wavelength in vacuum, or None (below 200 nm, where tables give vacuum ones)
        try:
            return float(air_to_vacuum(air))
        except ValueError:
            return None

    index, off = landing(nm)
    ion, air = f"{element} {whole(stage)}", in_vacuum(nm)
    if not off <= 0.01:
        nearest = np.argsort(np.abs(vacuum - nm), kind="stable")[:2]
        question = f"Is nm in air{'' if air is None else f'; in vacuum it is {air:.7g} nm (air_to_vacuum)'}?"
        for what, tenth in (("nm / 10", nm / 10.0), ("nm / 10 read as air", in_vacuum(nm / 10.0))):
            if tenth is not None and landing(tenth)[1] <= 0.01:  # nm in Angstrom
                j = landing(tenth)[0]
                question = f"Is nm in Angstrom? {what}, {tenth:.7g} nm, lies {landing(tenth)[1]:.4f} nm from the "
                question += f"line at {mine[j]['ritz_wl_vac(nm)']} nm."
                break
        raise ValueError(
            f"database_line: the line file has no line of {ion} within 0.01 nm of nm, {nm:g}: the nearest are "
            f"{' nm and '.join(mine[k]['ritz_wl_vac(nm)'] for k in nearest)} nm (vacuum). {question} Give "
            "the line's vacuum wavelength in nm, to 0.01 nm"
        )
    decimals = next((d for d in range(6) if round(nm, d) == nm), 6)
    lands = 1.0003 * 0.5 * 10.0**-decimals + 1e-4  # how near a reading of nm lies to its line, at most
    j, off_air = landing(air) if air is not None else (index, np.inf)
    if off_air <= lands and vacuum[j] != vacuum[index]:  # nm read as air lands on another line
        raise ValueError(
            f"database_line: nm, {nm!r}, read as a vacuum wavelength lies {off:.4f} nm from the line of {ion} at "
            f"{mine[index]['ritz_wl_vac(nm)']} nm, and read as an air wavelength ({air:.4f} nm in vacuum, "
            f"air_to_vacuum) {off_air:.4f} nm from the line at {mine[j]['ritz_wl_vac(nm)']} nm, within the "
            f"{lands:.4f} nm that a wavelength to {decimals} decimals lands within: is nm in air? Give the line's "
            f"vacuum wavelength in nm{', to more decimals' if off <= lands else ''}"
        )
    _loaded_lines(element, whole(stage), mine, index)
    return mine[index], index


def optical_depth(row, temperature):
    """A line's optical depth in its Doppler core at `temperature`, up to a factor that its upper level shares
    with others: lambda^3 g_k A_ki exp(-E_i / kT).

    Parameters
    ----------
    row : dict
        The line's row of the line file, as csv.DictReader reads it (database_line's first result): its columns
        ritz_wl_vac(nm), g_k and Aki(s^-1), numbers above 0, and Ei(eV), a number.
    temperature : float or array_like of float
        The temperature (K), finite, above 0.

    Returns
    -------
    float or ndarray of float
        The optical depth, in nm^3 s^-1 (of temperature's shape): of two lines of one upper level, with Doppler
        cores of one velocity width, the ratio is that of their optical depths.

    Raises
    ------
    ValueError
        "optical_depth: temperature is ...: the temperature in K, finite, above 0".
    ValueError
        "optical_depth: row has no column ...", "optical_depth: row[...] is ...: ..., a number above 0: row is a
        row of the line file, as csv.DictReader reads it (database_line's first result)": a column missing, text,
        or a number not finite (or 0 or below, but for Ei(eV)).
    ValueError
        "optical_depth: row ..., temperature ... give an optical depth beyond the largest float ...".
    """
    need = "the temperature in K, finite, above 0"
    temperature = floats("optical_depth", "temperature", temperature, need, above=0.0)
    columns = {"ritz_wl_vac(nm)": "the vacuum wavelength in nm", "g_k": "the upper level's statistical weight"}
    columns |= {"Aki(s^-1)": "the transition probability in s^-1", "Ei(eV)": "the lower level's energy in eV"}
    nm, g, a, energy = _row("optical_depth", "row", row, columns)
    kT = 8.617333262e-5 * temperature  # eV
    with np.errstate(over="ignore", divide="ignore", invalid="ignore"):  # refused below, by name
        depth = nm**3 * (g * a) * np.exp(-energy / kT)
    return _finite("optical_depth", depth, {"row": [nm, g, a, energy], "temperature": temperature}, "an optical depth")


def saha_boltzmann_temperature(ratio, ion_line, neutral_line, ionisation_energy, n_e):
    """The temperature at which an ionic line's photon count over a neutral line's of the same element is `ratio`,
    in LTE and optically thin, at the electron density `n_e`.

    Parameters
    ----------
    ratio : float
        The ionic line's photon count over the neutral line's, finite, above 0.
    ion_line, neutral_line : dict
        The two lines' rows of the line file, as csv.DictReader reads them (database_line's first result): their
        columns g_k and Aki(s^-1), numbers above 0, and Ek(eV), a number.
    ionisation_energy : float
        The neutral atom's ionisation energy (eV), finite, above 0.
    n_e : float
        The electron density (m^-3), finite, above 0.

    Returns
    -------
    float
        T (K), within 3000 to 30000 K.

    Raises
    ------
    ValueError
        "saha_boltzmann_temperature: ratio is ...: a ratio of photon counts, one number, above 0", and so of
        ionisation_energy and n_e.
    ValueError
        "saha_boltzmann_temperature: ion_line has no column ...", "saha_boltzmann_temperature: ion_line[...] is
        ...: ..., a number above 0: ion_line is a row of the line file ..." (and so of neutral_line): a column
        missing, text, or a number not finite (or 0 or below, but for Ek(eV)).
    ValueError
        "saha_boltzmann_temperature: the ratio ... lies outside the ... to ... that 3000 to 30000 K give at n_e
        ... m^-3, of ion_line over neutral_line with an ionisation_energy of ... eV: no temperature there".

    Notes
    -----
    ratio = (g_k A_ki exp(-E_k / kT))_II / (g_k A_ki exp(-E_k / kT))_I 2 (2 pi m_e k T / h^2)^1.5 exp(-E_ion / kT)
    / n_e: the partition functions cancel. Its logarithm is solved for T (scipy.optimize.brentq), so that no
    input within a float's range overflows it.
    """
    need = "one number, above 0"
    ratio = float(floats("saha_boltzmann_temperature", "ratio", ratio, f"a ratio of photon counts, {need}", [()], 0.0))
    need_e = f"the neutral atom's ionisation energy in eV, {need}"
    energy = float(floats("saha_boltzmann_temperature", "ionisation_energy", ionisation_energy, need_e, [()], 0.0))
    n_e = float(floats("saha_boltzmann_temperature", "n_e", n_e, f"the electron density in m^-3, {need}", [()], 0.0))
    columns = {"g_k": "the upper level's statistical weight", "Aki(s^-1)": "the transition probability in s^-1"}
    columns |= {"Ek(eV)": "the upper level's energy in eV"}
    (g_ion, a_ion, e_ion), (g_neutral, a_neutral, e_neutral) = (
        _row("saha_boltzmann_temperature", name, line, columns)
        for name, line in [("ion_line", ion_line), ("neutral_line", neutral_line)]
    )
    k = 8.617333262e-5  # Boltzmann constant, eV/K
    lines = np.log(g_ion) + np.log(a_ion) - np.log(g_neutral) - np.log(a_neutral)  # ln of the ratio of g_k A_ki
    constant = np.log(2.0) + 1.5 * np.log(2.0 * np.pi * 9.1093837e-31 * 1.380649e-23 / 6.62607015e-34**2)

    def excess(temperature):  # ln of the ratio at T over the ratio given
        with np.errstate(over="ignore", invalid="ignore"):  # energies near the largest float: refused below
            boltzmann = -(e_ion - e_neutral + energy) / (k * temperature)
            return lines + boltzmann + constant + 1.5 * np.log(temperature) - np.log(n_e) - np.log(ratio)

    ends = excess(3000.0), excess(30000.0)
    if not (ends[0] < 0.0 < ends[1] or ends[1] < 0.0 < ends[0]):  # the same sign at both ends: no T between
        with np.errstate(over="ignore"):
            low, high = ratio * np.exp(ends[0]), ratio * np.exp(ends[1])
        raise ValueError(
            f"saha_boltzmann_temperature: the ratio {ratio:g} lies outside the {low:.3g} to {high:.3g} that 3000 to "
            f"30000 K give at n_e {n_e:.3g} m^-3, of ion_line over neutral_line with an ionisation_energy of "
            f"{energy:g} eV: no temperature there"
        )
    return brentq(excess, 3000.0, 30000.0)


def photons(wl, y, nm, noise, **options):
    """The counts in a line and their 1-sigma error: the area of its Voigt fit over the width of a pixel there.

    Parameters
    ----------
    wl, y : array_like, shape (n,)
        Wavelengths (nm, ascending) and one spectrum's counts.
    nm : float
        The line's wavelength (nm, vacuum), one number.
    noise : float or array_like of floats, shape (n,)
        y's 1-sigma noise (`voigt_lines`).
    **options
        pixels, sigma, gamma: as `voigt_lines` takes them.

    Returns
    -------
    ndarray, shape (2,)
        The counts (y times nm of the fit's area, over nm per pixel at `nm`) and their 1-sigma error, finite.

    Raises
    ------
    ValueError
        "photons: nm is ...: one line's wavelength (nm), a number"; "photons: the line at ... nm: voigt_lines: ..."
        (what `voigt_lines` refuses: off the spectrum, say); "photons: the line at ... nm comes out <its flags,
        joined by 'and'>: its area is not measured" (a fit that `voigt_lines` flags).

    See Also
    --------
    counted : the same, or None and the refusal printed.
    voigt_lines : the fit.
    """
    nm = floats("photons", "nm", nm, "one line's wavelength (nm), a number", [()])
    try:
        _, _, area, error, _, flags = voigt_lines(wl, y, [nm], noise, **options)
    except ValueError as refusal:  # a line off the spectrum, a y not finite, ...
        raise ValueError(f"photons: the line at {nm} nm: {refusal}") from None
    if flags:
        raise ValueError(f"photons: the line at {nm} nm comes out {' and '.join(flags)}: its area is not measured")
    return np.r_[area[0], error[0]] / np.interp(nm, wl[1:], np.diff(wl))


def counted(wl, y, nm, noise, name=None, **options):
    """`photons(wl, y, nm, noise, **options)`, or None where photons refuses the line, so that a loop goes on.

    Parameters
    ----------
    wl, y, nm, noise, **options
        As `photons` takes them.
    name : str
        The spectrum's name, printed before a refusal.

    Returns
    -------
    ndarray, shape (2,), or None
        What `photons` returns; None where it refuses the line.

    Raises
    ------
    TypeError
        Where `name` is not text, or missing (an older call's order, counted(wl, y, nm, name), or noise and name
        swapped): "counted: noise is ... and name missing: the call is counted(wl, y, nm, noise, name), noise y's
        1-sigma noise (section 5's sigma) before name, the spectrum's name as text" (or "and name is ...").

    Warns
    -----
    Prints "<name>: <photons' refusal>; left out", one line, where photons refuses the line; nothing else.

    See Also
    --------
    photons
    """
    if not isinstance(name, str):
        given = "missing" if name is None else f"is {reprlib.repr(name)}"
        raise TypeError(
            f"counted: noise is {reprlib.repr(noise)} and name {given}: the call is counted(wl, y, nm, noise, name), "
            "noise y's 1-sigma noise (section 5's sigma) before name, the spectrum's name as text"
        )
    try:
        return photons(wl, y, nm, noise, **options)
    except ValueError as refusal:
        print(f"{name}: {refusal}; left out")


def row(label, result, lowest=None):
    """Print one line of the page's table of fits.

    Parameters
    ----------
    label : str
        The row's label (28 columns).
    result : OptimizeResult
        What `fit` returns, of a model with Fe.
    lowest : float, optional
        The lowest chi2 of the fits this one is compared with, above 0.

    Notes
    -----
    Prints T (K), n_e (m^-3), the length (mm), Mg/Fe, Al/Fe, Si/Fe, chi2/dof, the 1-sigma T (- where T is held, inf
    along a direction the data do not see), success and the flags. A number the fit did not determine
    (`undetermined`; every ratio where Fe is fitted and not determined) reads n.d. Of a fit that is not a result,
    only chi2/dof and why: a fit that ends on a bound, and one whose chi2 is more than 0.1 % above `lowest`.

    Raises
    ------
    ValueError
        "row: lowest is ...: the lowest chi2 of the fits compared, one number, above 0", "row: the fit's model has
        no Fe ..." (`divisor`), "row: result.jac[i, j] is inf (k of N are not finite): the Jacobian of the fit's
        weighted residual at its end point, finite, as fit returns it: ..." (`_jacobian`: an inf or NaN in it,
        named by its first, on which NumPy's SVD never returned, or a jac that is no matrix of numbers); each
        before anything is printed.
    """
    if lowest is not None:
        need = "the lowest chi2 of the fits compared, one number, above 0"
        lowest = float(floats("row", "lowest", lowest, need, [()], above=0.0))
    _jacobian("row", result)
    p, fe, (error, _) = values(result), divisor("row", result), standard_errors(result)
    unknown = undetermined(result)

    def shown(name, text):
        return "n.d." if name in unknown or (name in ("Mg", "Al", "Si") and "Fe" in unknown) else text

    numbers = [shown("temperature", f"{round(p['temperature'], -1):.0f}")]
    numbers += [shown("electron_density", f"{result.plasma.electron_density:.1e}")]
    numbers += [shown("length", digits(p["length"] * 1e3))]
    numbers += [shown(e, digits(p[e] / fe)) if e in p else "-" for e in ("Mg", "Al", "Si")]
    t = dict(zip(result.names, error)).get("temperature")  # None: T held
    numbers += ["-" if t is None else "inf" if np.isinf(t) else f"{t:.2%}"]  # inf: along a direction not seen
    flags = [f"{name} on its bound" for name in result.on_bound]
    if lowest is not None and result.chi2 > lowest * (1.0 + 1e-3):
        flags.append(f"chi2 {result.chi2 / lowest:.2g} times the lowest")
    if flags:
        numbers = ["-"] * len(numbers)
    numbers.insert(6, digits(result.chi2 / result.dof, 3))
    columns = "".join(f" {v:>{w - 1}s}" for v, w in zip(numbers, (6, 9, 7, 8, 8, 8, 8, 7)))  # a blank between any
    print(f"{label!s:28s}{columns}  {result.success!s:5s} {', '.join(flags) or '-'}")


def design(x, sigma, free, plasma, instrument):
    """What a fit of `free` and a free scale can determine, from the Jacobian at the state `plasma`.

    It costs one Jacobian, and works before any fit.

    Parameters
    ----------
    x : array_like, shape (n,)
        Vacuum wavelengths in nm, above 0 and strictly ascending, two or more.
    sigma : float or array_like, shape (n,)
        The 1-sigma noise of plasma's spectrum on x, in its units (W m^-3 sr^-1: a noise in counts over the fit's
        scale), finite and above 0.
    free : list of str
        Parameters of `plasma` (its ``get_parameter_names()``), each once.
    plasma : _corvane.PlasmaModel
        The state to ask about: a guess at the truth, or a fit's ``result.plasma``.
    instrument : _corvane.Instrument
        The spectrometer.

    Returns
    -------
    error : ndarray, shape (k + 1,)
        The 1-sigma errors of ln p of the k parameters of `free`, then of ln s (the scale): finite, or inf where a
        singular value is too small for its inverse square to be a double (below about 1e-154), or 0 (a direction
        the data do not see at all: a window without lines of the model, say).
    s : ndarray, shape (k + 1,)
        The singular values of the Jacobian of the residual divided by sigma, d r / d ln p, descending.
    vt : ndarray, shape (k + 1, k + 1)
        Its right singular vectors, a row each, in the order of s: the last is the direction the data see least.

    Raises
    ------
    ValueError
        "design: x is ..." (not two wavelengths or more, above 0), "design: x must ascend ...", "design: plasma is ...",
        "design: free names ...", "design: instrument is ...", "design: the module refuses x ...", "design: sigma
        is ..." (not one, or one for each pixel, finite and above 0), "design: sigma falls to ...: chi2 in that
        noise overflows ..." (on a sigma of 0, -0 or 5e-324 NumPy's SVD never returned).

    See Also
    --------
    standard_errors : the same errors at the end point of a fit.
    """
    need = "the wavelength of each pixel (nm), above 0 and ascending"
    x = floats("design", "x", x, need, [(None,)], above=0.0, ascending=True)
    if x.size < 2:
        raise ValueError(f"design: x is {reprlib.repr(x.tolist())}: {need}, two or more")
    if not isinstance(plasma, cv.PlasmaModel):
        raise ValueError(
            f"design: plasma is {reprlib.repr(plasma)}: one of the module's models at the state to ask about, "
            "LTEModel(ratios, T, n_e, length) say, or a fit's result.plasma"
        )
    names = plasma.get_parameter_names()
    _free("design", free, names, ", ".join(names))

    def computed():
        experiment = cv.Experiment(cv.L2Loss, plasma, instrument, cv.Spectrum(x, np.ones(x.size)))
        return cv.get_jacobian(experiment), instrument.calculate_spectrum(x, plasma)

    J, m = _spectra("design", x, instrument, computed)
    noise, units = (
        "the 1-sigma noise of plasma's spectrum",
        "its units, W m^-3 sr^-1 (a noise in counts over the scale)",
    )
    sigma = _noise("design", sigma, x, np.abs(m).max(), noise, "plasma's spectrum", units)
    p = np.array([plasma.get_parameter(name) for name in free])
    J = np.column_stack([J[:, [names.index(name) for name in free]] * p, m]) / sigma[:, None]  # d r / d ln p, d ln s
    _, s, vt = np.linalg.svd(J, full_matrices=False)
    seen = s > 0.0
    with np.errstate(over="ignore"):  # an inverse square beyond the doubles: inf
        error = np.sqrt(np.sum((vt[seen].T / s[seen]) ** 2, axis=1))
    error[np.any(vt[~seen] != 0.0, axis=0)] = np.inf  # along a direction the data do not see at all
    return error, s, vt
