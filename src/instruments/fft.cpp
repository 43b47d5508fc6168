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
//    independent, so OpenMP shares them out and the result does not depend on
//    the number of threads.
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
#ifdef _OPENMP
#include <omp.h>
#endif

// 256-bit vectors pass only between always-inlined functions.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace corvane {
namespace {

using cplx = std::complex<double>;

constexpr double TWO_PI = 6.283185307179586;
constexpr int kCachedStages = 21;    // twiddle tables kept for stage lengths up to 2^21
constexpr int kBlockLog = 15;        // 2^15 entries (512 KiB) per in-cache block
constexpr int kTileBits = 5;         // bit reversal by 32 x 32 tiles
constexpr int64_t kParallelMin = int64_t(1) << 15;
constexpr int64_t kChunk = 512;      // k values per work item of a pass over memory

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
// vector kernels read them: per four indices k..k+3 the real parts, then the
// imaginary parts, each in the lane order k, k+2, k+1, k+3 (see load4).
// ---------------------------------------------------------------------------

constexpr int kLaneOf[4] = {0, 2, 1, 3};  // lane of index k + i in its group of four

std::vector<double> build_twiddles(double sign, int log2len) {
    const int64_t len = int64_t(1) << log2len;
    const int64_t half = len / 2;
    const double angle = sign * TWO_PI / static_cast<double>(len);
    const cplx w_len(std::cos(angle), std::sin(angle));
    std::vector<double> table(static_cast<std::size_t>(2 * std::max<int64_t>(half, 4)), 0.0);
    cplx w(1.0, 0.0);
    for (int64_t k = 0; k < half; ++k) {
        double* group = table.data() + 8 * (k >> 2);
        group[kLaneOf[k & 3]] = w.real();
        group[4 + kLaneOf[k & 3]] = w.imag();
        w = w * w_len;
    }
    return table;
}

inline cplx twiddle_at(const double* table, int64_t k) {
    const double* group = table + 8 * (k >> 2);
    return cplx(group[kLaneOf[k & 3]], group[4 + kLaneOf[k & 3]]);
}

// Process-wide tables of both signs, built on first use under a lock and then
// read without one; at most 2 x 2^21 twiddles (64 MiB).
class TwiddleCache {
public:
    const double* get(bool negative, int log2len) {
        std::atomic<const double*>& slot = slots_[negative][log2len];
        if (const double* table = slot.load(std::memory_order_acquire)) return table;
        std::lock_guard<std::mutex> lock(mutex_);
        if (const double* table = slot.load(std::memory_order_relaxed)) return table;
        std::vector<double>& owned = tables_[negative][log2len];
        owned = build_twiddles(negative ? -1.0 : 1.0, log2len);
        slot.store(owned.data(), std::memory_order_release);
        return owned.data();
    }

private:
    std::mutex mutex_;
    std::array<std::array<std::atomic<const double*>, kCachedStages + 1>, 2> slots_{};
    std::array<std::array<std::vector<double>, kCachedStages + 1>, 2> tables_;
};

TwiddleCache& twiddle_cache() {
    static TwiddleCache cache;
    return cache;
}

// The tables of stages 1 .. logn of one call: cached ones, or built for the
// call (longer stages, or a sign other than +-1).
struct StageTables {
    std::array<const double*, 64> stage{};
    std::vector<std::vector<double>> owned;

    StageTables(double sign, int logn) {
        const bool cacheable = sign == 1.0 || sign == -1.0;
        for (int s = 1; s <= logn; ++s) {
            if (cacheable && s <= kCachedStages) {
                stage[s] = twiddle_cache().get(sign < 0.0, s);
            } else {
                owned.push_back(build_twiddles(sign, s));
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
    bool out = false;
    for (int64_t i = 0; i < count; ++i)
        out |= !(std::fabs(x[i].real()) <= limit) | !(std::fabs(x[i].imag()) <= limit);
    return out;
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
    const auto copy_rows = [&](int64_t mid, cplx* to) {
        for (int64_t a = 0; a < T; ++a) {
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
    // The rows lie far apart: ask for those of the next pair of tiles now.
    const int64_t next = m + 1;
    if (next < (int64_t(1) << mid_bits)) {
        const int64_t next_r = reverse_bits(next, mid_bits);
        for (int64_t a = 0; a < T; ++a)
            for (int64_t line = 0; line < T * int64_t(sizeof(cplx)); line += 64) {
                __builtin_prefetch(reinterpret_cast<const char*>(row(a, next)) + line);
                if (next_r > next) __builtin_prefetch(reinterpret_cast<const char*>(row(a, next_r)) + line);
            }
    }
    cplx* first = buffer;
    cplx* second = mr == m ? buffer : buffer + T * T;
    copy_rows(m, first);
    if (mr != m) copy_rows(mr, second);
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
                const cplx t = product<Plain>(twiddle_at(tw, k), data[p + k + half]);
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
// Vector kernels.  Four complex numbers in two vectors, the real parts and the
// imaginary parts, so that every butterfly is the scalar formula lane by lane:
//   t = (wr xr - wi xi, wr xi + wi xr), u + t, u - t.
// Multiplies and adds are separate operations (never fused).
// ---------------------------------------------------------------------------

typedef double v4d __attribute__((vector_size(32), __may_alias__));
typedef double v4d_u __attribute__((vector_size(32), __may_alias__, aligned(8)));
typedef long long v4i __attribute__((vector_size(32)));

#define RADIX2_INLINE inline __attribute__((always_inline))
#define RADIX2_LAMBDA __attribute__((always_inline))

RADIX2_INLINE v4d loadv(const double* p) { return *reinterpret_cast<const v4d_u*>(p); }
RADIX2_INLINE v4d load2(const cplx* p) { return *reinterpret_cast<const v4d_u*>(p); }
RADIX2_INLINE void store2(cplx* p, v4d v) { *reinterpret_cast<v4d_u*>(p) = v; }

struct c4 {
    v4d re, im;
};

// p[0..4) with the lanes in the order 0, 2, 1, 3 (one shuffle per part).
RADIX2_INLINE c4 load4(const cplx* p) {
    const v4d a = load2(p), b = load2(p + 2);
    return {__builtin_shuffle(a, b, v4i{0, 4, 2, 6}), __builtin_shuffle(a, b, v4i{1, 5, 3, 7})};
}

RADIX2_INLINE void store4(cplx* p, const c4& x) {
    store2(p, __builtin_shuffle(x.re, x.im, v4i{0, 4, 2, 6}));
    store2(p + 2, __builtin_shuffle(x.re, x.im, v4i{1, 5, 3, 7}));
}

// Between the first and the last pass the data sit in chunks: entries
// k..k+3 (k a multiple of 4) as the four real parts, then the four imaginary
// parts, each in the lane order of load4.
RADIX2_INLINE c4 load_chunk(const cplx* p) {
    const double* d = reinterpret_cast<const double*>(p);
    return {loadv(d), loadv(d + 4)};
}

RADIX2_INLINE void store_chunk(cplx* p, const c4& x) {
    double* d = reinterpret_cast<double*>(p);
    *reinterpret_cast<v4d_u*>(d) = x.re;
    *reinterpret_cast<v4d_u*>(d + 4) = x.im;
}

// Twiddles k..k+3 (k a multiple of 4) of a table, in the lanes of load4.
RADIX2_INLINE c4 twiddles4(const double* table, int64_t k) { return {loadv(table + 2 * k), loadv(table + 2 * k + 4)}; }

RADIX2_INLINE c4 splat(const cplx& w) { return {v4d{} + w.real(), v4d{} + w.imag()}; }

// (ar br - ai bi, ar bi + ai br), a the left operand as in the scalar code.
RADIX2_INLINE c4 cmul(const c4& a, const c4& b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

// Whether some part of some lane is NaN.
template <int G>
RADIX2_INLINE bool any_nan(const c4* x) {
    v4i m = (x[0].re != x[0].re) | (x[0].im != x[0].im);
#pragma GCC unroll 8
    for (int j = 1; j < G; ++j) m |= (x[j].re != x[j].re) | (x[j].im != x[j].im);
    m |= __builtin_shuffle(m, v4i{2, 3, 0, 1});
    m |= __builtin_shuffle(m, v4i{1, 0, 3, 2});
    return m[0] != 0;
}

// The butterflies of R consecutive stages on a group of 2^R elements: at stage
// q (0-based) element j pairs with j + 2^q (bit q of j clear) and takes the
// twiddle tw(q, j mod 2^q).
template <int R, bool Halve, class Twiddle>
RADIX2_INLINE void group_stages(c4* x, const Twiddle& tw) {
#pragma GCC unroll 4
    for (int q = 0; q < R; ++q) {
        const int hq = 1 << q;
#pragma GCC unroll 8
        for (int j = 0; j < (1 << R); ++j) {
            if (j & hq) continue;
            const c4 t = cmul(tw(q, j & (hq - 1)), x[j + hq]);
            const c4 u = x[j];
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
template <int R, bool Halve, int Epi>
__attribute__((noinline, cold)) void group_exact(c4* x, const c4* w, const c4* kernel, double scale) {
    for (int lane = 0; lane < 4; ++lane) {
        cplx e[1 << R];
        for (int j = 0; j < (1 << R); ++j) e[j] = cplx(x[j].re[lane], x[j].im[lane]);
        for (int q = 0; q < R; ++q) {
            const int hq = 1 << q;
            for (int j = 0; j < (1 << R); ++j) {
                if (j & hq) continue;
                const c4& wv = w[hq - 1 + (j & (hq - 1))];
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

// Blocks of h 2^R entries (h = 2^s0 >= 4) from `base`, nblocks of them; in each
// the groups k, k + h, .., k + (2^R - 1) h for k in [k0, k1), four k at a time,
// read as chunks and written as chunks or, by the last pass, as entries.
// Check: look for NaN in every group's outputs (see group_exact).
template <int R, bool Plain, bool Halve, int Epi, bool Check, bool Last>
RADIX2_INLINE void pass_blocks(const PassSpec& s, int64_t base, int64_t nblocks, int64_t k0, int64_t k1) {
    constexpr int G = 1 << R;
    const int64_t h = int64_t(1) << s.s0;
    const int64_t span = h << R;
    for (int64_t b = 0; b < nblocks; ++b) {
        cplx* blk = s.data + base + b * span;
        const cplx* kb = (Epi & 1) ? s.kernel + base + b * span : nullptr;
        for (int64_t k = k0; k < k1; k += 4) {
            c4 x[G];
#pragma GCC unroll 8
            for (int j = 0; j < G; ++j) x[j] = load_chunk(blk + k + j * h);
            const auto tw = [&](int q, int jl) RADIX2_LAMBDA { return twiddles4(s.tw[q], k + jl * h); };
            group_stages<R, Halve>(x, tw);
            if constexpr ((Epi & 1) != 0) {
#pragma GCC unroll 8
                for (int j = 0; j < G; ++j) x[j] = cmul(x[j], load4(kb + k + j * h));
            }
            if constexpr ((Epi & 2) != 0) {
#pragma GCC unroll 8
                for (int j = 0; j < G; ++j) x[j] = {x[j].re * s.scale, x[j].im * s.scale};
            }
            if constexpr (Check) {
                if (__builtin_expect(any_nan<G>(x), 0)) {
                    c4 xs[G], ws[G - 1], ks[G];
                    for (int j = 0; j < G; ++j) {
                        xs[j] = load_chunk(blk + k + j * h);
                        ks[j] = (Epi & 1) ? load4(kb + k + j * h) : c4{};
                    }
                    for (int q = 0; q < R; ++q)
                        for (int jl = 0; jl < (1 << q); ++jl) ws[(1 << q) - 1 + jl] = tw(q, jl);
                    group_exact<R, Halve, Epi>(xs, ws, ks, s.scale);
                    for (int j = 0; j < G; ++j) x[j] = xs[j];
                }
            }
#pragma GCC unroll 8
            for (int j = 0; j < G; ++j) {
                if (Last)
                    store4(blk + k + j * h, x[j]);
                else
                    store_chunk(blk + k + j * h, x[j]);
            }
        }
    }
}

// Stages 1 and 2 on [p, p + size), size a multiple of 16: four groups of four
// consecutive entries side by side in the lanes, wb the three twiddles
// (wb[2^q - 1 + j] = stage q + 1, index j).  Reads entries, writes chunks.
template <bool Halve, bool Check>
RADIX2_INLINE void first_two(cplx* p, int64_t size, const c4* wb) {
    for (int64_t i0 = 0; i0 < size; i0 += 16) {
        cplx* g = p + i0;
        // Entries j and j + 1 of the four groups: a 4 x 4 transpose.
        const auto gather = [&](c4* out) RADIX2_LAMBDA {
#pragma GCC unroll 2
            for (int j = 0; j < 4; j += 2) {
                const v4d v0 = load2(g + j), v1 = load2(g + 4 + j), v2 = load2(g + 8 + j), v3 = load2(g + 12 + j);
                const v4d t0 = __builtin_shuffle(v0, v2, v4i{0, 1, 4, 5});
                const v4d t1 = __builtin_shuffle(v1, v3, v4i{0, 1, 4, 5});
                const v4d t2 = __builtin_shuffle(v0, v2, v4i{2, 3, 6, 7});
                const v4d t3 = __builtin_shuffle(v1, v3, v4i{2, 3, 6, 7});
                out[j] = {__builtin_shuffle(t0, t1, v4i{0, 4, 2, 6}), __builtin_shuffle(t0, t1, v4i{1, 5, 3, 7})};
                out[j + 1] = {__builtin_shuffle(t2, t3, v4i{0, 4, 2, 6}), __builtin_shuffle(t2, t3, v4i{1, 5, 3, 7})};
            }
        };
        c4 x[4];
        gather(x);
        group_stages<2, Halve>(x, [&](int q, int jl) RADIX2_LAMBDA { return wb[(1 << q) - 1 + jl]; });
        if constexpr (Check) {
            if (__builtin_expect(any_nan<4>(x), 0)) {
                c4 xs[4], ws[3], ks[4] = {};
                gather(xs);
                for (int i = 0; i < 3; ++i) ws[i] = wb[i];
                group_exact<2, Halve, 0>(xs, ws, ks, 1.0);
                for (int j = 0; j < 4; ++j) x[j] = xs[j];
            }
        }
        // Group g is chunk g: lanes 0, 2, 1, 3 hold its entries 0, 1, 2, 3.
        const auto to_chunks = [&](v4d a, v4d b, v4d c, v4d d, int part) RADIX2_LAMBDA {
            const v4d t0 = __builtin_shuffle(a, b, v4i{0, 4, 2, 6});
            const v4d t1 = __builtin_shuffle(a, b, v4i{1, 5, 3, 7});
            const v4d t2 = __builtin_shuffle(c, d, v4i{0, 4, 2, 6});
            const v4d t3 = __builtin_shuffle(c, d, v4i{1, 5, 3, 7});
            double* out = reinterpret_cast<double*>(g) + part;
            *reinterpret_cast<v4d_u*>(out) = __builtin_shuffle(t0, t2, v4i{0, 1, 4, 5});
            *reinterpret_cast<v4d_u*>(out + 8) = __builtin_shuffle(t1, t3, v4i{0, 1, 4, 5});
            *reinterpret_cast<v4d_u*>(out + 16) = __builtin_shuffle(t0, t2, v4i{2, 3, 6, 7});
            *reinterpret_cast<v4d_u*>(out + 24) = __builtin_shuffle(t1, t3, v4i{2, 3, 6, 7});
        };
        to_chunks(x[0].re, x[2].re, x[1].re, x[3].re, 0);
        to_chunks(x[0].im, x[2].im, x[1].im, x[3].im, 4);
    }
}

template <int R, int Epi, bool Last>
RADIX2_INLINE void pass_by_mode(const PassSpec& s, bool checked, int64_t base, int64_t nblocks, int64_t k0,
                                int64_t k1) {
    if (s.plain)
        pass_blocks<R, true, false, Epi, false, Last>(s, base, nblocks, k0, k1);
    else if (s.halve)
        checked ? pass_blocks<R, false, true, 0, true, Last>(s, base, nblocks, k0, k1)
                : pass_blocks<R, false, true, 0, false, Last>(s, base, nblocks, k0, k1);
    else if (checked || (Epi & 1))
        pass_blocks<R, false, false, Epi, true, Last>(s, base, nblocks, k0, k1);
    else
        pass_blocks<R, false, false, Epi, false, Last>(s, base, nblocks, k0, k1);
}

template <int R>
RADIX2_INLINE void pass_by_epilogue(const PassSpec& s, bool checked, int64_t base, int64_t nblocks, int64_t k0,
                                    int64_t k1) {
    if (!s.last)
        return pass_by_mode<R, 0, false>(s, checked, base, nblocks, k0, k1);
    switch (s.halve ? 0 : s.epi) {
        case 1: pass_by_mode<R, 1, true>(s, checked, base, nblocks, k0, k1); break;
        case 2: pass_by_mode<R, 2, true>(s, checked, base, nblocks, k0, k1); break;
        case 3: pass_by_mode<R, 3, true>(s, checked, base, nblocks, k0, k1); break;
        default: pass_by_mode<R, 0, true>(s, checked, base, nblocks, k0, k1); break;
    }
}

RADIX2_INLINE void run_pass(const PassSpec& s, bool checked, int64_t base, int64_t nblocks, int64_t k0,
                            int64_t k1) {
    switch (s.R) {
        case 1: pass_by_epilogue<1>(s, checked, base, nblocks, k0, k1); break;
        case 2: pass_by_epilogue<2>(s, checked, base, nblocks, k0, k1); break;
        default: pass_by_epilogue<3>(s, checked, base, nblocks, k0, k1); break;
    }
}

RADIX2_INLINE void run_first_two(cplx* p, int64_t size, const c4* wb, bool halve, bool checked) {
    if (halve)
        checked ? first_two<true, true>(p, size, wb) : first_two<true, false>(p, size, wb);
    else
        checked ? first_two<false, true>(p, size, wb) : first_two<false, false>(p, size, wb);
}

// One body, compiled for the baseline instruction set, for AVX2 and for
// AVX-512 (its 32 vector registers; the vectors stay 256 bits wide).
struct Kernels {
    void (*first_two)(cplx*, int64_t, const c4*, bool, bool);
    void (*pass)(const PassSpec&, bool, int64_t, int64_t, int64_t, int64_t);
    int most_in_cache;  // stages per pass inside a block: 3 with 32 vector registers
};

void first_two_baseline(cplx* p, int64_t size, const c4* wb, bool halve, bool checked) {
    run_first_two(p, size, wb, halve, checked);
}
void pass_baseline(const PassSpec& s, bool checked, int64_t base, int64_t nblocks, int64_t k0,
                   int64_t k1) {
    run_pass(s, checked, base, nblocks, k0, k1);
}
__attribute__((target("avx2"))) void first_two_avx2(cplx* p, int64_t size, const c4* wb, bool halve, bool checked) {
    run_first_two(p, size, wb, halve, checked);
}
__attribute__((target("avx2"))) void pass_avx2(const PassSpec& s, bool checked, int64_t base, int64_t nblocks,
                                                int64_t k0, int64_t k1) {
    run_pass(s, checked, base, nblocks, k0, k1);
}
__attribute__((target("avx512f,avx512vl"))) void first_two_avx512(cplx* p, int64_t size, const c4* wb, bool halve,
                                                                   bool checked) {
    run_first_two(p, size, wb, halve, checked);
}
__attribute__((target("avx512f,avx512vl"))) void pass_avx512(const PassSpec& s, bool checked, int64_t base,
                                                              int64_t nblocks, int64_t k0, int64_t k1) {
    run_pass(s, checked, base, nblocks, k0, k1);
}

constexpr Kernels kBaseline{first_two_baseline, pass_baseline, 2};
constexpr Kernels kAvx2{first_two_avx2, pass_avx2, 2};
constexpr Kernels kAvx512{first_two_avx512, pass_avx512, 3};

bool has_avx2() { return __builtin_cpu_supports("avx2"); }
bool has_avx512() { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl"); }

const Kernels* best_kernels() { return has_avx512() ? &kAvx512 : has_avx2() ? &kAvx2 : &kBaseline; }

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

void vector_network(cplx* data, int64_t n, int logn, const StageTables& tables, const Radix2Options& o) {
    const Kernels& kern = kernels();
    c4 wb[3];
    wb[0] = splat(twiddle_at(tables.stage[1], 0));
    for (int j = 0; j < 2; ++j) wb[1 + j] = splat(twiddle_at(tables.stage[2], j));

    int threads = 1;
#ifdef _OPENMP
    if (n >= kParallelMin && !omp_in_parallel()) threads = omp_get_max_threads();
#endif
    int block_log = std::min(logn, kBlockLog);
    if (threads > 1) block_log = std::min(block_log, std::max(4, logn - 3));  // eight blocks at least
    const int64_t block = int64_t(1) << block_log;

    std::array<std::pair<int, int>, 64> plan;
    const int inner = plan_passes(3, block_log, kern.most_in_cache, plan, 0);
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

#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        if (tiled) {
            alignas(64) cplx buffer[2 << (2 * kTileBits)];
            const int64_t mids = int64_t(1) << (logn - 2 * kTileBits);
#pragma omp for schedule(dynamic, 16) reduction(| : out)
            for (int64_t m = 0; m < mids; ++m) out |= bit_reverse_tiles(data, logn, m, rev_tile, buffer, limit);
        } else {
#pragma omp single
            {
                bit_reverse_simple(data, n);
                out = limit >= 0.0 && out_of_range(data, n, limit);
            }
        }
        const bool checked = out != 0;
#pragma omp for schedule(dynamic, 1)
        for (int64_t b = 0; b < n / block; ++b) {
            cplx* blk = data + b * block;
            kern.first_two(blk, block, wb, o.halve, checked);
            for (int i = 0; i < inner; ++i) {
                const PassSpec& s = specs[i];
                const int64_t span = int64_t(1) << (s.s0 + s.R);
                kern.pass(s, checked, b * block, block / span, 0, int64_t(1) << s.s0);
            }
        }
        for (int i = inner; i < total; ++i) {
            const PassSpec& s = specs[i];
            const int64_t h = int64_t(1) << s.s0;
            const int64_t span = h << s.R;
            const int64_t chunk = std::min(h, kChunk);
            const int64_t per_block = h / chunk;
            const int64_t items = (n / span) * per_block;
#pragma omp for schedule(dynamic, 4)
            for (int64_t c = 0; c < items; ++c) {
                const int64_t kc = c % per_block;
                kern.pass(s, checked, (c / per_block) * span, 1, kc * chunk, (kc + 1) * chunk);
            }
        }
    }
}

}  // namespace

bool select_radix2_kernels(Radix2Kernels which) {
    const Kernels* k = nullptr;
    switch (which) {
        case Radix2Kernels::best: k = best_kernels(); break;
        case Radix2Kernels::baseline: k = &kBaseline; break;
        case Radix2Kernels::avx2: k = has_avx2() ? &kAvx2 : nullptr; break;
        case Radix2Kernels::avx512: k = has_avx512() ? &kAvx512 : nullptr; break;
    }
    if (!k) return false;
    selected_kernels.store(k, std::memory_order_release);
    return true;
}

void radix2_transform(cplx* data, int64_t n, const Radix2Options& o) {
    if (n >= 16) {
        const int logn = __builtin_ctzll(static_cast<unsigned long long>(n));
        const StageTables tables(o.sign, logn);
        vector_network(data, n, logn, tables, o);
        return;
    }
    if (n >= 2) {
        const int logn = __builtin_ctzll(static_cast<unsigned long long>(n));
        const StageTables tables(o.sign, logn);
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
        throw std::invalid_argument(std::string(name) + ": length " + std::to_string(n) +
                                    " is not a power of two");
    corvane::Radix2Options options;
    options.sign = Inverse ? -1.0 : 1.0;
    options.halve = Inverse;  // the 1/N of the inverse as 0.5 per level
    corvane::radix2_transform(x.data(), n, options);
}

}  // namespace

void fft(Eigen::VectorXcd& x) { class_transform<false>(x, "fft"); }
void ifft(Eigen::VectorXcd& x) { class_transform<true>(x, "ifft"); }
