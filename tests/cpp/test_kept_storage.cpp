// The storage kept between calls (instruments/kept_storage.hpp): one set for
// the process, whatever the number of threads that take it; never one buffer
// to two users at once; nothing above a slot's limit kept.
#include <gtest/gtest.h>

#include <atomic>
#include <complex>
#include <cstdint>
#include <thread>
#include <vector>

#include "fitting/pipeline/kept_vector.hpp"
#include "instruments/kept_storage.hpp"
#include "instruments/work_buffer.hpp"
#include "physics/parallel.hpp"

using corvane::KeptVector;
using corvane::WorkBuffer;
namespace kept = corvane::kept;

namespace {

constexpr int64_t kLength = int64_t(1) << 14;

// The data of WorkBuffer(n, slot) and of a KeptVector<double> of n values,
// taken and given back by each of `count` threads in turn; every thread stays
// alive until the last has had its turn (storage a thread kept would still be
// held by it).
struct Seen {
    const void* buffer = nullptr;
    const void* vector = nullptr;
};
std::vector<Seen> take_on_threads_in_turn(int count, int64_t n, int slot) {
    std::vector<Seen> seen(static_cast<std::size_t>(count));
    std::atomic<int> turns{0};
    std::atomic<bool> leave{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            {
                WorkBuffer buffer(n, slot);
                seen[static_cast<std::size_t>(i)].buffer = buffer.data();
                KeptVector<double> v;
                v.get().assign(static_cast<std::size_t>(n), 1.0);
                seen[static_cast<std::size_t>(i)].vector = v.get().data();
            }
            turns.fetch_add(1);
            while (!leave.load()) std::this_thread::yield();
        });
        while (turns.load() <= i) std::this_thread::yield();
    }
    leave.store(true);
    for (std::thread& t : threads) t.join();
    return seen;
}

}  // namespace

// The fault: storage kept per thread, so that every thread that ever called
// holds a copy.  Nine threads, alive, take the buffers in turn: each is given
// the same ones, and the kept bytes are those of one set.
TEST(KeptStorage, OneSetForTheProcessWhateverTheThreads) {
    const std::vector<Seen> seen = take_on_threads_in_turn(9, kLength, 0);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.buffer, seen[0].buffer);
        EXPECT_EQ(s.vector, seen[0].vector);
    }
    EXPECT_LE(kept::scratch_bytes_kept(), kept::SCRATCH_BYTES);
    const std::vector<Seen> again = take_on_threads_in_turn(1, kLength, 0);
    EXPECT_EQ(again[0].buffer, seen[0].buffer);
}

// The fault: a second user of a slot in use handed the same storage.  A
// second buffer of the slot is a private allocation, freed after use; the
// kept one stays the first's.
TEST(KeptStorage, ASecondUserOfASlotInUseGetsItsOwn) {
    const void* kept_data = nullptr;
    {
        WorkBuffer a(kLength, 1);
        WorkBuffer b(kLength, 1);
        EXPECT_NE(a.data(), b.data());
        kept_data = a.data();
        KeptVector<float> u;
        KeptVector<float> w;
        u.get().resize(100);
        w.get().resize(100);
        EXPECT_NE(u.get().data(), w.get().data());
    }
    WorkBuffer again(kLength, 1);
    EXPECT_EQ(again.data(), kept_data);
}

// The fault: more kept than a slot's limit, or two element types' vectors
// kept at once in the dual-irradiance slot.
TEST(KeptStorage, NothingAboveTheLimitsIsKept) {
    { WorkBuffer warm(kLength, 0); }
    const std::size_t before = kept::scratch_bytes_kept();
    {
        WorkBuffer large(WorkBuffer::KEEP_LIMIT + 1, 0);
        large[WorkBuffer::KEEP_LIMIT] = 1.0;
    }
    EXPECT_LE(kept::scratch_bytes_kept(), before);  // slot 0 now empty: the large one was freed
    std::size_t doubles = 0, complexes = 0;
    {
        KeptVector<double> v;
        v.get().assign(1000, 0.0);
        doubles = v.get().capacity() * sizeof(double);
    }
    const std::size_t with_doubles = kept::scratch_bytes_kept();
    {
        KeptVector<std::complex<double>> v;
        EXPECT_TRUE(v.get().empty());
        v.get().assign(10, 0.0);
        complexes = v.get().capacity() * sizeof(std::complex<double>);
    }
    EXPECT_EQ(kept::scratch_bytes_kept(), with_doubles - doubles + complexes);
    {
        KeptVector<double> v;
        EXPECT_TRUE(v.get().empty());  // empty on acquisition, whatever was kept
    }
}

// The fault: one buffer handed to two users at once when several threads (the
// callers' own and the pool's, inside a region) take them together.  Each
// user fills its storage with its own mark, lets the others run, and finds
// its mark intact; ThreadSanitizer sees any shared write.
TEST(KeptStorage, ThreadsTakingAtOnceNeverShareABuffer) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 200;
    constexpr int64_t kSmall = 512;
    std::atomic<int> broken{0};
    const auto use = [&](int mark) {
        WorkBuffer buffer(kSmall, mark % WorkBuffer::SLOTS);
        KeptVector<int> v;
        v.get().assign(kSmall, mark);
        for (int64_t i = 0; i < kSmall; ++i) buffer[i] = std::complex<double>(mark, -mark);
        std::this_thread::yield();
        for (int64_t i = 0; i < kSmall; ++i)
            if (buffer[i] != std::complex<double>(mark, -mark) || v.get()[static_cast<std::size_t>(i)] != mark)
                broken.fetch_add(1, std::memory_order_relaxed);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) use(t * kRounds + r);
        });
    // The calling thread and the pool's workers at the same time.
    const int previous = corvane::physics::set_max_threads(4);
    for (int r = 0; r < kRounds / 10; ++r)
        corvane::physics::parallel_tasks(16, 4, [&](int64_t task) { use(1000000 + r * 16 + static_cast<int>(task)); });
    corvane::physics::set_max_threads(previous);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(broken.load(), 0);
    EXPECT_LE(kept::scratch_bytes_kept(), kept::SCRATCH_BYTES);
}
