#pragma once
// The vector instruction sets of the processor the module runs on, asked once
// per process: every kernel compiled for several sets chooses its variant
// here.  The variants make the same IEEE operations in the same order (no
// fused multiply-add), so the choice moves speed, never a bit of a result.
namespace corvane::physics {

struct CpuFeatures {
    bool avx2;    // AVX2
    bool avx512;  // AVX-512 F and VL together
};

// What the processor has, detected at the first call (safe during static
// initialisation) and the same for the rest of the process.
const CpuFeatures& cpu_features();

}  // namespace corvane::physics
