#pragma once
// The storage of a large vector that the process keeps from one use to the
// next: the dual irradiance of a Jacobian pass (a value and its tangents at
// every point of the fine grid: some 100 MB on a million points), which a
// fresh allocation would have the system map and clear page by page at every
// call.  It is the dual-irradiance slot of kept_storage.hpp (one vector of one
// element type for the process, at most KEEP_BYTES, one user at a time; a
// second user at once gets a vector of its own).  The vector is empty on
// acquisition (the user sizes and assigns it).  Results do not depend on it:
// only where the storage comes from.
#include <cstddef>
#include <vector>

#include "instruments/kept_storage.hpp"

namespace corvane {

template <class T>
class KeptVector {
public:
    static constexpr std::size_t KEEP_BYTES = kept::DUAL_IRRADIANCE_BYTES;

    KeptVector() : taken_(kept::Slot::dual_irradiance) { taken_.get().clear(); }
    KeptVector(const KeptVector&) = delete;
    KeptVector& operator=(const KeptVector&) = delete;

    std::vector<T>& get() { return taken_.get(); }

private:
    kept::Taken<T> taken_;
};

}  // namespace corvane
