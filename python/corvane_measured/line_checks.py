"""A line's checks of density and temperature: its Doppler and Stark widths (`doppler_sigma`, `stark_fwhm`), its
row of the database (`database_line`), its optical depth (`optical_depth`), the counts in it (`photons`,
`counted`), and the temperature from an ion's line and a neutral's (`saha_boltzmann_temperature`)."""

import csv
import os
import reprlib
import warnings

import numpy as np
from scipy.optimize import brentq

import _corvane as cv

from .axis import air_to_vacuum
from .checks import _finite, _together, _voigt_fwhm, floats, whole
from .fitting import BOUNDS
from .instrument import voigt_lines


def _row(function, name, row, columns):
    """The numbers in `columns` ({column: what it holds}) of `row` (a row of the line file), finite and above 0 but
    for energies (eV); else a ValueError in `function`'s words naming `name`, the column and what it holds."""
    values = []
    for column, what in columns.items():
        least = -np.inf if column.endswith("(eV)") else 0.0
        need = f"{what}, a number{' above 0' if least == 0.0 else ''}: {name} is a row of the line file, as "
        need += "csv.DictReader reads it (database_line's first result)"
        try:
            cell = row[column]
        except (KeyError, TypeError, IndexError):
            raise ValueError(f"{function}: {name} has no column {column!r} ({reprlib.repr(row)}): {need}") from None
        try:
            value = float(cell)
        except (TypeError, ValueError):
            value = np.nan
        if not (least < value < np.inf):  # NaN too
            raise ValueError(f"{function}: {name}[{column!r}] is {cell!r}: {need}")
        values.append(np.float64(value))  # NumPy's: an overflow is inf, and refused by name, not Python's error
    return values


def _stage(function, name, row):
    """The element and stage (sp_num) of `row`; else a ValueError in `function`'s words naming `name`, the column."""
    need = f"{name} is a row of the line file, as csv.DictReader reads it (database_line's first result)"
    try:
        element, cell = row["element"], row["sp_num"]
    except (KeyError, TypeError, IndexError):
        raise ValueError(
            f"{function}: {name} has no column 'element' or 'sp_num' ({reprlib.repr(row)}): the line's element and "
            f"stage (1: neutral): {need}"
        ) from None
    try:
        stage = whole(float(cell))
    except (TypeError, ValueError):
        stage = None
    if stage is None:
        raise ValueError(f"{function}: {name}['sp_num'] is {cell!r}: the line's stage, 1 or more (1: neutral): {need}")
    return element, stage


def doppler_sigma(nm, mass, temperature=1e4):
    """The Gaussian standard deviation of the Doppler profile of a line: nm sqrt(k T / m) / c.

    Parameters
    ----------
    nm : float or array_like of float
        The line's wavelength (nm), finite, above 0.
    mass : float or array_like of float
        The emitter's mass (u, atomic mass units), finite, above 0.
    temperature : float or array_like of float, optional
        Its temperature (K), finite, above 0. Default 1e4. The three broadcast together.

    Returns
    -------
    float or ndarray of float
        sigma (nm): a number for numbers, an array for an array or a list.

    Raises
    ------
    ValueError
        An argument not finite and above 0 (the first such named, with its index); a mass below 1 u (kg named);
        shapes that do not broadcast; a sigma beyond the largest float.

    Assumptions
    -----------
    - mass in u (or g/mol): checked (refused below 1 u; in 0 of 1,000 right draws of elements' masses).
    - nm in nm and temperature in K: checked only as finite and above 0; expect 0.5 to 20 pm for a line of 200 to
      900 nm at 1e4 K.
    - The emitters' velocities a gas's at one temperature: not checked (a small part of a laser plasma's widths).
    """
    nm = floats("doppler_sigma", "nm", nm, "a line's wavelength in nm, finite, above 0", above=0.0)
    mass = _mass("doppler_sigma", "mass", mass, "the emitter's mass in u (atomic mass units), finite, above 0")
    need = "the temperature in K, finite, above 0"
    temperature = floats("doppler_sigma", "temperature", temperature, need, above=0.0)
    nm, mass, temperature = _together("doppler_sigma", nm=nm, mass=mass, temperature=temperature)
    with np.errstate(over="ignore", divide="ignore", invalid="ignore"):  # refused below, by name
        sigma = _doppler_sigma(nm, mass, temperature)
    return _finite("doppler_sigma", sigma, {"nm": nm, "mass": mass, "temperature": temperature}, "a Doppler sigma")


def _doppler_sigma(nm, mass, temperature):
    """doppler_sigma's formula, on inputs it has checked."""
    return nm * np.sqrt(1.380649e-23 * temperature / (mass * 1.66053907e-27)) / 299792458.0


def stark_fwhm(nm, line, mass, instrument, reference_mass=55.845):
    """The Stark FWHM of a line: how much wider its fitted Voigt profile is than the instrument's, over how fast a
    Voigt FWHM grows with its Lorentzian FWHM.

    Parameters
    ----------
    nm : float
        The line's wavelength (nm), finite, above 0.
    line : (float, float)
        The line's fitted Voigt widths (sigma, gamma) in nm, finite, 0 or more: `voigt_lines`' first two results.
    mass : float
        The emitter's mass (u), finite, above 0.
    instrument : (float, float)
        The instrument's widths (sigma, gamma) in nm, finite, 0 or more, fitted to a line of `reference_mass` nearby.
    reference_mass : float, optional
        The mass (u) of the emitter of the instrument's line, finite, above 0. Default 55.845 (Fe).

    Returns
    -------
    float
        The Stark FWHM (nm). Below 0 where the line is narrower than the instrument.

    Raises
    ------
    ValueError
        An argument not a number (a pair for line and instrument), not finite, a width below 0, a wavelength of 0
        or below, or a mass below 1 u (kg named); an instrument narrower than its own line's Doppler width, or of
        no width; a Stark FWHM beyond the largest float.

    Assumptions
    -----------
    - mass and reference_mass in u: checked (refused below 1 u; in 0 of 1,000 right draws of elements' masses).
    - Widths (sigma, gamma) in nm: checked only as finite and 0 or more; take both pairs from `voigt_lines` on one axis.
    - The instrument's pair fitted to a line of `reference_mass` near nm, in the same spectrum, of negligible Stark
      width: refused only where narrower than that line's Doppler width; take lines `isolated` keeps.
    - One line, alone and optically thin: not checked here (`voigt_lines` flags a second peak; compare
      `optical_depth` with a line of the same upper level).
    - A Stark width above the spread of the instrument's widths among lines: not checked; below 0 or within that
      spread, a result is a limit (the guide's section 9).
    - The widths add as a Voigt profile's do (Lorentzian ones summed, Gaussian ones in quadrature): not checked.

    See Also
    --------
    voigt_fwhm, doppler_sigma

    Notes
    -----
    The instrument's Gaussian part, with the line's own Doppler width (at 1e4 K) for the reference line's: sqrt(sigma^2
    + D(mass)^2 - D(reference_mass)^2). The growth of the FWHM per nm of Lorentzian FWHM, the derivative of Olivero and
    Longbothum's formula at the instrument: 0.5346 + 0.2166 f_L / sqrt(0.2166 f_L^2 + f_G^2).
    """
    pair = "(sigma, gamma) in nm, finite, 0 or more: the first two of what voigt_lines returns"
    nm = floats("stark_fwhm", "nm", nm, "the line's wavelength in nm, one number, finite, above 0", [()], 0.0)[()]
    line = floats("stark_fwhm", "line", line, f"the line's fitted widths {pair}", [(2,)], least=0.0)
    need = "the emitter's mass in u, one number, finite, above 0"
    mass = _mass("stark_fwhm", "mass", mass, need, [()])[()]  # NumPy's float: 1 / 0 is inf
    need = f"the instrument's widths {pair}, fitted to a line of reference_mass nearby"
    (s, g) = floats("stark_fwhm", "instrument", instrument, need, [(2,)], least=0.0)
    need = "the mass in u of the instrument line's emitter, one number, finite, above 0"
    reference_mass = _mass("stark_fwhm", "reference_mass", reference_mass, need, [()])[()]
    given = {"nm": nm, "line": line, "mass": mass, "instrument": np.r_[s, g], "reference_mass": reference_mass}
    with np.errstate(over="ignore", divide="ignore", invalid="ignore"):  # refused below, by name
        own, reference = _doppler_sigma(nm, mass, 1e4), _doppler_sigma(nm, reference_mass, 1e4)
        gauss = s**2 + own**2 - reference**2  # the instrument's Gaussian part, squared, with this line's Doppler width
        if gauss < 0.0 or gauss == 0.0 == g:
            raise ValueError(
                f"stark_fwhm: instrument is ({s:g}, {g:g}): its sigma of {s:.3g} nm, with this line's Doppler "
                f"sigma ({own:.3g} nm at 1e4 K) in place of that of a line of reference_mass {reference_mass:g} u "
                f"({reference:.3g} nm), leaves {'no width' if gauss == 0.0 else 'a Gaussian part below 0'}: the "
                f"instrument's widths {pair}, fitted to a line of reference_mass nearby (its sigma holds that line's "
                "Doppler width)"
            )
        s = np.sqrt(gauss)
        f_g, f_l = 2.0 * np.sqrt(2.0 * np.log(2.0)) * s, 2.0 * g
        slope = 0.5346 + 0.2166 * f_l / np.sqrt(0.2166 * f_l**2 + f_g**2)  # d FWHM / d Lorentzian FWHM
        stark = (_voigt_fwhm(*line) - _voigt_fwhm(s, g)) / slope
    return _finite("stark_fwhm", stark, given, "a Stark FWHM")


def _ion(element, stage):
    """An ion's name as the module writes it, its stage in roman numerals: Fe I, Ca II."""
    numeral, rest = "", stage
    for value, letters in ((100, "C"), (90, "XC"), (50, "L"), (40, "XL"), (10, "X"), (9, "IX"), (5, "V"), (4, "IV")):
        numeral, rest = numeral + letters * (rest // value), rest % value
    return f"{element} {numeral + 'I' * rest}"


def _ionisation_energies():
    """{ion ("Mg I"): the energy that ionises it (eV)} from the loaded database's ionization_energies_processed.csv
    (in the path last set), and that file's path; ({}, None) where no database is loaded or the file is unread."""
    if not cv.get_aki_values():  # nothing loaded
        return {}, None
    path = os.path.join(cv.get_database_path(), "ionization_energies_processed.csv")
    energies = {}
    try:
        with open(path, newline="", encoding="utf-8") as f:
            for row in csv.DictReader(f):
                try:
                    energies[row["Sp. Name"].strip()] = float(row["Ionization Energy (b) (eV)"])
                except (KeyError, AttributeError, TypeError, ValueError):  # a row without a number: not compared
                    continue
    except (OSError, UnicodeDecodeError, csv.Error):
        return {}, None
    return energies, path


def _loaded_lines(element, stage, mine, index):
    """Nothing where the ion's rows `mine` hold the loaded database's lines, or none is loaded; else database_line's
    ValueError naming what differs, at the line found (`index`) where their numbers of lines differ."""
    values, accuracies = cv.get_aki_values(), cv.get_aki_accuracies()
    if not values:  # nothing loaded: the index is that of rows alone
        return
    ion = _ion(element, stage)
    loaded = list(zip(values.get(ion, []), accuracies.get(ion, [])))
    given = []
    for row in mine:
        try:  # as the loader reads a cell: blanks around it dropped, an empty one 0
            given.append(tuple(float(str(row[column]).strip() or 0.0) for column in ("Aki(s^-1)", "Acc")))
        except (KeyError, TypeError, ValueError):  # no such column, or text: no line the module loads
            given.append((np.nan, np.nan))
    differ = [k for k, (a, b) in enumerate(zip(given, loaded)) if not a[1] == b[1]]  # no multiplier moves it
    if len(given) == len(loaded) and not differ:
        return
    k = index if len(given) != len(loaded) else differ[0]
    found = "the line found, rows' line" if k == index else "rows' line"
    theirs = f"the loaded database has no line {k}"
    if k < len(loaded):
        theirs = f"the loaded database's line {k} has A_ki {loaded[k][0]:.4g} s^-1 (with any multiplier set) and "
        theirs += f"accuracy {loaded[k][1]:g}"
    raise ValueError(
        f"database_line: rows hold {len(given)} lines of {ion}, the loaded database (the path last set: "
        f"{cv.get_database_path()!r}) {len(loaded)}; {found} {k} of the ion ({mine[k]['ritz_wl_vac(nm)']} nm) has "
        f"A_ki {given[k][0]:.4g} s^-1 and accuracy {given[k][1]:g}, {theirs}: rows of another line file than the "
        "loaded database's, whose index would set the multiplier of another line. Read the rows from the loaded "
        "database's lines_processed_all.csv, or load the database they come from"
    )


# Lines of one ion within this (nm) are one line to any spectrometer of pixels of 0.005 nm or more.
_UNRESOLVED = 0.005


def _decimals(nm):
    """The decimals (0 to 6) nm is written to, and the air wavelength it was converted from, or None: those of nm's
    shortest repr; beyond 6, those of its air wavelength where 6 or fewer (within 1e-9 nm), and that; else 6."""
    written = next((d for d in range(7) if round(nm, d) == nm), None)
    if written is not None:
        return written, None
    try:
        air = nm / 1.0003  # air_to_vacuum inverted: a few steps of its own correction
        for _ in range(5):
            air -= float(air_to_vacuum(air)) - nm
    except ValueError:  # below 200 nm, where tables give vacuum wavelengths: no air reading
        return 6, None
    written = next((d for d in range(7) if abs(round(air, d) - air) <= 1e-9), None)
    return (6, None) if written is None else (written, round(air, written))


def database_line(rows, element, stage, nm):
    """The row of the line file of a line of one ion, and its index within that ion's lines.

    Parameters
    ----------
    rows : list of dict
        The rows of the loaded database's lines_processed_all.csv, as csv.DictReader reads them: columns element,
        sp_num and ritz_wl_vac(nm), and Aki(s^-1) and Acc, checked against the loaded database.
    element : str
        The element as the file writes it ("Fe").
    stage : int
        The ion's stage, a whole number (1: neutral; 1.0 is 1).
    nm : float
        The line's vacuum wavelength (nm), within 0.01 nm of it, to as many decimals as tell it from the ion's
        other lines: none within its rounding (half a unit of its last decimal, and 1e-4 nm), read as vacuum or
        as air. The file's own wavelengths (6 decimals) always do.

    Returns
    -------
    row : dict
        The row of the ion's line nearest `nm` (the first of lines at one wavelength).
    index : int
        Its index among the ion's rows: its per-line multipliers' (`set_stark_multipliers`, `set_aki_multipliers`).

    Raises
    ------
    ValueError
        nm not one finite number; rows not rows of such a file; an ion the file lacks; the ion's rows not the loaded
        database's lines (another file's index would set another line's multiplier).
    ValueError
        No line of the ion within 0.01 nm (naming the nearest, and air or Angstrom where nm read so lands on one);
        nm read as air lands on another line; two lines within nm's rounding (give more decimals).

    Warns
    -----
    UserWarning
        Other lines of the ion within 0.005 nm, which no spectrometer of pixels of 0.005 nm or more shows apart:
        take their rows together (the row and index are the line's).

    Assumptions
    -----------
    Rates over right look-ups: lines of the demo database drawn at random, written to 2 to 6 decimals (more where
    fewer name two lines).

    - rows the loaded database's line file, element and stage as it writes them ("Fe", 1): checked (refused).
    - nm a vacuum wavelength in nm, to as many decimals as tell its line: checked (refused; in 0 of 3,000 right draws).
    - A trailing 0 is lost in a float (288.240 is 288.24): not checked; write the next decimal.
    - A value of more than 6 decimals is computed: read to its air wavelength's decimals where `air_to_vacuum` gave
      it (checked), else to 6.
    - The only line of its ion a spectrometer sees there: warned where another lies within 0.005 nm (and only there).

    Notes
    -----
    The ion's rows are compared with the loaded database by count and each A_ki's accuracy (`get_aki_accuracies`),
    which no multiplier moves; with no database loaded, the index is that of rows alone.
    """
    nm = float(floats("database_line", "nm", nm, "a line's vacuum wavelength (nm), one number", [()]))
    try:
        mine = [row for row in rows if row["element"] == element and row["sp_num"] == str(whole(stage))]
        ions = sorted({f"{row['element']} {row['sp_num']}" for row in rows})
    except (KeyError, TypeError, IndexError):
        raise ValueError(
            f"database_line: rows is {reprlib.repr(rows)}: the line file's rows, as csv.DictReader reads them (with "
            "columns element, sp_num and ritz_wl_vac(nm))"
        ) from None
    if not mine:
        raise ValueError(
            f"database_line: the line file has no line of element {element!r}, stage {stage!r}: it has "
            f"{', '.join(ions)} (the element as the file writes it, the stage a whole number, 1: neutral)"
        )
    column = {"ritz_wl_vac(nm)": "a line's vacuum wavelength in nm"}
    vacuum = np.array([_row("database_line", f"rows[{k}]", row, column)[0] for k, row in enumerate(mine)])

    def landing(reading):  # the ion's line nearest a reading of nm (vacuum nm), and how far it lies from it
        j = int(np.argmin(np.abs(vacuum - reading)))
        return j, abs(vacuum[j] - reading)

    def in_vacuum(air):  # an air wavelength in vacuum, or None (below 200 nm, where tables give vacuum ones)
        try:
            return float(air_to_vacuum(air))
        except ValueError:
            return None

    index, off = landing(nm)
    ion, air = f"{element} {whole(stage)}", in_vacuum(nm)
    if not off <= 0.01:
        nearest = np.argsort(np.abs(vacuum - nm), kind="stable")[:2]
        question = f"Is nm in air{'' if air is None else f'; in vacuum it is {air:.7g} nm (air_to_vacuum)'}?"
        for what, tenth in (("nm / 10", nm / 10.0), ("nm / 10 read as air", in_vacuum(nm / 10.0))):
            if tenth is not None and landing(tenth)[1] <= 0.01:  # nm in Angstrom
                j = landing(tenth)[0]
                question = f"Is nm in Angstrom? {what}, {tenth:.7g} nm, lies {landing(tenth)[1]:.4f} nm from the "
                question += f"line at {mine[j]['ritz_wl_vac(nm)']} nm."
                break
        raise ValueError(
            f"database_line: the line file has no line of {ion} within 0.01 nm of nm, {nm:g}: the nearest are "
            f"{' nm and '.join(mine[k]['ritz_wl_vac(nm)'] for k in nearest)} nm (vacuum). {question} Give "
            "the line's vacuum wavelength in nm, to 0.01 nm"
        )
    decimals, converted = _decimals(nm)
    lands = 1.0003 * 0.5 * 10.0**-decimals + 1e-4  # how near a reading of nm lies to its line, at most
    j, off_air = landing(air) if air is not None else (index, np.inf)
    if converted is None and off_air <= lands and vacuum[j] != vacuum[index]:  # nm read as air lands on another
        raise ValueError(
            f"database_line: nm, {nm!r}, read as a vacuum wavelength lies {off:.4f} nm from the line of {ion} at "
            f"{mine[index]['ritz_wl_vac(nm)']} nm, and read as an air wavelength ({air:.4f} nm in vacuum, "
            f"air_to_vacuum) {off_air:.4f} nm from the line at {mine[j]['ritz_wl_vac(nm)']} nm, within the "
            f"{lands:.4f} nm that a wavelength to {decimals} decimals lands within: is nm in air? Give the line's "
            f"vacuum wavelength in nm{', to more decimals' if off <= lands else ''}"
        )
    within = [k for k in np.argsort(np.abs(vacuum - nm), kind="stable") if abs(vacuum[k] - nm) <= lands]
    other = next((k for k in within if vacuum[k] != vacuum[index]), None)
    if other is not None:  # two lines of the ion within nm's rounding: either may be the one meant
        raise ValueError(
            f"database_line: nm, {nm!r}, to {decimals} decimals"
            + (f" (an air wavelength, {converted!r}, converted)" if converted is not None else "")
            + f", stands for any wavelength within {lands:.4f} nm of "
            f"it, and two lines of {ion} lie there: {mine[index]['ritz_wl_vac(nm)']} nm ({off:.4f} nm away) and "
            f"{mine[other]['ritz_wl_vac(nm)']} nm ({abs(vacuum[other] - nm):.4f} nm away), either of which it may "
            "mean. Give the line's vacuum wavelength in nm to more decimals, as the line file writes it"
        )
    _loaded_lines(element, whole(stage), mine, index)
    near = [k for k in np.argsort(np.abs(vacuum - vacuum[index]), kind="stable") if k != index]
    near = [k for k in near if abs(vacuum[k] - vacuum[index]) <= _UNRESOLVED]
    if near:  # a line of the ion so near that no spectrometer shows it apart: a line measured there is both
        companions = " and ".join(
            f"{mine[k]['ritz_wl_vac(nm)']} nm ({abs(vacuum[k] - vacuum[index]):.4f} nm away)" for k in near
        )
        warnings.warn(
            f"database_line: the line of {ion} at {mine[index]['ritz_wl_vac(nm)']} nm has "
            f"{'a line' if len(near) == 1 else f'{len(near)} lines'} of its ion within {_UNRESOLVED} nm, {companions}, "
            "which no spectrometer of pixels of 0.005 nm or more shows apart from it: a line measured there is all of "
            "them. Take their rows together (a count there is the sum of each one's g_k A_ki exp(-E_k / kT)), or a "
            "line of the ion that stands alone", UserWarning, stacklevel=2)  # fmt: skip
    return mine[index], index


def optical_depth(row, temperature):
    """A line's optical depth in its Doppler core at `temperature`, up to a factor that its upper level shares
    with others: lambda^3 g_k A_ki exp(-E_i / kT).

    Parameters
    ----------
    row : dict
        The line's row of the line file, as csv.DictReader reads it (database_line's first result): its columns
        ritz_wl_vac(nm), g_k and Aki(s^-1), numbers above 0, and Ei(eV), a number.
    temperature : float or array_like of float
        The temperature (K), finite, above 0.

    Returns
    -------
    float or ndarray of float
        The optical depth, in nm^3 s^-1 (temperature's shape): of two lines of one upper level and Doppler velocity
        width, the ratio is that of their optical depths.

    Raises
    ------
    ValueError
        temperature not finite and above 0; a column of row missing, or not a number (above 0, but for Ei(eV)); an
        optical depth beyond the largest float.

    Assumptions
    -----------
    - row a row of the line file (vacuum nm, s^-1, eV), temperature in K: numbers checked, units not (`database_line`).
    - Compared only with lines of one ion (one Doppler velocity width): not checked; compare element and sp_num.
    - The plasma in LTE at temperature: not checked.
    """
    need = "the temperature in K, finite, above 0"
    temperature = floats("optical_depth", "temperature", temperature, need, above=0.0)
    columns = {"ritz_wl_vac(nm)": "the vacuum wavelength in nm", "g_k": "the upper level's statistical weight"}
    columns |= {"Aki(s^-1)": "the transition probability in s^-1", "Ei(eV)": "the lower level's energy in eV"}
    nm, g, a, energy = _row("optical_depth", "row", row, columns)
    kT = 8.617333262e-5 * temperature  # eV
    with np.errstate(over="ignore", divide="ignore", invalid="ignore"):  # refused below, by name
        depth = nm**3 * (g * a) * np.exp(-energy / kT)
    return _finite("optical_depth", depth, {"row": [nm, g, a, energy], "temperature": temperature}, "an optical depth")


# eV: below any neutral atom's ionisation energy (caesium's, 3.894 eV, the least), less what a laser plasma lowers it.
_LEAST_IONISATION = 3.5


def saha_boltzmann_temperature(ratio, ion_line, neutral_line, ionisation_energy, n_e):
    """The temperature at which an ionic line's photon count over a neutral line's of the same element is `ratio`,
    in LTE and optically thin, at the electron density `n_e`.

    Parameters
    ----------
    ratio : float
        The ionic line's photon count over the neutral line's, finite, above 0.
    ion_line, neutral_line : dict
        The two lines' rows of the line file (database_line's first result): g_k and Aki(s^-1) above 0, Ek(eV), one
        element, and sp_num 2 for ion_line and 1 for neutral_line.
    ionisation_energy : float
        The neutral atom's ionisation energy (eV), finite, above 0.
    n_e : float
        The electron density (m^-3), within 1e20 to 1e25 (`fit`'s bounds, BOUNDS['electron_density']).

    Returns
    -------
    float
        T (K), within 3000 to 30000 K.

    Raises
    ------
    ValueError
        ratio, ionisation_energy or n_e not one number above 0; n_e outside 1e20 to 1e25 m^-3 (cm^-3 named); a
        row's column missing or not a number; the rows swapped, of two elements, or not an ion's and its atom's;
        ionisation_energy below 3.5 eV (J named) or nearer another stage's in the loaded database (kJ/mol named);
        a ratio that no T from 3000 to 30000 K gives ("no temperature there").

    Assumptions
    -----------
    Rates over right ratios drawn at random (lines of the demo database, T 5,000 to 20,000 K, n_e 1e21 to 1e24
    m^-3): T within what the ratio's rounding moves it, refused in 0 of 1,000.

    - n_e in m^-3; ion_line the singly ionised atom's, neutral_line the neutral's, of one element: checked (refused).
    - ratio the ion's line over the neutral's, in photon counts (`photons`), not energy: not checked (an energy
      ratio differs by the wavelengths' ratio; one turned over gives another T, or none).
    - ionisation_energy the neutral atom's, in eV (ionization_energies_processed.csv): checked (refused, above);
      a lowering of it in the plasma passes.
    - Both lines optically thin: not checked; compare each line's width with the instrument's and its
      `optical_depth` with its ion's other lines.
    - One detector response for both lines: not checked; take lines close together, or correct by the response.
    - LTE in one homogeneous plasma: not checked; ratios to several neutral lines that disagree beyond their errors
      say otherwise, or a line self-absorbed (the guide's section 10).

    Notes
    -----
    ratio = (g_k A_ki exp(-E_k / kT))_II / (g_k A_ki exp(-E_k / kT))_I 2 (2 pi m_e k T / h^2)^1.5 exp(-E_ion / kT)
    / n_e: the partition functions cancel. Its logarithm is solved for T (scipy.optimize.brentq): no input overflows it.
    """
    need = "one number, above 0"
    ratio = float(floats("saha_boltzmann_temperature", "ratio", ratio, f"a ratio of photon counts, {need}", [()], 0.0))
    need_e = f"the neutral atom's ionisation energy in eV, {need}"
    energy = float(floats("saha_boltzmann_temperature", "ionisation_energy", ionisation_energy, need_e, [()], 0.0))
    if energy < _LEAST_IONISATION:  # no atom's: in J, or another unit
        joules = energy / 1.602176634e-19  # eV
        unit = f" (in J? {energy:.4g} J is {joules:.4g} eV)" if _LEAST_IONISATION <= joules <= 25.0 else ""
        raise ValueError(
            f"saha_boltzmann_temperature: ionisation_energy is {energy:.4g} eV, below any neutral atom's (caesium's, "
            f"3.894 eV, is the least; a plasma lowers it by tenths of an eV){unit}: {need_e}"
        )
    n_e = float(floats("saha_boltzmann_temperature", "n_e", n_e, f"the electron density in m^-3, {need}", [()], 0.0))
    low, high = BOUNDS["electron_density"]  # fit's: the densities the module computes a plasma at
    if not low <= n_e <= high:
        cm = f" (in cm^-3? {n_e:g} cm^-3 is {n_e * 1e6:g} m^-3)" if low <= n_e * 1e6 <= high else ""
        raise ValueError(
            f"saha_boltzmann_temperature: n_e is {n_e:g}, outside the {low:g} to {high:g} m^-3 of a laser plasma "
            f"that fit takes (BOUNDS['electron_density']){cm}: the electron density in m^-3 (1 cm^-3 is 1e6 m^-3)"
        )
    columns = {"g_k": "the upper level's statistical weight", "Aki(s^-1)": "the transition probability in s^-1"}
    columns |= {"Ek(eV)": "the upper level's energy in eV"}
    pair = [("ion_line", ion_line), ("neutral_line", neutral_line)]
    (g_ion, a_ion, e_ion), (g_neutral, a_neutral, e_neutral) = (
        _row("saha_boltzmann_temperature", *p, columns) for p in pair
    )
    ions = [_stage("saha_boltzmann_temperature", *p) for p in pair]
    if ions[0][0] != ions[1][0] or [stage for _, stage in ions] != [2, 1]:
        (element, stage), (element_n, stage_n) = ions
        given = f"ion_line is a line of {_ion(element, stage)} and neutral_line of {_ion(element_n, stage_n)}"
        what = "two elements, whose densities the ratio does not cancel"
        if element == element_n:
            what = "the two swapped" if (stage, stage_n) == (1, 2) else "not an ion's line and its neutral atom's"
        raise ValueError(
            f"saha_boltzmann_temperature: {given} (sp_num {stage} and {stage_n}): {what}. Give ion_line a line of "
            "the singly ionised atom (sp_num 2) and neutral_line one of the neutral atom (sp_num 1) of one element, "
            "the ratio the ion's line's count over the neutral's, and the neutral atom's ionisation_energy"
        )
    element = ions[0][0]
    energies, path = _ionisation_energies()
    stages = {k: energies[_ion(element, k)] for k in range(1, 100) if _ion(element, k) in energies}
    nearest = min(stages, key=lambda k: (abs(stages[k] - energy), k), default=1)
    if nearest != 1 and 1 in stages:  # the energy of another stage (the ion's, say): the Saha factor is the atom's
        neutral, per_mole = _ion(element, 1), energy / 96.485332  # kJ/mol in eV
        unit = (
            f" (in kJ/mol? {energy:.7g} kJ/mol is {per_mole:.4g} eV)" if abs(per_mole / stages[1] - 1.0) < 0.1 else ""
        )
        raise ValueError(
            f"saha_boltzmann_temperature: ionisation_energy is {energy:.7g} eV, nearer {_ion(element, nearest)}'s "
            f"ionisation energy ({stages[nearest]:.7g} eV) than {neutral}'s ({stages[1]:.7g} eV) in the loaded "
            f"database's {path}{unit}: the neutral atom's ionisation energy in eV, that of {neutral}, which ionises "
            f"it to {_ion(element, 2)}: give {stages[1]:.7g} eV"
        )
    k = 8.617333262e-5  # Boltzmann constant, eV/K
    lines = np.log(g_ion) + np.log(a_ion) - np.log(g_neutral) - np.log(a_neutral)  # ln of the ratio of g_k A_ki
    constant = np.log(2.0) + 1.5 * np.log(2.0 * np.pi * 9.1093837e-31 * 1.380649e-23 / 6.62607015e-34**2)

    def excess(temperature):  # ln of the ratio at T over the ratio given
        with np.errstate(over="ignore", invalid="ignore"):  # energies near the largest float: refused below
            boltzmann = -(e_ion - e_neutral + energy) / (k * temperature)
            return lines + boltzmann + constant + 1.5 * np.log(temperature) - np.log(n_e) - np.log(ratio)

    ends = excess(3000.0), excess(30000.0)
    if not (ends[0] < 0.0 < ends[1] or ends[1] < 0.0 < ends[0]):  # the same sign at both ends: no T between
        with np.errstate(over="ignore"):
            low, high = ratio * np.exp(ends[0]), ratio * np.exp(ends[1])
        raise ValueError(
            f"saha_boltzmann_temperature: the ratio {ratio:g} lies outside the {low:.3g} to {high:.3g} that 3000 to "
            f"30000 K give at n_e {n_e:.3g} m^-3, of ion_line over neutral_line with an ionisation_energy of "
            f"{energy:g} eV: no temperature there"
        )
    return brentq(excess, 3000.0, 30000.0)


def photons(wl, y, nm, noise, **options):
    """The counts in a line and their 1-sigma error: the area of its Voigt fit over the width of a pixel there.

    Parameters
    ----------
    wl, y : array_like, shape (n,)
        Wavelengths (nm, ascending) and one spectrum's counts.
    nm : float
        The line's wavelength (nm, vacuum), one number.
    noise : float or array_like of floats, shape (n,)
        y's 1-sigma noise (`voigt_lines`).
    **options
        pixels, sigma, gamma: as `voigt_lines` takes them.

    Returns
    -------
    ndarray, shape (2,)
        The counts (y times nm of the fit's area, over nm per pixel at `nm`) and their 1-sigma error, finite.

    Raises
    ------
    ValueError
        nm not one number; what `voigt_lines` refuses (named with the line), or flags (named: no area measured).

    Assumptions
    -----------
    - What `voigt_lines` assumes, and checks: a line it refuses or flags is refused.
    - A Voigt line, a Gaussian one among them: a width fitted to its lower bound with nothing else flagged is held
      at 0 and the line fitted again (0 of 1,000 right Gaussian lines of whole counts refused).
    - y counts in proportion to each pixel's photons (raw, or less a dark): not checked; in energy per nm, a ratio
      of two lines moves by their wavelengths' ratio and the response's.
    - y per pixel, not per nm (counted a pixel's width too few): not checked.

    See Also
    --------
    counted : the same, or None and the refusal printed.
    voigt_lines : the fit.
    """
    nm = floats("photons", "nm", nm, "one line's wavelength (nm), a number", [()])
    try:
        *widths, area, error, _, flags = voigt_lines(wl, y, [nm], noise, **options)
        none = _no_width(wl, nm, widths, flags, options)
        if none:  # a Gaussian line (or a Lorentzian one): that width is 0, held there
            _, _, area, error, _, flags = voigt_lines(wl, y, [nm], noise, **options, **{none: 0.0})
    except ValueError as refusal:  # a line off the spectrum, a y not finite, ...
        raise ValueError(f"photons: the line at {nm} nm: {refusal}") from None
    if flags:
        raise ValueError(f"photons: the line at {nm} nm comes out {' and '.join(flags)}: its area is not measured")
    return np.r_[area[0], error[0]] / np.interp(nm, wl[1:], np.diff(wl))


def _no_width(wl, nm, widths, flags, options):
    """The width of a line's fit (`widths`) on its lower bound, "gamma" (a Gaussian line) or "sigma", where that is
    its only flag and the width was not held (in `options`); else None."""
    low = [name for name, width in zip(("sigma", "gamma"), widths) if f"{name} on its bound" in flags]
    pixel = np.interp(nm, wl[1:], np.diff(wl)) if np.size(wl) > 1 else 0.0
    other = {"sigma": "gamma", "gamma": "sigma"}
    if len(low) == 1 == len(flags) and low[0] not in options and widths[low[0] == "gamma"] < 0.5 * pixel:
        return low[0] if options.get(other[low[0]]) != 0.0 else None  # both held at 0: no profile
    return None


def counted(wl, y, nm, noise, name=None, **options):
    """`photons(wl, y, nm, noise, **options)`, or None where photons refuses the line, so that a loop goes on.

    Parameters
    ----------
    wl, y, nm, noise, **options
        As `photons` takes them.
    name : str
        The spectrum's name, printed before a refusal.

    Returns
    -------
    ndarray, shape (2,), or None
        What `photons` returns; None where it refuses the line.

    Raises
    ------
    TypeError
        `name` not text, or missing (an older call's order, counted(wl, y, nm, name), or noise and name swapped).

    Warns
    -----
    Prints "<name>: <photons' refusal>; left out", one line, where photons refuses the line; nothing else.

    Assumptions
    -----------
    - What `photons` assumes, and checks: a line it refuses is printed and left out.
    - name is text: checked (TypeError).
    - A loop over spectra has to check how many are left: not checked here.

    See Also
    --------
    photons
    """
    if not isinstance(name, str):
        given = "missing" if name is None else f"is {reprlib.repr(name)}"
        raise TypeError(
            f"counted: noise is {reprlib.repr(noise)} and name {given}: the call is counted(wl, y, nm, noise, name), "
            "noise y's 1-sigma noise (section 5's sigma) before name, the spectrum's name as text"
        )
    try:
        return photons(wl, y, nm, noise, **options)
    except ValueError as refusal:
        print(f"{name}: {refusal}; left out")


# The atomic mass unit (kg): an emitter's mass in kg is 1.7e-27 to 5e-25.
_U = 1.66053907e-27


def _mass(function, name, value, need, shapes=None):
    """An emitter's mass (u) as floats, finite, above 0 (`floats`, `need`) and 1 u or more; else a ValueError in
    `function`'s words naming `name`, the first mass below 1 u, and kg where it is 1 to 300 u in kg."""
    mass = floats(function, name, value, need, shapes, above=0.0)
    light = mass < 1.0
    if light.any():
        i = np.unravel_index(np.argmax(light), mass.shape)
        at = f"[{', '.join(map(str, i))}] ({np.count_nonzero(light)} of {mass.size} below 1 u)" if mass.ndim else ""
        kg = f" (in kg? {mass[i]:.4g} kg is {mass[i] / _U:.4g} u)" if 1.0 <= mass[i] / _U <= 300.0 else ""
        raise ValueError(
            f"{function}: {name}{at} is {mass[i]:.4g}, below 1 u, lighter than any emitter (hydrogen's atom is "
            f"1.008 u){kg}: the mass in u (atomic mass units, g/mol), as the periodic table gives it"
        )
    return mass
