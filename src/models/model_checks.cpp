// The plasma-state checks: the rules, and every model class's check of its
// own state by them.
#include "models/model_checks.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "atomic_data/number_text.hpp"
#include "atomic_data/refusal.hpp"
#include "models/layers.hpp"
#include "models/lte_model.hpp"
#include "models/time_models.hpp"

namespace corvane {

// The negated test also refuses NaN, since every comparison with NaN is false, so NaN, inf, 0 and
// negatives all reach fail.
void StateCheck::temperature(const std::string& name, double v) const {
    if (!(std::isfinite(v) && v > 0.0)) fail(name, "must be finite and > 0 (in K)", v);
}

void StateCheck::electron_density(const std::string& name, double v) const {
    if (!(std::isfinite(v) && v > 0.0)) fail(name, "must be finite and > 0 (in m^-3)", v);
}

void StateCheck::length(const std::string& name, double v) const {
    if (!(std::isfinite(v) && v >= 0.0)) fail(name, "must be finite and >= 0 (in m)", v);
}

// Entries are checked in map order, by symbol, and the first bad one throws. symbols collects the
// names for the all-zero message, e.g. {"Ca": 0, "Fe": 0} gives "(Ca, Fe)".
void StateCheck::ratios(const std::map<std::string, double>& ratios, const std::string& prefix,
                        const std::string& of_layer) const {
    bool any_positive = false;
    std::string symbols;
    for (const auto& [symbol, v] : ratios) {
        if (!(std::isfinite(v) && v >= 0.0)) fail("element ratio " + prefix + symbol, "must be finite and >= 0", v);
        if (v > 0.0) any_positive = true;
        symbols += (symbols.empty() ? "" : ", ") + symbol;
    }
    // This is reached only once every entry has passed the finite and >= 0 rule, so a negative
    // ratio is named before this. An empty map passes.
    if (!ratios.empty() && !any_positive)
        throw Refused<std::invalid_argument>("every element ratio" + of_layer + " is 0 (" + symbols +
                                             "); at least one must be > 0");
}

// The checks run in the order temperature, electron density, length, so the first one that fails
// is the one reported, e.g. "early_temperature".
void StateCheck::state(const std::string& prefix, double t, double ne, double l) const {
    temperature(prefix + "temperature", t);
    electron_density(prefix + "electron_density", ne);
    length(prefix + "length", l);
}

// Ties the constant to the literal in the duration message, so changing one without the other
// fails to compile.
static_assert(MIN_INTEGRATION_TIME == 1.4916681462400413e-154, "the message below names it");

// The first rule catches NaN, inf, 0 and negatives. The second catches positive values below
// 2^-511, e.g. 1e-200 passes the first and fails the second.
void StateCheck::duration(const std::string& name, double v) const {
    if (!(std::isfinite(v) && v > 0.0)) fail(name, "must be finite and > 0 (in s)", v);
    if (v < MIN_INTEGRATION_TIME)
        fail(name,
             "must be >= 2^-511 = 1.4916681462400413e-154 (in s; the derivatives with respect to the times grow as "
             "1 / time, and this bound keeps them finite)",
             v);
}

// +0 and +inf pass because neither is NaN nor has the sign bit set, while -1 and -0 fail.
void StateCheck::time_constant(const std::string& name, double v) const {
    // -0 too: -t / -0 is +inf, and the decay factor with it.
    if (std::isnan(v) || std::signbit(v)) fail(name, "must be >= 0 (in s; 0 and inf allowed)", v);
}

// The int is formatted with std::to_string and goes to the string overload of fail.
void StateCheck::steps(const std::string& name, int v) const {
    if (v < 1) fail(name, "must be >= 1", std::to_string(v));
}

// Formats the double with number_text, so both overloads throw "<name> <rule>, got <value>".
void StateCheck::fail(const std::string& name, const char* rule, double v) { fail(name, rule, number_text(v)); }

void StateCheck::fail(const std::string& name, const char* rule, const std::string& v) {
    throw Refused<std::invalid_argument>(name + " " + rule + ", got " + v);
}

// Dispatches virtually, so the model's class picks which definition below runs.
void check_plasma_state(const PlasmaModel& model) { model.check_plasma_state(); }

// ---- every model class's check of its own state ---------------------------------

void LTEModel::check_plasma_state() const {
    // The empty prefix and of_layer give bare names such as "temperature" and "every element ratio
    // is 0".
    const StateCheck check;
    check.state("", temperature, electron_density, length);
    check.ratios(element_ratio, "", "");
}

void LTELayers::check_plasma_state() const {
    const StateCheck check;
    // Each layer's state and ratios are checked before the next layer's, in index order.
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const LTEModel& layer = layers[i];
        check.state(layer_prefix(i), layer.temperature, layer.electron_density, layer.length);
        check.ratios(layer.element_ratio, layer_prefix(i), " of layer " + std::to_string(i));
    }
}

void LTESharedLayers::check_plasma_state() const {
    const StateCheck check;
    // The loop is bounded by temperatures, and .at makes a shorter electron_densities or lengths
    // throw std::out_of_range rather than read past the end. The shared composition is checked
    // once, after every layer.
    for (std::size_t i = 0; i < temperatures.size(); ++i)
        check.state(layer_prefix(i), temperatures[i], electron_densities.at(i), lengths.at(i));
    check.ratios(element_ratio, "", "");
}

void LTETimeIntegrated::check_plasma_state() const {
    // The given start and end values and time constants (0: the quantity is
    // at its end value, inf: it stays at its start value); the base state
    // (the start values unless set apart) steers the fine grid; then the
    // integration window and its steps.
    const StateCheck check;
    check.temperature("start_temperature", start_temperature);
    check.temperature("end_temperature", end_temperature);
    check.time_constant("tau_temperature", tau_temperature);
    check.electron_density("start_electron_density", start_electron_density);
    check.electron_density("end_electron_density", end_electron_density);
    check.time_constant("tau_electron_density", tau_electron_density);
    check.length("start_length", start_length);
    check.length("end_length", end_length);
    check.time_constant("tau_length", tau_length);
    check.ratios(element_ratio, "", "");
    // The base state is checked after the start and end values and the ratios.
    check.state("", temperature, electron_density, length);
    check.duration("integration_time", integration_time);
    check.steps("integration_points", integration_points);
}

void LTETwoTime::check_plasma_state() const {
    const StateCheck check;
    // Early, then late, then the base state, so a fault in the early state is reported first.
    check.state("early_", early_temperature, early_electron_density, early_length);
    check.state("late_", late_temperature, late_electron_density, late_length);
    check.ratios(element_ratio, "", "");
    check.state("", temperature, electron_density, length);
}

}  // namespace corvane
