#pragma once
// ChemCam's rules, in one place: its three detectors (each a Voigt instrument
// of its own width on its own range: voigt_rules.hpp), the part a refusal of
// one detector is placed in, and the rules of the detectors' scales.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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
// precision (the spectrum's or a derivative's plane), both roads: what it is,
// the detector and its scale, the greatest magnitude of that scale, printed,
// that keeps every plane of every sample of the detector finite (`most`), and
// the samples before the scale.  The call stops there.  Where no later
// detector holds samples, every other value of the spectrum is known and the
// call's spectrum with the scale at its bound is kept (at_most); a road names
// the scale as the one the call runs with only where its own checks pass that
// spectrum (refuse).  Its text names none: " (this call runs with scale_vio
// at most <most>)" follows where a road vouches for it.
class ScaledSampleRefusal : public Refused<std::range_error> {
public:
    ScaledSampleRefusal(std::string sample, std::size_t row, double scale, double most, std::int64_t first,
                        std::vector<double> unscaled, bool named = false);
    std::string sample;            // "the VIO detector's spectrum, ... is inf: beyond double precision"
    std::size_t row;               // the detector
    double scale;                  // as given
    double most;                   // the magnitude of the scale at its bound
    std::int64_t first;            // the detector's first output index
    std::vector<double> unscaled;  // its samples before the scale (values)
    std::vector<double> at_most;   // the call's spectrum with the scale at its bound, or empty

    // Keeps y[0 .. n) (values), the detector's samples at the bound, as at_most.
    template <class R>
    void keep_spectrum(const R* y, std::int64_t n) {
        at_most.resize(static_cast<std::size_t>(n));
        for (std::int64_t i = 0; i < n; ++i) at_most[static_cast<std::size_t>(i)] = value(y[i]);
        const double bound = std::copysign(most, scale);
        for (std::size_t k = 0; k < unscaled.size(); ++k)
            at_most[static_cast<std::size_t>(first) + k] = unscaled[k] * bound;
    }

    // Throws this refusal, naming the bound as the scale the call runs with
    // where at_most is kept and runs(at_most) holds (a refusal counts as not).
    template <class Runs>
    [[noreturn]] void refuse(Runs&& runs) const {
        bool named = false;
        try {
            named = !at_most.empty() && runs(at_most);
        } catch (const Refusal&) {
        }
        ScaledSampleRefusal again(sample, row, scale, most, first, unscaled, named);
        again.at_most = at_most;
        throw again;
    }
};

// run(), a refusal of a detector's products thrown again naming the scale's
// bound where runs(the spectrum at it) holds (ScaledSampleRefusal::refuse).
template <class Run, class Runs>
decltype(auto) naming_the_scale(Run&& run, Runs&& runs) {
    try {
        return run();
    } catch (const ScaledSampleRefusal& refused) {
        refused.refuse(runs);
    }
}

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
void check_scaled_samples(std::size_t row, double scale, const R* y, std::int64_t n, Unscaled&& unscaled,
                          const double* wavelengths, std::int64_t first) {
    for (std::int64_t i = 0; i < n; ++i)
        for (int p = 0; p < plane_count<R>(); ++p) {
            if (std::isfinite(get_plane(y[i], p))) continue;
            const R u = unscaled(i);
            if (!std::isfinite(get_plane(u, p))) continue;
            double largest = 0.0;
            std::vector<double> values(static_cast<std::size_t>(n));
            for (std::int64_t j = 0; j < n; ++j) {
                const R uj = unscaled(j);
                values[static_cast<std::size_t>(j)] = value(uj);
                for (int q = 0; q < plane_count<R>(); ++q)
                    if (std::isfinite(get_plane(uj, q))) largest = std::max(largest, std::fabs(get_plane(uj, q)));
            }
            throw ScaledSampleRefusal(
                scaled_sample_words(row, scale, p, get_plane(u, p), get_plane(y[i], p), wavelengths[i], first + i), row,
                scale, scale_keeping_finite(largest), first, std::move(values));
        }
}

// First and last index j with min <= wavelengths[j] <= max (a full scan), or
// (-1, -1) when no wavelength lies in the range.
std::pair<Eigen::Index, Eigen::Index> ccd_index_range(const Eigen::VectorXd& wavelengths, const CCDSpec& ccd);

}  // namespace corvane
