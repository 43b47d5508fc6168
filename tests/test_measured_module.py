"""corvane_measured, the package of helpers for measured spectra that the guide (docs/fitting-a-measured-spectrum.md)
calls, a module for each of its steps, is installed beside the module: a script in an empty directory imports every
one of them, and what it imports is the package of this tree; a step imports only the shared checks and the steps
before it."""

import ast
import glob
import importlib
import inspect
import os
import pkgutil
import pydoc
import re
import site
import subprocess
import sys

import _corvane
import corvane_measured
from test_docs import ROOT, python_blocks

# Every helper the guide calls or describes, and the defaults of `fit`; the others are the checks they share.
HELPERS = (
    "read", "ascending", "air_to_vacuum", "peak_centre", "recalibrate", "noise", "voigt_fwhm", "voigt_lines",
    "isolated", "RATIOS", "BOUNDS", "fit", "values", "standard_errors", "digits", "undetermined", "summary",
    "unknown_lines", "intervals", "doppler_sigma", "stark_fwhm", "database_line", "optical_depth",
    "saha_boltzmann_temperature", "photons", "counted", "row", "design",
)  # fmt: skip
SHARED = ("floats", "whole", "peak_pixel", "divisor", "line_windows")
# The package's modules, the guide's steps in its order after the checks they share; a step imports only modules
# before it here.
STEPS = ("checks", "files", "axis", "shot_noise", "instrument", "fitting", "line_checks", "results")
SOURCE = os.path.join(ROOT, "python", "corvane_measured")


def own_functions():
    """{name: function} of every function the package's modules define (each name once), public and private."""
    functions = {}
    for module in STEPS:
        found = importlib.import_module(f"corvane_measured.{module}")
        for name, value in vars(found).items():
            if inspect.isfunction(value) and value.__module__ == found.__name__:
                assert name not in functions, f"{name} is defined in {module} and in {functions[name].__module__}"
                functions[name] = value
    return functions


def test_the_package_is_its_steps_and_each_imports_only_the_checks_and_earlier_steps():
    """The modules of the package are STEPS; a module imports another of the package only where that one stands
    before it in STEPS (no circle, no later step), and a private name only from the shared checks."""
    assert sorted(m.name for m in pkgutil.iter_modules(corvane_measured.__path__)) == sorted(STEPS)
    for k, module in enumerate(STEPS):
        with open(os.path.join(SOURCE, f"{module}.py"), encoding="utf-8") as f:
            tree = ast.parse(f.read())
        for node in ast.walk(tree):
            if isinstance(node, ast.Import):
                assert not any(a.name.startswith("corvane_measured") for a in node.names), (module, ast.dump(node))
            if isinstance(node, ast.ImportFrom) and (node.level or (node.module or "").startswith("corvane_measured")):
                source = (node.module or "").split(".")[-1]
                assert source in STEPS[:k], f"{module} imports {source}, which is not before it in {STEPS}"
                private = [a.name for a in node.names if a.name.startswith("_")]
                assert source == "checks" or not private, f"{module} imports the private {private} from {source}"


def test_a_script_in_an_empty_directory_imports_every_helper(tmp_path):
    """Run where nothing of the repository is: the module's own folder on the path where it is a build's (as
    PYTHONPATH=build/dev), nothing where it is installed."""
    here = os.path.dirname(os.path.abspath(_corvane.__file__))
    env = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    if here not in map(os.path.abspath, site.getsitepackages()):
        env["PYTHONPATH"] = here
    script = (
        f"from corvane_measured import {', '.join(HELPERS)}\nimport corvane_measured\nprint(corvane_measured.__file__)"
    )
    done = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    found = os.path.dirname(done.stdout.strip())  # the package's folder
    assert os.path.dirname(found) == here, (found, here)  # beside the module, not a copy elsewhere
    installed = sorted(os.path.basename(p) for p in glob.glob(os.path.join(found, "*.py")))
    assert installed == sorted(os.path.basename(p) for p in glob.glob(os.path.join(SOURCE, "*.py"))), installed
    for name in installed:
        with open(os.path.join(found, name), encoding="utf-8") as f, open(os.path.join(SOURCE, name)) as g:
            assert f.read() == g.read(), (
                f"{found}/{name} is not this tree's python/corvane_measured/{name}: install again"
            )
    assert os.path.realpath(os.path.dirname(corvane_measured.__file__)) == os.path.realpath(found)


def test_help_shows_the_packages_docstring_and_every_helper_with_its_own():
    """help(corvane_measured) shows the package's docstring, then each helper of __all__ with its own docstring."""
    text = pydoc.render_doc(corvane_measured, renderer=pydoc.plaintext)
    assert corvane_measured.__doc__.splitlines()[0] in text
    for name in HELPERS:
        value = getattr(corvane_measured, name)
        shown = f"{name}{inspect.signature(value)}" if inspect.isfunction(value) else f"{name} = "
        assert shown in text, shown
        assert not inspect.isfunction(value) or value.__doc__.splitlines()[0] in text, name


def test_the_guide_defines_no_helper_of_its_own():
    """The guide imports its helpers: none of its blocks defines a function or a class, or assigns the name of a
    function of corvane_measured's modules or of a helper."""
    defined = set(own_functions())
    for line, code, _ in python_blocks("docs/fitting-a-measured-spectrum.md"):
        for node in ast.walk(ast.parse(code)):
            assert not isinstance(node, (ast.FunctionDef, ast.ClassDef)), f"block at line {line} defines {node.name}"
            if isinstance(node, ast.Name) and isinstance(node.ctx, ast.Store):
                assert node.id not in defined | set(HELPERS), f"block at line {line} assigns {node.id}"


def test_the_helpers_are_named_once_each_and_the_guides_last_section_names_every_one():
    """__all__ holds the helpers a user calls, each once; every other function is private or one of SHARED, which the
    package hands on too; and the guide's last section names each helper, one line each, with its arguments."""
    public = {name for name in own_functions() if name[0] != "_"}
    assert sorted(corvane_measured.__all__) == sorted(HELPERS) and len(set(HELPERS)) == len(HELPERS)
    handed = {name for name in vars(corvane_measured) if name[0] != "_"} - set(STEPS)
    assert handed == set(HELPERS) | set(SHARED), handed ^ (set(HELPERS) | set(SHARED))
    assert public == set(HELPERS) - {"RATIOS", "BOUNDS"} | set(SHARED), public ^ (set(HELPERS) | set(SHARED))
    with open(os.path.join(ROOT, "docs", "fitting-a-measured-spectrum.md"), encoding="utf-8") as f:
        last = f.read().split("## For your own spectrum")[1]
    listed = [re.match(r" *- `(\w+)[(`]", line)[1] for line in last.splitlines() if re.match(r" *- `\w+[(`]", line)]
    listed += ["BOUNDS"] * ("`RATIOS`, `BOUNDS`" in last)
    assert sorted(listed) == sorted(HELPERS), set(listed) ^ set(HELPERS)


def test_every_helper_states_what_it_assumes():
    """Each public helper's docstring holds a section "Assumptions": items, each an assumption a user's data can
    break, with its check or how the user checks it."""
    for name in corvane_measured.__all__:
        helper = getattr(corvane_measured, name)
        if not inspect.isfunction(helper):
            continue
        section = re.search(r"\n    Assumptions\n    -{11}\n(.*?)(?=\n    \S[^\n]*\n    -+\n|$)", helper.__doc__, re.S)
        assert section, f"{name}: no section Assumptions in its docstring"
        assert re.search(r"^    - \S", section.group(1), re.M), f"{name}: its Assumptions list no item"
