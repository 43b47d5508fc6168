#!/usr/bin/env python3
"""Simulate a LIBS spectrum with each of the four instruments from the demo database, then fit it.

    python3 demo/run_demo.py [--db DIR] [--out DIR] [--points N]

Loads the shipped demo database (demo/database: NIST lines, ionisation
energies and level lists of seven elements), builds an LTEModel of a
basalt-like rock, simulates its spectrum on a 200-900 nm grid with
GenericSpectrometer, SlopingSpectrometer, ChemCam and Aryelle, prints a short
summary per instrument (grid size, fine-grid size, strongest peaks with the
line behind each, time taken) and writes the spectra to OUT/demo_spectra.csv
and a figure to OUT/demo_spectra.png (matplotlib: the plasma state in the
title, one panel per instrument, ChemCam's detector gaps shaded, the same
lines labelled with their ion and wavelength in every panel).  Then
it fits temperature, electron density and element ratios to a noisy simulated
measurement with scipy.optimize.least_squares on the exact Jacobian of the
normalised residual (from get_jacobian), and prints the fitted values beside
the true ones, the solver's evaluation counts and the loss before and after.
"""

import argparse
import io
import math
import os
import sys
import time

import numpy as np

import _corvane as cv

HERE = os.path.dirname(os.path.abspath(__file__))

# A basalt-like rock: the mass fractions of its oxides (SiO2 49 %, Al2O3 15 %,
# FeO 11 %, CaO 10 %, MgO 7 %, Na2O 2.5 %, K2O 0.8 %) as mass ratios of the
# metals, rounded; oxygen is left out (the database has no oxygen lines; the
# electrons it gives are in the electron density).  Temperature K, electron
# density m^-3 and length m of a LIBS plasma about a microsecond after the
# pulse.  At this length the strong lines are self-absorbed, as in measured LIBS spectra: the
# resonance lines Ca II 393.48/396.96, Mg II 279.64/280.35, Mg I 285.30,
# Ca I 422.79 and Al I 396.26 nm reach the Planck curve at their centres (Na I
# 589.16 nm 98 % of it), so the heights of their peaks grow with their widths
# (the database's Stark widths are estimates); weaker lines such as K I 766.70
# nm stay nearly thin.  (At 1e-5 m every line is thin and the spectrum is
# dominated by the ultraviolet resonance lines.)
ELEMENT_RATIOS = {"Si": 0.43, "Fe": 0.16, "Al": 0.15, "Ca": 0.13, "Mg": 0.08, "Na": 0.035, "K": 0.015}
TEMPERATURE = 9000.0
ELECTRON_DENSITY = 5e22
LENGTH = 1e-3
WAVELENGTHS = (200.0, 900.0)  # nm: the range of the output grid
# ChemCam's three detectors (UV, VIO, VISNIR), nm: it records nothing between and beyond them.
CHEMCAM_DETECTORS = ((240.1, 342.2), (382.1, 469.3), (474.0, 906.5))


def make_instruments():
    """(name, instrument, its FWHM in nm at a wavelength in nm) of the four
    instruments: a Voigt of Gaussian FWHM 2 sqrt(2 ln 2) sigma and Lorentzian
    FWHM 2 gamma, the sloping FWHM, ChemCam's FWHM of the detector (the
    detectors' gaps split at their middles), Aryelle's Gaussian."""
    generic_fwhm = voigt_fwhm(2.0 * math.sqrt(2.0 * math.log(2.0)) * 0.03, 2.0 * 0.005)
    return [
        ("GenericSpectrometer", cv.GenericSpectrometer(0.03, 0.005), lambda wl: generic_fwhm),
        (
            "SlopingSpectrometer",
            cv.SlopingSpectrometer(fwhm_slope=1.5e-4, fwhm_intercept=7.8e-3),
            lambda wl: 1.5e-4 * wl + 7.8e-3,
        ),
        ("ChemCam", cv.ChemCam(), lambda wl: 0.15 if wl < 362.0 else 0.20 if wl < 471.6 else 0.61),
        ("Aryelle", cv.Aryelle(), lambda wl: 2.0 * math.sqrt(2.0 * math.log(2.0)) * (6.3984e-5 * wl + 0.0033232)),
    ]


def voigt_fwhm(gaussian, lorentzian):
    """FWHM of a Voigt profile from the FWHMs of its parts (Olivero & Longbothum, to 0.02 %)."""
    return 0.5346 * lorentzian + math.sqrt(0.2166 * lorentzian**2 + gaussian**2)


def fine_grid_size(name, instrument, model, grid):
    """Points on which the model's irradiance is evaluated for this instrument."""
    if name == "GenericSpectrometer":
        return model.build_fine_wavelength_grid(grid).size
    if name == "Aryelle":
        # The fine grid's span in steps of at most sigma / 8 at the first wavelength.
        step = min(grid[1] - grid[0], model.get_fine_grid_spacing(grid), (6.3984e-5 * grid[0] + 0.0033232) / 8)
        return max(math.ceil((grid[-1] - grid[0]) / step), 1) + 1
    if name == "ChemCam":
        total = 0
        for lo, hi in CHEMCAM_DETECTORS:
            sub = grid[(grid >= lo) & (grid <= hi)]
            if sub.size >= 2:
                total += model.build_fine_wavelength_grid(sub).size
        return total
    # Sloping: a grid uniform in u = ln(a lambda + b) / a whose wavelength step,
    # (a lambda + b) du, is at most the fine grid's where the width is largest.
    a, b = (w / 2.3548200450309493 for w in (instrument.fwhm_slope, instrument.fwhm_intercept))
    step = min(grid[1] - grid[0], model.get_fine_grid_spacing(grid))
    widths = (a * grid[0] + b, a * grid[-1] + b)
    span = abs(math.log(widths[1] / widths[0]) / a)
    return max(math.ceil(span * max(widths) / step), 1) + 1


def strongest_peaks(wavelengths, values, count=5):
    """Wavelengths of the highest local maxima, strongest first."""
    inner = (values[1:-1] > values[:-2]) & (values[1:-1] >= values[2:])
    idx = np.nonzero(inner)[0] + 1
    idx = idx[np.argsort(values[idx])[::-1][:count]]
    return [(float(wavelengths[i]), float(values[i])) for i in idx]


def peaks_to_label(wavelengths, values, count=8, stretches=7, floor=0.02):
    """The peaks a figure labels: the `count` strongest, and the strongest of
    each of `stretches` equal parts of the range where that reaches `floor`
    of the highest value (so that the weaker parts of the spectrum get their
    lines named too).  (wavelength, value) pairs, strongest first."""
    chosen = strongest_peaks(wavelengths, values, count)
    edges = np.linspace(wavelengths[0], wavelengths[-1], stretches + 1)
    for lo, hi in zip(edges[:-1], edges[1:]):
        inside = (wavelengths >= lo) & (wavelengths <= hi)
        for peak in strongest_peaks(wavelengths[inside], values[inside], 1):
            if peak[1] >= floor * values.max() and peak not in chosen:
                chosen.append(peak)
    return sorted(chosen, key=lambda peak: -peak[1])


def line_behind(peak, lines, resolution):
    """The line (ion, wavelength) that gives most of the peak at `peak` (nm), or None.

    Each line of `lines` (get_lines: ion, wavelength, strength, FWHM, ...) is
    taken as a Gaussian of its FWHM combined with the instrument's
    `resolution` (FWHM in nm): its height at the peak is its strength / width
    times exp(-4 ln 2 (offset / width)^2).  Lines more than two widths away
    do not count."""
    best, found = 0.0, None
    for ion, wl, strength, fwhm, _ in lines:
        width = math.hypot(fwhm, resolution)
        offset = (wl - peak) / width
        if abs(offset) > 2.0:
            continue
        height = strength / width * math.exp(-4.0 * math.log(2.0) * offset**2)
        if height > best:
            best, found = height, (ion, wl)
    return found


def describe_peaks(peaks, lines, fwhm):
    """'393.48 Ca II 393.478, ...': each peak (nm) with the ion and wavelength of its line."""
    out = []
    for wl, _ in peaks:
        line = line_behind(wl, lines, fwhm(wl))
        out.append(f"{wl:.2f} {f'{line[0]} {line[1]:.3f}' if line else '(no line)'}")
    return ", ".join(out)


def write_csv(path, grid, spectra):
    names = list(spectra)
    table = np.column_stack([grid] + [spectra[n] for n in names])
    np.savetxt(path, table, delimiter=",", fmt="%.10g", header="wavelength_nm," + ",".join(names), comments="")


def label_peaks(ax, grid, y, labels, fontsize=7):
    """Writes each label (wavelength, peak value, text) above its peak, the
    strongest peak's first: a label rises above the curve under it and above
    the labels already written that it would overlap, with a leader line down
    to its peak where it had to rise.  Returns the top of the highest label
    (display units)."""
    fig = ax.figure
    renderer = fig.canvas.get_renderer()
    placed = []  # window extents of the labels written so far
    for wl, value, text in sorted(labels, key=lambda label: -label[1]):
        y_peak = ax.transData.transform((wl, value))[1]
        probe = ax.text(wl, value, text, ha="center", va="bottom", fontsize=fontsize)
        box = probe.get_window_extent(renderer)
        probe.remove()
        # The curve under the label: its highest point within the label's width.
        lo, hi = ax.transData.inverted().transform([(box.x0 - 2.0, 0.0), (box.x1 + 2.0, 0.0)])[:, 0]
        under = y[(grid >= lo) & (grid <= hi)]
        curve = ax.transData.transform((wl, float(under.max()) if under.size else value))[1]
        bottom = max(y_peak, curve) + 3.0
        moved = True
        while moved:  # above every label it would overlap
            moved = False
            for other in placed:
                beside = box.x1 + 4.0 <= other.x0 or box.x0 >= other.x1 + 4.0  # 4 px apart at least
                if not beside and bottom < other.y1 and bottom + box.height > other.y0:
                    bottom, moved = other.y1 + 1.0, True
        rise = bottom - y_peak
        note = ax.annotate(
            text,
            (wl, value),
            xytext=(0.0, rise * 72.0 / fig.dpi),
            textcoords="offset points",
            ha="center",
            va="bottom",
            fontsize=fontsize,
            annotation_clip=False,
            arrowprops={"arrowstyle": "-", "lw": 0.4, "color": "0.5", "shrinkA": 0, "shrinkB": 1}
            if rise > 6.0
            else None,
        )
        placed.append(note.get_window_extent(renderer))
    return max((b.y1 for b in placed), default=0.0)


def recorded(name, grid):
    """Where the instrument `name` records the spectrum: True everywhere but
    outside ChemCam's detectors."""
    if name != "ChemCam":
        return np.ones(grid.size, dtype=bool)
    return np.any([(grid >= lo) & (grid <= hi) for lo, hi in CHEMCAM_DETECTORS], axis=0)


def own_peak(grid, values, line, resolution):
    """The highest local maximum of `values` within half the instrument's FWHM
    `resolution` (and a grid step) of the wavelength `line`, as (wavelength,
    value), or None where there is none."""
    reach = 0.5 * resolution + (grid[1] - grid[0])
    inside = np.flatnonzero(np.abs(grid[1:-1] - line) <= reach) + 1
    peaks = [i for i in inside if values[i] > values[i - 1] and values[i] >= values[i + 1]]
    if not peaks:
        return None
    i = max(peaks, key=lambda j: values[j])
    return float(grid[i]), float(values[i])


def figure_labels(grid, spectra, lines, resolutions):
    """{panel: [(peak wavelength, peak value, ion, line wavelength)]}: the
    same lines in every panel.  The lines behind the peaks that peaks_to_label
    picks in any panel, each labelled in every panel where it makes a peak of
    its own (a local maximum within half the instrument's FWHM of the line,
    whose line_behind is this line) on a recorded part of the range."""
    chosen = {}  # the lines to label, in the order first found
    for name, y in spectra.items():
        for wl, _ in peaks_to_label(grid, y):
            line = line_behind(wl, lines, resolutions[name](wl))
            if line is not None:
                chosen.setdefault(line)
    labels = {}
    for name, y in spectra.items():
        on = recorded(name, grid)
        labels[name] = []
        for ion, wavelength in chosen:
            peak = own_peak(grid, np.where(on, y, 0.0), wavelength, resolutions[name](wavelength))
            if peak is not None and line_behind(peak[0], lines, resolutions[name](peak[0])) == (ion, wavelength):
                labels[name].append((*peak, ion, wavelength))
    return labels


def plasma_state():
    """The demo plasma in one line: temperature, electron density, length and mass ratios."""
    ratios = ", ".join(f"{symbol} {ratio:g}" for symbol, ratio in ELEMENT_RATIOS.items())
    mantissa, exponent = f"{ELECTRON_DENSITY:e}".split("e")
    density = f"{float(mantissa):g}$\\times$10$^{{{int(exponent)}}}$"
    return (
        f"LTE plasma: T = {TEMPERATURE:g} K, n$_e$ = {density} m$^{{-3}}$, length {LENGTH * 1e3:g} mm; "
        f"mass ratios {ratios}"
    )


def write_png(path, grid, spectra, lines, resolutions):
    """One panel per instrument: radiance over wavelength, the plasma state in
    the title, the lines of figure_labels labelled with their ion and vacuum
    wavelength, and ChemCam's detector gaps shaded instead of drawn as 0."""
    import matplotlib

    matplotlib.use("Agg")  # files only, no display
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(
        len(spectra), 1, figsize=(11, 2.4 * len(spectra)), sharex=True, layout="constrained", squeeze=False
    )
    fig.suptitle(plasma_state(), fontsize=9)
    axes = axes[:, 0]
    panels = []
    for ax, (name, y) in zip(axes, spectra.items()):
        # The power of ten goes into the axis label (no offset text above the panel).
        power = int(np.floor(np.log10(y.max()))) if y.max() > 0 else 0
        y = y / 10.0**power
        on = recorded(name, grid)
        ax.plot(grid, np.where(on, y, np.nan), lw=0.6, color="tab:blue")
        title = name
        if not on.all():
            edges = np.flatnonzero(np.diff(np.concatenate([[1], on.astype(int), [1]])))
            for lo, hi in zip(edges[::2], edges[1::2]):  # the stretches not recorded
                ax.axvspan(grid[lo], grid[min(hi, grid.size - 1)], color="0.85", lw=0)
            title += " (grey: outside its detectors)"
        ax.set_ylim(0.0, 1.5 * (float(y.max()) or 1.0))
        ax.set_title(title, loc="left", fontsize=9)
        ax.set_ylabel(f"radiance\n(10$^{{{power}}}$ W m$^{{-3}}$ sr$^{{-1}}$)", fontsize=8)
        ax.grid(alpha=0.3, lw=0.5)
        panels.append((ax, name, y, power))
    axes[-1].set_xlim(grid[0], grid[-1])
    axes[-1].set_xlabel("vacuum wavelength (nm)")
    fig.canvas.draw()  # the final layout, before the labels are placed in it
    every = figure_labels(grid, spectra, lines, resolutions)
    for ax, name, y, power in panels:
        labels = [(wl, value / 10.0**power, f"{ion} {line:.2f}") for wl, value, ion, line in every[name]]
        top, frame = label_peaks(ax, grid, y, labels), ax.get_window_extent()
        for _ in range(5):  # room for the highest label inside the panel: a higher y limit, the labels anew
            if top <= frame.y1:
                break
            ax.set_ylim(0.0, ax.get_ylim()[1] * (1.02 * top - frame.y0) / (frame.y1 - frame.y0))
            for note in list(ax.texts):
                note.remove()
            top = label_peaks(ax, grid, y, labels)
    # A palette of 32 colours: the figure has few, and the file is a quarter of the size.
    from PIL import Image  # Matplotlib's own dependency

    buffer = io.BytesIO()
    fig.savefig(buffer, dpi=110)
    plt.close(fig)
    Image.open(buffer).convert("RGB").quantize(colors=32).save(path, optimize=True)


# --- fit --------------------------------------------------------------------
FIT_POINTS = 35001  # 0.02 nm, about four pixels per FWHM of the instrument
FIT_START = {"temperature": 8000.0, "electron_density": 4e22}
FIXED_ELEMENT = "Fe"  # its ratio stays at the start value: only the proportions matter


def set_log_parameters(model, names, x):
    """Sets the parameters `names` of `model` to exp(x)."""
    for name, value in zip(names, np.exp(x)):
        model.set_parameter(name, float(value))


def normalised_residual(y, e):
    """y / max(0, max y) - e: the residual of compute_loss's MaxNorm, the
    simulated spectrum divided by its largest value (by 1 when that is not > 0)."""
    top = max(0.0, float(y.max()))
    return y / (top if top > 0.0 else 1.0) - e


def normalised_jacobian(y, jac):
    """d(y / y[k]) / dp = (J - (y / y[k]) J[k]) / y[k], k the first pixel of the
    maximum (held there, as the derivatives hold every choice of the
    computation): the quotient rule on the rows of get_jacobian."""
    k = int(np.argmax(y))
    return (jac - np.outer(y / y[k], jac[k])) / y[k]


def fit_maxnorm(grid, instrument, start, measured, free):
    """Fits the parameters `free` of the model `start` to the spectrum `measured`.

    Minimises what compute_loss computes for an L2Loss experiment under
    MaxNorm, the sum over the pixels of (y / max y - y_meas / max y_meas)^2,
    with scipy.optimize.least_squares on that residual and its exact Jacobian
    (get_jacobian through the quotient rule of the normalisation), in the
    logarithms of the parameters.  Returns the solver's result and the
    experiment, its model at the fitted values.
    """
    from scipy.optimize import least_squares

    experiment = cv.Experiment(cv.L2Loss, start, instrument, cv.Spectrum(grid, measured))
    model = experiment.plasma_model  # the experiment's own copy: the fit changes it
    columns = [model.get_parameter_names().index(name) for name in free]
    e = measured / max(0.0, float(measured.max()))

    def residual(x):
        set_log_parameters(model, free, x)
        return normalised_residual(instrument.calculate_spectrum(grid, model), e)

    def jacobian(x):
        set_log_parameters(model, free, x)
        y = instrument.calculate_spectrum(grid, model)
        return normalised_jacobian(y, cv.get_jacobian(experiment)[:, columns]) * np.exp(x)  # d r / d log(p)

    fit = least_squares(residual, np.log([model.get_parameter(name) for name in free]), jac=jacobian)
    set_log_parameters(model, free, fit.x)
    return fit, experiment


def fit_demo(model_truth, seed=3):
    """Fit T, ne and the element ratios of a noisy simulated measurement.

    The measurement is the GenericSpectrometer spectrum of the true model plus
    Gaussian noise of 0.5 % of its maximum.  The fit (fit_maxnorm) works on the
    logarithms of T, of ne and of the ratios of every element but
    FIXED_ELEMENT, whose ratio stays at its start value (the normalised
    spectrum depends only on the proportions); the plasma length stays fixed.
    Prints start, fitted and true values and how far each fitted value is off,
    in percent of the true one.  Returns the fitted values (the ratios as proportions
    summing to 1) and the solver's result.
    """
    grid = np.linspace(*WAVELENGTHS, FIT_POINTS)
    instrument = cv.GenericSpectrometer(0.03, 0.005)
    clean = instrument.calculate_spectrum(grid, model_truth)
    rng = np.random.default_rng(seed)
    measured = clean + rng.normal(0.0, 0.005 * clean.max(), clean.size)
    symbols = sorted(ELEMENT_RATIOS)
    share = 1.0 / len(symbols)
    start = cv.LTEModel(dict.fromkeys(symbols, share), FIT_START["temperature"], FIT_START["electron_density"], LENGTH)
    free = ["temperature", "electron_density"] + [s for s in symbols if s != FIXED_ELEMENT]
    loss_start = cv.compute_loss(cv.Experiment(cv.L2Loss, start, instrument, cv.Spectrum(grid, measured)))
    t0 = time.perf_counter()
    fit, experiment = fit_maxnorm(grid, instrument, start, measured, free)
    elapsed = time.perf_counter() - t0
    model = experiment.plasma_model
    loss_fitted = cv.compute_loss(experiment)
    # What the noise leaves at the true values.
    loss_true = cv.compute_loss(cv.Experiment(cv.L2Loss, model_truth, instrument, experiment.true_spectrum))
    ratios = np.array([model.get_parameter(s) for s in symbols])
    fitted = {
        "temperature": model.get_parameter("temperature"),
        "electron_density": model.get_parameter("electron_density"),
    }
    fitted.update(zip(symbols, ratios / ratios.sum()))
    truth_total = sum(ELEMENT_RATIOS.values())
    true = {"temperature": TEMPERATURE, "electron_density": ELECTRON_DENSITY}
    true.update((sym, ELEMENT_RATIOS[sym] / truth_total) for sym in symbols)
    off = {name: 100.0 * (fitted[name] / true[name] - 1.0) for name in true}
    print(f"\nfit: GenericSpectrometer, {grid.size} points, scipy.optimize.least_squares, {elapsed:.2f} s")
    print("  minimises compute_loss (L2Loss after MaxNorm): sum of (y / max y - y_meas / max y_meas)^2")
    print(f"  exact Jacobian from get_jacobian; fits log T, log n_e and the log ratios with {FIXED_ELEMENT}'s fixed")
    print(f"  {'parameter':18s}{'start':>12s}{'fitted':>12s}{'true':>12s}{'off (%)':>10s}")
    print(
        f"  {'temperature (K)':18s}{FIT_START['temperature']:12.1f}{fitted['temperature']:12.1f}"
        f"{TEMPERATURE:12.1f}{off['temperature']:+10.2f}"
    )
    print(
        f"  {'n_e (m^-3)':18s}{FIT_START['electron_density']:12.4g}{fitted['electron_density']:12.4g}"
        f"{ELECTRON_DENSITY:12.4g}{off['electron_density']:+10.2f}"
    )
    for sym in symbols:
        print(f"  {'ratio ' + sym:18s}{share:12.4f}{fitted[sym]:12.4f}{true[sym]:12.4f}{off[sym]:+10.2f}")
    print(f"  compute_loss: start {loss_start:.6g}, fitted {loss_fitted:.6g}, at the true values {loss_true:.6g}")
    print(
        f"  least_squares: {fit.nfev} function and {fit.njev} Jacobian evaluations, status {fit.status}: {fit.message}"
    )
    return fitted, fit


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--db", default=os.path.join(HERE, "database"), help="database directory")
    ap.add_argument("--out", default=os.path.join(HERE, "out"), help="output directory")
    ap.add_argument("--points", type=int, default=35001, help="points of the output grid (200-900 nm)")
    ap.add_argument("--no-fit", action="store_true", help="skip the fit")
    args = ap.parse_args(argv)

    cv.set_database_path(args.db)
    cv.load_databases(1)
    model = cv.LTEModel(ELEMENT_RATIOS, TEMPERATURE, ELECTRON_DENSITY, LENGTH)
    grid = np.linspace(*WAVELENGTHS, args.points)
    print(f"\nLTEModel {ELEMENT_RATIOS}, T = {TEMPERATURE:g} K, ne = {ELECTRON_DENSITY:g} m^-3, L = {LENGTH:g} m")
    print(f"output grid: {grid.size} points, {grid[0]:g}-{grid[-1]:g} nm, step {grid[1] - grid[0]:.4g} nm\n")

    lines = model.get_lines(grid)
    spectra = {}
    total = 0.0
    resolutions = {}
    for name, instrument, fwhm in make_instruments():
        resolutions[name] = fwhm
        t0 = time.perf_counter()
        y = instrument.calculate_spectrum(grid, model)
        dt = time.perf_counter() - t0
        total += dt
        spectra[name] = y
        peaks = describe_peaks(strongest_peaks(grid, y), lines, fwhm)
        fine = fine_grid_size(name, instrument, model, grid)
        print(f"{name:20s} grid {grid.size:6d}  fine grid {fine:8d}  time {dt * 1e3:8.1f} ms")
        print(f"{'':20s} strongest peaks (nm): {peaks}")

    os.makedirs(args.out, exist_ok=True)
    csv_path = os.path.join(args.out, "demo_spectra.csv")
    png_path = os.path.join(args.out, "demo_spectra.png")
    write_csv(csv_path, grid, spectra)
    write_png(png_path, grid, spectra, lines, resolutions)
    print(f"\nsimulation time, all four instruments: {total:.2f} s")
    print(f"wrote {csv_path}")
    print(f"wrote {png_path}")
    if not args.no_fit:
        fit_demo(model)
    return 0


if __name__ == "__main__":
    sys.exit(main())
