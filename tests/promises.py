"""What every helper of corvane_measured promises, as checks that its property tests share, and Hypothesis
strategies for the inputs users get wrong.

Each helper, given anything, must (1) return within seconds, (2) return no NaN or inf without a word (where its
docstring says when it returns one, its test allows that case), (3) refuse only in its own words: a ValueError or
TypeError whose message starts with "helper: " and names the input at fault, and (4) keep its promise where it
returns (an axis from `ascending` ascends, ...: each helper's test checks its own).

    @given(data=st.data())
    def test_air_to_vacuum_keeps_its_promise(data):
        air = data.draw(axes())
        name, value = data.draw(spoiled_arguments({"air_nm": air}))
        found = kept("air_to_vacuum", lambda: air_to_vacuum(value), name)
        if found is not None:  # taken: finite, and each wavelength longer in vacuum
            assert finite(found) ...

`kept` runs the call and checks (1) and (3); `finite` checks (2); `spoiled_arguments` draws one argument of a
correct call and a way a user gets it wrong (`spoiled`, `spoiled_number`)."""

import contextlib
import io
import math
import re
import time

import numpy as np
from hypothesis import strategies as st

# "Within seconds": a helper's call on the small inputs the property tests draw, on a machine busy with the other
# workers' tests.  (A call that hangs in native code, where no signal reaches it, is ended by pytest-timeout.)
SECONDS = 10.0

# The exceptions a helper refuses with; any other (IndexError, LinAlgError, a NumPy warning that pytest makes an
# error, ...) is a refusal in another library's words.
REFUSALS = (ValueError, TypeError)


def kept(function, call, *names, seconds=SECONDS, clock=time.perf_counter):
    """call()'s result, or None where it refuses in `function`'s own words: a ValueError or TypeError whose message
    starts with "function: " and names one of `names` as a word (the input given wrong; none given: any message of
    its own).
    Fails the test on any other exception, on a refusal in other words or naming none of `names`, and on a call
    that takes longer than `seconds` on `clock` (time.process_time for helpers of NumPy and SciPy alone, whose
    time on a machine busy with other workers' tests tells nothing of a hang)."""
    start = clock()
    try:
        found = call()
    except REFUSALS as refusal:
        message = str(refusal)
        assert message.startswith(f"{function}: "), (
            f"{function} refused in other words: {type(refusal).__name__}: {message}"
        )
        named = any(re.search(_word(name), message) for name in names)
        assert not names or named, f"{function}'s refusal names none of {names}: {message}"
        found = None
    seconds_taken = clock() - start
    assert seconds_taken < seconds, f"{function} took {seconds_taken:.1f} s"
    return found


def printed_by(call, *args, **options):
    """What call(*args, **options) returns, and what it prints."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        found = call(*args, **options)
    return found, out.getvalue()


def _word(name):
    """A search for `name` as a word: not within a longer word ("x" is not found in "max")."""
    return ("(?<!\\w)" if name[:1].isalnum() else "") + re.escape(name) + ("(?!\\w)" if name[-1:].isalnum() else "")


def finite(value, where="the result"):
    """value, where every number in it (floats, arrays, and those within tuples, lists and dicts, recursively) is
    finite; else the test fails, naming where the first that is not stands."""
    if isinstance(value, dict):
        for key, item in value.items():
            finite(item, f"{where}[{key!r}]")
    elif isinstance(value, (tuple, list)):
        for k, item in enumerate(value):
            finite(item, f"{where}[{k}]")
    elif isinstance(value, (float, complex, np.floating, np.complexfloating, np.ndarray)):
        array = np.asarray(value)
        if array.dtype.kind in "fc":
            bad = ~np.isfinite(array)
            assert not bad.any(), f"{where} holds {array[bad][0]} (at {np.argwhere(bad)[0].tolist()})"
    return value


# --- what users give ----------------------------------------------------------------------------------------


@st.composite
def axes(draw, min_size=20, max_size=400, low=200.0, high=900.0):
    """A spectrometer's wavelengths in nm: strictly ascending, `min_size` to `max_size` pixels from `low` to `high`
    nm, with steps of 0.002 to 0.2 nm that vary by up to 10 % (a grating's dispersion changes across a detector)."""
    size = draw(st.integers(min_size, max_size))
    step = draw(st.floats(0.002, 0.2))
    start = draw(st.floats(low, high - size * step * 1.1))
    wobble = draw(st.floats(0.0, 0.1))
    seed = draw(st.integers(0, 2**32 - 1))
    steps = step * (1.0 + wobble * np.random.default_rng(seed).uniform(-1.0, 1.0, size - 1))
    return start + np.r_[0.0, np.cumsum(steps)]


@st.composite
def counts(draw, pixels, lines=True):
    """Raw counts at `pixels` pixels: a sloping baseline of 50 to 50,000 counts with Gaussian lines 2 to 6 pixels
    wide and up to 30 times the baseline high (where `lines`), and Poisson noise (counts per photoelectron 0.1 to
    10): all finite and above 0."""
    seed = draw(st.integers(0, 2**32 - 1))
    rng = np.random.default_rng(seed)
    level = draw(st.floats(50.0, 5e4))
    pixel = np.arange(pixels, dtype=float)
    mean = level * (1.0 + draw(st.floats(-0.5, 0.5)) * pixel / pixels)
    for _ in range(draw(st.integers(0, 6)) if lines else 0):
        centre, fwhm = rng.uniform(0, pixels), rng.uniform(2.0, 6.0)
        mean += level * rng.uniform(0.1, 30.0) * np.exp(-4.0 * np.log(2.0) * ((pixel - centre) / fwhm) ** 2)
    g = draw(st.floats(0.1, 10.0))
    return np.maximum(g * rng.poisson(mean / g), 1.0)


# The numbers users put where one number goes, or in one cell of an array: not a number, not finite, 0 and -0,
# below 0, the smallest and largest floats, a tiny one that an inverse or a square overflows.
ODD_NUMBERS = (math.nan, math.inf, -math.inf, 0.0, -0.0, -1.0, -393.0, 5e-324, 1e-300, 1e300, 1.7976931348623157e308)


def spoiled_number(value):
    """Strategy: `value` (one number) as users get it wrong: another number of ODD_NUMBERS, text ("4", ""),
    None, True, a list of it, an array of it, a complex number; or right, in another type (an int, NumPy's
    float64 and float32)."""
    wrong = [*ODD_NUMBERS, str(value), "", None, True, [value], np.array([value, value]), complex(value, 1.0)]
    right = [np.float64(value)] + [np.float32(value)] * _fits(value, np.float32)
    right += [int(value)] * (_fits(value, np.int64) and float(value).is_integer())
    return st.sampled_from(wrong + right)


def _fits(values, dtype):
    """Whether every value is finite and within what `dtype` holds (NumPy warns of a cast beyond it)."""
    values = np.asarray(values, dtype=float)
    largest = np.finfo(dtype).max if np.dtype(dtype).kind == "f" else np.iinfo(dtype).max / 2.0
    return bool(np.isfinite(values).all() and np.all(np.abs(values) < largest))


def _with_cell(array, index, cell):
    """array as a list (of lists, for 2-D), with `cell` at flat `index`."""
    cells = np.asarray(array, dtype=object).copy()
    cells.flat[index] = cell
    return cells.tolist()


@st.composite
def spoiled(draw, value):
    """`value` (an array of numbers) as users get it wrong: one cell an odd number (ODD_NUMBERS) or text; reversed
    or shuffled (along its first axis); a pixel short or one more; a row or column more (2-D where 1-D goes, 1-D
    where 2-D goes); one number in place of the array; empty; ragged lists; a string of it; None; booleans; or as
    given, in another type (a list, a tuple, float32, whole numbers)."""
    array = np.asarray(value, dtype=float)
    index = draw(st.integers(0, max(array.size - 1, 0)))
    seed = draw(st.integers(0, 2**32 - 1))
    ways = {
        "an odd cell": lambda: _spoiled_cell(array, index, draw(st.sampled_from(ODD_NUMBERS))),
        "a cell of text": lambda: _with_cell(array, index, draw(st.sampled_from(["n/a", "1,5", "", " "]))),
        "reversed": lambda: array[::-1],
        "shuffled": lambda: array[np.random.default_rng(seed).permutation(len(array))] if array.ndim else array,
        "a pixel short": lambda: array[:-1],
        "a pixel more": lambda: np.concatenate([array, array[-1:]]) if array.ndim else array,
        "one more axis": lambda: array[None],
        "one axis less": lambda: array.reshape(-1) if array.ndim > 1 else array[:, None],
        "one number": lambda: array.flat[index] if array.size else 0.0,
        "empty": lambda: array[:0],
        "ragged": lambda: _ragged(array),
        "text": lambda: str(array.tolist()),
        "None": lambda: None,
        "booleans": lambda: array > np.median(array) if array.size else array.astype(bool),
        "a list": lambda: array.tolist(),
        "a tuple": lambda: tuple(array.tolist()) if array.ndim == 1 else array.tolist(),
        "float32": lambda: array.astype(np.float32) if _fits(array, np.float32) else array,
        "whole numbers": lambda: np.round(array).astype(np.int64) if _fits(array, np.int64) else array,
    }
    way = draw(st.sampled_from(sorted(ways)))
    return way, ways[way]()


def _ragged(array):
    """array as lists of unequal lengths: its rows with the last one a number short (a 1-D array given twice)."""
    rows = [np.atleast_1d(row).tolist() for row in (array if array.ndim > 1 else [array, array])]
    rows[-1] = rows[-1][:-1]
    return rows


def _spoiled_cell(array, index, number):
    spoiled_array = array.copy()
    if spoiled_array.size:
        spoiled_array.flat[index] = number
    return spoiled_array


@st.composite
def spoiled_arguments(draw, arguments):
    """(name, arguments): `arguments` ({name: value}, a correct call's) with the argument `name` spoiled as users get
    it wrong: an array by `spoiled`, a number by `spoiled_number`, anything else (text, a dict, None) left as it
    is and another drawn."""
    candidates = [name for name, value in arguments.items() if _numeric(value)]
    name = draw(st.sampled_from(candidates))
    value = arguments[name]
    if np.ndim(value) == 0:
        wrong = draw(spoiled_number(float(value)))
    else:
        wrong = draw(spoiled(value))[1]
    return name, arguments | {name: wrong}


def _numeric(value):
    """Whether value is a number or an array of numbers (what spoiled and spoiled_number spoil)."""
    if isinstance(value, (bool, np.bool_)) or value is None:
        return False
    try:
        return np.asarray(value).dtype.kind in "fiu"
    except ValueError:
        return False
