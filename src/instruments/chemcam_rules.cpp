// ChemCam's detectors and the rules of their scales.
#include "instruments/chemcam_rules.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "atomic_data/number_text.hpp"
#include "atomic_data/refusal.hpp"

namespace corvane {

const std::array<CCDSpec, 3> CHEMCAM_CCD_TABLE = {{
    {240.1, 342.2, 0.15, "UV", ""},
    {382.1, 469.3, 0.20, "VIO", "scale_vio"},
    {474.0, 906.5, 0.61, "VISNIR", "scale_visnir"},
}};

std::string ccd_part(const CCDSpec& ccd) {
    return std::string(ccd.name) + " detector (" + number_text(ccd.min_wavelength) + "-" +
           number_text(ccd.max_wavelength) + " nm)";
}

void check_chemcam_scales(double scale_vio, double scale_visnir) {
    for (const auto& [name, scale] :
         {std::pair<const char*, double>{"scale_vio", scale_vio}, {"scale_visnir", scale_visnir}})
        if (!std::isfinite(scale))
            throw Refused<std::invalid_argument>(std::string(name) + " must be finite, got " + number_text(scale));
}

void refuse_scaled_sample(const CCDSpec& ccd, double scale, int plane, double unscaled, double scaled,
                          double wavelength, std::int64_t index) {
    throw Refused<std::range_error>(
        std::string(plane == 0 ? "the " : "a derivative of the ") + ccd.name + " detector's spectrum, " +
        short_number(unscaled) + " at wavelength " + number_text(wavelength) + " nm (index " + std::to_string(index) +
        "), times " + ccd.scale_name + " (" + number_text(scale) + ") is " + number_text(scaled) +
        ": beyond double precision (" + ccd.scale_name + " at most " +
        short_number(std::numeric_limits<double>::max() / std::fabs(unscaled), Rounding::down) +
        " keeps it finite there)");
}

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
