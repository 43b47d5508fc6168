#pragma once
// The loss kernel and its adjoints refuse a divisor that no normalisation can
// use with std::domain_error, in words that name no function (they cannot know
// which public function runs them); the entry points put their own name in
// front, as the block builder's messages have it.
#include <stdexcept>
#include <string>
#include <utility>

namespace corvane {

template <class F>
decltype(auto) naming_refusals(const char* who, F&& run) {
    try {
        return std::forward<F>(run)();
    } catch (const std::domain_error& refused) {
        throw std::domain_error(std::string(who) + ": " + refused.what());
    }
}

}  // namespace corvane
