"""get_aki_gradient and spectrum_vjp_aki from Python, for the twenty (model,
instrument) pairs: the gradient is the product with dL/dy, both match central
differences of compute_loss in single A_ki, and the contract Python sees.

Oracle.  As in the Jacobian tests, a loss linear in the spectrum exposes dL/dy:
L1Loss under OptimizedScaleNorm with measured values -m sigma (sigma_i = -1 or
+1) and a scale factor c large enough that every normalised value y_i / (c m)
lies in [0, 0.5], so compute_loss = n + sigma . y / (c m) and dL/dy = sigma / (c m).
Differences move one line's A_ki through set_aki_multipliers at accuracy 0 with
parameter-free fine grids (fine_samples_per_fwhm small: the fine step is the
output spacing), so no decision flips and the grid stays put; the derivatives
hold every decision fixed.  At the default accuracy they would not match: the
cut-off follows the strongest line's A_ki.
"""

import numpy as np
import pytest

import _corvane as c
import dbfixture
from cases import INSTRUMENTS, MODELS, RATIOS, linear_probe, make_instrument, make_model

WL = np.linspace(462.0, 478.0, 321)  # across the ChemCam VIO/VISNIR gap; some lines lie off it


@pytest.fixture(scope="module")
def aki_db_dir(tmp_path_factory):
    """Ca and Na lines between 460 and 480 nm, and Mg with levels but no lines."""
    lines, ions, levels = dbfixture.make_tables(wl_min=460.0, wl_max=480.0, lines_per_ion=6)
    _, mg_ions, mg_levels = dbfixture.make_tables(elements=("Mg",), line_stages=0)
    return dbfixture.write_tables(tmp_path_factory.mktemp("akidb"), lines, ions + mg_ions, levels + mg_levels)


@pytest.fixture
def aki_db(aki_db_dir, fixed_decisions):
    """aki_db_dir's database, loaded under fixed_decisions."""
    return dbfixture.use_database(aki_db_dir)


def line_order():
    """(ion, index within the ion) of every line of Ca and Na, in line order:
    elements by symbol, stages from the neutral one up, lines in file order."""
    values = c.get_aki_values()
    ions = sorted(
        (ion for ion in values if ion.split()[0] in RATIOS),
        key=lambda ion: (ion.split()[0], dbfixture.ROMAN.index(ion.split()[1])),
    )
    return [(ion, j) for ion in ions for j in range(len(values[ion]))]


def probe(model_kind, inst_kind, sigma):
    """The linear probe on this module's grid, and its dL/dy."""
    e, cm = linear_probe(model_kind, inst_kind, sigma, WL)
    return e, sigma / cm


SIGMA = np.where(np.random.default_rng(5).random(WL.size) < 0.5, -1.0, 1.0)


def fine_grids(e):
    """The model's fine grids over the output grid and over each ChemCam detector's part of it."""
    model = e.plasma_model
    return [model.build_fine_wavelength_grid(WL)] + [
        model.build_fine_wavelength_grid(WL[(WL >= lo) & (WL <= hi)]) for lo, hi in ((382.1, 469.3), (474.0, 906.5))
    ]


@pytest.mark.parametrize("inst_kind", INSTRUMENTS)
@pytest.mark.parametrize("model_kind", MODELS)
def test_gradient_is_the_product_with_the_loss_adjoint(aki_db, model_kind, inst_kind):
    e, dL_dy = probe(model_kind, inst_kind, SIGMA)
    g = c.get_aki_gradient(e)
    assert g.dtype == np.float64 and g.shape == (len(line_order()),)
    assert np.count_nonzero(g) > g.size // 2
    np.testing.assert_allclose(c.spectrum_vjp_aki(e, dL_dy), g, rtol=0.0, atol=1e-13 * np.abs(g).max())


@pytest.mark.parametrize("inst_kind", INSTRUMENTS)
@pytest.mark.parametrize("model_kind", MODELS)
def test_single_line_central_differences(aki_db, model_kind, inst_kind):
    """Each line's A_ki moved by +-1e-4 of itself: the loss of the linear probe
    and an L2 loss under MaxNorm against a spectrum of another temperature.  A
    line whose gradient is exactly 0 (off the grid or after its group's end,
    and for ChemCam in no detector's fine grid) leaves the loss unchanged bit
    for bit."""
    probe_e, _ = probe(model_kind, inst_kind, SIGMA)
    other = make_instrument(inst_kind).calculate_spectrum(WL, make_model(model_kind, scale=1.04))
    l2 = c.Experiment(c.L2Loss, make_model(model_kind), make_instrument(inst_kind), c.Spectrum(WL, other))
    slots = line_order()
    base = c.get_aki_values()
    delta = 1e-4
    for name, e in (("probe", probe_e), ("l2", l2)):
        g = c.get_aki_gradient(e)
        grids = fine_grids(e)
        scale = np.abs(g * [base[ion][j] for ion, j in slots]).max()  # dL/dlog A of the strongest line
        silent = 0
        for k, (ion, j) in enumerate(slots):
            losses, moved = [], []
            for f in (1.0 + delta, 1.0 - delta):
                factors = np.ones(len(base[ion]))
                factors[j] = f
                c.set_aki_multipliers({ion: factors})
                moved.append(c.get_aki_values()[ion][j])
                losses.append(c.compute_loss(e))
                for before, now in zip(grids, fine_grids(e)):
                    assert np.array_equal(before, now), (name, ion, j)
                c.reset_aki()
            fd = (losses[0] - losses[1]) / (moved[0] - moved[1])
            if g[k] == 0.0:
                assert losses[0] == losses[1], (name, ion, j)
                silent += 1
                continue
            # Truncation O(delta^2) (the transfer and MaxNorm bend the loss) and
            # the rounding of a loss near n over a step of 2e-4 A: the worst
            # observed is about 8e-8 of the scale.
            assert abs(g[k] - fd) * base[ion][j] <= 1e-6 * scale, (name, ion, j)
        assert 0 < silent < len(slots) // 2
    assert c.get_aki_values() == base


@pytest.mark.parametrize("inst_kind", INSTRUMENTS)
@pytest.mark.parametrize("model_kind", MODELS)
def test_all_zero_adjoint_gives_zeros(aki_db, model_kind, inst_kind):
    e = c.Experiment(c.L2Loss, make_model(model_kind), make_instrument(inst_kind), c.Spectrum(WL, np.ones(WL.size)))
    r = c.spectrum_vjp_aki(e, np.zeros(WL.size))
    assert r.shape == (len(line_order()),) and np.all(r == 0.0)


def test_adjoint_length_is_checked_after_the_block(aki_db):
    spec = c.Spectrum(WL, np.ones(WL.size))
    text = "spectrum_vjp_aki: adjoint length ({}) must equal n_out (321)"
    for ratios in (RATIOS, {"Mg": 1.0}):  # Mg has no lines: n_aki = 0
        e = c.Experiment(c.L2Loss, c.LTEModel(ratios, 9000.0, 1e23, 1e-3), make_instrument("chemcam"), spec)
        for m in (WL.size - 1, WL.size + 1, 0):
            with pytest.raises(RuntimeError) as err:
                c.spectrum_vjp_aki(e, np.ones(m))
            assert str(err.value) == text.format(m)
    for result in (c.get_aki_gradient(e), c.spectrum_vjp_aki(e, np.ones(WL.size))):
        assert result.dtype == np.float64 and result.shape == (0,)
    # The block's own errors come before the length check.
    e = c.Experiment(c.WeightedL2Loss, make_model("lte"), make_instrument("generic"), spec)
    e.loss_weights = np.ones(3)
    with pytest.raises(RuntimeError) as loss_err:
        c.compute_loss(e)
    for name, call in (
        ("get_aki_gradient", lambda: c.get_aki_gradient(e)),
        ("spectrum_vjp_aki", lambda: c.spectrum_vjp_aki(e, np.ones(2))),
    ):
        with pytest.raises(RuntimeError) as err:
            call()
        assert str(err.value) == str(loss_err.value).replace("compute_loss: ", f"{name}: ")
    e = c.Experiment(c.L2Loss, c.LTEModel({"Fe": 1.0}, 9000.0, 1e23, 1e-3), make_instrument("generic"), spec)
    for call, who in (
        (lambda: c.get_aki_gradient(e), "get_aki_gradient"),
        (lambda: c.spectrum_vjp_aki(e, np.ones(2)), "spectrum_vjp_aki"),
    ):
        with pytest.raises(IndexError, match=rf"^{who}: element 'Fe' has no ionisation energy or levels for Fe I, "):
            call()


def test_adjoint_conversion_and_result_contract(aki_db):
    """Any array-like NumPy makes one-dimensional (or a column) is copied and
    used as it is, NaN included; the result is a new array owning its data."""
    e = c.Experiment(c.L2Loss, make_model("twotime"), make_instrument("sloping"), c.Spectrum(WL, np.ones(WL.size)))
    u = np.arange(WL.size) % 7 - 3
    r = c.spectrum_vjp_aki(e, u.astype(float))
    for same in (list(u), u, u.astype(np.float32), u.reshape(-1, 1).astype(float)):
        assert np.array_equal(c.spectrum_vjp_aki(e, same), r)
    assert np.array_equal(u, np.arange(WL.size) % 7 - 3)
    again = c.spectrum_vjp_aki(e, u.astype(float))
    assert r.flags.writeable and r.flags.c_contiguous and not np.shares_memory(r, again)
    v = u.astype(float)
    v[WL.size // 2] = np.nan
    assert np.isnan(c.spectrum_vjp_aki(e, v)).any()


def test_binding_signatures_and_docstrings(aki_db):
    e = c.Experiment(c.L2Loss, make_model("lte"), make_instrument("generic"), c.Spectrum(WL, np.ones(WL.size)))
    assert c.get_aki_gradient.__doc__.splitlines()[2] == (
        "Gradient of the loss w.r.t. every per-line Einstein coefficient A_ji."
    )
    assert c.spectrum_vjp_aki.__doc__.splitlines()[2] == "Vector-Jacobian product against the Aki Jacobian:"
    u = np.ones(WL.size)
    for bad in (
        lambda: c.get_aki_gradient(experiment=e),
        lambda: c.spectrum_vjp_aki(e, adjoint=u),
        lambda: c.get_aki_gradient(e, u),
        lambda: c.spectrum_vjp_aki(e),
        lambda: c.spectrum_vjp_aki(None, u),
    ):
        with pytest.raises(TypeError):
            bad()
