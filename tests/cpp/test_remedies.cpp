// The size guard, and the ChemCam scale a refusal of a detector's products
// names, on checks whose answer is known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "instruments/chemcam_rules.hpp"
#include "models/grid_checks.hpp"

using namespace corvane;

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

// Guards a refusal that names the products' bound where the call is
// refused there again (a check further on that does not pass the spectrum at
// the bound, or a later detector not computed), and a bound that lets a
// sample overflow.
TEST(ScaledSamples, TheBoundIsNamedOnlyWhereTheRoadRunsWithIt) {
    // VIO samples 2 and -4e305 at output indices 1 and 2, beside a UV sample.
    const double unscaled[] = {2.0, -4e305};
    const double wavelengths[] = {390.0, 391.0};
    double y[] = {5.0, 2.0 * 1e300, -4e305 * 1e300};
    const auto refusal = [&] {
        try {
            check_scaled_samples(
                1, 1e300, y + 1, 2, [&](std::int64_t k) { return unscaled[k]; }, wavelengths, 1);
        } catch (const ScaledSampleRefusal& refused) {
            return refused;
        }
        throw std::logic_error("not refused");
    };
    ScaledSampleRefusal refused = refusal();
    EXPECT_EQ(refused.sample,
              "the VIO detector's spectrum, -4e+305 at wavelength 391 nm (index 2), times scale_vio (1e+300) is -inf: "
              "beyond double precision");
    EXPECT_EQ(refused.most, 449.0);  // 4e305 * 449 < DBL_MAX < 4e305 * 450
    EXPECT_EQ(std::string(refused.what()), refused.sample);
    const auto named = [&](auto&& runs) {
        try {
            refused.refuse(runs);
        } catch (const ScaledSampleRefusal& again) {
            return std::string(again.what()).substr(refused.sample.size());
        }
        return std::string("not refused");
    };
    // No spectrum kept (a later detector holds samples): no value, whatever the road.
    EXPECT_EQ(named([](const std::vector<double>&) { return true; }), "");
    refused.keep_spectrum(y, 3);
    EXPECT_EQ(refused.at_most, (std::vector<double>{5.0, 2.0 * 449.0, -4e305 * 449.0}));
    EXPECT_EQ(named([](const std::vector<double>&) { return true; }), " (this call runs with scale_vio at most 449)");
    EXPECT_EQ(named([](const std::vector<double>&) { return false; }), "");
    EXPECT_EQ(named([](const std::vector<double>&) -> bool { throw Refused<std::range_error>("the loss is nan"); }),
              "");
}
