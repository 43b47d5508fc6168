#pragma once
// The tangent planes of the flat pipeline's FFT convolutions.  The value
// plane goes through the primal's own transform (it decides the clamp mask,
// and its bits are the primal's); each tangent plane, a real sequence, goes
// through a transform of its own, a real-input one (fft_convolve_real_plane:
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
// 3e-14 of the convolved plane's largest magnitude at 2^12 points, 7e-13 at
// 2^16, 7.3e-12 at 2^20 and 9.3e-12 at 2^21 (the NIST-derived case), growing
// about as the length (the twiddle recurrence of the transforms): 0.3 to 0.9
// times the distance of the plane's own complex transform of full length
// (1.3 times it for planes that cancel under the kernel).  Where a
// plane's signed detail is narrower than the kernel and cancels under it, the
// same fraction holds of its largest magnitude before the kernel (3.9e-12 at
// 2^20), not after (to 1e-7 of that).
#include <algorithm>
#include <complex>
#include <cstdint>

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

// The real plane load(k), k < n (zeros above, up to fft_length, even), packed
// two samples to an entry: buffer[m] = load(2m) + i load(2m + 1) for m <
// fft_length / 2.  Returns whether any sample is not 0 (NaN counts).
template <class Load>
bool load_packed_plane(std::complex<double>* buffer, int64_t fft_length, int64_t n, Load&& load) {
    const int64_t m = std::min(n, fft_length);
    const int64_t half = fft_length / 2, full = m / 2;
    bool any = false;
    for (int64_t k = 0; k < full; ++k) {
        const double a = load(2 * k), b = load(2 * k + 1);
        buffer[k] = std::complex<double>(a, b);
        any = any || a != 0.0 || b != 0.0;
    }
    int64_t filled = full;
    if (m % 2 != 0) {
        const double a = load(m - 1);
        buffer[full] = std::complex<double>(a, 0.0);
        any = any || a != 0.0;
        ++filled;
    }
    std::fill(buffer + filled, buffer + half, std::complex<double>(0.0, 0.0));
    return any;
}

// The tangent planes 1 .. plane_count<R>() - 1 of a linear step through the
// transform of length fft_length with the kernel spectrum `kernel`: each
// plane, as load(p, k) at k < n and zeros above, is convolved on its own and
// reaches store(p, get), where get(k) is entry k of the convolved plane (k <
// fft_length).  A plane of zeros needs no transform: its convolution is 0
// (a partial block's idle seeds cost nothing here).  The planes run on
// threads, each in its thread's work buffer.
template <class R, class Load, class Store>
void convolve_tangent_planes(int64_t fft_length, int64_t n, const std::complex<double>* kernel, Load&& load,
                             Store&& store) {
    constexpr int planes = plane_count<R>();
    if constexpr (planes > 1) {
        if (fft_length < 2) {  // no halves to pack: the plane's complex transform
            for (int p = 1; p < planes; ++p) {
                WorkBuffer work(fft_length);
                load_plane(work.data(), fft_length, n, [&](int64_t k) { return load(p, k); });
                fft_convolve_plane(work.data(), kernel, fft_length, true);
                store(p, [&](int64_t k) { return work[k].real(); });
            }
            return;
        }
        const int64_t half = fft_length / 2;
        WorkBuffer kernel_half(half + 1, 1);
        real_plane_kernel(kernel, fft_length, kernel_half.data());
        auto run = [&](int i) {
            const int p = i + 1;
            WorkBuffer work(half);
            std::complex<double>* z = work.data();
            if (!load_packed_plane(z, fft_length, n, [&](int64_t k) { return load(p, k); })) {
                store(p, [](int64_t) { return 0.0; });
                return;
            }
            fft_convolve_real_plane(z, kernel_half.data(), fft_length);
            store(p, [&](int64_t k) { return (k & 1) != 0 ? z[k >> 1].imag() : z[k >> 1].real(); });
        };
        parallel_indices(0, planes - 1, planes > 2 && fft_length >= physics::PARALLEL_POINTS, run);
    }
}

}  // namespace corvane
