// The scratch slots of the process (kept_storage.hpp): what each keeps and
// whether a user has it, under one lock.
#include "instruments/kept_storage.hpp"

#include <mutex>

namespace corvane::kept {
namespace {

struct SlotState {
    std::unique_ptr<detail::Held> held;
    bool in_use = false;
};

struct Slots {
    std::mutex mutex;
    SlotState state[SLOT_COUNT];
};

Slots& slots() {
    static Slots s;
    return s;
}

}  // namespace

namespace detail {

bool take(Slot slot, std::unique_ptr<Held>& held) {
    Slots& s = slots();
    std::lock_guard<std::mutex> lock(s.mutex);
    SlotState& st = s.state[static_cast<int>(slot)];
    if (st.in_use) return false;
    st.in_use = true;
    held = std::move(st.held);
    return true;
}

void give_back(Slot slot, std::unique_ptr<Held> held) noexcept {
    if (held && held->bytes() > slot_limit(slot)) held.reset();  // freed outside the lock
    Slots& s = slots();
    std::lock_guard<std::mutex> lock(s.mutex);
    SlotState& st = s.state[static_cast<int>(slot)];
    st.held = std::move(held);
    st.in_use = false;
}

}  // namespace detail

std::size_t scratch_bytes_kept() {
    Slots& s = slots();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::size_t total = 0;
    for (const SlotState& st : s.state)
        if (st.held) total += st.held->bytes();
    return total;
}

}  // namespace corvane::kept
