"""Physics functions and the line-emission kernels against independent NumPy
evaluations of the formulas (plasma_oracle), with analytic limits."""

import numpy as np
import pytest
from scipy.special import wofz

import _corvane as c
import dbfixture
import plasma_oracle as po

DEFAULT = po.Tables(*dbfixture.make_tables())


def one_line_db(tmp_path, wl=400.0, ek=3.0993, gk=3.0, aki=1e8, N=1e16, a0=-1.0, b0=0.0, extra=()):
    """Ca with one neutral line (plus extra lines given as full tuples)."""
    lines = [(0, wl, aki, 0.0, ek, gk, N, a0, 0.0, 0.0, b0)] + list(extra)
    rows, ions, levels = po.simple_element("Ca", dbfixture.IONIZATION["Ca"], lines)
    tables = po.Tables(rows, ions, levels)
    po.load(po.write_tables(tmp_path, rows, ions, levels))
    return tables


def transfer(eps, wl, T, L):
    B = po.planck(wl, T)
    return (1.0 - np.exp(-eps / B * L)) * B


# --- blackbody, partition and Saha functions ----------------------------------


def test_blackbody_reference_values():
    assert c.blackbody_irradiance(500.0, 10000.0) == pytest.approx(2.2726102793039712e14, rel=1e-14)
    assert c.blackbody_irradiance(500.0, 0.0) == 0.0
    wl, T = np.meshgrid([200.0, 455.5, 900.0], [3000.0, 8000.0, 25000.0])
    got = np.vectorize(c.blackbody_irradiance)(wl, T)
    np.testing.assert_allclose(got, po.planck(wl, T), rtol=1e-13)


def test_blackbody_takes_one_number_positionally():
    assert isinstance(c.blackbody_irradiance(500.0, 5000.0), float)
    with pytest.raises(TypeError):
        c.blackbody_irradiance(np.array([500.0, 600.0]), 5000.0)
    with pytest.raises(TypeError):
        c.blackbody_irradiance(500.0, temperature=5000.0)


@pytest.mark.parametrize("ion", ["Ca I", "Ca II", "Ca VI", "Na I", "Na III"])
@pytest.mark.parametrize("T", [5000.0, 12000.0])
def test_partition_function_matches_level_sum(loaded_db, ion, T):
    assert c.calculate_partition_function(ion, T) == pytest.approx(DEFAULT.partition(ion, T), rel=1e-13)


def test_partition_function_stops_at_first_level_above_limit(tmp_path):
    # Levels (g 1, 0), (3, 1.9), (5, 7.0), (1, 2.0) with a limit of 6.11 eV: the sum
    # stops at 7.0 eV and the 2.0 eV level listed after it does not count.
    rows, ions, levels = po.simple_element("Ca", dbfixture.IONIZATION["Ca"])
    levels = [lv for lv in levels if lv[0] != "Ca I"]
    levels += [("Ca I", 1.0, 0.0), ("Ca I", 3.0, 1.9), ("Ca I", 5.0, 7.0), ("Ca I", 1.0, 2.0)]
    po.load(po.write_tables(tmp_path, rows, ions, levels))
    T = 9000.0
    assert c.calculate_partition_function("Ca I", T) == pytest.approx(
        1.0 + 3.0 * np.exp(-1.9 / (po.K_EV * T)), rel=1e-14
    )


@pytest.mark.parametrize("level", [0, 1, 4])
def test_saha_function(loaded_db, level):
    T = 11000.0
    assert c.calculate_saha_function("Ca", level, T) == pytest.approx(DEFAULT.saha("Ca", level, T), rel=1e-12)


def test_saha_reference_value(tmp_path):
    # One level (g 1, 0 eV) per stage, ionisation energy 10 eV, T = 1e4 K:
    # S = 2 / Lambda^3 * exp(-10 / kT) with 2 / Lambda^3 = 4.829366088e27 m^-3.
    ions = [("Ca I", 10.0), ("Ca II", 20.0)]
    levels = [("Ca I", 1.0, 0.0), ("Ca II", 1.0, 0.0)]
    po.load(po.write_tables(tmp_path, [], ions, levels))
    S = c.calculate_saha_function("Ca", 0, 10000.0)
    assert S / 1e23 == pytest.approx(0.4406684345, rel=1e-9)


@pytest.mark.parametrize("args", [("Ca", -1, 1e4), ("Ca", 0.0, 1e4)])
def test_saha_level_must_be_unsigned_int(loaded_db, args):
    with pytest.raises(TypeError):
        c.calculate_saha_function(*args)


NO_SYMBOL = "'Xx' is not an element symbol (element symbols are case-sensitive, as in 'Fe' or 'Ca')"


@pytest.mark.parametrize(
    "call, message",
    [
        (
            lambda: c.calculate_partition_function("Xx I", 1e4),
            "calculate_partition_function: the loaded database has no ionisation energy or levels for ion 'Xx I'; "
            + NO_SYMBOL,
        ),
        (
            lambda: c.calculate_saha_function("Ca", 5, 1e4),
            "calculate_saha_function: the loaded database has no ionisation energy or levels for ion 'Ca VII'",
        ),
        (
            lambda: c.LTEModel({"Xx": 1.0}, 1e4, 1e23, 1e-3).get_population_fractions(),
            "LTEModel::get_population_fractions: " + NO_SYMBOL,
        ),
    ],
)
def test_missing_table_entries_raise_index_error(loaded_db, call, message):
    with pytest.raises(IndexError) as info:
        call()
    assert str(info.value) == message


# --- populations ---------------------------------------------------------------


@pytest.mark.parametrize("T,ne", [(6000.0, 1e22), (10000.0, 1e23), (20000.0, 1e24)])
def test_population_fractions_saha_boltzmann(loaded_db, T, ne):
    model = c.LTEModel({"Ca": 0.5, "Na": 0.5}, T, ne, 1e-3)
    pops = model.get_population_fractions()
    assert list(pops) == ["Ca", "Na"]
    for el in ("Ca", "Na"):
        np.testing.assert_allclose(pops[el], DEFAULT.fractions(el, T, ne), rtol=1e-12, atol=1e-300)
        assert pops[el].sum() <= 1.0 + 1e-15


def test_doubling_density_halves_first_ratio(loaded_db):
    p1 = c.LTEModel({"Ca": 1.0}, 9000.0, 1e23, 1e-3).get_population_fractions()["Ca"]
    p2 = c.LTEModel({"Ca": 1.0}, 9000.0, 2e23, 1e-3).get_population_fractions()["Ca"]
    assert (p2[1] / p2[0]) == pytest.approx(0.5 * p1[1] / p1[0], rel=1e-13)
    assert (p2[2] / p2[0]) == pytest.approx(0.25 * p1[2] / p1[0], rel=1e-13)


def test_element_densities_carry_the_electron_charge(loaded_db):
    T, ne = 10000.0, 1e23
    model = c.LTEModel({"Ca": 0.7, "Na": 0.3}, T, ne, 1e-3)
    dens = model.calculate_element_fractions()
    pops = model.get_population_fractions()
    charge = sum(dens[el] * sum(s * p for s, p in enumerate(pops[el])) for el in dens)
    assert charge == pytest.approx(ne, rel=1e-12)
    assert dens["Ca"] / dens["Na"] == pytest.approx((0.7 / po.MASS["Ca"]) / (0.3 / po.MASS["Na"]), rel=1e-13)


# --- line emission and transfer ----------------------------------------------------


def test_voigt_approximation_is_close_to_exact_voigt(tmp_path):
    # One line at accuracy 0 on a fine grid: emission / (S 1e9) is the profile.
    tables = one_line_db(tmp_path, a0=-2.5)  # gamma close to sigma
    c.set_accuracy(0.0)
    T, ne, L = 10000.0, 1e23, 1e-12
    ((_, lam, S, sigma, gamma, centre, _),) = tables.line_params({"Ca": 1.0}, T, ne)
    assert 0.3 < gamma / sigma < 3
    wl = np.linspace(lam - 300 * sigma, lam + 300 * sigma, 12001)
    profile = c.LTEModel({"Ca": 1.0}, T, ne, L).calculate_irradiance(wl) / L / (S * 1e9)
    exact = np.real(wofz(((wl - centre) + 1j * gamma) / (sigma * np.sqrt(2)))) / (sigma * np.sqrt(2 * np.pi))
    # The four-term approximation is good to about 1% of the peak.
    np.testing.assert_allclose(profile, exact, atol=1e-2 * exact.max())
    # Unit area (Lorentzian wings beyond the window: 2 gamma / (pi * half-width)).
    area = np.trapezoid(profile, wl)
    assert area == pytest.approx(1.0 - 2 * gamma / (np.pi * 300 * sigma), abs=2e-4)


@pytest.mark.parametrize("T,ne", [(8000.0, 5e22), (14000.0, 3e23)])
def test_one_line_irradiance_matches_numpy(tmp_path, T, ne):
    tables = one_line_db(tmp_path, b0=0.3)  # shifted centre
    c.set_accuracy(0.0)
    wl = np.linspace(399.5, 400.5, 801)
    L = 2e-3
    eps = tables.emission_all_points({"Ca": 1.0}, T, ne, wl)
    assert np.all(eps > 0)
    got = c.LTEModel({"Ca": 1.0}, T, ne, L).calculate_irradiance(wl)
    np.testing.assert_allclose(got, transfer(eps, wl, T, L), rtol=1e-10)


def test_few_line_irradiance_matches_numpy(loaded_db):
    c.set_accuracy(0.0)
    T, ne, L = 10000.0, 1e23, 1e-4
    ratios = {"Ca": 0.6, "Na": 0.4}
    wl = np.linspace(390.0, 420.0, 1500)
    eps = DEFAULT.emission_all_points(ratios, T, ne, wl)
    assert eps.max() > 0
    got = c.LTEModel(ratios, T, ne, L).calculate_irradiance(wl)
    np.testing.assert_allclose(got, transfer(eps, wl, T, L), rtol=1e-9, atol=1e-12 * got.max())


def test_optically_thin_and_thick_limits(loaded_db):
    c.set_accuracy(0.0)
    T, ne = 10000.0, 1e23
    ratios = {"Ca": 1.0}
    wl = np.linspace(300.0, 700.0, 2001)
    eps = DEFAULT.emission_all_points(ratios, T, ne, wl)
    L_thin = 1e-8  # optical depth below 1e-4, yet well above the rounding of 1 - exp(-tau)
    tau = eps * L_thin / po.planck(wl, T)
    assert tau.max() < 1e-4
    thin = c.LTEModel(ratios, T, ne, L_thin).calculate_irradiance(wl)
    np.testing.assert_allclose(thin, eps * L_thin, rtol=1e-4)
    thick = c.LTEModel(ratios, T, ne, 1e6).calculate_irradiance(wl)
    B = po.planck(wl, T)
    strong = eps * 1e6 / B > 50
    assert strong.sum() > 3
    np.testing.assert_allclose(thick[strong], B[strong], rtol=1e-12)
    assert np.all(thick <= B * (1 + 1e-12))


def test_scaling_all_ratios_leaves_irradiance_unchanged(loaded_db):
    wl = np.linspace(250.0, 850.0, 3000)
    a = c.LTEModel({"Ca": 0.7, "Na": 0.3}, 10000.0, 1e23, 1e-3).calculate_irradiance(wl)
    b = c.LTEModel({"Ca": 7.0, "Na": 3.0}, 10000.0, 1e23, 1e-3).calculate_irradiance(wl)
    np.testing.assert_allclose(a, b, rtol=1e-12)


def test_accuracy_above_one_drops_every_line(loaded_db):
    c.set_accuracy(2.0)
    wl = np.linspace(250.0, 850.0, 1000)
    model = c.LTEModel({"Ca": 1.0}, 10000.0, 1e23, 1e-3)
    assert not model.calculate_irradiance(wl).any()
    c.set_accuracy(1.0)
    assert model.get_lines(wl) == []
    assert model.get_minimum_voigt_fwhm(wl) == np.finfo(float).max


def test_default_threshold_changes_little(loaded_db):
    # At the default accuracy only contributions far below the strongest peak are cut.
    T, ne, L = 10000.0, 1e23, 1e-3
    wl = np.linspace(380.0, 430.0, 4000)
    eps = DEFAULT.emission_all_points({"Ca": 1.0}, T, ne, wl)
    got = c.LTEModel({"Ca": 1.0}, T, ne, L).calculate_irradiance(wl)
    ref = transfer(eps, wl, T, L)
    assert np.abs(got - ref).max() < 1e-3 * ref.max()


def test_first_grid_point_receives_line_emission(tmp_path):
    tables = one_line_db(tmp_path)
    c.set_accuracy(0.0)
    wl = np.linspace(400.0, 400.2, 41)  # the line sits exactly on grid point 0
    got = c.LTEModel({"Ca": 1.0}, 10000.0, 1e23, 1e-3).calculate_irradiance(wl)
    ref = transfer(tables.emission_all_points({"Ca": 1.0}, 10000.0, 1e23, wl), wl, 10000.0, 1e-3)
    assert got[0] > 0
    np.testing.assert_allclose(got, ref, rtol=1e-10)


def test_line_at_last_grid_point_walks_from_the_end(tmp_path):
    tables = one_line_db(tmp_path)
    c.set_accuracy(0.0)
    wl = np.linspace(399.8, 400.0, 41)  # the line sits exactly on the last point
    got = c.LTEModel({"Ca": 1.0}, 10000.0, 1e23, 1e-3).calculate_irradiance(wl)
    ref = transfer(tables.emission_all_points({"Ca": 1.0}, 10000.0, 1e23, wl), wl, 10000.0, 1e-3)
    assert got[-1] > 0
    np.testing.assert_allclose(got, ref, rtol=1e-10)


def test_line_just_below_grid_is_passed_over(tmp_path):
    one_line_db(tmp_path)
    c.set_accuracy(0.0)
    wl = np.linspace(400.0 + 1e-9, 400.2, 41)
    assert not c.LTEModel({"Ca": 1.0}, 10000.0, 1e23, 1e-3).calculate_irradiance(wl).any()


def test_first_line_above_grid_ends_its_ion(tmp_path):
    # Lines in file order 450 nm then 400 nm: the 450 nm line ends the ion on a
    # 390..410 nm grid, so the 400 nm line is never reached.
    one_line_db(tmp_path, wl=450.0, ek=2.7552, extra=[(0, 400.0, 1e8, 0.0, 3.0993, 3.0, 1e16, -1.0, 0, 0, 0)])
    c.set_accuracy(0.0)
    model = c.LTEModel({"Ca": 1.0}, 10000.0, 1e23, 1e-3)
    wl = np.linspace(390.0, 410.0, 201)
    assert not model.calculate_irradiance(wl).any()
    assert model.get_lines(wl) == []
    assert model.calculate_irradiance(np.linspace(390.0, 460.0, 701)).max() > 0


def test_stark_multiplier_zero_gives_gaussian(tmp_path):
    tables = one_line_db(tmp_path)
    c.set_accuracy(0.0)
    T, ne, L = 10000.0, 1e23, 1e-9
    wl = np.linspace(399.99, 400.01, 201)  # within 4 sigma: the Gaussian stays positive
    c.set_stark_multipliers({"Ca I": [0.0]})
    got = c.LTEModel({"Ca": 1.0}, T, ne, L).calculate_irradiance(wl)
    ((_, lam, S, sigma, _, centre, _),) = tables.line_params({"Ca": 1.0}, T, ne)
    gauss = np.exp(-0.5 * ((wl - centre) / sigma) ** 2) / (sigma * np.sqrt(2 * np.pi))
    np.testing.assert_allclose(got / L / (S * 1e9), gauss, atol=2e-3 * gauss.max())


# --- continuum ------------------------------------------------------------------------


@pytest.mark.parametrize("T", [7000.0, 15000.0])
def test_continuum_matches_numpy(loaded_db, T):
    ratios, ne = {"Ca": 0.6, "Na": 0.4}, 1e23
    wl = np.linspace(150.0, 900.0, 751)
    ff, fb = c.LTEModel(ratios, T, ne, 1e-3).calculate_continuum_emission(wl)
    ff_ref, fb_ref = DEFAULT.continuum(ratios, T, ne, wl)
    np.testing.assert_allclose(ff, ff_ref, rtol=1e-10)
    np.testing.assert_allclose(fb, fb_ref, rtol=1e-10)
    # Recombination never exceeds its threshold factor: every term exp((z^2 Ry / n^2 - h nu) / kT) <= 1.
    assert np.all(np.isfinite(fb)) and np.all(fb >= 0)


def test_include_continuum_adds_to_the_emission(loaded_db):
    c.set_accuracy(0.0)
    T, ne, L, ratios = 10000.0, 1e23, 1e-3, {"Ca": 1.0}
    wl = np.linspace(300.0, 320.0, 401)
    model = c.LTEModel(ratios, T, ne, L)
    model.include_continuum = True
    ff, fb = DEFAULT.continuum(ratios, T, ne, wl)
    eps = DEFAULT.emission_all_points(ratios, T, ne, wl) + ff + fb
    np.testing.assert_allclose(model.calculate_irradiance(wl), transfer(eps, wl, T, L), rtol=1e-9)


def test_continuum_of_empty_grid_and_keyword(loaded_db):
    model = c.LTEModel({"Ca": 1.0}, 10000.0, 1e23, 1e-3)
    ff, fb = model.calculate_continuum_emission(wavelengths=np.array([]))
    assert ff.shape == fb.shape == (0,)


def light_and_heavy_db(tmp_path):
    """He (one stage), Li (two stages) and Ca (five), each stage with two levels."""
    rows, ions, levels = [], [], []
    for el, ies in (("He", [24.587, 54.418]), ("Li", [5.392, 75.640, 122.454]), ("Ca", dbfixture.IONIZATION["Ca"])):
        r, i, lv = po.simple_element(el, ies)
        rows, ions, levels = rows + r, ions + i, levels + lv
    po.load(po.write_tables(tmp_path, rows, ions, levels))
    return po.Tables(rows, ions, levels)


@pytest.mark.parametrize("ratios", [{"H": 0.5, "He": 0.5}, {"H": 0.1, "He": 0.2, "Li": 0.3, "Ca": 0.4}])
def test_continuum_of_light_elements_into_the_far_infrared(tmp_path, ratios):
    # Hydrogen and helium add no ion, lithium only its charge-1 ion; far in the
    # infrared the lowest free-bound shell of every ion lies above n = 30, so
    # free-bound vanishes there while free-free does not.
    tables = light_and_heavy_db(tmp_path)
    T, ne = 12000.0, 1e23
    wl = np.geomspace(150.0, 2e5, 400)
    ff, fb = c.LTEModel(ratios, T, ne, 1e-3).calculate_continuum_emission(wl)
    ff_ref, fb_ref = tables.continuum(ratios, T, ne, wl)
    if "Li" not in ratios:
        assert not ff.any() and not fb.any()
        return
    np.testing.assert_allclose(ff, ff_ref, rtol=1e-10)
    np.testing.assert_allclose(fb, fb_ref, rtol=1e-10)
    assert fb[-1] == 0.0 and ff[-1] > 0.0 and fb[0] > 0.0
