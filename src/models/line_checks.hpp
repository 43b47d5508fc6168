#pragma once
// The check of the line data a computation reads: the lines of every ion of
// the model's elements, with the A_ki and Stark multipliers as the setters
// left them.  The setters and getters store any value; the computations that
// read the lines call this first, beside check_plasma_state.
#include <string>
#include <vector>

namespace corvane {

class PlasmaModel;

// Throws std::invalid_argument
//   "<ion> line <i> (<wavelength> nm): A_ki must be finite and >= 0 (in s^-1), got <value>"
//   "<ion> line <i> (<wavelength> nm): Stark multiplier must be finite and >= 0, got <value>"
// for the first such line (i: the line's index within its ion, as the
// multiplier setters count it) among the ions an element of the model has in
// LINES (every layer's elements for LTELayers).  0 passes; a symbol that is no
// element is check_model_data's to refuse.  O(lines).
void check_model_lines(const PlasmaModel& model);

// Which ion-stage populations a computation forms, and so which levels and
// ionisation energies of the model's elements it needs (check_model_data:
// present, and usable for the populated stages I to n).
enum class Populations {
    // Only those the emission forms (calculate_irradiance, the
    // instruments that sample the model on grids of their own): stages I to n
    // of an element with n = min(Z - 1, 5) stages; the top stage n + 1 may be
    // missing (it then holds no part of the element).  Helium, which carries
    // no charge, needs He I only when He I has lines.
    emission,
    // Also those of the line list (behind every fine grid:
    // get_lines, get_minimum_voigt_fwhm, GenericSpectrometer, ChemCam,
    // Aryelle, the constant-data block; the population fractions and the
    // continuum):
    // stages I to n + 1 of every element but hydrogen.
    line_list,
};

// Throws std::out_of_range
//   "element '<symbol>' has no ionisation energy or levels for <ions>
//    in the loaded database; load a database that has them"
// (or "no ionisation energy for <ions>", "no levels for <ions>", "an
// ionisation energy that is not finite and > 0 for <ions>", "no level with
// g > 0 below the ionisation energy (partition function 0) for <ions>", "no
// level with g > 0 listed before its first level at or above the ionisation
// energy (partition function 0 from the tables) for <ions>", joined by
// " and "; ": no database is loaded" while the tables are empty) for the
// first element of the model (every layer's for LTELayers, as
// check_model_lines reads them), whatever its ratio, whose populations need
// an ion that IONIZATION_ENERGIES or LEVELS lacks, or a populated stage (below
// the top one) whose partition function is 0 or whose ionisation energy is not
// finite and > 0: with these the populations are not a number (and with them
// every line of the spectrum) or the table lookups fail.  The partition
// function is 0 when no level with g > 0 lies below the ionisation energy; the
// populations from the tables (Populations::line_list) stop the sum at the
// first level at or above it, so they need such a level before that one.  The
// top stage only has to be present (Populations::line_list): a partition
// function of 0 there leaves none of the element in it.  The continuum of an
// LTEModel (or layer) that adds it asks for the line list's stages also under
// Populations::emission.  Hydrogen needs nothing.  First of all a symbol that
// is no element symbol (in any layer) is refused with std::out_of_range
// "'fe' is not an element symbol (element symbols are case-sensitive:
// 'Fe')" (check_model_symbols; atomic_data/lookups.hpp).  O(elements), and the
// levels of an ion up to its first usable one.
void check_model_data(const PlasmaModel& model, Populations populations);
void check_model_symbols(const PlasmaModel& model);

// The checks of a computation that evaluates the model and reads its lines:
// the plasma state (check_plasma_state, models/model_checks.hpp), the atomic
// data of its elements (check_model_data), the lines, then the populations
// at every state it evaluates (check_model_populations,
// models/population_checks.hpp; kernel_elements as there).
void check_model_and_lines(const PlasmaModel& model, Populations populations,
                           const std::vector<std::string>* kernel_elements = nullptr);

}  // namespace corvane
