"""The five plasma models from Python: named parameters, fine grids, line
lists, layered and time-resolved spectra, representations, the mapping
protocol and the error texts."""

import numpy as np
import pytest

import _corvane as c
import cases
import dbfixture
import plasma_oracle as po

DEFAULT = po.Tables(*dbfixture.make_tables())
DBL_MAX = np.finfo(float).max
WL = np.linspace(380.0, 440.0, 1200)
LTE_SET_ERROR = (
    "LTEModel::set_parameter: unknown parameter name '{}'. Valid names are 'temperature', "
    "'electron_density', 'length', or any element symbol present in element_ratio."
)


def lte(ratios=None, T=10000.0, ne=1e23, L=1e-3):
    return c.LTEModel({"Ca": 0.7, "Na": 0.3} if ratios is None else ratios, T, ne, L)


# --- LTEModel: named parameters, mapping protocol, repr ------------------------------


def test_parameter_names_and_insertion_on_read():
    m = c.LTEModel({"Fe": 0.7, "Ca": 0.3}, 1e4, 1e23, 1e-3)
    assert m.get_parameter_names() == ["temperature", "electron_density", "length", "Ca", "Fe"]
    assert m.get_parameter("Ni") == 0.0  # an unknown name is inserted as an element
    assert m.get_parameter_names()[-3:] == ["Ca", "Fe", "Ni"]
    m.set_parameter("Fe", 2.0)
    m.set_parameter("length", 5e-3)
    assert m.element_ratio == {"Ca": 0.3, "Fe": 2.0, "Ni": 0.0} and m.length == 5e-3


@pytest.mark.parametrize("name", ["Ni", "Temperature"])
def test_set_parameter_unknown_name(name):
    m = c.LTEModel({"Fe": 0.7, "Ca": 0.3}, 1e4, 1e23, 1e-3)
    with pytest.raises(ValueError) as err:
        m.set_parameter(name, 0.1)
    assert str(err.value) == LTE_SET_ERROR.format(name)
    assert m.element_ratio == {"Fe": 0.7, "Ca": 0.3}


def test_get_parameter_returns_a_copy_and_no_keywords():
    m = lte()
    t = m.get_parameter("temperature")
    t += 5.0
    assert m.temperature == 10000.0
    with pytest.raises(TypeError):
        c.LTEModel({"Fe": 1.0}, temperature=1e4, electron_density=1e23, length=1e-3)
    with pytest.raises(TypeError):
        m.get_parameter(name="temperature")


def test_mapping_protocol():
    m = c.LTEModel({"Fe": 1.0, "Ca": 2.0}, 1e4, 1e23, 1e-3)
    with pytest.raises(KeyError) as err:
        m["Zz"]
    assert err.value.args[0] == "LTEModel::__getitem__: Element 'Zz' not found"
    m["Zz"] = 0.5
    assert "Zz" in m and "Mg" not in m
    assert m.keys() == ["Ca", "Fe", "Zz"]
    assert m.items() == [("Ca", 2.0), ("Fe", 1.0), ("Zz", 0.5)]
    m.set_element_ratio("Fe", 3.0)
    assert m["Fe"] == 3.0
    assert dict(m) == m.element_ratio
    with pytest.raises(TypeError):
        len(m)
    with pytest.raises(TypeError):
        list(m)


def test_element_ratio_crosses_by_copy():
    m = lte()
    d = m.element_ratio
    d["Ca"] = 99.0
    assert m["Ca"] == 0.7
    m.element_ratio = {"Si": 1.0}
    assert m.keys() == ["Si"]


@pytest.mark.parametrize(
    "model,text",
    [
        (c.LTEModel({}, 10000.0, 1e23, 1e-3), "LTEModel(T = 10000, n_e = 1.00000e+23, L = 0.00100, elements = {})"),
        (
            c.LTEModel({"Fe": 1.0, "Ca": 0.25}, 1e6, 2.5e22, 0.0125),
            "LTEModel(T = 1e+06, n_e = 2.50000e+22, L = 0.01250, elements = {Ca: 0.25000, Fe: 1.00000})",
        ),
        (c.LTELayers([{"Fe": 1.0}], [1e4], [1e23], [1e-3]), "LTELayers(1 layers)"),
        (
            c.LTESharedLayers({"Fe": 1.0}, [1e4, 8e3], [1e24, 1e23], [1e-4, 1e-3]),
            "LTESharedLayers(2 layers, 1 elements)",
        ),
        (
            c.LTETimeIntegrated(
                {"Fe": 1.0}, 13000.0, 6500.0, 195e-9, 4e23, 0.8e23, 90e-9, 0.5e-3, 3.0e-3, 109e-9, 1990e-9
            ),
            "LTETimeIntegrated(T₀: 13000K → 6500K, τ_T: 1.95e-07s, ne₀: 400000e18 → 80000e18 m⁻³, "
            "τ_ne: 9e-08s, t_int: 1.99e-06s)",
        ),
        (
            c.LTETwoTime({"Fe": 1.0}, 12000.0, 2.5e21, 1e-3, 7000.0, 5e20, 0.002, 0.25),
            "LTETwoTime(T: 12000K → 7000K, ne: 2500e18 → 500e18 m⁻³, L: 0.001m → 0.002m, w_early: 0.25)",
        ),
    ],
)
def test_repr(model, text):
    assert repr(model) == text
    assert str(model) == text


def test_include_continuum_property():
    m = lte()
    assert m.include_continuum is False
    m.include_continuum = 1
    assert m.include_continuum is True
    m.include_continuum = None
    assert m.include_continuum is False


def test_plasma_model_is_abstract():
    with pytest.raises(TypeError, match="No constructor defined!"):
        c.PlasmaModel()


@pytest.mark.parametrize(
    "base, kinds, make",
    [(c.PlasmaModel, cases.MODELS, cases.make_model), (c.Instrument, cases.INSTRUMENTS, cases.make_instrument)],
    ids=["models", "instruments"],
)
def test_every_bound_class_has_one_shared_case(base, kinds, make):
    """The shared cases (cases.py) make one object of every model and every
    instrument class the module binds, so the tests over them miss none."""
    bound = {t for t in vars(c).values() if isinstance(t, type) and issubclass(t, base) and t is not base}
    made = [type(make(kind)) for kind in kinds]
    assert len(bound) >= 4
    assert sorted(t.__name__ for t in made) == sorted(t.__name__ for t in bound)


def test_irradiance_test_function(loaded_db):
    m = lte()
    np.testing.assert_array_equal(c.calculate_irradiance_test(m, WL), m.calculate_irradiance(WL))


def test_unknown_symbol_fails_in_calculations(loaded_db):
    m = lte()
    m.get_parameter("Temperature")
    for name in ("calculate_irradiance", "get_lines", "get_minimum_voigt_fwhm"):
        with pytest.raises(IndexError) as info:
            getattr(m, name)(WL)
        assert str(info.value) == (
            f"LTEModel::{name}: 'Temperature' is not an element symbol (element symbols are case-sensitive, "
            "as in 'Fe' or 'Ca')"
        )


def test_empty_model_and_empty_grid(loaded_db):
    empty = c.LTEModel({}, 1e4, 1e23, 1e-3)
    assert not empty.calculate_irradiance(WL).any()
    assert empty.get_population_fractions() == {} and empty.calculate_element_fractions() == {}
    assert lte().calculate_irradiance(np.array([])).shape == (0,)


def test_hydrogen_alone(loaded_db):
    h = c.LTEModel({"H": 1.0}, 1e4, 1e23, 1e-3)
    assert h.get_population_fractions()["H"].shape == (0,)
    # No charged stage: the density n_e / charge sum was inf; refused (test_populations.py).
    with pytest.raises(ValueError, match="^LTEModel::calculate_element_fractions: no element with a ratio > 0 can"):
        h.calculate_element_fractions()
    assert h.get_lines(WL) == []


# --- line list and narrowest width -----------------------------------------------------


def expected_lines(ratios, T, ne, L, wl, accuracy):
    """(ion, wl, S, fwhm, acc) of the lines above the threshold, ion by ion."""
    rows = []
    for ion, lam, S, sigma, gamma, _centre, acc in DEFAULT.line_params(ratios, T, ne):
        if not wl[0] <= lam <= wl[-1]:
            continue
        f_l = 2 * gamma
        eps0 = S * 1e9 * po.voigt(0.0, sigma, gamma)
        B = po.planck(lam, T)
        peak = B * -np.expm1(-eps0 * L / B)
        f_v = 0.5343 * f_l + np.sqrt(0.2169 * f_l**2 + (2.3548200450309493 * sigma) ** 2)
        rows.append((ion, lam, S, f_v, acc, peak))
    top = max(r[5] for r in rows)
    return [r[:5] for r in sorted(rows, key=lambda r: r[0]) if r[5] > accuracy * top], top


@pytest.mark.parametrize("acc", [0.0, 1e-5, 0.05])
def test_get_lines_matches_numpy(loaded_db, acc):
    c.set_accuracy(acc)
    ratios, T, ne, L = {"Na": 0.3, "Ca": 0.7}, 9000.0, 2e23, 2e-3
    wl = np.linspace(250.0, 850.0, 50)
    got = lte(ratios, T, ne, L).get_lines(wl)
    want, _ = expected_lines(ratios, T, ne, L, wl, acc)
    assert [g[0] for g in got] == [w[0] for w in want]
    np.testing.assert_allclose([g[1:] for g in got], [w[1:] for w in want], rtol=1e-10)
    assert lte(ratios, T, ne, L).get_minimum_voigt_fwhm(wl) == min(g[3] for g in got)
    if acc == 0.0:  # every line whose peak is positive
        assert len(got) == len(want) > 30


def test_get_lines_range_rules(loaded_db):
    m = lte()
    full = m.get_lines(np.linspace(250.0, 850.0, 10))
    lam = full[3][1]
    assert [l[1] for l in m.get_lines(np.array([lam]))] == [lam]
    assert m.get_lines(np.array([850.0, 250.0])) == []
    assert m.get_lines(np.array([])) == []
    assert m.get_minimum_voigt_fwhm(np.array([])) == DBL_MAX


def test_stark_multipliers_do_not_change_line_list(loaded_db):
    wl = np.linspace(250.0, 850.0, 10)
    before = lte().get_lines(wl)
    c.set_stark_multipliers({"Ca I": [3.0] * 12})
    assert lte().get_lines(wl) == before


def test_line_list_follows_aki_multipliers_and_skips_zero_ratios(loaded_db):
    # A_ki multipliers act on the line strengths (the list reads LINES afresh);
    # an element of ratio 0 has zero peaks, never above the threshold.
    wl = np.linspace(250.0, 850.0, 10)
    before = lte().get_lines(wl)
    c.set_aki_multipliers({"Ca I": [2.0] * len(DEFAULT.lines["Ca I"])})
    after = lte().get_lines(wl)
    c.reset_aki()
    assert [l[:2] for l in after] == [l[:2] for l in before]
    for b, a in zip(before, after):
        assert a[2] == pytest.approx(b[2] * (2.0 if b[0] == "Ca I" else 1.0), rel=1e-14)
    ions = {l[0] for l in lte({"Ca": 0.0, "Na": 1.0}).get_lines(wl)}
    assert "Na I" in ions and not any(ion.startswith("Ca") for ion in ions)


# --- fine grids ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "wl,grid",
    [
        ([400.0, 400.5, 401.0], [400.0, 400.5, 401.0]),
        ([400.0, 401.0, 402.1], [400.0, 401.0, 402.0, 403.0]),
        ([400.0, 400.1], [400.0, 400.1]),
        ([401.0, 400.5, 400.0], [401.0, 400.5, 400.0]),
        ([400.0, 400.0, 401.0], [400.0, 400.0]),
    ],
)
def test_fine_grid_without_lines_uses_input_spacing(wl, grid):
    m = c.LTEModel({}, 1e4, 1e23, 1e-3)
    np.testing.assert_allclose(m.build_fine_wavelength_grid(np.array(wl)), grid, rtol=0, atol=1e-12)
    assert m.get_fine_grid_spacing(np.array(wl)) == DBL_MAX / 5.0


def test_fine_grid_follows_narrowest_line(loaded_db):
    m = lte()
    wl = np.linspace(380.0, 440.0, 61)
    fwhm = m.get_minimum_voigt_fwhm(wl)
    for samples in (5.0, 2.0):
        c.set_fine_samples_per_fwhm(samples)
        step = fwhm / samples
        assert m.get_fine_grid_spacing(wl) == step
        grid = m.build_fine_wavelength_grid(wl)
        assert grid[0] == wl[0] and grid[-2] < wl[-1] <= grid[-1]
        np.testing.assert_allclose(np.diff(grid), step, rtol=1e-9)


@pytest.mark.parametrize("wl", [[], [400.0]])
def test_fine_grid_needs_two_wavelengths(wl):
    m = c.LTEModel({}, 1e4, 1e23, 1e-3)
    for call in (m.build_fine_wavelength_grid, m.get_fine_grid_spacing):
        with pytest.raises(ValueError, match=f"at least two wavelengths are required, got {len(wl)}"):
            call(np.array(wl))


def test_fine_grid_size_guard():
    m = c.LTEModel({}, 1e4, 1e23, 1e-3)
    with pytest.raises(ValueError) as err:
        m.build_fine_wavelength_grid(np.array([0.0, 1e-9, 1.0]))
    assert str(err.value) == (
        "LTEModel::build_fine_wavelength_grid: the fine grid would hold 1000000001 points, more than the limit of "
        "16777216 (2^24): it spans 0 to 1 nm (wavelengths are in nm) in steps of 1e-09 nm, the first spacing of "
        "the requested wavelengths (no line in the range asks for a finer step); at this step a call can span at most "
        "0.0167 nm: split the range, or use a first spacing of the requested wavelengths of at least 5.97e-08 nm"
    )


# --- layered models ---------------------------------------------------------------------


def test_one_layer_equals_lte_model(loaded_db):
    ref = lte().calculate_irradiance(WL)
    one = c.LTELayers([{"Ca": 0.7, "Na": 0.3}], [1e4], [1e23], [1e-3])
    np.testing.assert_array_equal(one.calculate_irradiance(WL), ref)
    shared = c.LTESharedLayers({"Ca": 0.7, "Na": 0.3}, [1e4], [1e23], [1e-3])
    np.testing.assert_array_equal(shared.calculate_irradiance(WL), ref)
    assert one.get_minimum_voigt_fwhm(WL) == lte().get_minimum_voigt_fwhm(WL)


def test_two_layers_transfer(loaded_db):
    c.set_accuracy(0.0)
    ratios = [{"Ca": 1.0}, {"Na": 1.0}]
    T, ne, L = [12000.0, 7000.0], [3e23, 5e22], [2e-3, 1e-3]
    I = np.zeros_like(WL)
    for r, t, n, l in zip(ratios, T, ne, L):
        B = po.planck(WL, t)
        a = np.exp(-DEFAULT.emission_all_points(r, t, n, WL) / B * l)
        I = a * I + (1 - a) * B
    model = c.LTELayers(ratios, T, ne, L)
    np.testing.assert_allclose(model.calculate_irradiance(WL), I, rtol=1e-9, atol=1e-12 * I.max())
    swapped = c.LTELayers(ratios[::-1], T[::-1], ne[::-1], L[::-1])
    assert not np.allclose(swapped.calculate_irradiance(WL), I)
    assert model.get_minimum_voigt_fwhm(WL) == min(
        c.LTEModel(r, t, n, l).get_minimum_voigt_fwhm(WL) for r, t, n, l in zip(ratios, T, ne, L)
    )


def test_thick_last_layer_shows_its_blackbody(loaded_db):
    model = c.LTESharedLayers({"Ca": 1.0}, [15000.0, 8000.0], [1e23, 1e23], [1e-3, 1e4])
    I = model.calculate_irradiance(WL)
    strong = np.argmax(lte({"Ca": 1.0}, 8000.0).calculate_irradiance(WL))
    assert I[strong] == pytest.approx(po.planck(WL[strong], 8000.0), rel=1e-9)


def test_layers_are_live_references(loaded_db):
    model = c.LTELayers([{"Ca": 1.0}, {"Na": 1.0}], [1e4, 1e4], [1e23, 1e23], [1e-3, 1e-3])
    before = model.calculate_irradiance(WL)
    layer = model[0]
    assert isinstance(layer, c.LTEModel)
    layer.temperature = 9000.0
    layer["Na"] = 0.5
    layer.include_continuum = True
    assert model.get_parameter("layer_0_temperature") == 9000.0
    assert model.get_parameter_names()[:5] == [
        "layer_0_temperature",
        "layer_0_electron_density",
        "layer_0_length",
        "layer_0_Ca",
        "layer_0_Na",
    ]
    assert model[0].include_continuum is True
    assert not np.allclose(model.calculate_irradiance(WL), before)
    del model
    assert layer.temperature == 9000.0  # the layer keeps its owner alive


def test_layers_indexing_and_length():
    model = c.LTELayers([{"Fe": 1.0}, {"Ca": 1.0}], [1e4, 9e3], [1e23, 1e23], [1e-3, 1e-3])
    assert len(model) == 2
    assert [l.temperature for l in model] == [1e4, 9e3]
    with pytest.raises(IndexError, match="Layer index out of range"):
        model[2]
    with pytest.raises(TypeError):
        model[-1]
    shared = c.LTESharedLayers({"Fe": 1.0}, [1e4, 8e3], [1e24, 1e23], [1e-4, 1e-3])
    assert len(shared) == 2
    with pytest.raises(TypeError):
        shared[0]


@pytest.mark.parametrize(
    "args,exc,text",
    [
        (([{"Fe": 1.0}], [1e4], [1e23], []), ValueError, "All input vectors must have the same size"),
        (([], [], [], []), ValueError, "Input vectors cannot be empty"),
        (([{}, {}], [1.0, 2.0], [1.0, 2.0], [1.0]), ValueError, "All input vectors must have the same size"),
        (([{"Fe": 1.0}], (1e4,), [1e23], [1e-3]), TypeError, None),
        (([{"Fe": 1.0}], ["hot"], [1e23], [1e-3]), RuntimeError, "Unable to cast Python instance of type "),
    ],
)
def test_layers_constructor_errors(args, exc, text):
    with pytest.raises(exc) as err:
        c.LTELayers(*args)
    if text:
        assert str(err.value).startswith(text if exc is RuntimeError else f"LTELayers: {text}")


@pytest.mark.parametrize(
    "args,text",
    [
        (
            ({}, [1e4, 1e4], [1e23, 1e23], [1e-3]),
            "LTESharedLayers: temperatures, electron_densities and lengths must have the same length",
        ),
        (({"Fe": 1.0}, [], [], []), "LTESharedLayers: at least one layer required"),
        (({}, [1e4], [1e23], [1e-3]), "LTESharedLayers: element_ratio must contain at least one element"),
    ],
)
def test_shared_layers_constructor_errors(args, text):
    with pytest.raises(ValueError) as err:
        c.LTESharedLayers(*args)
    assert str(err.value) == text


@pytest.mark.parametrize(
    "name,exc,text",
    [
        ("temperature", ValueError, "Parameter name must start with 'layer_'"),
        ("layer_", ValueError, "Invalid parameter name format. Expected: layer_X_parameter"),
        ("layer_0", ValueError, "Invalid parameter name format. Expected: layer_X_parameter"),
        ("layer__length", ValueError, "Invalid layer index in parameter name"),
        ("layer_x_length", ValueError, "Invalid layer index in parameter name"),
        ("layer_99999999999999999999_length", ValueError, "Invalid layer index in parameter name"),
        ("layer_-1_length", IndexError, "Layer index out of range"),
        ("layer_2_length", IndexError, "Layer index out of range"),
    ],
)
def test_layers_parameter_name_errors(name, exc, text):
    """get_parameter names the name it could not read, and for a layer out of
    range the index as written and the count of layers."""
    model = c.LTELayers([{"Fe": 1.0}, {"Ca": 1.0}], [1e4, 9e3], [1e23, 1e23], [1e-3, 1e-3])
    with pytest.raises(exc) as err:
        model.get_parameter(name)
    culprit = f"layer index {name.split('_')[1]} is out of range (2 layers): " if exc is IndexError else ""
    assert str(err.value) == f"LTELayers::get_parameter: parameter '{name}': {culprit}{text}"
    with pytest.raises(exc) as err:
        model.set_parameter(name, 1.0)
    assert str(err.value) == f"LTELayers::set_parameter: {text}"


@pytest.mark.parametrize(
    "name", ["layer_00_length", "layer_+0_length", "layer_ 0_length", "layer_-0_length", "layer_0x_length"]
)
def test_layers_index_text_reads_like_stoul(name):
    model = c.LTELayers([{"Fe": 1.0}], [1e4], [1e23], [1e-3])
    model.set_parameter(name, 0.25)
    assert model[0].length == 0.25


def test_layers_rest_names():
    model = c.LTELayers([{"Fe": 1.0}], [1e4], [1e23], [1e-3])
    model.set_parameter("layer_0_electron_density", 2e23)
    assert model[0].electron_density == 2e23
    with pytest.raises(ValueError) as err:
        model.set_parameter("layer_0_", 1.0)
    assert str(err.value) == (
        "LTELayers::set_parameter: unknown parameter name 'layer_0_'. Valid names are 'layer_<i>_' followed by "
        "'temperature', 'electron_density', 'length', or any element symbol present in layer i's element_ratio."
    )
    assert model.get_parameter("layer_0_") == 0.0
    assert model[0].keys() == ["", "Fe"]


def test_layer_names_of_eleventh_layer():
    model = c.LTELayers([{"Fe": 1.0}] * 11, [1e4] * 11, [1e23] * 11, [1e-3] * 11)
    assert model.get_parameter_names()[-4:] == [
        "layer_10_temperature",
        "layer_10_electron_density",
        "layer_10_length",
        "layer_10_Fe",
    ]


def test_shared_layers_parameters():
    model = c.LTESharedLayers({"Fe": 1.0, "Ca": 0.5}, [1e4, 8e3], [1e24, 1e23], [1e-4, 1e-3])
    assert model.get_parameter_names() == [
        "layer_0_temperature",
        "layer_0_electron_density",
        "layer_0_length",
        "layer_1_temperature",
        "layer_1_electron_density",
        "layer_1_length",
        "Ca",
        "Fe",
    ]
    model.set_parameter("layer_1_temperature", 7000.0)
    model.set_parameter("Ca", 0.25)
    assert model.get_parameter("layer_1_temperature") == 7000.0 and model.get_parameter("Ca") == 0.25


@pytest.mark.parametrize(
    "name,exc,message",
    [
        ("layer_5_temperature", IndexError, "layer index out of range"),
        ("layer_5_foo", IndexError, "layer index out of range"),
        ("layer_0_foo", ValueError, "unknown per-layer parameter 'foo'"),
        ("layer_", ValueError, "unknown parameter 'layer_'"),
        ("layer_0", ValueError, "unknown parameter 'layer_0'"),
        ("layer_x_temperature", ValueError, "unknown parameter 'layer_x_temperature'"),
        ("Ni", ValueError, "unknown parameter 'Ni'"),
    ],
)
def test_shared_layers_parameter_errors(name, exc, message):
    model = c.LTESharedLayers({"Fe": 1.0}, [1e4, 8e3], [1e24, 1e23], [1e-4, 1e-3])
    with pytest.raises(exc) as err:
        model.get_parameter(name)
    assert str(err.value) == "LTESharedLayers::get_parameter: " + message
    with pytest.raises(exc) as err:
        model.set_parameter(name, 1.0)
    assert str(err.value) == "LTESharedLayers::set_parameter: " + message
    assert model.get_parameter_names()[-1:] == ["Fe"]


# --- time-resolved models ------------------------------------------------------------------

TI_ARGS = dict(
    start_temperature=13000.0,
    end_temperature=6500.0,
    tau_temperature=195e-9,
    start_electron_density=4e23,
    end_electron_density=0.8e23,
    tau_electron_density=90e-9,
    start_length=0.5e-3,
    end_length=3.0e-3,
    tau_length=109e-9,
    integration_time=1990e-9,
)


def test_time_integrated_is_mean_of_midpoint_states(loaded_db):
    ratios = {"Ca": 0.7, "Na": 0.3}
    model = c.LTETimeIntegrated(ratios, **TI_ARGS, integration_points=4)
    dt = TI_ARGS["integration_time"] / 4
    want = np.zeros_like(WL)
    for t in (np.arange(4) + 0.5) * dt:
        x = [
            (TI_ARGS[f"start_{q}"] - TI_ARGS[f"end_{q}"]) * np.exp(-t / TI_ARGS[f"tau_{q}"]) + TI_ARGS[f"end_{q}"]
            for q in ("temperature", "electron_density", "length")
        ]
        want += c.LTEModel(ratios, *x).calculate_irradiance(WL) / 4
    np.testing.assert_allclose(model.calculate_irradiance(WL), want, rtol=1e-12)


def test_time_integrated_limits(loaded_db):
    ratios = {"Ca": 1.0}
    steady = dict(TI_ARGS, end_temperature=13000.0, end_electron_density=4e23, end_length=0.5e-3)
    ref = c.LTEModel(ratios, 13000.0, 4e23, 0.5e-3).calculate_irradiance(WL)
    np.testing.assert_allclose(c.LTETimeIntegrated(ratios, **steady).calculate_irradiance(WL), ref, rtol=1e-13)
    # A single step is exactly the state at integration_time / 2.
    one = c.LTETimeIntegrated(ratios, **TI_ARGS, integration_points=1)
    t = TI_ARGS["integration_time"] / 2
    T = (13000.0 - 6500.0) * np.exp(-t / 195e-9) + 6500.0
    ne = (4e23 - 0.8e23) * np.exp(-t / 90e-9) + 0.8e23
    L = (0.5e-3 - 3e-3) * np.exp(-t / 109e-9) + 3e-3
    np.testing.assert_allclose(
        one.calculate_irradiance(WL), c.LTEModel(ratios, T, ne, L).calculate_irradiance(WL), rtol=1e-14
    )
    # Time constants of 0 use the end values.
    frozen = c.LTETimeIntegrated(
        ratios, **dict(TI_ARGS, tau_temperature=0.0, tau_electron_density=0.0, tau_length=0.0), integration_points=3
    )
    np.testing.assert_allclose(
        frozen.calculate_irradiance(WL), c.LTEModel(ratios, 6500.0, 0.8e23, 3e-3).calculate_irradiance(WL), rtol=1e-13
    )
    # An empty window is refused before its 0/0 weights are formed.
    with pytest.raises(ValueError, match="integration_time must be finite and > 0"):
        c.LTETimeIntegrated(ratios, **dict(TI_ARGS, integration_time=0.0)).calculate_irradiance(WL)


def test_time_integrated_without_points_is_refused():
    model = c.LTETimeIntegrated({"Xx": 1.0}, **TI_ARGS, integration_points=0)
    with pytest.raises(ValueError, match="integration_points must be >= 1, got 0"):
        model.calculate_irradiance(WL)


def test_time_integrated_parameters():
    model = c.LTETimeIntegrated({"Fe": 1.0}, **TI_ARGS)
    assert model.integration_points == 5
    names = model.get_parameter_names()
    assert names == [
        "temperature",
        "electron_density",
        "length",
        "Fe",
        "start_temperature",
        "end_temperature",
        "tau_temperature",
        "start_electron_density",
        "end_electron_density",
        "tau_electron_density",
        "start_length",
        "end_length",
        "tau_length",
        "integration_time",
    ]
    model.set_parameter("start_temperature", 12000.0)
    assert model.start_temperature == 12000.0 and model.get_parameter("temperature") == 12000.0
    model.set_parameter("temperature", 5000.0)
    assert model.start_temperature == 12000.0
    model.set_parameter("tau_length", 1e-7)
    assert model.tau_length == 1e-7
    with pytest.raises(AttributeError):
        model.start_temperature = 1.0
    with pytest.raises(ValueError) as err:
        model.set_parameter("integration_points", 3.0)
    assert str(err.value) == (
        "LTETimeIntegrated::set_parameter: unknown parameter name 'integration_points'. Valid names are those that "
        "get_parameter_names() lists."
    )
    assert model.get_parameter("integration_points") == 0.0
    assert "integration_points" in model.get_parameter_names()[:5]
    with pytest.raises(TypeError):
        c.LTETimeIntegrated({"Fe": 1.0}, **TI_ARGS, integration_points=10.0)
    assert not hasattr(model, "element_ratio") and not isinstance(model, c.LTEModel)


@pytest.mark.parametrize("w", [0.0, 0.3, 1.0, 1.5])
def test_two_time_weighting(loaded_db, w):
    ratios = {"Ca": 0.7, "Na": 0.3}
    early = c.LTEModel(ratios, 12000.0, 2e23, 1e-3).calculate_irradiance(WL)
    late = c.LTEModel(ratios, 7000.0, 5e22, 2e-3).calculate_irradiance(WL)
    got = c.LTETwoTime(ratios, 12000.0, 2e23, 1e-3, 7000.0, 5e22, 2e-3, w).calculate_irradiance(WL)
    np.testing.assert_allclose(got, w * early + (1 - w) * late, rtol=1e-14, atol=1e-14 * early.max())
    if w in (0.0, 1.0):
        np.testing.assert_array_equal(got, early if w == 1.0 else late)


def test_two_time_with_equal_gates_is_one_lte_model(loaded_db):
    ratios = {"Ca": 1.0}
    ref = c.LTEModel(ratios, 9000.0, 1e23, 1e-3).calculate_irradiance(WL)
    model = c.LTETwoTime(ratios, 9000.0, 1e23, 1e-3, 9000.0, 1e23, 1e-3, 0.37)
    np.testing.assert_allclose(model.calculate_irradiance(WL), ref, rtol=1e-15)


def test_two_time_parameters_and_fine_grid_state(loaded_db):
    model = c.LTETwoTime({"Fe": 1.0, "Al": 0.2}, 12000.0, 2e23, 1e-3, 7000.0, 5e22, 2e-3)
    assert model.weight_early == 0.5
    assert model.get_parameter_names() == [
        "temperature",
        "electron_density",
        "length",
        "Al",
        "Fe",
        "early_temperature",
        "early_electron_density",
        "early_length",
        "late_temperature",
        "late_electron_density",
        "late_length",
        "weight_early",
    ]
    assert isinstance(model, c.PlasmaModel) and not isinstance(model, c.LTEModel)
    assert not hasattr(model, "element_ratio") and not hasattr(model, "get_lines")
    ca = c.LTETwoTime({"Ca": 1.0}, 12000.0, 2e23, 1e-3, 7000.0, 5e22, 2e-3)
    wl = np.linspace(250.0, 850.0, 100)
    assert ca.get_minimum_voigt_fwhm(wl) == c.LTEModel({"Ca": 1.0}, 12000.0, 2e23, 1e-3).get_minimum_voigt_fwhm(wl)
    ca.early_temperature = 6000.0  # a property write leaves the fine-grid state alone
    assert ca.get_minimum_voigt_fwhm(wl) == c.LTEModel({"Ca": 1.0}, 12000.0, 2e23, 1e-3).get_minimum_voigt_fwhm(wl)
    ca.set_parameter("early_temperature", 6000.0)
    assert ca.get_parameter("temperature") == 6000.0
    assert ca.get_minimum_voigt_fwhm(wl) == c.LTEModel({"Ca": 1.0}, 6000.0, 2e23, 1e-3).get_minimum_voigt_fwhm(wl)


def test_time_integrated_fine_grid_follows_start_state(loaded_db):
    model = c.LTETimeIntegrated({"Ca": 1.0}, **TI_ARGS, integration_points=2)
    start = c.LTEModel({"Ca": 1.0}, 13000.0, 4e23, 0.5e-3)
    wl = np.linspace(250.0, 850.0, 100)
    np.testing.assert_array_equal(model.build_fine_wavelength_grid(wl), start.build_fine_wavelength_grid(wl))
    spectrum = model.calculate_irradiance(WL)
    model.set_parameter("temperature", 6000.0)  # the base state only steers the fine grid
    np.testing.assert_array_equal(model.calculate_irradiance(WL), spectrum)
    assert model.get_minimum_voigt_fwhm(wl) == c.LTEModel({"Ca": 1.0}, 6000.0, 4e23, 0.5e-3).get_minimum_voigt_fwhm(wl)


# --- docstrings ---------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "obj,summary",
    [
        (c.PlasmaModel, "Abstract base class for plasma models."),
        (c.LTEModel, "Local Thermodynamic Equilibrium (LTE) plasma model."),
        (c.LTELayers, "Multi-layer plasma model for spatially varying plasmas."),
        (c.LTESharedLayers, "Multi-layer LTE plasma model with one shared elemental composition."),
        (c.LTETimeIntegrated, "Time-integrated plasma model."),
        (c.LTETwoTime, "Two-time surrogate plasma model."),
        (c.LTEModel.include_continuum, "Whether to include continuum emission (bremsstrahlung + recombination)."),
    ],
)
def test_class_and_property_docstring_summaries(obj, summary):
    assert obj.__doc__.split("\n")[0] == summary


@pytest.mark.parametrize(
    "func,summary",
    [
        (c.PlasmaModel.get_fine_grid_spacing, "Get the fine grid spacing determined by the narrowest emission line."),
        (
            c.PlasmaModel.build_fine_wavelength_grid,
            "Build a uniform fine wavelength grid for accurate spectral computation.",
        ),
        (c.PlasmaModel.get_minimum_voigt_fwhm, "Get the minimum Voigt FWHM across all emission lines in the range."),
        (
            c.LTEModel.get_parameter_names,
            "Get list of all parameter names (temperature, electron_density, length, elements)",
        ),
        (c.LTEModel.get_parameter, "Get a parameter value by name"),
        (c.LTEModel.set_parameter, "Set a parameter value by name"),
        (c.LTEModel.set_element_ratio, "Set the ratio for a specific element"),
        (c.LTEModel.calculate_continuum_emission, "Calculate free-free and free-bound continuum emission separately."),
        (c.LTEModel.get_lines, "Get emission lines with ion, wavelength, line strength, FWHM, and accuracy fraction"),
        (c.calculate_irradiance_test, "Reference irradiance calculation used by the test suite."),
        (c.blackbody_irradiance, "Spectral radiance of a blackbody at temperature ``T``."),
        (c.calculate_partition_function, "Calculate the partition function for a given ion and temperature."),
        (c.calculate_saha_function, "Calculate the Saha function for a given element and ionization level."),
    ],
)
def test_function_docstring_summaries(func, summary):
    # The binding library puts the signature line and a blank line first.
    signature, blank, first = func.__doc__.split("\n")[:3]
    assert signature.startswith(func.__name__ + "(") and blank == "" and first == summary
