// In-place iterative radix-2 FFT of the flat pipeline.  The operation order is
// part of the contract: bit reversal, then butterflies with the twiddle
// advanced by repeated multiplication inside each block.
#include "fitting/pipeline/fft_inplace.hpp"

#include <cmath>
#include <utility>

namespace corvane {
namespace {

constexpr double TWO_PI = 6.283185307179586;

void bit_reverse(std::complex<double>* data, int64_t n) {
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

using cplx = std::complex<double>;

// Plain complex product, no recovery of infinite results.
cplx plain_product(const cplx& a, const cplx& b) {
    return cplx(a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real());
}

// Plain = false: the language's complex product.
template <bool Plain>
cplx product(const cplx& a, const cplx& b) {
    if constexpr (Plain)
        return plain_product(a, b);
    else
        return a * b;
}

// sign +1: forward kernel, -1: inverse kernel (unscaled).
template <bool Plain = false>
void transform(std::complex<double>* data, int64_t n, double sign) {
    if (n < 2) return;
    bit_reverse(data, n);
    for (int64_t len = 2; len <= n; len <<= 1) {
        const double angle = sign * TWO_PI / static_cast<double>(len);
        const std::complex<double> w_len(std::cos(angle), std::sin(angle));
        const int64_t half = len >> 1;
        for (int64_t p = 0; p < n; p += len) {
            std::complex<double> w(1.0, 0.0);
            for (int64_t k = 0; k < half; ++k) {
                const std::complex<double> u = data[p + k];
                const std::complex<double> t = product<Plain>(w, data[p + k + half]);
                data[p + k] = u + t;
                data[p + k + half] = u - t;
                w = product<Plain>(w, w_len);
            }
        }
    }
}

void scale_inverse(std::complex<double>* data, int64_t n) {
    if (n >= 1) {
        const double scale = 1.0 / static_cast<double>(n);
        for (int64_t i = 0; i < n; ++i) data[i] = std::complex<double>(data[i].real() * scale, data[i].imag() * scale);
    }
}

template <bool Plain>
void convolve_plane(std::complex<double>* data, const std::complex<double>* kernel, int64_t n) {
    transform<Plain>(data, n, 1.0);
    for (int64_t i = 0; i < n; ++i) data[i] = product<Plain>(data[i], kernel[i]);
    transform<Plain>(data, n, -1.0);
    scale_inverse(data, n);
}

}  // namespace

void fft_forward(std::complex<double>* data, int64_t n) { transform(data, n, 1.0); }

void fft_inverse(std::complex<double>* data, int64_t n) {
    transform(data, n, -1.0);
    scale_inverse(data, n);
}

void fft_convolve_plane(std::complex<double>* data, const std::complex<double>* kernel, int64_t n, bool plain) {
    if (plain)
        convolve_plane<true>(data, kernel, n);
    else
        convolve_plane<false>(data, kernel, n);
}

}  // namespace corvane
