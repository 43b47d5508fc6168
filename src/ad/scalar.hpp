#pragma once
// Scalar access shared by the flat pipeline's templated steps.
//
// A pipeline scalar is `double` (the primal) or a forward-mode dual number
// made of planes: plane 0 is the value, planes 1.. are the tangents.
// Decisions (comparisons, clamps, maxima, indices) look at plane 0 only.  The
// linear steps that run in `double` (the FFT convolutions) are applied plane
// by plane through these accessors.
#include <cstddef>

#include "ad/dual.hpp"

namespace corvane {

using ad::value;

template <class S>
constexpr int plane_count() {
    return 1 + static_cast<int>(ad::scalar_traits<S>::n_tangents);
}

inline double get_plane(double s, int) { return s; }
inline void set_plane(double& s, int, double v) { s = v; }

template <std::size_t N>
inline double get_plane(const ad::Dual<N>& s, int p) {
    return p == 0 ? s.v : s.d[static_cast<std::size_t>(p - 1)];
}
template <std::size_t N>
inline void set_plane(ad::Dual<N>& s, int p, double v) {
    if (p == 0)
        s.v = v;
    else
        s.d[static_cast<std::size_t>(p - 1)] = v;
}

// |v| with derivative 0 at 0 (a NaN stays NaN).
template <class S>
inline S abs_value(const S& v) {
    const double x = value(v);
    if (x < 0.0) return -v;
    if (x == 0.0) return S(0.0);
    return v;
}

}  // namespace corvane
