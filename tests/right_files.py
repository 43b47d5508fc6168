"""Right inputs of `read` (python/corvane_measured/files.py): files of spectra as calibrated spectrometers export them,
over the range users have. Each draw writes, to a temporary file, a header whose wording it draws from what such
software writes (the wavelengths' column as "Wavelength (nm)", "λ (nm)", "wl", "nm", ...; each spectrum's with its
units, per nm as a spectral density's are, counts or a.u., or the laser's wavelength in a label), sometimes a
vendor's lines above it, a units line under it or a column of pixel numbers first; then 50 to 3,000 pixels of one to
eight spectra, commas, semicolons or tabs between the cells and the numbers with points, as programs write them.
read must give back the wavelengths and the spectra written, and neither refuse nor warn.

    PYTHONPATH=build/dev python3 bench/bench_false_alarms.py --draws 400 --jobs 2 files

2026-12-15: 0 of 2,400 draws refused (400 of each case). Before read took nm for the cell's unit only, where it
took any cell with nm in it for a second wavelength column, it refused 1,721 of them ("names a wavelength in
columns 1 and 2"): every draw of the per-nm units, of the labels and of the vendor's lines, half of the units
lines.
"""

import os
import tempfile

import numpy as np

from corvane_measured import read

SEEDS = 2

# The wavelengths' header cell.
WAVELENGTH = (
    "Wavelength (nm)", "Wavelength [nm]", "Wavelength/nm", "wavelength_nm", "Wavelength_air_nm", "Wavelengths",
    "wl", "WL [nm]", "Lambda (nm)", "λ (nm)", "nm", "Wellenlänge (nm)", "Wavelength (nm, air)",
)  # fmt: skip

# Each spectrum's header cell, {k} its number: units as a calibrated spectrometer's software writes them.
DENSITY = (
    "Irradiance {k} (uW/cm^2/nm)", "Spectral radiance {k} [W m-2 sr-1 nm-1]", "Irradiance {k} [W/(m2 nm)]",
    "S{k} (µW cm⁻² nm⁻¹)", "Radiance {k} (W·m⁻²·sr⁻¹·nm⁻¹)", "Spectrum {k} (counts/nm)", "Counts per nm {k}",
    "Irradiance {k} (W m^-2 nm^-1)", "Intensity {k} [photons/(s nm)]",
)  # fmt: skip
PLAIN = ("Counts {k}", "Intensity {k} (counts)", "Intensity {k} [a.u.]", "Signal {k} / a.u.", "Raw {k}", "Shot {k}")
LABEL = ("Shot {k} (1064 nm)", "Shot {k} @ 532nm", "Spectrum {k}, λ = 266 nm", "Pulse {k} (1064.0 nm, 50 mJ)")

# A vendor's lines above the header (each holds nm or a number: read reads past them).
VENDOR = "Spectrometer: SN 10482\nIntegration time (ms): 100\nLaser wavelength (nm): 1064\nCalibration: irradiance\n"
# The units line under a header of names: the wavelengths' unit, then each spectrum's.
UNITS = (("nm", "uW/cm^2/nm"), ("[nm]", "[W m-2 sr-1 nm-1]"), ("nm", "counts"), ("(nm)", "a.u."))


def wavelengths(rng):
    """A spectrometer's axis: 50 to 3,000 pixels of 0.005 to 0.5 nm from 180 to 900 nm, smooth (a quadratic
    calibration), ascending or, one time in five, descending."""
    n = int(rng.integers(50, 3001))
    step = float(np.exp(rng.uniform(np.log(0.005), np.log(0.5))))
    k = np.arange(n)
    wl = rng.uniform(180.0, 900.0) + step * k * (1.0 + rng.uniform(-0.1, 0.1) * k / n)
    return wl[::-1] if rng.random() < 0.2 else wl


def spectra(rng, n, m, calibrated):
    """m spectra of n pixels: lines on a baseline, with shot noise; raw counts (whole numbers up to 65,535), or a
    calibrated spectral density (of 1e-6 to 1e3, a little below zero where dark was taken off)."""
    k = np.arange(n)
    lines = sum(
        rng.uniform(0.1, 1.0) * np.exp(-0.5 * ((k - rng.uniform(0, n)) / rng.uniform(0.7, 4.0)) ** 2)
        for _ in range(rng.integers(1, 30))
    )
    shape = 0.05 + lines / max(float(np.max(lines)), 1e-9)
    light = rng.uniform(0.7, 1.3, m)
    counts = rng.poisson(rng.uniform(500.0, 40000.0) * np.outer(shape, light)).astype(float)
    if not calibrated:
        return np.minimum(counts, 65535.0)
    return (counts - rng.uniform(0.0, 200.0)) * 10.0 ** rng.uniform(-9.0, -1.0)


def form(rng, whole):
    """How a program writes a column's numbers: every digit, a fixed count of decimals, or with an exponent (whole
    numbers: as they are)."""
    if whole and rng.random() < 0.7:
        return "{:.0f}".format
    forms = (repr, "{:.4f}".format, "{:.6e}".format, "{:.18e}".format, "{:.8g}".format)
    return forms[rng.integers(len(forms))]


def quoted(cell, delimiter):
    """The cell as csv writes it: in quotes where it holds the delimiter (or a quote)."""
    return '"' + cell.replace('"', '""') + '"' if delimiter in cell or '"' in cell else cell


def draw_file(seed, names, units=False, vendor=False, pixel=False):
    """Writes one export of spectra drawn from `seed`, each spectrum's header cell from `names`, reads it and asserts
    the numbers written; a units line under the header, a vendor's lines above it or a column of pixel numbers
    first where asked (True: always; None: one time in three)."""
    rng = np.random.default_rng(seed)
    maybe = {key: rng.random() < 1 / 3 if value is None else value for key, value in
             (("units", units), ("vendor", vendor), ("pixel", pixel))}  # fmt: skip
    wl = wavelengths(rng)
    n, m = wl.size, int(rng.integers(1, 9))
    calibrated = names is DENSITY or rng.random() < 0.3
    counts = spectra(rng, n, m, calibrated)
    forms = [form(rng, False)] + [form(rng, not calibrated)] * m
    written = [[f(float(x)) for f, x in zip(forms, row)] for row in np.column_stack([wl, counts])]
    held = np.array([[float(cell) for cell in row] for row in written])  # the numbers as the file holds them
    delimiter = str(rng.choice([",", ";", "\t"]))
    header = [str(rng.choice(WAVELENGTH))] + [str(rng.choice(names)).format(k=k + 1) for k in range(m)]
    head = [header]
    if maybe["units"]:
        wl_unit, unit = UNITS[rng.integers(len(UNITS))]
        head = [["Wavelength"] + [f"Spectrum {k + 1}" for k in range(m)], [wl_unit] + [unit] * m]
    if maybe["pixel"]:
        start = int(rng.integers(0, 2))
        head = [["Pixel" if i == 0 else ""] + row for i, row in enumerate(head)]  # none on a units line
        written = [[str(start + i)] + row for i, row in enumerate(written)]
    newline = "\r\n" if rng.random() < 0.3 else "\n"
    text = (VENDOR if maybe["vendor"] else "") + "".join(
        delimiter.join(quoted(cell, delimiter) for cell in row) + "\n" for row in head + written
    )
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "export.csv")
        with open(path, "w", encoding="utf-8", newline=newline) as f:
            f.write(text)
        try:
            found_wl, found = read(path)
        except ValueError as e:  # the refusal without the temporary folder's name: the bench counts it as one check
            raise ValueError(str(e).replace(path, "export.csv")) from None
    assert np.array_equal(found_wl, held[:, 0]), f"the wavelengths differ from those written (header {head})"
    assert found.shape == (n, m) and np.array_equal(found, held[:, 1:]), f"the spectra differ (header {head})"


CASES = {
    "spectral densities' units, per nm": lambda seed: draw_file(seed, DENSITY),
    "counts or a.u.": lambda seed: draw_file(seed, PLAIN),
    "the laser's wavelength in a label": lambda seed: draw_file(seed, LABEL),
    "a units line under the header": lambda seed: draw_file(seed, PLAIN, units=True),
    "a vendor's lines above, pixel numbers first": lambda seed: draw_file(
        seed, DENSITY + LABEL, vendor=True, pixel=True
    ),
    "any of these": lambda seed: draw_file(seed, DENSITY + PLAIN + LABEL, units=None, vendor=None, pixel=None),
}
