// The solver behind every remedy, and the search of the ChemCam scales with
// which a call runs, on checks whose answer is known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include "atomic_data/number_text.hpp"
#include "instruments/chemcam_rules.hpp"
#include "models/grid_checks.hpp"
#include "models/remedies.hpp"

using namespace corvane;

namespace {

double read_back(double v) { return std::strtod(short_number(v).c_str(), nullptr); }

// A call that runs while each scale's magnitude keeps within its bound, and
// counts its runs.
struct Bounded {
    DetectorScales most;
    int runs = 0;
    std::exception_ptr operator()(const DetectorScales& scales) {
        ++runs;
        for (std::size_t r = 1; r < scales.size(); ++r)
            if (!(std::fabs(scales[r]) <= most[r]))
                return std::make_exception_ptr(Refused<std::range_error>("the loss is inf"));
        return nullptr;
    }
};

}  // namespace

// Guards a bisection that ends on a value no check passed, or on one below
// the largest that does (the next printed value up must fail), or that takes
// a try per printed value.
TEST(Remedies, GreatestPrintedBetweenFindsTheLargestThatPasses) {
    for (const double bound : {3.7e100, 5.675200025968623e293, 1.0, 12.345, 999.7, 123456.7, 2.5e-3 + 1.0}) {
        int tries = 0;
        const auto ok = [&](double x) {
            ++tries;
            return x <= bound;
        };
        const double found = greatest_printed_between(1.0, 1e300, ok);
        EXPECT_LE(found, bound);
        EXPECT_EQ(found, read_back(found)) << "as printed";
        // The next printed value up fails (whole numbers from 1000: within 2^-10).
        const double next = std::strtod(short_number(std::nextafter(found, HUGE_VAL), Rounding::up).c_str(), nullptr);
        EXPECT_TRUE(next > bound || (found >= 1000.0 && bound < found * (1.0 + 0x1p-10))) << bound;
        EXPECT_LE(tries, 40) << bound;
    }
}

// Guards a check whose words are formed where the count fits (the remedy's
// search then runs on every call), and a NaN count that passes.
TEST(Remedies, TheSizeGuardFormsItsWordsOnlyOnARefusal) {
    bool formed = false;
    const auto why = [&] {
        formed = true;
        return std::string(": why");
    };
    check_size({"the fine grid", static_cast<double>(MAX_GRID_POINTS)}, why);
    EXPECT_FALSE(formed);
    for (const double count : {static_cast<double>(MAX_GRID_POINTS) + 1.0, HUGE_VAL, std::nan("")}) {
        try {
            check_size({"the fine grid", count}, why);
            ADD_FAILURE() << count;
        } catch (const std::length_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("the fine grid would hold ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find("more than the limit of 16777216 (2^24): why"), std::string::npos);
        }
    }
    EXPECT_TRUE(formed);
}

// Guards a search that names a scale with which the call is still refused,
// that blames the scales for a refusal they do not cause, or that leaves a
// second scale at fault for the next call to refuse.
TEST(ScaleSearch, FindsTheLargestScalesThatRunTheCall) {
    const DetectorScales given{1.0, 1e300, -1e300};
    Bounded call{{1.0, 4.2e250, 7.7e123}};
    DetectorScales found{};
    ASSERT_TRUE(scales_that_run(given, call(given), std::ref(call), found));
    EXPECT_EQ(found[1], 4.2e250);
    EXPECT_EQ(found[2], -7.7e123);
    EXPECT_LT(call.runs, 50);  // about 20 a scale, over 550 and 420 decades
    EXPECT_EQ(scale_remedy_words(given, found),
              " (this call runs with scale_vio at most 4.2e+250 and scale_visnir at least -7.7e+123)");
    EXPECT_EQ(scale_cause_words(given, found).rfind("; scale_vio (1e+300) and scale_visnir (-1e+300) take a value", 0),
              0u);

    // Refused at scales of magnitude 1 too: not the scales' doing.
    Bounded never{{1.0, 0.5, 0.5}};
    EXPECT_FALSE(scales_that_run(given, never(given), std::ref(never), found));
}

// Guards a search that bisects where the refusal of the products names the
// magnitude that keeps them finite (one run, not twenty).
TEST(ScaleSearch, TakesTheProductsOwnBoundFirst) {
    const DetectorScales given{1.0, 1e300, 1.0};
    Bounded call{{1.0, 5.67e293, 1.0}};
    const DetectorScales most{HUGE_VAL, 5.67e293, HUGE_VAL};
    const auto refused = std::make_exception_ptr(ScaledSampleRefusal("the VIO detector's spectrum ...", given, most));
    DetectorScales found{};
    ASSERT_TRUE(scales_that_run(given, refused, std::ref(call), found));
    EXPECT_EQ(found[1], 5.67e293);
    EXPECT_EQ(call.runs, 1);
}
