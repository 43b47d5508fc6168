#pragma once
// Transform-sized work buffers that each thread reuses from call to call,
// instead of allocating (and the system clearing) one per transform.  The
// contents are unspecified on acquisition: the user writes every entry it
// reads.  Each thread keeps one buffer per slot (SLOTS of them: a step that
// needs two at once takes one from each); a second buffer wanted while the
// thread's own of that slot is in use is a private allocation; a buffer above
// KEEP_LIMIT entries is released after use.
#include <complex>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "physics/parallel.hpp"

namespace corvane {

class WorkBuffer {
public:
    static constexpr int64_t KEEP_LIMIT = int64_t(1) << 22;  // 64 MiB of complex values
    static constexpr int SLOTS = 2;

    explicit WorkBuffer(int64_t n, int slot = 0) {
        // The refusal of an impossible length is the one a vector of that length gives.
        if (static_cast<std::size_t>(n) > std::vector<std::complex<double>>().max_size())
            throw std::length_error("cannot create std::vector larger than max_size()");
        State& s = state(slot);
        if (s.in_use) {
            own_.resize(static_cast<std::size_t>(n));
            data_ = own_.data();
            return;
        }
        s.in_use = true;
        shared_ = true;
        if (static_cast<int64_t>(s.buffer.size()) < n) {
            s.buffer.clear();
            s.buffer.shrink_to_fit();
            s.buffer.resize(static_cast<std::size_t>(n));
        }
        data_ = s.buffer.data();
        slot_ = slot;
    }
    ~WorkBuffer() {
        if (!shared_) return;
        State& s = state(slot_);
        s.in_use = false;
        if (static_cast<int64_t>(s.buffer.size()) > KEEP_LIMIT) std::vector<std::complex<double>>().swap(s.buffer);
    }
    WorkBuffer(const WorkBuffer&) = delete;
    WorkBuffer& operator=(const WorkBuffer&) = delete;

    std::complex<double>* data() { return data_; }
    std::complex<double>& operator[](int64_t i) { return data_[i]; }

private:
    struct State {
        std::vector<std::complex<double>> buffer;
        bool in_use = false;
    };
    static State& state(int slot) {
        thread_local State s[SLOTS];
        return s[slot];
    }

    std::vector<std::complex<double>> own_;
    std::complex<double>* data_ = nullptr;
    bool shared_ = false;
    int slot_ = 0;
};

// f(i) for i in [first, last), one index per thread at a time when
// `parallel`.  An exception thrown by any f(i) (a failed allocation, say)
// reaches the caller on the calling thread instead of ending the process.
template <class F>
void parallel_indices(int first, int last, bool parallel, F&& f) {
    physics::parallel_tasks(last - first, parallel ? physics::max_threads() : 1,
                            [&](std::int64_t i) { f(first + static_cast<int>(i)); });
}

}  // namespace corvane
