// Settings start at their documented values before anything sets them.
#include <gtest/gtest.h>

#include "atomic_data/settings.hpp"

TEST(Settings, InitialValuesAndRoundTrip) {
    EXPECT_EQ(corvane::get_accuracy(), 1e-5);
    EXPECT_EQ(corvane::get_fine_samples_per_fwhm(), 5.0);
    corvane::set_accuracy(0.25);
    corvane::set_fine_samples_per_fwhm(-3.0);  // stored unchecked
    EXPECT_EQ(corvane::get_accuracy(), 0.25);
    EXPECT_EQ(corvane::get_fine_samples_per_fwhm(), -3.0);
    corvane::set_accuracy(1e-5);
    corvane::set_fine_samples_per_fwhm(5.0);
}
