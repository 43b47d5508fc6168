#pragma once
// Transform-sized work buffers that the process reuses from call to call,
// instead of allocating (and the system clearing) one per transform: the
// transform buffers of kept_storage.hpp, which says how many are kept, how
// large at most and who may take them.  The contents are unspecified on
// acquisition: the user writes every entry it reads.  A step that needs two
// buffers at once takes one from each slot (0 and 1); a buffer wanted while
// its slot is in use is a private allocation.
#include <complex>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "instruments/kept_storage.hpp"

namespace corvane {

class WorkBuffer {
public:
    static constexpr int64_t KEEP_LIMIT = kept::TRANSFORM_BUFFER_ENTRIES;
    static constexpr int SLOTS = kept::TRANSFORM_BUFFERS;

    explicit WorkBuffer(int64_t n, int slot = 0) : taken_(checked_slot(n, slot)) {
        std::vector<std::complex<double>>& v = taken_.get();
        if (static_cast<int64_t>(v.size()) < n) {
            v.clear();
            v.shrink_to_fit();
            v.resize(static_cast<std::size_t>(n));
        }
        data_ = v.data();
    }
    WorkBuffer(const WorkBuffer&) = delete;
    WorkBuffer& operator=(const WorkBuffer&) = delete;

    std::complex<double>* data() { return data_; }
    std::complex<double>& operator[](int64_t i) { return data_[i]; }

private:
    // The slot of buffer `slot`, once the length is known to be possible: the
    // refusal of an impossible length is the one a vector of that length gives.
    static kept::Slot checked_slot(int64_t n, int slot) {
        if (static_cast<std::size_t>(n) > std::vector<std::complex<double>>().max_size())
            throw std::length_error("cannot create std::vector larger than max_size()");
        return kept::transform_slot(slot);
    }

    kept::Taken<std::complex<double>> taken_;
    std::complex<double>* data_ = nullptr;
};

}  // namespace corvane
