// Timing harness of the radix-2 transforms, built and run by bench_fft.py.
//   bench_fft LOG2N [LOG2N ...]   (threads: OMP_NUM_THREADS)
// For each length prints one line per operation: the plain loops of
// fft_reference.hpp ("before") and the module's transforms ("after"), best of
// a few runs in ms, and whether the two agree bit for bit.
#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fft_reference.hpp"
#include "instruments/fft.hpp"
#include "instruments/fft_inplace.hpp"

using cplx = std::complex<double>;

namespace {

double best_ms(const std::function<void()>& setup, const std::function<void()>& run, int repeat) {
    double best = 1e300;
    for (int r = 0; r < repeat; ++r) {
        setup();
        const auto t0 = std::chrono::steady_clock::now();
        run();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

template <class V>
bool same_bits(const V& a, const V& b) {
    return std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.size()) * sizeof(cplx)) == 0;
}

void row(const char* what, int log2n, double before, double after, bool same) {
    std::printf("%-22s 2^%-3d %10.2f %10.2f %8.1fx  %s\n", what, log2n, before, after, before / after,
                same ? "same bits" : "DIFFERENT BITS");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("%-22s %-5s %10s %10s %9s\n", "operation", "n", "before ms", "after ms", "speed-up");
    for (int a = 1; a < argc; ++a) {
        const int log2n = std::atoi(argv[a]);
        const int64_t n = int64_t(1) << log2n;
        // Best of a few runs of the plain loops, of more of the fast ones (the
        // best time is the one least disturbed by other work on the machine).
        const int repeat_before = log2n >= 20 ? 3 : 10;
        const int repeat = log2n >= 20 ? 15 : 50;
        std::mt19937_64 gen(7);
        std::normal_distribution<double> d;
        std::vector<cplx> x(n), kernel(n), work(n), ref(n), got(n);
        for (auto& v : x) v = cplx(d(gen), d(gen));
        for (auto& v : kernel) v = cplx(d(gen), d(gen));
        const auto reset = [&] { work = x; };

        // Flat pipeline: one forward transform, and the convolution of a plane.
        double before = best_ms(
            reset, [&] { fft_reference::fft_forward(work.data(), n); }, repeat_before);
        ref = work;
        double after = best_ms(
            reset, [&] { corvane::fft_forward(work.data(), n); }, repeat);
        row("fft_forward", log2n, before, after, same_bits(work, ref));

        before = best_ms(
            reset, [&] { fft_reference::fft_inverse(work.data(), n); }, repeat_before);
        ref = work;
        after = best_ms(
            reset, [&] { corvane::fft_inverse(work.data(), n); }, repeat);
        row("fft_inverse", log2n, before, after, same_bits(work, ref));

        for (bool plain : {false, true}) {
            before = best_ms(
                reset, [&] { fft_reference::fft_convolve_plane(work.data(), kernel.data(), n, plain); }, repeat_before);
            ref = work;
            after = best_ms(
                reset, [&] { corvane::fft_convolve_plane(work.data(), kernel.data(), n, plain); }, repeat);
            row(plain ? "fft_convolve_plane pl" : "fft_convolve_plane", log2n, before, after, same_bits(work, ref));
        }

        // Class road: fft and ifft of an Eigen vector.
        Eigen::VectorXcd v(n), vref(n);
        for (int64_t i = 0; i < n; ++i) v[i] = x[static_cast<std::size_t>(i)];
        Eigen::VectorXcd vw = v;
        const auto reset_v = [&] { vw = v; };
        before = best_ms(
            reset_v, [&] { fft_reference::fft(vw); }, repeat_before);
        vref = vw;
        after = best_ms(
            reset_v, [&] { fft(vw); }, repeat);
        row("fft (class road)", log2n, before, after, same_bits(vw, vref));
        before = best_ms(
            reset_v, [&] { fft_reference::ifft(vw); }, repeat_before);
        vref = vw;
        after = best_ms(
            reset_v, [&] { ifft(vw); }, repeat);
        row("ifft (class road)", log2n, before, after, same_bits(vw, vref));
    }
    return 0;
}
