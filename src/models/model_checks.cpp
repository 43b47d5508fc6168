#include "models/model_checks.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "atomic_data/number_text.hpp"
#include "models/plasma_model.hpp"

namespace corvane {

void StateCheck::temperature(const std::string& name, double v) const {
    if (!(std::isfinite(v) && v > 0.0)) fail(name, "must be finite and > 0 (in K)", v);
}

void StateCheck::electron_density(const std::string& name, double v) const {
    if (!(std::isfinite(v) && v > 0.0)) fail(name, "must be finite and > 0 (in m^-3)", v);
}

void StateCheck::length(const std::string& name, double v) const {
    if (!(std::isfinite(v) && v >= 0.0)) fail(name, "must be finite and >= 0 (in m)", v);
}

void StateCheck::ratios(const std::map<std::string, double>& ratios, const std::string& prefix,
                        const std::string& of_layer) const {
    bool any_positive = false;
    std::string symbols;
    for (const auto& [symbol, v] : ratios) {
        if (!(std::isfinite(v) && v >= 0.0)) fail("element ratio " + prefix + symbol, "must be finite and >= 0", v);
        if (v > 0.0) any_positive = true;
        symbols += (symbols.empty() ? "" : ", ") + symbol;
    }
    if (!ratios.empty() && !any_positive)
        throw std::invalid_argument(who_ + ": every element ratio" + of_layer + " is 0 (" + symbols +
                                    "); at least one must be > 0");
}

void StateCheck::state(const std::string& prefix, double t, double ne, double l) const {
    temperature(prefix + "temperature", t);
    electron_density(prefix + "electron_density", ne);
    length(prefix + "length", l);
}

static_assert(MIN_INTEGRATION_TIME == 1.4916681462400413e-154, "the message below names it");

void StateCheck::duration(const std::string& name, double v) const {
    if (!(std::isfinite(v) && v > 0.0)) fail(name, "must be finite and > 0 (in s)", v);
    if (v < MIN_INTEGRATION_TIME)
        fail(name,
             "must be >= 2^-511 = 1.4916681462400413e-154 (in s; the derivatives with respect to the times grow as "
             "1 / time, and this bound keeps them finite)",
             v);
}

void StateCheck::time_constant(const std::string& name, double v) const {
    // -0 too: -t / -0 is +inf, and the decay factor with it.
    if (std::isnan(v) || std::signbit(v)) fail(name, "must be >= 0 (in s; 0 and inf allowed)", v);
}

void StateCheck::steps(const std::string& name, int v) const {
    if (v < 1) fail(name, "must be >= 1", std::to_string(v));
}

void StateCheck::fail(const std::string& name, const char* rule, double v) const { fail(name, rule, number_text(v)); }

void StateCheck::fail(const std::string& name, const char* rule, const std::string& v) const {
    throw std::invalid_argument(who_ + ": " + name + " " + rule + ", got " + v);
}

std::string model_class_name(const PlasmaModel& model) { return model.class_name(); }

void check_wavelength_values(const Eigen::VectorXd& wavelengths, const char* who) {
    for (Eigen::Index i = 0; i < wavelengths.size(); ++i) {
        const double w = wavelengths[i];
        if (!std::isfinite(w))
            throw std::invalid_argument(std::string(who) + ": wavelength " + std::to_string(i) + " is not finite (" +
                                        number_text(w) + ")");
        if (!(w > 0.0))
            throw std::invalid_argument(std::string(who) + ": wavelength " + std::to_string(i) + " is not > 0 (" +
                                        number_text(w) + "); wavelengths are in nm");
        if (i > 0 && !(w > wavelengths[i - 1]))
            throw std::invalid_argument(std::string(who) + ": wavelengths must be strictly ascending, but wavelength " +
                                        std::to_string(i) + " (" + number_text(w) + ") follows " +
                                        number_text(wavelengths[i - 1]));
    }
}

void check_plasma_state(const PlasmaModel& model, const char* who) { model.check_plasma_state(who); }

}  // namespace corvane
