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

import pytest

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


def section_names(page):
    """{section number: the helpers its python blocks name (call, read or import)} of one of the guide's pages."""
    with open(os.path.join(ROOT, page), encoding="utf-8") as f:
        lines = f.read().splitlines()
    heads = [(i + 1, int(m[1])) for i, line in enumerate(lines) if (m := re.match(r"## (\d+)\. ", line))]
    named = {}
    for start, code, _ in python_blocks(page):
        section = max((number for line, number in heads if line <= start), default=0)
        for node in ast.walk(ast.parse(code)):
            found = [node.id] if isinstance(node, ast.Name) and isinstance(node.ctx, ast.Load) else []
            if isinstance(node, ast.ImportFrom) and node.module == "corvane_measured":
                found = [alias.name for alias in node.names]
            named.setdefault(section, set()).update(name for name in found if name in HELPERS)
    return named


@pytest.mark.slow  # no native code of the module run
def test_the_packages_map_names_for_each_section_the_helpers_its_blocks_call():
    """The package's docstring lists, for each of the guide's sections, the helpers its blocks call or import (those
    in parentheses being what a listed helper calls), each after the module that defines it. Before, it listed
    `read` for sections 5, 9 and 12, `isolated` for section 4 and `noise` for sections 6 and 10, whose blocks call
    none of them."""
    named = section_names("docs/fitting-a-measured-spectrum.md")
    listed = {}
    for number, text in re.findall(r"^- (\d+)\. (.*?)(?=^- \d+\. |^\n)", corvane_measured.__doc__, re.M | re.S):
        bare = re.sub(r"\([^)]*\)", "", text)  # what a listed helper calls, in parentheses, aside
        listed[int(number)] = set(re.findall(r"`(\w+)`", bare))
        for module, helpers in re.findall(r"(\w+) ((?:`\w+`(?:, )?)+)", bare):
            for name in re.findall(r"`(\w+)`", helpers):
                defined = getattr(corvane_measured, name)
                home = getattr(defined, "__module__", None) or ("fitting" if name in ("RATIOS", "BOUNDS") else "")
                assert home.split(".")[-1] == module, (number, name, module, home)
    assert listed == {number: named.get(number, set()) for number in listed}, {
        number: listed[number] ^ named.get(number, set()) for number in listed
    }
    assert sorted(listed) == list(range(1, 14)), sorted(listed)


@pytest.mark.slow  # no native code of the module run
def test_each_helpers_reference_says_what_its_rates_are_over_and_names_no_file_the_package_lacks():
    """help() of an installed helper names no file of the repository's tests or benches, nor one of the package's
    modules (the package holds neither; docs/performance.md names them), and each Assumptions that states a rate
    says over which right draws, in words. Before, ten opened with tests/right_*.py and
    bench/bench_false_alarms.py, and fit's said "see checks.py"."""
    for name in corvane_measured.__all__:
        helper = getattr(corvane_measured, name)
        if not inspect.isfunction(helper):
            continue
        assert not re.search(r"\w+\.py\b", helper.__doc__), (name, re.findall(r"[\w/]*\w+\.py\b", helper.__doc__))
        section = re.search(r"\n    Assumptions\n    -{11}\n(.*?)(?=\n    \S[^\n]*\n    -+\n|$)", helper.__doc__, re.S)
        opening = section.group(1).split("\n\n")[0] if section else ""
        if opening.lstrip().startswith("Rates over") or "Read at the fit's end point" in opening:
            assert re.search(r"\bright\b.*\bdrawn\b|\bright draws\b", " ".join(opening.split())), (name, opening)


def guide_section(page, number):
    """The text of section `number` of one of the guide's pages, from its heading to the next of its level."""
    with open(os.path.join(ROOT, page), encoding="utf-8") as f:
        text = f.read()
    return re.search(rf"\n## {number}\. .*?(?=\n## )", text, re.S).group(0)


@pytest.mark.slow  # no native code of the module run
def test_the_steps_name_the_help_that_lists_each_verdict_of_isolated():
    """Section 6 lists the flags of a line's fit under help(voigt_lines) and the verdicts isolated adds under
    help(isolated), each found in the help it is listed under. Before, "N times the others' median" and "a second
    peak within 3 widths", which only help(isolated) lists, stood under "help(voigt_lines) lists every flag"."""
    section = " ".join(guide_section("docs/fitting-a-measured-spectrum.md", 6).split())
    docs = {name: " ".join(getattr(corvane_measured, name).__doc__.split()) for name in ("voigt_lines", "isolated")}
    groups = re.findall(r"\(`help\((\w+)\)`[^:]*:(.*?)(?=\(`help\(|`isolated` passes no flagged line)", section)
    assert [name for name, _ in groups] == ["voigt_lines", "isolated"], groups
    for name, text in groups:
        for phrase in re.findall(r'\*\*"([^"]+)"', text):
            words = re.split(r" \(|\.\.\.", re.sub(r"^N ", "", phrase))[0].strip()
            own = words in docs["isolated"] and words not in docs["voigt_lines"]
            assert own == (name == "isolated"), (name, phrase)


@pytest.mark.slow  # no native code of the module run
def test_the_steps_section_5_links_to_each_spectrum_alone_on_the_explanations_page():
    """Section 5 promises, for one spectrum, what each of the guide's three gave alone: it links to the heading of
    the explanations page whose table has a row for each spectrum (instrument, thin line's limit, fits). Before,
    it pointed to the whole of that page's section 5."""
    section = guide_section("docs/fitting-a-measured-spectrum.md", 5)
    anchors = re.findall(r"\(fitting-a-measured-spectrum-explained\.md#([\w-]+)\)", section)
    assert "each-spectrum-alone" in anchors, anchors
    explained = guide_section("docs/fitting-a-measured-spectrum-explained.md", 5)
    alone = explained.split("\n### Each spectrum alone\n")[1]
    assert all(re.search(rf"^\| spectrum {k} \| [^|]+ \| [^|]+ \| \d", alone, re.M) for k in range(3)), alone


@pytest.mark.slow  # no native code of the module run
def test_the_response_recipe_of_section_7_cuts_r_at_the_counts_pixels():
    """Section 7's recipe for a response measured on the file's pixels, run as written on the ultraviolet file with
    a response rising 17 %: R comes out cut at the pixels ascending keeps (30 dropped), each count as cut alone.
    Before, the recipe said to divide by R "on the fit's axis" and not how to get it there."""
    section = " ".join(guide_section("docs/fitting-a-measured-spectrum.md", 7).split())
    code = [span for span in re.findall(r"`([^`]+)`", section) if "ascending(" in span or "both[" in span]
    assert len(code) == 2, code
    raw, counts = corvane_measured.read(os.path.join(ROOT, "demo", "measured", "soil_spectra_249-291nm.csv"))
    response = 1.0 + 0.17 * (raw - 276.0) / 14.0
    namespace = {"np": __import__("numpy"), "ascending": corvane_measured.ascending, "air": raw, "counts": counts}
    namespace["R"] = response
    for line in code:
        exec(line, namespace)
    air, alone = corvane_measured.ascending(raw, counts)
    assert (namespace["air"] == air).all() and (namespace["counts"] == alone).all()
    assert namespace["R"].shape == air.shape and raw.size - air.size == 30
    assert (namespace["R"] == 1.0 + 0.17 * (air - 276.0) / 14.0).all()
