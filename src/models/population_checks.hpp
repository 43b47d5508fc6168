#pragma once
// The check of the ion-stage populations a computation forms, at every plasma
// state it evaluates (PlasmaModel::plasma_states: every layer, every time
// step, both states of LTETwoTime, the state that sets the fine grid), made
// before it computes.  The kernels and the table functions themselves stay
// unchecked (IEEE results); the computations Python calls run this first,
// after the plasma-state and atomic-data checks (line_checks.hpp).
//
// What is refused: populations that come out not finite, or 0 where they
// divide.  Per element, on the road the computation takes, the check forms
// the populations by the very functions that road calls (the array kernels'
// physics::saha_chain, whose partition functions leave out levels at or
// above the ionisation energy and go on, or the tables' table_saha_chain,
// which stop there; then physics::stage_fractions, stage_charge, charge_term
// and element_density) and judges each step, in the order of the Saha chain
// I -> II -> ...:
//   - the partition function of a populated stage (I to n) that is 0 or not
//     finite, or that of the top stage n + 1 not finite;
//   - a Saha ratio n(s+1) / n(s) that is not finite;
//   - a stage population (relative to stage I), or their sum, that is not
//     finite.
// Then the charge sum sum_e (ratio_e / mass_e) sum_s s f_es, by which the
// element densities n_e (ratio / mass) / charge sum divide, where they do
// (the elements with lines for the spectrum and the line list, the elements
// from lithium on for the continuum, every element for the element
// densities): it must be > 0, and each density at most MAX_ELEMENT_DENSITY.
//
// One rule per cause:
//   - The data is the cause when the populations cannot be formed at the
//     reference state (REFERENCE_TEMPERATURE, REFERENCE_ELECTRON_DENSITY, the
//     same composition) either: std::out_of_range (IndexError, the kind of
//     the other unusable data), "element 'Ca' has levels for Ca I in
//     the loaded database with which ... at <T> K and at the reference state
//     10000 K, 1e+23 m^-3; load a database ...".
//   - The state is the cause when they form at the reference state:
//     std::invalid_argument (ValueError) naming the temperature and electron
//     density, the element and the ion: a temperature too low (below about
//     250 K at 1e23 m^-3 no element ionises enough to give the electrons),
//     or a temperature or electron density so extreme that the partition
//     functions or Saha ratios leave the doubles.
//   - A composition whose only elements with a ratio > 0 are hydrogen and
//     helium (no charged stage below their top one in this model) has a
//     charge sum of 0 at every state: std::invalid_argument where a density
//     divides by it (the element densities of hydrogen alone included).
// Cost: one copy of each element's levels (physics::build_level_data), then
// per state, element and stage one partition sum; the reference state is
// evaluated only for a state that fails.
#include <string>
#include <vector>

namespace corvane {

class PlasmaModel;

// The reference state that tells the data from the state as the cause: the
// middle of the states a laser-induced plasma takes (3000-50000 K,
// 1e20-1e25 m^-3).
inline constexpr double REFERENCE_TEMPERATURE = 1e4;        // K
inline constexpr double REFERENCE_ELECTRON_DENSITY = 1e23;  // m^-3

// Largest element density (atoms and ions of one element, m^-3) the
// populations may give: 2^511, about 6.7e153.  No matter comes near it (a
// solid holds about 1e29); the derivatives take products of two densities
// (the element density over the charge sum), which stay finite below it.
inline constexpr double MAX_ELEMENT_DENSITY = 0x1p511;

// Which populations a computation forms, and where its element densities
// divide by the charge sum.
enum class PopulationUse {
    // The spectrum: the kernels' populations at every state the spectrum
    // evaluates (calculate_irradiance, SlopingSpectrometer), and the
    // tables' where a model adds the continuum.
    spectrum,
    // Also the tables' at the state that sets the fine grid (the line list:
    // GenericSpectrometer, ChemCam, Aryelle, loss, the constant-data block).
    spectrum_and_line_list,
    // Only the line list's (get_lines, get_minimum_voigt_fwhm, the fine-grid
    // functions).
    line_list,
    // The tables' stage fractions at the model's state
    // (get_population_fractions): nothing divides by the charge sum.
    stage_fractions,
    // The tables' stage fractions and the densities of the elements from
    // lithium on (calculate_continuum_emission).
    element_densities,
    // The tables' stage fractions and the densities of every element,
    // hydrogen and helium included (calculate_element_fractions).
    all_element_densities,
};

// Throws as stated above for the first state, road and element (in the
// model's order: states, then the Saha chain, then the charge sum) whose
// populations cannot be formed.  kernel_elements: the elements the kernels
// evaluate at every state when they are not the model's own (the flat road
// takes every layer's elements from the first layer; each layer holds them).
void check_model_populations(const PlasmaModel& model, PopulationUse use,
                             const std::vector<std::string>* kernel_elements = nullptr);

}  // namespace corvane
