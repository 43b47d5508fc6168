"""Lines outside the requested wavelengths contribute nothing, on every
instrument and road.

An instrument evaluates the plasma on a grid of its own: the fine grid runs on
in whole steps past the last requested wavelength, a transformed grid's ends
round past the requested ones.  The lines taken are still those between the
first and the last requested wavelength (each ChemCam detector: its own
wavelengths), not those of the grid the plasma is evaluated on.

Oracle: the same computation on a database without the line outside the
grid.  Every result of the full database must equal it bit for bit, and the
per-line arrays hold the outside line at exactly 0 and the others as the
reduced database gives them.  The fault guarded against: a Ca II line in the
fine grid's overshoot (393.48 nm beyond a last wavelength of 393.3 nm, the
fine grid ending at 393.5 nm) filled Generic's and ChemCam's spectra with its
wing while get_lines on the grid was empty.  A fine grid starts at the first
wavelength, so a line just before it (391.9 nm) must stay out as well.
"""

import numpy as np
import pytest

import _corvane as c
import dbfixture
from cases import INSTRUMENTS, make_instrument

WL = np.array([392.0, 392.5, 392.7, 392.9, 393.1, 393.3])
FINE = np.array([392.0, 392.5, 393.0, 393.5])  # fine grid at fine_samples_per_fwhm 0.01: step = first spacing
T, NE = 2e4, 6.8e24


def line(stage, wavelength, aki, g_k, a0):
    """A Ca line from the ground level, its upper level at hc / wavelength."""
    return ("Ca", stage, wavelength, aki, 0.0, dbfixture.HC_EV_NM / wavelength, 1.0, g_k, 1e16, a0, -0.3, 0.0, 0.0,
            0.0, 0.0, 0.03)  # fmt: skip


# In line order (Ca I, then Ca II in file order); widths of 0.1 to 1 nm at 6.8e24 m^-3.
LINES = {
    "in Ca I": line(1, 392.8, 5e7, 3.0, -0.8),
    "before": line(2, 391.9, 1.4e8, 4.0, -0.6),  # just before the first wavelength
    "in Ca II": line(2, 392.6, 3e7, 2.0, -0.9),
    "overshoot": line(2, 393.48, 1.47e8, 4.0, -0.6),  # past the last wavelength, on the fine grid
}
ORDER = list(LINES)


def make_model(kind):
    """Ca models of each kind whose fine-grid state is (T, NE)."""
    ca = {"Ca": 1.0}
    if kind == "lte":
        return c.LTEModel(ca, T, NE, 1e-3)
    if kind == "layers":
        return c.LTELayers([ca, ca], [T, 1.4e4], [NE, 3e24], [1e-3, 5e-4])
    if kind == "shared":
        return c.LTESharedLayers(ca, [T, 1.4e4], [NE, 3e24], [1e-3, 5e-4])
    if kind == "time":
        return c.LTETimeIntegrated(ca, T, 1.2e4, 2e-6, NE, 2e24, 3e-6, 1e-3, 2e-3, 4e-6, 5e-6, 3)
    if kind == "twotime":
        return c.LTETwoTime(ca, T, NE, 1e-3, 1.2e4, 2e24, 2e-3, 0.6)
    raise ValueError(kind)


ADJOINT = np.array([0.7, -1.3, 0.4, 1.1, -0.6, 0.9])


def experiment(model_kind, inst_kind):
    return c.Experiment(c.L2Loss, make_model(model_kind), make_instrument(inst_kind), c.Spectrum(WL, 1.0 + WL - WL[0]))


ROADS = {
    "calculate_spectrum": lambda e: e.instrument.calculate_spectrum(WL, e.plasma_model),
    "loss": lambda e: np.array([c.loss(e)]),
    "compute_loss": lambda e: np.array([c.compute_loss(e)]),
    "get_jacobian": lambda e: np.asarray(c.get_jacobian(e)),
    "get_gradients": lambda e: np.array(list(c.get_gradients(e).values())),
}
PER_LINE = {
    "get_aki_gradient": c.get_aki_gradient,
    "spectrum_vjp_aki": lambda e: c.spectrum_vjp_aki(e, ADJOINT),
    "get_stark_gradient": c.get_stark_gradient,
    "spectrum_vjp_stark": lambda e: c.spectrum_vjp_stark(e, ADJOINT),
}
MODEL_KINDS = ["lte", "layers", "shared", "time", "twotime"]


def load(case, which):
    """The case's database with every line ("full") or without the line outside
    the grid ("without"), at the case's fine-grid setting."""
    c.set_fine_samples_per_fwhm(case["samples"])
    c.set_database_path(case[which])
    c.load_databases(0)


def on_database(case, which, model_kind, inst_kind, road):
    """road(experiment) on one of the case's databases (load)."""
    load(case, which)
    return road(experiment(model_kind, inst_kind))


@pytest.fixture(scope="module")
def cases(tmp_path_factory):
    """Per case: the database with every line, the one without the line outside
    the grid, that line's index in line order and the fine-grid setting.

    At fine_samples_per_fwhm 0.01 every fine grid is FINE (its step the first
    spacing): the Ca II line at 393.48 nm lies on its overshoot, the one at
    391.9 nm before its first point.  At the default setting the fine grids
    overshoot the last wavelength by less: a Ca II line is put halfway into
    the shortest overshoot of the five model kinds' fine grids."""
    _, ions, levels = dbfixture.make_tables(elements=("Ca",))

    def write(name, rows):
        return dbfixture.write_tables(tmp_path_factory.mktemp(name.replace(" ", "_")), rows, ions, levels)

    saved = c.get_accuracy(), c.get_fine_samples_per_fwhm()
    c.set_accuracy(1e-5)
    rows = list(LINES.values())
    full = write("full", rows)
    result = {
        side: {"full": full, "without": write(side, [r for key, r in LINES.items() if key != side]),
               "index": ORDER.index(side), "samples": 0.01}
        for side in ("overshoot", "before")
    }  # fmt: skip
    c.set_fine_samples_per_fwhm(5.0)
    c.set_database_path(full)
    c.load_databases(0)
    overshoot = min(make_model(kind).build_fine_wavelength_grid(WL)[-1] for kind in MODEL_KINDS) - WL[-1]
    assert overshoot > 0.0
    near = line(2, WL[-1] + 0.5 * overshoot, 1.47e8, 4.0, -0.6)
    k = ORDER.index("in Ca II") + 1  # Ca II in ascending wavelength: 391.9, 392.6, the near line, 393.48
    result["near the end"] = {
        "full": write("near", rows[:k] + [near] + rows[k:]), "without": full, "index": k, "samples": 5.0
    }  # fmt: skip
    yield result
    c.set_accuracy(saved[0])
    c.set_fine_samples_per_fwhm(saved[1])
    c.set_database_path("databases")


def test_the_fixture_puts_a_line_on_the_overshoot_and_none_in_the_list(cases):
    # The premise: the fine grid runs past the last wavelength over the Ca II
    # line, which no list of the grid holds; the one before the first wavelength
    # lies off the fine grid; the lines inside are listed.
    load(cases["overshoot"], "full")
    model = make_model("lte")
    np.testing.assert_allclose(model.build_fine_wavelength_grid(WL), FINE, rtol=0, atol=1e-12)
    assert FINE[-2] < WL[-1] < LINES["overshoot"][2] < FINE[-1]
    assert LINES["before"][2] < FINE[0]
    assert sorted(entry[1] for entry in model.get_lines(WL)) == [392.6, 392.8]


@pytest.mark.parametrize("side", ["overshoot", "before", "near the end"])
def test_the_fine_step_reads_the_lines_taken(cases, side):
    # The narrowest line that sets the fine step is one of the lines taken (the
    # line list of the requested wavelengths): a line outside them leaves every
    # model kind's fine grid as it is.
    grids = {}
    for which in ("full", "without"):
        load(cases[side], which)
        grids[which] = [make_model(kind).build_fine_wavelength_grid(WL) for kind in MODEL_KINDS]
    for full, without in zip(grids["full"], grids["without"]):
        np.testing.assert_array_equal(full, without)


SIDES = ["overshoot", "before", "near the end"]


@pytest.mark.parametrize("side", SIDES)
@pytest.mark.parametrize("road", list(ROADS) + list(PER_LINE))
@pytest.mark.parametrize("inst_kind", INSTRUMENTS)
@pytest.mark.parametrize("model_kind", MODEL_KINDS)
def test_a_line_outside_the_grid_changes_nothing(cases, model_kind, inst_kind, road, side):
    # Every result equals the reduced database's, bit for bit.  Line order
    # stays: a per-line array holds every line of the elements, the line
    # outside the grid at exactly 0 and the others as without it.
    case = cases[side]
    full = on_database(case, "full", model_kind, inst_kind, {**ROADS, **PER_LINE}[road])
    without = on_database(case, "without", model_kind, inst_kind, {**ROADS, **PER_LINE}[road])
    assert np.all(np.isfinite(full))
    if road in PER_LINE:
        assert full.shape == (without.size + 1,) and full[case["index"]] == 0.0
        full = np.delete(full, case["index"])
    np.testing.assert_array_equal(full, without)
    if inst_kind != "aryelle" or side == "near the end":  # a 0.5 nm fine step misses Aryelle's +-4 sigma
        assert np.any(without != 0.0)


def test_a_chemcam_detector_with_one_sample_takes_the_lines_at_that_sample(tmp_path, cases):
    # A detector holding one wavelength is simulated on [lambda, lambda + FWHM]
    # and keeps the value at lambda; a line inside that interval but past its
    # one sample lies outside its wavelengths and adds nothing there.
    wl = np.concatenate([WL, [480.0]])  # VISNIR (FWHM 0.61 nm) holds 480.0 alone
    c.set_fine_samples_per_fwhm(5.0)  # the default (the cases fixture restores the settings)
    _, ions, levels = dbfixture.make_tables(elements=("Ca",))
    near = line(2, 480.2, 1.47e8, 4.0, -0.6)
    rows = list(LINES.values())
    with_near = dbfixture.write_tables(tmp_path / "near", rows + [near], ions, levels)
    without = dbfixture.write_tables(tmp_path / "without", rows, ions, levels)
    e = c.Experiment(c.L2Loss, make_model("lte"), c.ChemCam(), c.Spectrum(wl, np.ones(wl.size)))
    results = []
    for path in (with_near, without):
        c.set_database_path(path)
        c.load_databases(0)
        results.append([e.instrument.calculate_spectrum(wl, e.plasma_model), c.compute_loss(e), c.get_jacobian(e)])
    for got, expected in zip(*results):
        np.testing.assert_array_equal(got, expected)


def test_a_plasma_without_lines_in_the_grid_gives_zero_on_every_instrument(demo_db):
    # The demo database's Ca II 393.48 nm lies past 393.3 nm, on the fine grid's
    # overshoot (to 393.5 nm): no line lies in the grid, the irradiance at the
    # wavelengths is 0, and so is every instrument's spectrum and Jacobian (it
    # was the blackbody level, 2.4e15, on Generic and ChemCam).
    wl = np.array([392.0, 392.5, 393.3])
    model = c.LTEModel({"Ca": 1.0}, T, NE, 1e-3)
    assert model.get_lines(wl) == []
    assert model.build_fine_wavelength_grid(wl)[-1] > 393.48
    np.testing.assert_array_equal(model.calculate_irradiance(wl), 0.0)
    for inst_kind in INSTRUMENTS:
        instrument = make_instrument(inst_kind)
        np.testing.assert_array_equal(instrument.calculate_spectrum(wl, model), 0.0, err_msg=inst_kind)
        e = c.Experiment(c.L2Loss, model, instrument, c.Spectrum(wl, np.ones(3)))
        np.testing.assert_array_equal(c.get_jacobian(e), 0.0, err_msg=inst_kind)


def test_a_line_at_either_end_of_the_grid_is_taken_by_every_instrument(tmp_path, cases):
    # Both ends are inside: a line exactly at the first or the last wavelength
    # is taken whatever grid the instrument evaluates the plasma on (the
    # Sloping grid's first point rounds past 392.0 nm here, and it left the
    # line at 392.0 nm out).  Each end line lifts the spectrum at its end and
    # has a non-zero A_ki gradient.
    c.set_fine_samples_per_fwhm(5.0)  # the default (the cases fixture restores the settings)
    _, ions, levels = dbfixture.make_tables(elements=("Ca",))
    inside = line(1, 392.8, 5e7, 3.0, -0.8)
    ends = [line(2, WL[0], 1e8, 4.0, -0.6), line(2, WL[-1], 1e8, 4.0, -0.6)]
    paths = [dbfixture.write_tables(tmp_path / name, rows, ions, levels)
             for name, rows in (("ends", [inside] + ends), ("inside", [inside]))]  # fmt: skip
    model = c.LTEModel({"Ca": 1.0}, 1e4, 1e23, 1e-3)
    for inst_kind in INSTRUMENTS:
        e = c.Experiment(c.L2Loss, model, make_instrument(inst_kind), c.Spectrum(WL, 1.0 + WL - WL[0]))
        spectra = []
        for path in paths:
            c.set_database_path(path)
            c.load_databases(0)
            spectra.append(e.instrument.calculate_spectrum(WL, model))
        gradient = c.get_aki_gradient(e)  # on the database without the end lines: the inside line alone
        assert gradient.shape == (1,) and gradient[0] != 0.0
        c.set_database_path(paths[0])
        c.load_databases(0)
        gradient = c.get_aki_gradient(e)
        assert np.all(gradient[1:] != 0.0), inst_kind
        assert spectra[0][0] > 1.5 * spectra[1][0] and spectra[0][-1] > 1.5 * spectra[1][-1], inst_kind
