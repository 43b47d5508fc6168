"""Module import: docstring, attributes, the per-interpreter cache, version check."""

import importlib
import os
import shutil
import subprocess
import sys

import pytest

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
    assert 'corvane.LTEModel({"Fe": 1.0}, 10000.0, 1e23, 1e-3)' in doc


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


COMPILED = f"{sys.version_info.major}.{sys.version_info.minor}"


@pytest.fixture(scope="module")
def fake_version_library(tmp_path_factory):
    """Build a shared library whose Py_GetVersion returns the text in FAKE_PY_VERSION."""
    cc = shutil.which("cc") or shutil.which("gcc")
    if cc is None:
        pytest.skip("no C compiler to build the version shim")
    directory = tmp_path_factory.mktemp("fakeversion")
    source = directory / "fakeversion.c"
    source.write_text('#include <stdlib.h>\nconst char *Py_GetVersion(void) { return getenv("FAKE_PY_VERSION"); }\n')
    library = directory / "libfakeversion.so"
    subprocess.run([cc, "-shared", "-fPIC", "-o", str(library), str(source)], check=True)
    return str(library)


@pytest.mark.parametrize(
    "version, accepted",
    [
        (f"{COMPILED}.99+ (fake build)", True),
        (f"{COMPILED} (fake build)", True),
        ("2.7.18 (fake build)", False),
        (f"{sys.version_info.major}.{sys.version_info.minor + 1}.0 (fake build)", False),
        (f"{COMPILED}0.1 (fake build)", False),  # one more minor digit is another version
        (f"{sys.version_info.major}.{sys.version_info.minor - 1}.4 (fake build)", False),
    ],
)
def test_version_check_compares_compiled_major_minor(fake_version_library, version, accepted):
    # A child process whose Py_GetVersion, as the module sees it, returns `version`.
    code = r"""
import ctypes
get = ctypes.CDLL(None).Py_GetVersion
get.restype = ctypes.c_char_p
if get().decode() != __import__("os").environ["FAKE_PY_VERSION"]:
    print("NOT INTERPOSED")
    raise SystemExit(0)
try:
    import _corvane
except ImportError as e:
    print("ImportError:", e)
else:
    print("imported", _corvane.__version__)
"""
    # Libraries preloaded already (the sanitizer runtime of a sanitized build) stay first.
    preload = " ".join(filter(None, [os.environ.get("LD_PRELOAD"), fake_version_library]))
    env = dict(os.environ, LD_PRELOAD=preload, FAKE_PY_VERSION=version, PYTHONPATH=os.path.dirname(_corvane.__file__))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, check=True).stdout
    if out == "NOT INTERPOSED\n":
        pytest.skip("the interpreter binds Py_GetVersion before a preloaded library")
    if accepted:
        assert out == "imported dev\n"
    else:
        assert out == (
            "ImportError: Python version mismatch: module was compiled for Python "
            f"{COMPILED}, but the interpreter version is incompatible: {version}.\n"
        )


REGISTRATION_ORDER = [
    "Spectrum",
    "Instrument",
    "GenericSpectrometer",
    "Aryelle",
    "ChemCam",
    "SlopingSpectrometer",
    "LossType",
    "L2Loss",
    "IntensityWeightedLoss",
    "L1Loss",
    "LogL2Loss",
    "WeightedL2Loss",
    "NormalizationType",
    "MaxNorm",
    "AnalyticNorm",
    "OptimizedScaleNorm",
    "PlasmaModel",
    "LTEModel",
    "LTELayers",
    "LTESharedLayers",
    "LTETimeIntegrated",
    "LTETwoTime",
    "Experiment",
    "calculate_irradiance_test",
    "optimal_scale_factor",
    "get_gradients",
    "compute_loss",
    "get_jacobian",
    "get_aki_gradient",
    "spectrum_vjp_aki",
    "ENZYME_ENABLED",
    "loss",
    "blackbody_irradiance",
    "calculate_partition_function",
    "calculate_saha_function",
    "set_database_path",
    "get_database_path",
    "load_databases",
    "reload_databases",
    "set_aki_multipliers",
    "reset_aki",
    "get_aki_accuracies",
    "get_aki_values",
    "set_stark_multipliers",
    "reset_stark",
    "get_stark_multipliers",
    "get_stark_gradient",
    "spectrum_vjp_stark",
    "set_accuracy",
    "get_accuracy",
    "set_fine_samples_per_fwhm",
    "get_fine_samples_per_fwhm",
    "__version__",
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
    with pytest.raises(TypeError):
        _corvane.set_accuracy(accuracy=1e-5)
