#pragma once
// The grid checks: every refusal of a wavelength grid, and the size guard of
// a grid, kernel, transform or quadrature too large to form, on both roads
// (the models, the instruments and the constant-data block call these).  The
// texts name no function (atomic_data/refusal.hpp).
#include <cstdint>
#include <functional>
#include <string>

#include <Eigen/Dense>

namespace corvane {

// Largest grid a computation allocates: 2^24 points (128 MiB of doubles); a
// fine grid, instrument kernel or transform above it is refused beforehand.
constexpr std::int64_t MAX_GRID_POINTS = std::int64_t(1) << 24;

// Points a remedy keeps free below a limit: a span followed as printed may
// end half a spacing of the doubles beyond it (one interval more).
constexpr double REMEDY_SLACK = 2.0;
// The points a call that follows a remedy may hold at most.
constexpr double REMEDY_POINTS = static_cast<double>(MAX_GRID_POINTS) - REMEDY_SLACK;

// Throws std::invalid_argument unless every wavelength is finite and > 0 (nm)
// and the wavelengths are strictly ascending.  Any count passes, 0 and 1
// included.
void check_wavelength_values(const Eigen::VectorXd& wavelengths);

// check_wavelength_values of a grid that must hold at least two wavelengths
// (an instrument's output grid, the block's), std::invalid_argument "the
// wavelength grid needs at least two points, got <n>" first.
void check_wavelength_grid(const Eigen::VectorXd& wavelengths);

// The fine-grid functions' own count: std::invalid_argument "at least two
// wavelengths are required, got <n>" for fewer than two.
void require_two_wavelengths(const Eigen::VectorXd& wavelengths);

// One size a computation would form, counted before it is formed: what it is,
// how many points (or products) it holds, and its limit.  A count is held as
// a double: it may pass every integer type, or be NaN or infinite.
struct Size {
    const char* what;                                     // "the fine grid", "the FFT buffer", ...
    double count;                                         // points, or products
    double limit = static_cast<double>(MAX_GRID_POINTS);  // a power of two
    const char* forms = "would hold";                     // "would form": the quadrature's
    const char* units = "points";                         // "products": the quadrature's
    bool whole = false;                                   // the count written whole at any size (count_text otherwise)
    // Whether the count keeps `room` below the limit (room 0: the guard's
    // test; REMEDY_SLACK: a remedy's).  NaN fails.
    bool fits(double room = 0.0) const { return count <= limit - room; }
};

// Throws std::length_error "<what> would hold <count> points, more than the
// limit of 16777216 (2^24)<why()>" ("would form <count> products" for the
// quadrature's) unless size.fits(); why says what produced the count and what
// to do, and is formed only then.
void check_size(const Size& size, const std::function<std::string()>& why = {});

}  // namespace corvane
