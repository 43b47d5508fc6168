#include "models/model_checks.hpp"

#include <cmath>
#include <map>
#include <stdexcept>
#include <string>

#include "atomic_data/number_text.hpp"
#include "models/models.hpp"

namespace corvane {

namespace {

using Ratios = std::map<std::string, double>;

// Collects the checks of one model under one caller's name.
class StateCheck {
public:
    explicit StateCheck(const char* who) : who_(who) {}

    void temperature(const std::string& name, double v) const {
        if (!(std::isfinite(v) && v > 0.0)) fail(name, "must be finite and > 0 (in K)", v);
    }
    void electron_density(const std::string& name, double v) const {
        if (!(std::isfinite(v) && v > 0.0)) fail(name, "must be finite and > 0 (in m^-3)", v);
    }
    void length(const std::string& name, double v) const {
        if (!(std::isfinite(v) && v >= 0.0)) fail(name, "must be finite and >= 0 (in m)", v);
    }
    // prefix: "" or "layer_<i>_"; of_layer: "" or " of layer <i>".
    void ratios(const Ratios& ratios, const std::string& prefix, const std::string& of_layer) const {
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
    // temperature, electron density and length under the names prefix + quantity.
    void state(const std::string& prefix, double t, double ne, double l) const {
        temperature(prefix + "temperature", t);
        electron_density(prefix + "electron_density", ne);
        length(prefix + "length", l);
    }

private:
    [[noreturn]] void fail(const std::string& name, const char* rule, double v) const {
        throw std::invalid_argument(who_ + ": " + name + " " + rule + ", got " + number_text(v));
    }

    std::string who_;
};

std::string layer_prefix(std::size_t i) { return "layer_" + std::to_string(i) + "_"; }

}  // namespace

std::string model_class_name(const PlasmaModel& model) {
    if (dynamic_cast<const LTETimeIntegrated*>(&model)) return "LTETimeIntegrated";
    if (dynamic_cast<const LTETwoTime*>(&model)) return "LTETwoTime";
    if (dynamic_cast<const LTEModel*>(&model)) return "LTEModel";
    if (dynamic_cast<const LTELayers*>(&model)) return "LTELayers";
    if (dynamic_cast<const LTESharedLayers*>(&model)) return "LTESharedLayers";
    return "PlasmaModel";
}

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

void check_plasma_state(const PlasmaModel& model, const char* who) {
    const StateCheck check(who);
    if (const auto* ti = dynamic_cast<const LTETimeIntegrated*>(&model)) {
        // The given start and end values; the base state (the start values
        // unless set apart) steers the fine grid.
        check.temperature("start_temperature", ti->start_temperature);
        check.temperature("end_temperature", ti->end_temperature);
        check.electron_density("start_electron_density", ti->start_electron_density);
        check.electron_density("end_electron_density", ti->end_electron_density);
        check.length("start_length", ti->start_length);
        check.length("end_length", ti->end_length);
        check.ratios(ti->element_ratio, "", "");
        check.state("", ti->temperature, ti->electron_density, ti->length);
    } else if (const auto* tt = dynamic_cast<const LTETwoTime*>(&model)) {
        check.state("early_", tt->early_temperature, tt->early_electron_density, tt->early_length);
        check.state("late_", tt->late_temperature, tt->late_electron_density, tt->late_length);
        check.ratios(tt->element_ratio, "", "");
        check.state("", tt->temperature, tt->electron_density, tt->length);
    } else if (const auto* lte = dynamic_cast<const LTEModel*>(&model)) {
        check.state("", lte->temperature, lte->electron_density, lte->length);
        check.ratios(lte->element_ratio, "", "");
    } else if (const auto* layered = dynamic_cast<const LTELayers*>(&model)) {
        for (std::size_t i = 0; i < layered->layers.size(); ++i) {
            const LTEModel& layer = layered->layers[i];
            check.state(layer_prefix(i), layer.temperature, layer.electron_density, layer.length);
            check.ratios(layer.element_ratio, layer_prefix(i), " of layer " + std::to_string(i));
        }
    } else if (const auto* shared = dynamic_cast<const LTESharedLayers*>(&model)) {
        for (std::size_t i = 0; i < shared->temperatures.size(); ++i)
            check.state(layer_prefix(i), shared->temperatures[i], shared->electron_densities.at(i),
                        shared->lengths.at(i));
        check.ratios(shared->element_ratio, "", "");
    }
}

}  // namespace corvane
