"""The main-job demo: its databases meet the loader's rules and the model's needs, and it runs end to end."""

import filecmp
import importlib.util
import os
import re
import struct

import numpy as np
import pytest

import dbfixture

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEMO = os.path.join(ROOT, "demo")
FILES = ["lines_processed_all.csv", "ionization_energies_processed.csv", "levels_processed.csv"]


def load(name):
    spec = importlib.util.spec_from_file_location(name, os.path.join(DEMO, name + ".py"))
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


def test_synthetic_generator_is_deterministic(tmp_path):
    gen = load("make_synthetic_database")
    first, n_lines = gen.write_database(tmp_path / "a")
    second, _ = gen.write_database(tmp_path / "b")
    assert n_lines == 280
    for name in FILES:
        assert filecmp.cmp(os.path.join(first, name), os.path.join(second, name), shallow=False)


NUMBER = re.compile(r"^[+-]?[0-9]+(\.[0-9]*)?([eE][+-]?[0-9]+)?$")
ROMAN = ["I", "II", "III", "IV", "V", "VI"]


def read_table(path, columns):
    """Rows of one database file as dicts, checked against the loader's cell
    rules in the columns it reads (`columns`; it ignores the others)."""
    with open(path, newline="") as f:
        text = f.read()
    assert text.endswith("\n") and "\r" not in text and '"' not in text
    header, *rows = text[:-1].split("\n")
    names = header.split(",")
    assert all(names.count(c) == 1 for c in columns)
    table = []
    for row in rows:
        cells = row.split(",")
        assert len(cells) == len(names), row
        table.append(dict(zip(names, cells)))
    for row in table:  # an empty cell reads as 0
        assert all(row[c] == "" or NUMBER.match(row[c]) for c in columns if c not in ("element", "Sp. Name")), row
    return table


def number(cell):
    """A cell as the loader reads it (empty: 0)."""
    return float(cell) if cell else 0.0


def check_database(directory, atomic_numbers):
    """Every file parses, and the model finds what it needs: for every element the
    ionisation energy and the levels of stages I .. min(Z - 1, 5) + 1, all levels
    below the ionisation energy, each ion's lines in ascending wavelength (the
    line scan stops at the first line beyond the range), upper energy = lower
    energy + hc/lambda.  Returns the number of lines."""
    lines = read_table(os.path.join(directory, FILES[0]), dbfixture.LINE_COLUMNS)
    energies = read_table(os.path.join(directory, FILES[1]), ["Sp. Name", "Ionization Energy (b) (eV)"])
    levels = read_table(os.path.join(directory, FILES[2]), ["Sp. Name", "g", "Level (eV)"])
    assert all(re.match(r"^[+-]?[0-9]+$", row["sp_num"]) for row in lines)

    ie = {r["Sp. Name"]: number(r["Ionization Energy (b) (eV)"]) for r in energies}
    assert len(ie) == len(energies)  # one row per ion
    ion_levels = {}
    for r in levels:
        ion_levels.setdefault(r["Sp. Name"], []).append((number(r["g"]), number(r["Level (eV)"])))
    elements = sorted({r["element"] for r in lines})
    assert elements
    for el in elements:
        for s in range(min(atomic_numbers[el] - 1, 5) + 1):
            ion = f"{el} {ROMAN[s]}"
            assert ion in ie and ion in ion_levels, ion
            assert all(g > 0 and 0 <= e < ie[ion] for g, e in ion_levels[ion]), ion
    by_ion = {}
    for r in lines:
        by_ion.setdefault(f"{r['element']} {ROMAN[int(r['sp_num']) - 1]}", []).append(r)
    for ion, rows in by_ion.items():
        wl = np.array([number(r["ritz_wl_vac(nm)"]) for r in rows])
        assert np.all(np.diff(wl) >= 0), ion
        for r, lam in zip(rows, wl):
            de = number(r["Ek(eV)"]) - number(r["Ei(eV)"])
            assert de == pytest.approx(1239.841984 / lam, rel=5e-3), (ion, lam)
            assert number(r["Ek(eV)"]) < ie[ion]
            assert number(r["N (cm-3)"]) > 0 and number(r["Aki(s^-1)"]) > 0 and number(r["g_k"]) > 0
    return sum(len(v) for v in by_ion.values())


@pytest.mark.parametrize(
    "elements, per_stage",
    [
        (None, None),  # the shipped files
        (("Fe", "Ca", "Mg", "Na", "Al", "Si", "Ti"), 60),  # a synthetic benchmark database
        (("Ti", "Si", "Ti"), 30),  # a repeated element is written once
    ],
)
def test_database_meets_the_format_and_the_model_needs(tmp_path, elements, per_stage):
    if elements is None:
        z = load("make_demo_database").ATOMIC_NUMBER
        assert check_database(os.path.join(DEMO, "database"), z) == 2353
        return
    gen = load("make_synthetic_database")
    z = {el: v[0] for el, v in gen.ELEMENTS.items()}
    gen.write_database(tmp_path, elements, per_stage)
    assert check_database(tmp_path, z) == 2 * per_stage * len(set(elements))


def check_fit_recovers_the_true_values(text):
    """The fit's table: every fitted value near the true one, the printed
    deviation the fitted value's, and a fitted loss no larger than the loss at
    the true values (the noise's)."""
    rows = {}
    for line in text[text.index("\nfit: ") :].splitlines():
        parts = line.split()
        if len(parts) >= 5 and parts[0] in ("temperature", "n_e", "ratio"):
            rows[" ".join(parts[:-4])] = [float(v) for v in parts[-4:]]  # start, fitted, true, off (%)
    assert len(rows) == 9, rows
    for name, (start, fitted, true, off) in rows.items():
        tolerance = {"temperature (K)": 1e-3 * true, "n_e (m^-3)": 0.02 * true}.get(name, 2e-3)
        assert abs(fitted - true) < tolerance < abs(start - true), name
        printed = {"temperature (K)": 0.05, "n_e (m^-3)": 5e-4 * true}.get(name, 5e-5)  # half the last digit
        assert abs(off - 100.0 * (fitted / true - 1.0)) <= 0.006 + 100.0 * printed / true, name
    losses = re.search(r"compute_loss: start (\S+), fitted (\S+), at the true values (\S+)", text)
    start, fitted, true = (float(v) for v in losses.groups())
    assert fitted <= true < start
    counts = re.search(r"least_squares: (\d+) function and (\d+) Jacobian evaluations, status [1-4]:", text)
    assert counts and 0 < int(counts[2]) <= int(counts[1]) <= 100


@pytest.mark.slow  # 8 s: the fit's 1.4 million-point fine grid of real Fe lines in the ultraviolet
def test_demo_runs_and_writes_csv_and_png(tmp_path, capsys):
    assert load("run_demo").main(["--out", str(tmp_path), "--points", "3501"]) == 0
    text = capsys.readouterr().out
    for name in ("GenericSpectrometer", "SlopingSpectrometer", "ChemCam", "Aryelle"):
        assert name in text
    check_fit_recovers_the_true_values(text)
    table = np.loadtxt(tmp_path / "demo_spectra.csv", delimiter=",", skiprows=1)
    assert table.shape == (3501, 5)
    assert np.all(table[:, 1:].max(axis=0) > 0)
    with open(tmp_path / "demo_spectra.png", "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n"
    # The figure: 11 in wide, 2.4 in per instrument panel, at 110 dpi.
    assert struct.unpack(">II", head[16:24]) == (1210, 1056)


@pytest.fixture(scope="module")
def demo_model():
    """The demo's model on its default grid and its lines (the shipped database loaded)."""
    import _corvane as c

    demo = load("run_demo")
    dbfixture.use_database(os.path.join(DEMO, "database"))
    grid = np.linspace(*demo.WAVELENGTHS, 35001)
    model = c.LTEModel(demo.ELEMENT_RATIOS, demo.TEMPERATURE, demo.ELECTRON_DENSITY, demo.LENGTH)
    return demo, grid, model, model.get_lines(grid)


@pytest.fixture
def demo_case(demo_model):
    """demo_model, with the shipped database loaded."""
    dbfixture.use_database(os.path.join(DEMO, "database"))
    return demo_model


# (ion, vacuum wavelength in nm) of lines a LIBS user looks for in a rock's
# spectrum, each of which the figure labels in every panel whose range has it.
SIGNATURE = [
    ("Mg II", 279.635218),
    ("Mg II", 280.353093),
    ("Ca II", 393.477665),
    ("Ca II", 396.959174),
    ("Na I", 589.158231),
    ("Ca I", 644.085463),
]


@pytest.fixture(scope="module")
def figure_labels(demo_model):
    """{panel: [(peak wavelength, value, ion, line wavelength)]}: the labels of the demo's figure."""
    demo, grid, model, lines = demo_model
    dbfixture.use_database(os.path.join(DEMO, "database"))
    spectra, resolutions = {}, {}
    for name, instrument, fwhm in demo.make_instruments():
        spectra[name], resolutions[name] = instrument.calculate_spectrum(grid, model), fwhm
    return demo.figure_labels(grid, spectra, lines, resolutions)


def test_each_labelled_peak_is_a_line_of_the_database_at_its_wavelength(demo_case, figure_labels):
    """Every peak the figure labels, in every panel, is named after a line of
    the database within half the instrument's FWHM (and a grid step) of the
    peak, and the labels name the lines a spectroscopist looks for first."""
    import _corvane as c

    demo, grid, model, lines = demo_case
    with open(os.path.join(DEMO, "database", FILES[0])) as f:
        rows = {(r.split(",")[0], int(r.split(",")[1]), float(r.split(",")[2])) for r in f.read().splitlines()[1:]}
    step = grid[1] - grid[0]
    for name, _, fwhm in demo.make_instruments():
        labels = []
        for wl, _, ion, line in figure_labels[name]:
            symbol, numeral = ion.split()
            assert (symbol, ROMAN.index(numeral) + 1, line) in rows, (name, ion, line)
            assert abs(line - wl) <= 0.5 * fwhm(wl) + step, (name, wl, ion, line)
            assert demo.line_behind(wl, lines, fwhm(wl)) == (ion, line), (name, wl, ion, line)
            labels.append((ion, line))
        assert len(set(labels)) == len(labels) >= 8, name
        named = {(ion, round(line, 2)) for ion, line in labels}
        on_detector = [s for s in SIGNATURE if name != "ChemCam" or demo.recorded(name, np.array([s[1]]))[0]]
        assert {(ion, round(line, 2)) for ion, line in on_detector} <= named, (name, sorted(named))
    assert c.get_database_path() == os.path.join(DEMO, "database")


def test_every_panel_labels_the_same_lines_and_chemcam_none_in_its_gaps(demo_case, figure_labels):
    """A line labelled in one panel is labelled in every panel whose
    instrument records its wavelength (Si I 288.24 nm was left out in one);
    nothing is labelled where ChemCam has no detector."""
    demo, grid, _, _ = demo_case
    every = {(ion, line) for labels in figure_labels.values() for _, _, ion, line in labels}
    assert ("Si I", 288.24) in {(ion, round(line, 2)) for ion, line in every}
    for name, labels in figure_labels.items():
        recorded = {(ion, line) for ion, line in every if demo.recorded(name, np.array([line]))[0]}
        assert {(ion, line) for _, _, ion, line in labels} == recorded, name
    gaps = [(lo, hi) for (_, lo), (hi, _) in zip(demo.CHEMCAM_DETECTORS, demo.CHEMCAM_DETECTORS[1:])]
    assert gaps == [(342.2, 382.1), (469.3, 474.0)]
    assert not demo.recorded("ChemCam", np.array([230.0, 350.0, 470.0])).any()


def test_demo_plasma_is_self_absorbed_below_the_planck_curve(demo_case):
    """A uniform LTE slab never emits more than a blackbody at its temperature;
    at the demo's length the strong resonance lines reach that limit at their
    centres (a tenth of the length leaves them nearly as high) while a weak
    line stays close to thin (a tenth of the length gives close to a tenth)."""
    import _corvane as c

    demo, grid, model, _ = demo_case
    planck = np.array([c.blackbody_irradiance(wl, demo.TEMPERATURE) for wl in grid])
    assert np.all(model.calculate_irradiance(grid) <= planck * (1.0 + 1e-12))
    tenth = c.LTEModel(demo.ELEMENT_RATIOS, demo.TEMPERATURE, demo.ELECTRON_DENSITY, demo.LENGTH / 10)
    for wl, saturated in [(279.635218, True), (393.477665, True), (396.959174, True), (766.702078, False)]:
        around = np.linspace(wl - 0.3, wl + 0.3, 601)  # the line at the middle point
        full, thin = model.calculate_irradiance(around)[300], tenth.calculate_irradiance(around)[300]
        if saturated:
            assert full > 0.99 * c.blackbody_irradiance(wl, demo.TEMPERATURE) and full / thin < 1.01, wl
        else:
            assert full < 0.3 * c.blackbody_irradiance(wl, demo.TEMPERATURE) and full / thin > 8.0, wl
