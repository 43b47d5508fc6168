#pragma once
// ChemCam's rules, in one place: its three detectors (each a Voigt instrument
// of its own width on its own range: voigt_rules.hpp), the part a refusal of
// one detector is placed in, and the rules of the detectors' scales.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include <Eigen/Dense>

#include "ad/scalar.hpp"
#include "atomic_data/refusal.hpp"

namespace corvane {

struct CCDSpec {
    double min_wavelength;   // nm, inclusive
    double max_wavelength;   // nm, inclusive
    double fwhm;             // nm, Gaussian instrument function
    const char* name;        // "UV", "VIO", "VISNIR"
    const char* scale_name;  // its scale's: "" for UV (1), "scale_vio", "scale_visnir"
};

// UV, VIO, VISNIR in this order; row r uses the scale 1, scale_vio, scale_visnir.
extern const std::array<CCDSpec, 3> CHEMCAM_CCD_TABLE;

// "VIO detector (382.1-469.3 nm)": the part of a ChemCam a refusal of one
// detector's simulation is placed in.
std::string ccd_part(const CCDSpec& ccd);

// f(), a refusal it raises placed in the detector ccd of a ChemCam (both
// roads; atomic_data/refusal.hpp).
template <class F>
decltype(auto) within_detector(const CCDSpec& ccd, F&& f) {
    return within("ChemCam", ccd_part(ccd), std::forward<F>(f));
}

// Throws std::invalid_argument naming the scale unless scale_vio and
// scale_visnir are finite (both roads, before any work).
void check_chemcam_scales(double scale_vio, double scale_visnir);

// ChemCam's scales by detector row: (1, scale_vio, scale_visnir).
using DetectorScales = std::array<double, 3>;

// A refusal of a detector's samples times its scale that left double
// precision (the spectrum's or a derivative's plane): what it is, and for
// each detector the greatest magnitude of its scale, printed, that keeps every
// product of its samples finite (infinite where no product of it is refused).
// Its text says what to do on the roads that form nothing past the products
// (calculate_spectrum): " (this call runs with scale_vio at most <most>)";
// every other road finds its own (scales_that_run).
class ScaledSampleRefusal : public Refused<std::range_error> {
public:
    ScaledSampleRefusal(std::string sample, const DetectorScales& given, const DetectorScales& most);
    std::string sample;    // "the VIO detector's spectrum, ... is inf: beyond double precision"
    DetectorScales given;  // the scales the call was made with
    DetectorScales most;   // by detector
};

// The greatest magnitude of a scale, printed, with which a value of magnitude
// `largest` (finite) times it stays finite.
double scale_keeping_finite(double largest);

// "the VIO detector's spectrum, 4399446797282 at wavelength 390 nm (index 0),
// times scale_vio (1e+300) is inf: beyond double precision" ("a derivative of
// the ..." for a plane after the spectrum's).
std::string scaled_sample_words(std::size_t row, double scale, int plane, double unscaled, double scaled,
                                double wavelength, std::int64_t index);

// The samples y[0 .. n) of detector `row`, each unscaled(i) times its finite
// scale, at output indices first, first + 1, ...: refused where a plane of one
// is not finite while that plane of its unscaled sample is (R: double or a
// dual number; both roads), naming the first, with the greatest magnitude of
// the scale that keeps every plane of every sample finite (ScaledSampleRefusal).
template <class R, class Unscaled>
void check_scaled_samples(std::size_t row, const DetectorScales& given, const R* y, std::int64_t n, Unscaled&& unscaled,
                          const double* wavelengths, std::int64_t first) {
    for (std::int64_t i = 0; i < n; ++i)
        for (int p = 0; p < plane_count<R>(); ++p) {
            if (std::isfinite(get_plane(y[i], p))) continue;
            const R u = unscaled(i);
            if (!std::isfinite(get_plane(u, p))) continue;
            double largest = 0.0;
            for (std::int64_t j = 0; j < n; ++j) {
                const R uj = unscaled(j);
                for (int q = 0; q < plane_count<R>(); ++q)
                    if (std::isfinite(get_plane(uj, q))) largest = std::max(largest, std::fabs(get_plane(uj, q)));
            }
            DetectorScales most{HUGE_VAL, HUGE_VAL, HUGE_VAL};
            most[row] = scale_keeping_finite(largest);
            throw ScaledSampleRefusal(
                scaled_sample_words(row, given[row], p, get_plane(u, p), get_plane(y[i], p), wavelengths[i], first + i),
                given, most);
        }
}

// Runs the call with these scales: a null pointer where it runs, its refusal
// where it is refused.
using ScaleAttempt = std::function<std::exception_ptr(const DetectorScales&)>;

// Where a call with these scales was refused (`refused`) and a scale of
// magnitude above 1 is its cause, the scales with which it runs: each of them
// the greatest magnitude, printed, with which it runs, found by running it
// (attempt: the check that refused), the detectors in order, a later one
// that passes 1 held at magnitude 1 while an earlier one is sought.  A
// refusal of the products gives its magnitude first (ScaledSampleRefusal).
// False where the call is refused with every scale of magnitude 1 or less
// too: the scales are not the cause.
bool scales_that_run(const DetectorScales& given, std::exception_ptr refused, const ScaleAttempt& attempt,
                     DetectorScales& found);

// The words of the scales found: " (this call runs with scale_vio at most X
// and scale_visnir at most Y)" ("at least -X" for a negative scale), each
// scale that changed.
std::string scale_remedy_words(const DetectorScales& given, const DetectorScales& found);

// The words of a refusal that the scales cause beyond the products (a loss, a
// gradient, a product of the reverse pass): "; scale_vio (1e+293) takes a
// value on the way beyond double precision" and the remedy.
std::string scale_cause_words(const DetectorScales& given, const DetectorScales& found);

// First and last index j with min <= wavelengths[j] <= max (a full scan), or
// (-1, -1) when no wavelength lies in the range.
std::pair<Eigen::Index, Eigen::Index> ccd_index_range(const Eigen::VectorXd& wavelengths, const CCDSpec& ccd);

}  // namespace corvane
