"""Every failed lookup names what it looked up.

An element symbol the element table lacks (element symbols are
case-sensitive: "fe" is none) and an ion the loaded tables lack raise
IndexError naming the function called and the symbol or ion, quoted; no bare
"unordered_map::at" (or "map::at") reaches Python from any public function."""

import inspect

import numpy as np
import pytest

import _corvane as c
import dbfixture
import fresh_interpreter
import test_missing_data as md
from cases import make_instrument

WL = md.WL
INSTRUMENTS = ["generic", "sloping", "chemcam", "aryelle"]
NOT_A_SYMBOL = {
    "Xx": "'Xx' is not an element symbol (element symbols are case-sensitive, as in 'Fe' or 'Ca')",
    "fe": "'fe' is not an element symbol (element symbols are case-sensitive: 'Fe')",
    "CA": "'CA' is not an element symbol (element symbols are case-sensitive: 'Ca')",
    " Na": "' Na' is not an element symbol (element symbols are case-sensitive: 'Na')",
    "D": "'D' is not an element symbol (element symbols are case-sensitive, as in 'Fe' or 'Ca')",
}
BARE = ("unordered_map::at", "map::at")
FLAT = {
    "compute_loss",
    "get_jacobian",
    "get_gradients",
    "get_aki_gradient",
    "get_stark_gradient",
    "spectrum_vjp_aki",
    "spectrum_vjp_stark",
}


@pytest.fixture(scope="module")
def full_tables(tmp_path_factory):
    return md.write_variant(tmp_path_factory.mktemp("full"), [], [])


@pytest.fixture
def loaded(full_tables):
    dbfixture.use_database(full_tables)


# Methods that read or set a model's parameters and evaluate nothing.
NAMED_ONLY = {"get_parameter", "set_parameter", "get_parameter_names", "set_element_ratio", "keys", "items"}


def evaluations(m):
    """(who, call) for every public method of the model's class that
    evaluates it, every instrument and every module function that takes a
    model or an experiment; found by introspection, so that a function added
    later is swept too."""
    out = []
    for name in dir(type(m)):
        if name.startswith("_") or name in NAMED_ONLY or not callable(getattr(m, name)):
            continue
        method = getattr(m, name)
        takes_grid = "wavelengths" in (method.__doc__ or "").split("\n")[0]
        out.append((f"{type(m).__name__}::{name}", (lambda f=method, g=takes_grid: f(WL) if g else f())))
    for inst in INSTRUMENTS:
        i = make_instrument(inst)
        out.append((f"{type(i).__name__}::calculate_spectrum", lambda i=i: i.calculate_spectrum(WL, m)))
    for name, f in inspect.getmembers(c, inspect.isbuiltin):
        doc = (f.__doc__ or "").split("\n")[0]
        if "_corvane.Experiment" in doc:
            if "adjoint" in doc:
                out.append((name, lambda f=f: f(md.experiment(m), np.ones(WL.size))))
            else:
                who = md.who_of("loss", m) if name == "loss" else name
                out.append((who, lambda f=f: f(md.experiment(m))))
        elif "_corvane.PlasmaModel" in doc:
            out.append((name, lambda f=f: f(m, WL)))
    return out


@pytest.mark.parametrize("symbol", NOT_A_SYMBOL)
@pytest.mark.parametrize("kind", md.MODELS)
def test_every_evaluation_names_an_unknown_symbol(loaded, kind, symbol):
    m = md.make_model(kind, {"Ca": 0.6, symbol: 0.4})
    calls = evaluations(m)
    assert len(calls) >= 17  # the instruments, the losses, the derivatives and the model's own
    for who, call in calls:
        with pytest.raises(IndexError) as err:
            call()
        assert str(err.value) == f"{who}: {NOT_A_SYMBOL[symbol]}", who


NO_ION = "the loaded database has no ionisation energy or levels for ion "


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: c.calculate_partition_function("Fe IX", 1e4), "calculate_partition_function: " + NO_ION + "'Fe IX'"),
        (lambda: c.calculate_partition_function("Ca XX", 1e4), "calculate_partition_function: " + NO_ION + "'Ca XX'"),
        (
            lambda: c.calculate_partition_function("fe I", 1e4),
            "calculate_partition_function: " + NO_ION + "'fe I'; " + NOT_A_SYMBOL["fe"],
        ),
        (
            lambda: c.calculate_partition_function("CaI", 1e4),
            "calculate_partition_function: " + NO_ION + "'CaI'; 'CaI' is not an element symbol (element symbols "
            "are case-sensitive, as in 'Fe' or 'Ca')",
        ),
        (
            lambda: c.calculate_saha_function("Xx", 0, 1e4),
            "calculate_saha_function: " + NO_ION + "'Xx I'; " + NOT_A_SYMBOL["Xx"],
        ),
        (
            lambda: c.calculate_saha_function("fe", 0, 1e4),
            "calculate_saha_function: " + NO_ION + "'fe I'; " + NOT_A_SYMBOL["fe"],
        ),
        (lambda: c.calculate_saha_function("Ca", 5, 1e4), "calculate_saha_function: " + NO_ION + "'Ca VII'"),
        (lambda: c.calculate_saha_function("Fe", 0, 1e4), "calculate_saha_function: " + NO_ION + "'Fe I'"),
    ],
)
def test_table_functions_name_the_ion(loaded, call, message):
    with pytest.raises(IndexError) as err:
        call()
    assert str(err.value) == message


SCRIPT = r"""
import json
import numpy as np
import _corvane as c

out = []
for call in [
    lambda: c.calculate_partition_function("Ca I", 1e4),
    lambda: c.calculate_saha_function("Ca", 0, 1e4),
    lambda: c.calculate_saha_function("Xx", 0, 1e4),
    lambda: c.LTEModel({"fe": 1.0}, 1e4, 1e23, 1e-3).calculate_irradiance(np.linspace(300.0, 310.0, 11)),
]:
    try:
        call()
    except IndexError as e:
        out.append(str(e))
print(json.dumps(out))
"""


def test_before_any_load():
    load_first = "no database is loaded; call load_databases() first"
    assert fresh_interpreter.run_script(SCRIPT) == [
        f"calculate_partition_function: there is no ion 'Ca I': {load_first}",
        f"calculate_saha_function: there is no ion 'Ca I': {load_first}",
        f"calculate_saha_function: there is no ion 'Xx I': {load_first}; {NOT_A_SYMBOL['Xx']}",
        f"LTEModel::calculate_irradiance: {NOT_A_SYMBOL['fe']}",
    ]


def test_no_bare_lookup_reaches_python(loaded):
    """A sweep of the public functions with every kind of failed lookup:
    unknown symbols in any layer, absent ions, a layer without the first
    layer's elements on the flat road, parameter and element names that are
    not there.  Whatever they raise, no message is a bare map lookup."""
    layers = c.LTELayers([{"Ca": 0.5, "Na": 0.5}, {"Ca": 1.0}], [9000.0, 8000.0], [1e23, 1e23], [1e-3, 1e-3])
    calls = [call for kind in md.MODELS for _, call in evaluations(md.make_model(kind, {"Ca": 0.6, "Xx": 0.4}))]
    # The flat road takes every layer's elements from the first layer (the class road needs no such thing).
    calls += [call for who, call in evaluations(layers) if who in FLAT]
    calls += [
        lambda: c.calculate_partition_function("Fe IX", 1e4),
        lambda: c.calculate_saha_function("Xx", 0, 1e4),
        lambda: c.set_aki_multipliers({"Fe IX": [1.0]}),
        lambda: c.set_stark_multipliers({"xx I": [1.0]}),
        lambda: c.LTEModel({"Ca": 1.0}, 1e4, 1e23, 1e-3)["Xx"],
        lambda: c.LTEModel({"Ca": 1.0}, 1e4, 1e23, 1e-3).set_parameter("Xx", 1.0),
        lambda: layers.get_parameter("layer_5_temperature"),
        lambda: layers[5],
        lambda: c.LTESharedLayers({"Ca": 1.0}, [1e4], [1e23], [1e-3]).get_parameter("layer_3_length"),
    ]
    for call in calls:
        try:
            call()
        except Exception as e:  # noqa: BLE001 -- every kind of error is looked at
            assert str(e) not in BARE and "unordered_map::at" not in str(e), repr(e)
        else:
            pytest.fail("no error")
