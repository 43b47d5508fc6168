// Reverse passes of the instrument steps and transforms, proved by dot-product
// tests: for random v and w, <J v, w> = <v, J^T w>, with J v from the
// pipeline's own step instantiated with a dual number (tangent) and J^T w from
// the reverse pass, at the same primal point.  Each test also checks that the
// recorded forward pass writes the primal's values bit for bit and that the
// reverse pass leaves the output adjoint zero and adds into the shadow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "derivatives/instrument_adjoints/instrument_adjoints.hpp"
#include "entry_points/entry_points.hpp"
#include "fitting/block_builder.hpp"
#include "fitting/pipeline/pipeline.hpp"
#include "instruments/instrument_kernels.hpp"
#include "instruments/instruments.hpp"
#include "instruments/voigt_step.hpp"
#include "models/models.hpp"
#include "physics/constants.hpp"
#include "pipeline_cases.hpp"

using namespace corvane;
using cplx = std::complex<double>;
using D1 = ad::Dual<1>;

namespace {

std::vector<double> normals(std::size_t n, unsigned seed, double mean = 0.0) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(mean, 1.0);
    std::vector<double> x(n);
    for (double& v : x) v = g(rng);
    return x;
}

std::vector<cplx> complex_normals(std::size_t n, unsigned seed) {
    const std::vector<double> re = normals(n, seed), im = normals(n, seed + 1000);
    std::vector<cplx> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = cplx(re[i], im[i]);
    return x;
}

// Running real inner product <a, b> = sum Re(conj(a_i) b_i) with the sum of
// |terms| as the scale of its rounding.
struct Dot {
    double sum = 0.0, magnitude = 0.0;
    void add(cplx a, cplx b) {
        const double t = (std::conj(a) * b).real();
        sum += t;
        magnitude += std::abs(a) * std::abs(b);
    }
    void add(const std::vector<double>& a, const std::vector<double>& b) {
        for (std::size_t i = 0; i < a.size(); ++i) add(cplx(a[i]), cplx(b[i]));
    }
};

// Dot-product identity to 1e-12 of the terms' magnitude (transforms of up to
// a few thousand points round at ~1e-15 relative per entry).
void expect_transpose(const Dot& forward, const Dot& reverse, const char* what) {
    ASSERT_GT(forward.magnitude, 0.0) << what;
    EXPECT_NEAR(forward.sum, reverse.sum, 1e-12 * std::max(forward.magnitude, reverse.magnitude)) << what;
}

std::vector<D1> with_tangent(const std::vector<double>& x, const std::vector<double>& v) {
    std::vector<D1> d(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) d[i] = D1(x[i], {v[i]});
    return d;
}

std::vector<double> tangent_of(const std::vector<D1>& y) {
    std::vector<double> t(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) t[i] = y[i].d[0];
    return t;
}

void expect_all_zero(const std::vector<double>& x, const char* what) {
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(x[i], 0.0) << what << " at " << i;
}

// Both clamp states must occur, or the mask would go untested.
void expect_mixed_mask(const std::vector<unsigned char>& kept) {
    std::size_t on = 0;
    for (unsigned char k : kept) on += k ? 1 : 0;
    EXPECT_GT(on, 0u);
    EXPECT_LT(on, kept.size());
}

std::vector<double> linspace(double lo, double hi, int n) {
    std::vector<double> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) x[i] = lo + (hi - lo) * i / (n - 1);
    return x;
}

// One instrument step against its reverse pass at the primal irradiance irr:
// step(in, out) runs the pipeline's step on double or dual vectors,
// augmented(d_irr, y) the recorded pass (returning its record), reverse(dy,
// d_irr, record) the reverse pass.  Checks the recorded values bit for bit,
// the cleared output adjoint, the += into the shadow and the dot product.
template <class Step, class Augmented, class Reverse>
void check_step_transpose(const char* what, const std::vector<double>& irr, std::size_t n_out, Step step,
                          Augmented augmented, Reverse reverse) {
    const auto v = normals(irr.size(), 101), w = normals(n_out, 102);
    std::vector<double> y_primal(n_out), y(n_out);
    step(irr, y_primal);
    std::vector<D1> yd(n_out);
    step(with_tangent(irr, v), yd);

    std::vector<double> d_irr(irr.size(), 0.25);  // the reverse pass adds to what is there
    auto record = augmented(d_irr, y);
    for (std::size_t i = 0; i < n_out; ++i) ASSERT_EQ(y[i], y_primal[i]) << what << ": recorded pass differs at " << i;
    std::vector<double> dy = w;
    reverse(dy, d_irr, std::move(record));
    expect_all_zero(dy, "dy_sim");
    for (double& x : d_irr) x -= 0.25;

    Dot f, r;
    f.add(tangent_of(yd), w);
    r.add(v, d_irr);
    expect_transpose(f, r, what);
}

// The instrument steps with one primal input each, in one shape for
// check_instrument: Passes names the step and gives step(in, cd, wl, n, out),
// augmented(irr, d_irr, cd, wl, n, y) -> Record and reverse(d_irr, n, dy, record).
// The recorded pass keeps the shadow its reverse pass adds into.
#define SHADOWED_PASSES(Name, family, RecordType)                                                                      \
    struct Name {                                                                                                      \
        using Record = RecordType;                                                                                     \
        static constexpr const char* name = #family "_instrument_y_sim";                                               \
        template <class In, class Out>                                                                                 \
        static void step(const In& in, const EnzymeConstData* cd, const double* wl, int64_t n, Out& out) {             \
            family##_instrument_y_sim(in, cd, wl, n, out);                                                             \
        }                                                                                                              \
        static Record augmented(const std::vector<double>& irr, std::vector<double>& d_irr, const EnzymeConstData* cd, \
                                const double* wl, int64_t n, std::vector<double>& y) {                                 \
            return augmented_##family##_instrument_y_sim(irr, d_irr, cd, wl, n, y);                                    \
        }                                                                                                              \
        static void reverse(std::vector<double>&, int64_t n, double* dy, Record&& rec) {                               \
            reverse_##family##_instrument_y_sim(n, dy, std::move(rec));                                                \
        }                                                                                                              \
    };
SHADOWED_PASSES(GenericPasses, generic, GenericInstrumentRecord)
SHADOWED_PASSES(SlopingPasses, sloping, SlopingInstrumentRecord)
SHADOWED_PASSES(AryellePasses, aryelle, AryelleInstrumentRecord)
#undef SHADOWED_PASSES

// check_step_transpose of one instrument step on the output grid wl at the
// primal irradiance irr; inspect(record) looks at the recorded pass's record
// before its reverse pass.
template <class Passes, class Inspect>
void check_instrument(const EnzymeConstData& cd, const std::vector<double>& wl, const std::vector<double>& irr,
                      Inspect inspect) {
    using Record = typename Passes::Record;
    const int64_t n_out = static_cast<int64_t>(wl.size());
    check_step_transpose(
        Passes::name, irr, wl.size(), [&](const auto& in, auto& out) { Passes::step(in, &cd, wl.data(), n_out, out); },
        [&](std::vector<double>& d_irr, std::vector<double>& y) {
            Record rec = Passes::augmented(irr, d_irr, &cd, wl.data(), n_out, y);
            inspect(rec);
            return rec;
        },
        [&](std::vector<double>& dy, std::vector<double>& d_irr, Record&& rec) {
            Passes::reverse(d_irr, n_out, dy.data(), std::move(rec));
        });
}

const auto no_inspection = [](const auto&) {};

}  // namespace

// --- transforms ----------------------------------------------------------------

class FftAdjoint : public ::testing::TestWithParam<int> {};

TEST_P(FftAdjoint, ForwardAndInverseAreTransposed) {
    const int64_t n = GetParam() < 0 ? 0 : int64_t(1) << GetParam();
    const auto v = complex_normals(static_cast<std::size_t>(n), 11),
               w = complex_normals(static_cast<std::size_t>(n), 12);
    for (const bool inverse : {false, true}) {
        // J v: the transform is linear, its tangent is the transform of the tangent plane.
        std::vector<cplx> jv = v, primal = v;
        inverse ? fft_inverse(primal.data(), n) : fft_forward(primal.data(), n);
        FftRecord rec = inverse ? augmented_fft_inverse(jv.data(), n) : augmented_fft_forward(jv.data(), n);
        for (int64_t i = 0; i < n; ++i) ASSERT_EQ(jv[i], primal[i]) << "recorded pass differs from the primal";
        std::vector<cplx> jtw = w;
        inverse ? reverse_fft_inverse(jtw.data(), n, std::move(rec))
                : reverse_fft_forward(jtw.data(), n, std::move(rec));
        if (n == 0) continue;
        if (n == 1) {
            EXPECT_EQ(jtw[0], w[0]) << "length 1 is the identity";
        }
        Dot f, r;
        for (int64_t i = 0; i < n; ++i) {
            f.add(jv[i], w[i]);
            r.add(v[i], jtw[i]);
        }
        expect_transpose(f, r, inverse ? "fft_inverse" : "fft_forward");
    }
    // The adjoint of fft_inverse after fft_forward is the identity.
    std::vector<cplx> x = w;
    reverse_fft_inverse(x.data(), n, FftRecord{n});
    reverse_fft_forward(x.data(), n, FftRecord{n});
    for (int64_t i = 0; i < n; ++i) EXPECT_NEAR(std::abs(x[i] - w[i]), 0.0, 1e-13 * (1 + std::abs(w[i])));
}

INSTANTIATE_TEST_SUITE_P(Lengths, FftAdjoint, ::testing::Range(-1, 12));

// --- GenericSpectrometer -----------------------------------------------------------

namespace {

struct GenericCase {
    double sigma, gamma;  // nm
    int n_fine;
    double step;  // nm
    friend std::ostream& operator<<(std::ostream& os, const GenericCase& c) {
        return os << "sigma " << c.sigma << " gamma " << c.gamma << " n_fine " << c.n_fine << " step " << c.step;
    }
};

// Fine grid from 400 nm with the block builder's kernel spectrum.
EnzymeConstData generic_block(const GenericCase& c) {
    EnzymeConstData cd;
    cd.fine_wavelengths = linspace(400.0, 400.0 + c.step * (c.n_fine - 1), c.n_fine);
    cd.n_fine = c.n_fine;
    cd.fine_step = c.step;
    const VoigtKernel k = voigt_kernel(c.sigma, c.gamma, 1e-5, c.step, cd.n_fine);
    cd.kernel_spectrum = k.spectrum;
    cd.fft_length = k.fft_length;
    return cd;
}

// Output grid over the fine grid and beyond both ends (extrapolation), with
// one sample on a fine point and one on the last fine point.
std::vector<double> generic_outputs(const EnzymeConstData& cd) {
    const double first = cd.fine_wavelengths.front(), last = cd.fine_wavelengths.back();
    std::vector<double> wl = linspace(first - 1.5 * cd.fine_step, last + 0.7 * cd.fine_step, 37);
    wl[5] = cd.fine_wavelengths[20];
    wl.push_back(last);
    std::sort(wl.begin(), wl.end());
    return wl;
}

}  // namespace

class GenericAdjoint : public ::testing::TestWithParam<GenericCase> {};

TEST_P(GenericAdjoint, DotProductWithTangentStep) {
    const EnzymeConstData cd = generic_block(GetParam());
    // Signed irradiance: the convolved values cross 0, so clamps act.
    check_instrument<GenericPasses>(cd, generic_outputs(cd), normals(static_cast<std::size_t>(cd.n_fine), 1, 0.2),
                                    [](const GenericInstrumentRecord& rec) { expect_mixed_mask(rec.tape.kept); });
}

INSTANTIATE_TEST_SUITE_P(Kernels, GenericAdjoint,
                         ::testing::Values(GenericCase{0.03, 0.01, 200, 0.01}, GenericCase{0.05, 0.0, 333, 0.013},
                                           GenericCase{0.004, 0.002, 64, 0.01}));

// With every clamp open, the adjoint of one output sample at a fine point is
// the unit-sum kernel spread around that point: it sums to 1 (a Gaussian
// kernel, whose support of about +-4 sigma lies inside the grid).
TEST(GenericAdjoint, ImpulseSpreadsTheUnitSumKernel) {
    const EnzymeConstData cd = generic_block({0.03, 0.0, 200, 0.01});
    const std::vector<double> wl{cd.fine_wavelengths[100]}, irr(200, 1.0);
    std::vector<double> y(1), d_irr(200, 0.0), dy{1.0};
    GenericInstrumentRecord rec = augmented_generic_instrument_y_sim(irr, d_irr, &cd, wl.data(), 1, y);
    reverse_generic_instrument_y_sim(1, dy.data(), std::move(rec));
    double sum = 0.0;
    for (double x : d_irr) sum += x;
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_GT(d_irr[100], d_irr[97]);
    EXPECT_NEAR(d_irr[97], d_irr[103], 1e-15) << "the Voigt kernel is even";
}

// A NaN irradiance makes every convolved value NaN: every clamp gives 0 and
// passes no adjoint.
TEST(GenericAdjoint, NanConvolutionPassesNothing) {
    const EnzymeConstData cd = generic_block({0.03, 0.01, 100, 0.01});
    std::vector<double> irr(100, 1.0), y(3), d_irr(100, 0.0), dy{1.0, -2.0, 3.0};
    irr[40] = std::nan("");
    const std::vector<double> wl{400.2, 400.5, 400.8};
    GenericInstrumentRecord rec = augmented_generic_instrument_y_sim(irr, d_irr, &cd, wl.data(), 3, y);
    EXPECT_EQ(y, std::vector<double>(3, 0.0));
    reverse_generic_instrument_y_sim(3, dy.data(), std::move(rec));
    expect_all_zero(d_irr, "d_irradiance");
    expect_all_zero(dy, "dy_sim");
}

TEST(GenericAdjoint, EmptyOutputGridAddsNothing) {
    const EnzymeConstData cd = generic_block({0.03, 0.01, 50, 0.01});
    const auto irr = normals(50, 4, 1.0);
    std::vector<double> y, d_irr(50, 0.0);
    GenericInstrumentRecord rec = augmented_generic_instrument_y_sim(irr, d_irr, &cd, nullptr, 0, y);
    reverse_generic_instrument_y_sim(0, nullptr, std::move(rec));
    expect_all_zero(d_irr, "d_irradiance");
}

// --- SlopingSpectrometer -------------------------------------------------------

namespace {

// The block's Sloping fields for an output grid: the transformed grid whose
// wavelength step stays within max_step (nm), its wrapped unit-sum kernel
// transformed.
EnzymeConstData sloping_block(const std::vector<double>& out, double fwhm_slope, double fwhm_intercept,
                              double max_step) {
    const Eigen::VectorXd grid = Eigen::Map<const Eigen::VectorXd>(out.data(), static_cast<Eigen::Index>(out.size()));
    FineGridParts step;  // the model's step: max_step, no line finer
    step.first = max_step;
    step.fwhm = NO_LINE_FWHM;
    step.samples = 1.0;
    const SlopingGrid g = build_sloping_grid(grid, sloping_law(grid, fwhm_slope, fwhm_intercept), step, 1e-5);
    EnzymeConstData cd;
    cd.sloping_sigma_slope = g.law.a;
    cd.sloping_sigma_intercept = g.law.b;
    cd.sloping_n = cd.n_fine = g.points;
    cd.fine_wavelengths.resize(static_cast<std::size_t>(g.points));
    sloping_points(g, cd.fine_wavelengths.data());
    cd.fft_length = g.fft_length;
    const Eigen::VectorXcd kernel = wrap_kernel(sloping_kernel(g.du, g.half_width), g.half_width, g.fft_length);
    cd.kernel_spectrum.assign(kernel.data(), kernel.data() + kernel.size());
    fft_forward(cd.kernel_spectrum.mutable_data(), cd.fft_length);
    return cd;
}

}  // namespace

struct SlopingCase {
    int n;
    double fwhm_slope, fwhm_intercept, max_step;
    friend std::ostream& operator<<(std::ostream& os, const SlopingCase& c) {
        return os << "n " << c.n << " fwhm " << c.fwhm_slope << " * lambda + " << c.fwhm_intercept << " step "
                  << c.max_step;
    }
};

class SlopingAdjoint : public ::testing::TestWithParam<SlopingCase> {};

TEST_P(SlopingAdjoint, DotProductWithTangentStep) {
    const SlopingCase c = GetParam();
    const EnzymeConstData cd = sloping_block(linspace(380.0, 383.0, c.n), c.fwhm_slope, c.fwhm_intercept, c.max_step);
    // Outputs before the first and beyond the last grid wavelength extrapolate
    // from the end segments (weights below 0 and above 1).
    check_instrument<SlopingPasses>(cd, linspace(379.9, 383.05, c.n + 7),
                                    normals(static_cast<std::size_t>(cd.sloping_n), 5),
                                    [](const SlopingInstrumentRecord& rec) {
                                        expect_mixed_mask(rec.tape.kept);
                                        EXPECT_LT(rec.positions.front().phi, 0.0);
                                        EXPECT_GT(rec.positions.back().phi, 1.0);
                                    });
}

INSTANTIATE_TEST_SUITE_P(Widths, SlopingAdjoint,
                         ::testing::Values(SlopingCase{300, 2e-4, 0.05, 0.01}, SlopingCase{257, 1e-3, 0.02, 0.002},
                                           SlopingCase{40, 5e-4, 0.3, 0.01}, SlopingCase{12, -2e-4, 0.2, 0.004}));

// --- clamps that pass nothing and oversized transforms -----------------------------

// A convolved value that is exactly 0 (zero irradiance keeps every transform
// stage at 0) or not a number keeps its clamp shut: the reverse pass adds
// nothing into the shadow, whatever the output adjoint, and still clears it.
struct ShutClampCase {
    const char* step;  // "generic", "sloping" or "convolve" (one ChemCam detector)
    double irradiance;
    friend std::ostream& operator<<(std::ostream& os, const ShutClampCase& c) {
        return os << c.step << " irradiance " << c.irradiance;
    }
};

class ShutClamp : public ::testing::TestWithParam<ShutClampCase> {};

TEST_P(ShutClamp, PassesNoAdjoint) {
    const std::string step = GetParam().step;
    const int n = 40;
    const std::vector<double> irr(n, GetParam().irradiance), wl = linspace(380.0, 383.0, n);
    std::vector<double> y(n, 7.0), d_irr(n, 0.0), dy = normals(n, 9);
    if (step == "generic") {
        const EnzymeConstData cd = generic_block({0.03, 0.01, n, 0.01});
        const std::vector<double> out_wl = linspace(400.0, 400.3, n);
        GenericInstrumentRecord rec = augmented_generic_instrument_y_sim(irr, d_irr, &cd, out_wl.data(), n, y);
        reverse_generic_instrument_y_sim(n, dy.data(), std::move(rec));
    } else if (step == "sloping") {
        const EnzymeConstData cd = sloping_block(wl, 5e-4, 0.3, 0.01);
        const std::vector<double> grid_irr(static_cast<std::size_t>(cd.sloping_n), GetParam().irradiance);
        d_irr.assign(grid_irr.size(), 0.0);
        SlopingInstrumentRecord rec = augmented_sloping_instrument_y_sim(grid_irr, d_irr, &cd, wl.data(), n, y);
        reverse_sloping_instrument_y_sim(n, dy.data(), std::move(rec));
    } else {
        const EnzymeConstData cd = generic_block({0.03, 0.01, n, 0.01});
        std::vector<double> d_out;
        FftConvolveRecord rec = augmented_fft_convolve_real(irr, d_irr, cd.kernel_spectrum, cd.fft_length, y, d_out);
        d_out = dy;
        reverse_fft_convolve_real(std::move(rec));
        dy = d_out;
    }
    expect_all_zero(y, "clamped output");
    expect_all_zero(dy, "output adjoint");
    expect_all_zero(d_irr, "d_irradiance");
}

INSTANTIATE_TEST_SUITE_P(ZeroAndNan, ShutClamp,
                         ::testing::Values(ShutClampCase{"generic", 0.0}, ShutClampCase{"sloping", 0.0},
                                           ShutClampCase{"sloping", std::nan("")}, ShutClampCase{"convolve", 0.0},
                                           ShutClampCase{"convolve", std::nan("")}));

// A transform of 2^59 entries or more is refused with the allocator's text
// before any caller buffer (output, output shadow, spectrum) changes.
TEST(OversizedTransform, RefusedBeforeAnythingIsWritten) {
    const int64_t too_long = int64_t(1) << 59;
    const std::vector<double> irr{1.0, 2.0}, wl{380.0, 381.0}, sevens(2, 7.0);
    std::vector<double> d_irr(2, 0.0), y = sevens, d_y = sevens;
    const auto expect_length_error = [](const auto& pass, const char* what) {
        try {
            pass();
            ADD_FAILURE() << what << " did not throw";
        } catch (const std::length_error& e) {
            EXPECT_STREQ(e.what(), "cannot create std::vector larger than max_size()") << what;
        }
    };
    EnzymeConstData cd;
    cd.kernel_spectrum.resize(1);
    cd.fft_length = too_long;
    cd.fine_wavelengths = wl;
    cd.n_fine = 2;
    cd.fine_step = 1.0;
    cd.sloping_n = 2;
    cd.sloping_sigma_slope = 0.0;
    cd.sloping_sigma_intercept = 1.0;
    expect_length_error([&] { (void)augmented_fft_convolve_real(irr, d_irr, cd.kernel_spectrum, too_long, y, d_y); },
                        "augmented_fft_convolve_real");
    expect_length_error([&] { (void)augmented_generic_instrument_y_sim(irr, d_irr, &cd, wl.data(), 2, y); },
                        "augmented_generic_instrument_y_sim");
    expect_length_error([&] { (void)augmented_sloping_instrument_y_sim(irr, d_irr, &cd, wl.data(), 2, y); },
                        "augmented_sloping_instrument_y_sim");
    EXPECT_EQ(y, sevens);
    EXPECT_EQ(d_y, sevens);
    expect_all_zero(d_irr, "d_irradiance");
}

// --- Aryelle -------------------------------------------------------------------

namespace {

struct AryelleCase {
    double step;  // nm, of the fine grid from 399.9 nm
    int n_fine;
    friend std::ostream& operator<<(std::ostream& os, const AryelleCase& c) {
        return os << "fine step " << c.step << " n_fine " << c.n_fine;
    }
};

EnzymeConstData aryelle_block(const AryelleCase& c) {
    EnzymeConstData cd;
    cd.aryelle_sigma_slope = ARYELLE_SIGMA_SLOPE;
    cd.aryelle_sigma_intercept = ARYELLE_SIGMA_INTERCEPT;
    cd.n_fine = c.n_fine;
    cd.fine_wavelengths.resize(static_cast<std::size_t>(c.n_fine));
    for (int k = 0; k < c.n_fine; ++k) cd.fine_wavelengths[k] = static_cast<double>(k) * c.step + 399.9;
    cd.fine_step = cd.fine_wavelengths[1] - cd.fine_wavelengths[0];
    return cd;
}

// Uneven spacing from 400 nm (sigma about 0.029 nm) with two 0.5 nm gaps, the
// last samples beyond the fine grid's end, whose windows it cuts or misses.
std::vector<double> aryelle_grid(const EnzymeConstData& cd) {
    std::vector<double> wl;
    double x = 400.0;
    for (int i = 0; i < 90; ++i) {
        wl.push_back(x);
        x += (i == 45 || i == 46) ? 0.5 : 0.008 + 0.006 * std::sin(0.7 * i) * std::sin(0.7 * i);
    }
    const double last = cd.fine_wavelengths.back();
    for (const double beyond : {-0.05, 0.02, 0.2}) wl.push_back(last + beyond);
    std::sort(wl.begin(), wl.end());
    return wl;
}

// Windows of fewer than two fine points (no term), of exactly two, and longer.
void expect_window_kinds(const AryelleInstrumentRecord& rec, bool coarse) {
    int empty = 0, two = 0, longer = 0;
    for (const AryelleWindow& w : rec.windows) {
        const int64_t count = w.end - w.first;
        empty += count < 2;
        two += count == 2;
        longer += count > 2;
    }
    EXPECT_GT(empty, 0);
    EXPECT_GT(coarse ? two : longer, 0);
}

}  // namespace

class AryelleAdjoint : public ::testing::TestWithParam<AryelleCase> {};

TEST_P(AryelleAdjoint, DotProductWithTangentStep) {
    const EnzymeConstData cd = aryelle_block(GetParam());
    const bool coarse = GetParam().step > 0.05;
    check_instrument<AryellePasses>(cd, aryelle_grid(cd), normals(static_cast<std::size_t>(cd.n_fine), 8, 1.0),
                                    [&](const AryelleInstrumentRecord& rec) { expect_window_kinds(rec, coarse); });
}

// A fine grid that resolves the Gaussian, and ones of about 4 and 1.2 points
// per 4 sigma.
INSTANTIATE_TEST_SUITE_P(FineGrids, AryelleAdjoint,
                         ::testing::Values(AryelleCase{0.002, 800}, AryelleCase{0.031, 60}, AryelleCase{0.1, 20}));

// The adjoint of one sample is its row of weights: they sum to 1 (a flat
// plasma gives back its own value), and are even about a sample on a fine
// point.  A sample at the grid's first point keeps the half of its Gaussian
// inside the grid.
TEST(AryelleAdjoint, ImpulseGivesTheSamplesWeights) {
    const EnzymeConstData cd = aryelle_block({0.001, 1000});
    const std::vector<double> wl{cd.fine_wavelengths[0], cd.fine_wavelengths[500]}, irr(1000, 1.0);
    for (const int sample : {0, 1}) {
        std::vector<double> y(2), d_irr(1000, 0.0), dy{0.0, 0.0};
        dy[static_cast<std::size_t>(sample)] = 1.0;
        AryelleInstrumentRecord rec = augmented_aryelle_instrument_y_sim(irr, d_irr, &cd, wl.data(), 2, y);
        reverse_aryelle_instrument_y_sim(2, dy.data(), std::move(rec));
        double sum = 0.0;
        for (double x : d_irr) sum += x;
        EXPECT_NEAR(sum, y[static_cast<std::size_t>(sample)], 1e-14)
            << "a unit irradiance: the sample is the sum of its weights";
        if (sample == 1) {
            EXPECT_NEAR(sum, 1.0, 1e-14);
            EXPECT_GT(d_irr[500], d_irr[480]);
            EXPECT_NEAR(d_irr[480], d_irr[520], 1e-12 * d_irr[500]) << "the Gaussian is even";
        } else {
            EXPECT_NEAR(sum, 0.5, 1e-9) << "half of the Gaussian lies inside the grid";
            EXPECT_NEAR(d_irr[0], 0.5 * d_irr[1], 1e-3 * d_irr[1]) << "the trapezoid rule's end point";
            EXPECT_GT(d_irr[1], d_irr[10]);
        }
        expect_all_zero(dy, "dy_sim");
    }
}

// The weights are the Gaussian exp(-(centre - x)^2 / (2 sigma^2)) at the
// points x0 + t h, on steps from a hundredth of sigma to 3 sigma.
TEST(AryelleAdjoint, WeightsAreTheGaussian) {
    for (const double centre : {200.0, 393.48, 906.5}) {
        const double sigma = aryelle_sigma(ARYELLE_SIGMA_SLOPE, ARYELLE_SIGMA_INTERCEPT, centre);
        for (const double per_sigma : {0.01, 0.25, 1.0, 3.0}) {
            const double h = per_sigma * sigma;
            const AryelleRow row(centre, ARYELLE_SIGMA_SLOPE, ARYELLE_SIGMA_INTERCEPT, h);
            const std::int64_t count =
                std::min<std::int64_t>(aryelle_detail::BLOCK, 1 + static_cast<std::int64_t>(8.0 / per_sigma));
            const double x0 = centre - 4.0 * sigma + 1e-3 * h;
            std::vector<double> w(static_cast<std::size_t>(aryelle_detail::BLOCK));
            aryelle_weight_row(row, x0, count, w.data());
            for (std::int64_t t = 0; t < count; ++t) {
                const double d = centre - (x0 + static_cast<double>(t) * h);
                const double exact = std::exp(-d * d / (2.0 * sigma * sigma));
                ASSERT_NEAR(w[static_cast<std::size_t>(t)], exact, 1e-11 * exact) << centre << " " << h << " " << t;
            }
        }
    }
}

// The samples (forward) and the fine points (reverse) are shared out to
// threads; each is written once, so one thread and eight give the same bits.
TEST(AryelleAdjoint, SameBitsOnAnyNumberOfThreads) {
    const int n_fine = 400001;
    EnzymeConstData cd = aryelle_block({0.0005, n_fine});
    std::vector<double> wl = linspace(400.0, 599.0, 20001);
    const auto irr = normals(static_cast<std::size_t>(n_fine), 9, 1.0), w = normals(wl.size(), 10);
    std::vector<std::vector<double>> ys, d_irrs;
    for (const int threads : {1, 8}) {
        const int saved = physics::set_max_threads(threads);
        std::vector<double> y(wl.size()), d_irr(static_cast<std::size_t>(n_fine), 0.0), dy = w;
        AryelleInstrumentRecord rec =
            augmented_aryelle_instrument_y_sim(irr, d_irr, &cd, wl.data(), static_cast<int64_t>(wl.size()), y);
        reverse_aryelle_instrument_y_sim(static_cast<int64_t>(wl.size()), dy.data(), std::move(rec));
        physics::set_max_threads(saved);
        ys.push_back(y);
        d_irrs.push_back(d_irr);
    }
    EXPECT_EQ(ys[0], ys[1]);
    EXPECT_EQ(d_irrs[0], d_irrs[1]);
}

TEST(AryelleAdjoint, ShortGrids) {
    const EnzymeConstData cd = aryelle_block({0.002, 200});
    // Empty output grid: neither pass touches a buffer (null pointers would crash).
    {
        std::vector<double> empty, d_irr(200, 0.0);
        AryelleInstrumentRecord rec = augmented_aryelle_instrument_y_sim(empty, d_irr, &cd, nullptr, 0, empty);
        reverse_aryelle_instrument_y_sim(0, nullptr, std::move(rec));
        expect_all_zero(d_irr, "d_irradiance");
    }
    // One sample is its quadrature, and its adjoint reaches the irradiance.
    const std::vector<double> wl{400.1}, irr(200, 2.0);
    std::vector<double> y{7.0}, d_irr(200, 0.0), dy{5.0};
    AryelleInstrumentRecord rec = augmented_aryelle_instrument_y_sim(irr, d_irr, &cd, wl.data(), 1, y);
    EXPECT_NEAR(y[0], 2.0, 1e-13) << "a flat plasma gives back its own value";
    reverse_aryelle_instrument_y_sim(1, dy.data(), std::move(rec));
    EXPECT_EQ(dy[0], 0.0);
    double sum = 0.0;
    for (double x : d_irr) sum += x;
    EXPECT_NEAR(sum, 5.0 * y[0] / 2.0, 1e-12);
}

// --- ChemCam detectors ---------------------------------------------------------------

namespace {

// A model step that hands out fixed irradiances (and tangents) per detector,
// so that the pipeline's ChemCam step can be instantiated with a dual.
struct FixedIrradiance {
    static const std::vector<std::vector<double>>* values;
    static const std::vector<std::vector<double>>* tangents;
    static int64_t block_length(const EnzymeConstData&) { return 0; }

    template <class S, class L>
    static void compute_irradiance(const S*, const EnzymeConstData* cd, const double* wl, int64_t n,
                                   const physics::LineRange&, std::vector<spectrum_scalar_t<S, L>>& out, const L*,
                                   const L*) {
        std::size_t r = 0;
        while (cd->ccd_ranges[r].fine_wavelengths.data() != wl) ++r;
        out.resize(static_cast<std::size_t>(n));
        for (int64_t j = 0; j < n; ++j) {
            out[j] = (*values)[r][j];
            if constexpr (!std::is_same_v<spectrum_scalar_t<S, L>, double>) out[j].d[0] = (*tangents)[r][j];
        }
    }
};
const std::vector<std::vector<double>>* FixedIrradiance::values = nullptr;
const std::vector<std::vector<double>>* FixedIrradiance::tangents = nullptr;

// Three detectors with the instrument's widths on small fine grids; output
// samples [0, 15) UV, [20, 40) VIO, [45, 60) VISNIR, the rest in the gaps.
// A detector listed in `empty` gets no output samples.
EnzymeConstData chemcam_block(int empty) {
    EnzymeConstData cd;
    cd.n_out = 60;
    const int64_t offsets[3] = {0, 20, 45}, counts[3] = {15, 20, 15};
    const double starts[3] = {300.0, 400.0, 600.0};
    cd.ccd_ranges.resize(3);
    for (int r = 0; r < 3; ++r) {
        const double fwhm = CHEMCAM_CCD_TABLE[r].fwhm, step = fwhm / 5.0;
        for (int64_t j = 0; j < counts[r]; ++j)
            cd.out_wavelengths.push_back(starts[r] + 0.5 * fwhm * static_cast<double>(j));
        if (r < 2) {
            for (int j = 0; j < 5; ++j) cd.out_wavelengths.push_back(starts[r] + 50.0 + j);
        }
        if (r == empty) continue;
        CCDRange& range = cd.ccd_ranges[r];
        range.out_offset = offsets[r];
        range.n_out = counts[r];
        range.out_wavelengths.assign(cd.out_wavelengths.begin() + offsets[r],
                                     cd.out_wavelengths.begin() + offsets[r] + counts[r]);
        const double lo = range.out_wavelengths.front(), hi = range.out_wavelengths.back();
        range.n_fine = static_cast<int64_t>(std::ceil((hi - lo) / step)) + 1;
        range.fine_wavelengths =
            linspace(lo, lo + step * static_cast<double>(range.n_fine - 1), static_cast<int>(range.n_fine));
        range.fine_step = step;
        const VoigtKernel k = voigt_kernel(fwhm * physics::constants::sigma_per_fwhm, 0.0, 1e-5, step, range.n_fine);
        range.kernel_spectrum = k.spectrum;
        range.fft_length = k.fft_length;
    }
    return cd;
}

// Every detector with its scale (the first fixed at 1, the others parameters),
// the gaps' adjoints discarded, reverse passes from the last detector back.
void check_chemcam_transpose(const EnzymeConstData& cd) {
    const int64_t n_out = cd.n_out;
    std::vector<std::vector<double>> irr(3), v(3);
    for (std::size_t r = 0; r < 3; ++r) {
        irr[r] = normals(static_cast<std::size_t>(cd.ccd_ranges[r].n_fine), static_cast<unsigned>(20 + r));
        v[r] = normals(irr[r].size(), static_cast<unsigned>(30 + r));
    }
    FixedIrradiance::values = &irr;
    FixedIrradiance::tangents = &v;
    const std::vector<double> scales{0.8, 1.3}, v_scales{0.6, -1.1};
    const auto w = normals(static_cast<std::size_t>(n_out), 40);

    std::vector<double> y_primal(n_out, 0.0);
    ChemCamInstrumentTraits::compute_y_sim<FixedIrradiance, double, double>(scales.data(), nullptr, nullptr, &cd,
                                                                            y_primal);
    const std::vector<D1> scales_d = with_tangent(scales, v_scales);
    std::vector<D1> yd(n_out, D1(0.0));
    ChemCamInstrumentTraits::compute_y_sim<FixedIrradiance, D1, double>(scales_d.data(), nullptr, nullptr, &cd, yd);

    std::vector<double> y(n_out, 0.0), conv, d_conv;
    std::vector<std::vector<double>> d_irr(3);
    std::vector<CcdRangeRecord> records(3);
    for (std::size_t r = 0; r < 3; ++r) {
        const CCDRange& range = cd.ccd_ranges[r];
        d_irr[r].assign(irr[r].size(), 0.0);
        if (range.n_out <= 0) continue;
        const double scale = r == 0 ? 1.0 : scales[r - 1];
        records[r] = augmented_ccd_range_y_sim(irr[r], d_irr[r], range, scale, conv, d_conv, y.data());
        expect_mixed_mask(records[r].convolution.tape.kept);
    }
    for (int64_t i = 0; i < n_out; ++i) ASSERT_EQ(y[i], y_primal[i]) << "recorded pass differs at " << i;

    std::vector<double> dy = w, d_scales{0.0, 0.0};
    discard_chemcam_gap_adjoint(&cd, dy.data());
    for (int r = 2; r >= 0; --r) {
        if (cd.ccd_ranges[r].n_out <= 0) continue;
        reverse_ccd_range_y_sim(dy.data(), r == 0 ? nullptr : &d_scales[r - 1], std::move(records[r]));
        EXPECT_TRUE(std::all_of(d_conv.begin(), d_conv.end(), [](double x) { return x == 0.0; }))
            << "the convolution adjoint of detector " << r << " leaks into the next";
    }
    expect_all_zero(dy, "dy_sim");
    EXPECT_TRUE(d_conv.empty()) << "the shadow's length is restored";

    Dot f, rev;
    f.add(tangent_of(yd), w);
    for (std::size_t r = 0; r < 3; ++r) rev.add(v[r], d_irr[r]);
    rev.add(v_scales, d_scales);
    expect_transpose(f, rev, "ChemCam step");
}

}  // namespace

class ChemCamAdjoint : public ::testing::TestWithParam<int> {};

TEST_P(ChemCamAdjoint, DotProductWithTangentStep) { check_chemcam_transpose(chemcam_block(GetParam())); }

// -1: all three detectors; 0, 1, 2: that detector has no output samples.
INSTANTIATE_TEST_SUITE_P(Detectors, ChemCamAdjoint, ::testing::Values(-1, 0, 1, 2));

// --- blocks made by the block builder ------------------------------------------------

// The instrument fields as build_const_data lays them out (kernel spectra,
// transform lengths, Sloping grid, ChemCam detectors over 330..480 nm, which
// covers the end of UV, all of VIO and the start of VISNIR).  A model without
// elements needs no atomic tables; the instrument steps see only the block.
class BuiltBlockAdjoint : public ::testing::TestWithParam<int> {};

TEST_P(BuiltBlockAdjoint, DotProductWithTangentStep) {
    Spectrum measured;
    measured.wavelengths = Eigen::VectorXd::LinSpaced(15001, 330.0, 480.0);
    measured.irradiance = Eigen::VectorXd::Ones(15001);
    const LTEModel model({}, 9000.0, 1e23, 1e-3);
    const Experiment e(LossType::L2Loss, model, *test_cases::make_instrument(GetParam()), measured);
    const EnzymeConstData cd = build_const_data(e);
    const std::vector<double>& wl = cd.out_wavelengths;
    switch (static_cast<InstrumentKind>(cd.instrument_kind)) {
        case InstrumentKind::GenericSpectrometer:
            check_instrument<GenericPasses>(cd, wl, normals(static_cast<std::size_t>(cd.n_fine), 50), no_inspection);
            break;
        case InstrumentKind::SlopingSpectrometer:
            check_instrument<SlopingPasses>(cd, wl, normals(static_cast<std::size_t>(cd.n_fine), 51), no_inspection);
            break;
        case InstrumentKind::ChemCam:
            for (const CCDRange& range : cd.ccd_ranges) ASSERT_GT(range.n_out, 0);
            check_chemcam_transpose(cd);
            break;
        case InstrumentKind::Aryelle:
            check_instrument<AryellePasses>(cd, wl, normals(static_cast<std::size_t>(cd.n_fine), 52), no_inspection);
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(InstrumentKinds, BuiltBlockAdjoint, ::testing::ValuesIn(test_cases::INSTRUMENT_KINDS));
