// Radix-2 transforms.  Both families run one decimation-in-time network (see
// fft.hpp); what makes it fast leaves every butterfly's operands and order of
// operations as they are, so each output is bit for bit that of the plain loop
// "bit reversal, then stage after stage, block after block":
//  - twiddles: the recurrence w_(k+1) = w_k * w_len is the same in every block
//    of a stage, so its values are computed once per stage length (cached up
//    to a bound) and read from a table;
//  - schedule: after the bit reversal (by tiles) the stages run in blocks that
//    stay in cache, and the stages beyond a block in passes of up to three
//    stages per sweep over memory, each group of 4 or 8 elements carried
//    through its stages in registers;
//  - vectors: four butterflies per pair of 256-bit vectors (real parts and
//    imaginary parts apart; AVX2 or AVX-512 when the processor has it),
//    separate multiplies and adds, never fused.  The language's complex
//    product differs from the plain formula only when both parts come out
//    NaN.  Inputs too small to overflow cannot get there; otherwise every
//    group whose outputs hold a NaN is computed again by scalar code;
//  - threads: the tiles, the blocks and the groups of each pass are
//    independent, so the pool shares them out and the result does not depend
//    on the number of threads.
#include "instruments/fft.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "instruments/kept_storage.hpp"
#include "physics/cpu_features.hpp"
#include "physics/parallel.hpp"

// Vectors pass by value only between always-inlined functions.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace corvane {
namespace {

using cplx = std::complex<double>;

constexpr double TWO_PI = 6.283185307179586;
constexpr int kCachedStages = kept::TWIDDLE_STAGES;  // twiddle tables kept for stage lengths up to 2^this
constexpr int kBlockLog = 15;                        // 2^15 entries (512 KiB) per in-cache block
constexpr int kTileBits = 5;                         // bit reversal by 32 x 32 tiles
constexpr int64_t kParallelMin = int64_t(1) << 17;   // shorter transforms run on the calling thread
constexpr int64_t kChunk = 512;                      // k values per work item of a pass over memory

// ---------------------------------------------------------------------------
// Complex products
// ---------------------------------------------------------------------------

// Plain complex product, no recovery of infinite results.
inline cplx plain_product(const cplx& a, const cplx& b) {
    return cplx(a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real());
}

template <bool Plain>
inline cplx product(const cplx& a, const cplx& b) {
    if constexpr (Plain)
        return plain_product(a, b);
    else
        return a * b;
}

// ---------------------------------------------------------------------------
// Twiddle tables: w_0 = 1, w_(k+1) = w_k * w_len for k < len/2.  The factors
// have modulus 1 up to rounding, so every product is finite and the plain
// formula and the language's product give the same bits.  Stored as the
// vector kernels of `width` lanes (4 or 8) read them: chunks of `width`
// indices, the real parts, then the imaginary parts, in the lane order of
// load_entries.
// ---------------------------------------------------------------------------

// Lane of entry i (< width) of a chunk: 0, 2, 1, 3 for four lanes (see
// load_entries), in order for eight.
inline int lane_of(int width, int64_t i) {
    static constexpr int four[4] = {0, 2, 1, 3};
    return width == 4 ? four[i] : static_cast<int>(i);
}

std::vector<double> build_twiddles(double sign, int log2len, int width) {
    const int64_t len = int64_t(1) << log2len;
    const int64_t half = len / 2;
    const double angle = sign * TWO_PI / static_cast<double>(len);
    const cplx w_len(std::cos(angle), std::sin(angle));
    std::vector<double> table(static_cast<std::size_t>(2 * std::max<int64_t>(half, width)), 0.0);
    cplx w(1.0, 0.0);
    for (int64_t k = 0; k < half; ++k) {
        double* chunk = table.data() + 2 * width * (k / width);
        const int lane = lane_of(width, k % width);
        chunk[lane] = w.real();
        chunk[width + lane] = w.imag();
        w = w * w_len;
    }
    return table;
}

inline cplx twiddle_at(const double* table, int64_t k, int width) {
    const double* chunk = table + 2 * width * (k / width);
    const int lane = lane_of(width, k % width);
    return cplx(chunk[lane], chunk[width + lane]);
}

// Process-wide tables of both signs, built on first use under a lock and then
// read without one; at most kept::TWIDDLE_BYTES for the kernels in use.
class TwiddleCache {
public:
    const double* get(int width, bool negative, int log2len) {
        std::atomic<const double*>& slot = slots_[width == 8][negative][log2len];
        if (const double* table = slot.load(std::memory_order_acquire)) return table;
        std::lock_guard<std::mutex> lock(mutex_);
        if (const double* table = slot.load(std::memory_order_relaxed)) return table;
        std::vector<double>& owned = tables_[width == 8][negative][log2len];
        owned = build_twiddles(negative ? -1.0 : 1.0, log2len, width);
        slot.store(owned.data(), std::memory_order_release);
        return owned.data();
    }

private:
    template <class T>
    using PerStage = std::array<std::array<std::array<T, kCachedStages + 1>, 2>, 2>;
    std::mutex mutex_;
    PerStage<std::atomic<const double*>> slots_{};
    PerStage<std::vector<double>> tables_;
};

TwiddleCache& twiddle_cache() {
    static TwiddleCache cache;
    return cache;
}

// The tables of stages 1 .. logn of one call: cached ones, or built for the
// call (longer stages, or a sign other than +-1).
struct StageTables {
    int width;
    std::array<const double*, 64> stage{};
    std::vector<std::vector<double>> owned;

    StageTables(double sign, int logn, int width_) : width(width_) {
        const bool cacheable = sign == 1.0 || sign == -1.0;
        for (int s = 1; s <= logn; ++s) {
            if (cacheable && s <= kCachedStages) {
                stage[s] = twiddle_cache().get(width, sign < 0.0, s);
            } else {
                owned.push_back(build_twiddles(sign, s, width));
                stage[s] = owned.back().data();
            }
        }
    }
};

// ---------------------------------------------------------------------------
// Bit-reversal permutation
// ---------------------------------------------------------------------------

int64_t reverse_bits(int64_t v, int bits) {
    int64_t r = 0;
    for (int b = 0; b < bits; ++b) r |= ((v >> b) & 1) << (bits - 1 - b);
    return r;
}

// The swap loop, for short transforms.
void bit_reverse_simple(cplx* data, int64_t n) {
    int64_t j = 0;
    for (int64_t i = 1; i < n; ++i) {
        int64_t c = n >> 1;
        while (j & c) {
            j ^= c;
            c >>= 1;
        }
        j |= c;
        if (i < j) std::swap(data[i], data[j]);
    }
}

// Whether some part of x[0..count) is NaN, infinite or above `limit` in
// magnitude (see vector_network).
bool out_of_range(const cplx* x, int64_t count, double limit) {
    int out = 0;  // or-ed without branches
    for (int64_t i = 0; i < count; ++i)
        out |=
            static_cast<int>(!(std::fabs(x[i].real()) <= limit)) | static_cast<int>(!(std::fabs(x[i].imag()) <= limit));
    return out != 0;
}

typedef double v2d __attribute__((vector_size(16), __may_alias__));
typedef double v2d_u __attribute__((vector_size(16), __may_alias__, aligned(8)));
typedef long long v2i __attribute__((vector_size(16)));

// With an index written as (a, m, c), a and c of kTileBits bits each and m the
// bits between, the reversed index is (rev c, rev m, rev a): the tile of all
// (a, c) at m and the tile at rev m trade places, each transposed with its
// bits reversed.  Both tiles are read and written row by row through buffers.
// Returns whether an entry of the two tiles is out of range (when `limit` >= 0).
bool bit_reverse_tiles(cplx* data, int logn, int64_t m, const int* rev_tile, cplx* buffer, double limit) {
    constexpr int64_t T = int64_t(1) << kTileBits;
    const int mid_bits = logn - 2 * kTileBits;
    const int64_t mr = reverse_bits(m, mid_bits);
    if (mr < m) return false;  // done with its partner
    const int high = logn - kTileBits;
    auto row = [&](int64_t a, int64_t mid) { return data + ((a << high) | (mid << kTileBits)); };
    const v2d lim = v2d{limit, limit};
    const v2i magnitude = v2i{0x7fffffffffffffffll, 0x7fffffffffffffffll};
    v2i out = {0, 0};
    // The rows lie far apart: each row read asks for the same row of the next
    // pair of tiles (`ahead`, none when negative).
    const auto copy_rows = [&](int64_t mid, cplx* to, int64_t ahead) {
        for (int64_t a = 0; a < T; ++a) {
            if (ahead >= 0)
                for (int64_t line = 0; line < T * int64_t(sizeof(cplx)); line += 64)
                    __builtin_prefetch(reinterpret_cast<const char*>(row(a, ahead)) + line);
            const v2d_u* from = reinterpret_cast<const v2d_u*>(row(a, mid));
            v2d_u* dest = reinterpret_cast<v2d_u*>(to + a * T);
            for (int64_t c = 0; c < T; ++c) {
                const v2d v = from[c];
                dest[c] = v;
                out |= ~((v2d)((v2i)v & magnitude) <= lim);
            }
        }
    };
    const auto write_rows = [&](int64_t mid, const cplx* from) {
        for (int64_t a = 0; a < T; ++a) {
            v2d_u* dest = reinterpret_cast<v2d_u*>(row(a, mid));
            const v2d_u* column = reinterpret_cast<const v2d_u*>(from + rev_tile[a]);
            for (int64_t c = 0; c < T; ++c) dest[c] = column[rev_tile[c] * T];
        }
    };
    const int64_t next = m + 1 < (int64_t(1) << mid_bits) ? m + 1 : -1;
    const int64_t next_r = next >= 0 && reverse_bits(next, mid_bits) > next ? reverse_bits(next, mid_bits) : -1;
    cplx* first = buffer;
    cplx* second = mr == m ? buffer : buffer + T * T;
    copy_rows(m, first, next);
    if (mr != m) copy_rows(mr, second, next_r);
    write_rows(m, second);
    if (mr != m) write_rows(mr, first);
    return limit >= 0.0 && (out[0] | out[1]) != 0;
}

// ---------------------------------------------------------------------------
// Short transforms: the plain loops with table twiddles.
// ---------------------------------------------------------------------------

template <bool Plain>
void scalar_network(cplx* data, int64_t n, int logn, const StageTables& tables, bool halve) {
    bit_reverse_simple(data, n);
    for (int s = 1; s <= logn; ++s) {
        const int64_t half = int64_t(1) << (s - 1);
        const double* tw = tables.stage[s];
        for (int64_t p = 0; p < n; p += 2 * half)
            for (int64_t k = 0; k < half; ++k) {
                const cplx u = data[p + k];
                const cplx t = product<Plain>(twiddle_at(tw, k, tables.width), data[p + k + half]);
                if (halve) {
                    data[p + k] = (u + t) * 0.5;
                    data[p + k + half] = (u - t) * 0.5;
                } else {
                    data[p + k] = u + t;
                    data[p + k + half] = u - t;
                }
            }
    }
}

template <bool Plain>
void scalar_epilogue(cplx* data, int64_t n, const Radix2Options& o) {
    if (o.kernel)
        for (int64_t i = 0; i < n; ++i) data[i] = product<Plain>(data[i], o.kernel[i]);
    if (o.scaled)
        for (int64_t i = 0; i < n; ++i) data[i] = cplx(data[i].real() * o.scale, data[i].imag() * o.scale);
}

// ---------------------------------------------------------------------------
// Vector kernels.  W complex numbers (W = 4 or 8) in two vectors, the real
// parts and the imaginary parts, so that every butterfly is the scalar
// formula lane by lane:
//   t = (wr xr - wi xi, wr xi + wi xr), u + t, u - t.
// Multiplies and adds are separate operations (never fused).
// ---------------------------------------------------------------------------

// Lanes of a and b (four or eight doubles each) picked by constant indices,
// b's lanes numbered after a's.
#ifdef __clang__
#define RADIX2_SHUFFLE4(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#define RADIX2_SHUFFLE8(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define RADIX2_SHUFFLE4(a, b, ...) __builtin_shuffle(a, b, v4i{__VA_ARGS__})
#define RADIX2_SHUFFLE8(a, b, ...) __builtin_shuffle(a, b, v8i{__VA_ARGS__})
#endif

typedef double v4d __attribute__((vector_size(32), __may_alias__));
typedef double v4d_u __attribute__((vector_size(32), __may_alias__, aligned(8)));
typedef long long v4i __attribute__((vector_size(32)));
typedef double v8d __attribute__((vector_size(64), __may_alias__));
typedef double v8d_u __attribute__((vector_size(64), __may_alias__, aligned(8)));
typedef long long v8i __attribute__((vector_size(64)));

template <int W>
struct Lanes;
template <>
struct Lanes<4> {
    using V = v4d;
    using U = v4d_u;
};
template <>
struct Lanes<8> {
    using V = v8d;
    using U = v8d_u;
};

#define RADIX2_INLINE inline __attribute__((always_inline))
#define RADIX2_LAMBDA __attribute__((always_inline))

template <int W>
struct cw {
    typename Lanes<W>::V re, im;
};
using c4 = cw<4>;

template <int W>
RADIX2_INLINE typename Lanes<W>::V loadv(const double* p) {
    return *reinterpret_cast<const typename Lanes<W>::U*>(p);
}
template <int W>
RADIX2_INLINE void storev(double* p, typename Lanes<W>::V v) {
    *reinterpret_cast<typename Lanes<W>::U*>(p) = v;
}
RADIX2_INLINE v4d load2(const cplx* p) { return loadv<4>(reinterpret_cast<const double*>(p)); }

// Entries p[0..W) into lanes: for four, in the order 0, 2, 1, 3 (one shuffle
// per part); for eight, in order.
template <int W>
RADIX2_INLINE cw<W> load_entries(const cplx* p) {
    const double* d = reinterpret_cast<const double*>(p);
    const auto a = loadv<W>(d), b = loadv<W>(d + W);
    if constexpr (W == 4)
        return {RADIX2_SHUFFLE4(a, b, 0, 4, 2, 6), RADIX2_SHUFFLE4(a, b, 1, 5, 3, 7)};
    else
        return {RADIX2_SHUFFLE8(a, b, 0, 2, 4, 6, 8, 10, 12, 14), RADIX2_SHUFFLE8(a, b, 1, 3, 5, 7, 9, 11, 13, 15)};
}

template <int W>
RADIX2_INLINE void store_entries(cplx* p, const cw<W>& x) {
    double* d = reinterpret_cast<double*>(p);
    if constexpr (W == 4) {
        storev<4>(d, RADIX2_SHUFFLE4(x.re, x.im, 0, 4, 2, 6));
        storev<4>(d + 4, RADIX2_SHUFFLE4(x.re, x.im, 1, 5, 3, 7));
    } else {
        storev<8>(d, RADIX2_SHUFFLE8(x.re, x.im, 0, 8, 1, 9, 2, 10, 3, 11));
        storev<8>(d + 8, RADIX2_SHUFFLE8(x.re, x.im, 4, 12, 5, 13, 6, 14, 7, 15));
    }
}

// Between the first and the last pass the data sit in chunks: entries
// k..k+W-1 (k a multiple of W) as the W real parts, then the W imaginary
// parts, in the lane order of load_entries.
template <int W>
RADIX2_INLINE cw<W> load_chunk(const cplx* p) {
    const double* d = reinterpret_cast<const double*>(p);
    return {loadv<W>(d), loadv<W>(d + W)};
}

template <int W>
RADIX2_INLINE void store_chunk(cplx* p, const cw<W>& x) {
    double* d = reinterpret_cast<double*>(p);
    storev<W>(d, x.re);
    storev<W>(d + W, x.im);
}

// Twiddles k..k+W-1 (k a multiple of W) of a table, in the lanes of load_entries.
template <int W>
RADIX2_INLINE cw<W> twiddles(const double* table, int64_t k) {
    return {loadv<W>(table + 2 * k), loadv<W>(table + 2 * k + W)};
}

RADIX2_INLINE c4 splat(const cplx& w) { return {v4d{} + w.real(), v4d{} + w.imag()}; }

// (ar br - ai bi, ar bi + ai br), a the left operand as in the scalar code.
template <int W>
RADIX2_INLINE cw<W> cmul(const cw<W>& a, const cw<W>& b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

// Whether some part of some lane of x[0..G) is NaN.
template <int G, int W>
RADIX2_INLINE bool any_nan(const cw<W>* x) {
    auto m = (x[0].re != x[0].re) | (x[0].im != x[0].im);
#pragma GCC unroll 8
    for (int j = 1; j < G; ++j) m |= (x[j].re != x[j].re) | (x[j].im != x[j].im);
    long long any = 0;
#pragma GCC unroll 8
    for (int l = 0; l < W; ++l) any |= m[l];
    return any != 0;
}

// The butterflies of R consecutive stages on a group of 2^R elements: at stage
// q (0-based) element j pairs with j + 2^q (bit q of j clear) and takes the
// twiddle tw(q, j mod 2^q).
template <int R, bool Halve, int W, class Twiddle>
RADIX2_INLINE void group_stages(cw<W>* x, const Twiddle& tw) {
#pragma GCC unroll 4
    for (int q = 0; q < R; ++q) {
        const int hq = 1 << q;
#pragma GCC unroll 8
        for (int j = 0; j < (1 << R); ++j) {
            if (j & hq) continue;
            const cw<W> t = cmul<W>(tw(q, j & (hq - 1)), x[j + hq]);
            const cw<W> u = x[j];
            if (Halve) {
                x[j] = {(u.re + t.re) * 0.5, (u.im + t.im) * 0.5};
                x[j + hq] = {(u.re - t.re) * 0.5, (u.im - t.im) * 0.5};
            } else {
                x[j] = {u.re + t.re, u.im + t.im};
                x[j + hq] = {u.re - t.re, u.im - t.im};
            }
        }
    }
}

// The same group, lane by lane in scalar code with the language's products,
// then the kernel product (Epi & 1) and the scaling (Epi & 2).  The vector
// code computes the plain formula, which is the language's product unless both
// parts come out NaN; a NaN spreads to some output of its group, so a group
// whose outputs hold no NaN is exact, and one that does is computed again here
// from its inputs x (replaced by the outputs), twiddles w and kernel values.
template <int R, bool Halve, int Epi, int W>
__attribute__((noinline, cold)) void group_exact(cw<W>* x, const cw<W>* w, const cw<W>* kernel, double scale) {
    for (int lane = 0; lane < W; ++lane) {
        cplx e[1 << R];
        for (int j = 0; j < (1 << R); ++j) e[j] = cplx(x[j].re[lane], x[j].im[lane]);
        for (int q = 0; q < R; ++q) {
            const int hq = 1 << q;
            for (int j = 0; j < (1 << R); ++j) {
                if (j & hq) continue;
                const cw<W>& wv = w[hq - 1 + (j & (hq - 1))];
                const cplx u = e[j];
                const cplx t = cplx(wv.re[lane], wv.im[lane]) * e[j + hq];
                if (Halve) {
                    e[j] = (u + t) * 0.5;
                    e[j + hq] = (u - t) * 0.5;
                } else {
                    e[j] = u + t;
                    e[j + hq] = u - t;
                }
            }
        }
        for (int j = 0; j < (1 << R); ++j) {
            if (Epi & 1) e[j] = e[j] * cplx(kernel[j].re[lane], kernel[j].im[lane]);
            if (Epi & 2) e[j] = cplx(e[j].real() * scale, e[j].imag() * scale);
            x[j].re[lane] = e[j].real();
            x[j].im[lane] = e[j].imag();
        }
    }
}

// One pass of R stages (s0 + 1 .. s0 + R) over memory.
struct PassSpec {
    cplx* data;
    int s0;
    int R;
    const double* tw[3];  // tables of stages s0 + 1 .. s0 + R
    bool plain;
    bool halve;
    bool last;  // the last pass: writes entries, not chunks
    int epi;    // bit 0: kernel product, bit 1: scaling, after the pass
    const cplx* kernel;
    double scale;
};

// Blocks of h 2^R entries (h = 2^s0 >= W) from `base`, nblocks of them; in each
// the groups k, k + h, .., k + (2^R - 1) h for k in [k0, k1), W k at a time,
// read as chunks and written as chunks or, by the last pass, as entries.
// Check: look for NaN in every group's outputs (see group_exact).
template <int W, int R, bool Plain, bool Halve, int Epi, bool Check, bool Last>
RADIX2_INLINE void pass_blocks(const PassSpec& s, int64_t base, int64_t nblocks, int64_t k0, int64_t k1) {
    constexpr int G = 1 << R;
    const int64_t h = int64_t(1) << s.s0;
    const int64_t span = h << R;
    for (int64_t b = 0; b < nblocks; ++b) {
        cplx* blk = s.data + base + b * span;
        const cplx* kb = (Epi & 1) ? s.kernel + base + b * span : nullptr;
        for (int64_t k = k0; k < k1; k += W) {
            cw<W> x[G];
#pragma GCC unroll 8
            for (int j = 0; j < G; ++j) x[j] = load_chunk<W>(blk + k + j * h);
            const auto tw = [&](int q, int jl) RADIX2_LAMBDA { return twiddles<W>(s.tw[q], k + jl * h); };
            group_stages<R, Halve, W>(x, tw);
            if constexpr ((Epi & 1) != 0) {
#pragma GCC unroll 8
                for (int j = 0; j < G; ++j) x[j] = cmul<W>(x[j], load_entries<W>(kb + k + j * h));
            }
            if constexpr ((Epi & 2) != 0) {
#pragma GCC unroll 8
                for (int j = 0; j < G; ++j) x[j] = {x[j].re * s.scale, x[j].im * s.scale};
            }
            if constexpr (Check) {
                if (__builtin_expect(any_nan<G, W>(x), 0)) {
                    cw<W> xs[G], ws[G - 1], ks[G];
                    for (int j = 0; j < G; ++j) {
                        xs[j] = load_chunk<W>(blk + k + j * h);
                        ks[j] = (Epi & 1) ? load_entries<W>(kb + k + j * h) : cw<W>{};
                    }
                    for (int q = 0; q < R; ++q)
                        for (int jl = 0; jl < (1 << q); ++jl) ws[(1 << q) - 1 + jl] = tw(q, jl);
                    group_exact<R, Halve, Epi, W>(xs, ws, ks, s.scale);
                    for (int j = 0; j < G; ++j) x[j] = xs[j];
                }
            }
#pragma GCC unroll 8
            for (int j = 0; j < G; ++j) {
                if (Last)
                    store_entries<W>(blk + k + j * h, x[j]);
                else
                    store_chunk<W>(blk + k + j * h, x[j]);
            }
        }
    }
}

// Rows of the 4 x 4 matrix with columns a, b, c, d: r[g] = (a[g], b[g], c[g], d[g]).
RADIX2_INLINE void transpose4(v4d a, v4d b, v4d c, v4d d, v4d* r) {
    const v4d t0 = RADIX2_SHUFFLE4(a, b, 0, 4, 2, 6);
    const v4d t1 = RADIX2_SHUFFLE4(a, b, 1, 5, 3, 7);
    const v4d t2 = RADIX2_SHUFFLE4(c, d, 0, 4, 2, 6);
    const v4d t3 = RADIX2_SHUFFLE4(c, d, 1, 5, 3, 7);
    r[0] = RADIX2_SHUFFLE4(t0, t2, 0, 1, 4, 5);
    r[1] = RADIX2_SHUFFLE4(t1, t3, 0, 1, 4, 5);
    r[2] = RADIX2_SHUFFLE4(t0, t2, 2, 3, 6, 7);
    r[3] = RADIX2_SHUFFLE4(t1, t3, 2, 3, 6, 7);
}

// The first F stages (F = 2 for chunks of four, 3 for chunks of eight) on
// [p, p + size), size a multiple of 4 * 2^F: four groups of 2^F consecutive
// entries side by side in the lanes of 256-bit vectors, wb the 2^F - 1
// twiddles (wb[2^q - 1 + j] = stage q + 1, index j).  Reads entries, writes
// chunks of 2^F: a group is a chunk.
template <int F, bool Halve, bool Check>
RADIX2_INLINE void first_stages(cplx* p, int64_t size, const c4* wb) {
    constexpr int G = 1 << F;
    for (int64_t i0 = 0; i0 < size; i0 += 4 * G) {
        cplx* g = p + i0;
        // Entries j and j + 1 of the four groups: a 4 x 4 transpose.
        const auto gather = [&](c4* out) RADIX2_LAMBDA {
#pragma GCC unroll 4
            for (int j = 0; j < G; j += 2) {
                v4d r[4];
                transpose4(load2(g + j), load2(g + G + j), load2(g + 2 * G + j), load2(g + 3 * G + j), r);
                out[j] = {r[0], r[1]};
                out[j + 1] = {r[2], r[3]};
            }
        };
        c4 x[G];
        gather(x);
        group_stages<F, Halve, 4>(x, [&](int q, int jl) RADIX2_LAMBDA { return wb[(1 << q) - 1 + jl]; });
        if constexpr (Check) {
            if (__builtin_expect(any_nan<G, 4>(x), 0)) {
                c4 xs[G], ws[G - 1], ks[G] = {};
                gather(xs);
                for (int i = 0; i < G - 1; ++i) ws[i] = wb[i];
                group_exact<F, Halve, 0, 4>(xs, ws, ks, 1.0);
                for (int j = 0; j < G; ++j) x[j] = xs[j];
            }
        }
        // Group gr is chunk gr: its part `part` takes G values from lane gr of
        // the G vectors, four at a time through transposes.
        double* out = reinterpret_cast<double*>(g);
        const auto to_chunks = [&](int part) RADIX2_LAMBDA {
#pragma GCC unroll 2
            for (int j = 0; j < G; j += 4) {
                v4d r[4];
                const auto v = [&](int e) RADIX2_LAMBDA { return part == 0 ? x[e].re : x[e].im; };
                if constexpr (G == 4)
                    transpose4(v(0), v(2), v(1), v(3), r);  // lane order 0, 2, 1, 3
                else
                    transpose4(v(j), v(j + 1), v(j + 2), v(j + 3), r);
#pragma GCC unroll 4
                for (int gr = 0; gr < 4; ++gr) storev<4>(out + 2 * G * gr + part * G + j, r[gr]);
            }
        };
        to_chunks(0);
        to_chunks(1);
    }
}

// `checked`: the inputs may lead to NaN inside the network (see
// vector_network); otherwise only a kernel product can, in the last pass.
template <int W, int R, int Epi, bool Last>
RADIX2_INLINE void pass_by_mode(const PassSpec& s, bool checked, int64_t base, int64_t nblocks, int64_t k0,
                                int64_t k1) {
    if (s.plain)
        pass_blocks<W, R, true, false, Epi, false, Last>(s, base, nblocks, k0, k1);
    else if (s.halve)
        checked ? pass_blocks<W, R, false, true, 0, true, Last>(s, base, nblocks, k0, k1)
                : pass_blocks<W, R, false, true, 0, false, Last>(s, base, nblocks, k0, k1);
    else if (checked || (Epi & 1))
        pass_blocks<W, R, false, false, Epi, true, Last>(s, base, nblocks, k0, k1);
    else
        pass_blocks<W, R, false, false, Epi, false, Last>(s, base, nblocks, k0, k1);
}

template <int W, int R>
RADIX2_INLINE void pass_by_epilogue(const PassSpec& s, bool checked, int64_t base, int64_t nblocks, int64_t k0,
                                    int64_t k1) {
    if (!s.last) return pass_by_mode<W, R, 0, false>(s, checked, base, nblocks, k0, k1);
    switch (s.halve ? 0 : s.epi) {
        case 1:
            pass_by_mode<W, R, 1, true>(s, checked, base, nblocks, k0, k1);
            break;
        case 2:
            pass_by_mode<W, R, 2, true>(s, checked, base, nblocks, k0, k1);
            break;
        case 3:
            pass_by_mode<W, R, 3, true>(s, checked, base, nblocks, k0, k1);
            break;
        default:
            pass_by_mode<W, R, 0, true>(s, checked, base, nblocks, k0, k1);
            break;
    }
}

template <int W>
RADIX2_INLINE void run_pass(const PassSpec& s, bool checked, int64_t base, int64_t nblocks, int64_t k0, int64_t k1) {
    switch (s.R) {
        case 1:
            pass_by_epilogue<W, 1>(s, checked, base, nblocks, k0, k1);
            break;
        case 2:
            pass_by_epilogue<W, 2>(s, checked, base, nblocks, k0, k1);
            break;
        default:
            pass_by_epilogue<W, 3>(s, checked, base, nblocks, k0, k1);
            break;
    }
}

template <int F>
RADIX2_INLINE void run_first_stages(cplx* p, int64_t size, const c4* wb, bool halve, bool checked) {
    if (halve)
        checked ? first_stages<F, true, true>(p, size, wb) : first_stages<F, true, false>(p, size, wb);
    else
        checked ? first_stages<F, false, true>(p, size, wb) : first_stages<F, false, false>(p, size, wb);
}

// One body, compiled for the baseline instruction set and AVX2 (chunks of
// four) and for AVX-512 (chunks of eight, 32 vector registers).
struct Kernels {
    void (*first_stages)(cplx*, int64_t, const c4*, bool, bool);
    void (*pass)(const PassSpec&, bool, int64_t, int64_t, int64_t, int64_t);
    int width;          // lanes per vector of the passes: the chunk size
    int first;          // stages of first_stages: log2 of the chunk size
    int most_in_cache;  // stages per pass inside a block: 3 with 32 vector registers
};

void first_stages_baseline(cplx* p, int64_t size, const c4* wb, bool halve, bool checked) {
    run_first_stages<2>(p, size, wb, halve, checked);
}
void pass_baseline(const PassSpec& s, bool checked, int64_t base, int64_t nblocks, int64_t k0, int64_t k1) {
    run_pass<4>(s, checked, base, nblocks, k0, k1);
}
__attribute__((target("avx2"))) void first_stages_avx2(cplx* p, int64_t size, const c4* wb, bool halve, bool checked) {
    run_first_stages<2>(p, size, wb, halve, checked);
}
__attribute__((target("avx2"))) void pass_avx2(const PassSpec& s, bool checked, int64_t base, int64_t nblocks,
                                               int64_t k0, int64_t k1) {
    run_pass<4>(s, checked, base, nblocks, k0, k1);
}
__attribute__((target("avx512f,avx512vl"))) void first_stages_avx512(cplx* p, int64_t size, const c4* wb, bool halve,
                                                                     bool checked) {
    run_first_stages<3>(p, size, wb, halve, checked);
}
__attribute__((target("avx512f,avx512vl"))) void pass_avx512(const PassSpec& s, bool checked, int64_t base,
                                                             int64_t nblocks, int64_t k0, int64_t k1) {
    run_pass<8>(s, checked, base, nblocks, k0, k1);
}

constexpr Kernels kBaseline{first_stages_baseline, pass_baseline, 4, 2, 2};
constexpr Kernels kAvx2{first_stages_avx2, pass_avx2, 4, 2, 2};
constexpr Kernels kAvx512{first_stages_avx512, pass_avx512, 8, 3, 3};

const Kernels* best_kernels() {
    const physics::CpuFeatures& cpu = physics::cpu_features();
    return cpu.avx512 ? &kAvx512 : cpu.avx2 ? &kAvx2 : &kBaseline;
}

std::atomic<const Kernels*> selected_kernels{nullptr};

const Kernels& kernels() {
    const Kernels* k = selected_kernels.load(std::memory_order_acquire);
    if (!k) {
        k = best_kernels();
        selected_kernels.store(k, std::memory_order_release);
    }
    return *k;
}

// ---------------------------------------------------------------------------
// Schedule
// ---------------------------------------------------------------------------

// Stages first .. last in passes of up to `most` stages (2 or 3; a single
// stage only when one is left), appended to `out` as (stages before, count).
int plan_passes(int first, int last, int most, std::array<std::pair<int, int>, 64>& out, int count) {
    int s = first;
    while (s <= last) {
        const int left = last - s + 1;
        int r = std::min(left, most);
        if (most == 3 && left == 4) r = 2;
        if (most == 2 && left == 3) r = 3;
        out[count++] = {s - 1, r};
        s += r;
    }
    return count;
}

void vector_network(const Kernels& kern, cplx* data, int64_t n, int logn, const StageTables& tables,
                    const Radix2Options& o) {
    c4 wb[7];
    for (int q = 0; q < kern.first; ++q)
        for (int j = 0; j < (1 << q); ++j) wb[(1 << q) - 1 + j] = splat(twiddle_at(tables.stage[q + 1], j, kern.width));

    const int threads =
        n >= kParallelMin && !physics::in_parallel_region() ? physics::threads_for(n, physics::grain::TRANSFORM) : 1;
    int block_log = std::min(logn, kBlockLog);
    if (threads > 1) block_log = std::min(block_log, std::max(kern.first + 2, logn - 3));  // eight blocks at least
    const int64_t block = int64_t(1) << block_log;

    std::array<std::pair<int, int>, 64> plan;
    const int inner = plan_passes(kern.first + 1, block_log, kern.most_in_cache, plan, 0);
    const int total = plan_passes(block_log + 1, logn, 3, plan, inner);
    std::array<PassSpec, 64> specs;
    for (int i = 0; i < total; ++i) {
        PassSpec& s = specs[i];
        s.data = data;
        s.s0 = plan[i].first;
        s.R = plan[i].second;
        for (int q = 0; q < s.R; ++q) s.tw[q] = tables.stage[s.s0 + 1 + q];
        s.plain = o.plain;
        s.halve = o.halve;
        s.last = i == total - 1;
        s.epi = s.last ? (o.kernel ? 1 : 0) | (o.scaled ? 2 : 0) : 0;
        s.kernel = o.kernel;
        s.scale = o.scale;
    }
    int rev_tile[1 << kTileBits];
    for (int i = 0; i < (1 << kTileBits); ++i) rev_tile[i] = static_cast<int>(reverse_bits(i, kTileBits));
    const bool tiled = logn >= 2 * kTileBits;
    // Inputs of at most `limit` in magnitude keep every value of the network
    // finite: a butterfly at most doubles the largest modulus (up to
    // rounding), so no stage reaches an infinity, and no product a NaN.  The
    // bit reversal looks at every entry on its way; only when some entry is
    // out of range (or NaN) do the vector kernels look for NaN in every group.
    const double limit = o.plain ? -1.0 : std::ldexp(std::numeric_limits<double>::max(), -(logn + 2));
    int out = 0;

    if (tiled) {
        // Sixteen rows of tiles per task, each with a buffer of its own.
        const int64_t mids = int64_t(1) << (logn - 2 * kTileBits);
        std::atomic<int> any{0};
        physics::parallel_tasks((mids + 15) / 16, threads, [&](int64_t t) {
            alignas(64) cplx buffer[2 << (2 * kTileBits)];
            int found = 0;
            for (int64_t m = 16 * t; m < std::min(16 * t + 16, mids); ++m)
                found |= bit_reverse_tiles(data, logn, m, rev_tile, buffer, limit);
            if (found) any.fetch_or(found, std::memory_order_relaxed);
        });
        out = any.load(std::memory_order_relaxed);
    } else {
        bit_reverse_simple(data, n);
        out = limit >= 0.0 && out_of_range(data, n, limit);
    }
    const bool checked = out != 0;
    physics::parallel_tasks(n / block, threads, [&](int64_t b) {
        cplx* blk = data + b * block;
        kern.first_stages(blk, block, wb, o.halve, checked);
        for (int i = 0; i < inner; ++i) {
            const PassSpec& s = specs[i];
            const int64_t span = int64_t(1) << (s.s0 + s.R);
            kern.pass(s, checked, b * block, block / span, 0, int64_t(1) << s.s0);
        }
    });
    for (int i = inner; i < total; ++i) {
        const PassSpec& s = specs[i];
        const int64_t h = int64_t(1) << s.s0;
        const int64_t span = h << s.R;
        const int64_t chunk = std::min(h, kChunk);
        const int64_t per_block = h / chunk;
        const int64_t items = (n / span) * per_block;
        // Four work items per task.
        physics::parallel_tasks((items + 3) / 4, threads, [&](int64_t t) {
            for (int64_t c = 4 * t; c < std::min(4 * t + 4, items); ++c) {
                const int64_t kc = c % per_block;
                kern.pass(s, checked, (c / per_block) * span, 1, kc * chunk, (kc + 1) * chunk);
            }
        });
    }
}

}  // namespace

bool select_radix2_kernels(Radix2Kernels which) {
    const Kernels* k = nullptr;
    switch (which) {
        case Radix2Kernels::best:
            k = best_kernels();
            break;
        case Radix2Kernels::baseline:
            k = &kBaseline;
            break;
        case Radix2Kernels::avx2:
            k = physics::cpu_features().avx2 ? &kAvx2 : nullptr;
            break;
        case Radix2Kernels::avx512:
            k = physics::cpu_features().avx512 ? &kAvx512 : nullptr;
            break;
    }
    if (!k) return false;
    selected_kernels.store(k, std::memory_order_release);
    return true;
}

void radix2_transform(cplx* data, int64_t n, const Radix2Options& o) {
    const Kernels& kern = kernels();
    if (n >= (int64_t(4) << kern.first)) {  // four chunks at least
        const int logn = __builtin_ctzll(static_cast<unsigned long long>(n));
        const StageTables tables(o.sign, logn, kern.width);
        vector_network(kern, data, n, logn, tables, o);
        return;
    }
    if (n >= 2) {
        const int logn = __builtin_ctzll(static_cast<unsigned long long>(n));
        const StageTables tables(o.sign, logn, kern.width);
        if (o.plain)
            scalar_network<true>(data, n, logn, tables, o.halve);
        else
            scalar_network<false>(data, n, logn, tables, o.halve);
    }
    if (o.plain)
        scalar_epilogue<true>(data, n, o);
    else
        scalar_epilogue<false>(data, n, o);
}

}  // namespace corvane

namespace {

template <bool Inverse>
void class_transform(Eigen::VectorXcd& x, const char* name) {
    const Eigen::Index n = x.size();
    if (n <= 1) return;
    if ((n & (n - 1)) != 0)
        throw std::invalid_argument(std::string(name) + ": length " + std::to_string(n) + " is not a power of two");
    if (Inverse)
        corvane::class_ifft(x.data(), n);
    else
        corvane::class_fft(x.data(), n);
}

}  // namespace

namespace corvane {

void class_fft(std::complex<double>* data, int64_t n) {
    Radix2Options options;
    options.sign = 1.0;
    radix2_transform(data, n, options);
}

void class_ifft(std::complex<double>* data, int64_t n) {
    Radix2Options options;
    options.sign = -1.0;
    options.halve = true;  // the 1/N of the inverse as 0.5 per level
    radix2_transform(data, n, options);
}

}  // namespace corvane

void fft(Eigen::VectorXcd& x) { class_transform<false>(x, "fft"); }
void ifft(Eigen::VectorXcd& x) { class_transform<true>(x, "ifft"); }
