"""Right inputs of known truth over the range users have: no helper refuses them or warns, and each gives the truth.

Each module tests/right_STEP.py holds the draws of one step of the guide (docs/fitting-a-measured-spectrum.md):
CASES, a dict from a case's name to draw(seed), which makes one right input of known truth from the generator of
`seed`, runs the step's helpers on it and asserts the truth within the bound the helpers promise; and SEEDS, how
many seeds of each case the test command runs (SLOW = True in a module marks its draws slow: the sanitizer pass
leaves them out; MARKS, {case: [marks]}, marks a case of its own, xfail where it fails today). Here every warning
is an error, so a draw passes only when no helper refuses it (ValueError) or warns (UserWarning).
bench/bench_false_alarms.py runs the same draws on many seeds and counts each check's false alarms: the rates the
helpers' docstrings state."""

import glob
import importlib
import os
import warnings

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
STEPS = sorted(os.path.basename(p)[:-3] for p in glob.glob(os.path.join(HERE, "right_*.py")))


def cases():
    for step in STEPS:
        module = importlib.import_module(step)
        marks = [pytest.mark.slow] if getattr(module, "SLOW", False) else []
        for name in module.CASES:
            for seed in range(module.SEEDS):
                own = marks + getattr(module, "MARKS", {}).get(name, [])
                yield pytest.param(step, name, seed, id=f"{step[6:]}: {name} (seed {seed})", marks=own)


@pytest.mark.parametrize(("step", "name", "seed"), list(cases()))
def test_right_input_passes_silently(demo_db, step, name, seed):
    draw = importlib.import_module(step).CASES[name]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        draw(seed)


def _fit(T, T_error, n_e=1e22, n_e_error=0.1, bound=""):
    return {"T": T, "T error": T_error, "n_e": n_e, "n_e error": n_e_error, "on bound": bound}


@pytest.mark.parametrize(
    ("a", "b", "verdict"),
    [
        (_fit(6000.0, 0.1), _fit(6300.0, 0.1), True),
        (_fit(6000.0, 0.1, n_e_error=1.2), _fit(13000.0, 0.2, n_e_error=1.2), False),  # T apart, n_e not determined
        (_fit(6000.0, 1.5, n_e_error=1.2), _fit(13000.0, 0.2, n_e_error=1.2), None),  # neither determined by both
        (_fit(6000.0, 0.1), _fit(13000.0, 0.1, bound="length"), None),  # no number of a fit on a bound is a result
    ],
)
def test_real_roads_compare_each_parameter_both_fits_determine(a, b, verdict):
    # a T apart must not hide behind an n_e one of the fits leaves undetermined
    import right_real

    assert right_real.agree(a, b)[0] is verdict
