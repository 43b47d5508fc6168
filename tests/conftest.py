"""Shared fixtures: a small database written by the tests themselves."""
import pytest

import dbfixture


@pytest.fixture(scope="session")
def fixture_db_dir(tmp_path_factory):
    """Directory of the default small database (Ca, Na; stages I and II carry lines)."""
    return dbfixture.write_database(tmp_path_factory.mktemp("db"))


@pytest.fixture
def loaded_db(fixture_db_dir):
    """Load the default fixture database into the module's tables (quietly)."""
    import _corvane
    _corvane.set_database_path(fixture_db_dir)
    _corvane.load_databases(0)
    return fixture_db_dir
