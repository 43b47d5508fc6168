"""The helpers of the guide to fitting a measured spectrum (docs/fitting-a-measured-spectrum.md): reading a
spectrometer's file, putting its wavelengths in order and in vacuum, recalibrating them on known lines, reading the
noise, fitting Voigt profiles to lines, fitting the module's spectrum with a scale and a baseline, masking what the
database lacks, and saying what a fit determined.

    from corvane_measured import read, ascending, air_to_vacuum, recalibrate, noise, fit

Every helper takes arrays or lists, and refuses what it cannot compute with an error in its own words that names
the input at fault and what to do. `fit` and `design` compute with the module: load a database first
(`_corvane.set_database_path`, `_corvane.load_databases`). The helpers need NumPy and SciPy."""

# isort: skip_file
# One module a step of the guide, in its order (each module's docstring says what it holds); a step imports the
# shared checks and the earlier steps it needs, never a later one. Beside the helpers of __all__, the package hands
# on the checks they share (floats, whole, peak_pixel, line_windows, divisor), which scripts may import from here.
from .checks import floats, peak_pixel, whole  # noqa: F401
from .files import read
from .axis import air_to_vacuum, ascending, peak_centre, recalibrate
from .shot_noise import noise
from .instrument import isolated, line_windows, voigt_fwhm, voigt_lines  # noqa: F401
from .fitting import BOUNDS, RATIOS, design, fit, intervals, unknown_lines, values
from .line_checks import (
    counted,
    database_line,
    doppler_sigma,
    optical_depth,
    photons,
    saha_boltzmann_temperature,
    stark_fwhm,
)
from .results import digits, divisor, row, standard_errors, summary, undetermined  # noqa: F401

# The helpers a user calls, in the order of the guide's steps; the rest are the checks they share.
__all__ = [
    "read", "ascending", "air_to_vacuum", "recalibrate", "peak_centre", "noise", "isolated", "voigt_lines",
    "voigt_fwhm", "RATIOS", "BOUNDS", "fit", "unknown_lines", "intervals", "summary", "stark_fwhm", "doppler_sigma",
    "database_line", "optical_depth", "photons", "counted", "saha_boltzmann_temperature", "values", "undetermined",
    "row", "digits", "standard_errors", "design",
]  # fmt: skip
