#pragma once
// The check of the line data a computation reads: the lines of every ion of
// the model's elements, with the A_ki and Stark multipliers as the setters
// left them.  The setters and getters store any value; the computations that
// read the lines call this first, beside check_plasma_state.
namespace corvane {

class PlasmaModel;

// Throws std::invalid_argument
//   "<who>: <ion> line <i> (<wavelength> nm): A_ki must be finite and >= 0 (in s^-1), got <value>"
//   "<who>: <ion> line <i> (<wavelength> nm): Stark multiplier must be finite and >= 0, got <value>"
// for the first such line (i: the line's index within its ion, as the
// multiplier setters count it) among the ions an element of the model has in
// LINES (every layer's elements for LTELayers).  0 passes; a symbol that is no
// element is left to the computation, which refuses it itself.  O(lines).
void check_model_lines(const PlasmaModel& model, const char* who);

// The checks of a computation that evaluates the model and reads its lines:
// the plasma state (check_plasma_state, models/model_checks.hpp), then the
// lines.
void check_model_and_lines(const PlasmaModel& model, const char* who);

}  // namespace corvane
