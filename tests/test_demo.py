"""The main-job demo: its database script reproduces the shipped files, and it runs end to end."""
import filecmp
import importlib.util
import os

import numpy as np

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


def test_demo_runs_and_writes_csv_and_png(tmp_path, capsys):
    assert load("run_demo").main(["--out", str(tmp_path), "--points", "3501"]) == 0
    text = capsys.readouterr().out
    for name in ("GenericSpectrometer", "SlopingSpectrometer", "ChemCam", "Aryelle"):
        assert name in text
    table = np.loadtxt(tmp_path / "demo_spectra.csv", delimiter=",", skiprows=1)
    assert table.shape == (3501, 5)
    assert np.all(table[:, 1:].max(axis=0) > 0)
    with open(tmp_path / "demo_spectra.png", "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"
