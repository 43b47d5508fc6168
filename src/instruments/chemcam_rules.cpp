// ChemCam's detectors and the rules of their scales.
#include "instruments/chemcam_rules.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "atomic_data/number_text.hpp"
#include "atomic_data/refusal.hpp"
#include "models/remedies.hpp"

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

namespace {

// The scales of `given` lowered to the magnitudes `most` where they pass them.
DetectorScales within(const DetectorScales& given, const DetectorScales& most) {
    DetectorScales found = given;
    for (std::size_t r = 1; r < found.size(); ++r)
        if (most[r] < std::fabs(found[r])) found[r] = std::copysign(most[r], found[r]);
    return found;
}

// Whether `refused` is a refusal of the products, and their magnitudes.
bool products_refused(const std::exception_ptr& refused, DetectorScales& most) {
    try {
        std::rethrow_exception(refused);
    } catch (const ScaledSampleRefusal& products) {
        most = products.most;
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

ScaledSampleRefusal::ScaledSampleRefusal(std::string sample_words, const DetectorScales& given_scales,
                                         const DetectorScales& most_scales)
    : Refused<std::range_error>(sample_words + scale_remedy_words(given_scales, within(given_scales, most_scales))),
      sample(std::move(sample_words)),
      given(given_scales),
      most(most_scales) {}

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

bool scales_that_run(const DetectorScales& given, std::exception_ptr refused, const ScaleAttempt& attempt,
                     DetectorScales& found) {
    // Each set of scales is run once.
    std::map<DetectorScales, std::exception_ptr> tried{{given, refused}};
    const auto refusal_of = [&](const DetectorScales& scales) {
        const auto known = tried.find(scales);
        return known != tried.end() ? known->second : tried[scales] = attempt(scales);
    };
    const auto runs = [&](const DetectorScales& scales) { return !refusal_of(scales); };
    // The products' own magnitudes, while the products are refused.
    DetectorScales trial = given, most;
    while (refused && products_refused(refused, most) && within(trial, most) != trial) {
        trial = within(trial, most);
        refused = refusal_of(trial);
    }
    // Then each scale past magnitude 1, from 1 (where the call must run) up.
    DetectorScales unit = trial;
    for (double& scale : unit)
        if (std::fabs(scale) > 1.0) scale = std::copysign(1.0, scale);
    if (refused && !runs(unit)) return false;
    for (std::size_t r = 1; r < trial.size() && refused; ++r) {
        if (!(std::fabs(trial[r]) > 1.0)) continue;
        DetectorScales context = trial;
        for (std::size_t later = r + 1; later < trial.size(); ++later) context[later] = unit[later];
        if (runs(context)) continue;
        const auto at = [&](double magnitude) {
            DetectorScales scales = context;
            scales[r] = std::copysign(magnitude, trial[r]);
            return scales;
        };
        trial[r] = std::copysign(
            greatest_printed_between(1.0, std::fabs(trial[r]), [&](double m) { return runs(at(m)); }), trial[r]);
        refused = refusal_of(trial);
    }
    if (refused) return false;
    found = trial;
    return true;
}

std::string scale_remedy_words(const DetectorScales& given, const DetectorScales& found) {
    std::string words;
    for (std::size_t r = 1; r < found.size(); ++r) {
        if (found[r] == given[r]) continue;
        words += std::string(words.empty() ? " (this call runs with " : " and ") + CHEMCAM_CCD_TABLE[r].scale_name +
                 (found[r] > 0.0 ? " at most " : " at least ") + short_number(found[r]);
    }
    return words.empty() ? words : words + ")";
}

std::string scale_cause_words(const DetectorScales& given, const DetectorScales& found) {
    std::string names;
    int count = 0;
    for (std::size_t r = 1; r < found.size(); ++r) {
        if (found[r] == given[r]) continue;
        names += std::string(count++ == 0 ? "" : " and ") + CHEMCAM_CCD_TABLE[r].scale_name + " (" +
                 number_text(given[r]) + ")";
    }
    return "; " + names + (count == 1 ? " takes" : " take") + " a value on the way beyond double precision" +
           scale_remedy_words(given, found);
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
