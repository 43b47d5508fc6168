// Recursive decimation in time.  Each level splits the samples into the even-
// and odd-indexed halves, transforms both and combines them with butterflies
// whose twiddle factor advances by one complex multiplication per index (one
// cos and one sin per level).  The halves are read with a stride straight from
// one copy of the input, so a single scratch buffer serves every level; the
// arithmetic is the same as with separate even/odd vectors per level.
#include "instruments/fft.hpp"

#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>

namespace {

using cplx = std::complex<double>;

// out[0..n) = transform of in[0], in[stride], ..., in[(n-1)*stride].
template <bool Inverse>
void transform_level(const cplx* in, Eigen::Index stride, cplx* out, Eigen::Index n) {
    if (n == 1) {
        out[0] = in[0];
        return;
    }
    const Eigen::Index half = n / 2;
    transform_level<Inverse>(in, 2 * stride, out, half);                 // even-indexed
    transform_level<Inverse>(in + stride, 2 * stride, out + half, half);  // odd-indexed
    const double theta = (Inverse ? -2.0 : 2.0) * M_PI / static_cast<double>(n);
    const cplx step(std::cos(theta), std::sin(theta));
    cplx w(1.0, 0.0);
    for (Eigen::Index k = 0; k < half; ++k) {
        const cplx e = out[k];
        const cplx wo = w * out[k + half];
        if (Inverse) {
            out[k] = (e + wo) * 0.5;
            out[k + half] = (e - wo) * 0.5;
        } else {
            out[k] = e + wo;
            out[k + half] = e - wo;
        }
        w = w * step;
    }
}

template <bool Inverse>
void transform(Eigen::VectorXcd& x, const char* name) {
    const Eigen::Index n = x.size();
    if (n <= 1) return;
    if ((n & (n - 1)) != 0)
        throw std::invalid_argument(std::string(name) + ": length " + std::to_string(n) +
                                    " is not a power of two");
    const Eigen::VectorXcd input = x;  // the one scratch copy
    transform_level<Inverse>(input.data(), 1, x.data(), n);
}

}  // namespace

void fft(Eigen::VectorXcd& x) { transform<false>(x, "fft"); }
void ifft(Eigen::VectorXcd& x) { transform<true>(x, "ifft"); }
