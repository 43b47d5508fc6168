#pragma once
// The tangent planes of the flat pipeline's FFT convolutions.  The value
// plane goes through the primal's own transform (it decides the clamp mask,
// and its bits are the primal's); each tangent plane, a real sequence, goes
// through a transform of its own, a real-input one (fft_convolve_real_planes:
// the plane packed two samples to a complex entry, a complex transform of
// half the length, the spectrum split and merged around the kernel product).
// A Jacobian column is therefore a function of its own plane alone: bit for
// bit the same whatever other columns a pass carries beside it, in a block
// of any width, and on any number of threads.
//
// Its rounding, against the exact convolution of the plane (long double, no
// recurrence; measured by the table TangentPlaneTransform of tests/cpp
// test_jacobian.cpp on planes of narrow lines, few or many, broad planes,
// derivatives of lines and planes that cancel under the kernel, kernels 3 to
// 400 samples wide, and on the columns of bench/speed_case.py): at most
// 3e-14 of the convolved plane's largest magnitude over the fine grid at
// 2^12 points, 7e-13 at 2^16, 7.3e-12 at 2^20 and 9.3e-12 at 2^21 (the
// NIST-derived case), growing about as the length (the twiddle recurrence of
// the transforms): 0.3 to 0.9 times the distance of the plane's own complex
// transform of full length (1.3 times it for planes that cancel).  The error
// is of that size all along the grid: where an output grid of separate
// windows reads only far wings of lines that lie between its windows (values
// some 1e-15 of the largest), the columns there are that rounding.  Where a
// plane's signed detail is narrower than the kernel and cancels under it,
// the same fraction holds of its largest magnitude before the kernel
// (3.9e-12 at 2^20), not after (to 1e-7 of that).
#include <algorithm>
#include <array>
#include <complex>
#include <cstdint>
#include <vector>

#include "ad/scalar.hpp"
#include "instruments/fft_inplace.hpp"
#include "instruments/work_buffer.hpp"
#include "physics/parallel.hpp"

namespace corvane {

// buffer[k] = load(k) (a real value) for k < n, zeros above, up to fft_length.
template <class Load>
void load_plane(std::complex<double>* buffer, int64_t fft_length, int64_t n, Load&& load) {
    const int64_t m = std::min(n, fft_length);
    physics::parallel_for(0, m, physics::grain::COPY,
                          [&](int64_t k) { buffer[k] = std::complex<double>(load(k), 0.0); });
    std::fill(buffer + m, buffer + fft_length, std::complex<double>(0.0, 0.0));
}

// The tangent planes 1 .. plane_count<R>() - 1 of a linear step through the
// transform of length fft_length (>= 2: longer than a grid of two points at
// least) with the kernel spectrum `kernel`:
// each plane, as load(p, k) at k < n and zeros above, is convolved on its own,
// and store(first, count, get) receives planes first .. first + count - 1,
// get(p, k) being entry k (< fft_length) of plane p convolved.  A plane of
// zeros needs no transform: its convolution is 0 (a partial block's idle
// seeds cost nothing here).  The planes go in groups that fill a kept work
// buffer: one sweep over the planes' values loads a group, packed two
// samples to an entry, and one stores it (a plane read alone would cost a
// sweep over every plane's values).
template <class R, class Load, class Store>
void convolve_tangent_planes(int64_t fft_length, int64_t n, const std::complex<double>* kernel, Load&& load,
                             Store&& store) {
    using cplx = std::complex<double>;
    constexpr int planes = plane_count<R>();
    if constexpr (planes > 1) {
        const int64_t half = fft_length / 2, m = std::min(n, fft_length);
        WorkBuffer kernel_half(half + 1, 1);
        real_plane_kernel(kernel, fft_length, kernel_half.data());
        // Planes per group: as many as a kept work buffer holds.
        const int group = static_cast<int>(std::clamp<int64_t>(WorkBuffer::KEEP_LIMIT / half, 1, planes - 1));
        WorkBuffer work(group * half);
        for (int first = 1; first < planes; first += group) {
            const int count = std::min(group, planes - first);
            const auto plane = [&](int p) { return work.data() + (p - first) * half; };
            // Load, and which planes are not all zeros (NaN counts), by
            // fixed chunks: the flags do not depend on the threads.
            constexpr int64_t CHUNK = int64_t(1) << 14;
            const int64_t pairs = (m + 1) / 2, chunks = (pairs + CHUNK - 1) / CHUNK;
            std::vector<std::array<bool, planes>> any(static_cast<std::size_t>(chunks));
            physics::parallel_tasks(chunks, physics::threads_for(m * count, physics::grain::COPY), [&](int64_t c) {
                std::array<bool, planes> found{};
                for (int64_t i = c * CHUNK; i < std::min(pairs, (c + 1) * CHUNK); ++i) {
                    const bool second = 2 * i + 1 < m;
                    for (int p = first; p < first + count; ++p) {
                        const double a = load(p, 2 * i), b = second ? load(p, 2 * i + 1) : 0.0;
                        plane(p)[i] = cplx(a, b);
                        found[static_cast<std::size_t>(p)] = found[static_cast<std::size_t>(p)] || a != 0.0 || b != 0.0;
                    }
                }
                any[static_cast<std::size_t>(c)] = found;
            });
            std::vector<cplx*> transformed;
            std::array<bool, planes> nonzero{};
            for (int p = first; p < first + count; ++p) {
                for (const auto& found : any)
                    nonzero[static_cast<std::size_t>(p)] |= found[static_cast<std::size_t>(p)];
                if (!nonzero[static_cast<std::size_t>(p)]) continue;
                std::fill(plane(p) + pairs, plane(p) + half, cplx(0.0, 0.0));
                transformed.push_back(plane(p));
            }
            fft_convolve_real_planes(transformed.data(), static_cast<int>(transformed.size()), kernel_half.data(),
                                     fft_length);
            store(first, count, [&](int p, int64_t k) {
                if (!nonzero[static_cast<std::size_t>(p)]) return 0.0;
                const cplx& z = plane(p)[k >> 1];
                return (k & 1) != 0 ? z.imag() : z.real();
            });
        }
    }
}

}  // namespace corvane
