"""The code of the documentation runs as written, and every number it quotes holds.

Every Markdown file of the repository (README.md, DEVELOPMENT.md, docs/*.md,
demo/database/README.md, ...) is one script: its ```python blocks, in order,
run in a fresh interpreter with the repository root as working directory and
the module under test first on the path.  A python block followed directly
(blank lines only between) by a fenced block whose info string is `output`
must print exactly that block's lines (trailing blanks stripped).  Files whose
script takes more than about 20 s (or about a minute under the sanitizers)
are in SLOW; files that need a scratch
directory (an example export to read, a database to write) are in SCRATCH.

Each file runs twice: on the fixed kernels of NumPy and OpenBLAS
(FIXED_KERNELS), where every printed line must match, and on the machine's
own kernels, where only its verdicts must (the verdict rule above MEASURED):
a page's outcome may not hang on how the processor rounds.  The guide's
pages (GUIDE) run a third time, on the kernels an AVX2-only processor picks
(AVX2_KERNELS), whatever this one has.  Its script runs
NumPy's BLAS on one thread (BLAS_THREADS), and is ended a minute before
pytest-timeout would end its test (script_limit).

Run by hand, `python3 tests/test_docs.py [--perturb 1e-12] [--unpinned]
[FILE ...]` runs the files (all by default) and prints every output that
differs from its block: with --unpinned, on the kernels the environment
chooses (the machine's own, or those OPENBLAS_CORETYPE and
NPY_DISABLE_CPU_FEATURES name), comparing the verdicts only; with --perturb,
every Jacobian from `get_jacobian` is multiplied by
1 + d u (|u| <= 1, a fixed function of each value's bits, d the given size)
and every spectrum, loss and gradient by 1 + 1e-15 u, so that the printed
digits can be checked to survive a rounding of that size.
"""

import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The pages named in the project's list of docs pages: the walk below must find each that exists.
PAGES = ["README.md", "DEVELOPMENT.md"] + [
    f"docs/{name}.md"
    for name in (
        "fitting",
        "fitting-a-measured-spectrum",
        "fitting-a-measured-spectrum-explained",
        "derivatives",
        "models-and-instruments",
        "checks-and-limits",
        "database-format",
        "performance",
        "api",
    )
]

# Files whose script takes more than about 20 s on a quiet machine (minutes under the sanitizers):
# derivatives.md checks its Jacobians on grids that resolve the instruments (about 40 s plain).
SLOW = {"docs/fitting.md", "docs/fitting-a-measured-spectrum.md", "docs/derivatives.md"}
# Their scripts' seconds on a quiet machine (started first in a run: tests/conftest.py, LongFirst).
SECONDS = {"docs/fitting.md": 25, "docs/fitting-a-measured-spectrum.md": 50, "docs/derivatives.md": 60}

# Opening fences whose info string starts with one of these words; anything else fails the
# check below (a python block written ```py or ```Python would otherwise go unrun).
INFO_WORDS = {"", "python", "output", "text", "csv", "tsv", "bash", "sh", "shell", "console", "cpp", "toml", "json"}
INFO_WORDS |= {"cmake", "yaml", "diff"}

FENCE = re.compile(r"^( *)(```+)([^`]*)$")  # backticks in the info string: inline code, no fence
MARKER = "@@docs-block {}@@"


def markdown_files():
    """Every Markdown file of the repository, relative to ROOT, sorted: the
    build and output folders and hidden ones left out."""
    found = []
    for folder, subfolders, files in os.walk(ROOT):
        subfolders[:] = sorted(d for d in subfolders if not d.startswith(".") and d not in ("build", "out"))
        found += [os.path.relpath(os.path.join(folder, f), ROOT) for f in files if f.endswith(".md")]
    return sorted(found)


def fenced_blocks(path):
    """[(info string, first line number, code dedented, blank-only lines since the previous block)]
    of the fenced blocks of a Markdown file; raises ValueError on a fence left open."""
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        lines = f.read().split("\n")
    blocks, i, last_end = [], 0, -1
    while i < len(lines):
        match = FENCE.match(lines[i])
        if not match:
            i += 1
            continue
        indent, fence, info = match.groups()
        body, j = [], i + 1
        while j < len(lines) and not re.match(rf"^ *{fence}\s*$", lines[j]):
            body.append(lines[j])
            j += 1
        if j == len(lines):
            raise ValueError(f"{path} line {i + 1}: a fence left open")
        code = textwrap.dedent("\n".join(line[len(indent) :] if line.startswith(indent) else line for line in body))
        adjacent = last_end >= 0 and all(not line.strip() for line in lines[last_end + 1 : i])
        blocks.append((info.strip(), i + 1, code, adjacent))
        last_end, i = j, j + 1
    return blocks


def python_blocks(path):
    """[(line number, code, expected output lines or None)] of a Markdown file:
    each python block with the output block that directly follows it."""
    blocks = fenced_blocks(path)
    found = []
    for k, (info, line, code, _) in enumerate(blocks):
        if info == "python":
            following = blocks[k + 1] if k + 1 < len(blocks) else None
            expected = None
            if following and following[0] == "output" and following[3]:
                expected = clean(following[2].split("\n"))
            found.append((line, code, expected))
    return found


def clean(lines):
    """Lines with trailing blanks stripped, and no empty lines at the end."""
    lines = [line.rstrip() for line in lines]
    while lines and not lines[-1]:
        lines.pop()
    return lines


# The perturbation of the hand-run mode: every value times 1 + size u, with u in [-1, 1] a
# fixed function of the value's bits (the same in every process, so a pool of processes
# repeats the serial results).  It runs as the sitecustomize of every interpreter the page
# starts: a forked worker inherits it, a spawned one (a pool's, a Dask cluster's) imports it.
PERTURB = r"""
import numpy as _np
import _corvane as _cv


def _perturbed(values, size):
    a = _np.array(values, dtype=_np.float64)
    bits = a.reshape(-1).view(_np.uint64) * _np.uint64(0x9E3779B97F4A7C15)
    u = (bits >> _np.uint64(11)).astype(_np.float64) / 2.0**52 - 1.0
    return a * (1.0 + size * u.reshape(a.shape))


def _wrap(owner, name, size):
    original = getattr(owner, name)

    def wrapped(*args):
        result = original(*args)
        if isinstance(result, dict):
            return {k: float(_perturbed(v, size)) for k, v in result.items()}
        if isinstance(result, float):
            return float(_perturbed(result, size))
        return _perturbed(result, size)

    setattr(owner, name, wrapped)


_wrap(_cv, "get_jacobian", {size})
for _name in ("compute_loss", "loss", "get_gradients", "get_aki_gradient", "get_stark_gradient"):
    _wrap(_cv, _name, 1e-15)
for _owner in (_cv.GenericSpectrometer, _cv.SlopingSpectrometer, _cv.ChemCam, _cv.Aryelle):
    _wrap(_owner, "calculate_spectrum", 1e-15)
"""


# --- files that run in a scratch directory -----------------------------------

# A line list as a public database exports it: numbers wrapped as ="..." or in
# brackets, accuracy letters, a line without A_ki, an ion's lines out of order,
# and extra columns.
EXPORT = """element,sp_num,obs_wl_vac(nm),ritz_wl_vac(nm),Aki(s^-1),Acc,Ei(eV),Ek(eV),g_i,g_k,Type
Ca,2,="396.959",="396.9593",="1.4e+08",AA,="0.0",="3.123",2,2,
Ca,2,="393.478",="393.4774",="1.47e+08",AA,="0.0",="[3.151]",2,4,
Ca,2,,="370.6024",,,="3.123",="6.468",2,2,
Ca,1,="422.79",="422.7918",="2.18e+08",B+,="0.0",="2.9325",1,3,E1
"""


def database_sketch(scratch):
    """The sketch of docs/database-format.md reads lines.csv (the export above)
    and writes my_database/lines_processed_all.csv; the two other files come
    from the demo database.  Returns the checks to run after it."""
    with open(os.path.join(scratch, "lines.csv"), "w") as f:
        f.write(EXPORT)
    os.mkdir(os.path.join(scratch, "my_database"))
    for name in ("ionization_energies_processed.csv", "levels_processed.csv"):
        shutil.copy(os.path.join(ROOT, "demo", "database", name), os.path.join(scratch, "my_database"))
    return """
import _corvane as _cv
_cv.set_database_path("my_database")
_cv.load_databases(0)
assert sorted(_cv.get_aki_values().items()) == [("Ca I", [218000000.0]), ("Ca II", [147000000.0, 140000000.0])]
assert _cv.get_aki_accuracies()["Ca I"] == [0.07]
with open("my_database/lines_processed_all.csv") as _f:
    _row = _f.read().splitlines()[2]
assert _row == "Ca,2,393.4774,147000000.0,0.0,3.151,2.0,4.0,,,,,,,,0.01", _row  # no Stark data
"""


SCRATCH = {"docs/database-format.md": database_sketch}


def _fixed_kernels():
    """The environment that makes NumPy and SciPy run the same kernels on every x86-64 processor: OpenBLAS
    (their LAPACK) its generic SSE3 ones, NumPy none of its AVX-512 loops.  Their kernels for each processor
    round differently, and a fit that ends in a flat valley (the guide's fit with no mask) or a solver that
    stops on a small decrease (L-BFGS-B) carries that to the printed digits: the pages' outputs are those
    of these kernels.  Elsewhere nothing is set, and those few digits may differ."""
    if platform.machine().lower() not in ("x86_64", "amd64"):
        return {}
    try:
        from numpy._core import _multiarray_umath as umath
    except ImportError:  # NumPy 1
        from numpy.core import _multiarray_umath as umath
    wide = [name for name in umath.__cpu_dispatch__ if "512" in name or name == "X86_V4"]
    wide = [name for name in wide if umath.__cpu_features__.get(name)]  # only what this processor has
    return {"OPENBLAS_CORETYPE": "Prescott"} | ({"NPY_DISABLE_CPU_FEATURES": " ".join(wide)} if wide else {})


FIXED_KERNELS = _fixed_kernels()


def _avx2_kernels():
    """The kernels an x86-64 processor with AVX2 and no AVX-512 picks: OpenBLAS's Haswell ones, NumPy's AVX-512
    loops off where this processor has them.  A run on them here shows, on a machine with AVX-512, what a reader's
    AVX2 machine prints; {} off x86-64."""
    if not FIXED_KERNELS:
        return {}
    return {"OPENBLAS_CORETYPE": "Haswell"} | {k: v for k, v in FIXED_KERNELS.items() if k != "OPENBLAS_CORETYPE"}


AVX2_KERNELS = _avx2_kernels()

# The guide's two pages, whose fits run to a minimum that the kernels' rounding can move: their verdicts are
# checked on AVX2_KERNELS too.
GUIDE = ["docs/fitting-a-measured-spectrum.md", "docs/fitting-a-measured-spectrum-explained.md"]

# The variables by which a caller chooses NumPy's and OpenBLAS's kernels: the run on the machine's own
# kernels removes them.
KERNEL_VARIABLES = ("OPENBLAS_CORETYPE", "NPY_DISABLE_CPU_FEATURES", "NPY_ENABLE_CPU_FEATURES")

# The verdict rule.  On kernels other than the fixed ones a printed line must match its output line in
# its verdicts: every measured number, written with a decimal point or an exponent (with its sign and a %
# after it: 1.2e-01, -0.0004, 3.70%), is replaced by one mark, with the blanks around it dropped (a column's
# width follows its digits); the rest must be as printed: words, True and False, "success", names,
# punctuation and the integers (counts, and values a page prints as integers, such as "T 10800 K" and
# "chi^2 1939", which it prints only to the digits every kernel gives).
MEASURED = re.compile(r"(?<![\w.])[-+]?(?:\d+\.\d*|\.\d+|\d+(?=[eE][-+]?\d))(?:[eE][-+]?\d+)?%?")


def verdicts(line):
    """The line as the verdict rule compares it: each measured number one mark, blanks around marks dropped."""
    marked = re.sub(r"\s+", " ", MEASURED.sub("\0", line))
    return re.sub(r" ?\0 ?", "<number>", marked).strip()


# A page's script runs NumPy's BLAS (OpenBLAS, MKL) on one thread where the environment does not say: the
# pages' matrices are small, and a thread per CPU, each waiting for the others by spinning, wastes the
# CPUs on a busy machine.  Beside 8 CPU-bound loops on 8 CPUs, the guide's script took 215 s and 231
# CPU-seconds on OpenBLAS's 8 threads, 83 s and 54 CPU-seconds on one.  The module's own threads
# sleep when idle and take the work a chunk at a time: they are left as the module sets them.
BLAS_THREADS = {"OPENBLAS_NUM_THREADS": "1", "MKL_NUM_THREADS": "1"}


def script_limit(config):
    """The seconds a page's script may run in a test: a minute less than
    pytest-timeout gives the test (`timeout`, pyproject.toml), so that the
    failure shows how far the script got."""
    timeout = float(config.getini("timeout"))
    return max(timeout - 60.0, timeout / 2.0)


def run_file(path, perturb=None, timeout=None, kernels=None):
    """Runs the python blocks of one Markdown file as one script; returns
    [(line number, expected lines or None, printed lines)] per block and the
    seconds it took.  Fails with the script's error where it raises, and where
    it runs longer than timeout seconds (ended then; None: no limit).
    kernels: None for FIXED_KERNELS (where the environment sets none of them),
    else the variables of KERNEL_VARIABLES to run with in place of the
    environment's ({}: the machine's own kernels)."""
    blocks = python_blocks(path)
    parts = []
    for k, (line, code, _) in enumerate(blocks):
        parts.append(f"# --- {path}, block {k + 1} at line {line}\nprint({MARKER.format(k)!r}, flush=True)\n{code}")
    env = dict(os.environ)
    import _corvane

    here = os.path.dirname(os.path.abspath(_corvane.__file__))
    env["PYTHONPATH"] = os.pathsep.join([here, ROOT] + [p for p in [env.get("PYTHONPATH")] if p])
    env["PYTHONUNBUFFERED"] = "1"
    for name, value in BLAS_THREADS.items():
        env.setdefault(name, value)
    if kernels is None:
        for name, value in FIXED_KERNELS.items():
            env.setdefault(name, value)
    else:
        env = {name: value for name, value in env.items() if name not in KERNEL_VARIABLES} | kernels
    with tempfile.TemporaryDirectory() as scratch:
        if perturb:
            os.mkdir(os.path.join(scratch, "perturb"))
            with open(os.path.join(scratch, "perturb", "sitecustomize.py"), "w", encoding="utf-8") as f:
                f.write(PERTURB.replace("{size}", repr(perturb)))
            env["PYTHONPATH"] = os.pathsep.join([os.path.join(scratch, "perturb"), env["PYTHONPATH"]])
        cwd = ROOT
        if path in SCRATCH:
            parts.append(SCRATCH[path](scratch))
            cwd = scratch
        script = os.path.join(scratch, os.path.basename(path) + ".py")
        with open(script, "w", encoding="utf-8") as f:
            f.write("\n".join(parts))
        start = time.perf_counter()
        try:
            done = subprocess.run(
                [sys.executable, script], cwd=cwd, env=env, capture_output=True, text=True, timeout=timeout
            )
        except subprocess.TimeoutExpired as ended:
            printed = ended.stdout or b""  # bytes, whatever text= says
            printed = printed.decode(errors="replace") if isinstance(printed, bytes) else printed
            raise AssertionError(f"{path}: the script ran past its limit of {timeout} s\n{printed[-3000:]}") from None
        seconds = time.perf_counter() - start
    assert done.returncode == 0, f"{path}: the script failed\n{done.stdout[-3000:]}\n{done.stderr[-6000:]}"
    printed, current = {}, None
    for line in done.stdout.split("\n"):
        match = re.fullmatch(r"@@docs-block (\d+)@@", line)
        if match:
            current = int(match[1])
            printed[current] = []
        elif current is not None:
            printed[current].append(line)
    return [(line, expected, clean(printed.get(k, []))) for k, (line, _, expected) in enumerate(blocks)], seconds


def differences(path, results, verdicts_only=False):
    """Text of every block whose printed lines differ from its output block
    (with verdicts_only, in their verdicts: the verdict rule)."""
    out = []
    for line, expected, printed in results:
        if expected is None:
            continue
        if verdicts_only and [verdicts(p) for p in printed] == [verdicts(e) for e in expected]:
            continue
        if printed != expected:
            out.append(
                f"{path} line {line}: the block printed\n"
                + "\n".join(f"    {p}" for p in printed)
                + f"\n  where its output block says{' (the verdicts differ)' if verdicts_only else ''}\n"
                + "\n".join(f"    {e}" for e in expected)
            )
    return out


FILES = [path for path in markdown_files() if any(info == "python" for info, *_ in fenced_blocks(path))]
RUNS = [pytest.param(p, marks=[pytest.mark.slow, pytest.mark.long(SECONDS[p])] if p in SLOW else []) for p in FILES]


@pytest.mark.parametrize("path", RUNS)
def test_markdown_file_runs_and_prints_its_output_blocks(path, pytestconfig):
    results, _ = run_file(path, timeout=script_limit(pytestconfig))
    assert not differences(path, results), "\n".join(differences(path, results))


@pytest.mark.parametrize("path", RUNS)
def test_markdown_file_runs_on_the_machines_own_kernels_and_prints_its_verdicts(path, pytestconfig):
    """Nothing pinned: the reader's processor chooses the kernels, every block runs and every verdict holds."""
    if not FIXED_KERNELS:
        pytest.skip("no kernels are pinned on this processor: the run of every line is this run")
    results, _ = run_file(path, timeout=script_limit(pytestconfig), kernels={})
    found = differences(path, results, verdicts_only=True)
    assert not found, "\n".join(found)


@pytest.mark.parametrize("path", [p for p in RUNS if p.values[0] in GUIDE])
def test_the_guide_prints_its_verdicts_on_the_kernels_of_an_avx2_processor(path, pytestconfig):
    """The guide's pages on the kernels an AVX2-only processor picks, whatever this processor has: a verdict that
    holds on the fixed kernels and on this machine's own may still differ there (a fit from a far start ended in
    another minimum on them, where the page printed that minimum's T)."""
    if not AVX2_KERNELS:
        pytest.skip("not an x86-64 processor: OpenBLAS's Haswell kernels do not run here")
    results, _ = run_file(path, timeout=script_limit(pytestconfig), kernels=AVX2_KERNELS)
    found = differences(path, results, verdicts_only=True)
    assert not found, "\n".join(found)


@pytest.mark.parametrize(
    "line, form",
    [
        ("chi^2 1939 of 2001 pixels, 1-sigma 0.16% 1.05%", "chi^2 1939 of 2001 pixels, 1-sigma<number><number>"),
        ("FREE: success True, every value within 2 %: True", "FREE: success True, every value within 2 %: True"),
        (
            "{'Fe': '-0.0004', 'length': '1e+03'} [ 1.5e23  2. ]",
            "{'Fe': '<number>', 'length': '<number>'} [<number><number>]",
        ),
    ],
    ids=["measured-numbers", "words-and-integers", "a-dict-and-an-array"],
)
def test_the_verdicts_of_a_line_keep_words_and_integers_and_leave_out_measured_numbers(line, form):
    assert verdicts(line) == form


def test_every_python_block_of_every_markdown_file_is_run():
    """Every Markdown file is found, every fence is one the harness knows (a
    block written ```py would be left out), every output block follows a
    python block, and the runs above cover every file with python blocks."""
    everything = markdown_files()
    assert [p for p in PAGES if os.path.exists(os.path.join(ROOT, p))] == [p for p in PAGES if p in everything]
    assert "README.md" in everything and "demo/database/README.md" in everything
    for path in everything:
        blocks = fenced_blocks(path)
        for k, (info, line, _, adjacent) in enumerate(blocks):
            word = info.split()[0] if info else ""
            assert word in INFO_WORDS and (word == info or word not in ("python", "output")), (path, line, info)
            if info == "output":
                assert k > 0 and blocks[k - 1][0] == "python" and adjacent, f"{path} line {line}: output of nothing"
        assert (path in FILES) == any(info == "python" for info, *_ in blocks), path
    assert set(SCRATCH) <= set(PAGES) and SLOW <= set(PAGES)


def test_readme_is_short_and_its_first_script_loads_first():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    assert len(text) <= 12000, len(text)
    first = python_blocks("README.md")[0][1]
    assert len(first.splitlines()) <= 20
    assert first.index("set_database_path(") < first.index("load_databases(") < first.index("Model(")


def public_names():
    import _corvane

    return [name for name in dir(_corvane) if not name.startswith("_")] + ["__version__"]


def test_every_public_name_is_in_the_api_table_and_on_its_page():
    """docs/api.md has one row per public name of the module, no other, and
    the page each row links to names it."""
    with open(os.path.join(ROOT, "docs", "api.md"), encoding="utf-8") as f:
        rows = re.findall(r"^\| `([^`]+)` \| .+ \| \[[^]]+\]\(([^)#]+)(?:#[^)]*)?\) \|$", f.read(), re.M)
    assert sorted(name for name, _ in rows) == sorted(public_names())
    for name, page in rows:
        with open(os.path.join(ROOT, "docs", page), encoding="utf-8") as f:
            assert f"`{name}" in f.read(), (name, page)


def slug(heading):
    """The anchor a heading gets: lower case, punctuation but - and _ dropped, blanks as -."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def test_every_link_between_the_pages_resolves():
    """Every relative link of every Markdown file names a file that exists (a
    page of the fixed list may not be written yet) and, with an anchor, one
    of its headings."""
    for path in markdown_files():
        with open(os.path.join(ROOT, path), encoding="utf-8") as f:
            text = re.sub(r"^ *```.*?^ *```", "", f.read(), flags=re.M | re.S)  # not inside code blocks
        for target in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"[a-z]+:", target):
                continue  # an address, not a page
            file, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
            if not os.path.exists(os.path.join(ROOT, linked)):
                assert linked in PAGES, f"{path}: a link to {target}, which does not exist"
                continue
            if anchor and linked.endswith(".md"):
                with open(os.path.join(ROOT, linked), encoding="utf-8") as f:
                    headings = re.findall(
                        r"^#+ (.+)$", re.sub(r"^ *```.*?^ *```", "", f.read(), flags=re.M | re.S), re.M
                    )
                assert anchor in {slug(h) for h in headings}, f"{path}: no heading {anchor} in {linked}"


def main(argv):
    """Hand-run mode: runs the files given (all by default) and prints the outputs that differ."""
    perturb, kernels = None, None
    if argv[:1] == ["--perturb"]:
        perturb, argv = float(argv[1]), argv[2:]
    if argv[:1] == ["--unpinned"]:
        kernels, argv = {name: os.environ[name] for name in KERNEL_VARIABLES if name in os.environ}, argv[1:]
    status = 0
    for path in argv or FILES:
        results, seconds = run_file(path, perturb, kernels=kernels)
        found = differences(path, results, verdicts_only=kernels is not None)
        print(f"{path}: {len(results)} blocks, {seconds:.1f} s, {'differs' if found else 'as written'}")
        for text in found:
            print(text)
        status |= bool(found)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
