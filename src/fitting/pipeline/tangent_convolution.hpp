#pragma once
// The tangent planes of the flat pipeline's FFT convolutions, two to a
// transform.  The kernel is real in the signal domain, so one complex
// transform of a + i b gives conv(a) + i conv(b): two real tangent planes
// share a transform, the real part carrying the first, the imaginary part the
// second.  The network does not keep the two parts apart to the last bits:
// its twiddles (a recurrence) break the conjugate symmetry of the transform of
// a real signal, by up to some 1e-11 of the signal at 2^21 points, and each
// part picks up that much of the other.  Two measures keep it small:
//  - the plane with the smaller largest magnitude goes in scaled up by a power
//    of two to the other's (exact, and undone exactly on the way out);
//  - the pairs take the kernel spectrum's Hermitian part,
//    (K[k] + conj K[N - k]) / 2, the spectrum of the real kernel without the
//    network's asymmetry, which halves what crosses over; a real plane's
//    convolution does not see the part left out (up to rounding of its square).
// A column then moves from its own transform's by some 1e-13 of its largest
// magnitude at 2^14 points, 1e-12 at 2^19 and 8e-12 at 2^21.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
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

// One transform of the tangent planes: plane `a` alone (b == 0), or planes a
// and b as the real and imaginary parts, loaded times load_a and load_b and
// stored times their inverses (powers of two, one of the two 1).
struct PlaneJob {
    int a = 0, b = 0;
    double load_a = 1.0, load_b = 1.0;
    double store_a = 1.0, store_b = 1.0;
};

// The transforms of the planes whose largest magnitudes are `magnitude`
// (entry p - 1; zero planes take none).  Planes pair in order; a plane with a
// NaN or an infinity, or large enough that a transform of length fft_length
// could overflow, runs alone, as does a plane more than 2^1000 apart from the
// next one and the odd one out.
template <std::size_t T>
std::vector<PlaneJob> plan_plane_jobs(const std::array<double, T>& magnitude, int64_t fft_length) {
    // A transform at most doubles the largest modulus per stage, the kernel
    // (a spectrum of weights that sum to 1) does not raise it, and the inverse
    // scales only at its end: below this limit nothing overflows, with room to
    // spare.
    int log2n = 0;
    while ((int64_t(1) << log2n) < fft_length) ++log2n;
    const double limit = std::ldexp(std::numeric_limits<double>::max(), -(2 * log2n + 8));
    constexpr int MAX_SHIFT = 1000;
    std::vector<PlaneJob> jobs;
    int pending = 0;
    for (int p = 1; p <= static_cast<int>(T); ++p) {
        const double m = magnitude[static_cast<std::size_t>(p - 1)];
        if (m == 0.0) continue;
        if (!(m <= limit)) {
            jobs.push_back(PlaneJob{p});
            continue;
        }
        const int shift = pending ? std::ilogb(magnitude[static_cast<std::size_t>(pending - 1)]) - std::ilogb(m) : 0;
        if (pending && std::abs(shift) <= MAX_SHIFT) {
            PlaneJob job{pending, p};
            // The smaller plane is scaled up: no bit of either is lost.
            if (shift >= 0) {
                job.load_b = std::ldexp(1.0, shift);
                job.store_b = std::ldexp(1.0, -shift);
            } else {
                job.load_a = std::ldexp(1.0, -shift);
                job.store_a = std::ldexp(1.0, shift);
            }
            jobs.push_back(job);
            pending = 0;
        } else {
            if (pending) jobs.push_back(PlaneJob{pending});
            pending = p;
        }
    }
    if (pending) jobs.push_back(PlaneJob{pending});
    return jobs;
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
// transform, whose largest magnitudes load_value_plane gave: each plane, as
// load(p, k) at k < n and zeros above, goes through
// fft_convolve_plane (plain products) and reaches store(p, get), where get(k)
// is entry k of the convolved plane.  A plane of zeros needs no transform: its
// convolution is 0 (a partial block's idle seeds cost nothing here).  The
// other planes go two to a transform (plan_plane_jobs) with the kernel's
// Hermitian part; a plane alone takes the same transform as in a pass of one
// tangent, bit for bit.  Transforms run
// on threads, each in its thread's work buffer.
template <class R, class Load, class Store>
void convolve_tangent_planes(int64_t fft_length, int64_t n, const std::complex<double>* kernel,
                             const TangentMagnitudes<R>& magnitude, Load&& load, Store&& store) {
    constexpr int planes = plane_count<R>();
    if constexpr (planes > 1) {
        for (int p = 1; p < planes; ++p)
            if (magnitude[static_cast<std::size_t>(p - 1)] == 0.0) store(p, [](int64_t) { return 0.0; });
        const std::vector<tangent_detail::PlaneJob> jobs = tangent_detail::plan_plane_jobs(magnitude, fft_length);
        std::vector<std::complex<double>> hermitian;
        if (std::any_of(jobs.begin(), jobs.end(), [](const tangent_detail::PlaneJob& job) { return job.b != 0; })) {
            hermitian.resize(static_cast<std::size_t>(fft_length));
            physics::parallel_for(0, fft_length, physics::grain::COPY, [&](int64_t k) {
                hermitian[static_cast<std::size_t>(k)] =
                    0.5 * (kernel[k] + std::conj(kernel[(fft_length - k) & (fft_length - 1)]));
            });
        }
        auto run = [&](int i) {
            const tangent_detail::PlaneJob& job = jobs[static_cast<std::size_t>(i)];
            WorkBuffer buffer(fft_length);
            if (!job.b) {
                load_plane(buffer.data(), fft_length, n, [&](int64_t k) { return load(job.a, k); });
                fft_convolve_plane(buffer.data(), kernel, fft_length, true);
                store(job.a, [&](int64_t k) { return buffer[k].real(); });
                return;
            }
            load_buffer(buffer.data(), fft_length, n, [&](int64_t k) {
                return std::complex<double>(load(job.a, k) * job.load_a, load(job.b, k) * job.load_b);
            });
            fft_convolve_plane(buffer.data(), hermitian.data(), fft_length, true);
            store(job.a, [&](int64_t k) { return buffer[k].real() * job.store_a; });
            store(job.b, [&](int64_t k) { return buffer[k].imag() * job.store_b; });
        };
        const int n_jobs = static_cast<int>(jobs.size());
        parallel_indices(0, n_jobs, n_jobs > 1 && fft_length >= physics::PARALLEL_POINTS, run);
    }
}

}  // namespace corvane
