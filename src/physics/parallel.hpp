#pragma once
// How the kernels share work out to threads.  Results never depend on the
// number of threads: threads split work whose sums keep their order, and
// pointwise loops write each point once.
#include <cstdint>

namespace corvane::physics {

// Threads the kernels may use (the OpenMP runtime's setting; 1 without it).
int max_threads();

// Points from which a pointwise loop is shared out to threads.
inline constexpr std::int64_t PARALLEL_POINTS = std::int64_t(1) << 15;

}  // namespace corvane::physics
