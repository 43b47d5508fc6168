// In-place iterative radix-2 FFT of the flat pipeline.  The operation order is
// part of the contract: bit reversal, then butterflies with the twiddle
// advanced by repeated multiplication inside each block.  The network is the
// one of the class-road transforms (instruments/fft.hpp), which keeps that
// order bit for bit while running it in cache-sized blocks, vectors and
// threads; the kernel product and the 1/n scaling ride on its last pass.
#include "fitting/pipeline/fft_inplace.hpp"

#include "instruments/fft.hpp"

namespace corvane {
namespace {

// sign +1: forward kernel, -1: inverse kernel, scaled by 1/n.
Radix2Options options(double sign, bool plain) {
    Radix2Options o;
    o.sign = sign;
    o.plain = plain;
    return o;
}

void inverse(std::complex<double>* data, int64_t n, bool plain) {
    Radix2Options o = options(-1.0, plain);
    o.scaled = n >= 1;
    o.scale = n >= 1 ? 1.0 / static_cast<double>(n) : 1.0;
    radix2_transform(data, n, o);
}

}  // namespace

void fft_forward(std::complex<double>* data, int64_t n) { radix2_transform(data, n, options(1.0, false)); }

void fft_inverse(std::complex<double>* data, int64_t n) { inverse(data, n, false); }

void fft_convolve_plane(std::complex<double>* data, const std::complex<double>* kernel, int64_t n, bool plain) {
    Radix2Options forward = options(1.0, plain);
    forward.kernel = kernel;
    radix2_transform(data, n, forward);
    inverse(data, n, plain);
}

}  // namespace corvane
