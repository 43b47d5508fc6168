// The process's thread pool (see parallel.hpp).
//
// A region is a job of `chunks` numbered chunks.  The job's generation and
// its next unclaimed chunk share one atomic word, so a worker claims a chunk
// of the job it saw or nothing: one that wakes after its job has ended finds
// no chunk and sleeps again, and never holds the caller up.  The caller claims
// chunks like any worker, then sleeps until the chunks others claimed are
// done.  An idle worker looks for the next region for a moment, then sleeps
// on a futex (Linux's wait on a word, no mutex: the caller never waits for a
// lock that a descheduled worker holds); the caller wakes sleepers only when
// there are any, and only as many as the region takes.
#include "physics/parallel.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace corvane::physics {
namespace {

// Most threads a region takes, whatever OMP_NUM_THREADS says.
constexpr int kMostThreads = 256;
// How long a caller whose own chunks are done looks at the done count before
// it sleeps: about one chunk of a region that pays for its threads.  A caller
// that sleeps, on a machine whose cores are all busy, waits for a core again
// when it wakes (up to a scheduler slice, milliseconds); the chunks still out
// are done within microseconds unless their thread lost its core.
constexpr auto kCallerLook = std::chrono::microseconds(50);
// The chunk number of a job word while its job is being set up: above every
// chunk count, so nothing is claimed from it.
constexpr std::uint64_t kNoChunk = 0x7fffffffu;
// How long an idle worker looks for the next region before it sleeps: the
// regions of one call follow each other within microseconds, and a worker
// still looking joins the next one without the wake-up a sleeper needs (tens
// of microseconds on a virtual machine).  Short beside a scheduler slice, so
// a busy machine loses little to it.
constexpr auto kWorkerLook = std::chrono::microseconds(100);

int cpus_available() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    const unsigned h = std::thread::hardware_concurrency();
    return h > 0 ? static_cast<int>(h) : 1;
}

// OMP_NUM_THREADS as OpenMP runtimes read it (its first entry), when it is
// a positive count, but never above the CPUs; else the CPUs.  More threads
// than CPUs would only take turns on them.
int default_limit() {
    const int cpus = std::min(cpus_available(), kMostThreads);
    if (const char* s = std::getenv("OMP_NUM_THREADS")) {
        char* end = nullptr;
        const long v = std::strtol(s, &end, 10);
        if (end != s && v > 0 && (*end == '\0' || *end == ',')) return static_cast<int>(std::min<long>(v, cpus));
    }
    return cpus;
}

std::atomic<bool> forked_child{false};

void after_fork_in_child() { forked_child.store(true, std::memory_order_relaxed); }

// The fork handler is registered as the library loads (the module's import),
// not at the first region: a child forked before its parent's first
// computation is a child made by fork all the same, and runs on one thread.
struct ForkWatch {
    ForkWatch() { pthread_atfork(nullptr, nullptr, &after_fork_in_child); }
};
const ForkWatch fork_watch;

// Read once, at the first call that asks.
std::atomic<int>& limit() {
    static std::atomic<int> value{default_limit()};
    return value;
}

// Set on the pool's workers, and on a caller while it works in a region: a
// region inside a region runs on its thread.
thread_local bool in_region = false;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Sleeps while `word` holds `expected` (returns at once when it does not).
void futex_wait(std::atomic<std::int32_t>& word, std::int32_t expected) {
    syscall(SYS_futex, reinterpret_cast<std::int32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

// Wakes up to `count` threads sleeping on `word`.
void futex_wake(std::atomic<std::int32_t>& word, int count) {
    syscall(SYS_futex, reinterpret_cast<std::int32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

static_assert(sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t) &&
                  std::atomic<std::int32_t>::is_always_lock_free,
              "a futex word is a plain 32-bit integer");

class Pool {
public:
    // Never destroyed: workers may still sleep in it when the process exits.
    static Pool& instance() {
        static Pool* pool = new Pool;
        return *pool;
    }

    // False when another caller holds the pool.
    bool try_acquire() { return !busy_.exchange(true, std::memory_order_acquire); }
    void release() { busy_.store(false, std::memory_order_release); }

    int workers() const { return workers_.load(std::memory_order_relaxed); }

    // The caller holds the pool; chunks < 2^31.
    void run(std::int32_t chunks, int threads, parallel_detail::ChunkFn fn, void* context) {
        const int helpers = start_workers(threads - 1);
        // The new generation is marked exhausted before the job's fields
        // change: a worker still holding the previous job's word then fails
        // its claim whichever total it reads (a claim of the old word with
        // the new total would run a chunk that exists in neither job).
        generation_ = (generation_ + 1) & 0xffffffffu;
        state_.store((generation_ << 32) | kNoChunk, std::memory_order_seq_cst);
        error_ = nullptr;
        done_.store(0, std::memory_order_relaxed);
        total_.store(chunks, std::memory_order_release);
        fn_.store(fn, std::memory_order_relaxed);
        context_.store(context, std::memory_order_relaxed);
        state_.store(generation_ << 32, std::memory_order_release);
        if (helpers > 0) {
            tickets_.store(helpers, std::memory_order_seq_cst);
            if (sleepers_.load(std::memory_order_seq_cst) > 0) futex_wake(tickets_, helpers);
        }
        in_region = true;
        work(false);
        in_region = false;
        // Chunks other threads claimed: a short look, then sleep until the
        // last of them wakes this thread.
        if (done_.load(std::memory_order_acquire) != chunks) {
            const auto until = std::chrono::steady_clock::now() + kCallerLook;
            do {
                for (int i = 0; i < 32 && done_.load(std::memory_order_relaxed) != chunks; ++i) cpu_relax();
            } while (done_.load(std::memory_order_acquire) != chunks && std::chrono::steady_clock::now() < until);
        }
        for (;;) {
            const std::int32_t done = done_.load(std::memory_order_acquire);
            if (done == chunks) break;
            futex_wait(done_, done);
        }
        tickets_.store(0, std::memory_order_relaxed);  // workers not yet awake stay asleep
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    }

private:
    // Starts workers up to `wanted` (the caller holds the pool); returns the
    // number there is.  A thread the system refuses leaves fewer workers.
    int start_workers(int wanted) {
        int have = workers();
        while (have < wanted) {
            try {
                std::thread(&Pool::worker_main, this).detach();
            } catch (const std::system_error&) {
                break;
            }
            workers_.store(++have, std::memory_order_relaxed);
        }
        return std::min(have, wanted);
    }

    // Takes a ticket and works, or sleeps until there are tickets.
    void worker_main() {
        in_region = true;
        for (;;) {
            std::int32_t t = tickets_.load(std::memory_order_acquire);
            if (t > 0) {
                if (tickets_.compare_exchange_weak(t, t - 1, std::memory_order_acq_rel)) work(true);
                continue;
            }
            // A short look for the next region (regions of one call follow
            // each other closely), then sleep.
            if (look_for_tickets()) continue;
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            if (tickets_.load(std::memory_order_seq_cst) == 0) futex_wait(tickets_, 0);
            sleepers_.fetch_sub(1, std::memory_order_relaxed);
        }
    }

    // True when tickets appear within kWorkerLook.
    bool look_for_tickets() const {
        const auto until = std::chrono::steady_clock::now() + kWorkerLook;
        do {
            for (int i = 0; i < 64; ++i) {
                if (tickets_.load(std::memory_order_relaxed) > 0) return true;
                cpu_relax();
            }
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }

    // Claims and runs chunks of the current job until none is left; the last
    // chunk done by a worker wakes the caller.
    void work(bool worker) {
        for (;;) {
            std::uint64_t s = state_.load(std::memory_order_acquire);
            // Acquire: a total seen here comes with the exhausted mark of its
            // generation, so a stale word fails the claim below.
            const std::int32_t total = total_.load(std::memory_order_acquire);
            const auto chunk = static_cast<std::int32_t>(s & 0xffffffffu);
            if (chunk >= total) return;
            if (!state_.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) continue;
            // The job stays as it is until its claimed chunks are done.
            try {
                fn_.load(std::memory_order_relaxed)(context_.load(std::memory_order_relaxed), chunk);
            } catch (...) {
                std::lock_guard<std::mutex> lock(error_mutex_);
                if (!error_ || chunk < error_chunk_) {
                    error_ = std::current_exception();
                    error_chunk_ = chunk;
                }
            }
            if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == total && worker) futex_wake(done_, 1);
        }
    }

    std::atomic<bool> busy_{false};
    std::atomic<int> workers_{0};
    std::atomic<std::int32_t> tickets_{0};  // workers still to join the current job
    std::atomic<int> sleepers_{0};          // workers asleep on tickets_ (or about to be)
    // The job: generation (high half) and next chunk (low half); its fields.
    std::atomic<std::uint64_t> state_{0};
    std::uint64_t generation_ = 0;
    std::atomic<std::int32_t> total_{0}, done_{0};
    std::atomic<parallel_detail::ChunkFn> fn_{nullptr};
    std::atomic<void*> context_{nullptr};
    std::mutex error_mutex_;
    std::exception_ptr error_;  // of the lowest chunk that threw
    std::int32_t error_chunk_ = 0;
};

}  // namespace

int max_threads() { return forked_child.load(std::memory_order_relaxed) ? 1 : limit().load(std::memory_order_relaxed); }

int set_max_threads(int threads) {
    return limit().exchange(std::clamp(threads, 1, kMostThreads), std::memory_order_relaxed);
}

bool in_parallel_region() { return in_region; }

int started_workers() { return Pool::instance().workers(); }

int threads_for(std::int64_t work, std::int64_t grain) {
    if (grain < 1) grain = 1;
    if (work < 2 * grain) return 1;
    const std::int64_t t = work / grain;
    const int most = max_threads();
    return t < most ? static_cast<int>(t) : most;
}

namespace parallel_detail {

void run_chunks(std::int64_t chunks, int threads, ChunkFn chunk, void* context) {
    threads = std::min(threads, max_threads());
    Pool* pool = nullptr;
    // (A chunk number fits the low half of the job word.)
    if (threads > 1 && chunks > 1 && chunks < 0x7fffffffLL && !in_region) {
        Pool& p = Pool::instance();
        if (p.try_acquire()) pool = &p;
    }
    if (!pool) {
        // As on the pool: every chunk, then the first exception (in chunk
        // order, here also in time).
        std::exception_ptr error;
        for (std::int64_t c = 0; c < chunks; ++c) {
            try {
                chunk(context, c);
            } catch (...) {
                if (!error) error = std::current_exception();
            }
        }
        if (error) std::rethrow_exception(error);
        return;
    }
    struct Release {
        Pool* p;
        ~Release() { p->release(); }
    } release{pool};
    pool->run(static_cast<std::int32_t>(chunks), static_cast<int>(std::min<std::int64_t>(threads, chunks)), chunk,
              context);
}

}  // namespace parallel_detail

}  // namespace corvane::physics
