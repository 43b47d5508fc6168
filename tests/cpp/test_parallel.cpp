// The thread pool: every index of a region runs exactly once, whatever the
// thread count and however closely regions follow each other; an exception
// reaches the caller and leaves the pool usable; a region inside a region runs
// on its own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "physics/parallel.hpp"

using namespace corvane::physics;

namespace {

// Sets the thread limit for one test (more threads than cores is fine).
struct ThreadLimit {
    int previous;
    explicit ThreadLimit(int threads) : previous(set_max_threads(threads)) {}
    ~ThreadLimit() { set_max_threads(previous); }
};

}  // namespace

TEST(Parallel, EveryIndexOnceForEveryLengthAndGrain) {
    const ThreadLimit limit(8);
    struct Case {
        std::int64_t first, last, grain;
    };
    const Case cases[] = {{0, 0, 1},    {0, 1, 1},      {5, 6, 1},      {0, 2, 1},    {3, 100, 1},
                          {0, 1000, 7}, {0, 1000, 500}, {0, 1000, 501}, {-50, 50, 3}, {0, 100000, 1024}};
    for (const Case& c : cases) {
        std::vector<std::atomic<int>> hits(static_cast<std::size_t>(c.last - c.first + 1));
        parallel_for(c.first, c.last, c.grain, [&](std::int64_t i) { hits[static_cast<std::size_t>(i - c.first)]++; });
        for (std::int64_t i = c.first; i < c.last; ++i)
            ASSERT_EQ(hits[static_cast<std::size_t>(i - c.first)].load(), 1) << c.first << " " << c.last << " " << i;
        EXPECT_EQ(hits.back().load(), 0);
    }
}

// Regions of alternating sizes back to back: a worker that is late for one
// region must claim nothing of it once the next has begun (a chunk run twice,
// or one beyond the region's count, shows here).
TEST(Parallel, BackToBackRegionsRunEachChunkOnce) {
    const ThreadLimit limit(8);
    constexpr std::int64_t kMost = 64;
    std::vector<std::atomic<int>> hits(kMost + 8);
    for (int round = 0; round < 20000; ++round) {
        const std::int64_t tasks = 2 + (round * 7919) % (kMost - 1);
        parallel_tasks(tasks, 8, [&](std::int64_t t) { hits[static_cast<std::size_t>(t)]++; });
        for (std::int64_t t = 0; t < static_cast<std::int64_t>(hits.size()); ++t) {
            ASSERT_EQ(hits[static_cast<std::size_t>(t)].exchange(0), t < tasks ? 1 : 0)
                << "round " << round << ", " << tasks << " tasks, chunk " << t;
        }
    }
}

TEST(Parallel, AnExceptionReachesTheCallerAndThePoolGoesOn) {
    const ThreadLimit limit(4);
    std::atomic<int> done{0};
    EXPECT_THROW(parallel_tasks(64, 4,
                                [&](std::int64_t t) {
                                    if (t == 17) throw std::runtime_error("task 17");
                                    done++;
                                }),
                 std::runtime_error);
    EXPECT_EQ(done.load(), 63);  // every other task still ran
    std::atomic<std::int64_t> sum{0};
    parallel_tasks(100, 4, [&](std::int64_t t) { sum += t; });
    EXPECT_EQ(sum.load(), 4950);
}

TEST(Parallel, ARegionInsideARegionRunsOnItsThread) {
    const ThreadLimit limit(4);
    std::vector<std::atomic<int>> hits(16 * 16);
    parallel_tasks(16, 4, [&](std::int64_t outer) {
        EXPECT_TRUE(in_parallel_region());
        parallel_tasks(16, 4, [&](std::int64_t inner) { hits[static_cast<std::size_t>(outer * 16 + inner)]++; });
    });
    for (const std::atomic<int>& h : hits) EXPECT_EQ(h.load(), 1);
    EXPECT_FALSE(in_parallel_region());
}
