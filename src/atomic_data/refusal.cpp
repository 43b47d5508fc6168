/*
 * Formats refusal texts. located puts the owner and part before the text, and named puts the
 * public name in front, joining it directly to the part when that name already names the owner.
 */
#include "atomic_data/refusal.hpp"

namespace corvane {

std::string Refusal::located(const std::string& text, const std::string& owner, const std::string& part) {
    return owner.empty() ? text : owner + ", " + part + ": " + text;
}

std::string Refusal::named(const std::string& name, bool names_owner) const {
    if (owner_.empty()) return name + ": " + text_;
    if (names_owner) return name + ", " + part_ + ": " + text_;
    return name + ": " + located(text_, owner_, part_);
}

}  // namespace corvane
