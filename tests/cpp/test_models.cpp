// Model members that Python does not reach: clones, the valid names of a
// derived class, the charge sum's map lookups, the continuum adder, the
// one-line strength and the continuum flag of the time-resolved models.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "atomic_data/databases.hpp"
#include "atomic_data/refusal.hpp"
#include "models/line_checks.hpp"
#include "models/models.hpp"
#include "physics/physics_functions.hpp"
#include "saved_tables.hpp"

using namespace corvane;

namespace {

class ModelTables : public SavedTables {
protected:
    void SetUp() override {
        const double ca_ie[] = {6.113, 11.872, 50.913, 67.27, 84.5, 108.78};
        for (unsigned s = 0; s < 6; ++s) {
            IONIZATION_ENERGIES["Ca " + to_roman(s + 1)] = ca_ie[s];
            LEVELS["Ca " + to_roman(s + 1)] = {{1.0, 0.0}, {3.0, 2.0}};
        }
        EmissionLine l{};
        l.wavelength = 400.0;
        l.aki = 1e8;
        l.e_k = 3.0993;
        l.g_i = 1.0;
        l.g_k = 3.0;
        l.stark_ref_density = 1e16;
        l.electron_a0 = -1.0;
        l.acc_fraction = 0.1;
        l.stark_mult = 1.0;
        LINES["Ca I"] = {l};
    }
};

}  // namespace

TEST(Models, ClonesAreIndependent) {
    LTELayers layers({{{"Fe", 1.0}}, {{"Ca", 1.0}}}, {1e4, 9e3}, {1e23, 1e23}, {1e-3, 1e-3});
    layers.layers[1].include_continuum = true;
    auto copy = layers.clone();
    copy->set_parameter("layer_0_temperature", 5000.0);
    EXPECT_EQ(layers.layers[0].temperature, 1e4);
    auto* as_layers = dynamic_cast<LTELayers*>(copy.get());
    ASSERT_NE(as_layers, nullptr);
    EXPECT_TRUE(as_layers->layers[1].include_continuum);

    LTETwoTime two({{"Fe", 1.0}}, 1e4, 1e23, 1e-3, 8e3, 1e22, 2e-3, 0.3);
    two.include_continuum = true;
    auto c2 = two.clone();
    c2->set_parameter("weight_early", 0.9);
    auto* as_two = dynamic_cast<LTETwoTime*>(c2.get());
    ASSERT_NE(as_two, nullptr);
    EXPECT_EQ(two.weight_early, 0.3);
    EXPECT_EQ(as_two->weight_early, 0.9);
    EXPECT_TRUE(as_two->include_continuum);

    LTETimeIntegrated ti({{"Fe", 1.0}}, 1e4, 5e3, 1e-7, 1e23, 1e22, 1e-7, 1e-3, 2e-3, 1e-7, 1e-6, 7);
    auto c3 = ti.clone();
    EXPECT_EQ(dynamic_cast<LTETimeIntegrated&>(*c3).integration_points, 7);
    LTESharedLayers shared({{"Fe", 1.0}}, {1e4}, {1e23}, {1e-3});
    auto c4 = shared.clone();
    c4->get_parameter("layer_0_length") = 5.0;
    EXPECT_EQ(shared.lengths[0], 1e-3);
}

namespace {

// A class derived from LTEModel with a parameter of its own.
struct WithPressure : LTEModel {
    double pressure = 0.0;
    WithPressure() : LTEModel({{"Ca", 1.0}}, 1e4, 1e23, 1e-3) {}
    void set_parameter(const std::string& name, double value) override {
        if (name == "pressure")
            pressure = value;
        else
            LTEModel::set_parameter(name, value);
    }

protected:
    std::string valid_parameter_names() const override { return "'pressure' and LTEModel's"; }
};

std::string refusal_of_unknown_name(LTEModel& model) {
    try {
        model.set_parameter("Xx", 1.0);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no exception";
}

}  // namespace

// The fault: the refusal of an unknown name chose its list of valid names by
// asking whether the object is exactly an LTEModel, so a derived class could
// not name its own.
TEST(Models, EachClassSaysItsOwnValidNames) {
    WithPressure with_pressure;
    with_pressure.set_parameter("pressure", 2.0);
    EXPECT_EQ(with_pressure.pressure, 2.0);
    EXPECT_EQ(refusal_of_unknown_name(with_pressure),
              "unknown parameter name 'Xx'. Valid names are 'pressure' and LTEModel's.");
    LTEModel plain({{"Ca", 1.0}}, 1e4, 1e23, 1e-3);
    EXPECT_EQ(refusal_of_unknown_name(plain),
              "unknown parameter name 'Xx'. Valid names are 'temperature', 'electron_density', 'length', or any "
              "element symbol present in element_ratio.");
}

TEST(Models, ChargeSumLooksUpEveryIonisedElement) {
    LTEModel model({{"Ca", 1.0}, {"He", 1.0}, {"H", 1.0}}, 1e4, 1e23, 1e-3);
    EXPECT_THROW(model.calculate_f_sum({}), std::out_of_range);
    Eigen::VectorXd ca(5);
    ca << 0.1, 0.5, 0.2, 0.1, 0.05;
    // Hydrogen and helium carry no charge and are not looked up.
    EXPECT_DOUBLE_EQ(model.calculate_f_sum({{"Ca", ca}}), (1.0 / 40.078) * (0.5 + 2 * 0.2 + 3 * 0.1 + 4 * 0.05));
}

TEST_F(ModelTables, ContinuumAdderAndOneLineStrength) {
    LTEModel model({{"Ca", 1.0}}, 1e4, 1e23, 1e-3);
    const Eigen::VectorXd w = Eigen::VectorXd::LinSpaced(11, 300.0, 500.0);
    Eigen::VectorXd emission = Eigen::VectorXd::Zero(11);
    model.add_continuum_emission(w, emission);
    model.add_continuum_emission(w, emission);
    const auto [ff, fb] = model.calculate_continuum_emission(w);
    for (int i = 0; i < 11; ++i) EXPECT_DOUBLE_EQ(emission[i], 2.0 * (ff[i] + fb[i]));
    Eigen::VectorXd short_vec(3);
    EXPECT_THROW(model.add_continuum_emission(w, short_vec), std::invalid_argument);

    const auto data = model.get_emission_coefficient_data(w);
    ASSERT_EQ(data.first.at("Ca I").size(), 1u);
    const auto pops = model.get_population_fractions();
    const double n_el = model._calculate_element_fractions().at("Ca");
    const double s = model.calculate_emission_for_one_line(0, n_el, pops.at("Ca"),
                                                           calculate_partition_function("Ca I", 1e4), LINES["Ca I"][0]);
    EXPECT_DOUBLE_EQ(data.first.at("Ca I")[0].second, s);
    EXPECT_GT(data.second, 0.0);
}

// The time-resolved models evaluate temporary LTEModels, which never include
// the continuum, whatever the inherited include_continuum holds.
TEST_F(ModelTables, TimeModelsIgnoreInheritedContinuumFlag) {
    const Eigen::VectorXd w = Eigen::VectorXd::LinSpaced(201, 380.0, 420.0);
    LTETwoTime two({{"Ca", 1.0}}, 1e4, 1e23, 1e-3, 8e3, 5e22, 2e-3, 0.4);
    LTETimeIntegrated ti({{"Ca", 1.0}}, 1e4, 6e3, 1e-7, 1e23, 2e22, 1e-7, 1e-3, 2e-3, 1e-7, 1e-6, 3);
    const Eigen::VectorXd two_ref = two.calculate_irradiance(w);
    const Eigen::VectorXd ti_ref = ti.calculate_irradiance(w);
    two.include_continuum = true;
    ti.include_continuum = true;
    EXPECT_EQ(two.calculate_irradiance(w), two_ref);
    EXPECT_EQ(ti.calculate_irradiance(w), ti_ref);
    // The flag does change an LTEModel of the same state.
    LTEModel early({{"Ca", 1.0}}, 1e4, 1e23, 1e-3);
    const Eigen::VectorXd lines_only = early.calculate_irradiance(w);
    early.include_continuum = true;
    EXPECT_NE(early.calculate_irradiance(w), lines_only);
}

namespace {

// A model with every member but the three each class must give itself.
struct WithoutChecks : PlasmaModel {
    Eigen::VectorXd irradiance_of_lines(const Eigen::VectorXd& x, const physics::LineRange&) const override {
        return x;
    }
    double& get_parameter(const std::string&) override { return value; }
    void set_parameter(const std::string&, double v) override { value = v; }
    std::vector<std::string> get_parameter_names() const override { return {}; }
    double get_minimum_voigt_fwhm(const Eigen::VectorXd&) const override { return 1.0; }
    std::shared_ptr<PlasmaModel> clone() const override { return nullptr; }
    double value = -1.0;
};

struct WithoutName : WithoutChecks {
    void check_plasma_state() const override {}
    std::set<std::string> line_elements() const override { return {}; }
};
struct WithoutStateCheck : WithoutChecks {
    std::string class_name() const override { return "WithoutStateCheck"; }
    std::set<std::string> line_elements() const override { return {}; }
};
struct WithoutLineElements : WithoutChecks {
    std::string class_name() const override { return "WithoutLineElements"; }
    void check_plasma_state() const override {}
};
struct Foreign : WithoutChecks {
    std::string class_name() const override { return "Foreign"; }
    void check_plasma_state() const override {
        if (value < 0.0) throw std::invalid_argument("foreign value is negative");
    }
    std::set<std::string> line_elements() const override { return {"Ca"}; }
    std::set<std::string> continuum_elements() const override { return {}; }
    std::vector<PlasmaState> plasma_states() const override { return {}; }  // forms no populations
};

// No class evaluates without its own name, state check and line elements.
static_assert(std::is_abstract_v<WithoutChecks> && std::is_abstract_v<WithoutName> &&
              std::is_abstract_v<WithoutStateCheck> && std::is_abstract_v<WithoutLineElements>);
static_assert(!std::is_abstract_v<Foreign>);

}  // namespace

// The plasma-state check belongs to the entry points; the model classes stay
// unchecked (the time-resolved models evaluate states between start and end
// through them), and the entry points' checks are those each class gives.
TEST_F(ModelTables, ModelClassesStayUncheckedAndEachClassGivesItsChecks) {
    const Eigen::VectorXd w = Eigen::VectorXd::LinSpaced(201, 380.0, 420.0);
    const LTEModel cold({{"Ca", 1.0}}, 0.0, 1e23, 1e-3);
    Eigen::VectorXd y;
    EXPECT_NO_THROW(y = cold.calculate_irradiance(w));
    EXPECT_EQ(y.size(), w.size());
    try {
        check_plasma_state(cold);
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "temperature must be finite and > 0 (in K), got 0");
        EXPECT_EQ(dynamic_cast<const Refusal&>(e).named("caller"),
                  "caller: temperature must be finite and > 0 (in K), got 0");
    }
    Foreign foreign;
    try {
        check_plasma_state(foreign);
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "foreign value is negative");
    }
    foreign.value = 1.0;
    EXPECT_NO_THROW(check_plasma_state(foreign));
    EXPECT_EQ(foreign.class_name(), "Foreign");
    EXPECT_EQ(foreign.line_elements(), std::set<std::string>{"Ca"});
}

// The atomic-data check asks for the top stage where the continuum forms the
// populations from the tables: an LTEModel that adds it, never a time-resolved
// model, whose inherited flag its evaluation ignores.
TEST_F(ModelTables, DataCheckFollowsTheContinuumTheEmissionAdds) {
    IONIZATION_ENERGIES.erase("Ca VI");
    LEVELS.erase("Ca VI");
    LTEModel lte({{"Ca", 1.0}}, 1e4, 1e23, 1e-3);
    LTETwoTime two({{"Ca", 1.0}}, 1e4, 1e23, 1e-3, 8e3, 5e22, 2e-3, 0.4);
    LTETimeIntegrated ti({{"Ca", 1.0}}, 1e4, 6e3, 1e-7, 1e23, 2e22, 1e-7, 1e-3, 2e-3, 1e-7, 1e-6, 3);
    lte.include_continuum = two.include_continuum = ti.include_continuum = true;
    EXPECT_NO_THROW(check_model_data(two, Populations::emission));
    EXPECT_NO_THROW(check_model_data(ti, Populations::emission));
    try {
        check_model_data(lte, Populations::emission);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(),
                     "element 'Ca' has no ionisation energy or levels for Ca VI in the loaded database; load a "
                     "database that has them");
    }
    lte.include_continuum = false;
    EXPECT_NO_THROW(check_model_data(lte, Populations::emission));
    EXPECT_THROW(check_model_data(ti, Populations::line_list), std::out_of_range);
}
