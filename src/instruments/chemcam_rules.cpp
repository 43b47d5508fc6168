// ChemCam's detectors and the rules of their scales.
#include "instruments/chemcam_rules.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "atomic_data/number_text.hpp"
#include "atomic_data/refusal.hpp"
#include "models/remedies.hpp"

namespace corvane {

// Rows are in the order UV, VIO, VISNIR, with disjoint wavelength ranges, so an output sample
// falls in at most one detector. UV's scale_name is empty because its scale is fixed at 1.
const std::array<CCDSpec, 3> CHEMCAM_CCD_TABLE = {{
    {240.1, 342.2, 0.15, "UV", ""},
    {382.1, 469.3, 0.20, "VIO", "scale_vio"},
    {474.0, 906.5, 0.61, "VISNIR", "scale_visnir"},
}};

std::string ccd_part(const CCDSpec& ccd) {
    return std::string(ccd.name) + " detector (" + number_text(ccd.min_wavelength) + "-" +
           number_text(ccd.max_wavelength) + " nm)";
}

// Both scales are checked in order, so when both are NaN or infinite the message names scale_vio.
void check_chemcam_scales(double scale_vio, double scale_visnir) {
    for (const auto& [name, scale] :
         {std::pair<const char*, double>{"scale_vio", scale_vio}, {"scale_visnir", scale_visnir}})
        if (!std::isfinite(scale))
            throw Refused<std::invalid_argument>(std::string(name) + " must be finite, got " + number_text(scale));
}

namespace {

// " (this call runs with scale_vio at most 5.67e+293)" ("at least -X" for a
// negative scale).
std::string bound_words(std::size_t row, double scale, double most) {
    // The sign of the scale picks the wording, and copysign gives the printed bound that sign. For
    // example, scale_vio = -1e300 with most 5e293 reads "at least -5e+293".
    return std::string(" (this call runs with ") + CHEMCAM_CCD_TABLE[row].scale_name +
           (scale > 0.0 ? " at most " : " at least ") + short_number(std::copysign(most, scale)) + ")";
}

}  // namespace

// The base is built before the members, so sample_words is still whole when it is joined here and
// only moved afterwards.
ScaledSampleRefusal::ScaledSampleRefusal(std::string sample_words, std::size_t detector, double given, double bound,
                                         std::int64_t first_index, std::vector<double> unscaled_values, bool named)
    : Refused<std::range_error>(sample_words + (named ? bound_words(detector, given, bound) : "")),
      sample(std::move(sample_words)),
      row(detector),
      scale(given),
      most(bound),
      first(first_index),
      unscaled(std::move(unscaled_values)) {}

// The start is max/largest; greatest_printed is given the test that largest times a candidate
// stays finite. For example, largest 1e10 starts near 1.8e298.
double scale_keeping_finite(double largest) {
    return greatest_printed(std::numeric_limits<double>::max() / largest,
                            [&](double m) { return std::isfinite(largest * m); });
}

std::string scaled_sample_words(std::size_t row, double scale, int plane, double unscaled, double scaled,
                                double wavelength, std::int64_t index) {
    const CCDSpec& ccd = CHEMCAM_CCD_TABLE[row];
    return std::string(plane == 0 ? "the " : "a derivative of the ") + ccd.name + " detector's spectrum, " +
           short_number(unscaled) + " at wavelength " + number_text(wavelength) + " nm (index " +
           std::to_string(index) + "), times " + ccd.scale_name + " (" + number_text(scale) + ") is " +
           number_text(scaled) + ": beyond double precision";
}

// A full scan works even when the wavelengths are unsorted, but then indices between first and
// last may lie outside the range. NaN wavelengths fail both comparisons and are never counted.
std::pair<Eigen::Index, Eigen::Index> ccd_index_range(const Eigen::VectorXd& wavelengths, const CCDSpec& ccd) {
    Eigen::Index first = -1, last = -1;
    for (Eigen::Index j = 0; j < wavelengths.size(); ++j) {
        if (ccd.min_wavelength <= wavelengths[j] && wavelengths[j] <= ccd.max_wavelength) {
            if (first < 0) first = j;
            last = j;
        }
    }
    return {first, last};
}

}  // namespace corvane
