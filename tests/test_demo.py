"""The main-job demo: its database script reproduces the shipped files, and it runs end to end."""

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


def test_script_reproduces_the_shipped_database(tmp_path):
    out, n_lines = load("make_demo_database").write_database(tmp_path)
    assert 200 <= n_lines <= 500
    for name in FILES:
        assert filecmp.cmp(os.path.join(out, name), os.path.join(DEMO, "database", name), shallow=False)


NUMBER = re.compile(r"^[+-]?[0-9]+(\.[0-9]*)?([eE][+-]?[0-9]+)?$")
ROMAN = ["I", "II", "III", "IV", "V", "VI"]


def read_table(path, columns):
    """Rows of one database file as dicts, checked against the loader's cell rules."""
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
    return table


def check_database(directory, atomic_numbers):
    """Every file parses, and the model finds what it needs: for every element the
    ionisation energy and the levels of stages I .. min(Z - 1, 5) + 1, all levels
    below the ionisation energy (the partition function stops at the first level
    at or above it), each ion's lines in ascending wavelength (the line scan stops
    at the first line beyond the range), upper energy = lower energy + hc/lambda."""
    lines = read_table(
        os.path.join(directory, FILES[0]),
        dbfixture.LINE_COLUMNS,
    )
    energies = read_table(os.path.join(directory, FILES[1]), ["Sp. Name", "Ionization Energy (b) (eV)"])
    levels = read_table(os.path.join(directory, FILES[2]), ["Sp. Name", "g", "Level (eV)"])
    for row in lines:
        assert re.match(r"^[+-]?[0-9]+$", row["sp_num"])
        assert all(NUMBER.match(v) for k, v in row.items() if k not in ("element", "sp_num")), row
    assert all(NUMBER.match(r["Ionization Energy (b) (eV)"]) for r in energies)
    assert all(NUMBER.match(r["g"]) and NUMBER.match(r["Level (eV)"]) for r in levels)

    ie = {r["Sp. Name"]: float(r["Ionization Energy (b) (eV)"]) for r in energies}
    assert len(ie) == len(energies)  # one row per ion
    ion_levels = {}
    for r in levels:
        ion_levels.setdefault(r["Sp. Name"], []).append((float(r["g"]), float(r["Level (eV)"])))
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
        wl = np.array([float(r["ritz_wl_vac(nm)"]) for r in rows])
        assert np.all(np.diff(wl) >= 0), ion
        for r, lam in zip(rows, wl):
            de = float(r["Ek(eV)"]) - float(r["Ei(eV)"])
            assert de == pytest.approx(1239.841984 / lam, rel=5e-3), (ion, lam)
            assert float(r["Ek(eV)"]) < ie[ion]
            assert float(r["N (cm-3)"]) > 0 and float(r["Aki(s^-1)"]) > 0 and float(r["g_k"]) > 0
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
    gen = load("make_demo_database")
    z = {el: v[0] for el, v in gen.ELEMENTS.items()}
    if elements is None:
        assert check_database(os.path.join(DEMO, "database"), z) == 280
        return
    gen.write_database(tmp_path, elements, per_stage)
    assert check_database(tmp_path, z) == 2 * per_stage * len(set(elements))


def check_fit_recovers_the_true_values(text):
    """The fit's table: every fitted value near the true one, and a fitted loss
    no larger than the loss at the true values (the noise's)."""
    rows = {}
    for line in text[text.index("\nfit: ") :].splitlines():
        parts = line.split()
        if len(parts) >= 4 and parts[0] in ("temperature", "n_e", "ratio"):
            rows[" ".join(parts[:-3])] = [float(v) for v in parts[-3:]]  # start, fitted, true
    assert len(rows) == 7, rows
    for name, (start, fitted, true) in rows.items():
        tolerance = {"temperature (K)": 1e-3 * true, "n_e (m^-3)": 0.02 * true}.get(name, 2e-3)
        assert abs(fitted - true) < tolerance < abs(start - true), name
    losses = re.search(r"compute_loss: start (\S+), fitted (\S+), at the true values (\S+)", text)
    start, fitted, true = (float(v) for v in losses.groups())
    assert fitted <= true < start
    counts = re.search(r"least_squares: (\d+) function and (\d+) Jacobian evaluations, status [1-4]:", text)
    assert counts and 0 < int(counts[2]) <= int(counts[1]) <= 100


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


def test_default_plasma_is_optically_thin_and_each_peak_is_named():
    import _corvane as c

    demo = load("run_demo")
    c.set_database_path(os.path.join(DEMO, "database"))
    c.reload_databases()
    grid = np.linspace(200.0, 900.0, 35001)
    model = c.LTEModel(demo.ELEMENT_RATIOS, demo.TEMPERATURE, demo.ELECTRON_DENSITY, demo.LENGTH)
    tenth = c.LTEModel(demo.ELEMENT_RATIOS, demo.TEMPERATURE, demo.ELECTRON_DENSITY, demo.LENGTH / 10)
    full, thin = model.calculate_irradiance(grid), tenth.calculate_irradiance(grid)
    peaks = demo.strongest_peaks(grid, full, 10)
    # Thin: a tenth of the length gives nearly a tenth of each strong peak (a
    # saturated line would keep its Planck plateau).
    for wl, value in peaks:
        i = int(np.searchsorted(grid, wl))
        assert value / thin[i] > 6.0, wl
    lines = model.get_lines(grid)
    named = [demo.line_behind(wl, lines) for wl, _ in peaks[:5]]
    assert all(named) and len(set(named)) == 5
    text = demo.describe_peaks(peaks[:5], lines)
    assert [part.split(" ", 1)[1] for part in text.split(", ")] == [ion for ion, _ in named]
