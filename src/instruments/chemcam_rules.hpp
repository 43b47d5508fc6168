#pragma once
// ChemCam's rules, in one place: its three detectors (each a Voigt instrument
// of its own width on its own range: voigt_rules.hpp), the part a refusal of
// one detector is placed in, and the rules of the detectors' scales.
#include <array>
#include <cmath>
#include <cstdint>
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

// Throws std::range_error: plane `plane` of the detector's sample `unscaled`
// (finite; plane 0 the spectrum, the others its derivatives) at output index
// `index` times its finite scale is `scaled`, not finite: the scale takes it
// beyond double precision.
[[noreturn]] void refuse_scaled_sample(const CCDSpec& ccd, double scale, int plane, double unscaled, double scaled,
                                       double wavelength, std::int64_t index);

// A detector's sample times its scale (scaled = unscaled * scale, the scale
// finite): refused (refuse_scaled_sample) where a plane of it is not finite
// while that plane of the unscaled sample is (R: double or a dual number;
// both roads).
template <class R>
void check_scaled_sample(const CCDSpec& ccd, const R& scale, const R& unscaled, const R& scaled, double wavelength,
                         std::int64_t index) {
    for (int p = 0; p < plane_count<R>(); ++p)
        if (!std::isfinite(get_plane(scaled, p)) && std::isfinite(get_plane(unscaled, p)))
            refuse_scaled_sample(ccd, value(scale), p, get_plane(unscaled, p), get_plane(scaled, p), wavelength, index);
}

// First and last index j with min <= wavelengths[j] <= max (a full scan), or
// (-1, -1) when no wavelength lies in the range.
std::pair<Eigen::Index, Eigen::Index> ccd_index_range(const Eigen::VectorXd& wavelengths, const CCDSpec& ccd);

}  // namespace corvane
