// The kernel-spectrum cache: a short list under a mutex, most recent first.
#include "instruments/kernel_cache.hpp"

#include <cstring>
#include <list>
#include <mutex>
#include <utility>

#include "instruments/kept_storage.hpp"

namespace corvane {
namespace {

constexpr std::size_t MAX_ENTRIES = kept::KERNEL_SPECTRA;
constexpr std::size_t MAX_BYTES = kept::KERNEL_SPECTRA_BYTES;

// Reals compare bit for bit through memcmp, so 0.0 and -0.0 are different keys; the empty check
// keeps memcmp off a possibly null pointer.
bool same_key(const KernelKey& a, const KernelKey& b) {
    return a.kind == b.kind && a.reals.size() == b.reals.size() && a.counts == b.counts &&
           (a.reals.empty() || std::memcmp(a.reals.data(), b.reals.data(), a.reals.size() * sizeof(double)) == 0);
}

struct Entry {
    KernelKey key;
    std::shared_ptr<const KernelSpectrum> spectrum;
};

std::mutex& cache_mutex() {
    static std::mutex m;
    return m;
}

std::list<Entry>& entries() {
    static std::list<Entry> list;
    return list;
}

std::size_t bytes_of(const std::list<Entry>& list) {
    std::size_t total = 0;
    for (const Entry& e : list) total += e.spectrum->size() * sizeof(std::complex<double>);
    return total;
}

}  // namespace

// A hit moves its entry to the front by splice, without copying, and hands out the shared
// spectrum, which stays valid even after eviction.
std::shared_ptr<const KernelSpectrum> cached_kernel_spectrum(const KernelKey& key,
                                                             const std::function<KernelSpectrum()>& build) {
    {
        std::lock_guard<std::mutex> lock(cache_mutex());
        std::list<Entry>& list = entries();
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (same_key(it->key, key)) {
                list.splice(list.begin(), list, it);  // most recent first
                return list.front().spectrum;
            }
        }
    }
    // Built outside the lock: a transform can take a while.
    auto spectrum = std::make_shared<const KernelSpectrum>(build());
    std::lock_guard<std::mutex> lock(cache_mutex());
    std::list<Entry>& list = entries();
    list.push_front(Entry{key, spectrum});
    while (list.size() > 1 && (list.size() > MAX_ENTRIES || bytes_of(list) > MAX_BYTES)) list.pop_back();
    return spectrum;
}

void clear_kernel_cache() {
    std::lock_guard<std::mutex> lock(cache_mutex());
    // This drops only the cache's references; spectra that callers still hold survive.
    entries().clear();
}

std::size_t kernel_cache_size() {
    std::lock_guard<std::mutex> lock(cache_mutex());
    return entries().size();
}

}  // namespace corvane
