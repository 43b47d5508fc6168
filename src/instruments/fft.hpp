#pragma once
// The radix-2 transforms fft and ifft at global scope: part of the module's
// native interface (exported symbols), though no instrument runs them any
// more: both roads convolve with fft_forward and fft_inverse (fft_inplace.hpp)
// and one cached kernel spectrum (kernel_cache.hpp).
//   fft:  X_k = sum_j x_j e^{+2 pi i jk/N}  (positive exponent, no scaling)
//   ifft: x_j = (1/N) sum_k X_k e^{-2 pi i jk/N}  (the 1/N as a factor 0.5 per level)
// The butterflies of their recursion (even half E, odd half O: E[k] +- w O[k],
// w advanced by w * step per k from 1) are those of the network below, which
// runs them in place.
// The length must be a power of two (0 and 1 are returned unchanged); any other
// length throws std::invalid_argument.
#include <complex>
#include <cstdint>

#include <Eigen/Dense>

void fft(Eigen::VectorXcd& x);
void ifft(Eigen::VectorXcd& x);

namespace corvane {

// The radix-2 decimation-in-time network both transform families run: the
// bit-reversal permutation, then for len = 2, 4, .., n the butterflies
//   u = x[p + k], t = w_k * x[p + k + len/2], x[p + k] = u + t, x[p + k + len/2] = u - t
// with w_0 = 1 and w_(k+1) = w_k * (cos(sign 2 pi/len), sin(sign 2 pi/len)), the
// twiddle recurrence of every block.  fft and ifft (the recursive definition)
// and fft_forward and fft_inverse (the iterative one, which both roads run)
// are this same network.
struct Radix2Options {
    double sign = 1.0;  // +1.0: kernel e^(+2 pi i jk/n); -1.0: e^(-2 pi i jk/n)
    // Every complex product (twiddles, kernel) by the plain formula
    // (ac - bd, ad + bc), without the language's recovery of infinite results.
    bool plain = false;
    bool halve = false;  // both outputs of every butterfly times 0.5
    // After the last stage, in this order: x[i] = x[i] * kernel[i] (when given),
    // then both parts of x[i] times `scale` (when scaled).
    const std::complex<double>* kernel = nullptr;
    bool scaled = false;
    double scale = 1.0;
};

// The network on data[0..n) in place (n a power of two; n < 2 runs no stage,
// only the final kernel product and scaling).  Bit for bit the butterflies in
// the order above, whatever the schedule, the vector width and the number of
// threads.
void radix2_transform(std::complex<double>* data, int64_t n, const Radix2Options& options);

// fft and ifft of data[0..n) in place, n a power of two (>= 2), on a buffer
// that is not an Eigen vector.
void class_fft(std::complex<double>* data, int64_t n);
void class_ifft(std::complex<double>* data, int64_t n);

// The vector kernels are compiled for several instruction sets; by default the
// widest the processor has runs.  For tests: run `which` from now on.  Returns
// false, changing nothing, when the processor lacks it.
enum class Radix2Kernels { best, baseline, avx2, avx512 };
bool select_radix2_kernels(Radix2Kernels which);

}  // namespace corvane
