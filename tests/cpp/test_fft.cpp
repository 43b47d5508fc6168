// The class-road radix-2 transforms against a direct evaluation of their sums,
// and the kernel helpers that Python cannot reach.
#include <cmath>
#include <complex>
#include <random>

#include <gtest/gtest.h>

#include "fft_reference.hpp"
#include "instruments/aryelle_quadrature.hpp"
#include "instruments/fft.hpp"
#include "instruments/instrument_kernels.hpp"
#include "instruments/interpolation.hpp"
#include "instruments/sloping_rules.hpp"

namespace {

using cplx = std::complex<double>;

Eigen::VectorXcd random_vector(Eigen::Index n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> d;
    Eigen::VectorXcd x(n);
    for (Eigen::Index i = 0; i < n; ++i) x[i] = cplx(d(gen), d(gen));
    return x;
}

// X_k = sum_j x_j exp(sign * 2 pi i j k / n), evaluated directly in long double.
Eigen::VectorXcd direct_dft(const Eigen::VectorXcd& x, int sign) {
    const std::vector<cplx> sum = fft_reference::dft(x.data(), x.size(), sign);
    return Eigen::Map<const Eigen::VectorXcd>(sum.data(), x.size());
}

class FftLength : public ::testing::TestWithParam<int> {};

TEST_P(FftLength, ForwardIsThePositiveExponentSumWithoutScaling) {
    const Eigen::VectorXcd x = random_vector(GetParam(), 11);
    Eigen::VectorXcd y = x;
    fft(y);
    const Eigen::VectorXcd ref = direct_dft(x, +1);
    EXPECT_LE((y - ref).cwiseAbs().maxCoeff(), 1e-12 * std::max(1.0, ref.cwiseAbs().maxCoeff()));
}

TEST_P(FftLength, InverseIsTheNegativeExponentSumOverN) {
    const Eigen::VectorXcd x = random_vector(GetParam(), 12);
    Eigen::VectorXcd y = x;
    ifft(y);
    const Eigen::VectorXcd ref = direct_dft(x, -1) / static_cast<double>(GetParam());
    EXPECT_LE((y - ref).cwiseAbs().maxCoeff(), 1e-13 * std::max(1.0, ref.cwiseAbs().maxCoeff()));
}

TEST_P(FftLength, InverseUndoesForward) {
    const Eigen::VectorXcd x = random_vector(GetParam(), 13);
    Eigen::VectorXcd y = x;
    fft(y);
    ifft(y);
    EXPECT_LE((y - x).cwiseAbs().maxCoeff(), 1e-13);
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, FftLength, ::testing::Values(1, 2, 4, 8, 16, 64, 256, 1024));

TEST(Fft, ImpulseAtOneGivesPositivePhasor) {
    const int n = 32;
    Eigen::VectorXcd x = Eigen::VectorXcd::Zero(n);
    x[1] = 1.0;
    fft(x);
    for (int k = 0; k < n; ++k) {
        EXPECT_NEAR(x[k].real(), std::cos(2 * M_PI * k / n), 1e-14);
        EXPECT_NEAR(x[k].imag(), std::sin(2 * M_PI * k / n), 1e-14);
    }
}

TEST(Fft, EmptyAndSingleAreUnchanged) {
    Eigen::VectorXcd empty(0);
    fft(empty);
    ifft(empty);
    EXPECT_EQ(empty.size(), 0);
    Eigen::VectorXcd one(1);
    one[0] = cplx(2.5, -1.0);
    fft(one);
    ifft(one);
    EXPECT_EQ(one[0], cplx(2.5, -1.0));
}

TEST(Fft, RejectsLengthsThatAreNotPowersOfTwo) {
    Eigen::VectorXcd x = Eigen::VectorXcd::Zero(12);
    EXPECT_THROW(fft(x), std::invalid_argument);
    EXPECT_THROW(ifft(x), std::invalid_argument);
}

TEST(KernelExtent, AccuracyOfOneCollapsesToBracketOver2To60) {
    const double sigma = 0.1, gamma = 0.0;
    EXPECT_EQ(corvane::compute_kernel_extent(sigma, gamma, 1.0), (4 * sigma + 300 * gamma) / std::ldexp(1.0, 60));
}

TEST(KernelExtent, GaussianExtentMatchesTheClosedForm) {
    // exp(-x^2 / (2 s^2)) = acc  at  x = s sqrt(-2 ln acc), inside the 4 s bracket for acc = 1e-3
    // (the four-term profile is a Gaussian to within a few parts per thousand there).
    const double s = 0.1, acc = 1e-3;
    EXPECT_NEAR(corvane::compute_kernel_extent(s, 0.0, acc), s * std::sqrt(-2 * std::log(acc)), 1e-2 * s);
    // Beyond the bracket: the extent is the bracket end 4 s.
    EXPECT_EQ(corvane::compute_kernel_extent(s, 0.0, 1e-5), 4 * s);
}

TEST(KernelExtent, KernelAboveThresholdEverywhereGivesTheBracketEnd) {
    // A tiny threshold keeps the Lorentzian wings above it on the whole bracket.
    EXPECT_EQ(corvane::compute_kernel_extent(0.01, 0.05, 1e-12), 4 * 0.01 + 300 * 0.05);
}

TEST(SampleKernel, UnitSumAndSymmetry) {
    const auto k = corvane::sample_voigt_kernel(0.05, 0.02, 0.003, 40);
    ASSERT_EQ(k.size(), 81u);
    double sum = 0;
    for (double v : k) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-14);
    for (int i = 0; i < 40; ++i) EXPECT_DOUBLE_EQ(k[i], k[80 - i]);
}

TEST(WrapKernel, CentreAtZeroLeftHalfAtTheEnd) {
    const std::vector<double> k = {1, 2, 3, 4, 5};
    const Eigen::VectorXcd w = corvane::wrap_kernel(k, 2, 8);
    const double expect[8] = {3, 4, 5, 0, 0, 0, 1, 2};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(w[i], cplx(expect[i], 0));
}

TEST(TransformLength, PowersOfTwoAndTheSizeGuard) {
    EXPECT_EQ(corvane::transform_length(0), 1);
    EXPECT_EQ(corvane::transform_length(1), 1);
    EXPECT_EQ(corvane::transform_length(5), 8);
    EXPECT_EQ(corvane::transform_length(std::int64_t(1) << 24), std::int64_t(1) << 24);
    EXPECT_THROW(corvane::transform_length((std::int64_t(1) << 24) + 1), std::length_error);
}

TEST(KernelHalfWidth, RejectsHugeAndUndefinedWidths) {
    EXPECT_EQ(corvane::kernel_half_width(1.0, 0.3), 4);
    EXPECT_THROW(corvane::kernel_half_width(1.0, 1e-12), std::length_error);
    EXPECT_THROW(corvane::kernel_half_width(NAN, 0.1), std::length_error);
    EXPECT_THROW(corvane::kernel_half_width(1.0, 0.0), std::length_error);
}

TEST(UniformGridPosition, ClampsTheIntervalNotTheWeight) {
    const double y[4] = {0, 10, 20, 40};
    const auto at = [&](double x) {
        const corvane::InterpolationPoint p = corvane::uniform_grid_position(x, 1.0, 0.5, 4);
        return (1.0 - p.phi) * y[p.k] + p.phi * y[p.k + 1];
    };
    EXPECT_DOUBLE_EQ(at(1.25), 5.0);
    EXPECT_DOUBLE_EQ(at(2.5), 40.0);   // last point: k = n-2, f = 1
    EXPECT_DOUBLE_EQ(at(3.0), 60.0);   // extrapolated
    EXPECT_DOUBLE_EQ(at(0.5), -10.0);  // extrapolated
    // Far outside: the interval index is clamped in floating point, never converted out of range.
    EXPECT_NEAR(at(1e300) / 4e301, 1.0, 1e-12);
    EXPECT_EQ(corvane::uniform_grid_position(NAN, 1.0, 0.5, 4).k, 0);
}

TEST(SlopingKernel, CentredOnASampleWithUnitSum) {
    // h = 2, du = 0.5: offsets -1, -0.5, 0, 0.5, 1 standard deviations; the
    // centre sample sits at offset 0 (a kernel without one shifted every line).
    const auto g = corvane::sloping_kernel(0.5, 2);
    ASSERT_EQ(g.size(), 5u);
    const double x[5] = {-1.0, -0.5, 0.0, 0.5, 1.0};
    double sum = 0;
    for (double v : x) sum += std::exp(-0.5 * v * v);
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(g[k], std::exp(-0.5 * x[k] * x[k]) / sum, 1e-15);
    EXPECT_EQ(g[0], g[4]);
    EXPECT_EQ(g[1], g[3]);
    // A step far beyond the Gaussian's width: every sample but the centre underflows.
    const auto narrow = corvane::sloping_kernel(500.0, 1);
    EXPECT_EQ(narrow, std::vector<double>({0.0, 1.0, 0.0}));
}

TEST(OpenWindow, StrictBoundsOnBothSides) {
    Eigen::VectorXd wl(6);
    wl << 1, 2, 3, 4, 5, 6;
    EXPECT_EQ(corvane::open_window(wl, 3.0, 1.0), std::make_pair(Eigen::Index(2), Eigen::Index(3)));
    EXPECT_EQ(corvane::open_window(wl, 3.0, 1.5), std::make_pair(Eigen::Index(1), Eigen::Index(4)));
    EXPECT_EQ(corvane::open_window(wl, 6.0, 10.0), std::make_pair(Eigen::Index(0), Eigen::Index(6)));
}

}  // namespace
