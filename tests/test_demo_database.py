"""The demo's database is NIST data, copied as its source gives it, and its
script copies the rows it selects verbatim (checked on a small source folder
written here: the tests never read the source itself)."""

import csv
import filecmp
import hashlib
import importlib.util
import math
import os
import re
from collections import Counter

import numpy as np
import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATABASE = os.path.join(ROOT, "demo", "database")
ROMAN = ["I", "II", "III", "IV", "V", "VI"]


def load_script():
    spec = importlib.util.spec_from_file_location(
        "make_demo_database", os.path.join(ROOT, "demo", "make_demo_database.py")
    )
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


def read(name):
    with open(os.path.join(DATABASE, name), newline="") as f:
        return list(csv.DictReader(f))


LINES = read("lines_processed_all.csv")
ENERGIES = {r["Sp. Name"]: r["Ionization Energy (b) (eV)"] for r in read("ionization_energies_processed.csv")}


def ion(row):
    return f"{row['element']} {ROMAN[int(row['sp_num']) - 1]}"


# Lines the demo relies on: the NIST ASD vacuum wavelength (nm, to 1e-4), and
# A_ki (s^-1), E_i, E_k (eV), g_i, g_k as the older ASD export gives them.
# The current ASD has A_ki 6.16e7 and 6.14e7 for Na D, 2.57e8 for Mg II
# 280.35 nm, 4.99e7 and 9.85e7 for Al I, 8.62e7 for Fe I 404.70 nm.
NIST_LINES = [
    ("Na I", 589.1583, 6.22e7, 0.0, 2.104430, 2, 4),
    ("Na I", 589.7558, 6.18e7, 0.0, 2.102298, 2, 2),
    ("Mg II", 279.6352, 2.6e8, 0.0, 4.433786, 2, 4),
    ("Mg II", 280.3531, 2.6e8, 0.0, 4.422432, 2, 2),
    ("Al I", 394.5122, 4.93e7, 0.0, 3.142722, 2, 2),
    ("Al I", 396.2641, 9.8e7, 0.013893, 3.142722, 4, 2),
    ("Ca II", 393.4777, 1.47e8, 0.0, 3.150985, 2, 4),
    ("Ca II", 396.9592, 1.4e8, 0.0, 3.123350, 2, 2),
    ("Ca I", 422.7918, 2.18e8, 0.0, 2.932513, 1, 3),
    ("Si I", 288.2422, 1.89e8, 0.780957, 5.082348, 5, 3),
    ("Fe I", 404.6956, 8.63e7, 1.484864, 4.548506, 9, 9),
]


@pytest.mark.parametrize("name, wavelength, aki, ei, ek, gi, gk", NIST_LINES)
def test_the_lines_the_demo_relies_on_are_nist_lines(name, wavelength, aki, ei, ek, gi, gk):
    (row,) = [r for r in LINES if ion(r) == name and abs(float(r["ritz_wl_vac(nm)"]) - wavelength) < 2e-3]
    assert float(row["ritz_wl_vac(nm)"]) == pytest.approx(wavelength, abs=1e-4)
    assert float(row["Aki(s^-1)"]) == aki
    assert (float(row["Ei(eV)"]), float(row["Ek(eV)"]), int(row["g_i"]), int(row["g_k"])) == (ei, ek, gi, gk)


def peck_reeder_air(vacuum_nm):
    """Air wavelength from the vacuum one: Peck & Reeder (1972), n - 1 in terms
    of the vacuum wavenumber sigma (1/um)."""
    s2 = (1e3 / vacuum_nm) ** 2
    n = 1.0 + 1e-8 * (8060.51 + 2480990.0 / (132.274 - s2) + 17455.7 / (39.32957 - s2))
    return vacuum_nm / n


# NIST's accuracy grades, best first, and the fractions the database README gives for them: each
# grade's bound on the uncertainty; E ("> 50 %") has none and is 1.0, as a line without a grade ("").
GRADES = {"AAA": 0.003, "AA": 0.01, "A+": 0.02, "A": 0.03, "B+": 0.07, "B": 0.10, "B-": 0.15, "C+": 0.18,
          "C": 0.25, "C-": 0.40, "D+": 0.40, "D": 0.50, "D-": 0.70, "E": 1.0, "": 1.0}  # fmt: skip


def test_every_line_keeps_the_source_values_the_readme_says_were_converted():
    """Vacuum = air through Peck & Reeder, A_ki in s^-1 as the source writes
    it, Acc the fraction of the NIST grade, the Stark columns the README's
    estimate (no shift)."""
    assert len(LINES) == 2353
    for row in LINES:
        air = float(row["wl_air(nm)"])
        assert 200.0 <= air <= 1000.0
        assert peck_reeder_air(float(row["ritz_wl_vac(nm)"])) == pytest.approx(air, abs=1e-5), row
        assert re.fullmatch(r"[1-9]\.[0-9]{4}E[+-][0-9]{2}", row["Aki(s^-1)"]), row
        assert float(row["Acc"]) == GRADES[row["acc_grade"]], row
        assert row["N (cm-3)"] == "1e16" and row["electron a2"] == "0.0"
        assert float(row["electron a1"]) == (-0.3 if row["sp_num"] == "1" else -0.5)
        assert (row["electron b0"], row["electron b1"], row["electron b2"]) == ("0", "0", "0")
    assert [r["wl_air(nm)"] for r in LINES if r["acc_grade"] == ""] == ["272.67020"]


def test_one_grade_mapping_in_the_script_and_both_pages_and_no_line_loads_as_exact():
    """Grade E ("> 50 %") was 0.50 in the demo database and its README, as D,
    but 1.0 in the database format page, and the ungraded line loaded with
    Acc 0, as an exactly known A.  One mapping now, worse grades never a
    smaller fraction, and every shipped line loads with an accuracy > 0."""
    script = load_script()
    assert {**script.ACCURACY, "": script.NO_GRADE} == GRADES
    fractions = list(GRADES.values())[:-1]
    assert fractions == sorted(fractions) and GRADES["E"] > GRADES["D-"] > GRADES["D"]
    with open(os.path.join(ROOT, "docs", "database-format.md"), encoding="utf-8") as f:
        page = f.read()
    sketch = re.search(r"ACCURACY = (\{.*?\})", page, re.S).group(1)
    assert eval(sketch) == script.ACCURACY
    assert 'ACCURACY.get(cell["Acc"], 1.0)' in page  # no or unknown grade: 1.0
    with open(os.path.join(DATABASE, "README.md"), encoding="utf-8") as f:
        readme = " ".join(f.read().split())
    grades = readme[readme.index("**Accuracy grades.**") :].split("**Stark")[0].replace("−", "-")
    named = dict(re.findall(r"\b(AAA|AA|[A-E][+-]?) (\d\.\d+)", grades))
    assert {g: float(v) for g, v in named.items()} == script.ACCURACY
    assert "A line without a grade gets 1.0" in grades
    import _corvane as cv

    cv.set_database_path(DATABASE)
    cv.reload_databases()
    accuracies = [a for values in cv.get_aki_accuracies().values() for a in values]
    assert len(accuracies) == len(LINES) and min(accuracies) > 0.0
    assert sorted(set(accuracies)) == sorted(set(GRADES[r["acc_grade"]] for r in LINES))


def test_the_lines_wrong_in_the_source_are_left_out_and_the_readme_counts_hold():
    """Neither line of EXCLUDED is shipped; the repeated (ion, wavelength)
    pairs and the upper levels missing from the level list are as many as
    the database README says."""
    shipped = {(r["element"], r["sp_num"], r["ritz_wl_vac(nm)"]) for r in LINES}
    assert set(load_script().EXCLUDED) == {("Si", "2", "233.532095"), ("Fe", "1", "227.780332")}
    assert not shipped & set(load_script().EXCLUDED)
    repeats = Counter((ion(r), r["ritz_wl_vac(nm)"]) for r in LINES)
    assert sorted(Counter(n for n in repeats.values() if n > 1).items()) == [(2, 23), (3, 1)]
    assert [key for key, n in repeats.items() if n == 3] == [("Mg I", "941.754201")]
    levels = {}
    for row in read("levels_processed.csv"):
        levels.setdefault(row["Sp. Name"], []).append((float(row["g"]), float(row["Level (eV)"])))
    unmatched = [
        r
        for r in LINES
        if not any(g == float(r["g_k"]) and abs(e - float(r["Ek(eV)"])) <= 2e-3 for g, e in levels[ion(r)])
    ]
    assert len(unmatched) == 144
    # With Fe I 227.78 nm gone, the largest log gf is Fe II 239.08 nm's +0.88 (the README's "next").
    log_gf = {
        (ion(r), r["ritz_wl_vac(nm)"]): math.log10(
            1.4992e-16 * (10.0 * float(r["ritz_wl_vac(nm)"])) ** 2 * float(r["g_k"]) * float(r["Aki(s^-1)"])
        )
        for r in LINES
    }
    largest = max(log_gf, key=log_gf.get)
    assert largest == ("Fe II", "239.082639") and round(log_gf[largest], 2) == 0.88
    # Lines the source gives no A value: absent (the Ca II infrared triplet, Si I 212.41 nm in air).
    for name, air in [("Ca II", 849.802), ("Ca II", 854.209), ("Ca II", 866.214), ("Si I", 212.412)]:
        assert not [r for r in LINES if ion(r) == name and abs(float(r["wl_air(nm)"]) - air) < 0.01], (name, air)
    with open(os.path.join(DATABASE, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    for text in ("2353 NIST lines", "23 pairs", "Mg I 941.75 nm", "144 of the 2353 lines", "GPL-3"):
        assert text in " ".join(readme.split()), text


# NIST ASD ionisation energies (eV) of the neutral atoms.
NIST_IE = {"Na": 5.139077, "Mg": 7.646236, "Al": 5.985769, "Si": 8.151683, "K": 4.340664, "Ca": 6.113155,
           "Fe": 7.902468}  # fmt: skip


def test_ionisation_energies_are_nists_and_cover_the_stages_every_model_needs():
    assert sorted(ENERGIES) == sorted(f"{el} {numeral}" for el in NIST_IE for numeral in ROMAN)
    for el, energy in NIST_IE.items():
        assert float(ENERGIES[f"{el} I"]) == pytest.approx(energy, abs=1e-5), el
        assert all(float(ENERGIES[f"{el} {a}"]) < float(ENERGIES[f"{el} {b}"]) for a, b in zip(ROMAN, ROMAN[1:])), el
    assert float(ENERGIES["Ca II"]) == 11.871719


def test_level_lists_start_at_the_ground_level_ascend_and_stay_below_the_limit():
    levels = {}
    for row in read("levels_processed.csv"):
        levels.setdefault(row["Sp. Name"], []).append((int(row["g"]), float(row["Level (eV)"])))
    assert sorted(levels) == sorted(ENERGIES)
    for name, rows in levels.items():
        energies = [e for _, e in rows]
        assert energies[0] == 0.0 and energies == sorted(energies) and energies[-1] < float(ENERGIES[name]), name
        assert all(0 < g <= 30 for g, _ in rows), name  # the source left out CMFGEN's lumped levels


@pytest.mark.parametrize("temperature, density", [(8000.0, 1e22), (9000.0, 5e22), (12000.0, 1e23)])
def test_shipped_database_loads_and_every_element_has_finite_populations(temperature, density):
    import _corvane as cv

    cv.set_database_path(DATABASE)
    cv.reload_databases()
    elements = load_script().ELEMENTS
    model = cv.LTEModel(dict.fromkeys(elements, 1.0), temperature, density, 1e-3)
    fractions = model.get_population_fractions()
    for el in elements:
        f = np.asarray(fractions[el])
        assert f.shape == (5,) and np.all(np.isfinite(f)) and np.all(f >= 0.0) and 0.99 < f.sum() <= 1.0, el
        for numeral in ROMAN:
            u = cv.calculate_partition_function(f"{el} {numeral}", temperature)
            assert math.isfinite(u) and u >= 1.0, (el, numeral)
    densities = model.calculate_element_fractions()
    assert all(math.isfinite(densities[el]) and densities[el] > 0.0 for el in elements)
    grid = np.linspace(200.0, 1000.0, 8001)
    y = model.calculate_irradiance(grid)
    assert np.all(np.isfinite(y)) and np.all(y >= 0.0) and y.max() > 0.0
    counts = {name: len(values) for name, values in cv.get_aki_values().items()}
    assert counts == {name: sum(ion(r) == name for r in LINES) for name in {ion(r) for r in LINES}}


def test_readme_table_matches_the_shipped_files():
    """The generated table of the database README: the lines and levels of
    every ion and its ionisation energy as the files hold them."""
    with open(os.path.join(DATABASE, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    levels = {}
    for row in read("levels_processed.csv"):
        levels[row["Sp. Name"]] = levels.get(row["Sp. Name"], 0) + 1
    table = re.findall(r"^\| ([A-Z][a-z]? [IV]+) \| (\d+) \| (\d+) \| (\d+) \| \S+ \| (\S+) \| \S+ \|$", readme, re.M)
    assert sorted(t[0] for t in table) == sorted(ENERGIES)
    for name, lines, _, count, energy in table:
        assert int(lines) == sum(ion(r) == name for r in LINES), name
        assert int(count) == levels[name] and energy == ENERGIES[name], name


# --- the script, on a source folder written here -----------------------------

HEADER = (
    "element,sp_num,ritz_wl_vac(nm),Aki(s^-1),Ei(eV),Ek(eV),g_i,g_k,N (cm-3),electron a0,electron a1,"
    "electron a2,electron b0,electron b1,electron b2,Acc,acc_grade,wl_air(nm)\n"
)


def line(element, sp_num, wavelength, aki, ek, gk=4, grade="C"):
    """A line row, its cells written the way the source writes them."""
    return (
        f"{element},{sp_num},{wavelength:.6f},{aki},0.000000,{ek:.6f},2,{gk},1e16,-0.500000,-0.30,0.0,0,0,0,"
        f"0.25,{grade},{wavelength - 0.1:.5f}\n"
    )


def with_grade_fraction(row):
    """A line row as the script writes it: its Acc cell (the 16th) the fraction of its grade."""
    cells = row.rstrip("\n").split(",")
    cells[15] = repr(GRADES.get(cells[16]))  # an unknown grade: the script refuses the source
    return ",".join(cells) + "\n"


def write_source(directory, script, skip_level_of=None, with_excluded=True, na_grade="C"):
    """A source folder: lines of Li (not selected), Na, the excluded Si II
    line, Fe I (the excluded line, four times as strong as the strongest kept
    one, which it must not set the cut by; the strongest; one at 1.5e-4 of it;
    one at 0.99e-4 of it, which the cut drops) and Fe II, each line's Acc 0.25
    whatever its grade (C, none, D-, E; na_grade for the first Na line),
    ionisation energies and two levels of every ion of stages I..VI of Li and
    of the script's elements (and Na VII, not needed), provenance.tsv.
    Returns the rows the script must keep."""
    os.makedirs(directory, exist_ok=True)
    na = [
        line("Na", 1, 589.158231, "6.2200E+07", 2.104430, grade=na_grade),
        line("Na", 1, 589.755791, "6.1800E+07", 2.102298, 2, ""),
    ]
    fe = [line("Fe", 1, 300.0, "1.0000E+08", 4.1), line("Fe", 1, 310.0, "1.5000E+04", 4.1, grade="D-")]
    cut = line("Fe", 1, 320.0, "9.9000E+03", 4.1)
    fe2 = [line("Fe", 2, 250.0, "2.0000E+08", 5.0, grade="E")]
    keep = {"lines": [with_grade_fraction(row) for row in na + fe + fe2], "energies": [], "levels": []}
    si = [line("Si", 2, 233.532095, "4.3000E+08", 5.344702)] if with_excluded else []
    fe_excluded = [line("Fe", 1, 227.780332, "3.7000E+09", 6.401306)] if with_excluded else []
    lines = [HEADER, line("Li", 1, 670.96, "3.7000E+07", 1.85)] + na + si + fe_excluded + fe + [cut] + fe2
    source_lines = {"Li I": 1, "Na I": 2, "Si II": len(si), "Fe I": 3 + len(fe_excluded), "Fe II": 1}
    energies, levels = ["Sp. Name,Ionization Energy (b) (eV)\n"], ["Sp. Name,g,Level (eV)\n"]
    provenance = ["ion\tn_lines\tn_levels\tlevel_source\tNIST_IE_text\n"]
    for el in ("Li",) + script.ELEMENTS:
        for s, numeral in enumerate(ROMAN + (["VII"] if el == "Na" else [])):
            name = f"{el} {numeral}"
            energy = f"{name},{10 * (s + 1)}.123456\n"
            rows = [] if name == skip_level_of else [f"{name},2,-0.000000\n", f"{name},4,{s + 1}.500000\n"]
            energies.append(energy)
            levels.extend(rows)
            provenance.append(
                f"{name}\t{source_lines.get(name, 0)}\t{len(rows)}\tatomic/{el.upper()}/{numeral}/osc_data"
                f"\t[{10 * (s + 1)}.1235]\n"
            )
            if el != "Li" and numeral != "VII":
                keep["energies"].append(energy)
                keep["levels"].extend(rows)
    for name, rows in (
        ("lines_processed_all.csv", lines),
        ("ionization_energies_processed.csv", energies),
        ("levels_processed.csv", levels),
        ("provenance.tsv", provenance),
    ):
        with open(os.path.join(directory, name), "w", newline="") as f:
            f.writelines(rows)
    return keep


README = "# Demo database\n\nHand-written text.\n\n{}\nold table\n{}\n\n## The format\n\nKept as it is.\n"


def test_script_copies_the_selected_rows_verbatim_but_acc_and_fills_in_its_readme_block(tmp_path):
    # Acc is written from the grade: the source gives E 0.5 (as D) and an ungraded line an empty
    # cell, which loads as 0, an exactly known A.
    script = load_script()
    keep = write_source(tmp_path / "source", script)
    out = tmp_path / "out"
    out.mkdir()
    (out / "README.md").write_text(README.format(script.BEGIN, script.END))
    assert script.main(["--source", str(tmp_path / "source"), "--out", str(out)]) == 0
    for kind, name in script.FILES.items():
        with open(tmp_path / "source" / name, newline="") as f:
            header = f.readline()
        assert (out / name).read_text() == header + "".join(keep[kind]), kind
    readme = (out / "README.md").read_text()
    before, generated = readme.split(script.BEGIN + "\n")
    generated, after = generated.split(script.END)
    assert before == "# Demo database\n\nHand-written text.\n\n" and after == "\n\n## The format\n\nKept as it is.\n"
    assert "old table" not in generated
    assert "| Fe I | 2 | 4 | 2 | atomic/FE/I/osc_data | 10.123456 | [10.1235] |" in generated
    assert "| Na VI | 0 | 0 | 2 | atomic/NA/VI/osc_data | 60.123456 | [60.1235] |" in generated
    assert "| Si II | 0 | 1 | 2 |" in generated
    assert "Li I" not in generated and "Na VII" not in generated
    digest = hashlib.sha256((tmp_path / "source" / "provenance.tsv").read_bytes()).hexdigest()
    assert f"    {digest}  provenance.tsv\n" in generated
    # A second run rewrites the same bytes.
    again = tmp_path / "again"
    again.mkdir()
    (again / "README.md").write_text(readme)
    script.write_database(str(tmp_path / "source"), str(again))
    for name in [*script.FILES.values(), "README.md"]:
        assert filecmp.cmp(out / name, again / name, shallow=False), name


@pytest.mark.parametrize(
    "damage, message",
    [
        ("levels of Fe VI", r"levels_processed.csv: no levels for Fe VI$"),
        ("README without its block", r"README.md: no <!-- GENERATED"),
        ("no provenance.tsv", r"provenance.tsv: no such file"),
        ("no line to leave out", r"lines_processed_all.csv: no line Si 2 233.532095, Fe 1 227.780332 to leave out$"),
        ("unknown grade", r"lines_processed_all.csv: no accuracy fraction for the grade 'X' of Na I 589.158231 nm$"),
    ],
)
def test_script_refuses_an_incomplete_source_before_writing_anything(tmp_path, damage, message):
    script = load_script()
    write_source(
        tmp_path / "source",
        script,
        skip_level_of="Fe VI" if damage == "levels of Fe VI" else None,
        with_excluded=damage != "no line to leave out",
        na_grade="X" if damage == "unknown grade" else "C",
    )
    if damage == "no provenance.tsv":
        os.remove(tmp_path / "source" / "provenance.tsv")
    out = tmp_path / "out"
    out.mkdir()
    (out / "README.md").write_text(
        "# no block\n" if damage.startswith("README") else README.format(script.BEGIN, script.END)
    )
    with pytest.raises(script.SourceError, match=message):
        script.write_database(str(tmp_path / "source"), str(out))
    assert os.listdir(out) == ["README.md"]
