"""Loading mutated databases: a success or an exception, never a crash or a hang.

A few hundred copies of a small database, each with a few random byte-level
mutations (flipped, inserted, deleted and repeated bytes, CR, NUL, quotes,
commas, invalid UTF-8, huge numbers, cut files), are loaded one after the
other in a subprocess.  Each load must either succeed (and the tables must
then read back in Python) or raise; the subprocess must finish in time with
exit status 0.
"""

import os
import random
import subprocess
import sys

import _corvane
import dbfixture

FILES = ["lines_processed_all.csv", "ionization_energies_processed.csv", "levels_processed.csv"]
COPIES = 300
NASTY = [
    b"\r",
    b"\n",
    b"\r\n",
    b"\0",
    b'"',
    b",",
    b"\xff",
    b"\xc3",
    b"\xed\xa0\x80",
    b"-",
    b"e",
    b"9",
    b" ",
    b"\t",
    b"\xef\xbb\xbf",
    b"1e999999",
    b"9" * 400,
    b"0." + b"0" * 300 + b"1",
    b"2147483647",
    b"120",
]


def mutate(data, rng):
    """One random change of the bytes of a file."""
    n = len(data)
    at = rng.randrange(n + 1)
    kind = rng.randrange(7)
    if kind == 0 and n:  # flip a byte
        i = rng.randrange(n)
        return data[:i] + bytes([rng.randrange(256)]) + data[i + 1 :]
    if kind == 1:  # insert something nasty
        return data[:at] + rng.choice(NASTY) + data[at:]
    if kind == 2:  # delete a stretch
        return data[:at] + data[at + rng.randrange(1, 40) :]
    if kind == 3:  # repeat a stretch
        end = min(n, at + rng.randrange(1, 200))
        return data[:end] + data[at:end] * rng.randrange(1, 4) + data[end:]
    if kind == 4:  # cut the file
        return data[:at]
    if kind == 5:  # swap two lines
        lines = data.split(b"\n")
        i, j = rng.randrange(len(lines)), rng.randrange(len(lines))
        lines[i], lines[j] = lines[j], lines[i]
        return b"\n".join(lines)
    return data.replace(b",", rng.choice(NASTY), 1)  # a nasty first separator


def write_copies(base, target, copies, seed=2024):
    rng = random.Random(seed)
    originals = []
    for name in FILES:
        with open(os.path.join(base, name), "rb") as f:
            originals.append(f.read())
    dirs = []
    for k in range(copies):
        directory = os.path.join(target, f"copy{k:03d}")
        os.makedirs(directory)
        contents = list(originals)
        for _ in range(rng.randrange(1, 5)):
            which = rng.randrange(3)
            contents[which] = mutate(contents[which], rng)
        for name, content in zip(FILES, contents):
            with open(os.path.join(directory, name), "wb") as f:
                f.write(content)
        dirs.append(directory)
    return dirs


CHILD = r"""
import sys
import numpy as np
import _corvane as c

wl = np.linspace(250.0, 850.0, 400)
loaded = failed = 0
for directory in sys.argv[1:]:
    c.set_database_path(directory)
    try:
        c.load_databases(0)
    except Exception:
        failed += 1
        continue
    loaded += 1
    for values in (c.get_aki_values(), c.get_aki_accuracies(), c.get_stark_multipliers()):
        assert all(isinstance(ion, str) for ion in values)
    try:  # the tables in use: a result or an error, never a crash
        c.LTEModel({"Ca": 0.6, "Na": 0.4}, 9000.0, 1e23, 1e-3).calculate_irradiance(wl)
    except Exception:
        pass
print(f"loaded {loaded} failed {failed}")
"""


def test_mutated_databases_load_or_raise(tmp_path):
    base = dbfixture.write_database(tmp_path / "base", lines_per_ion=6, n_levels=6)
    dirs = write_copies(base, tmp_path / "copies", COPIES)
    env = dict(os.environ, PYTHONPATH=os.path.dirname(_corvane.__file__))
    run = subprocess.run([sys.executable, "-c", CHILD, *dirs], capture_output=True, text=True, env=env, timeout=300)
    assert run.returncode == 0, run.stderr[-2000:]
    words = run.stdout.split()
    assert words[0] == "loaded" and words[2] == "failed"
    loaded, failed = int(words[1]), int(words[3])
    assert loaded + failed == COPIES
    assert loaded > 0 and failed > 0  # the mutations reach both outcomes
