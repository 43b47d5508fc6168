// The numbers of the refusals: a bound printed in three digits must still hold
// ("at most" rounds down, "at least" up, also where the nearest text would
// break it), and a count reads as the integer it is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "atomic_data/number_text.hpp"

using corvane::count_text;
using corvane::Rounding;
using corvane::short_number;

TEST(NumberText, ThreeDigitsToTheNearest) {
    EXPECT_EQ(short_number(2.452937546907239e-05), "2.45e-05");
    EXPECT_EQ(short_number(0.0011774100225154748), "0.00118");
    EXPECT_EQ(short_number(1.2956871728284406e+165), "1.3e+165");
    EXPECT_EQ(short_number(0.0), "0");
    EXPECT_EQ(short_number(4.9406564584124654e-324), "4.94e-324");
    EXPECT_EQ(short_number(33806.088), "33806");  // whole numbers from 1000 keep their digits
    EXPECT_EQ(short_number(999.7), "1000");
}

TEST(NumberText, BoundsKeepTheirSide) {
    // Each value whose nearest three digits fall on the wrong side of it.
    for (const double v : {0.0011774100225154748, 0.00200300, 411.5, 1.7166e-4, 3.5762e-6, 999.7, 33806.5}) {
        const std::string up = short_number(v, Rounding::up), down = short_number(v, Rounding::down);
        EXPECT_GE(std::strtod(up.c_str(), nullptr), v) << up;
        EXPECT_LE(std::strtod(down.c_str(), nullptr), v) << down;
    }
    EXPECT_EQ(short_number(0.00200300, Rounding::up), "0.00201");
    EXPECT_EQ(short_number(0.00200300, Rounding::down), "0.002");
    EXPECT_EQ(short_number(411.5, Rounding::down), "411");
    EXPECT_EQ(short_number(411.5, Rounding::up), "412");
    EXPECT_EQ(short_number(33806.5, Rounding::down), "33806");
    EXPECT_EQ(short_number(0.000172, Rounding::up), "0.000172");  // already on a three-digit value
}

TEST(NumberText, CountsAsIntegers) {
    EXPECT_EQ(count_text(503316481.0), "503316481");
    EXPECT_EQ(count_text(29000000.0), "29000000");  // not "2.9e+07"
    EXPECT_EQ(count_text(80758571563.0), "80758571563");
    EXPECT_EQ(count_text(1.2956871728284406e+165), "1.3e+165");
}
