"""The README's "Fitting, in a few lines", as the README writes it. From a start with temperature and electron
density swapped, LTEModel(ratios, 1e23, 1e4, 1e-6) is a plasma of 1e4 electrons per m^3 at 1e23 K, which the
module rightly computes and which emits next to nothing: least_squares has nothing to follow from there (it once
reported success after one evaluation; now it steps to T = 0.45 K, where the module refuses), and the recipe must
refuse the start, naming the order and units of the arguments. A measured value that is not a number made every
comparison with the data false, and the same check blamed the start for it: it is named first. So did a grid on
which the model has no line, a measured spectrum's wavelengths in Angstrom or a window without lines of the model's
elements (its spectrum is 0 there): the wavelengths are named before the start."""

import contextlib
import io
import os

import numpy as np
import pytest

from test_docs import ROOT, python_blocks


@pytest.fixture
def readme(monkeypatch):
    """The namespace of the README's first script, run from the repository root, and the fit's block."""
    monkeypatch.chdir(ROOT)
    first, recipe = [code for _, code, _ in python_blocks("README.md")][:2]
    assert "least_squares(" in recipe
    namespace = {}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(first, namespace)
    return namespace, recipe


def test_the_readme_fit_refuses_a_start_with_temperature_and_electron_density_swapped(readme):
    namespace, recipe = readme
    cv = namespace["cv"]
    swapped = cv.LTEModel(namespace["ratios"], 1e23, 1e4, 1e-6)
    namespace["experiment"] = cv.Experiment(cv.L2Loss, swapped, namespace["instrument"], namespace["measured"])
    printed = io.StringIO()
    with (
        contextlib.redirect_stdout(printed),
        pytest.raises(ValueError, match="the start emits next to nothing") as error,
    ):
        exec(recipe, namespace)
    assert "LTEModel takes (ratios, T in K, n_e in m^-3, length in m)" in str(error.value)
    assert printed.getvalue() == ""  # no result printed


def test_the_readme_fit_from_its_own_start_finds_the_hotter_plasma(readme):
    namespace, recipe = readme
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        exec(recipe, namespace)
    assert printed.getvalue() == "T 10500 K, n_e 1.000e+23 m^-3\n"
    assert np.exp(namespace["result"].x) == pytest.approx([10500.0, 1e23], rel=1e-3)


@pytest.mark.parametrize("value", [np.nan, np.inf, -np.inf])
def test_the_readme_fit_names_a_measured_value_that_is_not_a_number(readme, value):
    """One pixel of the measured spectrum not finite: the refusal names it, not the start."""
    namespace, recipe = readme
    cv, wl = namespace["cv"], namespace["wl"]
    irradiance = namespace["measured"].irradiance.copy()
    irradiance[[700, 1500]] = value
    namespace["measured"] = cv.Spectrum(wl, irradiance)
    namespace["experiment"] = cv.Experiment(
        cv.L2Loss, namespace["model"], namespace["instrument"], namespace["measured"]
    )
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed), pytest.raises(ValueError) as error:
        exec(recipe, namespace)
    assert str(error.value) == f"the measured value at {wl[700]:.3f} nm is {value}, one of 2 such pixels"
    assert printed.getvalue() == ""


def measured_spectrum(name):
    """The first spectrum of a file of demo/measured on a strictly ascending axis (each echelle order's pixels
    that overlap the previous order's dropped): wavelengths in nm (air) and counts."""
    data = np.loadtxt(os.path.join(ROOT, "demo", "measured", name), delimiter=",", skiprows=1)
    keep = np.r_[True, data[1:, 0] > np.maximum.accumulate(data[:-1, 0])]
    return data[keep, 0], data[keep, 1]


@pytest.mark.parametrize(
    "file, ratios, factor, message",
    [  # the violet stretch with its wavelengths in Angstrom, then the README's model on the ultraviolet stretch,
        # where potassium alone has no line (its first is at 292.8 nm)
        ("soil_spectra_385-400nm.csv", None, 10.0, "(wl / 10 has lines: is wl in Angstrom?)"),
        ("soil_spectra_249-291nm.csv", {"K": 1.0}, 1.0, ""),
    ],
    ids=["angstrom", "window-without-lines"],
)
def test_the_readme_fit_names_the_wavelengths_where_the_model_has_no_line(readme, file, ratios, factor, message):
    """A real measured spectrum on a grid without a line of the model: the refusal names the grid, not the start."""
    namespace, recipe = readme
    cv = namespace["cv"]
    air, counts = measured_spectrum(file)
    wl = factor * air
    model = cv.LTEModel(ratios, 10000.0, 1e23, 1e-6) if ratios else namespace["model"]
    namespace["wl"], namespace["measured"] = wl, cv.Spectrum(wl, counts)
    namespace["experiment"] = cv.Experiment(cv.L2Loss, model, namespace["instrument"], namespace["measured"])
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed), pytest.raises(ValueError) as error:
        exec(recipe, namespace)
    assert str(error.value) == (
        f"the model has no line on wl ({wl[0]:g} to {wl[-1]:g}){' ' + message if message else ''}: wl must be "
        "vacuum wavelengths in nm, over a window with lines of the model's elements"
    )
    assert printed.getvalue() == ""


def test_the_readme_says_beside_the_recipe_that_on_a_measured_spectrum_it_gives_a_start():
    """On the first spectrum of each file of demo/measured, as read, the recipe with its own model and instrument
    ends at 197 K and at 93,000 K, where the guide finds 9120-10030 K, and says nothing of it; the section's
    caution named only n_e. It must say, where the recipe stands, that its T and n_e are a start there, why, and
    where the guide is."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        section = f.read().split("## Fitting, in a few lines")[1].split("\n## ")[0]
    text = " ".join(section.split())
    assert "On a measured spectrum, the T and n_e of this recipe are a start, not a result" in text
    assert "no baseline" in text and "no instrument" in text and "no error bars" in text
    assert "](docs/fitting-a-measured-spectrum.md)" in text
