"""The helpers of the guide to a measured spectrum (docs/fitting-a-measured-spectrum.md), as the page writes
them: each test takes the definitions from the page's python blocks, so that it tests the page's code, not a
copy. The docs test runs the page on its own data; these run the helpers on the cases where a helper can
report a confident number that it should not: a direction the data do not see, a line of the model that the
first fit predicts too weak, lines of two pixels whose shape the pixels cannot show, and another number of
spectra than the files hold."""

import ast
import contextlib
import io
from types import SimpleNamespace

import numpy as np
import pytest
from scipy.special import voigt_profile

from fresh_interpreter import run_script
from test_docs import python_blocks

PAGE = "docs/fitting-a-measured-spectrum.md"


def page_functions(*names):
    """A namespace with the page's imports and its definitions of the functions `names`, run as the page
    writes them."""
    namespace = {}
    for _, code, _ in python_blocks(PAGE):
        for node in ast.parse(code).body:
            wanted = isinstance(node, ast.FunctionDef) and node.name in names
            if wanted or isinstance(node, (ast.Import, ast.ImportFrom)):
                exec(compile(ast.Module(body=[node], type_ignores=[]), PAGE, "exec"), namespace)
    missing = [name for name in names if name not in namespace]
    assert not missing, f"{PAGE} defines no {missing}"
    return namespace


# --- standard_errors ---------------------------------------------------------------------------------------


def fitted(jac, on_bound=()):
    """A least_squares result as the page's `fit` leaves it: every column a plasma parameter, none at a bound
    unless named."""
    names = [f"p{i}" for i in range(jac.shape[1])]
    return SimpleNamespace(x=np.zeros(jac.shape[1]), jac=jac, names=names, on_bound=list(on_bound))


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


# --- voigt_lines and isolated --------------------------------------------------------------------------------

PIXEL = 0.085  # nm: a coarse spectrometer's pixel
WL = np.arange(300.0, 320.0, PIXEL)
CENTRES = {f"line {k}": centre for k, centre in enumerate([302.013, 304.51, 307.037, 309.6, 312.08, 314.55])}


def recorded(sigma, gamma=0.0):
    """Voigt lines (sigma, gamma in nm) as pixels of 0.085 nm record them, each pixel the mean of the profile
    over its width, on a baseline of 1000 counts: what a spectrometer with a CCD records, noise left out."""
    sub = (np.arange(20) + 0.5) / 20 - 0.5  # 20 points across each pixel
    y = np.full(WL.size, 1000.0)
    for centre in CENTRES.values():
        y += 300.0 * voigt_profile(WL[:, None] + sub * PIXEL - centre, sigma, gamma).mean(axis=1)
    return y


GAUSSIAN_017 = 0.17 / (2.0 * np.sqrt(2.0 * np.log(2.0)))  # the sigma of a Gaussian of 0.17 nm FWHM


def test_voigt_lines_name_a_width_that_ends_on_its_bound():
    """Lines of 0.17 nm (two pixels of 0.085 nm), Gaussian: a pixel's mean over a Gaussian is flatter than a
    Voigt profile sampled at its centre, and the fit sends gamma to its lower bound. The helper must say so,
    as `fit` does. Held at 0, nothing is on a bound, and the FWHM is the lines' own widened by the pixel."""
    helpers = page_functions("voigt_fwhm", "voigt_lines")
    voigt_lines, voigt_fwhm = helpers["voigt_lines"], helpers["voigt_fwhm"]
    y = recorded(GAUSSIAN_017)
    for centre in CENTRES.values():
        sigma, gamma, _, _, on_bound = voigt_lines(WL, y, [centre])
        assert on_bound == ["gamma"], f"{centre} nm: sigma {sigma:.4f} nm, gamma {gamma:.5f} nm, {on_bound}"
        sigma, gamma, _, _, on_bound = voigt_lines(WL, y, [centre], gamma=0.0)
        widened = np.sqrt(0.17**2 + 8.0 * np.log(2.0) * PIXEL**2 / 12.0)  # the pixel adds its width^2 / 12
        assert on_bound == [] and voigt_fwhm(sigma, gamma) == pytest.approx(widened, rel=0.01)


def test_isolated_passes_no_line_with_a_width_on_its_bound_and_every_line_with_that_width_held():
    helpers = page_functions("voigt_fwhm", "voigt_lines", "isolated")
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        free = helpers["isolated"](WL, recorded(GAUSSIAN_017), CENTRES)
        held = helpers["isolated"](WL, recorded(GAUSSIAN_017), CENTRES, gamma=0.0)
    assert free == {}
    assert printed.getvalue().count("gamma on its bound") == len(CENTRES), printed.getvalue()
    assert sorted(held) == sorted(CENTRES)


def test_isolated_passes_lines_whose_shape_the_pixels_show():
    """Voigt lines of six pixels, half Gaussian, half Lorentzian: both widths determined, every line alone."""
    helpers = page_functions("voigt_fwhm", "voigt_lines", "isolated")
    with contextlib.redirect_stdout(io.StringIO()):
        alone = helpers["isolated"](WL, recorded(0.12, 0.12), CENTRES)
    assert sorted(alone) == sorted(CENTRES)
    for sigma, gamma in alone.values():
        assert sigma == pytest.approx(0.12, rel=0.1) and gamma == pytest.approx(0.12, rel=0.1)


# --- the number of spectra -----------------------------------------------------------------------------------

# The page's blocks up to its table of choices (section 12), with a fourth spectrum, a copy of the third,
# added to both files' counts after the first block reads them.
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
            page["counts"] = np.column_stack([page["counts"], page["counts"][:, 2]])
            page["counts_v"] = np.column_stack([page["counts_v"], page["counts_v"][:, 2]])
        if "def row(" in code:
            break
trusted = [page["values"](result)["temperature"] for result in page["trusted"]]
print(json.dumps({
    "thin": page["thin"].tolist(), "trusted": trusted, "temperatures": len(page["T"]),
    "widths_v": len(page["widths_v"]), "si_288": len(page["si_288"]),
    "printed": [line for line in printed.getvalue().splitlines() if line.startswith("spectrum 3")],
}))
"""


@pytest.mark.slow
def test_the_page_takes_the_number_of_spectra_from_the_files():
    """Every step that runs over the spectra runs over all four, and the fourth, a copy of the third, gives
    what the third gives."""
    found = run_script(FOUR_SPECTRA, timeout=600.0)
    thin = np.array(found["thin"])
    assert thin.shape[0] == 4 and np.array_equal(thin[3], thin[2])
    assert len(found["trusted"]) == 4 and found["trusted"][3] == found["trusted"][2]
    assert found["temperatures"] == 4 * 3 and found["widths_v"] == 4 and found["si_288"] == 4
    assert len(found["printed"]) == 3, found["printed"]  # the thin-line table, the held fits, the table of choices
