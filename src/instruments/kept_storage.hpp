#pragma once
// What the module keeps from one call to the next, how much of it at most, and
// who may take it: the one policy of every scratch store and cache that
// outlives a call.
//
// A call's large scratch (the transform buffers; a Jacobian pass's dual
// irradiance, some 100 MB on a million points) would have the system map and
// clear fresh pages at every call, and the twiddle tables and kernel spectra
// cost their arithmetic, so the process keeps them, ONE set for the process
// whatever the number of threads that call (calls from Python hold the
// interpreter lock and run one at a time; a thread that has called and idles
// holds none of it):
//
//  - scratch slots (Slot below), one vector each, of any element type:
//      the dual irradiance of a Jacobian pass     at most DUAL_IRRADIANCE_BYTES
//      transform buffers 0 and 1 (work_buffer.hpp) at most TRANSFORM_BUFFER_BYTES each
//    Any thread may take a slot, one user at a time: taking and giving back
//    run under a lock.  A user that finds its slot taken (a second buffer of
//    one step, a caller on another thread at the same time, as in the C++
//    tests) works in a private allocation, freed after use.  The callers'
//    steps take them; the pool's threads, inside a step, take none today.
//    A vector above its slot's limit is freed when given back.  The contents
//    are unspecified when taken: the user writes every entry it reads, so
//    results never depend on where the storage came from.
//  - the radix-2 transforms' twiddle tables (fft.cpp), per sign and vector
//    width, for stage lengths up to 2^TWIDDLE_STAGES; longer stages build
//    theirs per call;
//  - the real-input transforms' split twiddles (fft_inplace.cpp), for
//    lengths up to 2^SPLIT_TWIDDLE_LOG;
//  - the kernel spectra (kernel_cache.hpp): KERNEL_SPECTRA entries, at most
//    KERNEL_SPECTRA_BYTES.
// Tables and spectra are built once under a lock and read by any thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace corvane::kept {

inline constexpr std::size_t MiB = std::size_t(1) << 20;

inline constexpr std::size_t DUAL_IRRADIANCE_BYTES = 128 * MiB;
inline constexpr int TRANSFORM_BUFFERS = 2;
inline constexpr std::int64_t TRANSFORM_BUFFER_ENTRIES = std::int64_t(1) << 22;  // complex values
inline constexpr std::size_t TRANSFORM_BUFFER_BYTES = std::size_t(TRANSFORM_BUFFER_ENTRIES) * 16;
inline constexpr std::size_t SCRATCH_BYTES = DUAL_IRRADIANCE_BYTES + TRANSFORM_BUFFERS * TRANSFORM_BUFFER_BYTES;

inline constexpr int TWIDDLE_STAGES = 21;
// A stage of length 2^s keeps 2^s doubles (16 at least): at most
// 2^(TWIDDLE_STAGES + 1) + 64 over all stages, per sign (two) and per vector
// width in use (one, unless a test selects another).
inline constexpr std::size_t TWIDDLE_BYTES = 2 * 8 * ((std::size_t(1) << (TWIDDLE_STAGES + 1)) + 64);

inline constexpr int SPLIT_TWIDDLE_LOG = 22;
// Length 2^k keeps 2^(k-2) + 1 complex values: below 2^(SPLIT_TWIDDLE_LOG - 1)
// + SPLIT_TWIDDLE_LOG over all lengths.
inline constexpr std::size_t SPLIT_TWIDDLE_BYTES =
    16 * ((std::size_t(1) << (SPLIT_TWIDDLE_LOG - 1)) + SPLIT_TWIDDLE_LOG);

inline constexpr std::size_t KERNEL_SPECTRA = 16;
inline constexpr std::size_t KERNEL_SPECTRA_BYTES = 512 * MiB;

// All of it, one vector width in use: 864 MiB and a few KiB, of which the
// scratch 256 and the kernel spectra 512.
inline constexpr std::size_t TOTAL_BYTES = SCRATCH_BYTES + TWIDDLE_BYTES + SPLIT_TWIDDLE_BYTES + KERNEL_SPECTRA_BYTES;
static_assert(SCRATCH_BYTES == 256 * MiB && TOTAL_BYTES / MiB == 864);

enum class Slot : int { dual_irradiance, transform_0, transform_1 };
inline constexpr int SLOT_COUNT = 3;

// The limit of a slot's vector (capacity times element size).
constexpr std::size_t slot_limit(Slot slot) {
    return slot == Slot::dual_irradiance ? DUAL_IRRADIANCE_BYTES : TRANSFORM_BUFFER_BYTES;
}

// Transform buffer i (0 .. TRANSFORM_BUFFERS - 1).
constexpr Slot transform_slot(int i) { return i == 0 ? Slot::transform_0 : Slot::transform_1; }

// Bytes the slots keep now (the vectors' capacities), taken ones not counted.
std::size_t scratch_bytes_kept();

namespace detail {
struct Held {
    virtual ~Held() = default;
    virtual std::size_t bytes() const = 0;
};
template <class T>
struct HeldVector final : Held {
    std::vector<T> v;
    std::size_t bytes() const override { return v.capacity() * sizeof(T); }
};
// Takes `slot`: true, with what it kept (null when nothing) moved into `held`,
// when it was free; false when another user has it.
bool take(Slot slot, std::unique_ptr<Held>& held);
// Gives `slot` back, keeping `held` (null: nothing); one above the slot's
// limit is freed instead.
void give_back(Slot slot, std::unique_ptr<Held> held) noexcept;
}  // namespace detail

// A vector from `slot` for the lifetime of this object: the slot's kept vector
// when the slot is free and kept one of this element type (another type's is
// freed), an empty vector otherwise; given back on destruction.
template <class T>
class Taken {
public:
    explicit Taken(Slot slot) : slot_(slot) {
        std::unique_ptr<detail::Held> held;
        owner_ = detail::take(slot, held);
        if (auto* mine = dynamic_cast<detail::HeldVector<T>*>(held.get())) {
            static_cast<void>(held.release());
            held_.reset(mine);
        } else {
            held.reset();  // nothing, or another type's: freed
            try {
                held_ = std::make_unique<detail::HeldVector<T>>();
            } catch (...) {
                if (owner_) detail::give_back(slot, nullptr);
                throw;
            }
        }
    }
    ~Taken() {
        if (owner_) detail::give_back(slot_, std::move(held_));
    }
    Taken(const Taken&) = delete;
    Taken& operator=(const Taken&) = delete;

    std::vector<T>& get() { return held_->v; }
    // Whether this user has the slot (false: a private allocation).
    bool owns_slot() const { return owner_; }

private:
    Slot slot_;
    bool owner_ = false;
    std::unique_ptr<detail::HeldVector<T>> held_;
};

}  // namespace corvane::kept
