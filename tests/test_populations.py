"""Populations that cannot be formed are refused before anything returns.

At every plasma state a computation evaluates (every layer, every time step,
both states of LTETwoTime, the state that sets the fine grid), on the road it
takes (the kernels' partition functions or the tables'), the Saha chain must
come out finite and > 0 where it divides, and so must the charge sum by which
the element densities divide, each density at most 2^511 m^-3.  The data is
the cause (IndexError, like the other unusable data) when the populations
cannot be formed at the reference state 10^4 K, 10^23 m^-3 either; otherwise
the state is (ValueError).  Realistic states are never refused."""

import os
import re

import numpy as np
import pytest

import _corvane as c
import dbfixture
import test_missing_data as md
from cases import make_instrument

WL = md.WL  # 462-478 nm: lines of Ca I, Ca II, Na I, Na II, He I and Li I
RATIOS = {"Ca": 0.6, "Na": 0.4}
GOOD = 9000.0  # K: the state beside the one a case puts in each model
STEP_0 = " at t = 6.25e-07 s"  # the first time step of the LTETimeIntegrated below
FINE_GRID = " in the state that sets the fine grid (temperature, electron_density)"


def model(kind, T, ne=1e23, ratios=RATIOS):
    """One model of each kind with (T, ne) where it differs from GOOD: the
    whole LTEModel, layer 1, every time step (the time constants make each
    step's state the end state; the fine grid's state stays GOOD), the late
    state."""
    if kind == "lte":
        return c.LTEModel(ratios, T, ne, 1e-3)
    if kind == "layers":
        return c.LTELayers([ratios, ratios], [GOOD, T], [1e23, ne], [1e-3, 1e-3])
    if kind == "shared":
        return c.LTESharedLayers(ratios, [GOOD, T], [1e23, ne], [1e-3, 1e-3])
    if kind == "time":
        return c.LTETimeIntegrated(ratios, GOOD, T, 1e-12, 1e23, ne, 1e-12, 1e-3, 1e-3, 1e-12, 5e-6, 4)
    return c.LTETwoTime(ratios, GOOD, 1e23, 1e-3, T, ne, 1e-3, 0.3)


def method(name, *args):
    """An entry of the table below: the model's method `name`, called with args."""
    return ("line_list", lambda m: md.name_of(m) + "::" + name, lambda m: getattr(m, name)(*args))


# The computations of test_missing_data.py (class road and flat road) and the
# LTEModel methods that form populations from the tables.
ENTRIES = dict(md.ENTRIES)
ENTRIES.update(
    {
        "get_fine_grid_spacing": method("get_fine_grid_spacing", WL),
        "calculate_element_fractions": method("calculate_element_fractions"),
        "calculate_continuum_emission": method("calculate_continuum_emission", WL),
    }
)
LTE_ONLY = md.LTE_ONLY | {"calculate_element_fractions", "calculate_continuum_emission"}
# Roads that form only the tables' populations at the state that sets the
# fine grid; of those at the model's own state, the stage fractions divide by
# nothing, the element densities by the charge sum.
LINE_LIST = {"get_lines", "get_minimum_voigt_fwhm", "build_fine_wavelength_grid", "get_fine_grid_spacing"}
FRACTIONS = {"get_population_fractions"}
MODELS = md.MODELS


def who_of(entry, m):
    who = ENTRIES[entry][1]
    return who(m) if callable(who) else who


def cases(models=MODELS):
    return [(kind, entry) for kind in models for entry in ENTRIES if entry not in LTE_ONLY or kind == "lte"]


def num(x):
    """A number as the messages write it (the shortest text that reads back)."""
    text = repr(float(x))
    return text[:-2] if text.endswith(".0") else text


def partition(ion, T):
    """The partition function of the fixture's ion, whose levels all lie below
    its limit in ascending order (both roads' sums agree)."""
    return c.calculate_partition_function(ion, T)


# ---------------------------------------------------------------------------
# The state is the cause: ValueError
# ---------------------------------------------------------------------------

COLD = "; the temperature is too low (or the electron density too high) to form the populations"
OUTSIDE = (
    "; this temperature or electron density lies outside the range where they can be formed "
    "(they form at the reference state 10000 K, 1e+23 m^-3)"
)
ANY = object()  # a number the message computes: any number text matches


def state_message(case):
    """(T, ne, the message after "<who>: " with {where} and ANY in it)."""
    if case == "20 K":  # no element ionises: the charge sum is 0
        return (
            20.0,
            1e23,
            [
                "no element gives up electrons at T = 20 K and n_e = 1e+23 m^-3{where}: the charge sum is 0 "
                "(element 'Na' ionises most, and the Saha ratio Na I -> Na II is 0)" + COLD
            ],
        )
    if case == "100 K":  # too few ions: the densities that give n_e exceed 2^511 m^-3
        return (
            100.0,
            1e23,
            [
                "the elements barely ionise at T = 100 K and n_e = 1e+23 m^-3{where}: giving these electrons "
                "would take ",
                ANY,
                " atoms and ions of element 'Na' per m^3, more than 2^511 = 6.7e+153 (element 'Na' ionises "
                "most, and the Saha ratio Na I -> Na II is ",
                ANY,
                ")" + COLD,
            ],
        )
    if case == "1e+300 K":  # the free electrons' factor 2 / Lambda^3 overflows
        u1, u2 = (sum(g for n, g, _ in md.LEVELS if n == ion) for ion in ("Ca I", "Ca II"))
        return (
            1e300,
            1e23,
            [
                "the populations of element 'Ca' cannot be formed at T = 1e+300 K and n_e = 1e+23 m^-3{where}: "
                f"the Saha ratio Ca I -> Ca II is inf (partition functions {num(u1)} and {num(u2)})" + OUTSIDE
            ],
        )
    # n_e 1e-310 m^-3: the Saha ratio over n_e overflows
    u1, u2 = partition("Ca I", GOOD), partition("Ca II", GOOD)
    return (
        GOOD,
        1e-310,
        [
            "the populations of element 'Ca' cannot be formed at T = 9000 K and n_e = 1e-310 m^-3{where}: "
            f"the Saha ratio Ca I -> Ca II is inf (partition functions {num(u1)} and {num(u2)})" + OUTSIDE
        ],
    )


STATE_CASES = ["20 K", "100 K", "1e+300 K", "n_e 1e-310"]
WHERE_STATE = {
    "lte": "",
    "layers": " in layer 1",
    "shared": " in layer 1",
    "time": STEP_0,
    "twotime": " in the late state",
}


def matches(text, parts, where):
    pattern = "".join(r"\S+" if p is ANY else re.escape(p.format(where=where)) for p in parts)
    return re.fullmatch(pattern, text) is not None


@pytest.fixture(scope="module")
def tables(tmp_path_factory):
    """name -> directory: the fixture's tables (Ca, Na, He, Li) and the unusable ones."""
    dirs = {"full": md.write_variant(tmp_path_factory.mktemp("full"), [], [])}
    high = {"Ca I": 1e5, "Na I": 2e5}
    cases = dict(DATA_CASES)
    cases["first ionisation energies of 1e5 and 2e5 eV"] = (lambda r: r, lambda r: (r[0], high.get(r[0], r[1])))
    for name, (levels, ions) in cases.items():
        d = tmp_path_factory.mktemp("data")
        dirs[name] = dbfixture.write_tables(d, md.LINES, [ions(r) for r in md.IONS], [levels(r) for r in md.LEVELS])
    return dirs


def load(path):
    c.set_database_path(path)
    c.load_databases(0)


def computes(result):
    values = md.numbers(result)
    assert np.isfinite(values).all()


# A case whose message the others already build the same way: the plain run
# takes it, the sanitizers' run (tests marked slow left out) not.
ALIKE = {"n_e 1e-310"}


@pytest.mark.parametrize("case", [pytest.param(s, marks=pytest.mark.slow) if s in ALIKE else s for s in STATE_CASES])
@pytest.mark.parametrize("kind, entry", cases())
def test_states_that_cannot_form_the_populations(tables, case, kind, entry):
    """ValueError naming the computation, the state and where it lies in the
    model, the element and the ion, on every road that forms the populations
    at that state; the others compute (the fine grid of a time-resolved model
    follows its start state; at 20 K and 100 K the stage fractions are formed,
    all neutral, while the densities would need an impossible charge sum)."""
    load(tables["full"])
    T, ne, parts = state_message(case)
    m = model(kind, T, ne)
    call = ENTRIES[entry][2]
    sees_it = (
        ENTRIES[entry][0] == "emission"
        or entry not in LINE_LIST | FRACTIONS
        or kind in ("lte", "layers", "shared")
        and not (entry in FRACTIONS and case in ("20 K", "100 K"))
    )
    if not sees_it:
        computes(call(m))
        return
    with pytest.raises(ValueError) as err:
        call(m)
    who = who_of(entry, m) + ": "
    text = str(err.value)
    assert text.startswith(who) and matches(text[len(who) :], parts, WHERE_STATE[kind]), text


# ---------------------------------------------------------------------------
# The data is the cause: IndexError
# ---------------------------------------------------------------------------

# name -> (edit of a level row, edit of an ionisation-energy row): values the
# loader takes, from which no state near the reference forms the populations.
DATA_CASES = {
    "g 1e-300 on every Ca I level": (lambda r: (r[0], 1e-300, r[2]) if r[0] == "Ca I" else r, lambda r: r),
    "Ca I levels at 900+ eV under a 2000 eV limit": (
        lambda r: (r[0], r[1], r[2] + 900.0) if r[0] == "Ca I" else r,
        lambda r: (r[0], 2000.0) if r[0] == "Ca I" else r,
    ),
}
UNUSABLE = "; load a database whose levels give finite partition functions > 0"


def data_message(case):
    if case.startswith("g 1e-300"):
        u1, u2 = partition("Ca I", GOOD), partition("Ca II", GOOD)
        return "Ca I and Ca II", f"the Saha ratio Ca I -> Ca II is inf (partition functions {num(u1)} and {num(u2)})"
    return "Ca I", "the partition function of Ca I is 0"


def where_data(kind, entry):
    """Where the first state a road evaluates lies (every state fails)."""
    if kind in ("layers", "shared"):
        return " in layer 0"
    if kind == "lte":
        return ""
    if entry in LINE_LIST:
        return FINE_GRID
    return STEP_0 if kind == "time" else " in the early state"


@pytest.mark.parametrize("case", DATA_CASES)
@pytest.mark.parametrize("kind, entry", cases())
def test_data_that_cannot_form_the_populations(tables, case, kind, entry):
    """Before: an all-zero spectrum (Na's lines too), NaN population
    fractions, an empty line list, NaN gradients.  Now IndexError naming the
    computation, the element, the ions, the temperature and why, on every road."""
    load(tables[case])
    ions, fault = data_message(case)
    m = model(kind, GOOD)
    with pytest.raises(IndexError) as err:
        ENTRIES[entry][2](m)
    assert str(err.value) == (
        f"{who_of(entry, m)}: element 'Ca' has levels for {ions} in the loaded database from which its "
        f"populations cannot be formed at 9000 K{where_data(kind, entry)} nor at the reference state 10000 K, "
        f"1e+23 m^-3: {fault}{UNUSABLE}"
    )


@pytest.mark.parametrize("kind, entry", cases())
def test_ionisation_energies_with_which_no_element_ionises(tables, kind, entry):
    """First ionisation energies of 1e5 eV (Ca I) and 2e5 eV (Na I) load (they
    are > 0), but no element gives electrons at any state near the reference:
    IndexError wherever the densities divide by the charge sum, naming the
    element that ionises most (here: whose ionisation energy is lowest); the
    stage fractions alone are formed (all neutral)."""
    load(tables["first ionisation energies of 1e5 and 2e5 eV"])
    m = model(kind, GOOD)
    if entry in FRACTIONS:
        computes(ENTRIES[entry][2](m))
        return
    with pytest.raises(IndexError) as err:
        ENTRIES[entry][2](m)
    assert str(err.value) == (
        f"{who_of(entry, m)}: element 'Ca' has an ionisation energy and levels for Ca I and Ca II in the loaded "
        f"database with which the elements give too few electrons at 9000 K{where_data(kind, entry)} nor at the "
        "reference state 10000 K, 1e+23 m^-3 (the Saha ratio Ca I -> Ca II is 0 there); load a database with "
        "usable ionisation energies and levels"
    )


def test_a_negative_level_energy_never_loads(tables, tmp_path):
    """One Ca II level at -1e300 eV: refused at load like the other values,
    naming value, column, file and line; the tables loaded before stay."""
    load(tables["full"])
    before = model("lte", GOOD).calculate_irradiance(WL)
    levels = list(md.LEVELS)
    k = next(i for i, r in enumerate(levels) if r[0] == "Ca II") + 2
    levels[k] = ("Ca II", levels[k][1], -1e300)
    directory = dbfixture.write_tables(tmp_path, md.LINES, md.IONS, levels)
    c.set_database_path(directory)
    with pytest.raises(RuntimeError) as err:
        c.load_databases(0)
    assert str(err.value) == (
        'load_databases: The number "-1e+300" is negative, but a level energy must be >= 0 (in eV above the '
        f'ground level) in column "Level (eV)" in file "{os.path.join(directory, "levels_processed.csv")}" '
        f'in line "{k + 2}".'
    )
    assert model("lte", GOOD).calculate_irradiance(WL).tobytes() == before.tobytes()


# ---------------------------------------------------------------------------
# Hydrogen and helium
# ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "ratios, dividing, densities",
    [
        ({"He": 1.0}, "'He'", "'He'"),
        ({"H": 0.5, "He": 0.5}, "'He'", "'H', 'He'"),
        ({"H": 1.0, "Ca": 0.0, "He": 0.2}, "'Ca', 'He'", "'Ca', 'H', 'He'"),
        ({"H": 1.0}, None, "'H'"),
    ],
)
def test_no_element_that_can_carry_charge(tables, ratios, dividing, densities):
    """Hydrogen and helium have no charged stage below their top one: with no
    other element of ratio > 0 the charge sum is 0 at every state, and the
    densities of the elements with lines (helium's He I line) would be
    infinite.  The element densities divide every element's, hydrogen's too:
    they were inf (hydrogen alone included) and are refused like the others."""
    load(tables["full"])
    m = c.LTEModel(ratios, 10000.0, 1e23, 1e-3)
    calls = [
        ("calculate_irradiance", lambda: m.calculate_irradiance(WL), dividing),
        ("get_lines", lambda: m.get_lines(WL), dividing),
        ("get_jacobian", lambda: c.get_jacobian(md.experiment(m)), dividing),
        ("calculate_element_fractions", lambda: m.calculate_element_fractions(), densities),
    ]
    for name, call, divided in calls:
        if divided is None:  # hydrogen alone: no line, nothing divides
            computes(call())
            continue
        with pytest.raises(ValueError) as err:
            call()
        who = name if name == "get_jacobian" else "LTEModel::" + name
        assert str(err.value) == (
            f"{who}: no element with a ratio > 0 can carry charge (hydrogen and helium have no charged stage "
            f"below their top one), but the densities of {divided} divide by the charge sum; add an element "
            "from lithium on with a ratio > 0"
        )


def test_hydrogen_alone_keeps_its_specified_results(tables):
    load(tables["full"])
    m = c.LTEModel({"H": 1.0}, 10000.0, 1e23, 1e-3)
    assert {k: list(v) for k, v in m.get_population_fractions().items()} == {"H": []}
    assert not m.calculate_irradiance(WL).any()


# ---------------------------------------------------------------------------
# Cold states on every road: refused or finite, never NaN or a silent zero
# ---------------------------------------------------------------------------


@pytest.mark.parametrize("ne", [1e18, 1e23, 1e27])
def test_cold_states_are_refused_or_finite(tables, ne):
    """From just above 0 K up, each computation either refuses (ValueError)
    or returns finite numbers: the spectrum, the loss, the Jacobian and the
    gradients.  Before, 10-30 K gave a NaN irradiance, every instrument 0, a
    finite loss, a zero Jacobian and NaN gradients, and up to about 250 K
    NaN in Jacobian columns and gradients."""
    load(tables["full"])
    refused = 0
    for T in np.geomspace(1e-3, 3000.0, 23):
        m = c.LTEModel(RATIOS, float(T), ne, 1e-3)
        e = md.experiment(m, "sloping")
        for call in (
            lambda m=m: m.calculate_irradiance(WL),
            lambda m=m: make_instrument("generic").calculate_spectrum(WL, m),
            lambda e=e: c.compute_loss(e),
            lambda e=e: c.get_jacobian(e),
            lambda e=e: list(c.get_gradients(e).values()),
        ):
            try:
                assert np.isfinite(np.asarray(call(), dtype=float)).all(), (T, ne)
            except ValueError:
                refused += 1
    assert refused > 0


def test_the_flat_road_forms_the_layers_with_the_first_layers_elements(tables):
    """At 200 K calcium alone gives too few electrons, calcium with sodium
    enough.  The class road forms layer 1 with its own calcium and sodium;
    the flat road takes layer 0's elements, calcium alone, and refuses."""
    load(tables["full"])
    m = c.LTELayers([{"Ca": 1.0}, {"Ca": 1.0, "Na": 1.0}], [GOOD, 200.0], [1e23, 1e23], [1e-3, 1e-3])
    computes(m.calculate_irradiance(WL))
    computes(make_instrument("generic").calculate_spectrum(WL, m))
    with pytest.raises(ValueError) as err:
        c.get_gradients(md.experiment(m))
    assert matches(
        str(err.value),
        [
            "get_gradients: the elements barely ionise at T = 200 K and n_e = 1e+23 m^-3 in layer 1: giving these "
            "electrons would take ",
            ANY,
            " atoms and ions of element 'Ca' per m^3, more than 2^511 = 6.7e+153 (element 'Ca' ionises most, and "
            "the Saha ratio Ca I -> Ca II is ",
            ANY,
            ")" + COLD,
        ],
        "",
    ), str(err.value)


def test_two_time_with_a_cold_late_state(tables):
    """The early state alone emits; a 20 K late state made the weighted
    spectrum 0, a 100 K one NaN Jacobian columns.  Both are refused."""
    load(tables["full"])
    for late in (20.0, 100.0):
        m = c.LTETwoTime(RATIOS, 12000.0, 1e23, 1e-3, late, 1e23, 1e-3, 0.5)
        for call in (lambda m=m: m.calculate_irradiance(WL), lambda m=m: c.get_jacobian(md.experiment(m))):
            with pytest.raises(ValueError, match=f"at T = {num(late)} K and n_e = 1e\\+23 m\\^-3 in the late state: "):
                call()


# ---------------------------------------------------------------------------
# Realistic states are never refused
# ---------------------------------------------------------------------------

DEMO = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "demo", "database")
DEMO_ELEMENTS = ["Al", "Ca", "Fe", "K", "Mg", "Na", "Si"]


@pytest.mark.parametrize("temperature", [3000.0, 5000.0, 10000.0, 20000.0, 50000.0])
def test_realistic_states_are_never_refused(temperature):
    """T 3000-50000 K, n_e 1e20-1e25 m^-3, every element of the demo database
    alone and all together: every road computes finite numbers."""
    c.set_database_path(DEMO)
    c.load_databases(0)
    grid = np.array([200.0, 500.0, 1000.0])
    for ne in (1e20, 1e21, 1e22, 1e23, 1e24, 1e25):
        for ratios in [{el: 1.0} for el in DEMO_ELEMENTS] + [dict.fromkeys(DEMO_ELEMENTS, 1.0)]:
            m = c.LTEModel(ratios, temperature, ne, 1e-3)
            m.include_continuum = True  # the tables' populations and densities too
            for result in (
                m.calculate_irradiance(grid),
                m.get_minimum_voigt_fwhm(grid),
                m.calculate_element_fractions(),
                m.get_population_fractions(),
            ):
                computes(result)
