#pragma once
// How the kernels share work out to threads.  Results never depend on the
// number of threads: threads split work whose sums keep their order, and
// pointwise loops write each point once.
//
// One pool per process: at most max_threads() - 1 workers, started on first
// use and shared by every calling thread (a call that finds the pool taken,
// or that runs inside a parallel region, runs its loop itself).  A region
// takes as many threads as its work pays for: `grain` items per thread, so
// work below two grains stays on the calling thread.  The caller takes part
// and the items are handed out one chunk at a time, so a worker that is slow
// to wake (a busy machine) costs nothing but its wake-up; an idle worker looks
// for the next region for at most 100 us and then sleeps, and a caller looks
// for the chunks still out for at most about a chunk's time before it sleeps
// too.  A child made by fork runs every region on its calling thread, whether
// or not its parent had started the pool.
//
// Exceptions: every chunk of a region runs, even after another has thrown (a
// throw ends only its own chunk); once all have finished, the exception of the
// lowest-numbered chunk that threw reaches the caller.  The same holds on the
// pool and on the calling thread (one thread, a region inside a region, a pool
// taken by another caller), so which exception arrives does not depend on the
// number of threads.
#include <cstdint>
#include <exception>
#include <type_traits>

namespace corvane::physics {

// Threads a region may use: the CPUs this process may run on, or fewer when
// OMP_NUM_THREADS holds a smaller positive count (read once, at the first
// call); 1 in a child made by fork.
int max_threads();

// Sets the limit (at least 1, and above the CPUs if asked: tests of the
// pool's races); returns the previous one.  Tests and benches.
int set_max_threads(int threads);

// Workers the pool has started (0 before the first parallel region).
int started_workers();

// True on a worker of the pool, and on a caller while it works in a region.
bool in_parallel_region();

// Threads for `work` items at `grain` items per thread: 1 below two grains.
int threads_for(std::int64_t work, std::int64_t grain);

// Grain sizes (items per thread), from the figures of bench/grain.cpp: a
// region costs its caller some 5-50 us (waking a worker, the last chunks) on
// this kind of machine, more when every core is busy; a thread's share is
// made worth a few hundred microseconds of work, so that a region pays for its
// threads many times over, and a small case (a few thousand points) runs on
// the calling thread throughout.
namespace grain {
// Pointwise copies and masks over a transform buffer or a grid (memory bound,
// about 1-2 ns per point).
inline constexpr std::int64_t COPY = std::int64_t(1) << 17;
// Pointwise arithmetic with an exponential or a division per point (transfer,
// Planck: 10-15 ns per point).
inline constexpr std::int64_t POINTWISE = std::int64_t(1) << 14;
// Grid points of a line walk (the profile of every line on a tile).
inline constexpr std::int64_t WALK_POINTS = std::int64_t(1) << 15;
// Window points of a reverse window pass (sums over every line's window).
inline constexpr std::int64_t WINDOW_POINTS = std::int64_t(1) << 16;
// Entries of a transform (n log n work, passes over the whole buffer).
inline constexpr std::int64_t TRANSFORM = std::int64_t(1) << 16;
}  // namespace grain

// Points from which a loop over a grid is worth sharing out at all (two grains
// of the cheapest kind): below it every loop stays on the calling thread.
inline constexpr std::int64_t PARALLEL_POINTS = std::int64_t(1) << 15;

namespace parallel_detail {
using ChunkFn = void (*)(void* context, std::int64_t chunk);
// chunk(context, c) for every c in [0, chunks) on up to `threads` threads, the
// caller among them (on the caller alone when threads < 2).  Every chunk runs;
// the exception of the lowest-numbered chunk that threw reaches the caller once
// all have finished.
void run_chunks(std::int64_t chunks, int threads, ChunkFn chunk, void* context);
}  // namespace parallel_detail

// task(t) for every t in [0, tasks) on up to `threads` threads, one task at a
// time per thread (tiles, planes, blocks of a transform).  Every task runs,
// even after one has thrown; the exception of the lowest task that threw
// reaches the caller.
template <class F>
void parallel_tasks(std::int64_t tasks, int threads, F&& task) {
    using Task = std::remove_reference_t<F>;
    auto call = [](void* context, std::int64_t t) { (*static_cast<Task*>(context))(t); };
    parallel_detail::run_chunks(tasks, threads, call, &task);
}

// body(i) for every i in [first, last), each index once, on as many threads as
// (last - first) / grain pays for.  The indices go out in eight contiguous
// chunks per thread (a thread that is late to start leaves its share to the
// others).  A throw ends its chunk (on one thread the whole range is one
// chunk); the other chunks run, and the exception of the lowest index that
// threw reaches the caller, whatever the number of threads.
template <class F>
void parallel_for(std::int64_t first, std::int64_t last, std::int64_t grain, F&& body) {
    const std::int64_t n = last - first;
    const int threads = n > 0 ? threads_for(n, grain) : 1;
    if (threads < 2) {
        for (std::int64_t i = first; i < last; ++i) body(i);
        return;
    }
    const std::int64_t chunks = n < std::int64_t(8) * threads ? n : std::int64_t(8) * threads;
    parallel_tasks(chunks, threads, [&](std::int64_t c) {
        const std::int64_t a = first + n * c / chunks, b = first + n * (c + 1) / chunks;
        for (std::int64_t i = a; i < b; ++i) body(i);
    });
}

}  // namespace corvane::physics
