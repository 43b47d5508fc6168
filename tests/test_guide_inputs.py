"""The guide's helpers (docs/fitting-a-measured-spectrum.md) given inputs as a user gives them, or gets them from a
spectrometer: a CSV file without a header line or not quite CSV, an axis recorded from red to blue, a known line
just past the end of the spectrum or given out of order, counts less a background, a noise that makes chi2
overflow, bounds that are not (low, high), a fit's model without Fe, a stage written 1.0, a ratio no temperature
gives, a noise given as one number, a wavelength given as a list. Each ended in another library's words, ran
without end, or returned something wrong; each must now give the right result, or a refusal in the helper's own
words that names the input at fault. As in test_guide_helpers, the helpers are those the page imports."""

import contextlib
import csv
import io
import os
import re
from types import SimpleNamespace

import numpy as np
import pytest
from scipy.special import voigt_profile

import _corvane
import test_guide_helpers
from promises import printed_by
from test_docs import ROOT
from test_guide_helpers import gaussian, page_functions

window = test_guide_helpers.window  # the fixture: the page's fit and counts of a simulated soil
MEASURED = ("demo/measured/soil_spectra_249-291nm.csv", "demo/measured/soil_spectra_385-400nm.csv")  # the page's


# --- read ----------------------------------------------------------------------------------------------------

# A file as a user may have it, and what read must say of it after "read: <path> ".
FILES = {
    "comma decimals, with a header": (  # read as six columns: three spectra more, of the decimals
        "wl,a,b\n385,003,2127,7,2460,9\n385,016,1818,7,2061,7\n",
        r"line 2 holds 6 cells, where line 1 has 3 \(a cell missing, or commas in the numbers\?\)",
    ),
    "an empty file": ("", r"holds 0 lines"),  # loadtxt's warning of no data, then IndexError
    "a header alone": ("wl,a,b\n", r"holds 0 lines of 3 numbers: a spectrum needs two pixels or more"),  # the same
    "one pixel": ("wl,a,b\n385.0,1200,1300\n", r"holds 1 lines of 3 numbers: a spectrum needs two pixels or more"),
    "no spectrum, the wavelengths alone": (  # IndexError
        "wl\n385.0\n385.01\n385.02\n",
        r"holds 3 lines of 1 numbers: a spectrum needs two pixels or more, on each line the wavelength \(nm\) and",
    ),
    "a units line below the first pixel": (  # loadtxt: "could not convert string 'nm' to float64"
        "wl,a,b\n385.0,1200,1300\nnm,counts,counts\n385.01,1210,1310\n",
        r"line 3 holds 'nm', not a number \(a units line\?\): read takes a header line or none",
    ),
    "semicolons, comma decimals": (  # the same, of the whole line (semicolons alone read: test_measured_read)
        "wl;a;b\n385,003;2127,7;2460,9\n385,016;1818,7;2061,7\n",
        r"line 2 holds '385,003', not a number \(comma decimals, or thousands separators\?\)",
    ),
    "a cell empty": (  # the same, of ''
        "wl,a,b\n385.0,1200,1300\n385.01,,1310\n",
        r"line 3 holds '', not a number \(a cell missing, or commas in the numbers\?\)",
    ),
    "a cell missing": (  # loadtxt: "the number of columns changed from 3 to 2 at row 2; use `usecols`"
        "wl,a,b\n385.0,1200,1300\n385.01,1310\n",
        r"line 3 holds 2 cells, where line 1 has 3 \(a cell missing, or commas in the numbers\?\)",
    ),
}


@pytest.mark.parametrize("case", FILES)
def test_read_refuses_a_file_it_would_misread_naming_the_file_and_line(tmp_path, case):
    """Before, read was np.loadtxt with one line skipped: IndexError of a file of no pixel, one pixel or one column,
    loadtxt's words of a units line, semicolons or a missing cell, and comma decimals read as more spectra."""
    text, match = FILES[case]
    path = tmp_path / "spectra.csv"
    path.write_text(text, encoding="utf-8")
    with pytest.raises(ValueError, match=rf"^read: {re.escape(str(path))} {match}"):
        page_functions("read")["read"](str(path))


@pytest.mark.parametrize("name", MEASURED)
def test_read_takes_the_pages_files_with_or_without_their_header_line(tmp_path, name):
    """With its header line, a file of the page reads as np.loadtxt reads it, bit for bit; without it, the same.
    Before, a file without a header lost its first pixel (the line skipped as a header)."""
    read = page_functions("read")["read"]
    path = os.path.join(ROOT, name)
    expected = np.loadtxt(path, delimiter=",", skiprows=1)
    with open(path, encoding="utf-8") as f:
        bare = tmp_path / "bare.csv"
        bare.write_text("".join(f.readlines()[1:]), encoding="utf-8")
    for found in (read(path), read(str(bare))):
        assert np.array_equal(found[0], expected[:, 0]) and np.array_equal(found[1], expected[:, 1:])


# --- ascending -----------------------------------------------------------------------------------------------


def violet_file():
    """The page's violet stretch as read: the air wavelengths of its echelle orders, end to end, and the counts."""
    return page_functions("read")["read"](os.path.join(ROOT, MEASURED[1]))


def test_ascending_turns_round_an_axis_recorded_red_to_blue():
    """The page's violet stretch with its pixels in the other order: what the stretch gives, and the words that it
    was turned round. Before, every step back was a join, and ascending returned no pixel."""
    ascending = page_functions("ascending")["ascending"]
    air, counts = violet_file()
    (forward, forward_counts), said = printed_by(ascending, air, counts)
    (found, found_counts), turned = printed_by(ascending, air[::-1], counts[::-1])
    assert np.array_equal(found, forward) and np.array_equal(found_counts, forward_counts)
    assert said.startswith("3 joins, ") and turned == "recorded red to blue: turned round; " + said, (said, turned)


def test_ascending_returns_an_axis_without_a_join_whole():
    """An axis that ascends already (the violet stretch once its orders are cut): every pixel, as given. Before,
    NumPy's "zero-size array to reduction operation minimum" (the overlaps of no join)."""
    ascending = page_functions("ascending")["ascending"]
    air, counts = printed_by(ascending, *violet_file())[0]
    (found, found_counts), said = printed_by(ascending, air, counts)
    assert np.array_equal(found, air) and np.array_equal(found_counts, counts)
    assert said == "0 joins, 0 pixels dropped\n", said


# --- peak_centre and recalibrate -----------------------------------------------------------------------------

WL = 390.0 + 0.01 * np.arange(1000)  # nm: pixels of 0.01 nm, the last at 399.99 nm
PEAKS = [391.003, 394.012, 397.005, 399.982]  # the last 2 pixels from the end


def peaks(dark=None):
    """Voigt lines of 0.053 nm FWHM at PEAKS on 100 counts (their tops 85 counts higher), with `dark` (pixel,
    counts) set where given."""
    y = 100.0 + sum(5.0 * voigt_profile(WL - centre, 0.02, 0.005) for centre in PEAKS)
    if dark is not None:
        y[dark[0]] = dark[1]
    return y


CENTRES = {
    "peak_centre, a line just past the end": (  # the centre of the last line, 399.982 nm
        lambda h: h["peak_centre"](WL, peaks(), 400.02),
        r"peak_centre: the centre 400.02 nm is not on the spectrum \(390.0000 to 399.9900 nm\)$",
    ),
    "peak_centre, a line before the first pixel": (  # NumPy: "attempt to get argmax of an empty sequence"
        lambda h: h["peak_centre"](WL, peaks(), 389.95),
        r"peak_centre: the centre 389.95 nm is not on the spectrum \(390.0000 to 399.9900 nm\)$",
    ),
    "peak_centre, a line whose pixels run off the end": (  # a parabola through the 4 pixels left, unsaid
        lambda h: h["peak_centre"](WL, peaks(), 399.982),
        r"peak_centre: the window of the centre 399.982 nm, 4 pixels either side of its highest pixel \(pixel 998 of "
        r"1000, 399.9800 nm\), runs off the spectrum",
    ),
    "peak_centre, a dark pixel at a line's top": (  # NumPy: "divide by zero encountered in log", then NaN
        lambda h: h["peak_centre"](WL, peaks(dark=(401, 0.0)), 394.012),
        r"peak_centre: the top of the line near 394.012 nm holds counts of 0 or below \(array\(\[.*\]\)\): ln y "
        r"needs counts above 0",
    ),
    "peak_centre, counts less a background": (  # NumPy: "invalid value encountered in log", then NaN
        lambda h: h["peak_centre"](WL, peaks(dark=(699, -3.0)), 397.005),
        r"peak_centre: the top of the line near 397.005 nm holds counts of 0 or below",
    ),
    "recalibrate, a known line just past the end": (  # the red end shifted by the offset of the last line's centre
        lambda h: h["recalibrate"](WL, peaks(), {"first": 391.003, "middle": 397.005, "beyond": 400.02}),
        r"recalibrate: beyond: peak_centre: the centre 400.02 nm is not on the spectrum",
    ),
    "recalibrate, counts less a background": (  # NaN wavelengths
        lambda h: h["recalibrate"](WL, peaks(dark=(401, -3.0)), {"first": 391.003, "second": 394.012}),
        r"recalibrate: second: peak_centre: the top of the line near 394.012 nm holds counts of 0 or below",
    ),
}


@pytest.mark.parametrize("case", CENTRES)
def test_peak_centre_and_recalibrate_refuse_a_line_they_cannot_read(case):
    call, match = CENTRES[case]
    with contextlib.redirect_stdout(io.StringIO()), pytest.raises(ValueError, match=match):
        call(page_functions("peak_centre", "recalibrate"))


def test_recalibrate_takes_its_known_lines_in_any_order():
    """The page's ultraviolet stretch, as its sections 1-3 make it, recalibrated on the page's KNOWN lines in the
    other order: the axis and the offsets printed of the lines in order. Before, np.interp took the lines' offsets
    against wavelengths that descend, and the axis came out some two pixels off."""
    page = page_functions("read", "ascending", "air_to_vacuum", "peak_centre", "recalibrate", "KNOWN")
    air, counts = printed_by(page["ascending"], *page["read"](os.path.join(ROOT, MEASURED[0])))[0]
    vacuum, total = page["air_to_vacuum"](air), counts.sum(axis=1)
    wl, said = printed_by(page["recalibrate"], vacuum, total, page["KNOWN"])
    found, told = printed_by(page["recalibrate"], vacuum, total, dict(reversed(page["KNOWN"].items())))
    assert np.array_equal(found, wl) and told == said, (told, said)


# --- fit -----------------------------------------------------------------------------------------------------


def one_pixel(sigma, value):
    """sigma with `value` at pixel 100."""
    sigma = sigma.copy()
    sigma[100] = value
    return sigma


OVERFLOWS = r"chi2 in that noise overflows; sigma is y's 1-sigma noise in y's units, and a weight a factor near 1$"
NOT_LOW_HIGH = r": \(low, high\), 0 < low < high$"

# What fit is given besides the soil of test_guide_helpers' window (a function of the page's bounds and its
# sigma), and its refusal.
FIT = {
    "sigma 1e-300 at every pixel": (  # the fit never returned (NumPy's lstsq on inf)
        lambda bounds, sigma: {"sigma": np.full(sigma.size, 1e-300)},
        r"fit: sigma falls to 1e-300 and weight reaches 1, against a y of up to [0-9.]+: " + OVERFLOWS,
    ),
    "sigma 1e-300 at one pixel": (
        lambda bounds, sigma: {"sigma": one_pixel(sigma, 1e-300)},
        r"fit: sigma falls to 1e-300 and weight reaches 1, " + r".*" + OVERFLOWS,
    ),
    "a weight of 1e300": (
        lambda bounds, sigma: {"weight": 1e300},
        r"fit: sigma falls to 22.5\d* and weight reaches 1e\+300, against a y of up to [0-9.]+: " + OVERFLOWS,
    ),
    "equal bounds of T": (  # SciPy: "Each lower bound must be strictly less than each upper bound"
        lambda bounds, sigma: {"bounds": bounds | {"temperature": (9500.0, 9500.0)}},
        r"fit: bounds\['temperature'\] is \(9500.0, 9500.0\)" + NOT_LOW_HIGH,
    ),
    "equal bounds of a ratio": (  # the same
        lambda bounds, sigma: {"bounds": bounds | {"Mg": (0.01, 0.01)}},
        r"fit: bounds\['Mg'\] is \(0.01, 0.01\)" + NOT_LOW_HIGH,
    ),
    "a negative lower bound": (  # NumPy: "invalid value encountered in log"
        lambda bounds, sigma: {"bounds": bounds | {"length": (-1.0, 0.1)}},
        r"fit: bounds\['length'\]\[0\] is -1 \(1 of 2 are not finite and above 0\)" + NOT_LOW_HIGH,
    ),
    "a bound of one value": (  # "not enough values to unpack (expected 2, got 1)"
        lambda bounds, sigma: {"bounds": bounds | {"electron_density": (1e25,)}},
        r"fit: bounds\['electron_density'\] is \(1e\+25,\) \(shape \(1,\)\)" + NOT_LOW_HIGH,
    ),
    "a bound of a bare number": (  # "cannot unpack non-iterable float object"
        lambda bounds, sigma: {"bounds": bounds | {"electron_density": 1e25}},
        r"fit: bounds\['electron_density'\] is 1e\+25" + NOT_LOW_HIGH,
    ),
}


@pytest.mark.parametrize("case", FIT)
def test_fit_refuses_a_noise_that_overflows_chi2_and_bounds_that_are_not_low_and_high(window, case):
    """Refused before any solve: a sigma of 1e-300 or a weight of 1e300 gave NumPy's lstsq an inf, and the fit
    never returned (here, NumPy's warning of an overflow stops it first); a bound that is not (low, high) with
    0 < low < high ended in SciPy's or Python's words."""
    fit, x, y, sigma, instrument = window
    bounds = page_functions("BOUNDS")["BOUNDS"]
    given, match = FIT[case]
    inputs = {"sigma": sigma, "bounds": bounds} | given(bounds, sigma)
    free, start = ["temperature", "electron_density", "length", "Mg"], (9500.0, 2.5e22, 2e-4)
    with pytest.raises(ValueError, match=match):
        fit(x, y, instrument=instrument, free=free, start=start, **inputs)


# --- summary and row ------------------------------------------------------------------------------------------


@pytest.mark.parametrize("helper", ["summary", "row"])
def test_summary_and_row_refuse_a_model_without_fe_and_leave_it_as_it_was(demo_db, helper):
    """A fit whose ratios hold no Fe: the page writes every ratio to Fe. Before, both asked the model for Fe, which
    took it in at 0, and wrote Al/Fe inf (with NumPy's "divide by zero", an error here); the fit's plasma kept Fe
    at 0 afterwards."""
    ratios = {"Si": 0.30, "Al": 0.07, "Mg": 0.01}
    plasma = _corvane.LTEModel(ratios, 9600.0, 2.5e22, 3e-4)
    names = ["temperature", "length", "Mg", "Al"]
    x = np.r_[np.log([9600.0, 3e-4, 0.01, 0.07]), 0.0]
    jac = np.random.default_rng(0).normal(size=(60, x.size))
    result = SimpleNamespace(x=x, jac=jac, names=names, on_bound=[], chi2=95.0, dof=95, plasma=plasma, success=True)
    page = page_functions("values", "standard_errors", "digits", "undetermined", "summary", "row")
    call = page["summary"] if helper == "summary" else lambda result: page["row"]("fit", result)
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed), pytest.raises(ValueError, match=rf"^{helper}: the fit's model has no Fe"):
        call(result)
    assert printed.getvalue() == "" and plasma.element_ratio == ratios, plasma.element_ratio


def test_intervals_name_the_pixels_of_weight_0_alone():
    """A weight of 0.5 is no mask: before, it made a stretch of its own ("390.20-390.20")."""
    intervals = page_functions("intervals")["intervals"]
    x = np.linspace(390.0, 391.0, 6)
    assert intervals(x, [1.0, 0.5, 1.0, 0.0, 0.0, 1.0]) == "390.60-390.80"
    assert intervals(x, np.ones(6)) == "" and intervals(x, np.zeros(6)) == "390.00-391.00"


def test_digits_writes_every_digit_without_an_exponent():
    """Before: '2.5e+07', '1.23457e+08' (six digits, whatever n), '1.2e-05'."""
    digits = page_functions("digits")["digits"]
    expected = {(2.5e7,): "25000000", (123456789, 9): "123456789", (1234567.0, 7): "1234567", (0.00012,): "0.00012"}
    expected |= {(1.2e-5,): "0.000012", (8170.0,): "8200", (0.21,): "0.21"}
    assert {given: digits(*given) for given in expected} == expected


# --- the database, the Saha-Boltzmann temperature, unknown lines and the line helpers ----------------------------


def database_rows():
    """The rows of the demo database's line file, as the page reads them."""
    with open(os.path.join(ROOT, "demo/database/lines_processed_all.csv"), newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


def database_row(element, stage, nm):
    """The line file's row of that line (vacuum nm)."""
    return next(
        row
        for row in database_rows()
        if (row["element"], row["sp_num"]) == (element, str(stage)) and abs(float(row["ritz_wl_vac(nm)"]) - nm) < 1e-6
    )


def saha(helpers, ratio):
    """The page's Saha-Boltzmann temperature of Mg II 279.16 over Mg I 277.75 nm at 2.5e22 m^-3 (8450 K at 1)."""
    ion, neutral = database_row("Mg", 2, 279.160002), database_row("Mg", 1, 277.750959)
    return helpers["saha_boltzmann_temperature"](ratio, ion, neutral, 7.646236, 2.5e22)


def masked_fit():
    """Pixels, counts and a first fit for unknown_lines: a line of the model at pixel 200 (33 counts in the fit, 110
    in the data) and one the model lacks at pixel 100 (50 counts), on 1000 counts, noise of 1 count (seed 1)."""
    pixel = np.arange(400.0)
    y = 1000.0 + gaussian(pixel, 200.0, 110.0) + gaussian(pixel, 100.0, 50.0)
    y += np.random.default_rng(1).normal(0.0, 1.0, pixel.size)
    return pixel, y, SimpleNamespace(lines=gaussian(pixel, 200.0, 33.0), baseline=np.full(pixel.size, 1000.0))


LINE_WL = 390.0 + 0.01 * np.arange(1001)  # nm: pixels of 0.01 nm over 390-400 nm


LINE_CENTRES = (390.6, 392.507, 394.012, 395.498, 397.005, 398.51)


def lines_y(noise=3.0):
    """Voigt lines of 0.053 nm FWHM at LINE_CENTRES on 100 counts, with normal noise of `noise` counts (seed 0)."""
    y = 100.0 + sum(5.0 * voigt_profile(LINE_WL - centre, 0.02, 0.005) for centre in LINE_CENTRES)
    return y + np.random.default_rng(0).normal(0.0, noise, LINE_WL.size)


def two_spectra():
    """Two spectra of lines_y's lines (the second with noise of its own), a column each."""
    return np.column_stack([lines_y(), lines_y() + np.random.default_rng(1).normal(0.0, 3.0, LINE_WL.size)])


def with_text(counts):
    """counts as lists, a cell of text in the third row."""
    cells = counts.tolist()
    cells[2][1] = "n/a"
    return cells


QUIET = LINE_WL > 399.0  # 100 pixels without a line
NO_LINES = r"isolated: no lines given: give the lines to compare, \{name: vacuum nm\} or a list of nm: several$"

# What each helper was given, and the refusal it must give, naming the input.
REFUSALS = {
    "database_line, nm NaN": (  # the first line of the ion
        lambda h: h["database_line"](database_rows(), "Mg", 2, float("nan")),
        r"database_line: nm is nan: a line's vacuum wavelength \(nm\), one number$",
    ),
    "database_line, an ion the file lacks": (  # NumPy: "attempt to get argmin of an empty sequence"
        lambda h: h["database_line"](database_rows(), "si", 3, 250.0),
        r"database_line: the line file has no line of element 'si', stage 3: it has Al 1, Al 2, .* Si 1, Si 2 \(the",
    ),
    "saha_boltzmann_temperature, a ratio of 0": (  # brentq: "f(a) and f(b) must have different signs"
        lambda h: saha(h, 0.0),
        r"saha_boltzmann_temperature: ratio is 0.0: a ratio of photon counts, one number, above 0$",
    ),
    "saha_boltzmann_temperature, a ratio below 0": (  # the same
        lambda h: saha(h, -1.0),
        r"saha_boltzmann_temperature: ratio is -1.0: a ratio of photon counts, one number, above 0$",
    ),
    "saha_boltzmann_temperature, a ratio of NaN": (  # brentq: "The function value at x=3000.0 is NaN"
        lambda h: saha(h, float("nan")),
        r"saha_boltzmann_temperature: ratio is nan: a ratio of photon counts, one number, above 0$",
    ),
    "saha_boltzmann_temperature, a ratio no temperature gives": (  # brentq: "f(a) and f(b) must have different signs"
        lambda h: saha(h, 1e9),
        r"saha_boltzmann_temperature: the ratio 1e\+09 lies outside the \S+ to \S+ that 3000 to 30000 K give at n_e "
        r"2.5e\+22 m\^-3, of ion_line over neutral_line with an ionisation_energy of 7.64624 eV: no temperature there$",
    ),
    "unknown_lines, a width in nm": (  # SciPy: "`wlen` must be larger than 1, was 1"
        lambda h: h["unknown_lines"](*masked_fit()[:2], 1.0, masked_fit()[2], 0.03),
        r"unknown_lines: width is 0.03: the instrument's FWHM in pixels, one number, 1 or more \(a FWHM in nm over",
    ),
    "unknown_lines, a width of NaN": (  # "cannot convert float NaN to integer"
        lambda h: h["unknown_lines"](*masked_fit()[:2], 1.0, masked_fit()[2], float("nan")),
        r"unknown_lines: width is nan: the instrument's FWHM in pixels, one number, 1 or more",
    ),
    "unknown_lines, a threshold of NaN": (  # nothing masked, without a word
        lambda h: h["unknown_lines"](*masked_fit()[:2], 1.0, masked_fit()[2], 4.0, threshold=float("nan")),
        r"unknown_lines: threshold is nan: how many sigma high a peak of the residual must stand, one number, above "
        r"0$",
    ),
    "unknown_lines, a margin below 0": (  # nothing masked, without a word
        lambda h: h["unknown_lines"](*masked_fit()[:2], 1.0, masked_fit()[2], 4.0, margin=-1.0),
        r"unknown_lines: margin is -1.0: the widths masked either side of a line the database lacks, one number, 0 "
        r"or more$",
    ),
    "unknown_lines, a width wider than the spectrum": (  # "Python int too large to convert to C long"
        lambda h: h["unknown_lines"](*masked_fit()[:2], 1.0, masked_fit()[2], 1e300),
        r"unknown_lines: width is 1e\+300, wider than x's 400 pixels: the instrument's FWHM in pixels, one number",
    ),
    "unknown_lines, a sigma of 5e-324": (  # NumPy's "overflow encountered in divide", an error here
        lambda h: h["unknown_lines"](*masked_fit()[:2], 5e-324, masked_fit()[2], 4.0),
        r"unknown_lines: sigma falls to 4.94066e-324, against a misfit of up to \S+: chi2 in that noise overflows; "
        r"sigma is y's 1-sigma noise in y's units$",
    ),
    "photons, a wavelength in a list": (  # NumPy: "only integer scalar arrays can be converted to a scalar index"
        lambda h: h["photons"](LINE_WL, lines_y(), [390.6], 3.0),
        r"photons: nm is \[390.6\] \(shape \(1,\)\): one line's wavelength \(nm\), a number$",
    ),
    "voigt_lines, centres in a list of lists": (  # the same
        lambda h: h["voigt_lines"](LINE_WL, lines_y(), [[390.6]], 3.0),
        r"voigt_lines: centres is \[\[390.6\]\] \(shape \(1, 1\)\): the wavelength \(nm\) of a line, or a list of "
        r"them$",
    ),
    "voigt_lines, the noise given again as sigma": (  # NumPy: "The truth value of an array ... is ambiguous"
        lambda h: h["voigt_lines"](LINE_WL, lines_y(), [390.6], np.full(LINE_WL.size, 3.0), sigma=np.full(1001, 3.0)),
        r"voigt_lines: sigma is array\(\[3\., .*\) \(shape \(1001,\)\): a width held, one number, 0 or more, in nm "
        r"\(sigma the Gaussian's: y's noise goes fourth\)$",
    ),
    "isolated, no lines": (  # "no line of the 0 given passed (their verdicts are printed above)": none was
        lambda h: h["isolated"](LINE_WL, lines_y(), {}, 3.0),
        NO_LINES,
    ),
    "isolated, an empty list": (lambda h: h["isolated"](LINE_WL, lines_y(), [], 3.0), NO_LINES),  # the same
    "isolated, no lines and pixels None": (  # "unsupported operand type(s) for *: 'int' and 'NoneType'"
        lambda h: h["isolated"](LINE_WL, lines_y(), {}, 3.0, pixels=None),
        NO_LINES,
    ),
    "isolated, no lines and pixels of text": (  # "can only concatenate str (not "int") to str"
        lambda h: h["isolated"](LINE_WL, lines_y(), [], 3.0, pixels="6"),
        NO_LINES,
    ),
    "noise, spectra of unequal lengths": (  # NumPy: "setting an array element with a sequence ... inhomogeneous"
        lambda h: h["noise"]([lines_y().tolist(), lines_y()[:-1].tolist()], QUIET),
        r"noise: counts is \[\[.*\], \[.*\]\]: raw counts, finite and above 0",
    ),
    "noise, a cell of text": (  # NumPy: "could not convert string to float: 'n/a'"
        lambda h: h["noise"](with_text(two_spectra()), QUIET),
        r"noise: counts is \[\[.*'n/a'.*\]: raw counts, finite and above 0 .* one column for each spectrum$",
    ),
}

HELPERS = ("voigt_fwhm", "line_windows", "voigt_lines", "isolated", "photons", "noise", "database_line")
HELPERS += ("saha_boltzmann_temperature", "unknown_lines")


@pytest.mark.parametrize("case", REFUSALS)
def test_the_helpers_refuse_in_their_own_words_what_ended_in_another_librarys(case):
    call, match = REFUSALS[case]
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed), pytest.raises(ValueError, match=match):
        call(page_functions(*HELPERS))
    assert printed.getvalue() == "", printed.getvalue()


def test_database_line_takes_a_stage_of_1_0_as_1(demo_db):
    """Before, a stage of 1.0 was looked for as "1.0", which no row holds: "attempt to get argmin of an empty
    sequence"."""
    database_line = page_functions("database_line")["database_line"]
    rows = database_rows()
    row, index = database_line(rows, "Si", 1.0, 288.242228)
    assert (row, index) == database_line(rows, "Si", 1, 288.242228) and row["ritz_wl_vac(nm)"] == "288.242228"


def test_unknown_lines_take_sigma_as_one_number_or_a_list():
    """sigma as one number, or as a list, weighs as the array of it (before: "'float' object is not subscriptable",
    and NumPy's "only integer scalar arrays can be converted to a scalar index"); the line the model lacks is
    masked, the model's own kept."""
    unknown_lines = page_functions("unknown_lines")["unknown_lines"]
    pixel, y, result = masked_fit()
    expected = unknown_lines(pixel, y, np.ones(pixel.size), result, 4.0)
    assert np.all(expected[95:106] == 0.0) and np.all(expected[196:205] == 1.0)
    for sigma in (1.0, [1.0] * pixel.size):
        assert np.array_equal(unknown_lines(pixel, y, sigma, result, 4.0), expected)


def test_counted_prints_the_refusal_of_a_wavelength_in_a_list_and_goes_on():
    """counted leaves out a line that photons refuses, so that a loop over the spectra goes on. Given nm as a list,
    photons ended in NumPy's TypeError, which counted let through and the loop stopped."""
    counted = page_functions("voigt_fwhm", "line_windows", "voigt_lines", "photons", "counted")["counted"]
    found, said = printed_by(counted, LINE_WL, lines_y(), [390.6], 3.0, "spectrum 0")
    assert found is None
    assert said == "spectrum 0: photons: nm is [390.6] (shape (1,)): one line's wavelength (nm), a number; left out\n"


def test_noise_takes_a_width_that_numpy_writes_whole():
    """width=np.float64(4.0) (as np.ceil gives it) is 4: the same sigma and g. Before, refused as not whole."""
    noise = page_functions("noise")["noise"]
    counts = two_spectra()
    sigma, g = noise(counts, QUIET, width=np.float64(4.0))
    expected, expected_g = noise(counts, QUIET, width=4)
    assert np.array_equal(sigma, expected) and g == expected_g
