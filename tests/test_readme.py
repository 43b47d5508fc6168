"""The README's code runs as written, taken from the README text itself: the
first script from the repository root, and the examples of the sections
"Derivatives" and "Fitting" that continue it (every Python block of the README).  Each run is a fresh interpreter (the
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
from collections import Counter

aki = cv.get_aki_values()
for ion, values in aki.items():
    symbol, numeral = ion.split()
    assert len(file_lines[(symbol, ROMAN.index(numeral) + 1)]) == len(values), ion
# The entries that are not 0 are the lines that get_lines lists (with the
# pairs of ion and wavelength that occur twice, twice).
lines = model.get_lines(wl)
assert Counter((ion, w) for ion, _, w in (labels[k] for k in np.flatnonzero(gradient))) == Counter(
    (ion, w) for ion, w, *_ in lines
)
assert len(set(labels)) == len(labels) and np.count_nonzero(gradient) == len(lines) > 20
# The database repeats some pairs: only the index tells their entries apart.
assert len({(ion, w) for ion, _, w in labels}) < len(labels)
# Central differences of the loss through one line's multiplier, for the
# three largest entries and the tenth.
picked = np.argsort(-np.abs(gradient))[[0, 1, 2, 9]]
for k in picked:
    ion, index, w = labels[k]
    a = aki[ion][index]
    losses = []
    for factor in (1.0 + 1e-6, 1.0 - 1e-6):
        multipliers = [1.0] * len(aki[ion])
        multipliers[index] = factor
        cv.set_aki_multipliers({ion: multipliers})
        losses.append(cv.compute_loss(experiment))
        cv.reset_aki()
    fd = (losses[0] - losses[1]) / (2e-6 * a)
    assert abs(fd - gradient[k]) <= 1e-5 * abs(gradient[k]), (ion, index, w, fd, gradient[k])
print("checked", len(picked))
"""


def test_line_labels_name_the_entries_of_the_aki_gradient():
    (label,) = python_blocks("Which line is which")
    out = run(FIRST_SCRIPT, label, LABEL_CHECKS)
    assert out[-1] == "checked 4"
    top = [line.split() for line in out[-6:-1]]
    assert all(len(t) == 5 and t[1] in ("I", "II") and 300.0 <= float(t[3]) <= 500.0 for t in top)
    # The five the text names, strongest first.
    assert [(f"{t[0]} {t[1]}", round(float(t[3]), 2)) for t in top] == [
        ("Ca II", 396.96),
        ("Ca II", 393.48),
        ("Ca I", 422.79),
        ("Al I", 309.36),
        ("Ca II", 318.03),
    ]


LEAST_SQUARES = python_blocks("Least squares on the normalised residual")[0]
FITTING_BLOCKS = {
    title: python_blocks(title)[0]
    for title in (
        "Least squares on the normalised residual",
        "A noisy measurement: weights and a free scale",
        "Minimising the loss with its gradient",
        "Time-resolved models",
        "Many spectra in processes",
    )
}


def test_every_python_block_of_the_readme_is_run():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        every = [
            textwrap.dedent(code) for _, code in re.findall(r"^( *)```python\n(.*?)^\1```$", f.read(), re.M | re.S)
        ]
    # "Derivatives" holds the labelling example of its subsection "Which line is which".
    assert python_blocks("Derivatives")[1:] == python_blocks("Which line is which")
    assert every == [FIRST_SCRIPT, *python_blocks("Derivatives"), *FITTING_BLOCKS.values()]
    assert python_blocks("Fitting") == list(FITTING_BLOCKS.values())


def test_fitting_recipes_recover_the_true_values_and_the_pool_repeats_the_serial_fits():
    minimize = FITTING_BLOCKS["Minimising the loss with its gradient"]
    pool = FITTING_BLOCKS["Many spectra in processes"]
    out = run(FIRST_SCRIPT, LEAST_SQUARES, minimize, pool)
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


def test_noisy_recipe_reaches_chi2_near_the_pixel_count_and_scatters_less_than_the_max_pixel_recipe():
    out = run(FIRST_SCRIPT, LEAST_SQUARES, FITTING_BLOCKS["A noisy measurement: weights and a free scale"])
    fits = [re.fullmatch(r"chi\^2 (\d+) of (\d+) pixels, 1-sigma ((?:[0-9.]+% ?){4})", line) for line in out[-7:-2]]
    assert all(fits), out[-7:-2]
    rms = {}
    for line in out[-2:]:
        recipe, values = line.split(" rms off ")
        rms[recipe] = [float(v.rstrip("%")) for v in values.split()]
    assert list(rms) == ["max-pixel", "weighted"] and all(len(v) == 4 for v in rms.values())
    sigmas = []
    for match in fits:
        chi2, pixels = int(match[1]), int(match[2])
        # chi^2 of N pixels less 5 parameters: N - 5 +- sqrt(2 N), a few percent lower with sigma from the counts.
        assert 0.9 < chi2 / pixels < 1.05, match[0]
        sigmas.append([float(v.rstrip("%")) for v in match[3].split()])
    for name, weighted, plain, sigma in zip("T n_e Al Ca".split(), rms["weighted"], rms["max-pixel"], zip(*sigmas)):
        assert weighted < plain, (name, weighted, plain)
        # The 1-sigma errors of the covariance describe the weighted fit's scatter.
        assert max(sigma) / 2.0 < weighted < 3.0 * max(sigma), (name, weighted, sigma)


def test_time_resolved_block_converges_in_the_points_and_fits_only_with_the_own_names():
    out = run(FIRST_SCRIPT, LEAST_SQUARES, FITTING_BLOCKS["Time-resolved models"])
    changes = [float(re.fullmatch(r"\d+ points: ([0-9.e+-]+) of the peak from \d+", line)[1]) for line in out[-9:-4]]
    # The midpoint rule: about 4 times less per doubling.
    assert all(3.0 < a / b < 5.0 for a, b in zip(changes[1:], changes[2:])), changes
    assert changes[-1] < 1e-3
    model_fwhm, end_fwhm = map(float, re.findall(r"\d\.\d{4}", out[-4]))
    assert model_fwhm > 2.0 * end_fwhm  # the end state's lines are narrower than the grid's width
    # A fit of temperature and electron_density reports success and ends far off.
    wrong = dict(re.findall(r"(\w+) ([0-9.e+-]+)", out[-3].removeprefix("FREE: True")))
    assert out[-3].startswith("FREE: True") and float(wrong["temperature"]) == 1e4, out[-3]
    assert float(wrong["electron_density"]) < 1e20 or float(wrong["Al"]) > 10.0, out[-3]
    # The own names fit.
    assert out[-2].startswith("TWO_FREE: True"), out[-2]
    off = dict(re.findall(r"(\w+) ([+-][0-9.]+)%", out[-2]))
    assert len(off) == 7 and all(abs(float(v)) < 1.0 for v in off.values()), out[-2]
    assert re.fullmatch(r"evaluations \d+ \+ \d+", out[-1])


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
    assert lines[2] == "Ca,2,393.4774,147000000.0,0.0,3.151,2.0,4.0,,,,,,,,0.01"  # no Stark data
