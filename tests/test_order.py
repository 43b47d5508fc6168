"""The order of the tests and the processes that run them: a test passes
whatever ran before it in the same process, and a test that ends its process
or hangs fails by name, the tests after it still run.  pytest runs in a fresh
interpreter, on the module this process tests, the tests in the order given
(pytest-randomly off)."""

import os
import subprocess
import sys
import textwrap
import xml.etree.ElementTree as ElementTree

import _corvane

HERE = os.path.dirname(os.path.abspath(__file__))


def start_pytest(*args, cwd=HERE):
    """pytest in tests/ in a fresh interpreter, started, running the tests
    in the order given."""
    path = [os.path.dirname(os.path.abspath(_corvane.__file__)), HERE]
    env = dict(
        os.environ,
        PYTHONPATH=os.pathsep.join(path + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]),
    )
    return subprocess.Popen(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "no:randomly", *args],
        env=env,
        cwd=cwd,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )


def finished(process, timeout=600):
    """(status, lines of its output, then of its errors); ended after timeout
    seconds."""
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        raise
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


# Each file: a test that ends its process or hangs it, then one that must
# still run.  pthread_mutex_lock called through ctypes.pythonapi keeps the
# interpreter lock, as native code does: no Python-level timeout reaches it.
ENDINGS = {
    "test_exits.py": """
        import os

        def test_exits():
            os._exit(0)

        def test_after_exit():
            assert False
    """,
    "test_sleeps.py": """
        import time

        def test_sleeps():
            time.sleep(600)

        def test_after_sleep():
            pass
    """,
    "test_hangs.py": """
        import ctypes

        def test_hangs():
            mutex = ctypes.create_string_buffer(64)
            ctypes.pythonapi.pthread_mutex_lock(mutex)
            ctypes.pythonapi.pthread_mutex_lock(mutex)

        def test_after_hang():
            pass
    """,
}


def test_a_test_that_ends_or_hangs_its_process_fails_by_name(tmp_path):
    # Before: os._exit(0) ended a file's process as a pass and its next test
    # never ran; a hang held the run; and a test that ended its worker ran
    # again on each worker that replaced it, until the restarts ran out and
    # the tests after it never ran.  The settings of pyproject.toml, but for
    # shorter times, and the scheduling of the test command (--dist worksteal).
    for name, text in ENDINGS.items():
        (tmp_path / name).write_text(textwrap.dedent(text))
    report = tmp_path / "report.xml"
    status, out = finished(
        start_pytest(
            *("-c", os.path.join(os.path.dirname(HERE), "pyproject.toml"), "--rootdir", str(tmp_path)),
            *("-o", "timeout=1", "-o", "faulthandler_timeout=5", "-n", "2", "--dist", "worksteal"),
            *("--junitxml", str(report), str(tmp_path)),
            cwd=tmp_path,
        ),
        timeout=300,
    )
    outcomes = {}  # test -> the message of each of its failures, None for a pass
    for case in ElementTree.parse(report).getroot().iter("testcase"):
        failure = case.find("failure") if case.find("failure") is not None else case.find("error")
        outcomes.setdefault(case.get("name"), []).append(None if failure is None else failure.get("message"))
    assert status == 1, "\n".join(out)
    assert {name: len(runs) for name, runs in outcomes.items()} == dict.fromkeys(
        ("test_exits", "test_after_exit", "test_sleeps", "test_after_sleep", "test_hangs", "test_after_hang"), 1
    ), "\n".join(out)
    for name in ("test_exits", "test_hangs"):
        assert f"crashed while running 'test_{name[5:]}.py::{name}'" in outcomes[name][0]
    assert "Timeout (>1.0s) from pytest-timeout" in outcomes["test_sleeps"][0]
    assert outcomes["test_after_exit"][0].startswith("assert False")
    assert outcomes["test_after_sleep"] == outcomes["test_after_hang"] == [None]
