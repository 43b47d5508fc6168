"""The order of the tests: a test passes whatever ran before it in the same
process, and --shuffle SEED (conftest.py) draws an order that keeps each file's
tests together and is the same for the same seed; --part K/N runs the K-th of
N parts, the tests marked slow dealt out first.  pytest runs in fresh
interpreters, side by side, on the module this process tests."""

import os
import subprocess
import sys

import pytest

import _corvane

HERE = os.path.dirname(os.path.abspath(__file__))


def start_pytest(*args):
    """pytest in tests/ in a fresh interpreter, started."""
    path = [os.path.dirname(os.path.abspath(_corvane.__file__)), HERE]
    env = dict(
        os.environ,
        PYTHONPATH=os.pathsep.join(path + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]),
    )
    return subprocess.Popen(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", *args],
        env=env,
        cwd=HERE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )


def finished(process):
    """(status, lines of its output, then of its errors)."""
    out, err = process.communicate(timeout=600)
    return process.returncode, out.splitlines() + err.splitlines()


def test_a_test_after_one_that_loaded_the_demo_database():
    # The three-point grids' database was loaded once for the module, and the
    # test between them loaded the demo database: the second found no line.
    status, out = finished(
        start_pytest(
            "test_line_walks.py::test_three_point_grids_around_a_line[voigt-0.01-0.0]",
            "test_line_walks.py::test_ca_k_between_coarse_grid_points",
            "test_line_walks.py::test_three_point_grids_around_a_line[voigt-0.03-0.0]",
        )
    )
    assert status == 0, "\n".join(out)
    assert any(line.startswith("3 passed") for line in out), "\n".join(out)


# Files of a few tests each, the last with tests marked slow.
FILES = ("test_continuum.py", "test_line_walks.py", "test_sloping_sampling.py")
COLLECTIONS = {
    "as written": (),
    "seed 1": ("--shuffle", "1"),
    "seed 1 again": ("--shuffle", "1"),
    "seed 2": ("--shuffle", "2"),
    "seed 1, slow": ("--shuffle", "1", "-m", "slow"),
} | {f"seed 1, part {k}/3": ("--shuffle", "1", "--part", f"{k}/3") for k in (1, 2, 3)}


@pytest.fixture(scope="module")
def collections():
    """name -> the tests of FILES collected with COLLECTIONS[name], as (file,
    test) in the order of the run; collected side by side."""
    started = {name: start_pytest("--collect-only", *args, *FILES) for name, args in COLLECTIONS.items()}
    tests = {}
    for name, process in started.items():
        status, out = finished(process)
        assert status == 0, (name, "\n".join(out))
        tests[name] = [(os.path.basename(line.split("::")[0]), line.split("::", 1)[1]) for line in out if "::" in line]
    return tests


def test_shuffle_keeps_each_files_tests_together_in_an_order_of_its_seed(collections):
    plain = collections["as written"]
    assert collections["seed 1 again"] == collections["seed 1"] != collections["seed 2"]
    for seed in ("seed 1", "seed 2"):
        order = collections[seed]
        assert sorted(order) == sorted(plain) and order != plain
        # Each file's tests in one block, in an order of their own.
        blocks = [f for f, _ in order]
        assert sorted(f for i, f in enumerate(blocks) if i == 0 or blocks[i - 1] != f) == sorted(FILES)
        for name in FILES:
            assert [t for f, t in order if f == name] != [t for f, t in plain if f == name]


def test_parts_share_out_the_tests_the_slow_ones_first(collections):
    whole, slow = collections["seed 1"], set(collections["seed 1, slow"])
    parts = [collections[f"seed 1, part {k}/3"] for k in (1, 2, 3)]
    assert sorted(sum(parts, [])) == sorted(whole) and len(slow) >= 2
    for part in parts:
        assert part == [t for t in whole if t in part]  # in the order of the run
        assert len(part) in (len(whole) // 3, -(-len(whole) // 3))
        assert len(slow.intersection(part)) in (len(slow) // 3, -(-len(slow) // 3))


def test_a_part_out_of_range_is_refused():
    status, out = finished(start_pytest("--part", "4/3", "test_continuum.py"))
    assert status == 4 and "--part: expected K/N with 1 <= K <= N, got '4/3'" in "\n".join(out)
