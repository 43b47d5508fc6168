"""What reads a fit's result for any sample (python/corvane_measured/results.py): `summary` and `row` write the
ratios to the element the user names (Fe where none is named), with the same "not determined" verdicts, and `row`
prints the ratios the fit has.

Each row is made from a known truth: a soil (the guide's RATIOS, with Fe) or a glass (no Fe) at 9500 K, 2.5e22 m^-3
and 0.2 mm, through a known instrument on a known vacuum axis (the guide's two windows), in shot noise of g 0.25 on
a baseline of 300 counts, fitted with the right sigma; one mistake applied, then the truth asserted within its
errors, or a refusal whose words name the mistake."""

import contextlib
import io
import re
from types import SimpleNamespace

import numpy as np
import pytest

import _corvane
import test_guide_helpers
from corvane_measured import RATIOS, fit, row, summary, undetermined

GLASS = {"Si": 0.33, "Na": 0.10, "Ca": 0.07, "Mg": 0.02, "Al": 0.01, "K": 0.01}  # a soda-lime glass: no Fe
PLASMA = (9500.0, 2.5e22, 2e-4)  # T in K, n_e in m^-3, length in m
G = 0.25  # counts per photoelectron


# The windows: the guide's violet one (Ca II H and K, Si I 390.55, Al I 394.40 and 396.15) with its instrument, and
# its ultraviolet one (Mg, Al and Si lines) with its own.
VIOLET, ULTRAVIOLET = ((385.0, 399.0), (0.0226, 0.0013)), ((276.0, 290.0), (0.0114, 0.0125))


def measured_fit(ratios, free, window=VIOLET, seed=1):
    """`fit` of the sample `ratios` recorded on `window` in the shot noise of G, with `free` fitted (T and the
    ratios, from 0.95 T and 1.5 times each ratio), n_e and the length held at the truth."""
    (low, high), widths = window
    x = np.linspace(low, high, 1000)
    instrument = _corvane.GenericSpectrometer(*widths)
    lines = instrument.calculate_spectrum(x, _corvane.LTEModel(ratios, *PLASMA))
    mean = 300.0 + lines * (40000.0 / lines.max())
    y = G * np.random.default_rng(seed).poisson(mean / G)
    start = {e: ratio * (1.5 if e in free else 1.0) for e, ratio in ratios.items()}
    return fit(
        x, y, np.sqrt(G * mean), instrument, ["temperature", *free], (0.95 * PLASMA[0], *PLASMA[1:]), ratios=start
    )


def printed(function):
    """What `function()` prints, its last newline dropped."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        function()
    return out.getvalue().rstrip("\n")


def within(text, name, truth, result):
    """The ratio `name` written in `text` ("Ca/Fe 0.504") is the truth within 4 of its scaled errors, 2 % at least."""
    value = float(re.search(rf"\b{re.escape(name)} ([\d.e+-]+)", text)[1])
    error = np.sqrt(result.chi2 / result.dof) * np.sqrt(np.diag(np.linalg.pinv(result.jac.T @ result.jac)))
    bound = max(4.0 * error[result.names.index(name.split("/")[0])], 0.02)
    assert abs(np.log(value / truth)) < bound, (name, value, truth, bound, text)


# {case: (the sample, the elements fitted, the element named as `to` (None: not named), the ratios to it)}.
RIGHT = {
    "a soil, Ca and Si fitted, to Fe unnamed": (RATIOS, ["Ca", "Si"], None, {"Ca": 0.5, "Si": 7.5}),
    "a glass, Ca and Al fitted, to Si": (GLASS, ["Ca", "Al"], "Si", {"Ca": 0.07 / 0.33, "Al": 0.01 / 0.33}),
    "a glass, Ca and Si fitted, to Na": (GLASS, ["Ca", "Si"], "Na", {"Ca": 0.7, "Si": 3.3}),
}


@pytest.mark.parametrize("case", list(RIGHT))
def test_summary_and_row_write_the_ratios_the_fit_has_to_the_element_named(demo_db, case):
    """summary writes each fitted ratio to the element named (Fe unnamed), row prints each as a column of its own
    in the order fitted, both the truth within its errors. Before, summary and row refused a glass ("no Fe"), and
    row printed a fit of Ca and Si as "-", "-" and Si/Fe, Ca lost without a word."""
    ratios, free, to, truth = RIGHT[case]
    result = measured_fit(ratios, free)
    named = {} if to is None else {"to": to}
    text = summary(result, **named)
    for element in free:
        within(text, f"{element}/{to or 'Fe'}", truth[element], result)
    line = printed(lambda: row("fit", result, **named))
    cells = line[28:].split()
    assert len(cells) == 3 + len(free) + 5 and cells[-1] == "-" and cells[-2] == "True", line  # T, n_e, L, ..., shift
    for k, element in enumerate(free):
        assert float(cells[3 + k]) == pytest.approx(truth[element], rel=0.05), (element, line)


def test_a_glass_without_fe_is_refused_only_where_no_element_is_named_and_the_refusal_says_how(demo_db):
    """A glass's fit, summary and row given no element: refused in their own words, naming the model's elements,
    to= and undetermined(result) (before: "values(result) gives them", and nothing pointed at naming one or at
    undetermined); undetermined takes it as it is."""
    result = measured_fit(GLASS, ["Ca", "Al"])
    for name, call in [("summary", lambda: summary(result)), ("row", lambda: row("fit", result))]:
        with pytest.raises(ValueError, match=rf"^{name}: the fit's model has no Fe \(Al, Ca, K, Mg, Na, Si\)") as error:
            printed(call)
        assert f"{name}(..., to='Al')" in str(error.value) and "undetermined(result)" in str(error.value)
    assert undetermined(result) == {}


# {mistake: (the call on a soil's fit of Ca and Si, what the refusal says)}.
MISTAKES = {
    "to lower case": (
        lambda r: summary(r, to="fe"),
        r"^summary: the fit's model has no fe \(Al, Ca, Fe, .*case-sensitive: 'Fe'\), summary\(\.\.\., to='Fe'\)",
    ),
    "to not a str": (lambda r: row("fit", r, to=26), r"^row: to is 26: the element the ratios are written to"),
    "ratios without Ca": (
        lambda r: row("fit", r, ratios=["Mg", "Al", "Si"]),
        r"^row: ratios is \['Mg', 'Al', 'Si'\], without Ca, which the fit freed: its ratio would go unprinted",
    ),
    "ratios naming Cu": (lambda r: row("fit", r, ratios=["Ca", "Cu", "Si"]), r"^row: ratios names Cu, which the fit"),
    "ratios naming Fe": (lambda r: row("fit", r, ratios=["Ca", "Si", "Fe"]), r"^row: ratios names Fe, the element"),
    "ratios a str": (lambda r: row("fit", r, ratios="Ca, Si"), r"^row: ratios is 'Ca, Si': the elements of"),
}


@pytest.mark.parametrize("mistake", list(MISTAKES))
def test_a_divisor_or_columns_given_wrong_are_refused_before_anything_is_printed(demo_db, mistake):
    """Each is refused naming the value at fault and what to give, and row prints nothing first."""
    call, words = MISTAKES[mistake]
    result = measured_fit(RATIOS, ["Ca", "Si"])
    out = io.StringIO()
    with contextlib.redirect_stdout(out), pytest.raises(ValueError, match=words):
        call(result)
    assert out.getvalue() == ""


def test_the_guides_table_keeps_its_columns(demo_db):
    """The control: a soil's fit of Mg, Al and Si in the guide's ultraviolet window prints Mg/Fe, Al/Fe and Si/Fe
    in the columns of the guide's header, each the truth within its errors, as before."""
    result = measured_fit(RATIOS, ["Mg", "Al", "Si"], ULTRAVIOLET)
    line = printed(lambda: row("fit", result))
    header = (
        "                               T/K n_e/m^-3   L/mm   Mg/Fe   Al/Fe   Si/Fe chi2/dof 1-sigma T success flags"
    )
    ends = [m.end() for m in re.finditer(r"\S+", header)]
    assert [m.end() for m in re.finditer(r"\S+", line)][1:7] == ends[:6], (line, header)  # T to Si/Fe
    text = summary(result)
    for element, cell in zip(["Mg", "Al", "Si"], line[28:].split()[3:6]):
        within(text, f"{element}/Fe", RATIOS[element] / RATIOS["Fe"], result)
        assert float(cell) == pytest.approx(float(re.search(rf"{element}/Fe (\S+),", text)[1]), rel=0.05), line


def test_a_table_names_its_columns_and_a_ratio_held_reads_a_dash(demo_db):
    """Fits of Mg, Al and Si and of Si alone in one table of Mg/Fe, Al/Fe and Si/Fe (the guide's section 12): the
    first prints as it does unnamed, the second - for the ratios it holds and Si/Fe in its column."""
    result = measured_fit(RATIOS, ["Mg", "Al", "Si"], ULTRAVIOLET)
    columns = {"ratios": ["Mg", "Al", "Si"]}
    assert printed(lambda: row("fit", result, **columns)) == printed(lambda: row("fit", result))
    alone = printed(lambda: row("fit", measured_fit(RATIOS, ["Si"]), **columns)).split()
    assert alone[4:6] == ["-", "-"] and float(alone[6]) == pytest.approx(7.5, rel=0.05), alone


@pytest.mark.slow  # no native code of the module run
@pytest.mark.parametrize("scale", [1e-4, 1.0], ids=["divisor not determined", "divisor determined"])
def test_the_verdicts_on_ratios_to_another_element_are_those_to_fe(scale):
    """A result whose divisor is fitted, its ln as certain as 1 / scale: to Al, in a model without Fe, summary and
    row write what they write of the same result with Fe, word for word with Al for Fe ("but Al is not determined
    (...), nor any ratio to it", n.d.)."""
    with_fe = test_guide_helpers.fit_of(test_guide_helpers.fe_weak(scale))
    values = {"temperature": 9600.0, "length": 3e-4, "Al": 3e-6, "Mg": 0.0245, "Ca": 0.42}
    plasma = SimpleNamespace(electron_density=2.5e22, get_parameter=values.get, element_ratio=values)
    names = [name.replace("Fe", "Al") for name in with_fe.names]
    with_al = SimpleNamespace(**{**vars(with_fe), "names": names, "plasma": plasma})
    assert summary(with_al, to="Al") == summary(with_fe).replace("Fe", "Al")
    assert printed(lambda: row("fit", with_al, to="Al")) == printed(lambda: row("fit", with_fe))
    assert ("n.d." in printed(lambda: row("fit", with_al, to="Al"))) == (scale < 1.0)
