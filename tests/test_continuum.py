"""The continuum (free-free and free-bound emission) against Kramers' formulas
written here from SciPy's physical constants, per steradian, as the line
emission it is added to; its place in the irradiance and the spectrum; and
its refusals."""

import numpy as np
import pytest
import scipy.constants as sc

import _corvane as c
import dbfixture
import plasma_oracle as po

RY = sc.physical_constants["Rydberg constant times hc in J"][0]
ELEMENTS = ("Mg", "Na", "Ca", "Fe")


def kramers(ions, T, ne, wl_nm):
    """Free-free and free-bound emission coefficients per steradian and metre
    of wavelength (W m^-4 sr^-1) of hydrogen-like ions (Gaunt factors 1).
    ions: (charge z, density n_z in m^-3) pairs.  Free-free: Kramers'
    j_nu = (1 / 4 pi) (32 pi / 3) (e^2 / 4 pi eps0)^3 / (m_e c^3)
    sqrt(2 pi / (3 m_e k T)) z^2 n_z n_e exp(-h nu / kT), and j_lambda =
    j_nu c / lambda^2.  Free-bound: per shell n = 1..30 with z^2 Ry / n^2 <=
    h nu, the free-free of that ion times 2 z^2 Ry / (n^3 kT) exp(z^2 Ry / (n^2 kT))."""
    e2 = sc.e**2 / (4.0 * np.pi * sc.epsilon_0)
    kT = sc.k * T
    lam = np.asarray(wl_nm, dtype=float) * 1e-9
    hnu = sc.h * sc.c / lam
    all_directions = 32.0 * np.pi / 3.0 * e2**3 / (sc.m_e * sc.c**3) * np.sqrt(2.0 * np.pi / (3.0 * sc.m_e * kT))
    per_ion = all_directions / (4.0 * np.pi) * ne * sc.c / lam**2  # times z^2 n_z exp(...)
    ff = np.zeros_like(lam)
    fb = np.zeros_like(lam)
    for z, nz in ions:
        ff += z**2 * nz * per_ion * np.exp(-hnu / kT)
        for n in range(1, 31):
            bound = z**2 * RY / n**2
            ratio = 2.0 * z**2 * RY / (n**3 * kT)
            exponent = np.where(bound <= hnu, (bound - hnu) / kT, -np.inf)  # closed shells add 0
            fb += z**2 * nz * per_ion * ratio * np.exp(exponent)
    return ff, fb


def thresholds():
    """Every wavelength (nm) at which a shell n <= 30 of a charge z <= 4 opens."""
    return np.array([n**2 / z**2 * sc.h * sc.c / RY * 1e9 for z in range(1, 5) for n in range(1, 31)])


def ions_of(tables, ratios, T, ne):
    """(z, n_z) of every ionised stage that has a population fraction: stages
    1 .. min(Z - 1, 5) - 1 of each element, from the oracle's Saha balance."""
    fsum = tables.f_sum(ratios, T, ne)
    ions = []
    for el, w in sorted(ratios.items()):
        pops = tables.fractions(el, T, ne)
        ions += [(s, pops[s] * ne * w / po.MASS[el] / fsum) for s in range(1, len(pops))]
    return ions


@pytest.fixture(scope="module")
def written_tables(tmp_path_factory):
    """Mg, Na, Ca and Fe with lines between 250 and 300 nm only: the
    directory, and the tables for the oracle."""
    rows = dbfixture.make_tables(elements=ELEMENTS, wl_min=250.0, wl_max=300.0)
    return dbfixture.write_tables(tmp_path_factory.mktemp("continuum"), *rows), po.Tables(*rows)


@pytest.fixture
def tables(written_tables):
    """written_tables, loaded; the tables for the oracle."""
    directory, tables = written_tables
    dbfixture.use_database(directory)
    return tables


# (composition, T, n_e, the charge of the most populated stage): single elements in
# which the neutral, the singly, the doubly and the triply ionised stage dominate
# (Fe, with a third of its ions in stage V, charge 4), and a mixture.
PLASMAS = [
    ({"Mg": 1.0}, 6000.0, 1e22, 0),
    ({"Mg": 1.0}, 15000.0, 1e23, 1),
    ({"Na": 1.0}, 12000.0, 1e23, 1),
    ({"Ca": 1.0}, 30000.0, 1e23, 2),
    ({"Fe": 1.0}, 60000.0, 1e24, 3),
    ({"Mg": 0.3, "Ca": 0.3, "Fe": 0.4}, 20000.0, 5e23, 2),
]
WAVELENGTHS = np.array([180.0, 250.0, 400.0, 600.0, 850.0, 1500.0, 5000.0])


@pytest.mark.parametrize("ratios, T, ne, dominant", PLASMAS)
def test_continuum_is_kramers_per_steradian(tables, ratios, T, ne, dominant):
    # The continuum was the emission over all directions (free-free 4 pi times
    # too strong against the lines, per steradian) and free-bound was formed with
    # 2/3 for the hydrogenic 2 (4 pi / 3 too strong).
    stages = {el: tables.fractions(el, T, ne) for el in ratios}
    assert max(int(np.argmax(f)) for f in stages.values()) == dominant
    assert min(np.min(np.abs(WAVELENGTHS[:, None] / thresholds() - 1.0)), 1.0) > 1e-3  # no shell opens here
    ff, fb = c.LTEModel(ratios, T, ne, 1e-3).calculate_continuum_emission(WAVELENGTHS)
    ff_ref, fb_ref = kramers(ions_of(tables, ratios, T, ne), T, ne, WAVELENGTHS)
    np.testing.assert_allclose(ff, ff_ref, rtol=1e-11)
    np.testing.assert_allclose(fb, fb_ref, rtol=1e-11)
    assert np.all(ff > 0.0) and np.all(fb > 0.0)


def test_the_sums_run_over_every_charged_stage_with_a_fraction(tables):
    # Free-free is sum z^2 n_z over the ions of charges 1 to 4 (stage V's
    # charge 4 included, the top stage VI without a fraction left out), times one
    # factor of the plasma and the wavelength: the ratio of two plasmas' free-free
    # is the ratio of their sums, whatever the wavelength.
    T, ne = 60000.0, 1e24
    assert [z for z, n in ions_of(tables, {"Fe": 1.0}, T, ne) if n > 0.0] == [1, 2, 3, 4]
    ff_fe, _ = c.LTEModel({"Fe": 1.0}, T, ne, 1e-3).calculate_continuum_emission(WAVELENGTHS)
    ff_mg, _ = c.LTEModel({"Mg": 1.0}, T, ne, 1e-3).calculate_continuum_emission(WAVELENGTHS)
    sums = [sum(z * z * n for z, n in ions_of(tables, {el: 1.0}, T, ne)) for el in ("Fe", "Mg")]
    np.testing.assert_allclose(ff_fe / ff_mg, sums[0] / sums[1], rtol=1e-12)


@pytest.mark.parametrize("L", [1e-3, 30.0])
@pytest.mark.parametrize("ratios, T, ne", [({"Mg": 1.0}, 15000.0, 1e23), ({"Fe": 1.0}, 9000.0, 1e23)])
def test_include_continuum_adds_the_continuum_in_the_lines_unit(tables, ratios, T, ne, L):
    # 500-520 nm holds no line: the irradiance is the transfer of the continuum
    # alone, B (1 - exp(-eps L / B)), and for a thin column eps L.  The continuum
    # entered 4 pi (free-free) and 4 pi / 3 (free-bound) too strong.
    wl = np.linspace(500.0, 520.0, 401)
    assert not any(500.0 <= t <= 520.0 for t in thresholds())
    ff, fb = kramers(ions_of(tables, ratios, T, ne), T, ne, wl)
    eps = ff + fb
    lam = wl * 1e-9
    B = 2.0 * sc.h * sc.c**2 / lam**5 / np.expm1(sc.h * sc.c / (lam * sc.k * T))
    want = -np.expm1(-eps * L / B) * B
    model = c.LTEModel(ratios, T, ne, L)
    model.include_continuum = True
    got = model.calculate_irradiance(wl)
    np.testing.assert_allclose(got, want, rtol=1e-10)
    if L == 1e-3:  # optically thin: depth below 1e-3
        assert np.max(eps * L / B) < 1e-3
        np.testing.assert_allclose(got, eps * L, rtol=1e-3)
    model.include_continuum = False
    assert not model.calculate_irradiance(wl).any()
    model.include_continuum = True
    # The instrument broadens a smooth continuum to itself (unit-sum kernel), away from the ends.
    spectrum = c.GenericSpectrometer(0.02, 0.0).calculate_spectrum(wl, model)
    inner = (wl > 501.0) & (wl < 519.0)
    np.testing.assert_allclose(spectrum[inner], want[inner], rtol=1e-7)


def test_a_cold_thin_plasma_gives_finite_recombination_where_a_shell_opens(tables):
    # At 200 K the recombination factor exp(Ry / kT) alone is about e^789 and
    # overflows, while exp(-h nu / kT) at 90 nm underflows: their product (at most
    # 1) was formed as inf * 0 = NaN.  It is one exponent now.
    ratios, T, ne = {"Na": 1.0}, 200.0, 1e-105
    wl = np.array([90.0, 500.0])
    ff, fb = c.LTEModel(ratios, T, ne, 1e-3).calculate_continuum_emission(wl)
    ff_ref, fb_ref = kramers(ions_of(tables, ratios, T, ne), T, ne, wl)
    assert np.all(np.isfinite(fb)) and fb[0] > 0.0
    np.testing.assert_allclose(fb, fb_ref, rtol=1e-9)
    np.testing.assert_allclose(ff, ff_ref, rtol=1e-9, atol=1e-320)


def test_a_continuum_beyond_double_precision_is_refused(tables):
    # 1e60 K and 1e130 m^-3 at 1.44e-54 nm (h nu / kT = 10): free-free is about
    # 4e308, above the largest double, and came out inf.
    wl = np.array([1.438776877503934e-54, 1e-50])
    model = c.LTEModel({"Mg": 1.0}, 1e60, 1e130, 1e-3)
    with pytest.raises(ValueError) as err:
        model.calculate_continuum_emission(wl)
    assert str(err.value) == (
        "LTEModel::calculate_continuum_emission: the free-free emission is inf at wavelength "
        "1.438776877503934e-54 nm (index 0): no finite result exists in double precision for these inputs "
        "(a value on the way overflowed, or was undefined)"
    )
    model.electron_density = 1e120  # 1e20 times less: finite
    ff, fb = model.calculate_continuum_emission(wl)
    assert np.all(np.isfinite(ff)) and np.all(np.isfinite(fb)) and ff[0] > 1e288


@pytest.mark.parametrize(
    "grid, words",
    [
        ([0.0, 400.0], "wavelength 0 is not > 0 (0); wavelengths are in nm"),
        ([-500.0, 400.0], "wavelength 0 is not > 0 (-500); wavelengths are in nm"),
        ([400.0, np.nan], "wavelength 1 is not finite (nan)"),
        ([410.0, 400.0], "wavelengths must be strictly ascending, but wavelength 1 (400) follows 410"),
    ],
)
def test_continuum_refuses_the_grids_the_irradiance_refuses(tables, grid, words):
    # A wavelength of 0 gave NaN and a negative one a finite number of no meaning.
    with pytest.raises(ValueError) as err:
        c.LTEModel({"Mg": 1.0}, 15000.0, 1e23, 1e-3).calculate_continuum_emission(np.array(grid))
    assert str(err.value) == f"LTEModel::calculate_continuum_emission: {words}"
