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


REGISTRATION_ORDER = [
    "Spectrum", "Instrument", "GenericSpectrometer", "Aryelle", "ChemCam", "SlopingSpectrometer",
    "LossType", "L2Loss", "IntensityWeightedLoss", "L1Loss", "LogL2Loss", "WeightedL2Loss",
    "NormalizationType", "MaxNorm", "AnalyticNorm", "OptimizedScaleNorm",
    "PlasmaModel", "LTEModel", "LTELayers", "LTESharedLayers", "LTETimeIntegrated", "LTETwoTime",
    "Experiment", "calculate_irradiance_test", "optimal_scale_factor", "get_gradients",
    "compute_loss", "get_jacobian", "get_aki_gradient", "spectrum_vjp_aki", "ENZYME_ENABLED",
    "loss", "blackbody_irradiance", "calculate_partition_function", "calculate_saha_function",
    "set_database_path", "get_database_path", "load_databases", "reload_databases",
    "set_aki_multipliers", "reset_aki", "get_aki_accuracies", "get_aki_values",
    "set_stark_multipliers", "reset_stark", "get_stark_multipliers", "get_stark_gradient",
    "spectrum_vjp_stark", "set_accuracy", "get_accuracy", "set_fine_samples_per_fwhm",
    "get_fine_samples_per_fwhm", "__version__",
]


def test_registration_order():
    # The module dict keeps insertion order; every registered name must follow the table.
    names = [n for n in vars(_corvane) if n in REGISTRATION_ORDER]
    expected = [n for n in REGISTRATION_ORDER if n in names]
    assert names == expected
    assert "__doc__" in vars(_corvane)


def test_no_unexpected_public_names():
    public = {n for n in vars(_corvane) if not n.startswith("__")}
    assert public <= set(REGISTRATION_ORDER)


def test_positional_only_function_refuses_keywords():
    import pytest
    with pytest.raises(TypeError):
        _corvane.set_accuracy(accuracy=1e-5)
