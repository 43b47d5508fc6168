#pragma once
// Which lines a computation takes: those whose tabulated (unshifted)
// wavelength lies in [first, last] (nm, both ends inclusive).  On the
// requested wavelengths that is the range of their two ends.  An instrument
// that evaluates the plasma on a grid of its own (a fine grid, which runs on
// past the last requested wavelength; a transformed grid, whose ends may round
// past the requested ones) passes the requested range beside that grid, so a
// line outside the requested wavelengths contributes nothing, not even its wings.
#include <cstdint>
#include <limits>

namespace corvane::physics {

struct LineRange {
    double first = 0.0;  // nm
    double last = 0.0;   // nm

    // The range of an ascending grid's own ends; no line for an empty grid.
    static LineRange of_grid(const double* wavelengths, std::int64_t n) {
        if (n <= 0) return LineRange{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
        return LineRange{wavelengths[0], wavelengths[n - 1]};
    }
};

}  // namespace corvane::physics
