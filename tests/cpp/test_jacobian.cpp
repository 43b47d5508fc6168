// Jacobian entries against the flat pipeline they differentiate: for every
// (model, instrument) pair every column agrees with a central difference of
// compute_y_sim_into on the same constant block, the value left in y_sim is
// the primal bit for bit, block passes of every width and the single entries
// give the same columns bit for bit, and unread slots give exact zeros.  Plus
// the identities the columns must satisfy (ratio scaling, one layer =
// LTEModel) and the decay time 0 case, whose columns are NaN by definition;
// the tangent rules of the convolution (clamp mask of the value plane, plain
// complex products, each plane in a transform of its own whatever planes
// stand beside it: a table of planes against the exact convolution).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "atomic_data/databases.hpp"
#include "atomic_data/settings.hpp"
#include "derivatives/jacobian/jacobian_entries.hpp"
#include "entry_points/entry_points.hpp"
#include "fitting/block_builder.hpp"
#include "fitting/pipeline/pipeline.hpp"
#include "instruments/fft_inplace.hpp"
#include "instruments/instruments.hpp"
#include "instruments/tangent_convolution.hpp"
#include "models/models.hpp"
#include "pipeline_cases.hpp"

using namespace corvane;
using namespace corvane::test_cases;

namespace {

// Slots that the pipeline never reads.
std::vector<int64_t> unread_slots(const EnzymeConstData& cd) {
    std::vector<int64_t> s;
    if (cd.model_kind == LTETimeIntegratedTraits::kind || cd.model_kind == LTETwoTimeTraits::kind) s = {0, 1, 2};
    if (cd.free_scale) s.push_back(model_block_length(cd));
    return s;
}

double max_abs(const Eigen::VectorXd& v) { return v.cwiseAbs().maxCoeff(); }

}  // namespace

class JacobianPair : public ::testing::TestWithParam<std::tuple<int, int>> {
protected:
    void SetUp() override {
        install_line_tables();
        set_accuracy(0.0);  // no line or walk end flips between p - h and p + h
    }
    void TearDown() override { set_accuracy(1e-5); }
};

TEST_P(JacobianPair, ColumnsMatchCentralDifferencesAndPrimalIsBitwise) {
    const auto [model_kind, inst_kind] = GetParam();
    const Experiment e(LossType::L2Loss, *make_model(model_kind), *make_instrument(inst_kind), grid(462.0, 478.0, 641),
                       NormalizationType::OptimizedScaleNorm);
    const EnzymeConstData cd = build_const_data(e);
    std::vector<double> p = build_parameter_vector(e, cd);
    ASSERT_EQ(cd.model_kind, model_kind);
    ASSERT_EQ(cd.instrument_kind, inst_kind);
    const int64_t n = cd.n_out, np = cd.n_params;
    const Eigen::MatrixXd J = get_jacobian(e);
    ASSERT_EQ(J.rows(), n);
    ASSERT_EQ(J.cols(), np);

    const std::vector<double> y0 = primal(cd, p);
    const JacobianEntry entry = jacobian_entry(cd.model_kind, cd.instrument_kind);
    ASSERT_NE(entry, nullptr);
    for (const std::size_t width : JACOBIAN_BLOCK_WIDTHS) {
        // The value plane of a block pass of every width that holds the
        // columns is the primal bit for bit too, and its seeds give the
        // matrix's columns bit for bit (idle seeds skip the transforms).
        const int64_t K = static_cast<int64_t>(width);
        if (K < np) continue;
        const JacobianBlockEntry block = jacobian_block_entry(cd.model_kind, cd.instrument_kind, width);
        ASSERT_NE(block, nullptr);
        std::vector<double> seeds(K * np, 0.0), y(n, -7.0), dy(K * n, 3.0);
        for (int64_t k = 0; k < np; ++k) seeds[k * np + k] = 1.0;
        block(p.data(), seeds.data(), cd.aki.data(), cd.stark_mult.data(), &cd, y.data(), dy.data());
        for (int64_t i = 0; i < n; ++i) {
            ASSERT_EQ(y[i], y0[i]) << "block value plane differs from the primal at " << i;
            for (int64_t k = 0; k < K; ++k)
                ASSERT_EQ(dy[k * n + i], k < np ? J(i, k) : 0.0) << "width " << K << ": " << k << " " << i;
        }
    }
    EXPECT_EQ(jacobian_block_entry(cd.model_kind, cd.instrument_kind, 7), nullptr) << "no block of width 7";
    const std::vector<int64_t> unread = unread_slots(cd);
    for (int64_t j = 0; j < np; ++j) {
        // The entry overwrites whatever its outputs held.
        std::vector<double> seed(np, 0.0), y(n, -7.0), dy(n, 3.0);
        seed[j] = 1.0;
        entry(p.data(), seed.data(), cd.aki.data(), cd.stark_mult.data(), &cd, y.data(), dy.data());
        for (int64_t i = 0; i < n; ++i) {
            ASSERT_EQ(y[i], y0[i]) << "value plane differs from the primal at " << i;
            ASSERT_EQ(dy[i], J(i, j)) << "block pass and single entry differ, column " << j << " row " << i;
        }
        if (std::find(unread.begin(), unread.end(), j) != unread.end()) {
            EXPECT_EQ(max_abs(J.col(j)), 0.0) << "unread slot " << j;
            continue;
        }
        const double h = 1e-5 * std::abs(p[j]);
        std::vector<double> pp = p, pm = p;
        pp[j] += h;
        pm[j] -= h;
        const std::vector<double> yp = primal(cd, pp), ym = primal(cd, pm);
        Eigen::VectorXd fd(n);
        for (int64_t i = 0; i < n; ++i) fd[i] = (yp[i] - ym[i]) / ((p[j] + h) - (p[j] - h));
        const double scale = max_abs(fd);
        ASSERT_GT(scale, 0.0) << "slot " << j << " moves nothing";
        // Truncation O(h^2) and rounding O(1e-16 / 1e-5) relative to the spectrum;
        // the observed worst is about 7e-9 (the decay-time columns, which are
        // small beside the spectrum, carry the most rounding).
        EXPECT_LT(max_abs(J.col(j) - fd), 5e-8 * scale) << "column " << j;
    }
}

INSTANTIATE_TEST_SUITE_P(AllPairs, JacobianPair, test_cases::all_pairs());

class JacobianIdentity : public ::testing::Test {
protected:
    void SetUp() override {
        install_line_tables();
        set_accuracy(0.0);
    }
    void TearDown() override { set_accuracy(1e-5); }
};

TEST_F(JacobianIdentity, KindsOutsideTheTableHaveNoEntry) {
    EXPECT_EQ(jacobian_entry(1, 0), nullptr);
    EXPECT_EQ(jacobian_entry(0, 4), nullptr);
    EXPECT_EQ(jacobian_entry(-1, 0), nullptr);
    EXPECT_EQ(jacobian_block_entry(6, 0), nullptr);
    EXPECT_EQ(jacobian_entry(5, 3), &jacobian_shared_layers_aryelle);
    EXPECT_EQ(jacobian_entry(3, 2), &jacobian_time_integrated_chemcam);
}

TEST_F(JacobianIdentity, ScalingAllRatiosLeavesTheSpectrumUnchanged) {
    // Number densities depend on the ratios only through ratio / f_sum.
    const Experiment e(LossType::L2Loss, LTEModel(RATIOS, 9000.0, 1e23, 1e-3), GenericSpectrometer(0.02, 0.005),
                       grid(462.0, 478.0, 641));
    const Eigen::MatrixXd J = get_jacobian(e);
    const Eigen::VectorXd euler = 0.6 * J.col(3) + 0.4 * J.col(4);
    EXPECT_LT(max_abs(euler), 1e-12 * max_abs(J.col(3)));
}

TEST_F(JacobianIdentity, OneLayerEqualsLTEModelForEveryInstrument) {
    for (int inst : test_cases::INSTRUMENT_KINDS) {
        const auto instrument = make_instrument(inst);
        const Experiment lte(LossType::L2Loss, LTEModel(RATIOS, 9000.0, 1e23, 1e-3), *instrument,
                             grid(462.0, 478.0, 321));
        const Experiment one(LossType::L2Loss, LTELayers({RATIOS}, {9000.0}, {1e23}, {1e-3}), *instrument,
                             grid(462.0, 478.0, 321));
        const Eigen::MatrixXd a = get_jacobian(lte), b = get_jacobian(one);
        ASSERT_EQ(a.cols(), b.cols());
        for (Eigen::Index j = 0; j < a.cols(); ++j)
            EXPECT_LT(max_abs(a.col(j) - b.col(j)), 1e-10 * max_abs(a.col(j))) << "instrument " << inst << " col " << j;
    }
}

TEST_F(JacobianIdentity, TimeConstantsOfZeroAndInfinityGiveTheLimitColumns) {
    // tau_temperature 0 (inf): T is at its end (start) value at every step.
    // Every column is finite and that of a time constant of 1e-30 s (1e300 s),
    // where the decay factor is already exactly 0 (1); the tau_temperature
    // column is 0.  The quotient rule's tau^2 would give 0 / 0 and 0 * inf.
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& [tau, near] : {std::pair{0.0, 1e-30}, std::pair{inf, 1e300}}) {
        const auto jacobian = [&](double t) {
            const LTETimeIntegrated model(RATIOS, 11000.0, 7000.0, t, 1e23, 2e22, 3e-6, 1e-3, 2e-3, 4e-6, 5e-6, 3);
            return get_jacobian(
                Experiment(LossType::L2Loss, model, GenericSpectrometer(0.02, 0.005), grid(462.0, 478.0, 161)));
        };
        const Eigen::MatrixXd J = jacobian(tau), K = jacobian(near);
        ASSERT_TRUE(J.allFinite()) << tau;
        const Eigen::Index tau_column = 3 + static_cast<Eigen::Index>(RATIOS.size()) + 2;
        EXPECT_EQ(max_abs(J.col(tau_column)), 0.0) << tau;
        for (Eigen::Index j = 0; j < J.cols(); ++j)
            EXPECT_LE(max_abs(J.col(j) - K.col(j)), 1e-13 * max_abs(K.col(j))) << tau << " column " << j;
    }
}

TEST(JacobianClamp, ClampedConvolutionPointsPassNoTangent) {
    // A signal that dips below 0: where the convolved value is clamped, the
    // tangent plane is 0 too, whatever its own sign; elsewhere the tangent is
    // the same convolution applied to the tangent plane.
    using D = ad::Dual<2>;
    const int64_t n = 16, len = 32;
    std::vector<std::complex<double>> kernel(len, 0.0);
    kernel[0] = 0.5;
    kernel[1] = 0.25;
    kernel[len - 1] = 0.25;
    fft_forward(kernel.data(), len);
    std::vector<D> signal(n);
    std::vector<double> plane(n);
    for (int64_t i = 0; i < n; ++i) {
        const auto x = static_cast<double>(i);
        signal[i] = D(std::sin(0.7 * x), {1.0 + x, -2.0});
        plane[i] = 1.0 + x;
    }
    std::vector<D> out;
    std::vector<unsigned char> kept;
    fft_convolve_real(signal, kernel.data(), len, out, &kept);
    int clamped = 0;
    for (int64_t i = 0; i < n; ++i) {
        const double direct_v = 0.5 * value(signal[i]) + 0.25 * ((i > 0 ? value(signal[i - 1]) : 0.0) +
                                                                 (i + 1 < n ? value(signal[i + 1]) : 0.0));
        const double direct_d =
            0.5 * plane[i] + 0.25 * ((i > 0 ? plane[i - 1] : 0.0) + (i + 1 < n ? plane[i + 1] : 0.0));
        if (direct_v > 1e-12) {
            EXPECT_NEAR(out[i].v, direct_v, 1e-14);
            EXPECT_NEAR(out[i].d[0], direct_d, 1e-13);
            EXPECT_NEAR(out[i].d[1], -2.0 * (i == 0 || i + 1 == n ? 0.75 : 1.0), 1e-13);
        } else if (direct_v < -1e-12) {
            ++clamped;
            EXPECT_EQ(out[i].v, 0.0);
            EXPECT_EQ(out[i].d[0], 0.0);
            EXPECT_EQ(out[i].d[1], 0.0);
            EXPECT_EQ(kept[i], 0);
        }
    }
    EXPECT_GT(clamped, 3);
}

TEST(JacobianClamp, TangentPlanesUsePlainComplexProducts) {
    // Finite planes: the plain and the language's complex products agree bit
    // for bit, so tangent planes transform exactly like values.
    std::vector<std::complex<double>> kernel(16), a(16), b;
    for (int i = 0; i < 16; ++i) {
        kernel[i] = {std::cos(0.3 * i), std::sin(0.7 * i)};
        a[i] = {std::sin(1.1 * i), 0.0};
    }
    b = a;
    fft_convolve_plane(a.data(), kernel.data(), 16, false);
    fft_convolve_plane(b.data(), kernel.data(), 16, true);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(a[i].real(), b[i].real());
        EXPECT_EQ(a[i].imag(), b[i].imag());
    }
    // An infinite tangent: (inf, NaN) times a twiddle is (NaN, NaN) by the
    // plain formula; the language's product would recover an infinity.
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<std::complex<double>> ones(8, 1.0), full(8, 0.0), plain(8, 0.0);
    full[1] = plain[1] = inf;
    fft_convolve_plane(full.data(), ones.data(), 8, false);
    fft_convolve_plane(plain.data(), ones.data(), 8, true);
    EXPECT_TRUE(std::isinf(full[1].real()));
    for (const auto& z : plain) EXPECT_TRUE(std::isnan(z.real()));
}

TEST(JacobianClamp, EveryTangentPlaneTakesATransformOfItsOwn) {
    // Six tangent planes through the clamped convolution: 60 orders of
    // magnitude apart, zeros, a NaN, an infinity.  Each comes out bit for bit
    // as in a pass of one tangent, whatever planes stand beside it and in
    // which order; the plane of zeros, which skips the transform, is +0; the
    // NaN and the infinity stay in their planes.
    using D = ad::Dual<6>;
    const int64_t n = 200, len = 512;
    std::vector<std::complex<double>> kernel(len, 0.0);
    for (int64_t i = -20; i <= 20; ++i)
        kernel[static_cast<std::size_t>((i + len) % len)] = std::exp(-0.02 * static_cast<double>(i * i));
    fft_forward(kernel.data(), len);
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<D> signal(n), reversed(n);
    for (int64_t i = 0; i < n; ++i) {
        const auto x = static_cast<double>(i);
        const double v = 1.5 + std::sin(0.05 * x);
        signal[i] = D(v, {1e30 * std::cos(0.11 * x), -1e-30 * v, 0.0, i == 77 ? std::nan("") : 1.0, i == 12 ? inf : 2.0,
                          std::sin(0.3 * x)});
        reversed[i].v = v;
        for (int t = 0; t < 6; ++t) reversed[i].d[5 - t] = signal[i].d[t];
    }
    std::vector<D> out, out_reversed;
    fft_convolve_real(signal, kernel.data(), len, out);
    fft_convolve_real(reversed, kernel.data(), len, out_reversed);
    const auto same = [](double a, double b) {
        return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
    };
    for (int t = 0; t < 6; ++t) {
        std::vector<ad::Dual<1>> alone(n), reference;
        for (int64_t i = 0; i < n; ++i) alone[i] = ad::Dual<1>(signal[i].v, {signal[i].d[t]});
        fft_convolve_real(alone, kernel.data(), len, reference);
        for (int64_t i = 0; i < n; ++i) {
            ASSERT_EQ(out[i].v, reference[i].v) << i;
            ASSERT_TRUE(same(out[i].d[t], reference[i].d[0])) << t << " " << i;
            ASSERT_TRUE(same(out_reversed[i].d[5 - t], reference[i].d[0])) << t << " " << i;
        }
    }
    for (int64_t i = 0; i < n; ++i) {
        ASSERT_TRUE(same(out[i].d[2], 0.0)) << i;
        ASSERT_TRUE(std::isnan(out[i].d[3]) && std::isnan(out[i].d[4])) << i;
        ASSERT_TRUE(std::isfinite(out[i].d[0]) && std::isfinite(out[i].d[5])) << i;
    }
    // In place: the same numbers.
    std::vector<D> in_place = signal;
    fft_convolve_real(in_place, kernel.data(), len, in_place);
    for (int64_t i = 0; i < n; ++i) {
        ASSERT_EQ(in_place[i].v, out[i].v) << i;
        for (int t = 0; t < 6; ++t) ASSERT_TRUE(same(in_place[i].d[t], out[i].d[t])) << t << " " << i;
    }
}

TEST(JacobianClamp, PlanesInGroupsComeOutAsAlone) {
    // A transform so long that the planes go through it in groups (as many
    // as a kept work buffer holds: four at 2^21 points, then two): each plane
    // bit for bit as in a pass of one tangent.
    using D = ad::Dual<6>;
    const int64_t len = int64_t(1) << 21, n = len / 2 + 12345;
    std::vector<std::complex<double>> kernel(static_cast<std::size_t>(len), 0.0);
    for (int64_t i = -300; i <= 300; ++i)
        kernel[static_cast<std::size_t>((i + len) % len)] = std::exp(-1e-4 * static_cast<double>(i * i));
    fft_forward(kernel.data(), len);
    std::vector<D> signal(static_cast<std::size_t>(n));
    for (int64_t i = 0; i < n; ++i)
        for (int t = 0; t < 6; ++t) signal[i].d[t] = std::sin(1e-3 * static_cast<double>((t + 1) * i) + t);
    const auto load = [&](int p, int64_t k) { return get_plane(signal[k], p); };
    std::vector<std::vector<double>> got(6);
    convolve_tangent_planes<D>(len, n, kernel.data(), load, [&](int from, int count, auto&& get) {
        for (int p = from; p < from + count; ++p)
            for (int64_t k = 0; k < n; ++k) got[p - 1].push_back(get(p, k));
    });
    for (int t = 0; t < 6; ++t) {
        std::vector<double> alone;
        convolve_tangent_planes<ad::Dual<1>>(
            len, n, kernel.data(), [&](int, int64_t k) { return signal[k].d[t]; },
            [&](int, int, auto&& get) {
                for (int64_t k = 0; k < n; ++k) alone.push_back(get(1, k));
            });
        ASSERT_EQ(got[t], alone) << "plane " << t;
    }
}

namespace {

// The circular convolution of a real plane (zeros behind it) with the kernel
// of spectrum K, as the transforms define it but without their rounding:
// transforms in long double with every twiddle evaluated directly (no
// recurrence), sharing no code with the module's.
std::vector<double> exact_convolution(const std::vector<double>& plane, const std::vector<std::complex<double>>& K) {
    using lc = std::complex<long double>;
    const auto n = static_cast<int64_t>(K.size());
    constexpr long double pi = 3.141592653589793238462643383279502884L;
    auto transform = [&](std::vector<lc>& x, long double sign) {
        for (int64_t i = 1, j = 0; i < n; ++i) {
            int64_t bit = n >> 1;
            for (; j & bit; bit >>= 1) j ^= bit;
            j |= bit;
            if (i < j) std::swap(x[i], x[j]);
        }
        std::vector<lc> w(static_cast<std::size_t>(n / 2));
        for (int64_t k = 0; k < n / 2; ++k)
            w[k] = std::polar(1.0L, sign * 2.0L * pi * static_cast<long double>(k) / static_cast<long double>(n));
        for (int64_t len = 2; len <= n; len <<= 1)
            for (int64_t p = 0; p < n; p += len)
                for (int64_t k = 0; k < len / 2; ++k) {
                    const lc u = x[p + k], t = w[k * (n / len)] * x[p + k + len / 2];
                    x[p + k] = u + t;
                    x[p + k + len / 2] = u - t;
                }
    };
    std::vector<lc> x(static_cast<std::size_t>(n), lc(0.0L));
    for (std::size_t k = 0; k < plane.size(); ++k) x[k] = plane[k];
    transform(x, 1.0L);
    for (int64_t k = 0; k < n; ++k) x[k] *= lc(K[k].real(), K[k].imag());
    transform(x, -1.0L);
    std::vector<double> out(static_cast<std::size_t>(n));
    for (int64_t k = 0; k < n; ++k) out[k] = static_cast<double>(x[k].real() / static_cast<long double>(n));
    return out;
}

// Tangent planes of the table: narrow lines (a few, or many), a broad plane,
// a plane whose detail is signed (derivatives of lines), and one that cancels
// under a wide kernel (second derivatives of narrow lines: zero area, zero
// first moment).
enum class Shape { none, few_lines, many_lines, broad, signed_lines, cancelling };

std::vector<double> plane_of(Shape shape, double scale, int64_t n) {
    std::vector<double> y(static_cast<std::size_t>(n), 0.0);
    const auto x = [](int64_t k) { return static_cast<double>(k); };
    auto features = [&](int count, double width, auto&& profile) {
        for (int j = 0; j < count; ++j) {
            const double centre = static_cast<double>(n) * (0.1 + 0.8 * std::fmod(0.6180339887 * (j + 1), 1.0));
            const double height = 0.3 + 0.7 * std::fmod(0.7548776662 * (j + 1), 1.0);
            const auto first = static_cast<int64_t>(std::max(0.0, centre - 40.0 * width));
            const auto last = std::min(n, static_cast<int64_t>(centre + 40.0 * width) + 1);
            for (int64_t k = first; k < last; ++k) {
                const double u = (x(k) - centre) / width;
                if (std::abs(u) < 40.0) y[k] += height * profile(u);
            }
        }
    };
    const auto line = [](double u) { return std::exp(-0.5 * u * u); };
    switch (shape) {
        case Shape::none:
            break;
        case Shape::few_lines:
            features(3, 2.0, line);
            break;
        case Shape::many_lines:
            features(400, 2.0, line);
            break;
        case Shape::broad:
            for (int64_t k = 0; k < n; ++k) y[k] = 1.0 + 0.5 * std::sin(7.0 * x(k) / static_cast<double>(n));
            break;
        case Shape::signed_lines:
            features(30, 3.0, [](double u) { return -u * std::exp(-0.5 * u * u); });
            break;
        case Shape::cancelling:
            features(20, 1.5, [](double u) { return (u * u - 1.0) * std::exp(-0.5 * u * u); });
            break;
    }
    for (double& v : y) v *= scale;
    return y;
}

struct PlaneCase {
    std::string name;
    int log2n;            // transform length 2^log2n; the planes fill 0.6 of it
    double kernel_width;  // standard deviation of the Gaussian kernel, in samples
    bool centred;         // kernel peak at N/2, read from N/2 on (a kernel not even about 0)
    std::vector<std::pair<Shape, double>> planes;
};

std::ostream& operator<<(std::ostream& os, const PlaneCase& c) { return os << c.name; }

// A tangent plane's convolution keeps within this much of its largest
// magnitude from the exact convolution at transform length 2^log2n, about
// twice the largest distance measured on the table below (tangent_convolution.hpp);
// a plane of signed detail, which may cancel under the kernel, within this
// much of its largest magnitude before the kernel.
double plane_bound(int log2n) { return log2n <= 12 ? 6e-14 : log2n <= 16 ? 1.5e-12 : 1.5e-11; }

bool signed_detail(Shape shape) { return shape == Shape::signed_lines || shape == Shape::cancelling; }

}  // namespace

class TangentPlaneTransform : public ::testing::TestWithParam<PlaneCase> {};

TEST_P(TangentPlaneTransform, EveryPlaneKeepsToItsOwnRoundingAndItsOwnBits) {
    // Up to six tangent planes through convolve_tangent_planes, held where
    // the step reads them against the exact convolution (within plane_bound
    // of the largest magnitude there, or before the kernel for signed detail)
    // and, bit for bit, against the plane alone in a pass of one tangent.
    // Planes of zeros stay exactly 0.
    using D = ad::Dual<6>;
    const PlaneCase& c = GetParam();
#ifdef CORVANE_TESTS_SANITIZED
    if (c.log2n > 16) GTEST_SKIP() << "long exact transforms: left to the plain run";
#endif
    const int64_t N = int64_t(1) << c.log2n, n = N / 10 * 6;
    const int64_t first = c.centred ? N / 2 : 0;
    std::vector<std::complex<double>> K(static_cast<std::size_t>(N), 0.0);
    double sum = 0.0;
    for (int64_t j = 0; j < N; ++j) {
        const double d = static_cast<double>(c.centred ? j - N / 2 : std::min(j, N - j)) / c.kernel_width;
        K[j] = std::exp(-0.5 * d * d);
        sum += K[j].real();
    }
    for (auto& v : K) v /= sum;
    fft_forward(K.data(), N);

    std::vector<std::vector<double>> planes;
    for (int t = 0; t < 6; ++t) {
        const auto [shape, scale] = t < static_cast<int>(c.planes.size()) ? c.planes[t] : std::pair{Shape::none, 0.0};
        planes.push_back(plane_of(shape, scale, n));
    }
    std::vector<D> signal(static_cast<std::size_t>(n));
    for (int64_t k = 0; k < n; ++k)
        for (int t = 0; t < 6; ++t) signal[k].d[t] = planes[t][k];
    std::vector<std::vector<double>> got(6, std::vector<double>(static_cast<std::size_t>(N), -1.0));
    convolve_tangent_planes<D>(
        N, n, K.data(), [&](int p, int64_t k) { return get_plane(signal[k], p); },
        [&](int from, int count, auto&& get) {
            for (int p = from; p < from + count; ++p)
                for (int64_t k = 0; k < N; ++k) got[p - 1][k] = get(p, k);
        });

    for (int t = 0; t < 6; ++t) {
        std::vector<double> alone(static_cast<std::size_t>(N), -1.0);
        convolve_tangent_planes<ad::Dual<1>>(
            N, n, K.data(), [&](int, int64_t k) { return planes[t][k]; },
            [&](int, int, auto&& get) {
                for (int64_t k = 0; k < N; ++k) alone[k] = get(1, k);
            });
        ASSERT_EQ(got[t], alone) << "plane " << t << " depends on the planes beside it";
        if (t >= static_cast<int>(c.planes.size()) || c.planes[t].first == Shape::none) {
            for (int64_t k = 0; k < N; ++k) ASSERT_EQ(got[t][k], 0.0) << "plane " << t << " of zeros";
            continue;
        }
        const std::vector<double> exact = exact_convolution(planes[t], K);
        double largest = 0.0, error = 0.0;
        for (int64_t i = 0; i < n; ++i) {
            const int64_t k = (first + i) % N;
            largest = std::max(largest, std::abs(exact[k]));
            error = std::max(error, std::abs(got[t][k] - exact[k]));
        }
        ASSERT_GT(largest, 0.0) << "plane " << t;
        double before = 0.0;
        for (double v : planes[t]) before = std::max(before, std::abs(v));
        const double bound = plane_bound(c.log2n);
        EXPECT_LE(error, bound * before) << "plane " << t << ": " << error / before
                                         << " of the plane before the kernel";
        if (!signed_detail(c.planes[t].first)) {
            EXPECT_LE(error, bound * largest) << "plane " << t << ": " << error / largest;
        }
        std::printf("[ measured ] %s, plane %d: %.2g of its largest magnitude, %.2g of the plane's before the kernel\n",
                    c.name.c_str(), t, error / largest, error / before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TangentPlaneTransform,
    ::testing::Values(
        PlaneCase{"short_lines_beside_a_broad_plane", 12, 40.0, false, {{Shape::few_lines, 1.0}, {Shape::broad, 1.0}}},
        PlaneCase{"short_centred_kernel", 12, 3.0, true, {{Shape::signed_lines, 1.0}, {Shape::cancelling, 1e-200}}},
        PlaneCase{
            "few_narrow_lines_beside_a_broad_plane", 16, 400.0, false, {{Shape::few_lines, 1.0}, {Shape::broad, 1.0}}},
        PlaneCase{
            "few_narrow_lines_beside_many", 16, 300.0, false, {{Shape::many_lines, 1.0}, {Shape::few_lines, 1.0}}},
        PlaneCase{"tiny_lines_beside_a_huge_broad_plane",
                  16,
                  100.0,
                  false,
                  {{Shape::few_lines, 1e-25}, {Shape::broad, 1e25}}},
        PlaneCase{"lines_beside_a_plane_that_cancels",
                  16,
                  400.0,
                  false,
                  {{Shape::many_lines, 1.0}, {Shape::cancelling, 1.0}}},
        PlaneCase{"signed_and_unsigned_under_a_narrow_kernel",
                  16,
                  3.0,
                  false,
                  {{Shape::signed_lines, 1.0}, {Shape::few_lines, 1e3}, {Shape::many_lines, 1e-3}}},
        PlaneCase{
            "centred_kernel_read_from_the_middle",
            16,
            250.0,
            true,
            {{Shape::few_lines, 1.0}, {Shape::broad, 1.0}, {Shape::signed_lines, 1e10}, {Shape::many_lines, 1e-10}}},
        PlaneCase{"six_planes",
                  16,
                  200.0,
                  false,
                  {{Shape::broad, 1e3},
                   {Shape::none, 0.0},
                   {Shape::few_lines, 1e-3},
                   {Shape::cancelling, 1.0},
                   {Shape::many_lines, 1.0},
                   {Shape::signed_lines, 1.0}}},
        PlaneCase{"long_transform",
                  20,
                  300.0,
                  false,
                  {{Shape::many_lines, 1.0}, {Shape::few_lines, 1.0}, {Shape::cancelling, 1.0}, {Shape::broad, 1.0}}}),
    [](const ::testing::TestParamInfo<PlaneCase>& param) { return param.param.name; });

TEST(JacobianClamp, InstrumentStepsTakeTheClampMaskFromTheValuePlane) {
    // Tangent planes +I and -I of an irradiance I that changes sign: where the
    // value plane is kept, the convolution is linear and both planes come out
    // as +y and -y (to the rounding of the value's transform of 2^15 points, and exactly
    // opposite: each plane takes a transform of its own); where it is
    // clamped (value 0, negative or NaN) both are exactly 0, whatever the sign
    // of the tangent plane itself.  A NaN in the irradiance spreads through
    // the whole transform: nothing passes.
    install_line_tables();
    using D = ad::Dual<2>;
    for (int inst : {0, 1}) {
        const Experiment e(LossType::L2Loss, LTEModel(RATIOS, 9000.0, 1e23, 1e-3), *make_instrument(inst),
                           grid(462.0, 478.0, 161));
        const EnzymeConstData cd = build_const_data(e);
        auto run = [&](const std::vector<D>& irr, std::vector<D>& y) {
            y.assign(static_cast<std::size_t>(cd.n_out), D(0.0));
            if (inst == 0)
                generic_instrument_y_sim(irr, &cd, cd.out_wavelengths.data(), cd.n_out, y);
            else
                sloping_instrument_y_sim(irr, &cd, cd.out_wavelengths.data(), cd.n_out, y);
        };
        std::vector<D> irr(static_cast<std::size_t>(cd.n_fine));
        for (std::size_t k = 0; k < irr.size(); ++k) {
            const double v = std::sin(12.0 * static_cast<double>(k) / static_cast<double>(irr.size()));
            irr[k] = D(v, {v, -v});
        }
        std::vector<D> y;
        run(irr, y);
        int kept = 0, clamped = 0;
        double largest = 0.0;
        for (const D& s : y) largest = std::max(largest, std::abs(s.v));
        for (const D& s : y) {
            EXPECT_LE(std::abs(s.d[0] - s.v), 5e-13 * largest) << "instrument " << inst;
            EXPECT_EQ(s.d[1], -s.d[0]) << "instrument " << inst;
            if (s.v > 0.0) ++kept;
            if (s.v == 0.0) {
                ++clamped;
                EXPECT_EQ(s.d[0], 0.0) << "instrument " << inst;
                EXPECT_EQ(s.d[1], 0.0) << "instrument " << inst;
            }
        }
        EXPECT_GT(kept, 20) << "instrument " << inst;
        EXPECT_GT(clamped, 20) << "instrument " << inst;

        irr[irr.size() / 3].v = std::nan("");
        run(irr, y);
        for (const D& s : y) {
            EXPECT_EQ(s.v, 0.0) << "instrument " << inst;
            EXPECT_EQ(s.d[0], 0.0) << "instrument " << inst;
            EXPECT_EQ(s.d[1], 0.0) << "instrument " << inst;
        }
    }
}

TEST_F(JacobianIdentity, HydrogenWithoutStagesAddsNothingToAnyColumn) {
    // Hydrogen has no ion stage in the flat data (Z - 1 = 0): it enters neither
    // the charge sum nor its tangent, so its ratio column is exactly 0 and the
    // other columns are those of the model without it.
    IONIZATION_ENERGIES["H I"] = 13.598;
    LEVELS["H I"] = {{2.0, 0.0}, {8.0, 10.2}};
    std::map<std::string, double> with_h = RATIOS;
    with_h["H"] = 0.3;
    for (int inst : test_cases::INSTRUMENT_KINDS) {
        const auto instrument = make_instrument(inst);
        const Experiment plain(LossType::L2Loss, LTEModel(RATIOS, 9000.0, 1e23, 1e-3), *instrument,
                               grid(462.0, 478.0, 161));
        const Experiment hydrogen(LossType::L2Loss, LTEModel(with_h, 9000.0, 1e23, 1e-3), *instrument,
                                  grid(462.0, 478.0, 161));
        const Eigen::MatrixXd a = get_jacobian(plain), b = get_jacobian(hydrogen);
        ASSERT_EQ(b.cols(), a.cols() + 1);
        ASSERT_GT(max_abs(a.col(0)), 0.0) << "instrument " << inst;
        // Slots: T, ne, L, then the ratios in symbol order (Ca, H, Na), then the scales.
        EXPECT_EQ(max_abs(b.col(4)), 0.0) << "instrument " << inst;
        for (Eigen::Index j = 0; j < a.cols(); ++j) {
            const Eigen::Index k = j < 4 ? j : j + 1;
            EXPECT_LE(max_abs(a.col(j) - b.col(k)), 1e-13 * max_abs(a.col(j))) << "instrument " << inst << " col " << j;
        }
    }
}

TEST_F(JacobianIdentity, ThinPlasmaLengthColumnIsTheSpectrumPerLength) {
    // L enters the tangent through the optical depth alone (never through the
    // threshold or the walk limit, which depend on it at the default accuracy):
    // dI/dL = eps exp(-tau), so for tau << 1 the length column times L is the
    // spectrum itself, to O(tau).
    set_accuracy(1e-5);
    const double L = 1e-11;  // peak optical depth of these strong lines about 5e-6
    for (int inst : test_cases::INSTRUMENT_KINDS) {
        const Experiment e(LossType::L2Loss, LTEModel(RATIOS, 9000.0, 1e23, L), *make_instrument(inst),
                           grid(462.0, 478.0, 321));
        const EnzymeConstData cd = build_const_data(e);
        const std::vector<double> y = primal(cd, build_parameter_vector(e, cd));
        const Eigen::MatrixXd J = get_jacobian(e);
        const Eigen::VectorXd yv = Eigen::Map<const Eigen::VectorXd>(y.data(), cd.n_out);
        ASSERT_GT(max_abs(yv), 0.0);
        EXPECT_LT(max_abs(L * J.col(2) - yv), 2e-5 * max_abs(yv)) << "instrument " << inst;
    }
}
