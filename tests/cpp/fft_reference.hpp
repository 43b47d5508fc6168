#pragma once
// The radix-2 transforms as first written: plain loops, one butterfly after
// the other, the twiddle advanced by its recurrence inside every block.  The
// bitwise tests and bench/bench_fft.py hold the fast transforms against them;
// being the same arithmetic, they check that nothing changed, not that it is
// right.  That is dft's part below: the transform's defining sum, evaluated
// directly in long double, which shares no code with the transforms.
#include <cmath>
#include <complex>
#include <cstdint>
#include <utility>
#include <vector>

#include <Eigen/Dense>

namespace fft_reference {

using cplx = std::complex<double>;

// Iterative in-place transform of the flat pipeline.
constexpr double TWO_PI = 6.283185307179586;

inline void bit_reverse(cplx* data, int64_t n) {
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

inline cplx plain_product(const cplx& a, const cplx& b) {
    return cplx(a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real());
}

template <bool Plain>
inline cplx product(const cplx& a, const cplx& b) {
    if constexpr (Plain)
        return plain_product(a, b);
    else
        return a * b;
}

template <bool Plain = false>
inline void transform(cplx* data, int64_t n, double sign) {
    if (n < 2) return;
    bit_reverse(data, n);
    for (int64_t len = 2; len <= n; len <<= 1) {
        const double angle = sign * TWO_PI / static_cast<double>(len);
        const cplx w_len(std::cos(angle), std::sin(angle));
        const int64_t half = len >> 1;
        for (int64_t p = 0; p < n; p += len) {
            cplx w(1.0, 0.0);
            for (int64_t k = 0; k < half; ++k) {
                const cplx u = data[p + k];
                const cplx t = product<Plain>(w, data[p + k + half]);
                data[p + k] = u + t;
                data[p + k + half] = u - t;
                w = product<Plain>(w, w_len);
            }
        }
    }
}

inline void scale_inverse(cplx* data, int64_t n) {
    if (n >= 1) {
        const double scale = 1.0 / static_cast<double>(n);
        for (int64_t i = 0; i < n; ++i) data[i] = cplx(data[i].real() * scale, data[i].imag() * scale);
    }
}

template <bool Plain>
inline void convolve_plane(cplx* data, const cplx* kernel, int64_t n) {
    transform<Plain>(data, n, 1.0);
    for (int64_t i = 0; i < n; ++i) data[i] = product<Plain>(data[i], kernel[i]);
    transform<Plain>(data, n, -1.0);
    scale_inverse(data, n);
}

inline void fft_forward(cplx* data, int64_t n) { transform(data, n, 1.0); }

inline void fft_inverse(cplx* data, int64_t n) {
    transform(data, n, -1.0);
    scale_inverse(data, n);
}

inline void fft_convolve_plane(cplx* data, const cplx* kernel, int64_t n, bool plain) {
    if (plain)
        convolve_plane<true>(data, kernel, n);
    else
        convolve_plane<false>(data, kernel, n);
}

// Recursive transform of the class-road instruments.
template <bool Inverse>
inline void transform_level(const cplx* in, Eigen::Index stride, cplx* out, Eigen::Index n) {
    if (n == 1) {
        out[0] = in[0];
        return;
    }
    const Eigen::Index half = n / 2;
    transform_level<Inverse>(in, 2 * stride, out, half);
    transform_level<Inverse>(in + stride, 2 * stride, out + half, half);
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
inline void class_transform(Eigen::VectorXcd& x) {
    const Eigen::Index n = x.size();
    if (n <= 1) return;
    const Eigen::VectorXcd input = x;
    transform_level<Inverse>(input.data(), 1, x.data(), n);
}

inline void fft(Eigen::VectorXcd& x) { class_transform<false>(x); }
inline void ifft(Eigen::VectorXcd& x) { class_transform<true>(x); }

// The independent oracle: X_k = sum_j x_j exp(sign 2 pi i j k / n), O(n^2),
// in long double (std::complex<long double>), rounded to double once at the end.
inline std::vector<cplx> dft(const cplx* x, int64_t n, int sign) {
    std::vector<cplx> out(static_cast<std::size_t>(n));
    const long double pi = 3.141592653589793238462643383279502884L;
    for (int64_t k = 0; k < n; ++k) {
        std::complex<long double> sum = 0;
        for (int64_t j = 0; j < n; ++j) {
            const long double angle = static_cast<long double>(sign) * 2.0L * pi *
                                      static_cast<long double>((j * k) % n) / static_cast<long double>(n);
            sum += std::complex<long double>(x[j].real(), x[j].imag()) * std::polar(1.0L, angle);
        }
        out[static_cast<std::size_t>(k)] = cplx(static_cast<double>(sum.real()), static_cast<double>(sum.imag()));
    }
    return out;
}

}  // namespace fft_reference
