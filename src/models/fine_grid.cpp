// The model's fine grid: its points, and what its size guard says to do.
#include "models/fine_grid.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "atomic_data/number_text.hpp"
#include "models/grid_checks.hpp"
#include "models/remedies.hpp"

namespace corvane {

double grid_points(double span, double step) {
    const double intervals = std::ceil(span / step);
    return step != 0.0 && intervals >= 1.0 ? intervals + 1.0 : 2.0;
}

double points_needed(double w0, double span, double step, double extent) {
    const double h = (w0 + step) - w0;
    return grid_points(span, step) + 2.0 * kernel_half_points(extent, h);
}

bool FineGridNeeds::fits(double w0, double span, double step, double room) const {
    return Size{"", points_needed(w0, span, step, kernel_extent())}.fits(room);
}

bool FineGridNeeds::wider(double, double, std::string&, double&) const { return false; }

std::string fine_grid_remedy(const FineGridParts& p, double w0, double span, const FineGridNeeds& needs) {
    const auto fits = [&](double over, double step) { return needs.fits(w0, over, step, REMEDY_SLACK); };
    const double limit = REMEDY_POINTS;
    const double extent = needs.kernel_extent();
    const double step = p.step();
    // The span a call may have at this step, from its first wavelength, beside
    // the kernel (none where the kernel alone leaves no room).
    const double half = kernel_half_points(extent, (w0 + step) - w0);
    const double room = limit - 2.0 - 2.0 * half;
    const auto call_fits = [&](double r) { return fits(r, step); };
    const double reach = room >= 1.0 ? greatest_printed(largest_where(room * step, call_fits), call_fits) : 0.0;
    // The least step that fits the whole range with this kernel.
    double need = least_where((span + 2.0 * extent) / (limit - 4.0), [&](double s) { return fits(span, s); });
    const std::string none =
        "; no call fits at this step, which the instrument's fixed width holds down: its kernel alone passes the "
        "limit";
    std::vector<std::string> raise;
    if (p.bound < need) {
        // The instrument's own bound holds the step down: a wider instrument,
        // and the other parts at least its bound; none where its width is fixed.
        std::string width;
        if (!needs.wider(w0, span, width, need)) return size_remedy(reach, "", p.first, raise, none);
        raise.push_back(width);
    }
    add_step_remedies(p, w0, need, raise);
    return size_remedy(reach, "", p.first, raise, none);
}

namespace {

// Where the step min(first, fwhm / samples) of the model comes from.
std::string model_step_origin(double first, double fwhm, double samples) {
    const double q = fwhm / samples;
    const std::string spacing = "the first spacing of the requested wavelengths";
    const std::string by_lines =
        "the narrowest line FWHM " + short_number(fwhm) + " nm / fine_samples_per_fwhm " + number_text(samples);
    if (first < q) {
        const std::string lines = fwhm == NO_LINE_FWHM ? "no line in the range asks for a finer step"
                                                       : by_lines + " is " + short_number(q) + " nm";
        return short_number(first) + " nm, " + spacing + " (" + lines + ")";
    }
    return short_number(q) + " nm = " + by_lines + " (" + spacing + " is " + short_number(first) + " nm)";
}

}  // namespace

std::string step_origin(const FineGridParts& p, const FineGridNeeds& needs) {
    const std::string model = model_step_origin(p.first, p.fwhm, p.samples);
    if (!(p.bound < p.model_step())) return model;
    return short_number(p.bound) + " nm, " + needs.step_bound_words() + " (the model's own step is " + model + ")";
}

}  // namespace corvane
