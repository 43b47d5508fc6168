#!/usr/bin/env python3
"""Simulate a LIBS spectrum with each of the four instruments from the demo database, then fit it.

    python3 demo/run_demo.py [--db DIR] [--out DIR] [--points N]

Loads the shipped demo database (demo/database), builds an LTEModel of five
elements, simulates its spectrum on a 200-900 nm grid with GenericSpectrometer,
SlopingSpectrometer, ChemCam and Aryelle, prints a short summary per instrument
(grid size, fine-grid size, strongest peaks with the line behind each, time
taken) and writes the spectra
to OUT/demo_spectra.csv and a figure to OUT/demo_spectra.png (matplotlib: one
panel per instrument, the strongest peaks labelled with their ions).  Then it fits
temperature, electron density and element ratios to a noisy simulated
measurement with scipy.optimize.least_squares on the exact Jacobian of the
normalised residual (from get_jacobian), and prints the solver's evaluation
counts and the loss before and after.
"""

import argparse
import os
import sys
import time

import numpy as np

import _corvane as cv

HERE = os.path.dirname(os.path.abspath(__file__))

# Mass ratios of an iron-rich mixture; temperature K, electron density m^-3, length m.
# The plasma is optically thin: with this short length and these ratios no line
# of the demo database reaches an optical depth of 1 at its centre, so every
# peak shows its own line's emission.  (At 1 mm the strong lines saturate to
# the Planck curve and the highest "peaks" are points on flat tops near its
# maximum.)
ELEMENT_RATIOS = {"Fe": 0.6, "Al": 0.25, "Ca": 0.05, "Mg": 0.05, "Na": 0.05}
TEMPERATURE = 10000.0
ELECTRON_DENSITY = 1e23
LENGTH = 1e-6


def make_instruments():
    return [
        ("GenericSpectrometer", cv.GenericSpectrometer(0.03, 0.005)),
        ("SlopingSpectrometer", cv.SlopingSpectrometer(fwhm_slope=1.5e-4, fwhm_intercept=7.8e-3)),
        ("ChemCam", cv.ChemCam()),
        ("Aryelle", cv.Aryelle()),
    ]


def fine_grid_size(name, model, grid):
    """Points on which the model's irradiance is evaluated for this instrument."""
    if name == "GenericSpectrometer":
        return model.build_fine_wavelength_grid(grid).size
    if name == "ChemCam":
        total = 0
        for lo, hi in ((240.1, 342.2), (382.1, 469.3), (474.0, 906.5)):
            sub = grid[(grid >= lo) & (grid <= hi)]
            if sub.size >= 2:
                total += model.build_fine_wavelength_grid(sub).size
        return total
    return grid.size  # Sloping: the u grid; Aryelle: the output grid itself


def strongest_peaks(wavelengths, values, count=5):
    """Wavelengths of the highest local maxima, strongest first."""
    inner = (values[1:-1] > values[:-2]) & (values[1:-1] >= values[2:])
    idx = np.nonzero(inner)[0] + 1
    idx = idx[np.argsort(values[idx])[::-1][:count]]
    return [(float(wavelengths[i]), float(values[i])) for i in idx]


def line_behind(peak, lines, window=0.3):
    """The line (ion, wavelength) with the highest peak emission (strength / FWHM)
    within `window` nm of a peak, or None."""
    near = [(strength / fwhm, ion, wl) for ion, wl, strength, fwhm, _ in lines if abs(wl - peak) <= window]
    if not near:
        return None
    _, ion, wl = max(near)
    return ion, wl


def describe_peaks(peaks, lines):
    """'516.63 Na II, 621.05 Al II, ...': each peak with the ion of its line."""
    out = []
    for wl, _ in peaks:
        line = line_behind(wl, lines)
        out.append(f"{wl:.2f} {line[0] if line else '(no line)'}")
    return ", ".join(out)


def write_csv(path, grid, spectra):
    names = list(spectra)
    table = np.column_stack([grid] + [spectra[n] for n in names])
    np.savetxt(path, table, delimiter=",", fmt="%.10g", header="wavelength_nm," + ",".join(names), comments="")


def write_png(path, grid, spectra, lines, labelled=6):
    """One panel per instrument: radiance over wavelength, the strongest peaks
    labelled with the ion and wavelength of their line."""
    import matplotlib

    matplotlib.use("Agg")  # files only, no display
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(len(spectra), 1, figsize=(11, 2.4 * len(spectra)), sharex=True, layout="constrained")
    span = grid[-1] - grid[0]
    for ax, (name, y) in zip(axes, spectra.items()):
        # The power of ten goes into the axis label (no offset text above the panel).
        power = int(np.floor(np.log10(y.max()))) if y.max() > 0 else 0
        y = y / 10.0**power
        ax.plot(grid, y, lw=0.6, color="tab:blue")
        peaks = sorted(strongest_peaks(grid, y, labelled))
        # Labels of neighbouring peaks climb a row so that they do not overlap.
        row, last = 0, None
        for wl, value in peaks:
            line = line_behind(wl, lines)
            if line is None:
                continue
            row = row + 1 if last is not None and wl - last < 0.06 * span else 0
            last = wl
            ax.annotate(
                f"{line[0]} {line[1]:.1f}",
                (wl, value),
                xytext=(0, 3 + 10 * row),
                textcoords="offset points",
                ha="center",
                va="bottom",
                fontsize=7,
                arrowprops={"arrowstyle": "-", "lw": 0.4, "color": "0.5"} if row else None,
            )
        ax.set_ylim(0.0, 1.45 * (float(y.max()) or 1.0))
        ax.set_title(name, loc="left", fontsize=9)
        ax.set_ylabel(f"radiance\n(10$^{{{power}}}$ W m$^{{-3}}$ sr$^{{-1}}$)", fontsize=8)
        ax.grid(alpha=0.3, lw=0.5)
    axes[-1].set_xlim(grid[0], grid[-1])
    axes[-1].set_xlabel("vacuum wavelength (nm)")
    fig.savefig(path, dpi=110)
    plt.close(fig)


# --- fit --------------------------------------------------------------------
FIT_POINTS = 7001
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
    0.5 % Gaussian noise.  The fit (fit_maxnorm) works on the logarithms of T,
    of ne and of the ratios of every element but FIXED_ELEMENT, whose ratio
    stays at its start value (the normalised spectrum depends only on the
    proportions); the plasma length stays fixed.  Returns the fitted values
    (the ratios as proportions summing to 1) and the solver's result.
    """
    grid = np.linspace(200.0, 900.0, FIT_POINTS)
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
    print(f"\nfit: GenericSpectrometer, {grid.size} points, scipy.optimize.least_squares, {elapsed:.2f} s")
    print("  minimises compute_loss (L2Loss after MaxNorm): sum of (y / max y - y_meas / max y_meas)^2")
    print(f"  exact Jacobian from get_jacobian; fits log T, log n_e and the log ratios with {FIXED_ELEMENT}'s fixed")
    print(f"  {'parameter':18s}{'start':>12s}{'fitted':>12s}{'true':>12s}")
    print(f"  {'temperature (K)':18s}{FIT_START['temperature']:12.1f}{fitted['temperature']:12.1f}{TEMPERATURE:12.1f}")
    print(
        f"  {'n_e (m^-3)':18s}{FIT_START['electron_density']:12.4g}"
        f"{fitted['electron_density']:12.4g}{ELECTRON_DENSITY:12.4g}"
    )
    for sym in symbols:
        print(f"  {'ratio ' + sym:18s}{share:12.4f}{fitted[sym]:12.4f}{ELEMENT_RATIOS[sym] / truth_total:12.4f}")
    print(f"  compute_loss: start {loss_start:.6g}, fitted {loss_fitted:.6g}, at the true values {loss_true:.6g}")
    print(
        f"  least_squares: {fit.nfev} function and {fit.njev} Jacobian evaluations, status {fit.status}: {fit.message}"
    )
    return fitted, fit


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--db", default=os.path.join(HERE, "database"), help="database directory")
    ap.add_argument("--out", default=os.path.join(HERE, "out"), help="output directory")
    ap.add_argument("--points", type=int, default=35001, help="points of the 200-900 nm grid")
    ap.add_argument("--no-fit", action="store_true", help="skip the fit")
    args = ap.parse_args(argv)

    cv.set_database_path(args.db)
    cv.load_databases(1)
    model = cv.LTEModel(ELEMENT_RATIOS, TEMPERATURE, ELECTRON_DENSITY, LENGTH)
    grid = np.linspace(200.0, 900.0, args.points)
    print(f"\nLTEModel {ELEMENT_RATIOS}, T = {TEMPERATURE:g} K, ne = {ELECTRON_DENSITY:g} m^-3, L = {LENGTH:g} m")
    print(f"output grid: {grid.size} points, {grid[0]:g}-{grid[-1]:g} nm, step {grid[1] - grid[0]:.4g} nm\n")

    lines = model.get_lines(grid)
    spectra = {}
    total = 0.0
    for name, instrument in make_instruments():
        t0 = time.perf_counter()
        y = instrument.calculate_spectrum(grid, model)
        dt = time.perf_counter() - t0
        total += dt
        spectra[name] = y
        peaks = describe_peaks(strongest_peaks(grid, y), lines)
        print(
            f"{name:20s} grid {grid.size:6d}  fine grid {fine_grid_size(name, model, grid):8d}  time {dt * 1e3:8.1f} ms"
        )
        print(f"{'':20s} strongest peaks (nm): {peaks}")

    os.makedirs(args.out, exist_ok=True)
    csv_path = os.path.join(args.out, "demo_spectra.csv")
    png_path = os.path.join(args.out, "demo_spectra.png")
    write_csv(csv_path, grid, spectra)
    write_png(png_path, grid, spectra, lines)
    print(f"\nsimulation time, all four instruments: {total:.2f} s")
    print(f"wrote {csv_path}")
    print(f"wrote {png_path}")
    if not args.no_fit:
        fit_demo(model)
    return 0


if __name__ == "__main__":
    sys.exit(main())
