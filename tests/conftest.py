"""Shared fixtures: the database path restored after each test module, the
settings and the multipliers after each test, a small database written by the
tests themselves, and the demo database the project ships; and the options
--shuffle SEED, which runs the tests in an order drawn from SEED, and --part
K/N, which runs the K-th of N parts of them (tools/test.sh runs a slow file
in parts, side by side).

Every test loads the database it reads, through a fixture of its own
(dbfixture.use_database): a database is written once, for the session or the
module, and each test that reads it loads it, at no cost when it is the one
loaded already; so a test that loads another (the demo database) leaves no
test after it on the wrong one."""

import os
import random

import pytest

import _corvane
import dbfixture

DEMO_DATABASE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "demo", "database")


def pytest_addoption(parser):
    parser.addoption(
        "--shuffle",
        metavar="SEED",
        type=int,
        default=None,
        help="run the test files in an order drawn from the integer SEED, each file's tests together and in an "
        "order of their own drawn from it (the same SEED, the same order): a test that passes only after "
        "another fails in some order",
    )
    parser.addoption(
        "--part",
        metavar="K/N",
        default=None,
        help="run only the K-th of N parts of the tests, to spread a slow file over N processes: the tests marked "
        "slow are dealt out over the parts first, then the others, each part in the order of the run",
    )


@pytest.hookimpl(tryfirst=True)
def pytest_collection_modifyitems(config, items):
    """Under --shuffle SEED, the files in a random order as blocks (a module's
    fixtures are set up once) and the tests of each file shuffled; under
    --part K/N, the K-th part of them.  First of the hooks, so that pytest
    still groups the tests of a parametrised fixture of module scope."""
    seed = config.getoption("shuffle")
    if seed is not None:
        rng = random.Random(seed)
        files = {}
        for item in items:
            files.setdefault(item.nodeid.split("::", 1)[0], []).append(item)
        blocks = [files[name] for name in sorted(files)]
        rng.shuffle(blocks)
        for block in blocks:
            rng.shuffle(block)
        items[:] = [item for block in blocks for item in block]
    part = config.getoption("part")
    if part is not None:
        k, _, n = part.partition("/")
        if not (k.isdigit() and n.isdigit() and 1 <= int(k) <= int(n)):
            raise pytest.UsageError(f"--part: expected K/N with 1 <= K <= N, got {part!r}")
        slow = [item for item in items if item.get_closest_marker("slow")]
        dealt = slow + [item for item in items if not item.get_closest_marker("slow")]
        kept = {id(item) for item in dealt[int(k) - 1 :: int(n)]}
        items[:] = [item for item in items if id(item) in kept]


def pytest_report_header(config):
    seed = config.getoption("shuffle")
    return None if seed is None else f"order: --shuffle {seed}"


def pytest_terminal_summary(terminalreporter, exitstatus, config):
    """A shuffled run that failed names its seed (and its part): the same
    command with them runs the same tests in the same order."""
    seed, part = config.getoption("shuffle"), config.getoption("part")
    if seed is not None and exitstatus not in (0, 5):
        in_part = "" if part is None else f" --part {part}"
        terminalreporter.write_line(f"the tests ran in the order of --shuffle {seed}{in_part}")


@pytest.fixture(autouse=True, scope="module")
def default_database_path():
    """Every test module ends on the default database path ("databases", where
    nothing is) with the tables marked not loaded, whatever its tests and
    fixtures loaded: no module's database reaches the next one."""
    yield
    _corvane.set_database_path("databases")


@pytest.fixture(autouse=True)
def restored_settings():
    """Every test ends on the accuracy and the fine-grid setting it started
    with and on the A_ki and Stark values as loaded, whatever it and its
    fixtures set: no test's settings or multipliers reach the next one.  (No
    fixture of wider scope changes a setting or a multiplier: each would reach
    the tests of its scope that run after the first that asks for it.)"""
    accuracy, samples = _corvane.get_accuracy(), _corvane.get_fine_samples_per_fwhm()
    yield
    _corvane.set_accuracy(accuracy)
    _corvane.set_fine_samples_per_fwhm(samples)
    _corvane.reset_aki()
    _corvane.reset_stark()


@pytest.fixture(scope="session")
def fixture_db_dir(tmp_path_factory):
    """Directory of the default small database (Ca, Na; stages I and II carry lines)."""
    return dbfixture.write_database(tmp_path_factory.mktemp("db"))


@pytest.fixture
def loaded_db(fixture_db_dir):
    """Load the default fixture database into the module's tables (quietly)."""
    return dbfixture.use_database(fixture_db_dir)


@pytest.fixture(scope="session")
def probe_db_dir(tmp_path_factory):
    """Directory of the probe database: Ca and Na lines between 460 and 480 nm
    (on the linear probe's grid)."""
    return dbfixture.write_database(tmp_path_factory.mktemp("probedb"), wl_min=460.0, wl_max=480.0, lines_per_ion=10)


@pytest.fixture
def probe_db(probe_db_dir):
    """The probe database, loaded."""
    return dbfixture.use_database(probe_db_dir)


@pytest.fixture
def fixed_decisions():
    """Accuracy 0 and parameter-free fine grids, for central differences: no
    decision flips between p - h and p + h, and the fine grids do not move;
    both settings restored afterwards."""
    accuracy, samples = _corvane.get_accuracy(), _corvane.get_fine_samples_per_fwhm()
    _corvane.set_accuracy(0.0)
    _corvane.set_fine_samples_per_fwhm(0.05)
    yield
    _corvane.set_accuracy(accuracy)
    _corvane.set_fine_samples_per_fwhm(samples)


@pytest.fixture
def fd_settings(probe_db, fixed_decisions):
    """probe_db under fixed_decisions."""
    return probe_db


@pytest.fixture
def demo_db():
    """The demo database, loaded, at the default accuracy and fine-grid setting
    (restored_settings restores them after the test)."""
    dbfixture.use_database(DEMO_DATABASE)
    _corvane.set_accuracy(1e-5)
    _corvane.set_fine_samples_per_fwhm(5.0)
    return DEMO_DATABASE
