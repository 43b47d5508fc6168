"""Module import: docstring, attributes, the per-interpreter cache, version check."""

import importlib
import os
import re
import shutil
import subprocess
import sys

import pytest
import tomllib
from packaging.version import Version

import _corvane


def test_attributes():
    assert _corvane.__version__ == project_version()  # one version: the package's, which pip installs
    assert str(Version(_corvane.__version__)) == _corvane.__version__  # a valid, normalised PEP 440 version
    assert _corvane.ENZYME_ENABLED is True


def project_version():
    """The version in pyproject.toml's [project] table."""
    with open(os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "pyproject.toml"), "rb") as f:
        return tomllib.load(f)["project"]["version"]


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
        assert out == f"imported {project_version()}\n"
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


# --- signatures ----------------------------------------------------------------------


def documented_callables():
    """(qualified name, docstring) of every public callable: the module functions,
    every class, its constructor, methods and dunder methods, and the getter and
    setter of every property (instance and class-level)."""
    found = []
    for name, obj in vars(_corvane).items():
        if callable(obj) and not isinstance(obj, type) and not name.startswith("__"):
            found.append((name, obj.__doc__))
        if not isinstance(obj, type):
            continue
        found.append((name, obj.__doc__))
        for attr, member in vars(obj).items():
            where = f"{name}.{attr}"
            if hasattr(member, "fget"):  # property, or pybind11's class-level property
                accessors = [(part, getattr(member, part)) for part in ("fget", "fset")]
                found += [(f"{where}.{part}", f.__doc__) for part, f in accessors if f is not None]
            elif callable(member):
                found.append((where, member.__doc__))
    return found


def test_no_signature_shows_an_unnamed_argument():
    # pybind11 names an argument it was given no name for arg0, arg1, ...
    callables = documented_callables()
    assert len(callables) > 150
    unnamed = [(where, doc.split("\n")[0]) for where, doc in callables if re.search(r"\barg\d+\b", doc or "")]
    assert unnamed == []


@pytest.mark.parametrize(
    "where, signature",
    [
        ("GenericSpectrometer.__init__", "(self: _corvane.GenericSpectrometer, sigma: "),
        ("Spectrum.__init__", "(self: _corvane.Spectrum, wavelengths: "),
        ("Aryelle.calculate_spectrum", "(self: _corvane.Aryelle, wavelengths: "),
        ("SlopingSpectrometer.__init__", "(self: _corvane.SlopingSpectrometer, fwhm_slope: "),
        ("LTEModel.temperature.fset", "(self: _corvane.LTEModel, value: "),
        ("Experiment.loss_type.fget", "(self: _corvane.Experiment) -> _corvane.LossType"),
    ],
)
def test_signatures_name_the_arguments(where, signature):
    doc = dict(documented_callables())[where]
    assert signature in doc.split("\n")[0]


def test_positional_only_arguments_show_it():
    assert _corvane.GenericSpectrometer.__init__.__doc__.split("\n")[0].endswith(", /) -> None")
    assert ", /) -> " in _corvane.ChemCam.calculate_spectrum.__doc__
    assert ", /) -> " not in _corvane.SlopingSpectrometer.__init__.__doc__  # keywords allowed there


def test_calls_that_worked_before_work_the_same():
    c = _corvane
    wl = [400.0, 400.5, 401.0]
    model = c.LTEModel({}, 10000.0, 1e23, 1e-3)  # no element: nothing read from the tables
    generic = c.GenericSpectrometer(0.05, 0.01)
    assert list(generic.calculate_spectrum(wl, model)) == [0.0, 0.0, 0.0]
    assert c.SlopingSpectrometer(1.5e-4, 7.8e-3).fwhm_slope == 1.5e-4
    assert c.SlopingSpectrometer(fwhm_slope=1.5e-4, fwhm_intercept=7.8e-3).fwhm_intercept == 7.8e-3
    spectrum = c.Spectrum(wl, [1.0, 2.0, 3.0])
    experiment = c.Experiment(
        loss_type=c.L2Loss, plasma_model=model, instrument=generic, true_spectrum=spectrum, normalization_type=c.MaxNorm
    )
    assert c.Experiment(c.L2Loss, model, generic, spectrum).normalization_type == c.MaxNorm
    assert experiment.true_spectrum.irradiance.tolist() == [1.0, 2.0, 3.0]
    c.GenericSpectrometer.sigma.fset(generic, 0.02)  # a property's setter called by position
    assert generic.sigma == 0.02
    assert len(model.calculate_continuum_emission(wavelengths=wl)) == 2
    assert c.LossType(value=1) == c.IntensityWeightedLoss and c.L1Loss.__eq__(other=2)
    assert c.L1Loss.value == 2 and c.LossType.__members__["L1Loss"] is c.L1Loss
    assert c.LossType.__doc__.startswith("Enumeration of available loss function types")
    for call in (
        lambda: c.GenericSpectrometer(sigma=0.05, gamma=0.01),
        lambda: c.Spectrum(wavelengths=wl, irradiance=wl),
        lambda: generic.calculate_spectrum(wavelengths=wl, model=model),
        lambda: c.LTEModel(element_ratio={}, temperature=1e4, electron_density=1e23, length=1e-3),
        lambda: c.GenericSpectrometer.sigma.fset(generic, value=0.03),
        lambda: c.optimal_scale_factor(y_sim=wl, y_ref=wl),
        lambda: c.compute_loss(experiment=experiment),
    ):
        with pytest.raises(TypeError):
            call()
