"""Lines whose A_ki or Stark multiplier is not finite and >= 0.

The multiplier setters and getters store any value; every computation that
reads the lines of the model's elements (the class road and the constant-data
block, with every derivative) refuses such a line with ValueError naming the
ion, the line's index within the ion, its wavelength and the value.  0 stays
valid, lines of other elements are not read, and once the multipliers are
reset the computations run again."""

import math
import re

import numpy as np
import pytest

import _corvane as c
import dbfixture
from cases import RATIOS, make_instrument

WL = np.linspace(462.0, 478.0, 161)
ROWS, _, _ = dbfixture.make_tables(wl_min=460.0, wl_max=480.0, lines_per_ion=10)  # probe_db's lines
ION, INDEX = "Na II", 3
ROW = [r for r in ROWS if (r[0], r[1]) == ("Na", 2)][INDEX]

MESSAGE = re.compile(
    r"^(?P<who>[\w:]+): (?P<ion>\w+ [IVX]+) line (?P<index>\d+) \((?P<wl>\S+) nm\): "
    r"(?P<field>A_ki must be finite and >= 0 \(in s\^-1\)|Stark multiplier must be finite and >= 0), "
    r"got (?P<value>\S+)$"
)


def set_line(field, value):
    """Set the test line's A_ki factor or Stark multiplier (the others 1);
    returns the value stored for the line."""
    n = len(c.get_aki_values()[ION])
    factors = [1.0] * n
    factors[INDEX] = value
    if field == "aki":
        c.set_aki_multipliers({ION: factors})
        return c.get_aki_values()[ION][INDEX]
    c.set_stark_multipliers({ION: factors})
    return c.get_stark_multipliers()[ION][INDEX]


def experiment(model=None, inst="generic"):
    model = model or c.LTEModel(RATIOS, 9000.0, 1e23, 1e-3)
    spec = c.Spectrum(WL, 1.0 + 0.5 * np.sin(0.05 * np.arange(WL.size)))
    return c.Experiment(c.L2Loss, model, make_instrument(inst), spec, c.OptimizedScaleNorm)


ENTRIES = {
    "calculate_spectrum": lambda e: e.instrument.calculate_spectrum(WL, e.plasma_model),
    "loss": c.loss,
    "compute_loss": c.compute_loss,
    "get_gradients": c.get_gradients,
    "get_jacobian": c.get_jacobian,
    "get_aki_gradient": c.get_aki_gradient,
    "spectrum_vjp_stark": lambda e: c.spectrum_vjp_stark(e, np.ones(WL.size)),
}


def same(a, b):
    return a == b or (math.isnan(a) and math.isnan(b))


@pytest.mark.parametrize("entry", ENTRIES)
@pytest.mark.parametrize("value", [math.nan, -1.0, -math.inf, math.inf])
@pytest.mark.parametrize("field", ["aki", "stark"])
def test_bad_line_is_named(probe_db, field, value, entry):
    e = experiment()
    before = ENTRIES[entry](e)
    stored = set_line(field, value)
    assert same(stored, value * ROW[3] if field == "aki" else value)  # stored as given
    with pytest.raises(ValueError) as err:
        ENTRIES[entry](e)
    m = MESSAGE.match(str(err.value))
    assert m, str(err.value)
    assert m["ion"] == ION and int(m["index"]) == INDEX and float(m["wl"]) == ROW[2]
    assert m["field"].startswith("A_ki" if field == "aki" else "Stark multiplier")
    assert same(float(m["value"]), stored)
    c.reset_aki()
    c.reset_stark()
    after = ENTRIES[entry](e)
    if isinstance(before, dict):
        assert after == before
    else:
        np.testing.assert_array_equal(np.asarray(after), np.asarray(before))


@pytest.mark.parametrize("field", ["aki", "stark"])
def test_zero_is_valid(probe_db, field):
    e = experiment()
    set_line(field, 0.0)
    assert math.isfinite(c.compute_loss(e))
    assert np.all(np.isfinite(e.instrument.calculate_spectrum(WL, e.plasma_model)))
    assert all(math.isfinite(v) for v in c.get_gradients(e).values())
    for entry in ("get_jacobian", "get_aki_gradient", "spectrum_vjp_stark"):
        ENTRIES[entry](e)


def test_every_reading_path_checks_and_only_the_models_elements(probe_db):
    set_line("stark", math.nan)
    calcium = c.LTEModel({"Ca": 1.0}, 9000.0, 1e23, 1e-3)
    sodium_in_second_layer = c.LTELayers(
        [{"Ca": 1.0}, {"Ca": 0.5, "Na": 0.5}], [7000.0, 9000.0], [5e22, 1e23], [1e-3, 1e-3]
    )
    model = c.LTEModel(RATIOS, 9000.0, 1e23, 1e-3)
    # Lines of elements the model lacks are not read.
    assert math.isfinite(c.compute_loss(experiment(calcium)))
    calcium.calculate_irradiance(WL)
    # The class road reads every layer's elements.
    with pytest.raises(ValueError, match=r"^LTELayers::calculate_irradiance: Na II line 3 "):
        sodium_in_second_layer.calculate_irradiance(WL)
    for inst in ("generic", "sloping", "chemcam", "aryelle"):
        who = type(make_instrument(inst)).__name__ + "::calculate_spectrum"
        with pytest.raises(ValueError, match=f"^{who}: Na II line 3 "):
            make_instrument(inst).calculate_spectrum(WL, model)
    for call, who in [
        (lambda: model.calculate_irradiance(WL), "LTEModel::calculate_irradiance"),
        (lambda: model.get_lines(WL), "LTEModel::get_lines"),
        (lambda: model.get_minimum_voigt_fwhm(WL), "LTEModel::get_minimum_voigt_fwhm"),
        (lambda: c.calculate_irradiance_test(model, WL), "calculate_irradiance_test"),
        (lambda: c.get_stark_gradient(experiment()), "get_stark_gradient"),
        (lambda: c.spectrum_vjp_aki(experiment(), np.ones(WL.size)), "spectrum_vjp_aki"),
    ]:
        with pytest.raises(ValueError, match=f"^{who}: Na II line 3 "):
            call()
    # What reads no line runs on.
    model.get_population_fractions()
    model.calculate_element_fractions()
    model.calculate_continuum_emission(WL)
