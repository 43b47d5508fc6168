"""Atomic data and settings: database loading and its console report,
malformed database files, multipliers, settings and error translation."""
import _corvane


def test_load_report_and_tables(loaded_db):
    values = _corvane.get_aki_values()
    assert sorted(values) == ["Ca I", "Ca II", "Na I", "Na II"]
    assert all(v == [1.0] * len(v) for v in _corvane.get_stark_multipliers().values())
