"""The README's code runs as written, taken from the README text itself: the
first script from the repository root, and the examples of the sections
"Derivatives" and "Fitting" that continue it.  Each run is a fresh interpreter (the
database and the settings are process-wide), with the module under test
first on its path."""

import ast
import os
import re
import shutil
import subprocess
import sys
import textwrap

import _corvane

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def section(title, readme="README.md"):
    """Text of the section headed `title` of a README, up to the next heading
    of the same or a higher level."""
    with open(os.path.join(ROOT, readme), encoding="utf-8") as f:
        text = f.read()
    match = re.search(r"^(#+) " + re.escape(title) + r"\n", text, re.M)
    assert match, title
    level = len(match.group(1))
    end = re.compile(r"^#{1," + str(level) + "} ", re.M).search(text, match.end())
    return text[match.end() : end.start() if end else len(text)]


def python_blocks(title, readme="README.md"):
    """The Python code blocks of a section (also those indented in a list)."""
    blocks = re.findall(r"^( *)```python\n(.*?)^\1```$", section(title, readme), re.M | re.S)
    assert blocks, title
    return [textwrap.dedent(code) for _, code in blocks]


FIRST_SCRIPT = python_blocks("First script")[0]


def run(*parts, cwd=ROOT):
    """Runs the code in cwd (the repository root); returns its standard output."""
    env = dict(os.environ)
    here = os.path.dirname(os.path.abspath(_corvane.__file__))
    env["PYTHONPATH"] = os.pathsep.join([here] + [p for p in [env.get("PYTHONPATH")] if p])
    done = subprocess.run(
        [sys.executable, "-c", "\n".join(parts)], cwd=cwd, env=env, capture_output=True, text=True, timeout=600
    )
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


def test_first_script_loads_first_and_runs_as_written():
    assert len(FIRST_SCRIPT.splitlines()) <= 20
    assert (
        FIRST_SCRIPT.index("set_database_path(") < FIRST_SCRIPT.index("load_databases(") < FIRST_SCRIPT.index("Model(")
    )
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


def test_fitting_recipes_recover_the_true_values_and_the_pool_repeats_the_serial_fits():
    least_squares, minimize, pool = python_blocks("Fitting")
    out = run(FIRST_SCRIPT, least_squares, minimize, pool)
    true = {"T": 10800.0, "n_e": 1.5e23, "Al": 0.2, "Ca": 0.5}
    for line, tolerance in ((out[-3], 1e-3), (out[-2], 5e-3)):  # least_squares, then L-BFGS-B
        values = dict(re.findall(r"(T|n_e|Al|Ca) ([0-9.e+-]+)", line))
        assert values.keys() == true.keys(), line
        for name, value in values.items():
            assert abs(float(value) / true[name] - 1.0) < tolerance, line
        assert 0 < int(re.search(r"evaluations (\d+)", line)[1]) <= 100, line
    # The pool's fits (asserted equal to the serial ones inside the block) find each temperature.
    temperatures = ast.literal_eval(out[-1].removeprefix("temperatures "))
    assert len(temperatures) == 8
    for fitted, t in zip(temperatures, [9000.0 + 3000.0 * i / 7 for i in range(8)]):
        assert abs(fitted / t - 1.0) < 1e-3


# A line list as a public database exports it: numbers wrapped as ="..." or in
# brackets, accuracy letters, a line without A_ki, an ion's lines out of order,
# and extra columns.
EXPORT = """element,sp_num,obs_wl_vac(nm),ritz_wl_vac(nm),Aki(s^-1),Acc,Ei(eV),Ek(eV),g_i,g_k,Type
Ca,2,="396.959",="396.9593",="1.4e+08",AA,="0.0",="3.123",2,2,
Ca,2,="393.478",="393.4774",="1.47e+08",AA,="0.0",="[3.151]",2,4,
Ca,2,,="370.6024",,,="3.123",="6.468",2,2,
Ca,1,="422.79",="422.7918",="2.18e+08",B+,="0.0",="2.9325",1,3,E1
"""


def test_database_sketch_writes_a_line_file_the_module_loads(tmp_path):
    (sketch,) = python_blocks("Your own database from a public line list", "demo/database/README.md")
    (tmp_path / "lines.csv").write_text(EXPORT)
    (tmp_path / "my_database").mkdir()
    for name in ("ionization_energies_processed.csv", "levels_processed.csv"):
        shutil.copy(os.path.join(ROOT, "demo", "database", name), tmp_path / "my_database")
    check = """
import _corvane as cv
cv.set_database_path("my_database")
cv.load_databases(0)
print(sorted(cv.get_aki_values().items()), cv.get_aki_accuracies()["Ca I"])
"""
    out = run(sketch, check, cwd=tmp_path)
    assert out[-1] == "[('Ca I', [218000000.0]), ('Ca II', [147000000.0, 140000000.0])] [0.07]"
    with open(tmp_path / "my_database" / "lines_processed_all.csv") as f:
        lines = f.read().splitlines()
    assert lines[2] == "Ca,2,393.4774,147000000.0,0.0,3.151,2.0,4.0,1e+16,-1.0,0.0,0.0,0.0,0.0,0.0,0.01"
