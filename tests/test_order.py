"""The order of the tests: a test passes whatever ran before it in the same
process, and --shuffle SEED (conftest.py) draws an order that keeps each file's
tests together and is the same for the same seed.  pytest runs in a fresh
interpreter, on the module this process tests."""

import os
import subprocess
import sys

import _corvane

HERE = os.path.dirname(os.path.abspath(__file__))


def pytest_run(*args):
    """pytest in tests/ in a fresh interpreter: (status, lines of its output, then of its errors)."""
    path = [os.path.dirname(os.path.abspath(_corvane.__file__)), HERE]
    env = dict(
        os.environ,
        PYTHONPATH=os.pathsep.join(path + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]),
    )
    res = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", *args],
        env=env,
        cwd=HERE,
        capture_output=True,
        text=True,
        timeout=600,
    )
    return res.returncode, res.stdout.splitlines() + res.stderr.splitlines()


def test_a_test_after_one_that_loaded_the_demo_database():
    # The three-point grids' database was loaded once for the module, and the
    # test between them loaded the demo database: the second found no line.
    status, out = pytest_run(
        "test_line_walks.py::test_three_point_grids_around_a_line[voigt-0.01-0.0]",
        "test_line_walks.py::test_ca_k_between_coarse_grid_points",
        "test_line_walks.py::test_three_point_grids_around_a_line[voigt-0.03-0.0]",
    )
    assert status == 0, "\n".join(out)
    assert any(line.startswith("3 passed") for line in out), "\n".join(out)


def collected(*args):
    """The test ids in the order of the run, each as (file, test)."""
    status, out = pytest_run("--collect-only", *args)
    assert status == 0, "\n".join(out)
    return [(os.path.basename(line.split("::")[0]), line.split("::", 1)[1]) for line in out if "::" in line]


def test_shuffle_keeps_each_files_tests_together_in_an_order_of_its_seed():
    files = ["test_continuum.py", "test_line_walks.py", "test_lookups.py"]
    plain = collected(*files)
    orders = {seed: collected("--shuffle", str(seed), *files) for seed in (1, 2)}
    assert collected("--shuffle", "1", *files) == orders[1]
    assert orders[1] != orders[2]
    for order in orders.values():
        assert sorted(order) == sorted(plain) and order != plain
        # Each file's tests in one block, in an order of their own.
        blocks = [f for f, _ in order]
        assert sorted(f for i, f in enumerate(blocks) if i == 0 or blocks[i - 1] != f) == files
        for name in files:
            assert [t for f, t in order if f == name] != [t for f, t in plain if f == name]


def test_parts_share_out_the_tests_the_slow_ones_first():
    whole = collected("--shuffle", "3", "test_docs.py")
    slow = set(collected("--shuffle", "3", "-m", "slow", "test_docs.py"))
    parts = [collected("--shuffle", "3", "--part", f"{k}/3", "test_docs.py") for k in (1, 2, 3)]
    assert sorted(sum(parts, [])) == sorted(whole) and len(slow) >= 2
    for part in parts:
        assert part == [t for t in whole if t in part]  # in the order of the run
        assert len(part) in (len(whole) // 3, -(-len(whole) // 3))
        assert len(slow.intersection(part)) in (len(slow) // 3, -(-len(slow) // 3))
    status, out = pytest_run("--part", "4/3", "test_docs.py")
    assert status == 4 and "--part: expected K/N with 1 <= K <= N, got '4/3'" in "\n".join(out)
