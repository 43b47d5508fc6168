"""The helpers of the guide to fitting a measured spectrum (docs/fitting-a-measured-spectrum.md): reading a
spectrometer's file, putting its wavelengths in order and in vacuum, recalibrating them on known lines, reading the
noise, fitting Voigt profiles to lines, fitting the module's spectrum with a scale and a baseline, masking what the
database lacks, and saying what a fit determined.

    from corvane_measured import read, ascending, air_to_vacuum, recalibrate, noise, fit

Every helper takes arrays or lists, and refuses what it cannot compute with an error in its own words that names
the input at fault and what to do. `fit` and `design` compute with the module: load a database first
(`_corvane.set_database_path`, `_corvane.load_databases`). The helpers need NumPy and SciPy.

The guide's sections, each with the modules and helpers its blocks call (``help(name)`` is each helper's
reference; docs/fitting-a-measured-spectrum-explained.md holds, section by section, what was measured and why):

- 1. Read the files: files `read`.
- 2. Put the wavelengths in order: axis `ascending`.
- 3. Convert air to vacuum wavelengths: axis `air_to_vacuum`.
- 4. Recalibrate on known lines: axis `recalibrate` (each line's centre by `peak_centre`).
- 5. Estimate the noise: shot_noise `noise`.
- 6. Choose the instrument from isolated lines: instrument `isolated`, `voigt_lines`, `voigt_fwhm`.
- 7. The model and the residual: fitting `fit`, `RATIOS` (and its bounds, `BOUNDS`).
- 8. A first fit, then mask what the database lacks: instrument `voigt_fwhm`; fitting `fit`; results `values`,
  `unknown_lines`, `intervals`, `summary`, `undetermined`, `standard_errors`.
- 9. Check the electron density with a thin line: shot_noise `noise`; instrument `isolated`, `voigt_lines`,
  `voigt_fwhm`; line_checks `database_line`, `stark_fwhm`, `doppler_sigma`, `optical_depth`.
- 10. Correct the widths you know, hold n_e, and compare: instrument `voigt_lines`, `voigt_fwhm`; fitting `fit`;
  line_checks `database_line`, `counted` (`photons`, refusals printed), `saha_boltzmann_temperature`; results `summary`.
- 11. A window the mask has never seen, and a fit that ends on a bound: instrument `voigt_fwhm`; fitting `fit`;
  results `unknown_lines`, `intervals`, `summary`.
- 12. How certain is the fit?: shot_noise `noise`; instrument `voigt_fwhm`; fitting `fit`; results `values`,
  `unknown_lines`, `design`, `summary`, `undetermined`, `row`, `digits`, `standard_errors`.
- 13. What such a fit determines: fitting `RATIOS`.

The checks the helpers share are handed on too: `floats`, `whole` and `peak_pixel` (checks), `line_windows`
(instrument) and `divisor` (results: ``summary(result, to="Al")`` writes ratios to Al, for a fit without Fe)."""

# isort: skip_file
# One module a step of the guide, in its order; a step imports the shared checks and earlier steps, never a later
# one. Beside __all__, the package hands on the checks the helpers share (floats, whole, peak_pixel, ...).
from .checks import floats, peak_pixel, whole  # noqa: F401
from .files import read
from .axis import air_to_vacuum, ascending, peak_centre, recalibrate
from .shot_noise import noise
from .instrument import isolated, line_windows, voigt_fwhm, voigt_lines  # noqa: F401
from .fitting import BOUNDS, RATIOS, fit
from .line_checks import (counted, database_line, doppler_sigma, optical_depth, photons,
                          saha_boltzmann_temperature, stark_fwhm)  # fmt: skip
from .results import (design, digits, divisor, intervals, row, standard_errors, summary, undetermined,  # noqa: F401
                      unknown_lines, values)  # fmt: skip

# The helpers a user calls, in the order of the guide's steps; the rest are the checks they share.
__all__ = [
    "read", "ascending", "air_to_vacuum", "recalibrate", "peak_centre", "noise", "isolated", "voigt_lines",
    "voigt_fwhm", "RATIOS", "BOUNDS", "fit", "unknown_lines", "intervals", "summary", "stark_fwhm", "doppler_sigma",
    "database_line", "optical_depth", "photons", "counted", "saha_boltzmann_temperature", "values", "undetermined",
    "row", "digits", "standard_errors", "design",
]  # fmt: skip
