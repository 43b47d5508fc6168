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

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.join(HERE, os.pardir, "demo", "database")
FWHM_PER_SIGMA = 2.3548200450309493


@pytest.fixture
def settings():
    """Restore the accuracy and the fine-grid setting after the test."""
    saved = c.get_accuracy(), c.get_fine_samples_per_fwhm()
    yield
    c.set_accuracy(saved[0])
    c.set_fine_samples_per_fwhm(saved[1])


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
    yield {"demo": DEMO} | {
        name: demo_copy(root / str(i), cells) for i, (name, cells) in enumerate(WITHOUT_STARK.items())
    }
    c.set_database_path("databases")


def irradiance_on(directory, wl, T=10000.0, ne=1e23, L=1e-3):
    c.set_database_path(directory)
    c.load_databases(0)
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


def test_line_without_stark_data_has_the_doppler_profile(demo_without_stark, settings):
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
