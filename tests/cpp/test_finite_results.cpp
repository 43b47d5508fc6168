// The first entry that is not finite, found in the one pass every result
// takes on its way out, and the refusal that names it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "atomic_data/refusal.hpp"
#include "models/finite_results.hpp"

using namespace corvane;

TEST(FiniteResults, FirstEntryThatIsNotFinite) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    const double big = std::numeric_limits<double>::max();
    const double tiny = std::numeric_limits<double>::denorm_min();
    EXPECT_EQ(first_non_finite(nullptr, 0), -1);
    std::vector<double> v(37, 1.0);
    v[3] = big;
    v[4] = -big;
    v[5] = tiny;
    v[6] = -0.0;
    EXPECT_EQ(first_non_finite(v.data(), 37), -1);
    for (double bad : {inf, -inf, nan, -nan}) {
        for (int64_t at : {0, 17, 36}) {
            std::vector<double> w = v;
            w[static_cast<std::size_t>(at)] = bad;
            w[36] = at == 36 ? bad : inf;  // a later one is not the first
            EXPECT_EQ(first_non_finite(w.data(), 37), at) << bad << " at " << at;
            EXPECT_FALSE(all_finite(w.data(), 37));
        }
    }
}

TEST(FiniteResults, RefusalNamesFunctionQuantityAndEntry) {
    const std::vector<double> wl = {400.0, 400.5, 401.25};
    const std::vector<double> y = {1.0, -std::nan(""), std::numeric_limits<double>::infinity()};
    const std::string text =
        "the spectrum is nan at wavelength 400.5 nm (index 1): no finite result exists in double precision for these "
        "inputs (a value on the way overflowed, or was undefined)";
    try {
        require_finite("the spectrum", y.data(), 3, [&](int64_t i) { return wavelength_entry(wl.data(), i); });
        FAIL() << "not refused";
    } catch (const std::range_error& e) {
        EXPECT_EQ(std::string(e.what()), text);
        // A refusal: the public name goes in front where the function is exposed.
        const auto* refusal = dynamic_cast<const Refusal*>(&e);
        ASSERT_NE(refusal, nullptr);
        EXPECT_EQ(refusal->named("f"), "f: " + text);
    }
    EXPECT_NO_THROW(require_finite("x", y.data(), 1, [](int64_t) { return std::string(); }));
}
