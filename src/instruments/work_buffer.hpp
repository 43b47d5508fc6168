#pragma once
// Transform-sized work buffers that each thread reuses from call to call,
// instead of allocating (and the system clearing) one per transform.  The
// contents are unspecified on acquisition: the user writes every entry it
// reads.  A second buffer wanted while the thread's own is in use is a private
// allocation; a buffer above KEEP_LIMIT entries is released after use.
#include <complex>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "physics/parallel.hpp"

namespace corvane {

class WorkBuffer {
public:
    static constexpr int64_t KEEP_LIMIT = int64_t(1) << 22;  // 64 MiB of complex values

    explicit WorkBuffer(int64_t n) {
        // The refusal of an impossible length is the one a vector of that length gives.
        if (static_cast<std::size_t>(n) > std::vector<std::complex<double>>().max_size())
            throw std::length_error("cannot create std::vector larger than max_size()");
        State& s = state();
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
    }
    ~WorkBuffer() {
        if (!shared_) return;
        State& s = state();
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
    static State& state() {
        thread_local State s;
        return s;
    }

    std::vector<std::complex<double>> own_;
    std::complex<double>* data_ = nullptr;
    bool shared_ = false;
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
