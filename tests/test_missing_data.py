"""Elements whose levels or ionisation energies the loaded database lacks, or
holds but cannot give populations with.

The Saha-Boltzmann populations of an element with n = min(Z - 1, 5) stages
chain the partition functions of stages I to n + 1.  In the emission kernels a
missing entry below the top stage makes the element's populations not a number
(0/0, or 0 times infinity), and through the charge sum every line of the
spectrum with them; a missing top stage only ends the chain (it holds no part
of the element), and helium, which carries no charge, needs He I only for its
lines.  The populations from the tables (the line list behind every fine grid,
the population fractions, the continuum) look every stage I to n + 1 up.

Every computation that evaluates a model refuses, before computing, an element
(whatever its ratio, in any layer) whose populations it forms lack an entry,
or find a populated stage whose partition function is 0, with IndexError
naming the computation, the element, the ions and why; what computed before
computes as before.  A symbol the element table does not know is refused
first, naming it."""

import numpy as np
import pytest

import _corvane as c
import dbfixture
import fresh_interpreter
from cases import make_instrument

WL = np.linspace(462.0, 478.0, 161)
LINES, IONS, LEVELS = dbfixture.make_tables(wl_min=460.0, wl_max=480.0, lines_per_ion=10)  # Ca, Na
HC_EV_NM = dbfixture.HC_EV_NM


def line(el, sp_num, wl, ei, gi, gk):
    return (el, sp_num, wl, 1e7, ei, ei + HC_EV_NM / wl, gi, gk, 1e16, -1.0, -0.3, 0.0, 0.0, 0.0, 0.0, 0.1)


# Helium (He I carries a line) and lithium (one stage more), stages I .. n + 1.
LINES += [line("He", 1, 471.3, 19.8, 3.0, 9.0), line("Li", 1, 470.0, 0.0, 2.0, 6.0)]
IONS += [("He I", 24.587), ("He II", 54.418), ("Li I", 5.392), ("Li II", 75.64), ("Li III", 122.45)]
LEVELS += [(ion, g, e) for ion, _ in IONS[-5:] for g, e in ((2.0, 0.0), (6.0, 1.8))]
LEVELS += [("He I", 3.0, 19.8)]


def neither(*ions):
    return "no ionisation energy or levels for " + ", ".join(ions)


def stages(element, n):
    return [f"{element} {r}" for r in dbfixture.ROMAN[:n]]


# Database variants: name -> (element added to calcium in the model, its
# ratio, the ions without an ionisation energy, the ions without levels, what
# the kernels' and the tables' populations find missing (None: they compute)).
VARIANTS = {
    "no data": ("Cu", 0.4, [], [], neither(*stages("Cu", 5)), neither(*stages("Cu", 6))),
    "no data, ratio 0": ("Ti", 0.0, [], [], neither(*stages("Ti", 5)), neither(*stages("Ti", 6))),
    "levels of a middle stage": ("Na", 0.4, [], ["Na III"], "no levels for Na III", "no levels for Na III"),
    "energy of the neutral": (
        "Na",
        0.4,
        ["Na I"],
        [],
        "no ionisation energy for Na I",
        "no ionisation energy for Na I",
    ),
    "several kinds": (
        "Na",
        0.4,
        ["Na IV", "Na V"],
        ["Na II", "Na V"],
        neither("Na V") + " and no ionisation energy for Na IV and no levels for Na II",
        neither("Na V") + " and no ionisation energy for Na IV and no levels for Na II",
    ),
    "stages from V up": ("Na", 0.4, ["Na V", "Na VI"], ["Na V", "Na VI"], neither("Na V"), neither("Na V", "Na VI")),
    "helium levels under its lines": ("He", 0.4, [], ["He I"], "no levels for He I", "no levels for He I"),
    "lithium II": ("Li", 0.4, ["Li II"], ["Li II"], neither("Li II"), neither("Li II")),
    # Only the top stage missing, or helium without lines and data: the kernels compute.
    "top stage": ("Na", 0.4, ["Na VI"], ["Na VI"], None, neither("Na VI")),
    "top stage's levels": ("Na", 0.4, [], ["Na VI"], None, "no levels for Na VI"),
    "lithium III": ("Li", 0.4, ["Li III"], ["Li III"], None, neither("Li III")),
    "helium II": ("He", 0.4, ["He II"], ["He II"], None, neither("He II")),
    "helium without data": ("He", 0.4, stages("He", 2), stages("He", 2), None, neither("He I", "He II")),
}
TOP = {"top stage": "Na VI", "top stage's levels": "Na VI", "lithium III": "Li III", "helium II": "He II"}


def write_variant(directory, no_energy, no_levels, dead=None, edit=None):
    """The tables without the given entries (and without the lines of an ion
    that has neither); `dead`: an ion whose levels become one level at its
    ionisation energy (partition function 0, as a missing top stage acts in
    the kernels); `edit`: a function of the level rows that gives the rows
    to write."""
    gone = set(no_energy) & set(no_levels)
    lines = [r for r in LINES if f"{r[0]} {dbfixture.ROMAN[r[1] - 1]}" not in gone]
    ions = [r for r in IONS if r[0] not in no_energy or r[0] == dead]
    levels = [r for r in LEVELS if r[0] not in no_levels and r[0] != dead]
    levels += [(ion, 1.0, ie) for ion, ie in IONS if ion == dead]
    if edit is not None:
        levels = edit(levels)
    return dbfixture.write_tables(directory, lines, ions, levels)


# Entries present but unusable.  The Saha ratio of a populated stage (I to n)
# divides by its partition function, the sum of g exp(-E/kT) over its levels
# below its ionisation energy: 0 when no level with g > 0 lies below it, and
# the element's populations (through the charge sum, every line) are then not
# a number.  The populations from the tables stop the sum at the first level
# at or above the ionisation energy; the kernels go on past it.  On the top
# stage n + 1 a partition function of 0 leaves none of the element there.
# (An ionisation energy that is not > 0 never loads: test_atomic_data.py.)
IE = dict(IONS)
NO_TERMS = "no level with g > 0 below the ionisation energy (partition function 0) for "
LISTED_FIRST = (
    "no level with g > 0 listed before its first level at or above the ionisation energy "
    "(partition function 0 from the tables) for "
)


def levels_of(ions, change):
    """An edit: change(g, energy, ionisation energy) -> (g, energy) on the levels of `ions`."""
    return lambda rows: [(n, *change(g, e, IE[n])) if n in ions else (n, g, e) for n, g, e in rows]


def level_at_the_limit_first(ion):
    """An edit: a level (g 1) at the ionisation energy of `ion` before its others."""

    def edit(rows):
        first = next(k for k, r in enumerate(rows) if r[0] == ion)
        return rows[:first] + [(ion, 1.0, IE[ion])] + rows[first:]

    return edit


def harmless_levels(rows):
    """An edit: every ion gains a level with g = 0 among its levels and one
    with g = 5 above its ionisation energy after them."""
    out = []
    for ion in dict.fromkeys(n for n, _, _ in rows):
        own = [r for r in rows if r[0] == ion]
        out += own[:1] + [(ion, 0.0, own[-1][2] / 2)] + own[1:] + [(ion, 5.0, IE[ion] + 1.0)]
    return out


ZERO_G = lambda g, e, ie: (0.0, e)  # noqa: E731
AT_OR_ABOVE = lambda g, e, ie: (g, e + ie)  # noqa: E731  (the ground level lands on the limit)

# name -> (edit of the level rows, what the kernels' and the tables'
# populations find wrong with Ca (None: they compute, bit for bit as the
# reference of REFERENCE, else of the full tables)).
UNUSABLE = {
    "g 0 on every Ca II level": (levels_of({"Ca II"}, ZERO_G), NO_TERMS + "Ca II", NO_TERMS + "Ca II"),
    "every Ca I level at or above its ionisation energy": (
        levels_of({"Ca I"}, AT_OR_ABOVE),
        NO_TERMS + "Ca I",
        NO_TERMS + "Ca I",
    ),
    "g 0 on every level of Ca I and Ca V": (
        levels_of({"Ca I", "Ca V"}, ZERO_G),
        NO_TERMS + "Ca I, Ca V",
        NO_TERMS + "Ca I, Ca V",
    ),
    "a level at the Ca I ionisation energy listed first": (
        level_at_the_limit_first("Ca I"),
        None,
        LISTED_FIRST + "Ca I",
    ),
    # The top stage: as harmless as a top stage without levels.
    "g 0 on every Ca VI level": (levels_of({"Ca VI"}, ZERO_G), None, None),
    "every Ca VI level at or above its ionisation energy": (levels_of({"Ca VI"}, AT_OR_ABOVE), None, None),
    # What sound databases hold: levels with g = 0, levels above the limit.
    "levels with g 0 and above the ionisation energy": (harmless_levels, None, None),
}
REFERENCE = {
    "g 0 on every Ca VI level": "Ca VI, dead",
    "every Ca VI level at or above its ionisation energy": "Ca VI, dead",
}


@pytest.fixture(scope="module")
def databases(tmp_path_factory):
    """name -> directory: the full tables, every variant, and the twin
    ("<name>, dead") of each variant without its top stage, whose levels lie
    at its ionisation energy."""
    dirs = {"full": write_variant(tmp_path_factory.mktemp("full"), [], [])}
    for name, (_, _, no_energy, no_levels, _, _) in VARIANTS.items():
        dirs[name] = write_variant(tmp_path_factory.mktemp("db"), no_energy, no_levels)
        if name in TOP:
            dirs[name + ", dead"] = write_variant(tmp_path_factory.mktemp("dead"), no_energy, no_levels, TOP[name])
    for name, (edit, _, _) in UNUSABLE.items():
        dirs[name] = write_variant(tmp_path_factory.mktemp("unusable"), [], [], edit=edit)
    dirs["Ca VI, dead"] = write_variant(tmp_path_factory.mktemp("dead"), [], [], "Ca VI")
    return dirs


def load(path):
    c.set_database_path(path)
    c.load_databases(0)


def make_model(kind, ratios):
    """One model of each kind holding `ratios`; LTELayers in its second layer only."""
    if kind == "lte":
        return c.LTEModel(ratios, 9000.0, 1e23, 1e-3)
    if kind == "layers":
        return c.LTELayers([{"Ca": 1.0}, ratios], [7000.0, 10000.0], [5e22, 1e23], [2e-3, 1e-3])
    if kind == "shared":
        return c.LTESharedLayers(ratios, [7000.0, 10000.0], [5e22, 1e23], [2e-3, 1e-3])
    if kind == "time":
        return c.LTETimeIntegrated(ratios, 11000.0, 7000.0, 2e-6, 1e23, 2e22, 3e-6, 1e-3, 2e-3, 4e-6, 5e-6, 4)
    return c.LTETwoTime(ratios, 11000.0, 1e23, 1e-3, 7500.0, 3e22, 2e-3, 0.3)


MODELS = ["lte", "layers", "shared", "time", "twotime"]


def experiment(model, inst="generic"):
    spec = c.Spectrum(WL, 1.0 + 0.5 * np.sin(0.05 * np.arange(WL.size)))
    return c.Experiment(c.L2Loss, model, make_instrument(inst), spec, c.OptimizedScaleNorm)


def name_of(model):
    return type(model).__name__


def on_instrument(inst):
    return lambda m: make_instrument(inst).calculate_spectrum(WL, m)


# entry -> (populations it forms, who it names (a text or a function of the
# model), the call); "emission": only those the emission forms, "line_list":
# also those of the line list.
ENTRIES = {
    "calculate_irradiance": (
        "emission",
        lambda m: name_of(m) + "::calculate_irradiance",
        lambda m: m.calculate_irradiance(WL),
    ),
    "calculate_irradiance_test": (
        "emission",
        "calculate_irradiance_test",
        lambda m: c.calculate_irradiance_test(m, WL),
    ),
    "GenericSpectrometer": ("line_list", "GenericSpectrometer::calculate_spectrum", on_instrument("generic")),
    "SlopingSpectrometer": ("line_list", "SlopingSpectrometer::calculate_spectrum", on_instrument("sloping")),
    "ChemCam": ("line_list", "ChemCam::calculate_spectrum", on_instrument("chemcam")),
    "Aryelle": ("line_list", "Aryelle::calculate_spectrum", on_instrument("aryelle")),
    "loss": ("line_list", "loss", lambda m: c.loss(experiment(m))),
    "loss, Aryelle": ("line_list", "loss", lambda m: c.loss(experiment(m, "aryelle"))),
    "compute_loss": ("line_list", "compute_loss", lambda m: c.compute_loss(experiment(m, "aryelle"))),
    "get_gradients": ("line_list", "get_gradients", lambda m: c.get_gradients(experiment(m))),
    "get_jacobian": ("line_list", "get_jacobian", lambda m: c.get_jacobian(experiment(m, "sloping"))),
    "get_aki_gradient": ("line_list", "get_aki_gradient", lambda m: c.get_aki_gradient(experiment(m))),
    "get_stark_gradient": ("line_list", "get_stark_gradient", lambda m: c.get_stark_gradient(experiment(m, "chemcam"))),
    "spectrum_vjp_aki": (
        "line_list",
        "spectrum_vjp_aki",
        lambda m: c.spectrum_vjp_aki(experiment(m), np.ones(WL.size)),
    ),
    "spectrum_vjp_stark": (
        "line_list",
        "spectrum_vjp_stark",
        lambda m: c.spectrum_vjp_stark(experiment(m), np.ones(WL.size)),
    ),
    "get_minimum_voigt_fwhm": (
        "line_list",
        lambda m: name_of(m) + "::get_minimum_voigt_fwhm",
        lambda m: m.get_minimum_voigt_fwhm(WL),
    ),
    "build_fine_wavelength_grid": (
        "line_list",
        lambda m: name_of(m) + "::build_fine_wavelength_grid",
        lambda m: m.build_fine_wavelength_grid(WL),
    ),
    "get_lines": ("line_list", lambda m: name_of(m) + "::get_lines", lambda m: m.get_lines(WL)),
    "get_population_fractions": (
        "line_list",
        lambda m: name_of(m) + "::get_population_fractions",
        lambda m: m.get_population_fractions(),
    ),
}
LTE_ONLY = {"get_lines", "get_population_fractions"}  # methods of LTEModel alone


def who_of(entry, model):
    who = ENTRIES[entry][1]
    return who(model) if callable(who) else who


def cases(models):
    return [(kind, entry) for kind in models for entry in ENTRIES if entry not in LTE_ONLY or kind == "lte"]


def same_result(a, b):
    if isinstance(a, dict):
        assert a.keys() == b.keys()
        for k in a:
            same_result(a[k], b[k])
    elif isinstance(a, (list, tuple)):
        assert len(a) == len(b)
        for x, y in zip(a, b):
            same_result(x, y)
    else:
        np.testing.assert_array_equal(np.asarray(a), np.asarray(b))


def refused(entry, model, element, why):
    """The entry refuses the model with the atomic-data check's IndexError."""
    with pytest.raises(IndexError) as err:
        ENTRIES[entry][2](model)
    assert str(err.value) == (
        f"{who_of(entry, model)}: element '{element}' has {why} in the loaded database; load a database that has them"
    )


def numbers(result):
    """The numbers of a result: an array, a dict of arrays or numbers, or get_lines' tuples."""
    if isinstance(result, dict):
        return np.concatenate([np.ravel(v) for v in result.values()])
    if isinstance(result, list):
        return np.array([x for row in result for x in row if not isinstance(x, str)], dtype=float)
    return np.asarray(result, dtype=float)


# Refused variants whose messages the others already build the same way: the
# plain run takes them, the sanitizers' run (tests marked slow left out) not.
ALIKE = {"levels of a middle stage", "energy of the neutral", "helium levels under its lines", "lithium II"}


@pytest.mark.parametrize("variant", [pytest.param(v, marks=pytest.mark.slow) if v in ALIKE else v for v in VARIANTS])
@pytest.mark.parametrize("kind, entry", cases(MODELS))
def test_missing_entries(databases, variant, kind, entry):
    element, ratio, _, _, kernels, tables = VARIANTS[variant]
    road, _, call = ENTRIES[entry]
    missing = kernels if road == "emission" else tables
    model = make_model(kind, {"Ca": 0.6, element: ratio})
    load(databases[variant])
    if missing is not None:
        refused(entry, model, element, missing)
        return
    # The kernels compute, as before: a missing top stage acts as one whose
    # partition function is 0; helium without lines adds nothing.
    result = call(model)
    assert np.isfinite(np.asarray(result)).all() and np.asarray(result).any()
    if variant in TOP:
        load(databases[variant + ", dead"])
        reference = call(model)
    else:
        reference = call(make_model(kind, {"Ca": 0.6}))
    same_result(result, reference)


# Variants whose messages the others already build the same way (the plain run only).
UNUSABLE_ALIKE = {
    "every Ca I level at or above its ionisation energy",
    "every Ca VI level at or above its ionisation energy",
}


@pytest.mark.parametrize(
    "variant", [pytest.param(v, marks=pytest.mark.slow) if v in UNUSABLE_ALIKE else v for v in UNUSABLE]
)
@pytest.mark.parametrize("kind, entry", cases(MODELS))
def test_unusable_entries(databases, variant, kind, entry):
    """Calcium whose levels give a partition function of 0 is refused before
    computing (on the populations' road that finds it so), not a spectrum of
    zeros, NaN populations and an empty line list; sodium beside it is sound.
    What computes, computes bit for bit as the reference."""
    _, kernels, tables = UNUSABLE[variant]
    road, _, call = ENTRIES[entry]
    why = kernels if road == "emission" else tables
    model = make_model(kind, {"Ca": 0.6, "Na": 0.4})
    load(databases[variant])
    if why is not None:
        refused(entry, model, "Ca", why)
        return
    result = call(model)
    values = numbers(result)
    assert np.isfinite(values).all() and values.any()
    load(databases[REFERENCE.get(variant, "full")])
    same_result(result, call(model))


@pytest.mark.parametrize("dead", [False, True])
def test_the_continuum_forms_the_populations_from_the_tables(databases, dead):
    """An LTEModel (or LTELayers layer) that adds the continuum needs the top
    stage on every road."""
    load(databases["top stage, dead" if dead else "top stage"])
    ratios = {"Ca": 0.6, "Na": 0.4}
    lte, layers = make_model("lte", ratios), make_model("layers", ratios)
    lte.include_continuum = layers[1].include_continuum = True
    for model, call in [
        (lte, lambda m: m.calculate_irradiance(WL)),
        (layers, lambda m: m.calculate_irradiance(WL)),
        (lte, on_instrument("sloping")),
        (layers, lambda m: c.loss(experiment(m, "aryelle"))),
        (lte, lambda m: m.calculate_continuum_emission(WL)),
    ]:
        if dead:
            assert np.isfinite(np.asarray(call(model))).all()
            continue
        with pytest.raises(IndexError, match=r": element 'Na' has no ionisation energy or levels for Na VI in the "):
            call(model)
    layers[1].include_continuum = False
    assert np.isfinite(layers.calculate_irradiance(WL)).all()


NOT_A_SYMBOL = {
    "Xx": "'Xx' is not an element symbol (element symbols are case-sensitive, as in 'Fe' or 'Ca')",
    "fe": "'fe' is not an element symbol (element symbols are case-sensitive: 'Fe')",
}


@pytest.mark.parametrize("symbol", ["Xx", "fe"])
@pytest.mark.parametrize("kind, entry", cases(["lte", "layers"]))
def test_unknown_symbols_are_named(databases, symbol, kind, entry):
    """A symbol the element table does not know is refused before computing,
    with IndexError naming the computation and the symbol (in any layer)."""
    load(databases["full"])
    model = make_model(kind, {"Ca": 0.6, symbol: 0.4})
    with pytest.raises(IndexError) as err:
        ENTRIES[entry][2](model)
    assert str(err.value) == f"{who_of(entry, model)}: {NOT_A_SYMBOL[symbol]}"


SCRIPT = r"""
import json
import numpy as np
import _corvane as c
from cases import make_instrument

wl = np.linspace(300.0, 310.0, 11)
out = []
for ratios, call in [
    ({"Fe": 1.0}, lambda m: m.calculate_irradiance(wl)),
    ({"Ca": 1.0}, lambda m: make_instrument("generic").calculate_spectrum(wl, m)),
    ({"Fe": 1.0}, lambda m: c.compute_loss(c.Experiment(c.L2Loss, m, make_instrument("sloping"), c.Spectrum(wl, wl)))),
    ({"Xx": 1.0}, lambda m: m.calculate_irradiance(wl)),
]:
    try:
        call(c.LTEModel(ratios, 1e4, 1e23, 1e-3))
    except IndexError as e:
        out.append(str(e))
out.append(list(c.LTEModel({"H": 1.0}, 1e4, 1e23, 1e-3).calculate_irradiance(wl)))
print(json.dumps(out))
"""


def test_before_any_database_is_loaded():
    """The first call a new user makes: refused, not a spectrum of zeros."""
    fe = "no ionisation energy or levels for Fe I, Fe II, Fe III, Fe IV, Fe V"
    tail = ": no database is loaded; load a database that has them"
    assert fresh_interpreter.run_script(SCRIPT) == [
        f"LTEModel::calculate_irradiance: element 'Fe' has {fe}{tail}",
        "GenericSpectrometer::calculate_spectrum: element 'Ca' has "
        "no ionisation energy or levels for Ca I, Ca II, Ca III, Ca IV, Ca V, Ca VI" + tail,
        f"compute_loss: element 'Fe' has {fe}, Fe VI{tail}",
        "LTEModel::calculate_irradiance: 'Xx' is not an element symbol (element symbols are case-sensitive, "
        "as in 'Fe' or 'Ca')",
        [0.0] * 11,  # hydrogen needs no data and has no lines
    ]


def test_full_database_computes(databases):
    """With every entry the model of each variant computes on every road."""
    load(databases["full"])
    for element in ("Na", "He", "Li"):
        model = make_model("lte", {"Ca": 0.6, element: 0.4})
        for entry in ("calculate_irradiance", "GenericSpectrometer", "compute_loss", "get_population_fractions"):
            result = ENTRIES[entry][2](model)
            values = np.concatenate(list(result.values())) if isinstance(result, dict) else np.asarray(result)
            assert np.isfinite(values).all() and values.any()
