#include "models/line_checks.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "atomic_data/databases.hpp"
#include "atomic_data/elements.hpp"
#include "atomic_data/number_text.hpp"
#include "models/model_checks.hpp"
#include "models/plasma_model.hpp"
#include "physics/plasma_data.hpp"

namespace corvane {

namespace {

bool finite_non_negative(double v) { return std::isfinite(v) && v >= 0.0; }

[[noreturn]] void fail(const char* who, const std::string& ion, std::size_t index, const EmissionLine& line,
                       const char* rule, double value) {
    throw std::invalid_argument(std::string(who) + ": " + ion + " line " + std::to_string(index) + " (" +
                                number_text(line.wavelength) + " nm): " + rule + ", got " + number_text(value));
}

}  // namespace

void check_model_lines(const PlasmaModel& model, const char* who) {
    for (const std::string& symbol : model.line_elements()) {
        const auto element = ELEMENT_DATA.find(symbol);
        if (element == ELEMENT_DATA.end()) continue;
        const std::uint32_t stages = physics::stage_count(element->second.atomic_number);
        for (std::uint32_t s = 0; s < stages; ++s) {
            const std::string ion = symbol + " " + to_roman(s + 1u);
            const auto lines = LINES.find(ion);
            if (lines == LINES.end()) continue;
            for (std::size_t i = 0; i < lines->second.size(); ++i) {
                const EmissionLine& line = lines->second[i];
                if (!finite_non_negative(line.aki))
                    fail(who, ion, i, line, "A_ki must be finite and >= 0 (in s^-1)", line.aki);
                if (!finite_non_negative(line.stark_mult))
                    fail(who, ion, i, line, "Stark multiplier must be finite and >= 0", line.stark_mult);
            }
        }
    }
}

void check_model_and_lines(const PlasmaModel& model, const char* who) {
    check_plasma_state(model, who);
    check_model_lines(model, who);
}

}  // namespace corvane
