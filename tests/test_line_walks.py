"""Where a line's profile lands on the grid: a line without Stark data, and the
start of the profile walks.

A line whose N (cm-3) is 0 (an empty cell or a written 0) has no Stark data:
no Stark width and no Stark shift, whatever its coefficient cells hold.  Its
profile is the Doppler Gaussian (the four-term profile at gamma = 0) on every
road, its width in the line list (and so the fine grid) is the Doppler FWHM,
and its Stark derivative is exactly 0.  A negative N is refused at load
(test_atomic_data.py).

Both walks of a kept line start at the grid point nearest its shifted centre
(where the profile is largest) and go outward to the first value not above the
cut (accuracy x largest optically thick peak / L); a line whose nearest point
is not above the cut adds nothing.  Oracle: plasma_oracle.walk_window, with
the profile from the documented four-term formula in NumPy.
"""

import csv
import os
import shutil

import numpy as np
import pytest

import _corvane as c
import dbfixture
import plasma_oracle as po
from cases import INSTRUMENTS, MODELS, central_difference, get_slot, linear_probe, slot_names

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.join(HERE, os.pardir, "demo", "database")
FWHM_PER_SIGMA = 2.3548200450309493


def doppler_sigma(wl, T, mass):
    return wl * np.sqrt(po.K_J * T / (mass * po.AMU * po.C * po.C))


# ---------------------------------------------------------------------------
# A line without Stark data
# ---------------------------------------------------------------------------

CA_H = 396.959174  # Ca II H in the demo database (vacuum)
STARK_CELLS = ["N (cm-3)", "electron a0", "electron a1", "electron a2", "electron b0", "electron b1", "electron b2"]
# Ca II H without Stark data: every Stark cell empty; or N written 0 beside
# coefficients that would give it a width of 10 nm and a shift of 2 nm.
WITHOUT_STARK = {
    "empty cells": dict.fromkeys(STARK_CELLS, ""),
    "N written 0": {"N (cm-3)": "0", "electron a0": "2.0", "electron a1": "0", "electron b0": "2.0"},
}


def demo_copy(directory, cells):
    """A copy of the demo database in which Ca II H has the given cells."""
    os.makedirs(directory)
    for name in ("ionization_energies_processed.csv", "levels_processed.csv"):
        shutil.copy(os.path.join(DEMO, name), directory)
    with open(os.path.join(DEMO, "lines_processed_all.csv"), newline="") as f:
        rows = list(csv.reader(f))
    header = rows[0]
    (row,) = [r for r in rows[1:] if r[:2] == ["Ca", "2"] and float(r[2]) == CA_H]
    for column, text in cells.items():
        row[header.index(column)] = text
    with open(os.path.join(directory, "lines_processed_all.csv"), "w", newline="") as f:
        csv.writer(f, lineterminator="\n").writerows(rows)
    return str(directory)


@pytest.fixture(scope="module")
def demo_without_stark(tmp_path_factory):
    """The demo database and its two copies without Ca II H's Stark data."""
    root = tmp_path_factory.mktemp("nostark")
    return {"demo": DEMO} | {
        name: demo_copy(root / str(i), cells) for i, (name, cells) in enumerate(WITHOUT_STARK.items())
    }


def irradiance_on(directory, wl, T=10000.0, ne=1e23, L=1e-3):
    dbfixture.use_database(directory)
    model = c.LTEModel({"Ca": 1.0}, T, ne, L)
    return model, model.calculate_irradiance(wl)


def line_rows(directory):
    """(ion, wavelength) to the row of the line database, as a dict of cells."""
    with open(os.path.join(directory, "lines_processed_all.csv"), newline="") as f:
        reader = csv.DictReader(f)
        return {
            (f"{r['element']} {dbfixture.ROMAN[int(r['sp_num']) - 1]}", float(r["ritz_wl_vac(nm)"])): r for r in reader
        }


def oracle_emission(directory, model, wl, accuracy):
    """The Ca lines' emission coefficient by the walk rule, in NumPy: every line
    that get_lines lists (their strengths S, tested elsewhere), its Doppler
    sigma and Stark width and shift from its cells (none when N is 0), the cut
    accuracy x largest optically thick peak / L, each line's window from the
    grid point nearest its centre.  Returns (emission, {(ion, wl): window})."""
    T, ne, L = model.temperature, model.electron_density, model.length
    rows = line_rows(directory)
    t = np.log10(T)
    profiles, peaks = {}, []
    for ion, lam, S, _, _ in model.get_lines(wl):
        r = {k: float(v or 0.0) for k, v in rows[ion, lam].items() if k not in ("element", "acc_grade")}
        sigma = doppler_sigma(lam, T, po.MASS["Ca"])
        gamma, centre = 0.0, lam
        if r["N (cm-3)"] != 0.0:
            width = 10 ** (r["electron a0"] + r["electron a1"] * t + r["electron a2"] * t * t)
            gamma = width / 10 * ne / r["N (cm-3)"] * 1e-6 * 0.5
            centre = lam + width * (r["electron b0"] + r["electron b1"] * t + r["electron b2"] * t * t) / 10
        b = po.planck(lam, T)
        peaks.append(-np.expm1(-S * 1e9 * po.voigt(0.0, sigma, gamma) * L / b) * b)
        profiles[ion, lam] = (centre, S * 1e9 * po.voigt(wl - centre, sigma, gamma))
    cut = accuracy * max(peaks) / L
    eps, windows = np.zeros_like(wl), {}
    for key, (centre, v) in profiles.items():
        lo, hi = windows[key] = po.walk_window(wl, centre, v, cut)
        eps[lo:hi] += v[lo:hi]
    return eps, windows


def test_line_without_stark_data_has_the_doppler_profile(demo_without_stark):
    c.set_accuracy(1e-5)
    T, L = 10000.0, 1e-3
    wl = np.linspace(396.5, 397.5, 4001)
    B = po.planck(wl, T)
    sigma = doppler_sigma(CA_H, T, po.MASS["Ca"])
    results = {}
    for name in WITHOUT_STARK:
        model, got = irradiance_on(demo_without_stark[name], wl)
        results[name] = got
        lines = {(ion, lam): (S, fwhm) for ion, lam, S, fwhm, _ in model.get_lines(wl)}
        S, fwhm = lines["Ca II", CA_H]
        # The line list: the Doppler FWHM, the narrowest line, and so the fine grid's step.
        assert fwhm == pytest.approx(FWHM_PER_SIGMA * sigma, rel=1e-13)
        assert model.get_minimum_voigt_fwhm(wl) == fwhm
        assert model.get_fine_grid_spacing(wl) == fwhm / c.get_fine_samples_per_fwhm()
        # The emission: the Doppler profile at the unshifted centre, walked from
        # the grid point nearest it to the cut, beside the Ca I line at 397.48 nm.
        eps, windows = oracle_emission(demo_without_stark[name], model, wl, 1e-5)
        np.testing.assert_allclose(got, B * -np.expm1(-eps * L / B), rtol=1e-11, atol=0.0)
        lo, hi = windows["Ca II", CA_H]
        assert 10 < hi - lo and wl[hi - 1] - wl[lo] < 8.02 * sigma  # within 4.01 sigma: no Lorentzian wings
        assert wl[lo] < CA_H < wl[hi - 1]
        # Where the line is not saturated, the emission coefficient itself.
        wing = (got < 0.99 * B) & (np.arange(wl.size) >= lo) & (np.arange(wl.size) < hi)
        assert wing.sum() >= 4
        np.testing.assert_allclose(-B[wing] / L * np.log1p(-got[wing] / B[wing]), eps[wing], rtol=1e-9)
        # Its peak: the emission coefficient is largest at the grid point nearest the line.
        assert np.argmax(eps) == po.nearest_point(wl, CA_H)
    # N written 0 beside width and shift coefficients: the same bits as empty cells.
    assert results["empty cells"].tobytes() == results["N written 0"].tobytes()
    # With its Stark data (the demo database) the line has wings far beyond 4 sigma.
    model, with_stark = irradiance_on(demo_without_stark["demo"], wl)
    eps, windows = oracle_emission(demo_without_stark["demo"], model, wl, 1e-5)
    np.testing.assert_allclose(with_stark, B * -np.expm1(-eps * L / B), rtol=1e-11, atol=0.0)
    lo, hi = windows["Ca II", CA_H]
    assert wl[hi - 1] - wl[lo] > 100 * sigma


# Derivatives on a line without Stark data: Ca I holds three lines, the middle
# one without Stark data (N written 0, its other cells those of a wide shifted
# line); Na has levels but no lines (the cases' models hold both).  At
# accuracy 0 with a fine step equal to the output's 0.001 nm (a few points per
# Doppler sigma, on every model grid) no decision flips between p - h and p + h.
DERIV_WL = np.linspace(464.5, 465.5, 1001)
DERIV_LINES = [(464.6, 1e16, -1.0, 0.0), (465.0, 0.0, -1.0, 3.0), (465.4, 1e16, -1.2, 0.2)]
NO_STARK = 1  # its index in line order


@pytest.fixture(scope="module")
def deriv_db_dir(tmp_path_factory):
    lines = [(0, wl, 6e7, 0.0, dbfixture.HC_EV_NM / wl, 5.0, n, a0, -0.2, 0.0, b0) for wl, n, a0, b0 in DERIV_LINES]
    rows, ions, levels = po.simple_element("Ca", dbfixture.IONIZATION["Ca"], lines)
    _, na_ions, na_levels = po.simple_element("Na", dbfixture.IONIZATION["Na"])
    return po.write_tables(tmp_path_factory.mktemp("deriv"), rows, ions + na_ions, levels + na_levels)


@pytest.fixture
def deriv_db(deriv_db_dir, fixed_decisions):
    """The three Ca lines, loaded, under fixed_decisions."""
    return dbfixture.use_database(deriv_db_dir)


@pytest.mark.parametrize("inst_kind", INSTRUMENTS)
@pytest.mark.parametrize("model_kind", MODELS)
def test_derivatives_on_a_line_without_stark_data(deriv_db, model_kind, inst_kind):
    sigma = np.where(np.random.default_rng(8).random(DERIV_WL.size) < 0.5, -1.0, 1.0)
    e, cm = linear_probe(model_kind, inst_kind, sigma, DERIV_WL)
    u = np.cos(0.3 * np.arange(DERIV_WL.size))
    # Stark: exactly 0 for the line without Stark data, on both roads.
    for stark in (c.get_stark_gradient(e), c.spectrum_vjp_stark(e, u)):
        assert stark[NO_STARK] == 0.0 and stark[0] != 0.0 and stark[2] != 0.0
    # A_ki: the line is drawn (on every model grid), its entry a central difference.
    aki = c.get_aki_gradient(e)
    assert aki[NO_STARK] != 0.0
    np.testing.assert_allclose(c.spectrum_vjp_aki(e, sigma / cm), aki, rtol=0.0, atol=1e-13 * np.abs(aki).max())
    losses, moved = [], []
    for m in (1.0 + 1e-5, 1.0 - 1e-5):
        c.set_aki_multipliers({"Ca I": [1.0, m, 1.0]})  # multipliers act on the current values
        moved.append(c.get_aki_values()["Ca I"][NO_STARK])
        losses.append(c.compute_loss(e))
        c.reset_aki()
    assert moved[0] - moved[1] == pytest.approx(2e-5 * 6e7, rel=1e-9)
    assert aki[NO_STARK] == pytest.approx((losses[0] - losses[1]) / (moved[0] - moved[1]), rel=1e-6)
    # The parameters: central differences, and the Jacobian's transpose identity.
    g = c.get_gradients(e)
    names = slot_names(e, inst_kind)
    values = np.array([get_slot(e, n) for n in names])
    got = np.array([g[n] for n in names])
    scale = np.abs(got * values).max()
    for name, p in zip(names, values):
        if name == "scale_factor" or p == 0.0:
            continue
        fd = central_difference(e, name, 1e-6 * abs(p))
        assert g[name] * p == pytest.approx(fd * p, abs=1e-6 * scale), name
    expected = c.get_jacobian(e).T @ sigma / cm
    y_dot = (c.compute_loss(e) - DERIV_WL.size) * cm  # the probe's own dependence on the scale
    expected[names.index("scale_factor")] += -y_dot / (e.scale_factor * cm)
    np.testing.assert_allclose(got * values, expected * values, rtol=0, atol=1e-10 * scale)


# ---------------------------------------------------------------------------
# Where the walks start
# ---------------------------------------------------------------------------

CA_K = 393.477665  # Ca II K in the demo database (vacuum)
BASALT = {"Si": 0.43, "Fe": 0.16, "Al": 0.15, "Ca": 0.13, "Mg": 0.08, "Na": 0.035, "K": 0.015}


def test_ca_k_between_coarse_grid_points(demo_db):
    # The grid point above the line lies 1 nm off, outside its window: the walk
    # starts at the point on the line, as with the last point at CA_K + 0.5.
    model = c.LTEModel({"Ca": 1.0}, 9000.0, 5e22, 1e-7)
    for wl in ([CA_K - 1.0, CA_K, CA_K + 1.0], [CA_K - 1.0, CA_K, CA_K + 0.5]):
        got = model.calculate_irradiance(wl)
        eps, _ = oracle_emission(DEMO, model, np.array(wl), 1e-5)
        B = po.planck(np.array(wl), 9000.0)
        np.testing.assert_allclose(got, B * -np.expm1(-eps * 1e-7 / B), rtol=1e-11, atol=0.0)
        assert got[1] == pytest.approx(6.182e13, rel=1e-3)


def test_basalt_pixel_on_its_fine_grid(demo_db):
    # The demo's basalt on its 35,001-point grid: the pixel at 286.20 nm holds
    # Fe II 286.2008 nm, whose window ends before the grid point above it.  A
    # point added at 286.2009 changes no other point.
    model = c.LTEModel(BASALT, 9000.0, 5e22, 1e-3)
    grid = np.linspace(200.0, 900.0, 35001)
    k = int(np.argmin(np.abs(grid - 286.2)))
    denser = np.insert(grid, k + 1, 286.2009)
    got, with_point = model.calculate_irradiance(grid), model.calculate_irradiance(denser)
    assert got.tobytes() == np.delete(with_point, k + 1).tobytes()
    assert got[k] > 4.0 * got[k + 1]  # the line, on a continuum of wings


LINE_WL = 400.0
# One line at 400 nm per element (each model holds one element, so the cut is
# that line's): (element, N, a0, b0).  Ca: Stark width and Doppler width alike;
# Na: the Doppler profile (no Stark data); Mg: a narrow line shifted by 0.02 nm.
TABLE_LINES = {"voigt": ("Ca", 1e16, -3.0, 0.0), "doppler": ("Na", 0.0, -1.0, 5.0), "shifted": ("Mg", 1e19, -1.0, 2.0)}


@pytest.fixture(scope="module")
def table_db_dir(tmp_path_factory):
    """The three one-line elements' database; their tables for the oracle."""
    rows, ions, levels = [], [], []
    for el, n_ref, a0, b0 in TABLE_LINES.values():
        ek = dbfixture.HC_EV_NM / LINE_WL
        r, i, lv = po.simple_element(
            el, dbfixture.IONIZATION[el], [(0, LINE_WL, 1e8, 0.0, ek, 3.0, n_ref, a0, 0.0, 0.0, b0)]
        )
        rows, ions, levels = rows + r, ions + i, levels + lv
    return po.write_tables(tmp_path_factory.mktemp("table"), rows, ions, levels), po.Tables(rows, ions, levels)


@pytest.fixture
def table_db(table_db_dir):
    """The three one-line elements, loaded; their tables for the oracle."""
    directory, tables = table_db_dir
    dbfixture.use_database(directory)
    return tables


def oracle_irradiance(tables, el, wl, T, ne, L, accuracy):
    """One element's irradiance by the walk rule, in NumPy; and the line's window."""
    ((_, lam, S, sigma, gamma, centre, _),) = tables.line_params({el: 1.0}, T, ne)
    eps, window = np.zeros_like(wl), None
    if wl[0] <= lam <= wl[-1]:
        v = S * 1e9 * po.voigt(wl - centre, sigma, gamma)
        b = po.planck(lam, T)
        peak = -np.expm1(-S * 1e9 * po.voigt(0.0, sigma, gamma) * L / b) * b
        lo, hi = window = po.walk_window(wl, centre, v, accuracy * peak / L)
        eps[lo:hi] = v[lo:hi]
    B = po.planck(wl, T)
    return B * -np.expm1(-eps * L / B), window


@pytest.mark.parametrize("offset", [0.0, 0.4, -0.4])
@pytest.mark.parametrize("half_step", [0.01, 0.03, 0.1, 0.3, 1.0, 3.0])
@pytest.mark.parametrize("line", list(TABLE_LINES))
def test_three_point_grids_around_a_line(table_db, line, half_step, offset):
    # The middle point at the line's (shifted) centre or 0.4 half-steps off it.
    c.set_accuracy(1e-5)
    el = TABLE_LINES[line][0]
    T, ne, L = 10000.0, 1e23, 1e-7  # optically thin: windows from about 0.01 to 0.3 nm
    ((_, _, _, _, _, centre, _),) = table_db.line_params({el: 1.0}, T, ne)
    wl = centre + offset * half_step + np.array([-half_step, 0.0, half_step])
    got = c.LTEModel({el: 1.0}, T, ne, L).calculate_irradiance(wl)
    expected, window = oracle_irradiance(table_db, el, wl, T, ne, L, 1e-5)
    # (Far in the wings the four terms cancel: rounding of about 1e-12 there.)
    np.testing.assert_allclose(got, expected, rtol=1e-10, atol=0.0)
    assert np.array_equal(got == 0, expected == 0)
    if window is not None and window[0] < window[1]:
        assert window[0] <= 1 < window[1]  # the middle point is the one nearest the centre


def test_line_shifted_beyond_its_window_is_found(table_db):
    # Mg's line: shifted by 0.02 nm, at an accuracy of 1e-2 its window spans
    # about +-0.006 nm; the grid points at and above its tabulated wavelength lie outside it.
    c.set_accuracy(1e-2)
    T, ne, L = 10000.0, 1e23, 1e-8  # optically thin: the window is where the profile exceeds 1e-2 of its peak
    ((_, lam, _, sigma, _, centre, _),) = table_db.line_params({"Mg": 1.0}, T, ne)
    assert centre - lam == pytest.approx(0.02, rel=1e-12)
    assert 3.0 * sigma < 0.01
    for wl in (np.linspace(399.9, 400.1, 2001), np.array([lam, lam + 0.005, lam + 0.01, centre + 0.001])):
        got = c.LTEModel({"Mg": 1.0}, T, ne, L).calculate_irradiance(wl)
        expected, (lo, hi) = oracle_irradiance(table_db, "Mg", wl, T, ne, L, 1e-2)
        np.testing.assert_allclose(got, expected, rtol=1e-10, atol=0.0)
        # The window: around the centre, beyond the two points above the tabulated wavelength.
        upper = int(np.searchsorted(wl, lam, side="right"))
        assert got.max() > 0 and lo > upper + 1 and wl[lo] > lam + 0.01
