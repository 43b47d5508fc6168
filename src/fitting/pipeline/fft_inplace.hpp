#pragma once
// In-place iterative radix-2 transforms of the flat pipeline.
// Forward kernel e^(+2*pi*i*j*k/n) (the class-road sign); the inverse uses the
// negative exponent and scales by 1/n.  n must be a power of two; n < 2 leaves
// the data unchanged (n == 1 is multiplied by 1 in the inverse).
#include <complex>
#include <cstdint>

namespace corvane {

void fft_forward(std::complex<double>* data, int64_t n);
void fft_inverse(std::complex<double>* data, int64_t n);

// Circular convolution in place: data = fft_inverse(fft_forward(data) * kernel)
// with kernel an n-point spectrum.  plain = true is what a tangent plane of a
// forward-mode pass runs: every complex product (twiddles and kernel) by the
// plain formula (ac - bd, ad + bc), without the language's recovery of
// infinite results when both parts of a product come out NaN.  The two agree
// bit for bit wherever the products are finite.
void fft_convolve_plane(std::complex<double>* data, const std::complex<double>* kernel, int64_t n, bool plain);

}  // namespace corvane
