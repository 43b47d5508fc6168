#pragma once
// The storage of a large vector that a thread keeps from one use to the next:
// the dual irradiance of a Jacobian pass (a value and its tangents at every
// point of the fine grid: some 100 MB on a million points), which a fresh
// allocation would have the system map and clear page by page at every call.
// A thread keeps one such vector, of one element type, of at most KEEP_BYTES;
// the contents are unspecified on acquisition (the user assigns before
// reading).  Results do not depend on it: only where the storage comes from.
#include <cstddef>
#include <vector>

namespace corvane {

namespace kept_detail {
// Frees the vector the thread keeps (of whatever element type); null when none.
inline void (*&release_kept())() {
    thread_local void (*release)() = nullptr;
    return release;
}
}  // namespace kept_detail

template <class T>
class KeptVector {
public:
    static constexpr std::size_t KEEP_BYTES = std::size_t(128) << 20;

    KeptVector() { v_.swap(slot()); }
    ~KeptVector() {
        if (v_.capacity() == 0 || v_.capacity() > KEEP_BYTES / sizeof(T)) return;
        void (*&release)() = kept_detail::release_kept();
        if (release) release();
        v_.clear();
        slot().swap(v_);
        release = &release_slot;
    }
    KeptVector(const KeptVector&) = delete;
    KeptVector& operator=(const KeptVector&) = delete;

    std::vector<T>& get() { return v_; }

private:
    static std::vector<T>& slot() {
        thread_local std::vector<T> kept;
        return kept;
    }
    static void release_slot() { std::vector<T>().swap(slot()); }

    std::vector<T> v_;
};

}  // namespace corvane
