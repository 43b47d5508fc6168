// The thread pool: every index of a region runs exactly once, whatever the
// thread count and however closely regions follow each other; every task runs
// when one throws, the same exception reaches the caller on the pool and on the
// calling thread alone, and the pool stays usable; a region inside a region
// runs on its own thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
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

// The roads a region can take: the pool, or the calling thread alone (one
// thread allowed, a region inside a region, the pool taken by another caller).
enum class Road { Pool, OneThread, Nested, PoolTaken };

const char* road_name(Road road) {
    switch (road) {
        case Road::Pool:
            return "pool";
        case Road::OneThread:
            return "one thread";
        case Road::Nested:
            return "nested";
        case Road::PoolTaken:
            return "pool taken";
    }
    return "?";
}

// Waits (up to a deadline, so a fault fails instead of hanging) until `flag`.
bool wait_for(const std::atomic<bool>& flag) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!flag.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return flag.load();
}

// Runs `region` on `road` (four threads allowed where threads are allowed);
// returns the message of the exception it let out ("" if none).
std::string run_on(Road road, const std::function<void()>& region) {
    const ThreadLimit limit(road == Road::OneThread ? 1 : 4);
    std::string message;
    auto call = [&] {
        try {
            region();
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
    };
    switch (road) {
        case Road::Pool:
        case Road::OneThread:
            call();
            break;
        case Road::Nested:
            parallel_tasks(2, 2, [&](std::int64_t t) {
                if (t == 0) call();
            });
            break;
        case Road::PoolTaken: {
            // Another thread holds the pool with a region whose tasks wait
            // until this caller's region is over.
            std::atomic<bool> holding{false}, over{false};
            std::thread other([&] {
                parallel_tasks(2, 2, [&](std::int64_t) {
                    holding = true;
                    wait_for(over);
                });
            });
            EXPECT_TRUE(wait_for(holding));
            call();
            over = true;
            other.join();
            break;
        }
    }
    return message;
}

// Every task runs even after one has thrown, and the exception of the lowest
// task that threw reaches the caller, on every road; the pool goes on.
TEST(Parallel, EveryTaskRunsAndTheLowestExceptionArrivesOnEveryRoad) {
    constexpr std::int64_t kTasks = 64;
    struct Case {
        std::vector<std::int64_t> throwing;
    };
    const Case cases[] = {{{}}, {{17}}, {{40, 3}}, {{63, 0, 31}}, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}}};
    for (Road road : {Road::Pool, Road::OneThread, Road::Nested, Road::PoolTaken}) {
        for (const Case& c : cases) {
            std::vector<std::atomic<int>> ran(kTasks);
            std::mutex ids_mutex;
            std::set<std::thread::id> ids;
            const std::string message = run_on(road, [&] {
                parallel_tasks(kTasks, 4, [&](std::int64_t t) {
                    ran[static_cast<std::size_t>(t)]++;
                    {
                        const std::lock_guard<std::mutex> lock(ids_mutex);
                        ids.insert(std::this_thread::get_id());
                    }
                    if (std::count(c.throwing.begin(), c.throwing.end(), t))
                        throw std::runtime_error("task " + std::to_string(t));
                });
            });
            const std::string what =
                std::string(road_name(road)) + ", " + std::to_string(c.throwing.size()) + " throwing";
            for (const std::atomic<int>& r : ran) ASSERT_EQ(r.load(), 1) << what;
            const std::string want =
                c.throwing.empty() ? ""
                                   : "task " + std::to_string(*std::min_element(c.throwing.begin(), c.throwing.end()));
            EXPECT_EQ(message, want) << what;
            if (road != Road::Pool) {
                EXPECT_EQ(ids.size(), 1u) << what << ": the calling thread alone";
            }
        }
    }
    const ThreadLimit limit(4);
    std::atomic<std::int64_t> sum{0};
    parallel_tasks(100, 4, [&](std::int64_t t) { sum += t; });
    EXPECT_EQ(sum.load(), 4950);
}

// parallel_for: a throw ends its chunk, and the exception of the lowest index
// that threw arrives whatever the number of threads (on one thread the range
// is one chunk, so the indices after the throw do not run there).
TEST(Parallel, TheLowestThrowingIndexArrivesFromALoop) {
    for (Road road : {Road::Pool, Road::OneThread, Road::Nested, Road::PoolTaken}) {
        std::atomic<int> ran{0};
        const std::string message = run_on(road, [&] {
            parallel_for(0, 4000, 100, [&](std::int64_t i) {
                ran++;
                if (i == 1234 || i == 3500) throw std::runtime_error("index " + std::to_string(i));
            });
        });
        EXPECT_EQ(message, "index 1234") << road_name(road);
        EXPECT_GE(ran.load(), 1235) << road_name(road);
    }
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
