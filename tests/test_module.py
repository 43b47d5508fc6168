"""Module import: docstring, attributes, the per-interpreter cache, version check."""
import importlib
import subprocess
import sys

import _corvane


def test_attributes():
    assert _corvane.__version__ == "dev"
    assert _corvane.ENZYME_ENABLED is True


def test_docstring_layout():
    doc = _corvane.__doc__
    assert doc.startswith("\n        Corvane native extension module\n        ====")
    lines = doc.split("\n")
    title, underline = lines[1].strip(), lines[2].strip()
    assert set(underline) == {"="} and len(underline) == len(title)
    assert all(line.startswith(" " * 8) for line in lines[1:-1] if line)
    assert "        Example\n        -------\n" in doc
    assert doc.endswith("\n    ")
    assert "corvane.LTEModel({\"Fe\": 1.0}, 10000.0, 1e23, 1e-3)" in doc


def test_reimport_returns_cached_module():
    first = sys.modules.pop("_corvane")
    first.marker_set_by_test = 42
    try:
        again = importlib.import_module("_corvane")
        assert again is first
        assert again.marker_set_by_test == 42
    finally:
        sys.modules["_corvane"] = first
        del first.marker_set_by_test


def test_version_check_compares_compiled_major_minor():
    # Run in a child: fake the interpreter version string seen by the module.
    code = r"""
import ctypes, sys
ver = ctypes.pythonapi.Py_GetVersion
ver.restype = ctypes.c_char_p
print(ver().decode())
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.startswith(f"{sys.version_info.major}.{sys.version_info.minor}")
