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

}  // namespace corvane
