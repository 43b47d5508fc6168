// The atomic-data check of the computations against ionisation energies that
// no load gives (the loader refuses one that is not > 0, and its grammar has
// no NaN or infinity): tables filled by native callers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "atomic_data/databases.hpp"
#include "atomic_data/refusal.hpp"
#include "models/line_checks.hpp"
#include "models/models.hpp"
#include "physics/physics_functions.hpp"
#include "physics/plasma_data.hpp"
#include "physics/populations.hpp"
#include "saved_tables.hpp"

using namespace corvane;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Calcium with two levels (g 1 at 0 eV, g 3 at 2 eV) in each stage I to VI
// below its ionisation energy; no lines (five stages: the emission needs no
// lines to need the stages).
class CalciumTables : public SavedTables {
protected:
    void SetUp() override {
        const double limits[] = {6.113, 11.872, 50.913, 67.27, 84.5, 108.78};
        for (unsigned stage = 0; stage < 6; ++stage) {
            const std::string ion = "Ca " + to_roman(stage + 1);
            IONIZATION_ENERGIES[ion] = limits[stage];
            LEVELS[ion] = {{1.0, 0.0}, {3.0, 2.0}};
        }
    }

    // The fractions of Ca's five stages by the kernels and by the tables.
    static void fractions(double kernels[5], Eigen::VectorXd& tables) {
        const physics::PlasmaData data = physics::build_data_from_elements({"Ca"}, 1e-5);
        physics::population_levels<double>(&data, 0, 1e4, 1e23, kernels, 5);
        tables = calculate_population_levels("Ca", 1e4, 1e23);
    }

    // The check's message for the model under these populations, named
    // "caller" as a binding names it ("" if it passes).
    std::string refusal(Populations populations) const {
        try {
            check_model_data(model, populations);
        } catch (const std::out_of_range& e) {
            return dynamic_cast<const Refusal&>(e).named("caller");
        }
        return "";
    }

    LTEModel model{{{"Ca", 1.0}}, 1e4, 1e23, 1e-3};
};

class PopulatedStage : public CalciumTables, public ::testing::WithParamInterface<double> {};
class TopStage : public CalciumTables, public ::testing::WithParamInterface<double> {};

}  // namespace

// The ionisation energy of a populated stage is the Saha factor's exponent and
// the bound of its levels: one that is not finite and > 0 is refused on both
// roads.  At 0 or below it leaves every level out (NaN populations); NaN
// spreads.
TEST_P(PopulatedStage, IonisationEnergyNotFiniteAndPositiveIsRefused) {
    IONIZATION_ENERGIES["Ca II"] = GetParam();
    if (!(GetParam() > 0.0)) {
        double kernels[5];
        Eigen::VectorXd tables;
        fractions(kernels, tables);
        EXPECT_TRUE(std::isnan(kernels[0]));
        EXPECT_TRUE(std::isnan(tables[0]));
    }
    for (const Populations populations : {Populations::emission, Populations::line_list})
        EXPECT_EQ(refusal(populations),
                  "caller: element 'Ca' has an ionisation energy that is not finite and > 0 for Ca II in the loaded "
                  "database; load a database that has them");
}

INSTANTIATE_TEST_SUITE_P(UnusableIons, PopulatedStage, ::testing::Values(0.0, -0.0, -11.872, kNaN, kInf, -kInf));

// The top stage's ionisation energy only bounds its levels: whatever it is,
// the populations stay finite and the check passes.
TEST_P(TopStage, IonisationEnergyOnlyBoundsTheLevels) {
    IONIZATION_ENERGIES["Ca VI"] = GetParam();
    double kernels[5];
    Eigen::VectorXd tables;
    fractions(kernels, tables);
    for (int s = 0; s < 5; ++s) {
        EXPECT_TRUE(std::isfinite(kernels[s]));
        EXPECT_TRUE(std::isfinite(tables[s]));
    }
    EXPECT_EQ(refusal(Populations::emission), "");
    EXPECT_EQ(refusal(Populations::line_list), "");
}

INSTANTIATE_TEST_SUITE_P(UnusableIons, TopStage, ::testing::Values(0.0, -108.78, kNaN, kInf));

// Reasons of several ions: each ion under its first reason, in the message's
// order.
TEST_F(CalciumTables, EachIonIsNamedOnceUnderItsFirstReason) {
    IONIZATION_ENERGIES["Ca III"] = -1.0;
    LEVELS["Ca III"] = {{0.0, 0.0}};
    LEVELS["Ca I"] = {{0.0, 0.0}, {2.0, 1.0}};  // usable: one level with g > 0
    LEVELS["Ca IV"] = {{0.0, 0.0}, {2.0, 70.0}};
    LEVELS["Ca II"] = {{2.0, 12.0}, {2.0, 0.0}};  // usable by the kernels only
    LEVELS.erase("Ca V");
    EXPECT_EQ(refusal(Populations::line_list),
              "caller: element 'Ca' has no levels for Ca V and an ionisation energy that is not finite and > 0 for "
              "Ca III and no level with g > 0 below the ionisation energy (partition function 0) for Ca IV and no "
              "level with g > 0 listed before its first level at or above the ionisation energy (partition function "
              "0 from the tables) for Ca II in the loaded database; load a database that has them");
    // The kernels' populations need only stages I to V, and sum past a level
    // at or above the limit.
    EXPECT_EQ(refusal(Populations::emission),
              "caller: element 'Ca' has no levels for Ca V and an ionisation energy that is not finite and > 0 for "
              "Ca III and no level with g > 0 below the ionisation energy (partition function 0) for Ca IV in the "
              "loaded database; load a database that has them");
}
