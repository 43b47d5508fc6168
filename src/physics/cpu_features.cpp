#include "physics/cpu_features.hpp"

namespace corvane::physics {

const CpuFeatures& cpu_features() {
    static const CpuFeatures features = [] {
        // The run-time library fills what __builtin_cpu_supports reads in a
        // constructor of its own, which may run after ours: fill it first.
        __builtin_cpu_init();
        CpuFeatures f{};
        f.avx2 = __builtin_cpu_supports("avx2") != 0;
        f.avx512 = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0;
        return f;
    }();
    return features;
}

}  // namespace corvane::physics
