// In-place iterative radix-2 FFT of both roads.  The operation order is part
// of the contract: bit reversal, then butterflies with the twiddle advanced by
// repeated multiplication inside each block.  The network is the one of fft
// and ifft (instruments/fft.hpp), which keeps that order bit for bit while
// running it in cache-sized blocks, vectors and threads; the kernel product
// and the 1/n scaling ride on its last pass.
#include "instruments/fft_inplace.hpp"

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "instruments/fft.hpp"
#include "instruments/kept_storage.hpp"
#include "physics/parallel.hpp"

namespace corvane {
namespace {

using cplx = std::complex<double>;

// sign +1: forward kernel, -1: inverse kernel, scaled by 1/n.
Radix2Options options(double sign, bool plain) {
    Radix2Options o;
    o.sign = sign;
    o.plain = plain;
    return o;
}

void inverse(std::complex<double>* data, int64_t n, bool plain) {
    Radix2Options o = options(-1.0, plain);
    o.scaled = n >= 1;
    o.scale = n >= 1 ? 1.0 / static_cast<double>(n) : 1.0;
    radix2_transform(data, n, o);
}

// ---------------------------------------------------------------------------
// Real planes
// ---------------------------------------------------------------------------

// Plain complex product (ac - bd, ad + bc).
inline cplx times(const cplx& a, const cplx& b) {
    return cplx(a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real());
}
using std::conj;

// w^k = e^(+2 pi i k/n) for k = 0 .. n/4, each from one cos and one sin of an
// angle at most pi/4 (beyond n/8 the complement's, parts swapped): about an
// ulp from the exact values, against the recurrence's error that grows along
// a stage.
std::vector<cplx> build_split_twiddles(int64_t n) {
    constexpr double TWO_PI = 6.283185307179586;
    const int64_t quarter = n / 4;
    std::vector<cplx> w(static_cast<std::size_t>(quarter + 1));
    const double step = TWO_PI / static_cast<double>(n);
    for (int64_t k = 0; k <= quarter; ++k) {
        if (2 * k <= quarter) {
            const double a = static_cast<double>(k) * step;
            w[k] = cplx(std::cos(a), std::sin(a));
        } else {
            const double a = static_cast<double>(quarter - k) * step;
            w[k] = cplx(std::sin(a), std::cos(a));
        }
    }
    return w;
}

// Process-wide tables for n up to 2^kCachedLog (kept_storage.hpp), built on
// first use under a lock and then read without one; longer transforms build
// theirs per call.
constexpr int kCachedLog = kept::SPLIT_TWIDDLE_LOG;

class SplitTwiddles {
public:
    // The table of length n; `owned` holds it when it is not cached.
    const cplx* get(int64_t n, std::vector<cplx>& owned) {
        const int log2n = __builtin_ctzll(static_cast<unsigned long long>(n));
        if (log2n > kCachedLog) {
            owned = build_split_twiddles(n);
            return owned.data();
        }
        std::atomic<const cplx*>& slot = slots_[log2n];
        if (const cplx* table = slot.load(std::memory_order_acquire)) return table;
        std::lock_guard<std::mutex> lock(mutex_);
        if (const cplx* table = slot.load(std::memory_order_relaxed)) return table;
        tables_[log2n] = build_split_twiddles(n);
        slot.store(tables_[log2n].data(), std::memory_order_release);
        return tables_[log2n].data();
    }

private:
    std::mutex mutex_;
    std::array<std::atomic<const cplx*>, kCachedLog + 1> slots_{};
    std::array<std::vector<cplx>, kCachedLog + 1> tables_;
};

SplitTwiddles& split_twiddles() {
    static SplitTwiddles cache;
    return cache;
}

}  // namespace

void fft_forward(std::complex<double>* data, int64_t n) { radix2_transform(data, n, options(1.0, false)); }

void fft_inverse(std::complex<double>* data, int64_t n) { inverse(data, n, false); }

void fft_convolve_plane(std::complex<double>* data, const std::complex<double>* kernel, int64_t n, bool plain) {
    Radix2Options forward = options(1.0, plain);
    forward.kernel = kernel;
    radix2_transform(data, n, forward);
    inverse(data, n, plain);
}

void real_plane_kernel(const std::complex<double>* kernel, int64_t n, std::complex<double>* half) {
    // The Hermitian part, times 1/4: the split forms 2 X[k] and the merge
    // twice the halves it sums (powers of two, exact).
    physics::parallel_for(0, n / 2 + 1, physics::grain::COPY, [&](int64_t k) {
        const cplx s = kernel[k] + conj(kernel[(n - k) & (n - 1)]);
        half[k] = cplx(s.real() * 0.125, s.imag() * 0.125);
    });
}

void fft_convolve_real_planes(std::complex<double>* const* planes, int count, const std::complex<double>* half,
                              int64_t n) {
    if (count < 1) return;
    const int64_t h = n / 2;
    // The transforms: the planes side by side on threads where there are as
    // many planes as threads, else one after another, each on all threads.
    const bool side_by_side = count > 1 && count >= physics::max_threads() && h >= physics::PARALLEL_POINTS;
    const auto each_plane = [&](auto&& f) {
        physics::parallel_tasks(count, side_by_side ? physics::max_threads() : 1, [&](int64_t p) { f(planes[p]); });
    };
    each_plane([&](cplx* z) { radix2_transform(z, h, options(1.0, true)); });
    std::vector<cplx> owned;
    const cplx* w = split_twiddles().get(n, owned);
    // Entries k and h - k together (k = 0 with the Nyquist entry h, which
    // the packed spectrum holds at 0 as well): for real x, X[h - k] =
    // conj(E[k] - w^k O[k]), and the packed result's entries k and h - k
    // are P + i conj(w^k) Q and conj(P - i conj(w^k) Q), with P and Q the
    // sum and difference of Y[k] and conj Y[h - k].
    physics::parallel_for(0, h / 2 + 1, physics::grain::COPY / count + 1, [&](int64_t k) {
        const int64_t j = (h - k) & (h - 1);
        const cplx wk = w[k], hk = half[k], hj = half[h - k];
        for (int p = 0; p < count; ++p) {
            cplx* z = planes[p];
            const cplx a = z[k], b = z[j];
            const cplx e = a + conj(b);  // 2 E[k]
            const cplx d = a - conj(b);  // 2i O[k]
            const cplx t = times(wk, cplx(d.imag(), -d.real()));
            const cplx yk = times(e + t, hk);        // Y[k] / 2
            const cplx yj = times(conj(e - t), hj);  // Y[h - k] / 2
            const cplx sum = yk + conj(yj), difference = yk - conj(yj);
            const cplx u = times(conj(wk), difference);
            const cplx iu(-u.imag(), u.real());
            z[k] = sum + iu;
            if (j != k && k != 0) z[j] = conj(sum - iu);
        }
    });
    each_plane([&](cplx* z) { inverse(z, h, true); });
}

}  // namespace corvane
