#pragma once
// Spectra of instrument kernels, kept between calls.  A kernel's spectrum is
// stored under everything it is computed from (its kind, its real-valued and
// integer inputs, compared bit for bit), so a lookup returns exactly what a
// fresh build would; a change of settings or parameters makes a new key.  The
// cache keeps a few entries (the least recently used goes first, and the total
// stays below a memory bound) and may be used from several threads.
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace corvane {

using KernelSpectrum = std::vector<std::complex<double>>;

// Which kernel a spectrum is of; every one is transformed by fft_forward, the
// same for both roads.
enum class KernelKind : int {
    Voigt = 1,    // wrapped Voigt kernel (GenericSpectrometer, each ChemCam detector)
    Sloping = 2,  // wrapped unit Gaussian of the transformed grid (SlopingSpectrometer)
};

struct KernelKey {
    KernelKind kind{};
    std::vector<double> reals;    // widths, steps, accuracy ...
    std::vector<int64_t> counts;  // half-widths, transform lengths ...
};

// The spectrum under `key`, built by `build` (and kept) on a miss.
std::shared_ptr<const KernelSpectrum> cached_kernel_spectrum(const KernelKey& key,
                                                             const std::function<KernelSpectrum()>& build);

// Empties the cache (tests: a fresh build against a cached one).
void clear_kernel_cache();

// Entries held now.
std::size_t kernel_cache_size();

}  // namespace corvane
