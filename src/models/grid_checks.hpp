#pragma once
// The grid checks: every refusal of a wavelength grid, and of a grid, kernel
// or transform too large to allocate, on both roads (the models, the
// instruments and the constant-data block call these).  The texts name no
// function (atomic_data/refusal.hpp).
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Dense>

namespace corvane {

// Largest grid a computation allocates: 2^24 points (128 MiB of doubles); a
// fine grid, instrument kernel or transform above it is refused beforehand.
constexpr std::int64_t MAX_GRID_POINTS = std::int64_t(1) << 24;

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

// Throws std::length_error "<what> would hold <points> points, more than the
// limit of 16777216 (2^24)<why>" when points (a count held as double) is not
// finite or above MAX_GRID_POINTS, before anything is allocated (the count
// as count_text writes it).  why says what produced the count, and what to do.
void check_point_count(double points, const char* what, const std::string& why = "");

// What a size guard's refusal says to do: "; at this step a call can span at
// most <reach> nm<from>: split the range", where that helps (no other remedy
// is given, or a call of the first two wavelengths, first_spacing nm apart,
// still fits in reach), then the other remedies (raise), joined by " and ",
// after ", or use " (or "; use " alone).  reach is rounded down.
std::string size_remedy(double reach, const std::string& from, double first_spacing,
                        const std::vector<std::string>& raise);

}  // namespace corvane
