#pragma once
// The plasma-state checks: every refusal of a model's own parameters, for
// every model class, is here (model_checks.cpp defines each class's
// check_plasma_state).  A computation that evaluates a model calls them first
// (with the grid checks, models/grid_checks.hpp, and the checks of the atomic
// data, the lines and the populations, models/line_checks.hpp); the model's
// computations, the array kernels and the table-based physics functions stay
// unchecked (IEEE results).  The texts name no function (atomic_data/refusal.hpp).
#include <map>
#include <string>

namespace corvane {

class PlasmaModel;

// Shortest integration window of LTETimeIntegrated, 2^-511 s.  The
// derivatives form their quotient rules in time units
// (LTETimeIntegratedTraits::time_exponent), so no square of a time limits
// them; but the time derivatives grow as 1 / time, and with this bound the
// decay law's stay below 2^543 times the start-end
// difference (|dX/dtau| <= 0.55 |X_start - X_end| / t at the first midpoint
// t >= 2^-511 / 2^32 s).  Every step integration_time / integration_points
// is then a normal double too.
inline constexpr double MIN_INTEGRATION_TIME = 0x1p-511;

// Throws std::invalid_argument "<parameter> must be ..., got <value>" when a
// plasma parameter the user gives lies outside the physical domain: a
// temperature or electron density that is not finite and > 0, a length or
// element ratio that is not finite and >= 0, or a model (or layer) with
// elements whose ratios are all 0.  Per layer the parameter is named as
// get_parameter names it ("layer_1_temperature", "layer_0_Fe"), likewise the
// start/end and early/late values of the time-resolved models; the
// integration window of LTETimeIntegrated must be finite and >=
// MIN_INTEGRATION_TIME (in s), its time constants >= 0 (0 and inf included,
// -0 not) and its integration_points >= 1 (the weight of LTETwoTime is not
// checked, nor the states the decay law produces between start and end).  A
// model without elements passes.  Each class gives its own check
// (PlasmaModel::check_plasma_state, defined for every class in
// model_checks.cpp) through the rules of StateCheck.
void check_plasma_state(const PlasmaModel& model);

// The rules of one plasma parameter each, in the words above.
class StateCheck {
public:
    void temperature(const std::string& name, double v) const;       // finite and > 0, K
    void electron_density(const std::string& name, double v) const;  // finite and > 0, m^-3
    void length(const std::string& name, double v) const;            // finite and >= 0, m
    // Every ratio finite and >= 0 and one > 0 (unless there are none); prefix:
    // "" or layer_prefix(i); of_layer: "" or " of layer <i>".
    void ratios(const std::map<std::string, double>& ratios, const std::string& prefix,
                const std::string& of_layer) const;
    // temperature, electron density and length under the names prefix + quantity.
    void state(const std::string& prefix, double t, double ne, double l) const;
    // finite and >= MIN_INTEGRATION_TIME, s
    void duration(const std::string& name, double v) const;
    // >= 0 (0 and inf included, -0 not), s
    void time_constant(const std::string& name, double v) const;
    void steps(const std::string& name, int v) const;  // >= 1

private:
    [[noreturn]] static void fail(const std::string& name, const char* rule, double v);
    [[noreturn]] static void fail(const std::string& name, const char* rule, const std::string& v);
};

}  // namespace corvane
