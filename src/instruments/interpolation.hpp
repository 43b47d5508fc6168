#pragma once
// Linear interpolation of a convolved grid onto the requested wavelengths: the
// one rule of every instrument that convolves on a uniform grid (Generic, each
// ChemCam detector), on both roads and in every derivative.
#include <algorithm>
#include <cstdint>

namespace corvane {

// One output sample: (1 - phi) c[k] + phi c[k + 1].
struct InterpolationPoint {
    int64_t k = 0;
    double phi = 0.0;
};

// Position of x on the uniform grid x0 + k step of m >= 2 points: k = trunc(t)
// with t = (x - x0) / step, clamped to 0 .. m - 2, and the weight phi = t - k
// unclamped (extrapolates from the end intervals).  The clamp is taken in
// floating point, so no out-of-range value (nor NaN) becomes an integer.
inline InterpolationPoint uniform_grid_position(double x, double x0, double step, int64_t m) {
    const double t = (x - x0) / step;
    InterpolationPoint p;
    if (!(t > 0.0))
        p.k = 0;
    else if (t >= static_cast<double>(m - 1))
        p.k = m - 2;
    else
        p.k = std::min<int64_t>(static_cast<int64_t>(t), m - 2);
    p.phi = t - static_cast<double>(p.k);
    return p;
}

}  // namespace corvane
