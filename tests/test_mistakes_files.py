"""read (python/corvane_measured/files.py) on the files users give it: spectra of known truth (tests/truth.py) written
as a spectrometer's software, Excel, pandas or NumPy writes them, in their layouts and columns, with a vendor's
lines around the table. read must return the numbers written, each in its place, or refuse naming the mistake.

Each row writes the air axis and the counts of truth.measured() in one layout: `repr` (every digit of the float),
or fewer digits as a vendor writes them (the truth is then those digits)."""

import os
import re

import numpy as np
import pytest

import truth
from corvane_measured import ascending, read


def exact(x):
    """Every digit of the float (repr of a Python float: NumPy's writes its type too)."""
    return repr(float(x))


def lines(air, counts, form=exact, sep=",", index=None, end="\n", wl=0):
    """The table's lines: the wavelength and the counts of each pixel in `form`, between `sep`; with the pixel's
    number first from `index` (0 or 1) where given, the wavelength in column `wl` of the others."""
    rows = []
    for k, (x, row) in enumerate(zip(air, counts)):
        cells = [form(c) for c in row]
        cells.insert(wl, form(x))
        rows.append(sep.join(([str(k + index)] if index is not None else []) + cells) + end)
    return "".join(rows)


def spectra(counts):
    return [f"counts_{k + 1}" for k in range(counts.shape[1])]


def fixed(x):
    """As a vendor writes it: four decimals."""
    return f"{x:.4f}"


def savetxt(x):
    """As np.savetxt writes it by default ("%.18e")."""
    return f"{x:.18e}"


def pairs(air, counts, sep=","):
    """A wavelength column beside each spectrum, as a spreadsheet of x, y pairs has it."""
    return "".join(sep.join(f"{exact(x)}{sep}{exact(c)}" for c in row) + "\n" for x, row in zip(air, counts))


def long(air, counts, frames=None):
    """A long table, as a camera's software exports it: a line for each pixel of each frame (each spectrum), its
    frame's, row's and pixel's numbers, its wavelength and its counts; the first `frames` spectra (all: None)."""
    return "Frame,Row,Column,Wavelength,Intensity\n" + "".join(
        f"{f},0,{k},{exact(x)},{exact(c)}\n"
        for f in range(counts.shape[1])[:frames]
        for k, (x, c) in enumerate(zip(air, counts[:, f]))
    )


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# A spectrometer's software's block of "key: value" lines, and the line that opens the data.
VENDOR = (
    "Spectrometer Data File\n++++++++++++++++++++++++++++++++++++\nDate: Mon Mar 04 10:21:07 CET 2024\n"
    "Integration Time (usec): 100000 (SN 12345)\nSpectra Averaged: 10\nNumber of Pixels in Spectrum: 1201\n"
    ">>>>>Begin Spectral Data<<<<<\n"
)

# Each row: the file's text from the air axis and the counts, and what read must return (the air axis and the
# counts as written by `form`, in the spectra's order) or the words of its refusal after "read: <path> ".
ROWS = {
    "the guide's layout": (
        lambda a, c: ",".join(["wavelength_air_nm", *spectra(c)]) + "\n" + lines(a, c),
        exact,
    ),
    # An index or pixel numbers first. Before, read took them for the wavelengths (0, 1, 2, ... nm) and the
    # wavelengths for a spectrum; the first refusal came two steps later, from air_to_vacuum ("below 200 nm").
    "pandas' to_csv, its index first": (
        lambda a, c: ",".join(["", "wavelength", *spectra(c)]) + "\n" + lines(a, c, index=0),
        exact,
    ),
    "pixel, wavelength, counts": (
        lambda a, c: ",".join(["Pixel", "Wavelength (nm)", *spectra(c)]) + "\n" + lines(a, c, index=1),
        exact,
    ),
    "pandas' to_csv read and written again: 'Unnamed: 0'": (
        lambda a, c: ",".join(["Unnamed: 0", "wl", *spectra(c)]) + "\n" + lines(a, c, index=0),
        exact,
    ),
    "pandas' to_csv, no header": (
        lambda a, c: lines(a, c, index=0),
        r"holds 1201 lines of 5 numbers, and column 1 counts 0, 1, 2, \.\.\. as pixel numbers or an index do "
        r"\(as pandas' to_csv writes one\), beside column 2, which runs one way as wavelengths do",
    ),
    "pandas' to_csv of columns unnamed": (
        lambda a, c: ",0,1,2,3\n" + lines(a, c, index=0),
        r"holds 1201 lines of 5 numbers, and column 1 counts 0, 1, 2, \.\.\. as pixel numbers or an index do .*, "
        r"beside column 2",
    ),
    "pixel numbers and counts, no wavelengths": (
        lambda a, c: "pixel;counts\n" + "".join(f"{k + 1};{exact(x)}\n" for k, x in enumerate(c[:, 0])),
        r"holds 1201 lines of 2 numbers, and column 1 counts 1, 2, 3, \.\.\. as pixel numbers or an index do .*, "
        r"and no column runs one way as wavelengths do: .*give the wavelength of each pixel",
    ),
    # Lines around the table, other delimiters. Before, refused with a wrong guess: "a units line?", "a cell
    # missing".
    "a vendor's block above the table, and its end below": (
        lambda a, c: VENDOR + lines(a, c, form=fixed, sep="\t") + ">>>>>End Spectral Data<<<<<\n",
        fixed,
    ),
    "Excel's 'sep=;' first line": (
        lambda a, c: "sep=;\n" + ";".join(["Wavelength", *spectra(c)]) + "\n" + lines(a, c, sep=";"),
        exact,
    ),
    "'#' comments above the header (np.savetxt's header)": (
        lambda a, c: "# soil, 3 shots\n# wavelength counts counts counts\n" + lines(a, c, form=savetxt, sep=" "),
        savetxt,
    ),
    "space-separated columns (np.savetxt's default)": (
        lambda a, c: lines(a, c, form=savetxt, sep=" "),
        savetxt,
    ),
    "columns aligned with blanks under words with blanks": (
        lambda a, c: (
            "Wavelength (nm)   Counts 1   Counts 2   Counts 3\n" + lines(a, c, form=lambda x: f"{x:>14.4f}", sep="  ")
        ),
        fixed,
    ),
    "a vendor's 'key,value' lines above the header, more than read looks at first": (
        lambda a, c: (
            "Software,1.6\nSerial,WP-00123\nIntegration Time,100\n"
            + "".join(f"Setting {k},{k / 7}\n" for k in range(40))
            + "\nPixel,Wavelength,Processed,Raw,Dark\n"
            + lines(a, c, index=0)
        ),
        exact,
    ),
    "a units line under the header, the wavelengths named there": (
        lambda a, c: (
            "Intensity 1;Intensity 2;Intensity 3;Wave\n[counts];[counts];[counts];[nm]\n" + lines(a, c, sep=";", wl=3)
        ),
        exact,
    ),
    "a title line above the header": (
        lambda a, c: "Soil 12, three shots\n" + ",".join(["wavelength", *spectra(c)]) + "\n" + lines(a, c),
        exact,
    ),
    "a delimiter at the end of each line": (
        lambda a, c: ";".join(["wl", *spectra(c)]) + ";\n" + lines(a, c, sep=";", end=";\n"),
        exact,
    ),
    "a footer, after blank lines": (
        lambda a, c: lines(a, c) + "\n\nDate and Time:Mon Mar 04 10:21:07 2024\nExposure Time (secs):0.1\n",
        exact,
    ),
    "np.savetxt's footer": (
        lambda a, c: lines(a, c, form=savetxt, sep=" ") + "# written by hand\n",
        savetxt,
    ),
    # The wavelengths' column not first, or more than one. Before, read as written, wrong without a word.
    "the wavelengths last, named in the header": (
        lambda a, c: ",".join([*spectra(c), "Wavelength [nm]"]) + "\n" + lines(a, c, wl=3),
        exact,
    ),
    "the wavelengths last, no header": (
        lambda a, c: lines(a, c, wl=3),
        r"holds 1201 lines of 4 numbers, and column 1 goes up at \d+ of its 1200 steps and down at \d+, as counts "
        r"do, where column 4, which runs one way as wavelengths do .*: the columns in another order\?",
    ),
    "x, y pairs, named": (
        lambda a, c: ",".join(f"wl {k + 1},counts {k + 1}" for k in range(3)) + "\n" + pairs(a, c),
        exact,
    ),
    "x, y pairs, no header": (
        lambda a, c: pairs(a, c, sep="\t"),
        exact,
    ),
    "air and vacuum wavelengths": (
        lambda a, c: (
            "wavelength_air_nm,wavelength_vacuum_nm,counts\n"
            + "".join(",".join(map(exact, row)) + "\n" for row in zip(a, truth.measured().vacuum, c[:, 0]))
        ),
        r"line 1 names a wavelength in columns 1 and 2 \('wavelength_air_nm', 'wavelength_vacuum_nm'\), and at pixel "
        r"0 they differ",
    ),
    # A calibrated spectrometer's header: the spectra's units per nm, the laser's wavelength in a label. Before,
    # each cell with "nm" in it was taken for a second wavelength column, and the file refused ("keep one").
    "spectral densities' units, per nm": (
        lambda a, c: "Wavelength (nm),Irradiance (uW/cm^2/nm),Irradiance (W/(m2 nm)),Counts per nm\n" + lines(a, c),
        exact,
    ),
    "a spectral radiance's units, nm-1": (
        lambda a, c: (
            "Wavelength [nm];" + ";".join(["Spectral radiance [W m-2 sr-1 nm-1]"] * 3) + "\n" + lines(a, c, sep=";")
        ),
        exact,
    ),
    "the laser's wavelength in a label": (
        lambda a, c: (
            "Wavelength (nm)\t" + "\t".join(f"Shot {k + 1} (1064 nm)" for k in range(3)) + "\n" + lines(a, c, sep="\t")
        ),
        exact,
    ),
    # A long table: a line for each pixel of each frame. Before, the frame's, row's and pixel's numbers were
    # returned as spectra beside the counts, without a word.
    "a long export: Frame,Row,Column,Wavelength,Intensity": (
        long,
        r"holds 3603 lines of 5 numbers, and the wavelengths in column 4 \('Wavelength'\) repeat, each of their "
        r"1201 values 3 times, as in a long table .*columns 1, 2, 3 and 5 \('Frame', 'Row', 'Column', "
        r"'Intensity'\) hold frame, row or pixel numbers, and the counts\): .*a column for each frame",
    ),
    "a long export, no header": (
        lambda a, c: long(a, c).split("\n", 1)[1],
        r"holds 3603 lines of 5 numbers, and columns 3 and 4, which run one way as wavelengths do, repeat, each of "
        r"their 1201 values 3 times, as in a long table",
    ),
    "a long export of one frame": (
        lambda a, c: long(a, c, frames=1),
        r"holds 1201 lines of 5 numbers, and column 3 \('Column'\) counts 0, 1, 2, \.\.\. as pixel numbers do, "
        r"beside the wavelengths in column 4 \('Wavelength'\), and columns 1 and 2 \('Frame', 'Row'\) hold one "
        r"whole number throughout: pixel, frame or row numbers, no spectrum: .*leave those columns out",
    ),
    # Read, or named, before as now.
    "CRLF and a header in Latin-1": (
        lambda a, c: "Wellenlänge (nm);Zählung 1;Zählung 2;Zählung 3\r\n" + lines(a, c, sep=";", end="\r\n"),
        exact,
    ),
    "comma decimals, semicolons between the cells": (
        lambda a, c: "wavelength;counts\n" + lines(a, c[:, :1], form=lambda x: exact(x).replace(".", ","), sep=";"),
        r"line 2 holds '277,9\d*', not a number \(comma decimals, or thousands separators\?\)",
    ),
}


@pytest.mark.parametrize("case", ROWS)
def test_read_gives_the_numbers_written_or_names_the_mistake(demo_db, tmp_path, case):
    data = truth.measured()
    build, want = ROWS[case]
    path = tmp_path / "spectra.csv"
    text = build(data.air, data.counts)
    path.write_bytes(text.encode("latin-1" if "Latin-1" in case else "utf-8"))
    if isinstance(want, str):
        with pytest.raises(ValueError, match=rf"^read: {re.escape(str(path))} {want}"):
            read(path)
        return
    wavelengths, counts = read(path)
    written = np.vectorize(lambda x: float(want(x)))  # the numbers as the file holds them
    assert wavelengths.shape == data.air.shape and counts.shape == data.counts.shape
    assert np.array_equal(wavelengths, written(data.air)) and np.array_equal(counts, written(data.counts))


def pivot(table, index, columns, values):
    """What pandas' DataFrame.pivot makes of a long table ({column's name: its cells}): a line for each value of the
    columns `index` (a list of names), sorted as pandas sorts them, and a column of `values` for each value of
    `columns`. Returns the index's columns, each an array, and the values (lines, frames)."""
    keys = np.stack([table[name] for name in index], axis=1)
    lines, where = np.unique(keys, axis=0, return_inverse=True)  # sorted, as pivot's unstack sorts its index
    frames, which = np.unique(table[columns], return_inverse=True)
    assert lines.shape[0] * frames.size == keys.shape[0]  # one cell for each line and frame: pivot refuses others
    pivoted = np.full((lines.shape[0], frames.size), np.nan)
    pivoted[where.ravel(), which] = table[values]
    return list(lines.T), pivoted


def test_a_long_export_of_an_echelle_names_the_pivot_that_keeps_its_pixels(tmp_path):
    """The guide's violet file, its echelle orders end to end, exported as a long table: the refusal names a pivot
    on the pixel numbers, which gives the file back pixel for pixel. Before, it named df.pivot(index=<the
    wavelengths' column>, ...), which sorts the overlapping orders into one another: ascending then finds no join
    and keeps the pixels of both orders in each overlap (and the guide's temperature moved 10 K)."""
    air, counts = read(os.path.join(ROOT, "demo", "measured", "soil_spectra_385-400nm.csv"))
    path = tmp_path / "long.csv"
    path.write_text(long(air, counts))
    remedy = (
        r"on the pixels in their order \(pandas: df\.pivot\(index=\[<the pixel numbers' column>, <the wavelengths'>\], "
        r"columns=<the frames'>, values=<the counts'>\)\.droplevel\(0\), the pixel numbers "
        r"df\.groupby\(<the frames' column>\)\.cumcount\(\) where the table has none; a pivot on the wavelengths "
        r"alone sorts them, and an echelle's overlapping orders into one another\)"
    )
    with pytest.raises(ValueError, match=r"as in a long table .*" + remedy):
        read(path)
    cells = np.loadtxt(path, delimiter=",", skiprows=1)
    table = dict(zip(["Frame", "Row", "Column", "Wavelength", "Intensity"], cells.T))
    (_, wavelengths), pivoted = pivot(table, ["Column", "Wavelength"], "Frame", "Intensity")  # .droplevel(0)
    again = tmp_path / "pivoted.csv"  # as pandas' to_csv writes it: the index's name, then the frames
    again.write_text("Wavelength,0,1,2\n" + lines(wavelengths, pivoted))
    assert all(np.array_equal(a, b) for a, b in zip(read(again), (air, counts)))
    assert ascending(*read(again))[0].size == air.size - 20  # the guide's 3 joins, 20 pixels dropped
    (sorted_wavelengths,), _ = pivot(table, ["Wavelength"], "Frame", "Intensity")  # the pivot named before
    assert np.all(np.diff(sorted_wavelengths) > 0) and not np.array_equal(sorted_wavelengths, air)
