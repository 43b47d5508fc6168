/*
 * Two PlasmaModel stacks of LTE slabs: LTELayers holds a complete LTEModel per layer, while
 * LTESharedLayers keeps one element_ratio and per-layer vectors of temperature, electron density
 * and length, building a temporary LTEModel for a layer when it needs one. Parameters are
 * addressed as "layer_<i>_<name>", split into index and rest by parse_layer_parameter_name (shared
 * layers) or resolve (full layers), both reading the index with std::stoul. Both
 * irradiance_of_lines start from zero radiance and pass it through add_layer once per layer in
 * index order, so each later layer attenuates what the earlier ones emitted. Both minimum-FWHM
 * queries take the smallest value over the layers, starting from NO_LINE_FWHM.
 */
#include "models/layers.hpp"

#include <stdexcept>

#include "atomic_data/refusal.hpp"
#include "physics/line_emission.hpp"

namespace corvane {

namespace {

// Six characters long; every split below starts reading the index right after it.
const std::string kLayerPrefix = "layer_";

// Layer index text as std::stoul reads it (base 10): leading blanks skipped, a
// sign accepted ("-1" wraps), conversion stops at the first non-digit.
// Throws std::invalid_argument or std::out_of_range when it does not convert.
std::size_t to_layer_index(const std::string& text) { return static_cast<std::size_t>(std::stoul(text)); }

// "layer_<i>_<rest>" -> (i, rest); false, outputs untouched, for anything else.
bool parse_layer_parameter_name(const std::string& name, std::size_t& index, std::string& rest) {
    // At least seven characters, so the name must hold the prefix plus one more character:
    // "layer_" alone is refused.
    if (name.size() < 7 || name.compare(0, kLayerPrefix.size(), kLayerPrefix) != 0) return false;
    // The index ends at the first '_' after the prefix. For example, "layer_2_temperature" puts
    // that underscore at position 7, giving index text "2" and rest "temperature".
    const std::size_t underscore = name.find('_', kLayerPrefix.size());
    if (underscore == std::string::npos) return false;
    // Text that std::stoul cannot convert, such as the empty index of "layer__x", becomes a plain
    // false. LTESharedLayers::lookup then treats the whole name as an element symbol.
    try {
        index = to_layer_index(name.substr(kLayerPrefix.size(), underscore - kLayerPrefix.size()));
    } catch (...) {
        return false;
    }
    // rest may be empty, as in "layer_0_"; the per-layer name check then refuses it.
    rest = name.substr(underscore + 1);
    return true;
}

// Radiance after one more slab: a I + (1 - a) B with a = exp(-eps/B L)
// (physics::slab_radiance).
void add_layer(const Eigen::VectorXd& wavelengths, const Eigen::VectorXd& eps, double temperature, double length,
               Eigen::VectorXd& radiance) {
    // eps must have one entry per wavelength; radiance is updated in place and carries the result
    // of every earlier layer.
    const Eigen::Index n = wavelengths.size();
    // Each point depends only on its own entries, so the points can run in parallel.
    physics::parallel_for(0, n, physics::grain::POINTWISE, [&](Eigen::Index j) {
        const double b = physics::planck_radiance<double>(wavelengths[j], temperature);
        radiance[j] = physics::slab_radiance(radiance[j], eps[j], b, length);
    });
}

std::string layer_name(std::size_t i, const std::string& name) { return layer_prefix(i) + name; }

}  // namespace

// For example, i = 3 gives "layer_3_".
std::string layer_prefix(std::size_t i) { return kLayerPrefix + std::to_string(i) + "_"; }

std::string layer_index_text(const std::string& index, std::size_t count) {
    return "layer index " + index + " is out of range (" + std::to_string(count) + " layers): Layer index out of range";
}

// ---------------------------------------------------------------------------
// LTELayers
// ---------------------------------------------------------------------------

LTELayers::LTELayers(std::vector<std::map<std::string, double>> element_ratios, std::vector<double> temperatures,
                     std::vector<double> electron_densities, std::vector<double> lengths) {
    // Sizes are compared before emptiness, so mismatched vectors are reported even when one of
    // them is empty.
    const std::size_t n = element_ratios.size();
    if (temperatures.size() != n || electron_densities.size() != n || lengths.size() != n)
        throw Refused<std::invalid_argument>("All input vectors must have the same size");
    if (n == 0) throw Refused<std::invalid_argument>("Input vectors cannot be empty");
    // Each layer becomes its own LTEModel built from its own element ratios, so the layers may
    // differ in composition.
    layers.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        layers.emplace_back(element_ratios[i], temperatures[i], electron_densities[i], lengths[i]);
}

// The defaulted copy constructor copies the vector of LTEModel, so the clone's layers can be
// changed without touching this model.
std::shared_ptr<PlasmaModel> LTELayers::clone() const { return std::make_shared<LTELayers>(*this); }

std::string LTELayers::class_name() const { return "LTELayers"; }

namespace {

// The union over the layers of one of their symbol sets.
std::set<std::string> every_layers(const std::vector<LTEModel>& layers, std::set<std::string> (LTEModel::*of)() const) {
    // Takes a member-function pointer, so the same union serves both line_elements and
    // continuum_elements.
    std::set<std::string> symbols;
    for (const LTEModel& layer : layers) {
        const std::set<std::string> own = (layer.*of)();
        symbols.insert(own.begin(), own.end());
    }
    return symbols;
}

}  // namespace

std::set<std::string> LTELayers::line_elements() const { return every_layers(layers, &LTEModel::line_elements); }

std::set<std::string> LTELayers::continuum_elements() const {
    return every_layers(layers, &LTEModel::continuum_elements);
}

std::vector<PlasmaState> LTELayers::plasma_states() const {
    std::vector<PlasmaState> states;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        // Only the first state each layer reports is kept. Its where text is replaced by the layer
        // index so that refusals name the layer.
        PlasmaState state = layers[i].plasma_states().front();
        state.where = " in layer " + std::to_string(i);
        states.push_back(std::move(state));
    }
    return states;
}

LTEModel& LTELayers::resolve(const std::string& name, std::string& rest, bool naming) {
    const std::string in = naming ? "parameter '" + name + "': " : "";
    // A name without the prefix is refused before any index is read.
    if (name.compare(0, kLayerPrefix.size(), kLayerPrefix) != 0 || name.size() < kLayerPrefix.size())
        throw Refused<std::invalid_argument>(in + "Parameter name must start with 'layer_'");
    const std::size_t underscore = name.find('_', kLayerPrefix.size());
    if (underscore == std::string::npos)
        throw Refused<std::invalid_argument>(in + "Invalid parameter name format. Expected: layer_X_parameter");
    const std::string index_text = name.substr(kLayerPrefix.size(), underscore - kLayerPrefix.size());
    std::size_t index = 0;
    // std::stoul accepts a sign, so "layer_-1_x" wraps to a huge index and is then refused by the
    // range check rather than here.
    try {
        index = to_layer_index(index_text);
    } catch (const std::exception&) {
        throw Refused<std::invalid_argument>(in + "Invalid layer index in parameter name");
    }
    // With naming set, the message carries the index text exactly as the caller wrote it;
    // otherwise only the bare text is given.
    if (index >= layers.size())
        throw Refused<std::out_of_range>(naming ? in + layer_index_text(index_text, layers.size())
                                                : "Layer index out of range");
    // rest is then resolved by the chosen layer's own get_parameter or set_parameter.
    rest = name.substr(underscore + 1);
    return layers[index];
}

double& LTELayers::get_parameter(const std::string& name) {
    std::string rest;
    LTEModel& layer = resolve(name, rest, true);
    return layer.get_parameter(rest);
}

void LTELayers::set_parameter(const std::string& name, double value) {
    std::string rest;
    LTEModel& layer = resolve(name, rest, false);
    // Only the layer's invalid_argument is reworded under the full layered name; other exceptions
    // pass through unchanged.
    try {
        layer.set_parameter(rest, value);
    } catch (const std::invalid_argument&) {  // the layer's unknown name, told under the layered name
        throw Refused<std::invalid_argument>("unknown parameter name '" + name +
                                             "'. Valid names are 'layer_<i>_' followed by 'temperature', "
                                             "'electron_density', 'length', or any element symbol present in layer "
                                             "i's element_ratio.");
    }
}

// Names are ordered by layer and then by each layer's own order, for example "layer_0_temperature"
// before any "layer_1_" name.
std::vector<std::string> LTELayers::get_parameter_names() const {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < layers.size(); ++i)
        for (const auto& name : layers[i].get_parameter_names()) names.push_back(layer_name(i, name));
    return names;
}

// Layer 0 is applied first. With two layers the result is a1 (1 − a0) B0 + (1 − a1) B1, so layer 1
// attenuates layer 0's emission.
Eigen::VectorXd LTELayers::irradiance_of_lines(const Eigen::VectorXd& wavelengths,
                                               const physics::LineRange& lines) const {
    Eigen::VectorXd radiance = Eigen::VectorXd::Zero(wavelengths.size());
    for (const LTEModel& layer : layers)
        add_layer(wavelengths, layer.calculate_emission_coefficient(wavelengths, lines), layer.temperature,
                  layer.length, radiance);
    return radiance;
}

double LTELayers::get_minimum_voigt_fwhm(const Eigen::VectorXd& wavelengths) const {
    double result = NO_LINE_FWHM;
    for (const LTEModel& layer : layers) {
        const double w = layer.get_minimum_voigt_fwhm(wavelengths);
        // A NaN from a layer fails the comparison and is ignored; with no lines anywhere the
        // result stays NO_LINE_FWHM.
        if (w < result) result = w;
    }
    return result;
}

// ---------------------------------------------------------------------------
// LTESharedLayers
// ---------------------------------------------------------------------------

LTESharedLayers::LTESharedLayers(std::map<std::string, double> element_ratio_, std::vector<double> temperatures_,
                                 std::vector<double> electron_densities_, std::vector<double> lengths_)
    : element_ratio(std::move(element_ratio_)),
      temperatures(std::move(temperatures_)),
      electron_densities(std::move(electron_densities_)),
      lengths(std::move(lengths_)) {
    // The three per-layer vectors are compared with temperatures, and emptiness is checked only
    // after they agree.
    if (electron_densities.size() != temperatures.size() || lengths.size() != temperatures.size())
        throw Refused<std::invalid_argument>("temperatures, electron_densities and lengths must have the same length");
    if (temperatures.empty()) throw Refused<std::invalid_argument>("at least one layer required");
    if (element_ratio.empty()) throw Refused<std::invalid_argument>("element_ratio must contain at least one element");
}

std::shared_ptr<PlasmaModel> LTESharedLayers::clone() const { return std::make_shared<LTESharedLayers>(*this); }

std::string LTESharedLayers::class_name() const { return "LTESharedLayers"; }

std::set<std::string> LTESharedLayers::line_elements() const { return symbols_of(element_ratio); }

std::vector<PlasmaState> LTESharedLayers::plasma_states() const {
    std::vector<PlasmaState> states;
    for (std::size_t i = 0; i < temperatures.size(); ++i)
        states.push_back({&element_ratio, temperatures[i], electron_densities.at(i), " in layer " + std::to_string(i),
                          true, true, false});
    return states;
}

// A new model is built on each call from the current values, so a set_parameter takes effect at
// the next call.
LTEModel LTESharedLayers::layer_model(std::size_t i) const {
    return LTEModel(element_ratio, temperatures[i], electron_densities[i], lengths[i]);
}

// The "layer_<i>_" form is tried first; any other name, including a malformed layer name, is
// looked up as an element symbol.
double& LTESharedLayers::lookup(const std::string& name) {
    std::size_t index = 0;
    std::string rest;
    if (parse_layer_parameter_name(name, index, rest)) {
        // The index is checked against temperatures, whose length the constructor tied to the
        // other two vectors.
        if (index >= temperatures.size()) throw Refused<std::out_of_range>("layer index out of range");
        if (rest == "temperature") return temperatures[index];
        if (rest == "electron_density") return electron_densities[index];
        if (rest == "length") return lengths[index];
        throw Refused<std::invalid_argument>("unknown per-layer parameter '" + rest + "'");
    }
    auto it = element_ratio.find(name);
    if (it == element_ratio.end()) throw Refused<std::invalid_argument>("unknown parameter '" + name + "'");
    return it->second;
}

double& LTESharedLayers::get_parameter(const std::string& name) { return lookup(name); }

// Writes through the reference that lookup returns, so get and set accept exactly the same names
// and give the same refusals.
void LTESharedLayers::set_parameter(const std::string& name, double value) { lookup(name) = value; }

std::vector<std::string> LTESharedLayers::get_parameter_names() const {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < temperatures.size(); ++i) {
        names.push_back(layer_name(i, "temperature"));
        names.push_back(layer_name(i, "electron_density"));
        names.push_back(layer_name(i, "length"));
    }
    // Element symbols follow all the per-layer names, in the map's sorted key order.
    for (const auto& entry : element_ratio) names.push_back(entry.first);
    return names;
}

Eigen::VectorXd LTESharedLayers::irradiance_of_lines(const Eigen::VectorXd& wavelengths,
                                                     const physics::LineRange& lines) const {
    Eigen::VectorXd radiance = Eigen::VectorXd::Zero(wavelengths.size());
    // Same ordering as LTELayers: layer 0 first, each layer given its own temperature and length.
    for (std::size_t i = 0; i < temperatures.size(); ++i)
        add_layer(wavelengths, layer_model(i).calculate_emission_coefficient(wavelengths, lines), temperatures[i],
                  lengths[i], radiance);
    return radiance;
}

double LTESharedLayers::get_minimum_voigt_fwhm(const Eigen::VectorXd& wavelengths) const {
    double result = NO_LINE_FWHM;
    for (std::size_t i = 0; i < temperatures.size(); ++i) {
        // Builds a temporary model per layer on every call.
        const double w = layer_model(i).get_minimum_voigt_fwhm(wavelengths);
        if (w < result) result = w;
    }
    return result;
}

}  // namespace corvane
