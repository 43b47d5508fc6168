// Sample counts no vector can hold: the loss adjoints and every reverse
// family's entry throw std::length_error before they read an array over the
// count (the sanitizer run checks that nothing is read).
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "derivatives/engine/loss_adjoint.hpp"
#include "derivatives/reverse/reverse_entries.hpp"
#include "pipeline_cases.hpp"

using namespace corvane;
using namespace corvane::test_cases;

namespace {

constexpr int64_t IMPOSSIBLE = int64_t{1} << 60;  // 8 * 2^60 bytes: more than any vector of doubles

// Runs f and expects std::length_error whose text contains `name`.
template <class F>
void expect_length_error(F&& f, const std::string& name) {
    try {
        f();
        ADD_FAILURE() << name << ": no exception";
    } catch (const std::length_error& e) {
        EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
}

}  // namespace

TEST(ImpossibleSizes, LossAdjointsThrowBeforeReading) {
    // Two samples behind pointers that claim 2^60.
    std::vector<double> y{1.0, 2.0}, y_exp{1.0, 1.5}, dy(2, 0.0);
    for (int32_t norm : {0, 1, 2}) {
        expect_length_error(
            [&] {
                adjoint_pipeline_loss_kernel(y.data(), dy.data(), IMPOSSIBLE, y_exp.data(), norm, 0, nullptr, 1.0, 0);
            },
            "adjoint_pipeline_loss_kernel: n_out = 1152921504606846976");
        expect_length_error(
            [&] {
                adjoint_pipeline_loss_kernel_fixed_scale(y.data(), dy.data(), IMPOSSIBLE, y_exp.data(), norm, 0,
                                                         nullptr, 1.0, 0);
            },
            "adjoint_pipeline_loss_kernel_fixed_scale: n_out = 1152921504606846976");
    }
    EXPECT_EQ(dy, std::vector<double>(2, 0.0));
}

// A block of 21 output samples that claims 2^60, for every (model, instrument)
// pair; each family's entry throws and leaves its outputs as they were.
TEST(ImpossibleSizes, EveryFamilyEntryThrows) {
    install_line_tables();
    for (int kind : {0, 2, 3, 4, 5}) {
        for (int inst : {0, 1, 2, 3}) {
            Spectrum measured = grid(462.0, 478.0, 21);
            const Experiment e(LossType::L2Loss, *make_model(kind), *make_instrument(inst), measured,
                               NormalizationType::OptimizedScaleNorm);
            EnzymeConstData cd = build_const_data(e);
            std::vector<double> p = build_parameter_vector(e, cd);
            cd.n_out = IMPOSSIBLE;
            const std::size_t lines = cd.aki.size();
            std::vector<double> d_params(p.size(), 0.0), d_lines(lines, 0.0), adjoint(21, 1.0), y_scratch(21, 0.0);
            const std::string pair = std::to_string(kind) + " " + std::to_string(inst);
            const double* aki = cd.aki.data();
            const double* stark = cd.stark_mult.data();
            // The engine's first allocation over n_out throws (the library's text).
            EXPECT_THROW(param_grad_entry(kind, inst)(p.data(), d_params.data(), aki, stark, &cd), std::length_error)
                << pair;
            EXPECT_THROW(aki_grad_entry(kind, inst)(p.data(), aki, d_lines.data(), stark, &cd), std::length_error)
                << pair;
            EXPECT_THROW(
                aki_vjp_entry(kind, inst)(p.data(), aki, d_lines.data(), stark, &cd, adjoint.data(), y_scratch.data()),
                std::length_error)
                << pair;
            EXPECT_THROW(stark_grad_entry(kind, inst)(p.data(), aki, stark, d_lines.data(), &cd), std::length_error)
                << pair;
            EXPECT_THROW(stark_vjp_entry(kind, inst)(p.data(), aki, stark, d_lines.data(), &cd, adjoint.data(),
                                                     y_scratch.data()),
                         std::length_error)
                << pair;
            EXPECT_EQ(d_params, std::vector<double>(p.size(), 0.0)) << pair;
            EXPECT_EQ(d_lines, std::vector<double>(lines, 0.0)) << pair;
            EXPECT_EQ(y_scratch, std::vector<double>(21, 0.0)) << pair;
        }
    }
}
