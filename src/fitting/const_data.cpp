// Building the constant-data block and the parameter vector of an experiment.
#include "fitting/const_data.hpp"

#include <algorithm>
#include <stdexcept>

#include "atomic_data/settings.hpp"
#include "fitting/pipeline/fft_inplace.hpp"
#include "instruments/instruments.hpp"
#include "models/models.hpp"

namespace corvane {
namespace {

// Caller name handed to the checks and helpers, so their errors name build_const_data.
constexpr const char* WHO = "build_const_data";

// Derived kinds are tested before the LTEModel fallback, because LTETimeIntegrated and LTETwoTime
// are also passed as LTEModel and would otherwise be caught by a plain LTEModel test; anything not
// matched here is coded LTEModel.
ModelKind model_kind_of(const PlasmaModel& model) {
    if (dynamic_cast<const LTELayers*>(&model)) return ModelKind::LTELayers;
    if (dynamic_cast<const LTESharedLayers*>(&model)) return ModelKind::LTESharedLayers;
    if (dynamic_cast<const LTETimeIntegrated*>(&model)) return ModelKind::LTETimeIntegrated;
    if (dynamic_cast<const LTETwoTime*>(&model)) return ModelKind::LTETwoTime;
    return ModelKind::LTEModel;
}

// Anything not matched is coded GenericSpectrometer; build_const_data then casts the reference to
// GenericSpectrometer, which throws std::bad_cast if the instrument is not one.
InstrumentKind instrument_kind_of(const Instrument& instrument) {
    if (dynamic_cast<const SlopingSpectrometer*>(&instrument)) return InstrumentKind::SlopingSpectrometer;
    if (dynamic_cast<const ChemCam*>(&instrument)) return InstrumentKind::ChemCam;
    if (dynamic_cast<const Aryelle*>(&instrument)) return InstrumentKind::Aryelle;
    return InstrumentKind::GenericSpectrometer;
}

// Copies an Eigen vector into a std::vector of the same length.
std::vector<double> to_std(const Eigen::VectorXd& v) { return std::vector<double>(v.data(), v.data() + v.size()); }

// The Map views the std::vector's storage, and the returned VectorXd is a copy of it.
Eigen::VectorXd to_eigen(const std::vector<double>& v) {
    return Eigen::Map<const Eigen::VectorXd>(v.data(), static_cast<Eigen::Index>(v.size()));
}

// The model's fine grid over `grid` (at least two wavelengths), its size and step.
void fine_grid_of(const PlasmaModel& model, const Eigen::VectorXd& grid, std::vector<double>& fine, int64_t& n_fine,
                  double& step, const std::string& who = "") {
    // The overload that takes a caller name is used only when one is given, so errors from a
    // ChemCam detector name that detector.
    fine = to_std(who.empty() ? model.build_fine_wavelength_grid(grid) : model.build_fine_wavelength_grid(grid, who));
    n_fine = static_cast<int64_t>(fine.size());
    // Two points are needed because the step is read as the difference of the first two fine
    // wavelengths.
    if (n_fine < 2) throw std::logic_error("build_const_data: a fine grid needs at least two points");
    step = fine[1] - fine[0];
}

// The sloping grid replaces the fine grid from step 10: fine_wavelengths, n_fine and fine_step are
// overwritten, and the transformed grid has n_out points (sloping_n = n_fine = n_out).
void fill_sloping(EnzymeConstData& cd, const SlopingSpectrometer& sloping) {
    const SlopingGrid g =
        build_sloping_grid(to_eigen(cd.out_wavelengths), sloping.fwhm_slope, sloping.fwhm_intercept, WHO);
    cd.sloping_sigma_slope = g.a;
    cd.sloping_sigma_intercept = g.b;
    cd.sloping_n = cd.n_out;
    cd.sloping_du = g.du;
    cd.sloping_u = to_std(g.u);
    cd.sloping_wavelengths = to_std(g.wavelengths);
    cd.fine_wavelengths = cd.sloping_wavelengths;
    cd.n_fine = cd.n_out;
    cd.fine_step = cd.fine_wavelengths[1] - cd.fine_wavelengths[0];
    // The transform length is derived from n_out, so one transform covers the whole transformed
    // grid.
    cd.fft_length = transform_length(cd.n_out, WHO);
    const std::vector<double> kernel = sloping_kernel(cd.fft_length, g.du);  // unit sum, peak in the middle
    cd.kernel_spectrum.assign(kernel.begin(), kernel.end());
    // The kernel is kept as its forward transform, built once here rather than on each pipeline
    // call.
    fft_forward(cd.kernel_spectrum.data(), cd.fft_length);
}

// Gives one CCDRange per row of CHEMCAM_CCD_TABLE, in table order, each with its own fine grid and
// Gaussian kernel.
void fill_chemcam(EnzymeConstData& cd, const PlasmaModel& model) {
    const Eigen::VectorXd out = to_eigen(cd.out_wavelengths);
    // Each range starts default-constructed, so a detector skipped below stays empty, with counts
    // 0 and empty vectors.
    cd.ccd_ranges.assign(CHEMCAM_CCD_TABLE.size(), CCDRange{});
    for (std::size_t r = 0; r < CHEMCAM_CCD_TABLE.size(); ++r) {
        const CCDSpec& ccd = CHEMCAM_CCD_TABLE[r];
        const std::string who = ccd_caller(std::string(WHO) + ": ChemCam", ccd);  // names the detector in errors
        CCDRange& range = cd.ccd_ranges[r];
        // With no output wavelengths, every detector is left empty.
        if (cd.n_out < 1) continue;
        const auto [first, last] = ccd_index_range(out, ccd);
        // A negative first index means no output wavelength falls on this detector.
        if (first < 0) continue;
        range.out_offset = first;
        // The range is inclusive: first = 10 and last = 14 give n_out = 5 and out_offset = 10.
        range.n_out = last - first + 1;
        const Eigen::VectorXd sub = out.segment(first, range.n_out);
        range.out_wavelengths = to_std(sub);
        // A detector with one wavelength is simulated on [lambda, lambda + FWHM]
        // and keeps the value at lambda (the first fine point).
        Eigen::VectorXd grid = sub;
        // A one-point grid would give the model no span to build a fine grid on, so it is widened
        // by one FWHM.
        if (range.n_out == 1) {
            grid.resize(2);
            grid << sub[0], sub[0] + ccd.fwhm;
        }
        fine_grid_of(model, grid, range.fine_wavelengths, range.n_fine, range.fine_step, who);
        // A pure Gaussian kernel (gamma 0), with sigma taken from the detector's FWHM.
        build_voigt_kernel_spectrum(range.n_fine, range.kernel_spectrum, range.fft_length,
                                    ccd.fwhm * SIGMA_PER_FWHM, 0.0, cd.accuracy, range.fine_step, who);
    }
}

// Walks the parameter slots in order, calling emit(name, value) for each.
template <class Emit>
void for_each_slot(const Experiment& experiment, const EnzymeConstData& cd, Emit&& emit) {
    // Names are read once in ascending order, so the element slots follow get_model_element_names;
    // element_ratio.at throws std::out_of_range when a block lacks one of those names.
    const std::vector<std::string> names = get_model_element_names(experiment);
    const PlasmaModel& model = *experiment.plasma_model;
    // An LTE block is temperature, electron_density, length and then one ratio per element: with
    // elements {Fe, Si} that gives 5 slots, n + 3 as model_block_length counts.
    auto lte_block = [&](const LTEModel& m, const std::string& prefix) {
        emit(prefix + "temperature", m.temperature);
        emit(prefix + "electron_density", m.electron_density);
        emit(prefix + "length", m.length);
        for (const std::string& s : names) emit(prefix + s, m.element_ratio.at(s));
    };
    // cd must have been built from this same experiment, since the kind codes choose the casts
    // below.
    switch (static_cast<ModelKind>(cd.model_kind)) {
        case ModelKind::LTEModel:
            lte_block(dynamic_cast<const LTEModel&>(model), "");
            break;
        case ModelKind::LTELayers: {
            const auto& layers = dynamic_cast<const LTELayers&>(model).layers;
            // Each layer repeats the full block under its prefix, for example layer_0_temperature
            // and then layer_1_temperature.
            for (std::size_t i = 0; i < layers.size(); ++i)
                lte_block(layers[i], "layer_" + std::to_string(i) + "_");
            break;
        }
        case ModelKind::LTESharedLayers: {
            const auto& m = dynamic_cast<const LTESharedLayers&>(model);
            // Three slots per layer are followed by one shared, unprefixed set of ratios: 3 *
            // n_layers + n.
            for (std::size_t i = 0; i < m.temperatures.size(); ++i) {
                const std::string prefix = "layer_" + std::to_string(i) + "_";
                emit(prefix + "temperature", m.temperatures[i]);
                emit(prefix + "electron_density", m.electron_densities.at(i));
                emit(prefix + "length", m.lengths.at(i));
            }
            for (const std::string& s : names) emit(s, m.element_ratio.at(s));
            break;
        }
        // The 10 slots after the base block make n + 13.
        case ModelKind::LTETimeIntegrated: {
            const auto& m = dynamic_cast<const LTETimeIntegrated&>(model);
            lte_block(m, "");
            emit("start_temperature", m.start_temperature);
            emit("end_temperature", m.end_temperature);
            emit("tau_temperature", m.tau_temperature);
            emit("start_electron_density", m.start_electron_density);
            emit("end_electron_density", m.end_electron_density);
            emit("tau_electron_density", m.tau_electron_density);
            emit("start_length", m.start_length);
            emit("end_length", m.end_length);
            emit("tau_length", m.tau_length);
            emit("integration_time", m.integration_time);
            break;
        }
        // The 7 slots after the base block make n + 10.
        case ModelKind::LTETwoTime: {
            const auto& m = dynamic_cast<const LTETwoTime&>(model);
            lte_block(m, "");
            emit("early_temperature", m.early_temperature);
            emit("early_electron_density", m.early_electron_density);
            emit("early_length", m.early_length);
            emit("late_temperature", m.late_temperature);
            emit("late_electron_density", m.late_electron_density);
            emit("late_length", m.late_length);
            emit("weight_early", m.weight_early);
            break;
        }
    }
    // Extra slots follow the model block in a fixed order: scale_factor, then scale_vio and
    // scale_visnir, matching the count in build_const_data.
    if (cd.free_scale) emit("scale_factor", experiment.scale_factor);
    if (cd.instrument_kind == static_cast<int32_t>(InstrumentKind::ChemCam)) {
        const auto& chemcam = dynamic_cast<const ChemCam&>(*experiment.instrument);
        emit("scale_vio", chemcam.scale_vio);
        emit("scale_visnir", chemcam.scale_visnir);
    }
}

}  // namespace

// std::map iterates its keys in ascending order, which gives the sort. For LTELayers only layer 0
// is read, and .at(0) throws std::out_of_range when there are no layers; any other model that is
// not an LTEModel throws std::bad_cast.
std::vector<std::string> get_model_element_names(const Experiment& experiment) {
    const PlasmaModel& model = *experiment.plasma_model;
    const std::map<std::string, double>* ratios = nullptr;
    if (const auto* layers = dynamic_cast<const LTELayers*>(&model))
        ratios = &layers->layers.at(0).element_ratio;
    else if (const auto* shared = dynamic_cast<const LTESharedLayers*>(&model))
        ratios = &shared->element_ratio;
    else
        ratios = &dynamic_cast<const LTEModel&>(model).element_ratio;
    std::vector<std::string> names;
    names.reserve(ratios->size());
    for (const auto& kv : *ratios) names.push_back(kv.first);
    return names;
}

void build_voigt_kernel_spectrum(int64_t n_fine, std::vector<std::complex<double>>& kernel_spectrum,
                                 int64_t& fft_length, double sigma, double gamma, double accuracy, double step,
                                 const std::string& who) {
    // The kernel's reach comes from its widths and the accuracy setting, and is then turned into a
    // half-width h in fine-grid samples.
    const double extent = compute_kernel_extent(sigma, gamma, accuracy);
    const int64_t h = kernel_half_width(extent, step, who.c_str());
    const std::vector<double> kernel = sample_voigt_kernel(sigma, gamma, step, h);
    // The length asked for is the signal plus h on each side, room for the kernel's reach beyond
    // both ends of the fine grid.
    fft_length = transform_length(n_fine + 2 * h, who.c_str());
    // The kernel is wrapped so its centre sits at index 0, as the kernel_spectrum field expects.
    const Eigen::VectorXcd wrapped = wrap_kernel(kernel, h, fft_length);
    kernel_spectrum.assign(wrapped.data(), wrapped.data() + wrapped.size());
    fft_forward(kernel_spectrum.data(), fft_length);
}

// Must agree slot for slot with for_each_slot: for 4 elements and 3 shared layers, 3 * 3 + 4 = 13;
// a code outside the table gives 0.
int64_t model_block_length(const EnzymeConstData& cd) {
    const int64_t n = cd.n_elements;
    switch (static_cast<ModelKind>(cd.model_kind)) {
        case ModelKind::LTEModel: return n + 3;
        case ModelKind::LTELayers: return static_cast<int64_t>(cd.n_layers) * (n + 3);
        case ModelKind::LTESharedLayers: return 3 * static_cast<int64_t>(cd.n_layers) + n;
        case ModelKind::LTETimeIntegrated: return n + 13;
        case ModelKind::LTETwoTime: return n + 10;
    }
    return 0;
}

EnzymeConstData build_const_data(const Experiment& experiment) {
    // Plasma states outside the physical domain are refused before any work (models/model_checks.hpp).
    check_plasma_state(*experiment.plasma_model, WHO);
    const PlasmaModel& model = *experiment.plasma_model;
    const Instrument& instrument = *experiment.instrument;
    EnzymeConstData cd;

    // 1-3: kinds, element names, plasma data.
    cd.model_kind = static_cast<int32_t>(model_kind_of(model));
    cd.instrument_kind = static_cast<int32_t>(instrument_kind_of(instrument));
    // Only the PlasmaData base part of cd is assigned; the fields below are filled afterwards.
    static_cast<physics::PlasmaData&>(cd) = physics::build_data_from_elements(get_model_element_names(experiment), checked_accuracy(WHO));

    // 4: per-line arrays in line order.
    for (const auto& group : cd.ion_line_groups)
        for (const EmissionLine& line : group.lines) cd.aki.push_back(line.aki);
    for (const auto& group : cd.ion_line_groups)
        for (const EmissionLine& line : group.lines) cd.stark_mult.push_back(line.stark_mult);
    cd.n_aki = static_cast<int64_t>(cd.aki.size());

    // 5-6: output grid, measured values, weights.
    const Spectrum& ts = experiment.true_spectrum;
    // The grid and lengths are checked before they are read: the assign below reads the first
    // n_out irradiance values.
    check_wavelength_grid(ts.wavelengths, WHO);
    check_experiment_lengths(experiment);
    cd.out_wavelengths = to_std(ts.wavelengths);
    cd.n_out = static_cast<int64_t>(cd.out_wavelengths.size());
    cd.y_exp.assign(ts.irradiance.data(), ts.irradiance.data() + cd.n_out);
    // Copied as given: empty or n_out values.
    cd.loss_weights = to_std(experiment.loss_weights);

    // 7-9: settings.
    cd.accuracy = checked_accuracy(WHO);
    cd.loss_type = static_cast<int32_t>(experiment.loss_type);
    cd.normalization_type = static_cast<int32_t>(experiment.normalization_type);
    cd.free_scale = experiment.normalization_type == NormalizationType::OptimizedScaleNorm;
    // Only the layered and time-integrated kinds carry extra counts; the other kinds keep 0.
    switch (static_cast<ModelKind>(cd.model_kind)) {
        case ModelKind::LTESharedLayers:
            cd.n_layers = static_cast<int32_t>(dynamic_cast<const LTESharedLayers&>(model).temperatures.size());
            break;
        case ModelKind::LTETimeIntegrated:
            cd.integration_points = dynamic_cast<const LTETimeIntegrated&>(model).integration_points;
            break;
        case ModelKind::LTELayers:
            cd.n_layers = static_cast<int32_t>(dynamic_cast<const LTELayers&>(model).layers.size());
            break;
        default:
            break;
    }

    // 10: the model's fine grid over the whole output range.
    fine_grid_of(model, ts.wavelengths, cd.fine_wavelengths, cd.n_fine, cd.fine_step);

    // 11: instrument data.
    switch (static_cast<InstrumentKind>(cd.instrument_kind)) {
        case InstrumentKind::GenericSpectrometer: {
            const auto& generic = dynamic_cast<const GenericSpectrometer&>(instrument);
            // The widths are checked before the kernel is sized from them.
            check_voigt_widths(generic.sigma, generic.gamma, WHO);
            build_voigt_kernel_spectrum(cd.n_fine, cd.kernel_spectrum, cd.fft_length, generic.sigma, generic.gamma,
                                        cd.accuracy, cd.fine_step);
            break;
        }
        case InstrumentKind::SlopingSpectrometer:
            fill_sloping(cd, dynamic_cast<const SlopingSpectrometer&>(instrument));
            break;
        case InstrumentKind::ChemCam:
            fill_chemcam(cd, model);
            break;
        // Aryelle gets its width constants and no precomputed kernel, marked by fft_length 0.
        case InstrumentKind::Aryelle:
            cd.aryelle_sigma_slope = ARYELLE_SIGMA_SLOPE;
            cd.aryelle_sigma_intercept = ARYELLE_SIGMA_INTERCEPT;
            cd.fft_length = 0;
            break;
    }

    // 12: parameter count.
    cd.n_params = static_cast<int32_t>(model_block_length(cd) + (cd.free_scale ? 1 : 0) +
                                       (cd.instrument_kind == static_cast<int32_t>(InstrumentKind::ChemCam) ? 2 : 0));
    return cd;
}

std::vector<double> build_parameter_vector(const Experiment& experiment, const EnzymeConstData& cd) {
    std::vector<double> params;
    params.reserve(static_cast<std::size_t>(cd.n_params));
    for_each_slot(experiment, cd, [&](const std::string&, double v) { params.push_back(v); });
    // The resize makes the length exactly n_params, padding with zeros or cutting the excess.
    params.resize(static_cast<std::size_t>(cd.n_params), 0.0);
    return params;
}

std::vector<std::string> build_parameter_names(const Experiment& experiment, const EnzymeConstData& cd) {
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(cd.n_params));
    for_each_slot(experiment, cd, [&](const std::string& name, double) { names.push_back(name); });
    // As with the values, the length is forced to n_params, with empty names as padding.
    names.resize(static_cast<std::size_t>(cd.n_params));
    return names;
}

}  // namespace corvane
