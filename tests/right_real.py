"""Right inputs of real spectra: the guide's road (docs/fitting-a-measured-spectrum.md, sections 1 to 8) over five
measured plant spectra, the spectra 0, 74, 283, 285 and 435 of a data set of plant LIBS spectra (tests/data/plant-libs/:
199-822 nm on pixels of 0.084 nm, air wavelengths, a pedestal of about 670 counts, counts in steps of 1/8; its
README.md says what is known of the recording), with the axis recalibrated on known lines (section 4) and without
(vacuum wavelengths from air_to_vacuum alone).

The road of one plant spectrum (`plant_road`): `read` and `ascending` of the file; the pedestal off (the median over
199.4-210 nm in air, each spectrum its own); the pixels below 230.5 nm out (little light arrives there, section 1);
`noise` of the spectrum alone over 485.1-487.2 nm in air (a stretch with few lines); `air_to_vacuum`; `recalibrate`
on the plant's strong lines (the database's vacuum wavelengths of Ca II 393.37/396.85, Mg II 279.55/280.27, Mg I
285.21, Ca I 422.67 and Na I 589.00/589.59 nm in air: each window's pixels moved by those in it, or between the
nearest on either side), or not; the instrument from those of Ca and Mg that `isolated` finds alone, gamma held at 0
(a Gaussian instrument), the line of median FWHM, read once on the recalibrated axis and fitted with in both (a
spectrometer's instrument; read again on the axis not recalibrated, other lines pass `isolated` and another split
of the same FWHM between Gauss and Lorentz moves n_e); then in each window (vacuum nm) `fit` with T, n_e, the length and
the ratio of each element with lines of the database in the window free, Fe held, from the guide's start (section
8); `unknown_lines`; and the masked fit. Where noise refuses a spectrum that holds pixels at or below 0 (a few
pixels of little light, the pedestal off), the road carries on with noise of the spectrum without them, and says
how many it left out.

A sixth, spectrum 312 (plant_spectrum_312.csv), runs at 275-290 nm: its first fit with the recalibration once read
its two Mg II lines (two pixels wide, lopsided, narrower than the instrument draws them) as x bent 1.2 pixels. A
seventh, spectrum 428 (plant_spectrum_428.csv), runs at 380-400 nm from the guide's start and from the guide's five
starts of section 12 (STARTS: each fit from each, the lowest chi2 kept): from the one start its fits with and without
the recalibration end in two near-equal minima (STOPPED), from the five in the same one. Spectrum 435 runs at 275-290 nm
from the five too: from one of them fit's least squares once stepped the scale hundreds up in ln, and NumPy warned of
an overflow.

These spectra were recorded and read as the guide asks: a check that speaks on them speaks on a right input, unless the
pixels justify it (ALLOWED, each with why). Each case runs the road over one spectrum in one window, 275-290 nm (where
one pixel is about the air-vacuum shift), 380-400 or 420-440 nm, and asserts: no refusal, warning, flag or note of any
helper beyond ALLOWED; and T and n_e of the fits with and without the recalibration (first and masked) within 3 of their
combined 1-sigma errors of ln T and ln n_e, scaled by sqrt(chi2/dof) (`agree`), each where both fits give it (a fit with
a parameter on a bound, or a parameter one of them does not determine, says why not). A case that fails is marked xfail,
strict, with what stops it (STOPPED: one, spectrum 428 from one start): one that passes where its mark says it fails
fails the test command, for its mark to be taken off.

bench/bench_real_road.py runs the same road over the data set's 117 spectra (given their CSV) in four windows, and
the soil spectra of demo/measured as the guide's sections 8 and 12 fit them, and counts what each check says.
"""

import contextlib
import csv
import functools
import io
import os
import time
import warnings

import numpy as np
import pytest

import _corvane
from corvane_measured import (
    air_to_vacuum,
    ascending,
    fit,
    isolated,
    noise,
    read,
    recalibrate,
    standard_errors,
    unknown_lines,
    values,
    voigt_fwhm,
)

SEEDS = 1
DRAWS = 1  # the spectra are fixed: one draw of each case
SLOW = True  # fits: seconds each under the sanitizers

HERE = os.path.dirname(os.path.abspath(__file__))
FIVE = os.path.join(HERE, "data", "plant-libs", "plant_spectra_five.csv")
PLANT_312 = os.path.join(HERE, "data", "plant-libs", "plant_spectrum_312.csv")  # the Mg II lines read once as x bent
PLANT_428 = os.path.join(HERE, "data", "plant-libs", "plant_spectrum_428.csv")  # two near-equal minima at 380-400 nm
LINES = os.path.join(os.path.dirname(HERE), "demo", "database", "lines_processed_all.csv")
NUMBERS = {"113957": 0, "114112": 74, "114107": 90, "114412": 283, "114255": 285, "114611": 310, "114627": 315,
           "114629": 312, "114236": 428, "114621": 435, "114593": 436}  # fmt: skip  # spectrum id: its place

# The road's choices for the plant spectra, from the data set's README (nm in air, as recorded).
PEDESTAL = (199.4, 210.0)  # no light falls here: the median over it is each spectrum's pedestal
LIGHT = 230.5  # the pixels below see little light (the guide's section 1)
QUIET = (485.1, 487.2)  # a stretch with few lines, where noise reads g
DARK = 300.0  # where noise refuses counts less a background, the pixels at or below 0 below this are left out
STRONG = {  # the plant's strong lines: (element, stage, air nm), the known lines of section 4
    "Mg II 279.55": ("Mg", 2, 279.5528), "Mg II 280.27": ("Mg", 2, 280.2705), "Mg I 285.21": ("Mg", 1, 285.2126),
    "Ca II 393.37": ("Ca", 2, 393.3663), "Ca II 396.85": ("Ca", 2, 396.8469), "Ca I 422.67": ("Ca", 1, 422.6728),
    "Na I 589.00": ("Na", 1, 588.995), "Na I 589.59": ("Na", 1, 589.5924),
}  # fmt: skip
WINDOWS = {"275-290": (275.0, 290.0), "380-400": (380.0, 400.0), "420-440": (420.0, 440.0), "510-530": (510.0, 530.0)}
START = (10000.0, 1e23, 1e-3)  # T in K, n_e in m^-3, length in m: the guide's start (section 8)
STARTS = [START, (8000.0, 3e21, 3e-5), (5000.0, 1e24, 1e-3), (8000.0, 3e23, 0.02), (2e4, 3e23, 1e-5)]  # section 12's
PLASMA = ["temperature", "electron_density", "length"]
VARIANTS = ("recalibrated", "not recalibrated")


@functools.lru_cache(maxsize=1)
def database():
    """The demo database's lines: [(element, stage, vacuum nm, air nm)]."""
    with open(LINES, newline="") as f:
        return [
            (r["element"], int(r["sp_num"]), float(r["ritz_wl_vac(nm)"]), float(r["wl_air(nm)"]))
            for r in csv.DictReader(f)
        ]


def strong(elements=None):
    """The plant's strong lines (STRONG) of `elements` (all where None), {name: the database's vacuum nm}."""
    lines = {}
    for name, (element, stage, air) in STRONG.items():
        if elements is None or element in elements:
            nearest = min((line for line in database() if line[:2] == (element, stage)), key=lambda l: abs(l[3] - air))
            lines[name] = nearest[2]
    return lines


def elements(low, high):
    """The elements with lines of the database in the window low-high (vacuum nm), but Fe (held)."""
    return sorted({line[0] for line in database() if low <= line[2] <= high} - {"Fe"})


def attempt(said, helper, function, *args, **options):
    """function(*args, **options) and what it printed; each refusal (ValueError) and warning it gave appended to
    `said` as (helper, kind, text). The value is None where it refused (or failed otherwise, "crashed")."""
    printed, value = io.StringIO(), None
    with warnings.catch_warnings(record=True) as caught, contextlib.redirect_stdout(printed):
        warnings.simplefilter("always")
        try:
            value = function(*args, **options)
        except ValueError as refusal:
            said.append((helper, "refused", str(refusal)))
        except Exception as failure:  # no helper may end so: counted apart
            said.append((helper, f"crashed ({type(failure).__name__})", str(failure)))
    for w in caught:
        kind = "warned" if issubclass(w.category, UserWarning) else f"warned ({w.category.__name__})"
        said.append((helper, kind, str(w.message)))
    return value, printed.getvalue()


def measured(result, said):
    """What a road records of fit's result: T and n_e, the 1-sigma errors of their logarithms scaled by
    sqrt(chi2/dof) (NaN on a bound, inf where not determined), chi2/dof, the shift (nm) and its error, success, the
    names on a bound; its flags and notes appended to `said`."""
    said += [("fit", "flag", str(flag)) for flag in result.flags]
    said += [("fit", "note", str(note)) for note in getattr(result, "notes", [])]
    misfit = result.chi2 / result.dof
    errors = attempt(said, "standard_errors", standard_errors, result)[0]
    row = {"chi2/dof": misfit, "shift": result.shift, "shift error": result.shift_error, "pixel": result.pixel,
           "success": bool(result.success), "on bound": " ".join(result.on_bound)}  # fmt: skip
    for name, key in (("temperature", "T"), ("electron_density", "n_e")):
        row[key] = values(result)[name]
        k = list(result.names).index(name)
        row[key + " error"] = float(errors[0][k] * np.sqrt(misfit)) if errors is not None else np.nan
    return row


def instrument_of(said, wl, y, lines, sigma, **widths):
    """(name, sigma, gamma) of the line of median FWHM of `lines` that `isolated` passes in y of noise sigma, or
    None where it refuses; widths: those held (gamma=0.0)."""
    alone = attempt(said, "isolated", isolated, wl, y, lines, sigma, **widths)[0]
    if alone is None:
        return None
    median = sorted(alone, key=lambda name: voigt_fwhm(*alone[name]))[len(alone) // 2]
    return (median, *(float(width) for width in alone[median]))


def fits(x, y, sigma, instrument, free, start):
    """The first fit, unknown_lines and the masked fit (the guide's section 8) of y on x (a window) through
    `instrument` ((name, sigma, gamma)): {"first": {...}, "masked": {...}}, each with "said" (what its helpers said:
    the masked fit's, unknown_lines' too), "seconds" and, where it ran, what `measured` reads and the pixels it
    kept; a fit not reached is left out. `start` is one start, or a list of them (the guide's section 12): each fit
    from each, the lowest chi2 kept (`lowest`)."""
    spectrometer = _corvane.GenericSpectrometer(*instrument[1:])
    road, weight, result = {}, 1.0, None
    for name in ("first", "masked"):
        said, started = [], time.perf_counter()
        if result is not None:
            width = voigt_fwhm(*instrument[1:]) / np.median(np.diff(x))  # the instrument's FWHM in pixels
            weight = attempt(said, "unknown_lines", unknown_lines, x, y, sigma, result, width)[0]
        result = None if weight is None else lowest(said, x, y, sigma, spectrometer, free, start, weight)
        road[name] = {"said": said, "seconds": time.perf_counter() - started}
        if result is None:
            return road
        road[name].update(measured(result, said), kept=int(np.count_nonzero(np.broadcast_to(weight, x.shape))))
    return road


def lowest(said, x, y, sigma, spectrometer, free, start, weight):
    """fit from `start`, or from each of a list of starts the fit of the lowest chi2 (None where every one refused);
    appended to `said`: fit's own warnings of that fit, and whatever else any start said (a refusal, a warning of
    another kind than fit's, a crash)."""
    kept, heard = None, []
    for begun in start if isinstance(start, list) else [start]:
        spoken = []
        result = attempt(spoken, "fit", fit, x, y, sigma, spectrometer, free, begun, weight)[0]
        said += [s for s in spoken if s[1] != "warned"]
        if result is not None and (kept is None or result.chi2 < kept.chi2):
            kept, heard = result, [s for s in spoken if s[1] == "warned"]
    said += heard
    return kept


def noise_of(said, air, y, quiet):
    """(air, y, sigma, left) of one plant spectrum (pedestal off): noise over quiet; where it refuses and some pixels
    sit at or below 0, noise again without them, `left` of them below DARK nm and above ((0, 0) where none left
    out); sigma None where noise refuses."""
    found, left = attempt(said, "noise", noise, y, quiet)[0], y <= 0.0
    counted = (int(np.sum(left & (air < DARK))), int(np.sum(left & (air >= DARK))))
    if found is not None or not left.any():
        return air, y, None if found is None else found[0], (0, 0)
    air, y, quiet = air[~left], y[~left], quiet[~left]
    found = attempt(said, "noise, those pixels left out", noise, y, quiet)[0]
    return air, y, None if found is None else found[0], counted


@functools.lru_cache(maxsize=2)
def plant_spectra(path=FIVE):
    """`read` and `ascending` of a plant CSV: (air, counts, each column's number in the data set (its spectrum id
    where the data set's README names none), what they said)."""
    said = []
    air, counts = attempt(said, "read", read, path)[0]
    air, counts = attempt(said, "ascending", ascending, air, counts)[0]
    with open(path, encoding="utf-8") as f:
        ids = [cell.strip().removeprefix("counts_") for cell in f.readline().split(",")[1:]]
    every = sorted(set(range(0, 439, 4)) | {74, 90, 283, 285, 310, 315, 435})  # the 117 the data set's copy holds
    numbers = every if len(ids) == len(every) else [NUMBERS.get(i, i) for i in ids]
    return air, counts, numbers, said


def plant_road(air, counts, windows=tuple(WINDOWS), start=START):
    """The road of one plant spectrum (a column of counts as recorded, on ascending's axis `air`) in `windows`:
    {"said": what the steps before the axis's variants said, "left": the pixels noise's fallback left out (below
    DARK nm, above), "variants": {variant: {"said": what recalibrate and isolated said, "offsets": recalibrate's
    printout, "instrument": (name, sigma, gamma)}}, "roads": {(window, variant): `fits`}}; a helper's refusal ends
    the road there."""
    spectrum = {"said": [], "left": (0, 0), "variants": {}, "roads": {}}
    y = counts - np.median(counts[(air >= PEDESTAL[0]) & (air <= PEDESTAL[1])])
    light = air > LIGHT
    quiet = (air[light] > QUIET[0]) & (air[light] < QUIET[1])
    air, y, sigma, spectrum["left"] = noise_of(spectrum["said"], air[light], y[light], quiet)
    vacuum = None if sigma is None else attempt(spectrum["said"], "air_to_vacuum", air_to_vacuum, air)[0]
    measured = None  # the spectrometer's instrument, read once (on the recalibrated axis): both variants fit with it
    for variant in VARIANTS if vacuum is not None else ():
        road = spectrum["variants"][variant] = {"said": [], "offsets": "", "instrument": None}
        wl = vacuum
        if variant == "recalibrated":
            wl, road["offsets"] = attempt(road["said"], "recalibrate", recalibrate, vacuum, y, strong())
        if wl is not None:
            measured = measured or instrument_of(road["said"], wl, y, strong(("Ca", "Mg")), sigma, gamma=0.0)
            road["instrument"] = measured
        for name in windows if road["instrument"] is not None else ():
            low, high = WINDOWS[name]
            window = (wl >= low) & (wl <= high)
            free = PLASMA + elements(low, high)
            spectrum["roads"][name, variant] = fits(
                wl[window], y[window], sigma[window], road["instrument"], free, start
            )
    return spectrum


def agree(a, b, within=3.0):
    """Whether the fits a and b (what `measured` reads) give T and n_e within `within` of their combined errors, each
    compared where both fits determine it: (True or False, the text of each), or (None, why) where either did not
    run, ended with a parameter on a bound (no number of it is a result, the guide's section 11), or determines
    neither T nor n_e."""
    if "T" not in a or "T" not in b:
        return None, "a fit refused or not reached"
    if a["on bound"] or b["on bound"]:
        return None, f"on a bound ({a['on bound'] or '-'}; {b['on bound'] or '-'})"
    text, verdicts = [], []
    for key in ("T", "n_e"):
        errors = np.array([a[key + " error"], b[key + " error"]])
        if not np.all(errors < 1.0):  # NaN on a bound, inf or 1 and more not determined
            text.append(f"{key} not determined (scaled 1-sigma of ln {key} {errors[0]:.2g} and {errors[1]:.2g})")
            continue
        off = abs(np.log(a[key] / b[key])) / np.hypot(*errors)
        verdicts.append(bool(off <= within))
        text.append(f"{key} {a[key]:.3g} and {b[key]:.3g} ({off:.1f} errors)")
    if not verdicts:
        return None, "T and n_e not determined"
    return all(verdicts), ", ".join(text)


def said_of(spectrum):
    """Everything a spectrum's road said, [(where, helper, kind, text)]."""
    found = [("", *s) for s in spectrum["said"]]
    for variant, road in spectrum["variants"].items():
        found += [(variant, *s) for s in road["said"]]
    for (window, variant), road in spectrum["roads"].items():
        for name, step in road.items():
            found += [(f"{window}, {variant}, {name}", *s) for s in step["said"]]
    return found


# What the pixels of the five spectra justify, {(window, helper, kind, the start of what it says): why}.
_RATIOS = (
    "the road holds Fe and the elements without lines in the window at the guide's soil ratios (RATIOS), on plant "
    "tissue, whose Ca, K, Mg and Na are no soil's: the note says that the fit moved the ratios it frees far from the "
    "soil's (Ca 15 to 18 times and Mg 8,000 times at 420-440 nm, Al and Na to 1e-4 to 0.06 of it at 275-290 nm, Mg 12 "
    "times and Si to 5e-6 to 0.002 of it at 380-400 nm) while those held stay it"
)
ALLOWED = {
    ("275-290", "fit", "flag", "lines "): "the instrument, read from the Ca and Mg lines from 280 to 423 nm, is wider "
    "than the lines at 275-290 nm: isolated reads Mg I 285.21 1.2 pixels wide at half height in each of the five, "
    "and the line of median width, Ca II 393.37 in four of them, 1.4",
    ("275-290", "fit", "warned", "fit: y's lines are "): "that flag's warning",
    ("275-290", "fit", "note", "ratios is RATIOS"): _RATIOS,
    ("275-290", "fit", "note", "shift "): "without the recalibration the calibration's own offset, 0.7 to 0.8 pixel "
    "to the blue (0.5 to 1.3 pixels, the data set's README), lies near the air-vacuum shift, a pixel here (0.0831 "
    "nm): the note says what it measured, and that the fit cannot tell the two",
    ("420-440", "fit", "note", "ratios is RATIOS"): _RATIOS,
    ("380-400", "fit", "note", "ratios is RATIOS"): _RATIOS,
    ("380-400", "fit", "note", "the fit's lines explain "): "y's strongest line there (399.39 nm, 399.28 in air) is "
    "none of the database's elements', and CN's violet band (385-388 nm), which no atomic database describes, holds "
    "more of y's light: the first fits' lines explain 62 to 74 % of it, and unknown_lines masks those lines",
}
FIVE_NUMBERS = [0, 74, 283, 285, 435]  # the data set's numbers of the five columns of FIVE


def real(seed, column, window, path=FIVE, start=START):
    """The road over the plant spectrum of `column` in `window`: silent but for ALLOWED there, and the fits with and
    without the recalibration agreeing on T and n_e where both determine them (a fit on a bound or that determines
    neither says why not)."""
    air, counts, _, said = plant_spectra(path)
    assert not said, said
    spectrum = plant_road(air, counts[:, column], [window], start)
    allowed = [key[1:] for key in ALLOWED if key[0] == window]
    spoken = [
        s[:3] + (s[3][:300],)
        for s in said_of(spectrum)
        if not any(s[1:3] == a[:2] and s[3].startswith(a[2]) for a in allowed)
    ]
    assert not spoken, spoken
    for name in ("first", "masked"):
        verdict, text = agree(*(spectrum["roads"].get((window, variant), {}).get(name, {}) for variant in VARIANTS))
        assert verdict is not False, (name, text)
        assert "refused" not in text, (name, text)


CASES = {
    f"plant spectrum {number}, {window} nm": functools.partial(real, column=k, window=window)
    for window in ("275-290", "420-440")
    for k, number in enumerate(FIVE_NUMBERS)
} | {"plant spectrum 312, 275-290 nm": functools.partial(real, column=0, window="275-290", path=PLANT_312)}
CASES |= {
    f"plant spectrum 428, 380-400 nm{said}": functools.partial(
        real, column=0, window="380-400", path=PLANT_428, start=at
    )
    for said, at in (("", START), (", section 12's starts", STARTS))
} | {
    "plant spectrum 435, 275-290 nm, section 12's starts": functools.partial(
        real, column=4, window="275-290", start=STARTS
    )
}

# What stops a case today, measured on the helpers of the commit this row came with: {case: why} (with fit's refusal
# of a shift near the air-vacuum shift, the five at 275-290 nm without the recalibration were, before fit noted it).
STOPPED = {
    "plant spectrum 428, 380-400 nm": "from the guide's start alone the fits with and without the recalibration end "
    "in two minima (the masked fits at 11,900 and 5,690 K, 4.0 combined errors) whose chi2 differ by 2.3 to 2.4 times "
    "chi2/dof on either axis, the recalibrated one in the higher: no single start can tell which it reaches. From "
    "section 12's starts both keep the lower (the next case)",
}


def _marks():
    """{case: its marks}: each case a few seconds long (long: started first by the test command), and xfail where
    STOPPED says it fails."""
    marks = {name: [pytest.mark.long(6)] for name in CASES}  # 14 cases: 3 minutes in all
    marks |= {name: [pytest.mark.long(45 if "275" in name else 20)] for name in CASES if "starts" in name}
    for name, why in STOPPED.items():
        marks[name].append(pytest.mark.xfail(strict=True, reason=why))
    return marks


MARKS = _marks()
