#pragma once
// Numbers in error messages: the shortest text that reads back as the same
// double ("0.1", "400", "1e+30", "nan", "-inf").
#include <charconv>
#include <string>

namespace corvane {

inline std::string number_text(double v) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

}  // namespace corvane
