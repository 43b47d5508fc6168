// Both radix-2 transform families bit for bit against the straightforward
// loops they were first written as (fft_reference.hpp): every
// power-of-two length, inputs with infinities, NaNs of several payloads and
// signs, signed zeros, subnormals and overflowing magnitudes, both directions,
// both product modes of the convolution, the real planes' convolution, and one
// thread against several.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fft_reference.hpp"
#include "instruments/fft.hpp"
#include "instruments/fft_inplace.hpp"
#include "physics/parallel.hpp"

namespace {

using cplx = std::complex<double>;

// ---------------------------------------------------------------------------
// Inputs
// ---------------------------------------------------------------------------

double from_bits(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Specials: both infinities, NaNs of both signs and several payloads (quiet
// and signalling), signed zeros, subnormals, the extremes.
const std::vector<double>& specials() {
    static const std::vector<double> values = {
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        from_bits(0x7ff8000000000000ull),  // quiet NaN
        from_bits(0xfff8000000000000ull),  // quiet NaN, sign set (the default NaN of x86)
        from_bits(0x7ff8000000012345ull),  // quiet NaN with payload
        from_bits(0xfffc0000000abcdeull),  // quiet NaN with payload, sign set
        from_bits(0x7ff0000000000001ull),  // signalling NaN
        0.0,
        -0.0,
        std::numeric_limits<double>::denorm_min(),
        -3.0 * std::numeric_limits<double>::denorm_min(),
        1.5e-310,
        -2.2e-309,
        std::numeric_limits<double>::min(),
        std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max(),
    };
    return values;
}

enum class Kind { Normal, Wide, Sprinkled, Dense, Huge, Zeros, Count };

const char* kind_name(Kind k) {
    static const char* names[] = {"normal", "wide", "sprinkled", "dense", "huge", "zeros"};
    return names[static_cast<int>(k)];
}

double draw(Kind kind, std::mt19937_64& gen) {
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto& sp = specials();
    auto special = [&] { return sp[static_cast<std::size_t>(gen() % sp.size())]; };
    const double sign = (gen() & 1) ? -1.0 : 1.0;
    switch (kind) {
        case Kind::Normal:
            return normal(gen);
        case Kind::Wide:  // any magnitude from subnormal to near overflow
            return sign * std::pow(10.0, -323.0 + 631.0 * unit(gen));
        case Kind::Sprinkled:
            return unit(gen) < 0.01 ? special() : normal(gen);
        case Kind::Dense:
            return unit(gen) < 0.3 ? special() : sign * std::pow(10.0, -320.0 + 640.0 * unit(gen));
        case Kind::Huge:  // sums overflow, infinities meet inside the butterflies
            return sign * std::numeric_limits<double>::max() * (0.25 + 0.75 * unit(gen));
        case Kind::Zeros:
            return unit(gen) < 0.9 ? sign * 0.0 : (unit(gen) < 0.5 ? special() : normal(gen));
        default:
            return 0.0;
    }
}

std::vector<cplx> make_input(int64_t n, Kind kind, uint64_t seed) {
    std::mt19937_64 gen(seed * 1000003u + static_cast<uint64_t>(n) * 31u + static_cast<uint64_t>(kind));
    std::vector<cplx> x(static_cast<std::size_t>(n));
    for (auto& v : x) {
        const double re = draw(kind, gen);
        v = cplx(re, draw(kind, gen));
    }
    return x;
}

bool has_nan(const std::vector<cplx>& x) {
    for (const cplx& v : x)
        if (std::isnan(v.real()) || std::isnan(v.imag())) return true;
    return false;
}

// Two doubles agree when their bits do; with `nan_payload_free` two NaNs also
// agree whatever their sign and payload.  Which of two NaN operands an addition
// passes on is not fixed by the source (the compiler may swap the operands of
// a sum), so once the inputs hold NaNs of different payloads only the NaN-ness
// of an entry is reproducible, and every other value bit for bit.
bool agree(double a, double b, bool nan_payload_free) {
    if (std::memcmp(&a, &b, sizeof a) == 0) return true;
    return nan_payload_free && std::isnan(a) && std::isnan(b);
}

// Index of the first entry that does not agree, or -1.
int64_t first_difference(const cplx* a, const cplx* b, int64_t n, bool nan_payload_free) {
    if (std::memcmp(a, b, static_cast<std::size_t>(n) * sizeof(cplx)) == 0) return -1;
    for (int64_t i = 0; i < n; ++i)
        if (!agree(a[i].real(), b[i].real(), nan_payload_free) || !agree(a[i].imag(), b[i].imag(), nan_payload_free))
            return i;
    return -1;
}

std::string describe(const cplx* got, const cplx* want, int64_t i) {
    auto bits = [](double d) {
        uint64_t b;
        std::memcpy(&b, &d, sizeof b);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(b));
        return std::string(buf);
    };
    return "entry " + std::to_string(i) + ": got (" + bits(got[i].real()) + ", " + bits(got[i].imag()) + ") want (" +
           bits(want[i].real()) + ", " + bits(want[i].imag()) + ")";
}

// Bit for bit; NaN payloads excepted only when the inputs held NaNs.
#define EXPECT_SAME_BITS(got, want, n, nan_in, what)                                                       \
    do {                                                                                                   \
        const int64_t at_ = first_difference((got), (want), (n), (nan_in));                                \
        EXPECT_EQ(at_, -1) << (what) << ": " << (at_ >= 0 ? describe((got), (want), at_) : std::string()); \
    } while (0)

// Thread counts to run with: one and several (the result must not depend on
// it); long transforms with two counts only, to keep the run short.
std::vector<int> thread_counts(int64_t n) {
    if (n >= (int64_t(1) << 19)) return {1, 8};
    return {1, 3, 8};
}

struct ThreadGuard {
    int saved;
    explicit ThreadGuard(int t) : saved(corvane::physics::set_max_threads(t)) {}
    ~ThreadGuard() { corvane::physics::set_max_threads(saved); }
};

std::vector<Kind> kinds_for(int64_t n) {
    if (n >= (int64_t(1) << 19)) return {Kind::Sprinkled, Kind::Huge};
    std::vector<Kind> all;
    for (int k = 0; k < static_cast<int>(Kind::Count); ++k) all.push_back(static_cast<Kind>(k));
    return all;
}

// fft_forward and fft_inverse of inputs of every kind, against the reference.
void expect_flat_as_reference(int64_t n) {
    for (Kind kind : kinds_for(n)) {
        const std::vector<cplx> x = make_input(n, kind, 1);
        const bool nan_in = has_nan(x);
        std::vector<cplx> want_fwd = x, want_inv = x;
        fft_reference::fft_forward(want_fwd.data(), n);
        fft_reference::fft_inverse(want_inv.data(), n);
        for (int threads : thread_counts(n)) {
            ThreadGuard guard(threads);
            const std::string what = std::string(kind_name(kind)) + ", " + std::to_string(threads) + " threads";
            std::vector<cplx> got = x;
            corvane::fft_forward(got.data(), n);
            EXPECT_SAME_BITS(got.data(), want_fwd.data(), n, nan_in, "fft_forward " + what);
            got = x;
            corvane::fft_inverse(got.data(), n);
            EXPECT_SAME_BITS(got.data(), want_inv.data(), n, nan_in, "fft_inverse " + what);
        }
    }
}

// fft_convolve_plane of x with kernel, in both product modes and with every
// thread count, against the reference.
void expect_convolution_as_reference(const std::vector<cplx>& x, const std::vector<cplx>& kernel,
                                     const std::string& label) {
    const int64_t n = static_cast<int64_t>(x.size());
    const bool nan_in = has_nan(x) || has_nan(kernel);
    for (bool plain : {false, true}) {
        std::vector<cplx> want = x;
        fft_reference::fft_convolve_plane(want.data(), kernel.data(), n, plain);
        for (int threads : thread_counts(n)) {
            ThreadGuard guard(threads);
            std::vector<cplx> got = x;
            corvane::fft_convolve_plane(got.data(), kernel.data(), n, plain);
            EXPECT_SAME_BITS(got.data(), want.data(), n, nan_in,
                             "fft_convolve_plane " + std::string(plain ? "plain " : "") + label + ", " +
                                 std::to_string(threads) + " threads");
        }
    }
}

void expect_convolutions_as_reference(int64_t n) {
    for (Kind kind : kinds_for(n)) {
        // A kernel spectrum of the same kind: its products meet NaNs and infinities too.
        expect_convolution_as_reference(make_input(n, kind, 2), make_input(n, kind, 3), kind_name(kind));
    }
    // An ordinary signal against a kernel spectrum full of infinities, NaNs and
    // extremes: only the products with the kernel meet them.
    expect_convolution_as_reference(make_input(n, Kind::Normal, 5), make_input(n, Kind::Dense, 6),
                                    "normal with a dense kernel");
}

// fft and ifft of the class road, against the reference.
void expect_class_road_as_reference(int64_t n) {
    for (Kind kind : kinds_for(n)) {
        const std::vector<cplx> x = make_input(n, kind, 4);
        const bool nan_in = has_nan(x);
        Eigen::VectorXcd input(n);
        for (int64_t i = 0; i < n; ++i) input[i] = x[static_cast<std::size_t>(i)];
        Eigen::VectorXcd want_fwd = input, want_inv = input;
        fft_reference::fft(want_fwd);
        fft_reference::ifft(want_inv);
        for (int threads : thread_counts(n)) {
            ThreadGuard guard(threads);
            const std::string what = std::string(kind_name(kind)) + ", " + std::to_string(threads) + " threads";
            Eigen::VectorXcd got = input;
            fft(got);
            EXPECT_SAME_BITS(got.data(), want_fwd.data(), n, nan_in, "fft " + what);
            got = input;
            ifft(got);
            EXPECT_SAME_BITS(got.data(), want_inv.data(), n, nan_in, "ifft " + what);
        }
    }
}

// The first-written loops, and with them (bit for bit, above) the transforms,
// against the transform's defining sum (fft_reference::dft): forward, inverse
// with its 1/n, the plane convolution in both product modes, both roads.
void expect_near(const std::vector<cplx>& got, const std::vector<cplx>& want, const std::string& what) {
    double largest = 1.0;
    for (const cplx& w : want) largest = std::max(largest, std::abs(w));
    for (std::size_t i = 0; i < want.size(); ++i)
        ASSERT_LE(std::abs(got[i] - want[i]), 1e-12 * largest) << what << " at " << i << " of " << want.size();
}

class ReferenceAgainstSum : public ::testing::TestWithParam<int> {};

TEST_P(ReferenceAgainstSum, AllTransformsAreTheDefiningSum) {
    const int64_t n = int64_t(1) << GetParam();
    const std::vector<cplx> x = make_input(n, Kind::Normal, 21), kernel = make_input(n, Kind::Normal, 22);
    const std::vector<cplx> forward = fft_reference::dft(x.data(), n, +1);
    std::vector<cplx> inverse = fft_reference::dft(x.data(), n, -1);
    for (cplx& v : inverse) v /= static_cast<double>(n);
    std::vector<cplx> product(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < product.size(); ++i) product[i] = forward[i] * kernel[i];
    std::vector<cplx> convolved = fft_reference::dft(product.data(), n, -1);
    for (cplx& v : convolved) v /= static_cast<double>(n);

    std::vector<cplx> got = x;
    fft_reference::fft_forward(got.data(), n);
    expect_near(got, forward, "fft_forward");
    got = x;
    fft_reference::fft_inverse(got.data(), n);
    expect_near(got, inverse, "fft_inverse");
    for (bool plain : {false, true}) {
        got = x;
        fft_reference::fft_convolve_plane(got.data(), kernel.data(), n, plain);
        expect_near(got, convolved, plain ? "fft_convolve_plane, plain products" : "fft_convolve_plane");
    }
    if (n >= 2) {
        // A real plane (x's real parts) through the transform of half the
        // length: the real part of its convolution, two samples to an entry.
        std::vector<cplx> real(static_cast<std::size_t>(n)), half(static_cast<std::size_t>(n / 2 + 1));
        for (int64_t i = 0; i < n; ++i) real[i] = x[i].real();
        const std::vector<cplx> spectrum = fft_reference::dft(real.data(), n, +1);
        for (int64_t i = 0; i < n; ++i) product[i] = spectrum[i] * kernel[i];
        std::vector<cplx> want = fft_reference::dft(product.data(), n, -1);
        for (cplx& w : want) w = w.real() / static_cast<double>(n);
        got.assign(static_cast<std::size_t>(n / 2), 0.0);
        for (int64_t m = 0; m < n / 2; ++m) got[m] = cplx(x[2 * m].real(), x[2 * m + 1].real());
        corvane::real_plane_kernel(kernel.data(), n, half.data());
        cplx* plane = got.data();
        corvane::fft_convolve_real_planes(&plane, 1, half.data(), n);
        std::vector<cplx> unpacked(static_cast<std::size_t>(n));
        for (int64_t i = 0; i < n; ++i) unpacked[i] = (i & 1) != 0 ? got[i / 2].imag() : got[i / 2].real();
        expect_near(unpacked, want, "fft_convolve_real_planes");
    }
    Eigen::VectorXcd v = Eigen::Map<const Eigen::VectorXcd>(x.data(), n);
    fft_reference::fft(v);
    expect_near(std::vector<cplx>(v.data(), v.data() + n), forward, "fft");
    v = Eigen::Map<const Eigen::VectorXcd>(x.data(), n);
    fft_reference::ifft(v);
    expect_near(std::vector<cplx>(v.data(), v.data() + n), inverse, "ifft");
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, ReferenceAgainstSum, ::testing::Range(0, 11));

class BitwiseLength : public ::testing::TestWithParam<int> {
protected:
    int64_t n() const { return int64_t(1) << GetParam(); }
};

TEST_P(BitwiseLength, FlatForwardAndInverse) { expect_flat_as_reference(n()); }
TEST_P(BitwiseLength, FlatConvolutionBothProductModes) { expect_convolutions_as_reference(n()); }
TEST_P(BitwiseLength, ClassRoadForwardAndInverse) { expect_class_road_as_reference(n()); }

TEST_P(BitwiseLength, RealPlanesOnTheirOwnOnAnyNumberOfThreads) {
    // Three real planes convolved together (side by side on threads, or one
    // after another on all of them) give each plane's bits alone on one thread.
    const int64_t n = std::max<int64_t>(this->n(), 2);  // a plane of one sample has no halves to pack
    const std::vector<cplx> kernel = make_input(n, Kind::Normal, 40);
    std::vector<cplx> half(static_cast<std::size_t>(n / 2 + 1));
    corvane::real_plane_kernel(kernel.data(), n, half.data());
    std::vector<std::vector<cplx>> planes, alone;
    for (uint64_t seed : {41, 42, 43}) {
        const std::vector<cplx> x = make_input(n, seed == 42 ? Kind::Wide : Kind::Normal, seed);
        planes.emplace_back(x.begin(), x.begin() + n / 2);
        alone.push_back(planes.back());
        ThreadGuard guard(1);
        cplx* z = alone.back().data();
        corvane::fft_convolve_real_planes(&z, 1, half.data(), n);
    }
    for (int threads : thread_counts(n)) {
        ThreadGuard guard(threads);
        std::vector<std::vector<cplx>> got = planes;
        std::vector<cplx*> pointers;
        for (auto& g : got) pointers.push_back(g.data());
        corvane::fft_convolve_real_planes(pointers.data(), 3, half.data(), n);
        for (int p = 0; p < 3; ++p)
            EXPECT_SAME_BITS(got[p].data(), alone[p].data(), n / 2, false,
                             "plane " + std::to_string(p) + ", " + std::to_string(threads) + " threads");
    }
}

// 2^0 .. 2^22: every length the transforms serve (up to 2^19, which still
// reaches every kind of pass and the threads, under the sanitizers).
#ifdef CORVANE_TESTS_SANITIZED
constexpr int LONGEST_LOG2 = 19;
constexpr int LONGEST_KERNEL_LOG2 = 15;  // each instruction set's kernels, one thread
#else
constexpr int LONGEST_LOG2 = 22;
constexpr int LONGEST_KERNEL_LOG2 = 20;
#endif
INSTANTIATE_TEST_SUITE_P(PowersOfTwo, BitwiseLength, ::testing::Range(0, LONGEST_LOG2 + 1),
                         [](const ::testing::TestParamInfo<int>& length) {
                             return "n2e" + std::to_string(length.param);
                         });

// The kernels built for the other instruction sets (the processor running the
// tests picks one), on lengths that reach every kind of pass.
class BitwiseKernels : public ::testing::TestWithParam<corvane::Radix2Kernels> {
protected:
    void TearDown() override { corvane::select_radix2_kernels(corvane::Radix2Kernels::best); }
};

TEST_P(BitwiseKernels, AllTransformsAsTheReference) {
    if (!corvane::select_radix2_kernels(GetParam())) GTEST_SKIP() << "the processor lacks this instruction set";
    for (int log2n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 15, 16, 17, 20}) {
        if (log2n > LONGEST_KERNEL_LOG2) continue;
        const int64_t n = int64_t(1) << log2n;
        expect_flat_as_reference(n);
        expect_convolutions_as_reference(n);
        expect_class_road_as_reference(n);
    }
}

std::string kernels_name(const ::testing::TestParamInfo<corvane::Radix2Kernels>& info) {
    static const char* const names[] = {"best", "baseline", "avx2", "avx512"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(InstructionSets, BitwiseKernels,
                         ::testing::Values(corvane::Radix2Kernels::baseline, corvane::Radix2Kernels::avx2,
                                           corvane::Radix2Kernels::avx512),
                         kernels_name);

TEST(FftBitwise, EmptyInputsAreLeftAlone) {
    cplx one(1.5, -2.0);
    corvane::fft_forward(nullptr, 0);
    corvane::fft_inverse(nullptr, 0);
    corvane::fft_convolve_plane(nullptr, nullptr, 0, false);
    corvane::fft_forward(&one, 1);
    EXPECT_EQ(one, cplx(1.5, -2.0));
    corvane::fft_inverse(&one, 1);
    EXPECT_EQ(one, cplx(1.5, -2.0));
}

}  // namespace
