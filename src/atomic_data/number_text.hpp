#pragma once
// Numbers in error messages: the shortest text that reads back as the same
// double ("0.1", "400", "1e+30", "nan", "-inf") for the values a caller gave;
// three significant digits for the quantities a message derives from them
// (steps, widths, bounds), and counts as integers while they are exact.
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace corvane {

inline std::string number_text(double v) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// Which way short_number rounds at its last digit: to the nearest, or so that
// the text keeps a bound ("at least": up, "at most": down).
enum class Rounding { nearest, up, down };

// v to three significant digits ("2.45e-05", "0.00118", "411", "1.3e+165";
// "0", "inf", "nan" as they are), a whole number from 1000 to 1e15 ("1683").
inline std::string short_number(double v, Rounding rounding = Rounding::nearest) {
    char buf[64];
    const auto text = [&](double x) {
        const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 3);
        return std::string(buf, res.ptr);
    };
    const double a = std::fabs(v);
    if (a >= 999.5 && a < 1e15) {  // whole numbers, as many digits as they have
        const double r = rounding == Rounding::up     ? std::ceil(v)
                         : rounding == Rounding::down ? std::floor(v)
                                                      : std::round(v);
        return std::to_string(static_cast<long long>(r));
    }
    std::string s = text(v);
    if (rounding == Rounding::nearest || !std::isfinite(v) || v == 0.0) return s;
    double back = 0.0;
    std::from_chars(s.data(), s.data() + s.size(), back);
    const bool up = rounding == Rounding::up;
    if (up ? back >= v : back <= v) return s;
    // One unit of the third digit further (its exponent from the value).
    const double unit = std::pow(10.0, std::floor(std::log10(std::fabs(back))) - 2.0);
    return text(up ? back + unit : back - unit);
}

// A count held as a double: the integer while it is below 1e15 ("503316481"),
// three significant digits above ("1.3e+165").
inline std::string count_text(double n) {
    if (std::fabs(n) < 1e15) return std::to_string(static_cast<long long>(std::round(n)));
    return short_number(n);
}

}  // namespace corvane
