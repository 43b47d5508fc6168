"""corvane_measured, the helpers for measured spectra that the guide (docs/fitting-a-measured-spectrum.md) calls, is
installed beside the module: a script in an empty directory imports every one of them, and what it imports is the
file of this tree."""

import ast
import inspect
import os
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
    found = done.stdout.strip()
    assert os.path.dirname(found) == here, (found, here)  # beside the module, not a copy elsewhere
    with open(found, encoding="utf-8") as f, open(os.path.join(ROOT, "python", "corvane_measured.py")) as g:
        assert f.read() == g.read(), f"{found} is not this tree's python/corvane_measured.py: install it again"
    assert os.path.realpath(corvane_measured.__file__) == os.path.realpath(found)


def test_the_guide_defines_no_helper_of_its_own():
    """The guide imports its helpers: none of its blocks defines a function or a class, or assigns the name of a
    function of corvane_measured or of a helper."""
    defined = {name for name, value in vars(corvane_measured).items() if inspect.isfunction(value)}
    defined = {name for name in defined if getattr(corvane_measured, name).__module__ == "corvane_measured"}
    for line, code, _ in python_blocks("docs/fitting-a-measured-spectrum.md"):
        for node in ast.walk(ast.parse(code)):
            assert not isinstance(node, (ast.FunctionDef, ast.ClassDef)), f"block at line {line} defines {node.name}"
            if isinstance(node, ast.Name) and isinstance(node.ctx, ast.Store):
                assert node.id not in defined | set(HELPERS), f"block at line {line} assigns {node.id}"


def test_the_helpers_are_named_once_each_and_the_guides_last_section_names_every_one():
    """__all__ holds the helpers a user calls, each once; every other function is a shared check, private, or one of
    SHARED; and the guide's last section names each helper, one line each, with its arguments."""
    own = {name: value for name, value in vars(corvane_measured).items() if inspect.isfunction(value)}
    public = {name for name, value in own.items() if value.__module__ == "corvane_measured" and name[0] != "_"}
    assert sorted(corvane_measured.__all__) == sorted(HELPERS) and len(set(HELPERS)) == len(HELPERS)
    assert public == set(HELPERS) - {"RATIOS", "BOUNDS"} | set(SHARED), public ^ (set(HELPERS) | set(SHARED))
    with open(os.path.join(ROOT, "docs", "fitting-a-measured-spectrum.md"), encoding="utf-8") as f:
        last = f.read().split("## For your own spectrum")[1]
    listed = [re.match(r" *- `(\w+)[(`]", line)[1] for line in last.splitlines() if re.match(r" *- `\w+[(`]", line)]
    listed += ["BOUNDS"] * ("`RATIOS`, `BOUNDS`" in last)
    assert sorted(listed) == sorted(HELPERS), set(listed) ^ set(HELPERS)
