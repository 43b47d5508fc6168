"""get_stark_gradient and spectrum_vjp_stark from Python.

Oracle, for the twenty (model, instrument) pairs: the linear
probe, an experiment whose compute_loss is n + sigma . y / (c m), so that
dL/dy = sigma / (c m) at the fixed scale c.  Then get_stark_gradient must be
spectrum_vjp_stark of that covector, and a central difference of compute_loss
in one line's multiplier (set through set_stark_multipliers; the fine grid
does not read the multipliers) must be that line's entry.  The differences
hold at accuracy threshold 0 with every line's Y = gamma / (sigma sqrt 2)
at least 0.01, where the four-term profile is positive everywhere: no walk
end moves between m - h and m + h.  Plus one layer = LTEModel and the
contract Python sees (errors, empty results, docstrings).
"""

import math

import numpy as np
import pytest

import _corvane as c
import dbfixture
from cases import INSTRUMENTS, MODELS, PROBE_WL, RATIOS, SIGMAS, linear_probe, make_instrument

WL = PROBE_WL

# The rows of the probe's database in line order (Ca, Na; stages I, II; file order).
ROWS, _, _ = dbfixture.make_tables(wl_min=460.0, wl_max=480.0, lines_per_ion=10)
MASS = {"Ca": 40.078, "Na": 22.98976928}


def smallest_y(row, T=11000.0, ne=2e22):
    """Y of a line at the hottest, thinnest state of the cases' models (Y falls
    with T and rises with n_e), with the pipeline's width and Doppler formulas."""
    el, wl, n_ref, a0, a1, a2 = row[0], row[2], row[8], row[9], row[10], row[11]
    t = math.log10(T)
    gamma = ((10.0 ** (a0 + a1 * t + a2 * t * t) / 10.0) * ne / n_ref) * 1e-6 * 0.5
    sigma = wl * math.sqrt(1.380649e-23 * T / (MASS[el] * 1.66053906892e-27 * 299792458.0**2))
    return gamma / (sigma * math.sqrt(2.0))


def line_slot(k):
    """(ion, position in its list) of line k in line order."""
    el, stage = ROWS[k][0], ROWS[k][1]
    ion = f"{el} {dbfixture.ROMAN[stage - 1]}"
    first = next(i for i, r in enumerate(ROWS) if r[0] == el and r[1] == stage)
    return ion, k - first


@pytest.mark.parametrize("inst_kind", INSTRUMENTS)
@pytest.mark.parametrize("model_kind", MODELS)
def test_gradient_is_the_probe_product_and_matches_differences(fd_settings, model_kind, inst_kind):
    sigma = SIGMAS["random"]
    e, cm = linear_probe(model_kind, inst_kind, sigma)
    g = c.get_stark_gradient(e)
    assert g.shape == (len(ROWS),) and g.dtype == np.float64
    np.testing.assert_allclose(g, c.spectrum_vjp_stark(e, sigma / cm), rtol=1e-12, atol=1e-15 * np.abs(g).max())
    off_grid = [k for k, r in enumerate(ROWS) if not WL[0] <= r[2] <= WL[-1]]
    assert off_grid and np.all(g[off_grid] == 0.0)

    # The three lines that move the loss most.
    lines = list(np.argsort(-np.abs(g))[:3])
    assert all(g[k] != 0.0 for k in lines)
    h = 1e-4
    for k in lines:
        assert smallest_y(ROWS[k]) >= 0.01, k
        ion, pos = line_slot(k)
        losses = []
        for m in (1.0 + h, 1.0 - h):
            mult = [1.0] * len(c.get_stark_multipliers()[ion])
            mult[pos] = m
            c.set_stark_multipliers({ion: mult})
            losses.append(c.compute_loss(e))
        c.reset_stark()
        fd = (losses[0] - losses[1]) / ((1.0 + h) - (1.0 - h))
        # Rounding of a loss near n over a step of 1e-4 is about 1e-9.
        assert g[k] == pytest.approx(fd, rel=1e-6, abs=1e-8), (k, ion, pos)


@pytest.mark.parametrize("inst_kind", INSTRUMENTS)
def test_one_layer_equals_lte_model(fd_settings, inst_kind):
    T, ne, L = 9000.0, 1e23, 1e-3
    spec = c.Spectrum(WL, 1.0 + 0.5 * np.sin(0.05 * np.arange(WL.size)))
    adjoint = np.random.default_rng(5).standard_normal(WL.size)
    results = []
    for model in (
        c.LTEModel(RATIOS, T, ne, L),
        c.LTELayers([RATIOS], [T], [ne], [L]),
        c.LTESharedLayers(RATIOS, [T], [ne], [L]),
    ):
        e = c.Experiment(c.L2Loss, model, make_instrument(inst_kind), spec, c.OptimizedScaleNorm)
        e.scale_factor = 0.3
        results.append((c.get_stark_gradient(e), c.spectrum_vjp_stark(e, adjoint)))
    (g0, p0), rest = results[0], results[1:]
    assert np.abs(g0).max() > 0 and np.abs(p0).max() > 0
    for g, p in rest:
        np.testing.assert_allclose(g, g0, rtol=1e-12, atol=1e-12 * np.abs(g0).max())
        np.testing.assert_allclose(p, p0, rtol=1e-12, atol=1e-12 * np.abs(p0).max())


def test_contract(fd_settings):
    spec = c.Spectrum(WL, np.ones(WL.size))
    n = WL.size
    lines = c.Experiment(c.L2Loss, c.LTEModel(RATIOS, 9000.0, 1e23, 1e-3), make_instrument("generic"), spec)
    empty = c.Experiment(c.L2Loss, c.LTEModel({}, 9000.0, 1e23, 1e-3), make_instrument("generic"), spec)
    # The adjoint length is checked after the block, also without lines.
    for e in (lines, empty):
        with pytest.raises(RuntimeError) as err:
            c.spectrum_vjp_stark(e, np.ones(n - 1))
        assert str(err.value) == f"spectrum_vjp_stark: adjoint length ({n - 1}) must equal n_out ({n})"
    zeros = c.spectrum_vjp_stark(lines, [0.0] * n)  # any array-like; zeros give zeros
    assert zeros.shape == (len(ROWS),) and zeros.dtype == np.float64 and np.all(zeros == 0.0)
    for result in (c.get_stark_gradient(empty), c.spectrum_vjp_stark(empty, np.ones(n))):
        assert result.shape == (0,) and result.dtype == np.float64
    # Errors of the block come first.
    weighted = c.Experiment(c.WeightedL2Loss, c.LTEModel(RATIOS, 9000.0, 1e23, 1e-3), make_instrument("generic"), spec)
    weighted.loss_weights = np.ones(3)
    with pytest.raises(RuntimeError) as block_err:
        c.compute_loss(weighted)
    for name, call in (
        ("get_stark_gradient", lambda: c.get_stark_gradient(weighted)),
        ("spectrum_vjp_stark", lambda: c.spectrum_vjp_stark(weighted, np.ones(1))),
    ):
        with pytest.raises(RuntimeError) as err:
            call()
        assert str(err.value) == str(block_err.value).replace("compute_loss: ", f"{name}: ")
    iron = c.Experiment(c.L2Loss, c.LTEModel({"Fe": 1.0}, 9000.0, 1e23, 1e-3), make_instrument("generic"), spec)
    with pytest.raises(
        IndexError, match=r"^spectrum_vjp_stark: element 'Fe' has no ionisation energy or levels for Fe I, "
    ):
        c.spectrum_vjp_stark(iron, np.ones(1))
    # Positional arguments and the docstrings' summaries.
    with pytest.raises(TypeError):
        c.get_stark_gradient(experiment=lines)
    with pytest.raises(TypeError):
        c.spectrum_vjp_stark(lines, adjoint=np.ones(n))
    assert c.get_stark_gradient.__doc__.splitlines()[2:4] == [
        "Gradient of the loss w.r.t. every per-line Stark FWHM multiplier",
        "via Enzyme reverse-mode AD.",
    ]
    assert c.spectrum_vjp_stark.__doc__.splitlines()[2] == (
        "Vector-Jacobian product against the Stark-multiplier Jacobian:"
    )
