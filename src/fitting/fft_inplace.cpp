// In-place iterative radix-2 FFT of the flat pipeline.  The operation order is
// part of the contract: bit reversal, then butterflies with the twiddle
// advanced by repeated multiplication inside each block.
#include "fitting/fft_inplace.hpp"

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

// sign +1: forward kernel, -1: inverse kernel (unscaled).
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
                const std::complex<double> t = w * data[p + k + half];
                data[p + k] = u + t;
                data[p + k + half] = u - t;
                w = w * w_len;
            }
        }
    }
}

}  // namespace

void fft_forward(std::complex<double>* data, int64_t n) { transform(data, n, 1.0); }

void fft_inverse(std::complex<double>* data, int64_t n) {
    transform(data, n, -1.0);
    if (n >= 1) {
        const double scale = 1.0 / static_cast<double>(n);
        for (int64_t i = 0; i < n; ++i) data[i] = std::complex<double>(data[i].real() * scale, data[i].imag() * scale);
    }
}

}  // namespace corvane
