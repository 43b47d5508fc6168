"""The README's code runs as written, taken from the README text itself: the
first script from the repository root, and the examples of the section
"Derivatives" that continue it.  Each run is a fresh interpreter (the
database and the settings are process-wide), with the module under test
first on its path."""

import ast
import os
import re
import subprocess
import sys

import _corvane

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def section(title):
    """Text of the README section headed `title`, up to the next heading of
    the same or a higher level."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    match = re.search(r"^(#+) " + re.escape(title) + r"\n", text, re.M)
    assert match, title
    level = len(match.group(1))
    end = re.compile(r"^#{1,%d} " % level, re.M).search(text, match.end())
    return text[match.end() : end.start() if end else len(text)]


def python_blocks(title):
    blocks = re.findall(r"^```python\n(.*?)^```$", section(title), re.M | re.S)
    assert blocks, title
    return blocks


FIRST_SCRIPT = python_blocks("First script")[0]


def run(*parts):
    """Runs the code from the repository root; returns its standard output."""
    env = dict(os.environ)
    here = os.path.dirname(os.path.abspath(_corvane.__file__))
    env["PYTHONPATH"] = os.pathsep.join([here] + [p for p in [env.get("PYTHONPATH")] if p])
    done = subprocess.run(
        [sys.executable, "-c", "\n".join(parts)], cwd=ROOT, env=env, capture_output=True, text=True, timeout=600
    )
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


def test_first_script_loads_first_and_runs_as_written():
    assert len(FIRST_SCRIPT.splitlines()) <= 20
    assert FIRST_SCRIPT.index("set_database_path(") < FIRST_SCRIPT.index("load_databases(") < FIRST_SCRIPT.index("Model(")
    out = run(FIRST_SCRIPT)
    assert out[0].startswith("loss ") and float(out[0].split()[1]) > 0.0
    gradients = ast.literal_eval(out[-1])
    # The keys in ascending byte order, as the section on columns says.
    assert list(gradients) == ["Al", "Ca", "Fe", "electron_density", "length", "temperature"]
    assert all(g != 0.0 for g in gradients.values())


def test_derivative_check_shows_the_moving_grid_and_then_agrees():
    out = run(FIRST_SCRIPT, python_blocks("Derivatives")[0])
    moving, fixed = (ast.literal_eval(line) for line in out[-2:])
    names = ["temperature", "electron_density", "length", "Al", "Ca", "Fe"]
    assert list(moving) == list(fixed) == names
    # With the defaults the widths move the fine grid: T and n_e disagree, the others do not.
    assert float(moving["temperature"]) > 0.1 and float(moving["electron_density"]) > 0.1
    assert all(float(moving[n]) < 1e-6 for n in names[2:])
    assert all(float(e) < 1e-6 for e in fixed.values())


# Appended to the labelling example: every label names the line whose A_ki the
# entry differentiates.
LABEL_CHECKS = """
aki = cv.get_aki_values()
for ion, values in aki.items():
    symbol, numeral = ion.split()
    assert len(file_lines[(symbol, ROMAN.index(numeral) + 1)]) == len(values), ion
# The entries that are not 0 are the lines that get_lines lists.
assert {labels[k] for k in np.flatnonzero(gradient)} == {(ion, w) for ion, w, *_ in model.get_lines(wl)}
assert len(set(labels)) == len(labels) and np.count_nonzero(gradient) > 20
# Central differences of the loss through one line's multiplier, for the
# three largest entries and the tenth.
picked = np.argsort(-np.abs(gradient))[[0, 1, 2, 9]]
for k in picked:
    ion, w = labels[k]
    index = [label for label in labels if label[0] == ion].index((ion, w))
    a = aki[ion][index]
    losses = []
    for factor in (1.0 + 1e-6, 1.0 - 1e-6):
        multipliers = [1.0] * len(aki[ion])
        multipliers[index] = factor
        cv.set_aki_multipliers({ion: multipliers})
        losses.append(cv.compute_loss(experiment))
        cv.reset_aki()
    fd = (losses[0] - losses[1]) / (2e-6 * a)
    assert abs(fd - gradient[k]) <= 1e-5 * abs(gradient[k]), (ion, w, fd, gradient[k])
print("checked", len(picked))
"""


def test_line_labels_name_the_entries_of_the_aki_gradient():
    (label,) = python_blocks("Which line is which")
    out = run(FIRST_SCRIPT, label, LABEL_CHECKS)
    assert out[-1] == "checked 4"
    top = [line.split() for line in out[-6:-1]]
    assert all(len(t) == 4 and t[1] in ("I", "II") and 300.0 <= float(t[2]) <= 500.0 for t in top)
