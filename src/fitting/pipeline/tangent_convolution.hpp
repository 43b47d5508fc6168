#pragma once
// The tangent planes of the flat pipeline's FFT convolutions, two to a
// transform.  The kernel is real in the signal domain, so one complex
// transform of a + i b gives conv(a) + i conv(b): two real tangent planes
// share a transform, the real part carrying the first, the imaginary part the
// second.  The network does not keep the two parts apart to the last bits;
// how far a column then moves from the result of its plane's own transform
// is set by how the two parts are scaled, and by the planes themselves.
//
// The rounding.  The network's error is dominated by its twiddles, a
// recurrence whose error grows along each stage (to some 1e-10 at 2^21
// points): a fixed linear perturbation of the transform, so that the error of
// a transformed vector is bounded relative to its 2-norm.  For a real plane p
// alone, the real part of the result carries that error and the imaginary
// part (thrown away) an error of the same kind, p's leak L(p).  In a transform
// of 2^s_a a + i 2^s_b b the real part picks up b's leak times 2^(s_b - s_a),
// the imaginary part a's times the inverse.  Relative to its own largest
// magnitude, a's column thus moves by
//     q L(b) / max|conv b|,   q = 2^(s_b - s_a) max|conv b| / max|conv a|,
// and b's by L(a) / max|conv a| / q.  Where a leak lies and how large it is:
//  - the inverse transform's twiddles follow the output sample and the
//    forward transform's the frequency, and their errors vary slowly along
//    that index: the error is shaped like the convolved plane, largest where
//    it is largest, a steady fraction of max|conv p| (measured: 5e-14 ..
//    2e-13 of it at 2^14 points, 4e-13 .. 3e-12 at 2^17, 2e-12 .. 1e-11 at
//    2^20, for planes of lines, broad planes and derivatives of lines under
//    kernels of 1 to 1000 samples), as large as the rounding of the real part;
//  - but the forward transform's early stages fold the plane's detail at
//    high frequencies onto the low ones that the kernel passes.  Bounded
//    through the kernel by Cauchy-Schwarz, that part of an output entry is at
//    most e ||K|| ||d|| / sqrt(N), with ||K|| the 2-norm of the kernel
//    spectrum and ||d|| that of the plane's differences d[k] = p[k] - p[k-1]
//    (its spectrum weighed by the frequency).  Where the plane's detail
//    cancels under the kernel (signed detail narrower than the kernel: second
//    derivatives of narrow lines, noise) its cancellation
//    ||K|| ||d|| / (sqrt(N) max|conv p|) is large and so is its leak against
//    max|conv p| (to 1e-7 of it at 2^20 points).
// A column therefore keeps to its own size if and only if q is near 1 -- the
// two parts' largest values after the kernel, as transformed, equal -- and
// its partner does not cancel.  Neither the largest values before the kernel
// nor the 2-norms decide q: a plane of a few narrow lines loses most of its
// size under a wide kernel, a plane of many lines or a broad one keeps it,
// and the first then takes the second's rounding, hundreds of times its own.
//
// What is done.  Scalings are powers of two, exact and undone exactly.
//  - On the way in, the plane with the smaller largest magnitude is scaled up
//    to the other's (to the nearest power of two): the largest values after
//    the kernel are not known yet, and for planes of one shape those before it
//    stand for them.
//  - After the transform, the two parts' largest values are taken where the
//    step reads them.  A plane whose cancellation is above CANCELLATION (32;
//    planes of positive lines five samples wide stay below 22 under kernels up
//    to 10^4 samples wide, the columns of the NIST-derived cases at 2^21
//    points below 6) runs alone, and so does its partner.  Otherwise, where q is not
//    1 to the nearest power of two, the pair is transformed again with the
//    scaling that makes it so (alone where that could overflow).
// A column then moves from its own transform's result by about the rounding
// that transform carries, its distance from the exact convolution: measured
// at most 1.75 times it (planes of every kind above, paired every way, 2^16
// to 2^20 points), which is some 1e-12 of the column's largest magnitude up
// to 2^16 points and 1e-11 at 2^21 (8e-12 at most for the columns of the
// NIST-derived cases).  The pairs take the kernel spectrum's Hermitian part,
// (K[k] + conj K[N - k]) / 2, the spectrum of the real kernel without the
// network's asymmetry, which halves what crosses over; a real plane's
// convolution does not see the part left out (up to rounding of its square).
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "ad/scalar.hpp"
#include "fitting/pipeline/fft_inplace.hpp"
#include "instruments/work_buffer.hpp"
#include "physics/parallel.hpp"

namespace corvane {

// buffer[k] = load(k) (a complex value) for k < n, zeros above, up to fft_length.
template <class Load>
void load_buffer(std::complex<double>* buffer, int64_t fft_length, int64_t n, Load&& load) {
    const int64_t m = std::min(n, fft_length);
    physics::parallel_for(0, m, physics::grain::COPY, [&](int64_t k) { buffer[k] = load(k); });
    std::fill(buffer + m, buffer + fft_length, std::complex<double>(0.0, 0.0));
}

// buffer[k] = load(k) (a real value) for k < n, zeros above, up to fft_length.
template <class Load>
void load_plane(std::complex<double>* buffer, int64_t fft_length, int64_t n, Load&& load) {
    load_buffer(buffer, fft_length, n, [&](int64_t k) { return std::complex<double>(load(k), 0.0); });
}

namespace tangent_detail {

// Entries per chunk of the sweeps that sum over planes or a kernel: fixed, so
// that every sum, and every decision taken on one, is the same on any number
// of threads.
inline constexpr int64_t SUM_CHUNK = int64_t(1) << 14;

// One transform of the tangent planes: plane `a` alone (b == 0), or planes a
// and b as the real and imaginary parts, b loaded times 2^shift relative to a
// (the one of the two with the smaller factor loaded as it is, the other
// scaled up: no bit of either is lost).
struct PlaneJob {
    int a = 0, b = 0;
    int shift = 0;
    double load_a() const { return std::ldexp(1.0, std::max(0, -shift)); }
    double load_b() const { return std::ldexp(1.0, std::max(0, shift)); }
};

// Shifts of a pair stay within this: every factor and its inverse are normal.
inline constexpr int MAX_SHIFT = 1000;

// Largest cancellation of a plane that shares a transform (see the top of
// this file).
inline constexpr double CANCELLATION = 32.0;

// Largest magnitude a plane may have in a transform of length n: a transform
// at most doubles the largest modulus per stage, the kernel (a spectrum of
// weights that sum to 1) does not raise it, and the inverse scales only at its
// end: below this limit nothing overflows, with room to spare.
inline double transform_limit(int64_t n) {
    int log2n = 0;
    while ((int64_t(1) << log2n) < n) ++log2n;
    return std::ldexp(std::numeric_limits<double>::max(), -(2 * log2n + 8));
}

// Whether planes of largest magnitudes ma and mb (each within `limit`) may
// share a transform with b scaled by 2^shift relative to a: the plane scaled
// up stays within twice the limit (the room a power of two nearest to a
// ratio needs).
inline bool pair_fits(int shift, double ma, double mb, double limit) {
    if (std::abs(shift) > MAX_SHIFT) return false;
    return (shift >= 0 ? std::ldexp(mb, shift) : std::ldexp(ma, -shift)) <= 2.0 * limit;
}

// The exponent of the power of two nearest to x / y (x and y positive and
// finite), without forming the quotient (which could overflow or underflow).
inline int nearest_exponent(double x, double y) {
    int ex = 0, ey = 0;
    const double q = std::frexp(x, &ex) / std::frexp(y, &ey);  // in (1/2, 2)
    int e = ex - ey;
    if (q >= 1.4142135623730951) ++e;
    if (q < 0.7071067811865476) --e;
    return e;
}

// The transforms of the planes whose largest magnitudes are `magnitude`
// (entry p - 1; zero planes take none).  Planes pair in order, the one with the smaller largest magnitude
// scaled up to the other's (to the nearest power of two).  A plane with a NaN
// or an infinity, or large enough that a transform of length fft_length could
// overflow, runs alone, as does a plane more than 2^MAX_SHIFT apart from the
// next one and the odd one out.
template <std::size_t T>
std::vector<PlaneJob> plan_plane_jobs(const std::array<double, T>& magnitude, int64_t fft_length) {
    const double limit = transform_limit(fft_length);
    std::vector<PlaneJob> jobs;
    int pending = 0;
    for (int p = 1; p <= static_cast<int>(T); ++p) {
        const double m = magnitude[static_cast<std::size_t>(p - 1)];
        if (m == 0.0) continue;
        if (!(m <= limit)) {
            jobs.push_back(PlaneJob{p});
            continue;
        }
        if (pending) {
            const double mp = magnitude[static_cast<std::size_t>(pending - 1)];
            const int shift = nearest_exponent(mp, m);
            if (pair_fits(shift, mp, m, limit)) {
                jobs.push_back(PlaneJob{pending, p, shift});
                pending = 0;
                continue;
            }
            jobs.push_back(PlaneJob{pending});
        }
        pending = p;
    }
    if (pending) jobs.push_back(PlaneJob{pending});
    return jobs;
}

// Largest magnitudes of the real and of the imaginary parts of the n
// entries of x (length `length`, a power of two) from x[first] on, mod
// length; over fixed chunks, on threads.
inline std::array<double, 2> part_maxima(const std::complex<double>* x, int64_t length, int64_t first, int64_t n) {
    constexpr int64_t CHUNK = int64_t(1) << 16;
    n = std::min(n, length);
    const int64_t chunks = (n + CHUNK - 1) / CHUNK;
    std::vector<std::array<double, 2>> part(static_cast<std::size_t>(chunks));
    physics::parallel_tasks(chunks, physics::threads_for(n, physics::grain::COPY), [&](int64_t c) {
        // Entries first + [c CHUNK, (c + 1) CHUNK), mod length: one run, or
        // two where they wrap.
        const int64_t from = (first + c * CHUNK) & (length - 1), count = std::min(n - c * CHUNK, CHUNK);
        const int64_t ahead = std::min(count, length - from);
        double re = 0.0, im = 0.0;
        for (const auto& [a, b] : {std::pair{from, from + ahead}, std::pair{int64_t(0), count - ahead}})
            for (int64_t k = a; k < b; ++k) {
                re = std::max(re, std::fabs(x[k].real()));
                im = std::max(im, std::fabs(x[k].imag()));
            }
        part[static_cast<std::size_t>(c)] = {re, im};
    });
    std::array<double, 2> top{0.0, 0.0};
    for (const auto& t : part) top = {std::max(top[0], t[0]), std::max(top[1], t[1])};
    return top;
}

// The planes a and b, load(a, k) * load_a + i load(b, k) * load_b for k < n,
// into the buffer, zeros above, up to `length`; and the 2-norms of the two
// parts' differences x[k] - x[k - 1] around the transform (the zeros behind
// the planes included), which weigh a part's spectrum by the frequency: the
// size of its detail.  Summed over fixed chunks, in squares times 2^-2e
// (e about the exponent of the parts' largest values: no square overflows).
template <class Load>
std::array<double, 2> load_pair(std::complex<double>* buffer, int64_t length, int64_t n, int a, int b, double load_a,
                                double load_b, int e, Load&& load) {
    const int64_t m = std::min(n, length);
    const int64_t chunks = std::max<int64_t>((m + SUM_CHUNK - 1) / SUM_CHUNK, 1);
    const double f = std::ldexp(1.0, -std::clamp(e, -MAX_SHIFT, MAX_SHIFT));
    const auto value = [&](int64_t k) { return std::complex<double>(load(a, k) * load_a, load(b, k) * load_b); };
    std::vector<std::array<double, 2>> part(static_cast<std::size_t>(chunks));
    physics::parallel_tasks(chunks, physics::threads_for(m, physics::grain::COPY), [&](int64_t c) {
        const int64_t from = c * SUM_CHUNK, to = std::min(m, from + SUM_CHUNK);
        std::complex<double> previous = from > 0 ? value(from - 1) * f : 0.0;
        double re = 0.0, im = 0.0;
        for (int64_t k = from; k < to; ++k) {
            buffer[k] = value(k);
            const std::complex<double> x = buffer[k] * f, d = x - previous;
            re += d.real() * d.real();
            im += d.imag() * d.imag();
            previous = x;
        }
        if (to == m) {
            re += previous.real() * previous.real();
            im += previous.imag() * previous.imag();
        }
        part[static_cast<std::size_t>(c)] = {re, im};
    });
    std::fill(buffer + std::max<int64_t>(m, 0), buffer + length, std::complex<double>(0.0, 0.0));
    std::array<double, 2> sum{0.0, 0.0};
    for (const auto& s : part) sum = {sum[0] + s[0], sum[1] + s[1]};
    return {std::sqrt(sum[0]) / f, std::sqrt(sum[1]) / f};
}

}  // namespace tangent_detail

// Largest magnitude of each tangent plane of R (entry p - 1 for plane p),
// infinity for a plane that holds a NaN or an infinity.
template <class R>
using TangentMagnitudes = std::array<double, static_cast<std::size_t>(plane_count<R>() - 1)>;

// The value plane, load(0, k), into the transform buffer as load_plane puts
// it, and in the same sweep over the spectrum the largest magnitude of every
// tangent plane as loaded (the planes' transforms need both).  On threads by
// chunks: each entry is written once, and a maximum does not depend on the
// order.
template <class R, class Load>
TangentMagnitudes<R> load_value_plane(std::complex<double>* buffer, int64_t fft_length, int64_t n, Load&& load) {
    constexpr std::size_t T = static_cast<std::size_t>(plane_count<R>() - 1);
    constexpr double inf = std::numeric_limits<double>::infinity();
    const int64_t m = std::min(n, fft_length);
    const int threads = m > 0 ? physics::threads_for(m * static_cast<int64_t>(T + 1), physics::grain::COPY) : 1;
    const int64_t chunks = threads < 2 ? 1 : std::min<int64_t>(m, int64_t(8) * threads);
    std::vector<TangentMagnitudes<R>> part(static_cast<std::size_t>(chunks));
    physics::parallel_tasks(chunks, threads, [&](int64_t c) {
        TangentMagnitudes<R> top{};
        for (int64_t k = m * c / chunks; k < m * (c + 1) / chunks; ++k) {
            buffer[k] = std::complex<double>(load(0, k), 0.0);
            for (std::size_t t = 0; t < T; ++t) {
                const double x = std::fabs(load(static_cast<int>(t + 1), k));
                top[t] = std::max(top[t], x == x ? x : inf);
            }
        }
        part[static_cast<std::size_t>(c)] = top;
    });
    std::fill(buffer + std::max<int64_t>(m, 0), buffer + fft_length, std::complex<double>(0.0, 0.0));
    TangentMagnitudes<R> out{};
    for (const auto& top : part)
        for (std::size_t t = 0; t < T; ++t) out[t] = std::max(out[t], top[t]);
    return out;
}

// The tangent planes 1 .. plane_count<R>() - 1 of a linear step through the
// transform, whose sizes load_value_plane gave: each plane, as load(p, k) at
// k < n and zeros above, goes through fft_convolve_plane (plain products) and
// reaches store(p, get), where get(k) is entry k of the convolved plane.  The
// step reads n entries of it, from `read_first` on (mod fft_length): there
// the largest values of a pair's parts are taken.  A plane of zeros needs no
// transform: its convolution is 0 (a partial block's idle seeds cost nothing
// here).  The other planes go two to a transform (plan_plane_jobs) with the
// kernel's Hermitian part, and a pair once more with the scaling its parts'
// largest values ask for, or alone where a plane cancels (see the top of this
// file); a plane alone takes the same transform as in a pass of one tangent,
// bit for bit.  Transforms run on threads, each in its thread's work buffer.
template <class R, class Load, class Store>
void convolve_tangent_planes(int64_t fft_length, int64_t n, const std::complex<double>* kernel,
                             const TangentMagnitudes<R>& magnitude, Load&& load, Store&& store,
                             int64_t read_first = 0) {
    constexpr int planes = plane_count<R>();
    if constexpr (planes > 1) {
        using tangent_detail::PlaneJob;
        for (int p = 1; p < planes; ++p)
            if (magnitude[static_cast<std::size_t>(p - 1)] == 0.0) store(p, [](int64_t) { return 0.0; });
        const std::vector<PlaneJob> jobs = tangent_detail::plan_plane_jobs(magnitude, fft_length);
        // The Hermitian part of the kernel spectrum and its 2-norm.
        std::unique_ptr<std::complex<double>[]> hermitian;
        double kernel_norm = 0.0;
        if (std::any_of(jobs.begin(), jobs.end(), [](const PlaneJob& job) { return job.b != 0; })) {
            hermitian.reset(new std::complex<double>[static_cast<std::size_t>(fft_length)]);
            constexpr int64_t CHUNK = tangent_detail::SUM_CHUNK;
            const int64_t chunks = (fft_length + CHUNK - 1) / CHUNK;
            std::vector<double> sums(static_cast<std::size_t>(chunks), 0.0);
            physics::parallel_tasks(chunks, physics::threads_for(fft_length, physics::grain::COPY), [&](int64_t c) {
                double sum = 0.0;
                for (int64_t k = c * CHUNK; k < std::min(fft_length, (c + 1) * CHUNK); ++k) {
                    hermitian[k] = 0.5 * (kernel[k] + std::conj(kernel[(fft_length - k) & (fft_length - 1)]));
                    sum += std::norm(hermitian[k]);
                }
                sums[static_cast<std::size_t>(c)] = sum;
            });
            for (double x : sums) kernel_norm += x;
            kernel_norm = std::sqrt(kernel_norm);
        }
        const double limit = tangent_detail::transform_limit(fft_length);
        auto alone = [&](std::complex<double>* buffer, int p) {
            load_plane(buffer, fft_length, n, [&](int64_t k) { return load(p, k); });
            fft_convolve_plane(buffer, kernel, fft_length, true);
            store(p, [&](int64_t k) { return buffer[k].real(); });
        };
        // A pair through the transform; the detail of its parts as loaded.
        auto paired = [&](std::complex<double>* buffer, const PlaneJob& job) {
            const double ma = magnitude[static_cast<std::size_t>(job.a - 1)] * job.load_a();
            const double mb = magnitude[static_cast<std::size_t>(job.b - 1)] * job.load_b();
            const std::array<double, 2> detail = tangent_detail::load_pair(
                buffer, fft_length, n, job.a, job.b, job.load_a(), job.load_b(), std::ilogb(std::max(ma, mb)), load);
            fft_convolve_plane(buffer, hermitian.get(), fft_length, true);
            return detail;
        };
        // Whether a plane of detail `detail` whose convolution's largest
        // magnitude is `top` (both as transformed) cancels too much under the
        // kernel to share a transform: ||K|| detail / sqrt(N), the
        // Cauchy-Schwarz bound of an entry of its detail's convolution, over
        // `top` above CANCELLATION (a zero `top` cancels).
        const double root_n = std::sqrt(static_cast<double>(fft_length));
        const auto cancels = [&](double detail, double top) {
            return !(kernel_norm * detail <= tangent_detail::CANCELLATION * root_n * top);
        };
        auto run = [&](int i) {
            PlaneJob job = jobs[static_cast<std::size_t>(i)];
            WorkBuffer work(fft_length);
            std::complex<double>* buffer = work.data();
            if (job.b) {
                const std::array<double, 2> detail = paired(buffer, job);
                const std::array<double, 2> top = tangent_detail::part_maxima(buffer, fft_length, read_first, n);
                const bool shares = !cancels(detail[0], top[0]) && !cancels(detail[1], top[1]);
                // The parts' largest values equal to the nearest power of two,
                // transformed again if they were not.
                const int e = shares ? tangent_detail::nearest_exponent(top[0], top[1]) : 0;
                job.shift += e;
                if (shares && tangent_detail::pair_fits(job.shift, magnitude[static_cast<std::size_t>(job.a - 1)],
                                                        magnitude[static_cast<std::size_t>(job.b - 1)], limit)) {
                    if (e != 0) paired(buffer, job);
                    const double store_a = 1.0 / job.load_a(), store_b = 1.0 / job.load_b();
                    store(job.a, [&](int64_t k) { return buffer[k].real() * store_a; });
                    store(job.b, [&](int64_t k) { return buffer[k].imag() * store_b; });
                    return;
                }
            }
            alone(buffer, job.a);
            if (job.b) alone(buffer, job.b);
        };
        const int n_jobs = static_cast<int>(jobs.size());
        parallel_indices(0, n_jobs, n_jobs > 1 && fft_length >= physics::PARALLEL_POINTS, run);
    }
}

}  // namespace corvane
