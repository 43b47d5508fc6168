#pragma once
// In-place iterative radix-2 transforms of both roads: every instrument's
// kernel spectrum (kernel_cache.hpp) and every convolution, the class road's
// and the flat pipeline's, with their tangent and reverse passes.
// Forward kernel e^(+2*pi*i*j*k/n) (the sign of fft, fft.hpp); the inverse
// uses the negative exponent and scales by 1/n.  n must be a power of two;
// n < 2 leaves the data unchanged (n == 1 is multiplied by 1 in the inverse).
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

// The convolution of a real plane x of length n (a power of two, n >= 2)
// with the kernel of n-point spectrum K, through a complex transform of
// length n/2: the plane packed two samples to an entry, z[m] = x[2m] +
// i x[2m+1] (m < n/2), is transformed forward; the spectrum of x is split
// from it, X[k] = E[k] + w^k O[k] (E, O the spectra of the even and odd
// samples, w = e^(+2 pi i/n)), for k = 0 .. n/2; times the kernel; merged
// back into the spectrum of the packed result, transformed back.  On return
// z[m] = y[2m] + i y[2m+1], y = the real part of fft_inverse(fft_forward(x)
// * K), as a transform of length n of x alone computes it, up to rounding.
//
// The kernel enters through its Hermitian part (K[k] + conj K[n - k]) / 2,
// the part that the real part of the full transform sees (the spectrum of a
// real kernel, without the asymmetry its transform's rounding left), from
// real_plane_kernel: n/2 + 1 values, with the split's and the merge's two
// halvings folded in.  The split and merge twiddles are evaluated directly
// (not by recurrence); the transforms of length n/2 are fft_convolve_plane's,
// with plain products.
//
// fft_convolve_real_planes convolves `count` planes, each packed in its own
// buffer planes[p] of n/2 entries, sharing the sweeps over the twiddles and
// the kernel; every output depends on its own plane and the kernel only, bit
// for bit, whatever planes stand beside it and on any number of threads.
void real_plane_kernel(const std::complex<double>* kernel, int64_t n, std::complex<double>* half);
void fft_convolve_real_planes(std::complex<double>* const* planes, int count, const std::complex<double>* half,
                              int64_t n);

}  // namespace corvane
