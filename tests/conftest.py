"""Shared fixtures: the database path restored after each test module, the
settings and the multipliers after each test, a small database written by the
tests themselves, and the demo database the project ships; and the settings
of the property tests (Hypothesis profiles).

Every test loads the database it reads, through a fixture of its own
(dbfixture.use_database): a database is written once, for the session or the
module, and each test that reads it loads it, at no cost when it is the one
loaded already; so a test that loads another (the demo database) leaves no
test after it on the wrong one."""

import os
import re

import pytest
from hypothesis import HealthCheck, settings

import _corvane
import dbfixture

# The property tests' settings (Hypothesis).  "ci", the default: the same examples on every run (derandomized,
# no example database), so that a run fails or passes the same way each time; no deadline, for a machine busy
# with the other workers' tests times nothing reliably; the example that failed printed, to replay it with
# @reproduce_failure.  CORVANE_HYPOTHESIS_PROFILE=long draws twenty times as many, at random, for a search by
# hand.
_QUIET = [HealthCheck.too_slow, HealthCheck.data_too_large]
settings.register_profile(
    "ci", deadline=None, derandomize=True, database=None, print_blob=True, max_examples=50, suppress_health_check=_QUIET
)
settings.register_profile("long", deadline=None, print_blob=True, max_examples=1000, suppress_health_check=_QUIET)
settings.load_profile(os.environ.get("CORVANE_HYPOTHESIS_PROFILE", "ci"))

# The tests of the guide's helpers (python/corvane_measured/, pure Python over NumPy and SciPy) and of what the
# guide's pages say: the module's entry points reach them only with the inputs the helpers make, which the module's
# own tests cover with inputs of their own, under the sanitizers too. tools/test.sh leaves them out of its sanitizer
# pass (-m "not slow and not helpers").
_HELPER_FILES = re.compile(r"test_(guide|measured|mistakes)_\w+\.py|test_right_inputs\.py")
_GUIDE_PAGES = ("docs/fitting-a-measured-spectrum.md", "docs/fitting-a-measured-spectrum-explained.md")


def pytest_collection_modifyitems(config, items):
    """Marks the tests of the guide's helpers and of its pages `helpers`."""
    for item in items:
        page = getattr(item, "callspec", None) and item.callspec.params.get("path")
        if _HELPER_FILES.fullmatch(item.path.name) or (item.path.name == "test_docs.py" and page in _GUIDE_PAGES):
            item.add_marker(pytest.mark.helpers)


class LongFirst:
    """Starts the longest tests (marked `long(seconds)`, their time on a quiet machine) first, spread over the
    workers. pytest-xdist (--dist worksteal) hands each worker a block of the tests in their order, the blocks as
    even as the tests allow, and a worker that runs out takes the second half of the longest queue left: a long
    test far down a block started late and the pass ended with it, the other workers idle. Here each long test
    goes to the head of a block, the longest first to the block with the least such time so far (so the cases of
    a test of many draws, which share what they compute, run side by side); the other tests keep the order of the
    run's seed. After -m has deselected (trylast), in every worker alike: the order is a function of the
    collection and the number of workers alone."""

    @pytest.hookimpl(trylast=True)
    def pytest_collection_modifyitems(self, config, items):
        workers = int(os.environ.get("PYTEST_XDIST_WORKER_COUNT", "1"))
        long = [(item.get_closest_marker("long").args[0], k) for k, item in enumerate(items)
                if item.get_closest_marker("long")]  # fmt: skip
        if workers < 2 or not long:
            return
        sizes, left = [], len(items)
        for i in range(workers):  # the blocks the scheduler hands out, in the order of the workers
            sizes.append(left // (workers - i))
            left -= sizes[-1]
        heads, load = [[] for _ in sizes], [0.0] * workers
        for seconds, k in sorted(long, key=lambda x: (-x[0], x[1])):
            i = min((i for i in range(workers) if len(heads[i]) < sizes[i]), key=lambda i: (load[i], i))
            heads[i].append(k)
            load[i] += seconds
        taken = {k for head in heads for k in head}
        rest = iter([item for k, item in enumerate(items) if k not in taken])
        items[:] = [item for i, head in enumerate(heads) for item in
                    [items[k] for k in head] + [next(rest) for _ in range(sizes[i] - len(head))]]  # fmt: skip


def pytest_configure(config):
    config.pluginmanager.register(LongFirst(), "corvane-long-first")


DEMO_DATABASE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "demo", "database")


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
