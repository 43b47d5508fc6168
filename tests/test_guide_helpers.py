"""The helpers of the guide to a measured spectrum (docs/fitting-a-measured-spectrum.md), from corvane_measured, which
the page imports: the tests call the code the page runs, and the page's own constants (its known lines) as the page
assigns them. The docs test runs the page on its own data; these run the helpers on the cases where a helper can
report a confident number that it should not: a direction the data do not see, a ratio to an element the data do not
determine, a parameter on a bound that trades with another, a start that ends far above the lowest chi2, a line of
the model that the first fit predicts too weak, a start that emits next to nothing, inputs in other units (Angstrom,
cm^-3, mm), a measured value that is not a number or counts of 0, another number of spectra than the files hold
(files of one spectrum among them), inputs that ended in another library's words (a mask that selects nothing, a
weight that is not a number, a name the model lacks, lists, arrays one pixel short), a fit that holds the
temperature or the length, and a length that an element below the accuracy cut barely moves. The line-fitting
helpers have tests of their own (test_guide_lines.py), and so have the inputs a user gives the other helpers
(test_guide_inputs.py)."""

import ast
import contextlib
import io
import json
import os
import re
from types import SimpleNamespace

import numpy as np
import pytest

import _corvane
import corvane_measured
from computed_once import once
from fresh_interpreter import run_script
from test_docs import BLAS_THREADS, FIXED_KERNELS, ROOT, python_blocks

PAGE = "docs/fitting-a-measured-spectrum.md"
EXPLAINED = "docs/fitting-a-measured-spectrum-explained.md"  # what was measured behind the page's steps


def page_functions(*names):
    """A namespace with the helpers the page imports (corvane_measured) and the page's own constants among `names`
    (its known lines, say), assigned as the page assigns them."""
    namespace = dict(vars(corvane_measured))
    for _, code, _ in python_blocks(PAGE):
        for node in ast.parse(code).body:
            if isinstance(node, ast.Assign) and any(getattr(t, "id", None) in names for t in node.targets):
                exec(compile(ast.Module(body=[node], type_ignores=[]), PAGE, "exec"), namespace)
    missing = [name for name in names if name not in namespace]
    assert not missing, f"neither corvane_measured nor {PAGE} defines {missing}"
    return namespace


# --- standard_errors ---------------------------------------------------------------------------------------


def fitted(jac, on_bound=(), misfit=1.0):
    """A least_squares result as the page's `fit` leaves it: every column a plasma parameter, none at a bound
    unless named, chi2/dof `misfit`."""
    names = [f"p{i}" for i in range(jac.shape[1])]
    x = np.zeros(jac.shape[1])
    return SimpleNamespace(x=x, jac=jac, names=names, on_bound=list(on_bound), chi2=misfit * 100, dof=100)


def rotated(singular_values, seed=0):
    """A Jacobian of 50 rows with these singular values, its right singular vectors mixing every parameter."""
    rng = np.random.default_rng(seed)
    u, _ = np.linalg.qr(rng.normal(size=(50, len(singular_values))))
    v, _ = np.linalg.qr(rng.normal(size=(len(singular_values), len(singular_values))))
    return (u * singular_values) @ v.T


def test_standard_errors_give_inf_to_a_parameter_the_data_do_not_see():
    """diag(1, 1e-12): the second parameter is not determined; its error must not read 0 (known exactly)."""
    error, correlation = page_functions("standard_errors")["standard_errors"](fitted(np.diag([1.0, 1e-12])))
    assert error[0] == pytest.approx(1.0, rel=1e-12)
    assert error[1] == np.inf
    assert np.isnan(correlation[1]).all() and np.isnan(correlation[:, 1]).all()
    assert correlation[0, 0] == pytest.approx(1.0)


def test_standard_errors_give_inf_along_an_unseen_direction_and_the_rest_their_own():
    """Parameters 0 and 1 trade along a direction of singular value 1e-13 (seen: only their sum); parameter
    2 is independent of them. Both of the pair are undetermined, and parameter 2 keeps its error."""
    jac = np.zeros((3, 3))
    jac[0, :2] = 1.0  # the sum of parameters 0 and 1
    jac[1, :2] = [1e-13, -1e-13]  # their difference, at the rounding level
    jac[2, 2] = 0.5
    error, _ = page_functions("standard_errors")["standard_errors"](fitted(jac))
    assert error[0] == np.inf and error[1] == np.inf
    assert error[2] == pytest.approx(2.0, rel=1e-12)


@pytest.mark.parametrize("singular_values", [[3.0, 1.0, 0.2], [1.0, 1e-2, 1e-5]])
def test_standard_errors_where_every_direction_is_seen_match_the_inverse(singular_values):
    """Every direction seen (down to 1e-5 of the largest): the errors and correlations of (J^T J)^-1."""
    jac = rotated(singular_values)
    error, correlation = page_functions("standard_errors")["standard_errors"](fitted(jac))
    covariance = np.linalg.inv(jac.T @ jac)
    expected = np.sqrt(np.diag(covariance))
    np.testing.assert_allclose(error, expected, rtol=1e-6)
    np.testing.assert_allclose(correlation, covariance / np.outer(expected, expected), rtol=1e-6, atol=1e-9)


def test_standard_errors_leave_out_a_parameter_on_a_bound():
    error, correlation = page_functions("standard_errors")["standard_errors"](
        fitted(rotated([1.0, 0.5, 0.1]), on_bound=["p1"])
    )
    assert np.isnan(error[1]) and np.isfinite(error[[0, 2]]).all()
    assert np.isnan(correlation[1]).all()


@pytest.mark.parametrize(
    "share, size, misfit, determined",
    [(3.4e-5, 1.0, 1.0, True), (1.5e-4, 450.0, 1165.0, True), (0.3, 1.0, 1.0, False)],
    ids=["share 3.4e-5", "share 1.5e-4, chi2/dof 1165", "share 0.3"],
)
def test_standard_errors_keep_a_parameter_that_an_unseen_direction_barely_moves(share, size, misfit, determined):
    """An element whose lines lie below the accuracy cut acts only through its electrons: with n_e held, its
    column is the length's times minus its share of the electrons, an exact trade the data do not see. With a
    share of 3.4e-5 (Al at 1.5e-4 of Fe on the page's spectrum 2), the length moves along it by 7e-4 in ln L
    however far the element runs within its bounds (21 in ln p), far less than its error: the length keeps the
    error of the fit with the element held, the element gets inf. So with a share of 1.5e-4 (Al at 6e-4 of Fe,
    from one of the page's starts): a move of 3.1e-3, twice the length's error from the noise alone (1.7e-3,
    a Jacobian 450 times as large, as there), but an eighteenth of it scaled by sqrt(chi2/dof), as `undetermined`
    scales it.
    Before, every component of 1e-5 or more made the length inf too. A share of 0.3 moves it by more than its
    error: inf."""
    jac = size * rotated([3.0, 2.0, 1.5, 1.0])  # T, L, Mg, Si
    jac = np.column_stack([jac, -share * jac[:, 1]])  # the element
    error, correlation = page_functions("standard_errors")["standard_errors"](fitted(jac, misfit=misfit))
    assert error[4] == np.inf and np.isnan(correlation[4]).all()
    held = np.linalg.inv(jac[:, :4].T @ jac[:, :4])  # the element held: a Jacobian of full rank
    np.testing.assert_allclose(np.delete(error, [1, 4]), np.sqrt(np.diag(held))[[0, 2, 3]], rtol=1e-6)
    if determined:
        assert error[1] == pytest.approx(np.sqrt(held[1, 1]), rel=1e-6)
        np.testing.assert_allclose(correlation[:4, :4], held / np.outer(error[:4], error[:4]), rtol=1e-6, atol=1e-9)
    else:
        assert error[1] == np.inf


BASALT = {"Si": 0.43, "Fe": 0.16, "Al": 0.15, "Ca": 0.13, "Mg": 0.08, "Na": 0.035, "K": 0.015}  # the page's


def fitted_basalt(fit, x, instrument, free, seed):
    """The page's `fit` of `free` to the page's simulated basalt (9000 K, 5e22 m^-3, 1 mm) on x, with noise of
    0.5 % of the peak drawn from `seed`, started at the truth, without a baseline: the result and sigma."""
    clean = instrument.calculate_spectrum(x, _corvane.LTEModel(BASALT, 9000.0, 5e22, 1e-3))
    sigma = np.full(x.size, 0.005 * clean.max())
    y = clean + np.random.default_rng(seed).normal(0.0, sigma)
    return fit(x, y, sigma, instrument, free, (9000.0, 5e22, 1e-3), degree=None, ratios=BASALT), sigma


def test_standard_errors_of_a_parameter_that_trades_with_one_on_a_bound_count_that_trade():
    """Parameters 0 and 1 seen almost only through their sum, parameter 1 on a bound: held there, it would
    leave parameter 0 the error of its own column (1), where the data give it that of (J^T J)^-1 (about 1e3)."""
    jac = np.zeros((3, 3))
    jac[0, :2] = [1.0, 1.0]
    jac[1, :2] = [1e-3, -1e-3]
    jac[2, 2] = 0.5
    error, correlation = page_functions("standard_errors")["standard_errors"](fitted(jac, on_bound=["p1"]))
    assert np.isnan(error[1]) and np.isnan(correlation[1]).all()
    assert error[0] == pytest.approx(np.sqrt(np.linalg.inv(jac.T @ jac)[0, 0]), rel=1e-9)
    assert error[2] == pytest.approx(2.0, rel=1e-12)


def test_the_synthetic_example_gives_na_its_error_when_k_ends_on_its_bound(demo_db):
    """The page's synthetic basalt (section 12) with the noise of seed 3: K ends on its lower bound, and Na,
    which trades with K, kept the error of a fit with K known (0.13 in ln Na, against 0.6 with K free as well).
    Against `design` at the fit's end point, which drops nothing."""
    page = page_functions("RATIOS", "BOUNDS", "fit", "standard_errors", "design")
    instrument = _corvane.GenericSpectrometer(0.0114, 0.0125)
    x = np.linspace(250.0, 450.0, 2001)
    free = ["Al", "Ca", "K", "Mg", "Na", "Si"]
    result, sigma = fitted_basalt(page["fit"], x, instrument, free, seed=3)
    assert result.on_bound == ["K"]
    error = page["standard_errors"](result)[0]
    expected = page["design"](x, sigma, free, result.plasma, instrument)[0]
    assert np.isnan(error[2])
    np.testing.assert_allclose(np.delete(error[:6], 2), np.delete(expected[:6], 2), rtol=0.02)
    assert error[4] > 0.3  # ln Na: not determined to better than a third


# --- summary -----------------------------------------------------------------------------------------------

SUMMARY = ("values", "standard_errors", "digits", "undetermined", "summary")
NAMES = ["temperature", "length", "Fe", "Mg", "Ca"]  # Fe fitted, another element held


def fit_of(jac, chi2=4.0 * 95, dof=95):
    """A result as the page's `fit` leaves it, Fe fitted at 3e-6 (the Jacobian's last column: the scale)."""
    values = {"temperature": 9600.0, "length": 3e-4, "Fe": 3e-6, "Mg": 0.0245, "Ca": 0.42}
    plasma = SimpleNamespace(electron_density=2.5e22, get_parameter=lambda name: values[name], element_ratio=values)
    x = np.r_[np.log([values[name] for name in NAMES]), 0.0]
    return SimpleNamespace(x=x, jac=jac, names=NAMES, on_bound=[], chi2=chi2, dof=dof, plasma=plasma, success=True)


def fe_weak(scale):
    """A Jacobian of 60 rows whose Fe column is `scale` times what it would be: ln Fe as certain as 1 / scale."""
    jac = 100.0 * rotated([3.0, 2.0, 1.0, 0.7, 0.4, 0.2], seed=1)
    jac[:, NAMES.index("Fe")] *= scale
    return jac


@pytest.mark.parametrize("scale", [1e-4, 1.0])
def test_summary_says_when_the_divisor_fe_is_not_determined(scale):
    """Fe fitted, with a 1-sigma of ln Fe of about 400 (scaled by chi2/dof) or about 0.04: the ratios to Fe are
    as certain as Fe, and the text says so of the first. The error, from (J^T J)^-1 times chi2/dof."""
    result = fit_of(fe_weak(scale))
    text = page_functions(*SUMMARY)["summary"](result)
    expected = np.sqrt(np.linalg.inv(result.jac.T @ result.jac)[2, 2] * result.chi2 / result.dof)
    assert "Mg/Fe 8.17e+03, Ca/Fe 1.4e+05" in text
    caveat = re.search(r"but Fe is not determined \(1-sigma of ln Fe ([^)]+)\), nor any ratio to it", text)
    assert (caveat is not None) == (expected >= 1.0), (expected, text)
    if caveat:
        assert float(caveat[1]) == pytest.approx(expected, rel=2e-3) and expected > 100.0
    assert text.endswith("chi2/dof 4")


def test_summary_says_fe_is_not_determined_along_a_direction_the_data_do_not_see():
    """Fe's column the sum of Mg's and Ca's: ln Fe trades against them unseen, its error inf."""
    jac = fe_weak(1.0)
    jac[:, 2] = jac[:, 3] + jac[:, 4]
    text = page_functions(*SUMMARY)["summary"](fit_of(jac))
    assert "but Fe is not determined (1-sigma of ln Fe inf), nor any ratio to it" in text


def test_summary_of_a_fit_with_fe_held_is_as_before():
    result = fit_of(fe_weak(1e-4)[:, [0, 1, 3, 4, 5]])
    result.names = ["temperature", "length", "Mg", "Ca"]
    result.x = np.delete(result.x, 2)
    text = page_functions(*SUMMARY)["summary"](result)
    assert text == "T 9600 K, n_e 2.50e+22 m^-3, L 0.3 mm, Mg/Fe 8.17e+03, Ca/Fe 1.4e+05, chi2/dof 4"


def test_summary_of_a_fit_whose_fe_the_window_does_not_determine(demo_db):
    """The page's fit and summary on a simulated basalt at 588-590.5 nm (Na D, where Fe has only a weak line),
    with Fe fitted: the ratios to Fe come with the caveat. Mg and Ca, without a line here, trade unseen with
    the length and n_e: neither ratio is a number."""
    page = page_functions("RATIOS", "BOUNDS", "fit", *SUMMARY)
    instrument = _corvane.GenericSpectrometer(0.02, 0.002)
    x = np.linspace(588.0, 590.5, 400)
    free = ["temperature", "electron_density", "length", "Fe", "Mg", "Ca"]
    result, _ = fitted_basalt(page["fit"], x, instrument, free, seed=2)
    assert result.on_bound == []
    text = page["summary"](result)
    unknown = r"Mg/Fe not determined \(1-sigma of ln Mg inf\), Ca/Fe not determined \(1-sigma of ln Ca inf\)"
    assert re.search(unknown + r", but Fe is not determined \(1-sigma of ln Fe [0-9.]+\), nor any ratio", text), text


def printed_row(result, lowest=None, label="fit"):
    """The columns of the page's row for `result`, by header: a ratio column for each element it freed but Fe."""
    page = page_functions("values", "standard_errors", "undetermined", "digits", "row")
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        page["row"](label, result, lowest) if lowest is not None else page["row"](label, result)
    text = out.getvalue().rstrip("\n")
    freed = [e for e in result.names if e not in ("temperature", "electron_density", "length", "Fe")]
    header = ["T/K", "n_e/m^-3", "L/mm", *[f"{e}/Fe" for e in freed], "chi2/dof", "1-sigma T", "shift nm/px", "success"]
    columns = text[28:].split(None, len(header))
    return dict(zip(header + ["flags"], columns))


def mg_weak(scale):
    """A Jacobian as fe_weak(1) whose Mg column is `scale` times as large: ln Mg as certain as 1 / scale."""
    jac = fe_weak(1.0)
    jac[:, NAMES.index("Mg")] *= scale
    return jac


@pytest.mark.parametrize(
    "jac, unknown",
    [(fe_weak(1.0), []), (fe_weak(1e-4), ["Mg/Fe"]), (mg_weak(1e-4), ["Mg/Fe"]), (mg_weak(1.0), [])],
    ids=["all determined", "Fe not determined", "Mg not determined", "Mg determined"],
)
def test_row_prints_a_ratio_the_fit_did_not_determine_as_such(jac, unknown):
    """A ratio reads n.d. where its element's or Fe's 1-sigma of ln, scaled by sqrt(chi2/dof), is 1 or more
    (before, row printed Mg/Fe 8170 of a fit whose Fe had a 1-sigma of ln Fe of about 400)."""
    columns = printed_row(fit_of(jac))
    assert columns["Mg/Fe"] == ("n.d." if unknown else "8200"), columns
    assert columns["T/K"] == "9600" and columns["L/mm"] == "0.3" and columns["flags"] == "-"


def test_summary_prints_a_ratio_the_fit_did_not_determine_as_such():
    """Mg's column 1e-4 of the others: ln Mg's scaled 1-sigma about 400, the ratio not determined; Ca/Fe is."""
    result = fit_of(mg_weak(1e-4))
    text = page_functions(*SUMMARY)["summary"](result)
    expected = np.sqrt(np.linalg.inv(result.jac.T @ result.jac)[3, 3] * result.chi2 / result.dof)
    found = re.search(r"Mg/Fe not determined \(1-sigma of ln Mg ([^)]+)\), Ca/Fe 1.4e\+05, Fe 3e-06, chi2/dof 4$", text)
    assert found is not None, text
    assert float(found[1]) == pytest.approx(expected, rel=0.05) and expected > 100.0
    assert "8.17e+03" not in text


@pytest.mark.parametrize(
    "names, text",
    [
        (["temperature", "length", "Mg", "K"], "T 9600 K, n_e 2.50e+22 m^-3, L 0.3 mm, Mg/Fe 8.17e+03, K/Fe 1.4e+05, "),
        (["temperature", "length", "K", "Na", "Si"], "L 0.3 mm, K/Fe 8.17e+03, Na/Fe 1.4e+05, Si/Fe 1.33e+05, chi2"),
        (["temperature", "length", "Fe", "Mg", "Ca"], "L 0.3 mm, Mg/Fe 8.17e+03, Ca/Fe 1.4e+05, Fe 3e-06, chi2/dof 4"),
    ],
    ids=["K", "K, Na and Si", "Fe"],
)
def test_summary_prints_every_fitted_parameter(names, text):
    """Before, summary printed the ratios of Mg, Al, Si and Ca only: K or Na free, and Fe fitted (another
    element held), were fitted and left out without a word. Every fitted element's ratio to Fe, in the order of
    free, and Fe as the model holds it where fitted."""
    values = {"temperature": 9600.0, "length": 3e-4, "Fe": 3e-6}
    values |= dict(zip([name for name in names if name not in values], [0.0245, 0.42, 0.4]))
    plasma = SimpleNamespace(electron_density=2.5e22, get_parameter=lambda name: values[name], element_ratio=values)
    jac = 100.0 * rotated([3.0, 2.0, 1.0, 0.7, 0.4, 0.2][: len(names) + 1], seed=1)
    x = np.r_[np.log([values[name] for name in names]), 0.0]
    result = SimpleNamespace(x=x, jac=jac, names=names, on_bound=[], chi2=4.0 * 95, dof=95, plasma=plasma)
    assert text in page_functions(*SUMMARY)["summary"](result)


@pytest.mark.parametrize("ratio, marked", [(30.0, True), (1.002, True), (1.0005, False), (1.0, False)])
def test_row_marks_a_fit_whose_chi2_is_above_the_lowest(ratio, marked):
    """A start that ended inside its bounds at 30 times the lowest chi2 (as (5000 K, 1e24 m^-3, 1 mm) does on
    some spectra, at 3380 K): before, row printed its numbers and a 1-sigma T of a few percent, unmarked. Within
    0.1 % of the lowest, a fit reached it and its row is a result."""
    result = fit_of(fe_weak(1.0))
    columns = printed_row(result, lowest=result.chi2 / ratio)
    if marked:
        assert columns["flags"] == f"chi2 {ratio:.2g} times the lowest", columns
        assert all(columns[h] == "-" for h in ["T/K", "n_e/m^-3", "L/mm", "Mg/Fe", "1-sigma T"]), columns
    else:
        assert columns["flags"] == "-" and columns["T/K"] == "9600", columns
    assert columns["chi2/dof"] == "4"


# --- fit -------------------------------------------------------------------------------------------------------


@pytest.fixture
def window(demo_db):
    """The page's fit, and counts of a simulated soil over 278-282 nm (a scale of 1e-9 counts per W m^-3 sr^-1 on
    a baseline of 500 counts), with their noise and an instrument."""
    page = page_functions("RATIOS", "BOUNDS", "fit")
    instrument = _corvane.GenericSpectrometer(0.0114, 0.0125)
    x = np.linspace(278.0, 282.0, 400)
    y = 500.0 + 1e-9 * instrument.calculate_spectrum(x, _corvane.LTEModel(page["RATIOS"], 9500.0, 2.5e22, 2e-4))
    return page["fit"], x, y, np.sqrt(y), instrument


# fit's warning that the window's counts, simulated without noise, do not scatter as their sigma says: the tests of
# a fit of them as they are, which would take it for an error, leave it out by its words.
NOISELESS = "ignore:fit. y's pixels scatter .* times the sigma given:UserWarning"


@pytest.mark.parametrize("free", [["Mg", "Al", "Si"], ["temperature", "electron_density", "length", "Mg"]])
def test_fit_refuses_a_start_with_temperature_and_electron_density_swapped(window, free):
    """(1e23, 1e4, 1e-3): a plasma of 1e4 electrons per m^3, which emits next to nothing; the module rightly
    computes it. The fit moved nowhere from there and reported success (ratios free), or ended in SciPy's word
    that the start lies outside its bounds (T free): the refusal names the order and units of the start. Within
    the default bounds it comes before the module sees the start, and says that T and n_e look swapped; within
    bounds wide enough to take it, the spectrum of the start is next to nothing, and the refusal says so."""
    fit, x, y, sigma, instrument = window
    outside = r"fit: the start \(1e\+23, 10000.0, 0.001\) has temperature 1e\+23, (fitted|held), outside its bounds "
    with pytest.raises(ValueError, match=outside + r"\(3000.0, 30000.0\) \(T and n_e swapped\?\): ") as error:
        fit(x, y, sigma, instrument, free, (1e23, 1e4, 1e-3))
    assert "(T in K, n_e in m^-3, length in m)" in str(error.value)
    wide = {"temperature": (3e3, 1e24), "electron_density": (1e3, 1e25), "length": (1e-7, 0.1)}
    with pytest.raises(ValueError, match=r"fit: the start \(1e\+23, 10000.0, 0.001\) emits next to nothing") as error:
        fit(x, y, sigma, instrument, free, (1e23, 1e4, 1e-3), bounds=wide)
    assert "(T in K, n_e in m^-3, length in m)" in str(error.value) and str(error.value).endswith("swapped?")


@pytest.mark.filterwarnings(NOISELESS)
@pytest.mark.parametrize("start", [(9500.0, 2.5e22, 2e-4), (3e3, 1e20, 1e-7), (3e4, 1e20, 1e-7), (3e3, 1e25, 0.1)])
def test_fit_takes_a_start_anywhere_within_its_bounds(window, start):
    """The start's spectrum is compared with counts, in other units: a start at a corner of the bounds is no
    reason to refuse. One evaluation of the fit is enough to show it."""
    fit, x, y, sigma, instrument = window
    result = fit(x, y, sigma, instrument, ["temperature", "Mg"], start, max_nfev=1)
    assert result.x.size == 2 + 1 + 4 + 2  # T, Mg, the scale, the baseline's, the axis's shift and stretch


def test_fit_refuses_a_measured_value_that_is_not_a_number_naming_the_pixel(window):
    fit, x, y, sigma, instrument = window
    y = y.copy()
    y[[37, 200]] = np.nan
    with pytest.raises(ValueError, match=rf"fit: y\[37\] \({x[37]:.4f} nm\) is nan \(2 of 400 are not finite\)"):
        fit(x, y, sigma, instrument, ["temperature", "Mg"], (9500.0, 2.5e22, 2e-4))


@pytest.mark.parametrize(
    "case, match",
    [
        (
            "angstrom",
            r"fit: the model has no line on x \(2780 to 2820; .* in nm \(x / 10 has lines: is x in Angstrom\?\)",
        ),
        ("no lines", r"fit: the model has no line on x \(700 to 701; get_lines is empty there\): .* in nm, "),
        ("n_e in cm^-3", r"fit: the start \(9500.0, 2.5e\+16, 0.0002\) has electron_density 2.5e\+16, fitted, outside"),
        ("length in mm", r"fit: the start \(9500.0, 2.5e\+22, 0.2\) has length 0.2, fitted, outside its bounds"),
        ("n_e in cm^-3, held", r"fit: the start \(9500.0, 2.5e\+16, 0.0002\) has electron_density 2.5e\+16, held, "),
        ("length in mm, held", r"fit: the start \(9500.0, 2.5e\+22, 0.2\) has length 0.2, held, outside its bounds"),
        ("zeros", r"fit: y is 0 at every pixel: there is no measured spectrum to fit"),
        ("sigma 0", r"fit: sigma\[100\] \(279.0025 nm\) is 0 \(1 of 400 are not finite and above 0\)"),
    ],
)
def test_fit_refuses_naming_the_input_at_fault(window, case, match):
    """Before: wavelengths in Angstrom, or a window without lines of the model, were told "T and n_e
    swapped?"; a start in cm^-3 or mm ended in SciPy's "Initial guess is outside of provided bounds", or ran
    unseen where held; a spectrum of zeros reported success after one evaluation; a sigma of 0 ended in
    LinAlgError ("SVD did not converge")."""
    fit, x, y, sigma, instrument = window
    free, start, ratios = ["temperature", "electron_density", "length", "Mg"], (9500.0, 2.5e22, 2e-4), {}
    if case == "angstrom":
        x = 10.0 * x
    elif case == "no lines":
        x, ratios = np.linspace(700.0, 701.0, x.size), {"ratios": {"Fe": 0.1, "Ca": 0.1, "Mg": 0.1}}
    elif case.startswith("n_e"):
        start = (9500.0, 2.5e16, 2e-4)
    elif case.startswith("length"):
        start = (9500.0, 2.5e22, 0.2)
    elif case == "zeros":
        y = np.zeros(x.size)
    elif case == "sigma 0":
        sigma = sigma.copy()
        sigma[100] = 0.0
    if case.endswith("held"):
        free = ["temperature", "Mg"]
    with pytest.raises(ValueError, match=match):
        fit(x, y, sigma, instrument, free, start, **ratios)


REFUSED = {  # a case, and the words of the refusal
    "a mask that selects nothing": r"fit: 0 of 0 pixels have a weight other than 0, no more than the 11 parameters",
    "a weight of 0 everywhere": r"fit: 0 of 400 pixels have a weight other than 0, no more than the 11 parameters",
    "NaN in weight": r"fit: weight\[5\] \(278.0501 nm\) is nan \(1 of 400 are not finite\): one, or one for each",
    "Mg not in ratios": r"fit: free names 'Mg', which the model does not have: .* of ratios \(Fe, Si, Al\)$",
    "a misspelt name": r"fit: free names 'temprature', which the model does not have: its parameters are",
    "y one short": r"fit: y is array\(.*\) \(shape \(399,\)\): a measured value, one for each of x's 400 pixels",
    "sigma one short, lists": r"fit: sigma is \[.*\] \(shape \(399,\)\): y's 1-sigma noise, .* of x's 400 pixels$",
    "weight one short": r"fit: weight is array\(.*\) \(shape \(399,\)\): one, or one for each of x's 400 pixels",
    "x descending": r"fit: x must ascend, and at pixel 1 it is 281.98997\d* nm after 282.0 nm$",
    "degree -1": r"fit: degree is -1: the baseline's degree is a whole number, 0 or more \(None: none\)$",
    "a start of two values": r"fit: start is \(9500.0, 2.5e\+22\) \(shape \(2,\)\): three values, \(T in K, n_e in",
    "nothing in free": r"fit: free names nothing to fit: its parameters are temperature, electron_density, length and",
    "a name twice in free": r"fit: free names 'Mg' more than once: name each parameter once$",
    "every element free": r"fit: free holds every element of ratios \(Fe, Si, Mg\): only their proportions count",
}


@pytest.mark.parametrize("case", REFUSED)
def test_fit_refuses_in_its_own_words_what_ended_in_another_librarys(window, case):
    """Before: IndexError (a mask that selects nothing); success after one evaluation (a weight of 0 everywhere);
    LAPACK's "DLASCL parameter number 4" on the console, then LinAlgError (NaN in weight); "'Mg' is not in list"
    (a name of free that ratios lack, or a misspelt one); the module's "Wavelength and irradiance arrays must
    have the same size" (y one pixel short); NumPy's broadcast error (sigma or weight one short), or "'list'
    object has no attribute 'shape'" (lists); "the model has no line on x (282 to 278 ...)", a wrong cause (x
    descending); NumPy's "deg must be non-negative" (degree -1); pybind11's "incompatible constructor arguments"
    (a start of two values); and silently, a fit of the scale and baseline alone (nothing in free), a direction
    no data see (a name twice, or every element's ratio free: only their proportions count)."""
    fit, x, y, sigma, instrument = window
    nan = np.ones(x.size)
    nan[5] = np.nan
    inputs = dict(x=x, y=y, sigma=sigma, instrument=instrument, start=(9500.0, 2.5e22, 2e-4))
    inputs["free"] = ["temperature", "electron_density", "length", "Mg"]
    inputs |= {
        "a mask that selects nothing": dict(x=x[x > 300.0], y=y[x > 300.0], sigma=sigma[x > 300.0]),
        "a weight of 0 everywhere": dict(weight=np.zeros(x.size)),
        "NaN in weight": dict(weight=nan),
        "Mg not in ratios": dict(ratios={"Fe": 0.04, "Si": 0.3, "Al": 0.07}),
        "a misspelt name": dict(free=["temprature", "Mg"]),
        "y one short": dict(y=y[:-1]),
        "sigma one short, lists": dict(x=x.tolist(), y=y.tolist(), sigma=sigma[:-1].tolist()),
        "weight one short": dict(weight=np.ones(x.size - 1)),
        "x descending": dict(x=x[::-1], y=y[::-1], sigma=sigma[::-1]),
        "degree -1": dict(degree=-1),
        "a start of two values": dict(start=(9500.0, 2.5e22)),
        "nothing in free": dict(free=[]),
        "a name twice in free": dict(free=["temperature", "Mg", "Mg"]),
        "every element free": dict(free=["temperature", "Fe", "Si", "Mg"], ratios={"Fe": 0.04, "Si": 0.3, "Mg": 0.01}),
    }[case]
    with pytest.raises(ValueError, match=REFUSED[case]):
        fit(**inputs)


@pytest.mark.filterwarnings(NOISELESS)
def test_fit_takes_lists_as_arrays(window):
    """x, y, sigma and weight as lists: the fit of the arrays, bit for bit (before: AttributeError)."""
    fit, x, y, sigma, instrument = window
    free, start, weight = ["temperature", "Mg"], (9000.0, 2.5e22, 2e-4), np.ones(x.size)
    arrays = fit(x, y, sigma, instrument, free, start, weight, max_nfev=3)
    lists = fit(x.tolist(), y.tolist(), sigma.tolist(), instrument, free, start, weight.tolist(), max_nfev=3)
    assert np.array_equal(lists.x, arrays.x) and lists.chi2 == arrays.chi2 and lists.nfev == arrays.nfev == 3


@pytest.mark.parametrize(
    "free", [["temperature", "electron_density", "Ca"], ["electron_density", "length", "Ca"]], ids=["L held", "T held"]
)
def test_summary_and_row_of_a_fit_that_holds_the_temperature_or_the_length(window, free):
    """They print the held value (before: KeyError 'length' or 'temperature'), and row's 1-sigma T is the
    temperature's error, or - where T is held (it read the first fitted parameter's)."""
    fit, x, y, sigma, instrument = window
    y = y + np.random.default_rng(4).normal(0.0, sigma)
    result = fit(x, y, sigma, instrument, free, (9500.0, 2.5e22, 2e-4))
    assert result.on_bound == []
    page = page_functions(*SUMMARY)
    text, columns = page["summary"](result), printed_row(result)
    if "temperature" in free:  # the length held at 0.2 mm
        assert re.match(r"T 9[45]\d0 K, n_e 2.\d\de\+22 m\^-3, L 0.2 mm, Ca/Fe ", text), text
        error = page["standard_errors"](result)[0][0]
        assert (columns["L/mm"], columns["1-sigma T"]) == ("0.2", f"{error:.2%}"), columns
    else:  # the temperature held at 9500 K
        assert re.match(r"T 9500 K, n_e 2.\d\de\+22 m\^-3, L ", text), text
        assert (columns["T/K"], columns["1-sigma T"]) == ("9500", "-"), columns


@pytest.mark.parametrize("value", [0.0, -3.0])
def test_noise_gives_a_count_of_zero_or_below_outside_quiet_a_finite_sigma(value):
    """A dark pixel (0) or a count less a pedestal (below 0): sigma sqrt(g y) was 0 or NaN, and the fit then ended
    in LinAlgError with LAPACK's complaint on the console; then refused, naming the pixel. Outside quiet it does not
    move g: the same g as without it, and sigma the same at every other pixel, finite and above 0 at it."""
    noise = page_functions("noise")["noise"]
    counts = 1000.0 + np.random.default_rng(0).normal(0.0, 30.0, (300, 2))
    raw_sigma, raw_g = noise(counts, np.arange(300) < 100)
    counts[120, 1] = value
    sigma, g = noise(counts, np.arange(300) < 100)
    assert g == raw_g and g == pytest.approx(0.9, rel=0.3)
    assert sigma.shape == counts.shape and np.isfinite(sigma[120, 1]) and sigma[120, 1] > 0.0
    others = np.ones(counts.shape, dtype=bool)
    others[120, 1] = False
    assert np.array_equal(sigma[others], raw_sigma[others])


# --- unknown_lines -----------------------------------------------------------------------------------------


def gaussian(pixel, centre, height, fwhm=4.0):
    return height * np.exp(-4.0 * np.log(2.0) * ((pixel - centre) / fwhm) ** 2)


def test_unknown_lines_never_mask_the_core_of_a_line_of_the_model():
    """The model shows a line at pixel 200 at 33 counts where the data have 110 (an excess of 77, more than
    twice what the model shows): the line is the model's own, predicted too weak, and its core must stay in
    the fit. A peak at pixel 100 where the model shows nothing is a line the database lacks: masked."""
    unknown_lines = page_functions("unknown_lines")["unknown_lines"]
    pixel = np.arange(400.0)
    lines = gaussian(pixel, 200.0, 33.0)
    y = 1000.0 + gaussian(pixel, 200.0, 110.0) + gaussian(pixel, 100.0, 50.0)
    result = SimpleNamespace(lines=lines, baseline=np.full(pixel.size, 1000.0))
    width = 4.0  # the instrument's FWHM in pixels
    weight = unknown_lines(pixel, y, np.ones(pixel.size), result, width)
    assert np.all(weight[196:205] == 1.0), "the core of the model's line is masked"
    assert np.all(weight[95:106] == 0.0), "the line the model lacks is not masked"


def test_unknown_lines_leave_a_line_the_model_shows_half_as_strong():
    """A residual peak beside a line of the model at least half as prominent is that line fitted badly:
    nothing around it is masked, wings included."""
    unknown_lines = page_functions("unknown_lines")["unknown_lines"]
    pixel = np.arange(400.0)
    result = SimpleNamespace(lines=gaussian(pixel, 200.0, 60.0), baseline=np.zeros(pixel.size))
    y = gaussian(pixel, 200.0, 160.0)  # an excess of 100: the model's 60 is more than half of it
    assert np.all(unknown_lines(pixel, y, np.ones(pixel.size), result, 4.0) == 1.0)


# --- the number of spectra -----------------------------------------------------------------------------------

# The page's blocks up to its table of choices (section 12), with a fourth spectrum, the third with noise of its own
# (a copy would be refused: its differences hold no noise), added to both files' counts after the first block reads
# them.
FOUR_SPECTRA = r"""
import contextlib, io, json, os
import numpy as np
from test_docs import ROOT, python_blocks

os.chdir(ROOT)
page = {}
printed = io.StringIO()
with contextlib.redirect_stdout(printed):
    for k, (_, code, _) in enumerate(python_blocks("docs/fitting-a-measured-spectrum.md")):
        exec(code, page)
        if k == 0:
            rng = np.random.default_rng(4)
            for name in ("counts", "counts_v"):
                third = page[name][:, 2]
                page[name] = np.column_stack([page[name], third + rng.normal(0.0, np.sqrt(0.1 * third))])
        if "SI_WINDOW =" in code:  # the table of choices
            break
trusted = [page["values"](result)["temperature"] for result in page["trusted"]]
print(json.dumps({
    "thin": page["thin"].tolist(), "trusted": trusted, "temperatures": len(page["T"]),
    "widths_v": len(page["widths_v"]), "si_288": len(page["si_288"]),
    "printed": [line for line in printed.getvalue().splitlines() if line.startswith("spectrum 3")],
}))
"""


@pytest.mark.slow
@pytest.mark.long(20)
def test_the_page_takes_the_number_of_spectra_from_the_files():
    """Every step that runs over the spectra runs over all four, and the fourth, the third with noise of its own,
    gives a temperature near the third's."""
    found = run_script(FOUR_SPECTRA, timeout=600.0)
    thin = np.array(found["thin"])
    assert thin.shape[0] == 4 and np.isfinite(thin).all()
    assert len(found["trusted"]) == 4 and abs(found["trusted"][3] - found["trusted"][2]) < 100.0, found["trusted"]
    assert found["temperatures"] == 4 * 3 and found["widths_v"] == 4 and found["si_288"] == 4
    assert len(found["printed"]) == 4, found["printed"]  # the thin-line table, the held fits, their comparison with
    # the Saha-Boltzmann temperature (section 10), the table of choices


# The page run on files of one spectrum each (the spectrum given as JSON, in both files), written in a scratch folder
# as the page's files are, with a header: every block to the end, on noise's own reading of one spectrum; then its
# blocks up to section 12's simulated rock (which holds no measured spectrum) again, with noise's g replaced by what
# the three spectra read together, so that the two runs differ in g alone. Every fit the page makes is recorded, in
# order: its numbers, its scaled and unscaled errors, chi2/dof, what ended on a bound, whether its window is the
# violet one, and whether it reached the lowest chi2 of its starts (section 12).
ONE_SPECTRUM = r"""
import contextlib, io, json, os, sys, tempfile
import numpy as np
import corvane_measured
from test_docs import ROOT, python_blocks

os.chdir(ROOT)
k = json.loads(sys.argv[1])
scratch = tempfile.mkdtemp()
files = {}
for name in ("soil_spectra_249-291nm.csv", "soil_spectra_385-400nm.csv"):
    with open(os.path.join("demo/measured", name), encoding="utf-8") as f:
        lines = [line.rstrip("\n").split(",") for line in f]
    files[name] = os.path.join(scratch, name)
    with open(files[name], "w", encoding="utf-8") as f:
        f.writelines(",".join([row[0], row[1 + k]]) + "\n" for row in lines)


def run(three_g):
    page, printed, fits = {}, io.StringIO(), []

    def fit(*args, **options):
        fits.append((starts, float(np.asarray(args[0])[0]) > 350.0, corvane_measured.fit(*args, **options)))
        return fits[-1][2]

    with contextlib.redirect_stdout(printed):
        for _, code, _ in python_blocks("docs/fitting-a-measured-spectrum.md"):
            if three_g and "basalt =" in code:  # section 12's simulated rock
                break
            for name, path in files.items():
                code = code.replace("demo/measured/" + name, path)
            starts = "STARTS =" in code  # section 12's fits from several starts
            exec(code, page)
            page["fit"] = fit  # from the block that imports it on
            if three_g and "sigmas, g = noise(" in code:
                def noise(counts, quiet, width=4):
                    return np.sqrt(three[len(counts)] * np.asarray(counts)), three[len(counts)]

                page["noise"] = noise
                page["sigmas"], page["g"] = noise(page["counts"], page["QUIET"])
                page["y"], page["sigma"] = page["counts"][:, 0], page["sigmas"][:, 0]
    return page, printed.getvalue(), [recorded(page, *f) for f in fits]


def recorded(page, starts, violet, result):
    errors = page["standard_errors"](result)[0][: len(result.names)]
    values = page["values"](result) | {"electron_density": result.plasma.electron_density}
    values |= {e: values[e] / result.plasma.get_parameter("Fe") for e in ("Mg", "Al", "Si", "Ca") if e in values}
    return {
        "values": values, "scaled": dict(zip(result.names, errors * np.sqrt(result.chi2 / result.dof))),
        "unscaled": dict(zip(result.names, errors)), "chi2": result.chi2 / result.dof, "starts": starts,
        "on_bound": list(result.on_bound), "violet": violet,
    }


own, printed, own_fits = run(False)
three = {}
for path, quiet in [("soil_spectra_249-291nm.csv", "QUIET"), ("soil_spectra_385-400nm.csv", "QUIET_V")]:
    with contextlib.redirect_stdout(io.StringIO()):
        air, counts = own["ascending"](*own["read"](os.path.join("demo/measured", path)))
    three[len(counts)] = own["noise"](counts, own[quiet])[1]
alike, _, alike_fits = run(True)
print(json.dumps({
    "notes": [line for line in printed.splitlines() if line.startswith("noise: one spectrum")],
    "last": printed.splitlines()[-1], "g": [own["g"], own["g_v"]],
    "three": [three[len(own["counts"])], three[len(own["counts_v"])]],
    "instrument": [[ran["median"], *map(float, ran["alone"][ran["median"]]), ran["median_v"],
                    *map(float, ran["alone_v"][ran["median_v"]])] for ran in (own, alike)],
    "fwhm": [[own["voigt_fwhm"](*own["alone"][own["median"]]), own["voigt_fwhm"](*own["alone_v"][own["median_v"]])],
             json.loads(sys.argv[2])],
    "held": [own["HELD"], alike["HELD"]], "limit": float(own["thin"].max()),
    "fits": [own_fits, alike_fits],
}, default=float))
"""


# The FWHM of the page's instruments (sections 6 and 9) on the three spectra together: the page to its instrument of
# the violet stretch, run once for the cases of each spectrum alone.
TOGETHER = r"""
import contextlib, io, json, os
from test_docs import ROOT, python_blocks

os.chdir(ROOT)
together = {}
with contextlib.redirect_stdout(io.StringIO()):
    for _, code, _ in python_blocks("docs/fitting-a-measured-spectrum.md"):
        if "SI_390 =" in code:
            break
        exec(code, together)
fwhm = together["voigt_fwhm"]
print(json.dumps([fwhm(*together["alone"][together["median"]]), fwhm(*together["alone_v"][together["median_v"]])]))
"""


def results(fits):
    """Each fit as the page quotes it or not: not where it ends on a bound, nor where it is one of section 12's
    starts whose chi2 lies more than 0.1 % above the lowest of its five."""
    quoted, k = [], 0
    while k < len(fits):
        group = fits[k : k + 5] if fits[k]["starts"] else fits[k : k + 1]
        lowest = min(f["chi2"] for f in group)
        quoted += [not f["on_bound"] and f["chi2"] <= lowest * 1.001 for f in group]
        k += len(group)
    return quoted


def table_row(page, label):
    """The cells of the page's row that starts with `label`, in its table of what one spectrum moves."""
    rows = [line for line in page.splitlines() if line.startswith(f"| {label} |")]
    assert len(rows) == 1, (label, rows)
    return [cell.strip() for cell in rows[0].strip("|").split("|")]


@pytest.mark.slow
@pytest.mark.long(40)
@pytest.mark.parametrize("k", [0, 1, 2])
def test_the_page_runs_on_files_of_one_spectrum_and_what_it_says_of_them_holds(k, tmp_path_factory):
    """Before, noise refused one spectrum and a user with one spectrum of a sample stopped at section 5. Now the
    page runs to its end on files of one spectrum, noise says each time that it read one spectrum pixel by pixel,
    and what the page says such a noise tells holds on each of its spectra alone, against the same run with the g
    the three spectra read together, for every fit of sections 8 to 12 that the page would quote (section 11's
    with n_e held among them: before, the page said so of sections 8 and 10 only, and of spectrum 0 section 11's
    fit moves T 0.87 % and chi2/dof 3.40 times, past what it said). And the instrument, the thin line's limit and
    the fits that one spectrum gives are those the page's table states."""
    together = once(
        tmp_path_factory,
        "page-instruments",
        lambda: run_script(TOGETHER, timeout=600.0, **FIXED_KERNELS, **BLAS_THREADS),
    )
    found = run_script(
        ONE_SPECTRUM, args=[json.dumps(k), json.dumps(together)], timeout=900.0, **FIXED_KERNELS, **BLAS_THREADS
    )
    assert len(found["notes"]) >= 2 and found["last"].startswith("with Na and K guessed twice as high"), found
    assert all(0.3 < g / three < 0.6 for g, three in zip(found["g"], found["three"])), found["g"]
    instrument, held = found["instrument"], found["held"]
    assert instrument[0] == instrument[1] and held[0] == pytest.approx(held[1], rel=1e-12)
    own, alike = found["fits"]
    quoted = [a and b for a, b in zip(results(own), results(alike))]
    assert sum(quoted) >= 18, quoted  # of the 21 fits before the simulated rock
    for fit, (own_fit, alike_fit) in enumerate(zip(own, alike)):
        if not quoted[fit]:
            continue
        where = (fit, own_fit["values"]["temperature"], alike_fit["values"]["temperature"])
        names = own_fit["scaled"]
        moved = {n: abs(np.log(own_fit["values"][n] / alike_fit["values"][n])) for n in names}
        # 0.009 in the violet before the axis's columns were drawn either side: section 11's held fit of spectrum 0
        # moves 1.3 %, all of it the mask's (its own sigma with the mask of the three's g ends where the three's does)
        assert moved["temperature"] < (0.015 if own_fit["violet"] else 0.003), where
        assert moved.get("electron_density", 0.0) < 0.09, where  # 0.065 before the axis's shift and stretch
        determined = [n for n in names if own_fit["scaled"][n] < 1.0 and alike_fit["scaled"][n] < 1.0]
        for n in determined:
            scaled, unscaled = (own_fit[e][n] / alike_fit[e][n] for e in ("scaled", "unscaled"))
            if n != "temperature" and n != "electron_density":  # the length, the ratios
                assert moved[n] < alike_fit["scaled"][n], (where, n, moved[n])
            if n == "length":  # trades with an Al the fit does not determine
                assert 0.2 < scaled < 9.0, (where, scaled)  # 4.5 before the axis's shift and stretch
            else:
                # 0.2 and 0.54 before: that same fit, its mask moved by 31 pixels, reads Si 0.533
                assert abs(scaled - 1.0) < 0.25 and 0.5 < unscaled < 0.8, (where, n, scaled, unscaled)
        assert 1.65 < own_fit["chi2"] / alike_fit["chi2"] < 3.5, (where, own_fit["chi2"] / alike_fit["chi2"])
    with open(os.path.join(ROOT, PAGE), encoding="utf-8") as f:
        page = f.read()
    with open(os.path.join(ROOT, EXPLAINED), encoding="utf-8") as f:
        explained = f.read()  # its table of what one spectrum moves, and what it says of section 11's fit
    name, sigma, gamma, name_v, sigma_v, gamma_v = instrument[0]
    first, trusted = own[0]["values"], own[2]["values"]  # sections 8 and 10
    assert table_row(explained, f"spectrum {k}") == [
        f"spectrum {k}",
        f"{name}: {sigma:.4f}, {gamma:.4f}",
        f"{name_v}: {sigma_v:.4f}, {gamma_v:.4f}",
        f"{found['limit']:.1e}",
        f"{round(first['temperature'], -1):.0f} K, {first['electron_density']:.1e}",
        f"{round(trusted['temperature'], -1):.0f} K",
    ]
    (fwhm, fwhm_v), (three, three_v) = found["fwhm"]  # the instrument's FWHM, alone and from the three
    assert abs(fwhm / three - 1.0) < 0.01 and abs(fwhm_v / three_v - 1.0) < 0.01, found["fwhm"]
    limit = float(re.search(r"largest (\d\.\de\+\d+);", page)[1])  # the page's, of the three spectra (section 9)
    cooler = 1.0 - trusted["temperature"] / float(re.search(rf"spectrum {k}: T (\d+) K", page)[1])  # section 10
    assert 0.04 < cooler < 0.055 if found["limit"] < 0.6 * limit else abs(cooler) < 0.005, cooler
    if k == 0:  # the page's first fit is of spectrum 0, as here: only the instrument differs
        temperature, density = re.search(r"\nT (\d+) K, n_e (\S+) m\^-3", page).groups()  # section 8's
        hotter = first["temperature"] / float(temperature) - 1.0
        assert 0.035 < hotter < 0.045 and round(first["electron_density"] / float(density), 1) == 1.6, first
        text = " ".join(explained.split())
        held_v = [f for f in own if f["violet"]][2]["values"]["temperature"]  # section 11's third: n_e held
        # against 9500 before the axis's columns were drawn either side: the guide's section 11 prints 9530 now
        assert f"section 11's fit with n_e held ends at {round(held_v, -1):.0f} K, against 9530" in text


# Spectrum 2 of the page fitted as in section 10, with n_e held at HELD and Al started at 1e-5: Al runs to 7e-4 of
# Fe, where its lines fall below the accuracy cut and its column is the length's times minus its share of the
# electrons. Then the length held at half and twice its value, the rest fitted again. The page's blocks up to that
# of section 10's fits, and the definitions of section 12's.
HELD_AT_THE_LIMITS_MIDDLE = r"""
import contextlib, io, json, os
import numpy as np
from test_docs import ROOT, python_blocks

os.chdir(ROOT)
page = {}
with contextlib.redirect_stdout(io.StringIO()):
    for _, code, _ in python_blocks("docs/fitting-a-measured-spectrum.md"):
        if "SI_WINDOW =" in code:  # the table of choices: its helpers only, not its fits
            exec("from corvane_measured import digits, row", page)
            break
        exec(code, page)
    fit, x, weight, counts, wl = page["fit"], page["x"], page["weight"], page["counts"], page["wl"]
    sigma, _ = page["noise"](counts, (wl > 289.0) & (wl < 290.0))
    y, sigma = counts[page["WINDOW"], 2], sigma[page["WINDOW"], 2]
    low = page["RATIOS"] | {"Al": 1e-5}  # Al started low: it ends below the accuracy cut
    result = fit(x, y, sigma, page["instrument"], page["HELD_FREE"], (1e4, page["HELD"], 1e-3), weight, ratios=low)
    table = io.StringIO()
    with contextlib.redirect_stdout(table):
        page["row"]("spectrum 2", result)
    scaled = page["standard_errors"](result)[0] * np.sqrt(result.chi2 / result.dof)
    _, s, vt = np.linalg.svd(result.jac, full_matrices=False)
    p = page["values"](result)
    rise = []
    for factor in (0.5, 2.0):
        start = (p["temperature"], page["HELD"], factor * p["length"])
        held = fit(x, y, sigma, page["instrument"], ["temperature", "Mg", "Al", "Si"], start, weight, ratios=low)
        rise.append((held.chi2 - result.chi2) / (result.chi2 / result.dof))
print(json.dumps({
    "summary": page["summary"](result), "row": table.getvalue().split()[2:], "names": result.names,
    "scaled": scaled[: len(result.names)].tolist(), "smallest": s[-1] / s[0], "length": vt[-1][1], "rise": rise,
    "al": p["Al"] / result.plasma.get_parameter("Fe"),
}))
"""


@pytest.mark.slow
@pytest.mark.long(25)
def test_a_length_the_data_determine_is_not_undetermined_for_an_element_they_do_not():
    """Before, standard_errors gave the length inf for its component along Al's direction (3.4e-5 then; 1.6e-4
    here), and summary printed "L not determined (1-sigma of ln L inf)", row "n.d.". Its scaled error over the
    directions the data see is 0.066 in ln L; independently, held at half and twice its value with the rest fitted
    again, chi2 rises by 75 and 25 times chi2/dof: far more than 9 (3 sigma), so the data determine it to better
    than ln 2 / 3."""
    found = run_script(HELD_AT_THE_LIMITS_MIDDLE, timeout=600.0, **FIXED_KERNELS)
    scaled = dict(zip(found["names"], found["scaled"]))
    assert found["al"] < 1e-3 and found["smallest"] < 1e-15 and scaled["Al"] == np.inf  # Al: a direction not seen
    assert 1e-5 <= abs(found["length"]) < 1e-3  # the length's part of it
    assert min(found["rise"]) > 9.0, found["rise"]
    assert scaled["length"] == pytest.approx(0.066, abs=0.001) and scaled["length"] < np.log(2.0) / 3.0
    assert ", L 0.26 mm, " in found["summary"] and "Al/Fe not determined (1-sigma of ln Al inf)" in found["summary"]
    assert found["row"][:4] == ["9740", "2.5e+22", "0.26", "0.21"] and found["row"][4] == "n.d.", found["row"]
