// The figures behind the pool's grain sizes (src/physics/parallel.hpp): the
// cost of one region of t threads that does nothing (wake-up and join), and
// the time per item of each kind of loop on one thread.  A grain is the work
// per thread that pays for its share of a region several times over.
//
//   build/dev/corvane_bench_grain        (built with the tests)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "physics/line_emission.hpp"
#include "physics/parallel.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

template <class F>
double best_seconds(int repeat, F&& f) {
    double best = 1e30;
    for (int r = 0; r < repeat; ++r) {
        const auto t0 = clock_type::now();
        f();
        best = std::min(best, std::chrono::duration<double>(clock_type::now() - t0).count());
    }
    return best;
}

}  // namespace

int main() {
    namespace ph = corvane::physics;
    std::printf("CPUs (limit): %d\n", ph::max_threads());
    // A region of t threads with t empty tasks, back to back, then after a pause.
    for (int t : {2, 4, 8}) {
        if (t > ph::max_threads()) break;
        const int n = 2000;
        const double back_to_back = best_seconds(5,
                                                 [&] {
                                                     for (int i = 0; i < n; ++i)
                                                         ph::parallel_tasks(t, t, [](std::int64_t) {});
                                                 }) /
                                    n;
        double after_pause = 0.0;
        for (int i = 0; i < 50; ++i) {
            const auto pause = clock_type::now();
            while (clock_type::now() - pause < std::chrono::milliseconds(1)) {
            }
            after_pause += best_seconds(1, [&] { ph::parallel_tasks(t, t, [](std::int64_t) {}); });
        }
        std::printf("empty region, %d threads: %.1f us back to back, %.1f us after 1 ms\n", t, back_to_back * 1e6,
                    after_pause / 50 * 1e6);
    }
    // Per item on one thread.
    const std::int64_t m = std::int64_t(1) << 20;
    std::vector<std::complex<double>> buf(static_cast<std::size_t>(m));
    std::vector<double> x(static_cast<std::size_t>(m)), y(static_cast<std::size_t>(m));
    for (std::int64_t i = 0; i < m; ++i) x[static_cast<std::size_t>(i)] = 200.0 + 700.0 * double(i) / double(m);
    const double copy = best_seconds(5,
                                     [&] {
                                         for (std::int64_t i = 0; i < m; ++i)
                                             buf[static_cast<std::size_t>(i)] = {x[static_cast<std::size_t>(i)], 0.0};
                                     }) /
                        double(m);
    const double pointwise =
        best_seconds(5,
                     [&] {
                         for (std::int64_t i = 0; i < m; ++i) {
                             const double B = ph::planck_radiance<double>(x[static_cast<std::size_t>(i)], 1e4);
                             y[static_cast<std::size_t>(i)] =
                                 ph::layer_radiance(y[static_cast<std::size_t>(i)] * 1e-9, B, 1e-3);
                         }
                     }) /
        double(m);
    std::printf("per item on one thread: copy %.2f ns, Planck and transfer %.2f ns\n", copy * 1e9, pointwise * 1e9);
    return y[0] > 0.0 && buf[1].real() > 0.0 ? 0 : 1;
}
