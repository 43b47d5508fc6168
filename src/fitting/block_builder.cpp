// Building the constant-data block and the parameter vector of an experiment.
// What each model and instrument kind means on the class road (its class, its
// slots, what it adds to the block) is one ModelClass or InstrumentClass
// specialisation per traits; the kinds themselves come from the pipeline's
// one list.
#include "fitting/block_builder.hpp"

#include <algorithm>
#include <stdexcept>
#include <typeinfo>

#include "atomic_data/refusal.hpp"
#include "atomic_data/settings.hpp"
#include "fitting/pipeline/kinds.hpp"
#include "instruments/fft_inplace.hpp"
#include "instruments/instruments.hpp"
#include "instruments/kernel_cache.hpp"
#include "instruments/sloping_step.hpp"
#include "instruments/voigt_step.hpp"
#include "models/grid_checks.hpp"
#include "models/line_checks.hpp"
#include "models/models.hpp"
#include "physics/constants.hpp"

namespace corvane {
namespace {

// Emits the slots the model names, in its own get_parameter_names() order.
// Every name there is one of its parameters, so get_parameter adds nothing.
template <class Model, class Emit>
void emit_named(const Model& m, const std::vector<std::string>& names, const std::string& prefix, Emit& emit) {
    Model& named = const_cast<Model&>(m);  // NOLINT: get_parameter reads a name it gave
    for (const std::string& name : names) emit(prefix + name, named.get_parameter(name));
}

// The class-road side of one model kind: the slots of its block of the
// parameter vector (emit(name, value) in slot order: the model's own names),
// its elements and what it adds to the constant-data block.  A kind that
// needs more than this specialises ModelClass.
template <class ModelType>
struct PlainModelClass {
    using Model = ModelType;
    static const std::map<std::string, double>& ratios(const Model& m) { return m.element_ratio; }
    static void check_elements(const Model&) {}
    static void fill(EnzymeConstData&, const Model&) {}
    template <class Emit>
    static void slots(const Model& m, Emit& emit) {
        emit_named(m, m.get_parameter_names(), "", emit);
    }
};

template <class M>
struct ModelClass : PlainModelClass<typename M::Model> {};

// Every layer under the first layer's names: elements only later layers have
// are not read, a layer without one of the first layer's elements fails
// (std::map::at).
template <>
struct ModelClass<LTELayersTraits> {
    using Model = LTELayers;
    static const std::map<std::string, double>& ratios(const Model& m) { return m.layers.at(0).element_ratio; }
    // Throws std::out_of_range naming the first layer without one of the first layer's elements.
    static void check_elements(const Model& m) {
        for (std::size_t i = 1; i < m.layers.size(); ++i)
            for (const auto& kv : ratios(m))
                if (m.layers[i].element_ratio.count(kv.first) == 0)
                    throw Refused<std::out_of_range>("layer " + std::to_string(i) + " has no element '" + kv.first +
                                                     "', which layer 0 has (this road takes every layer's elements "
                                                     "from layer 0: give '" +
                                                     kv.first + "' a ratio in layer " + std::to_string(i) +
                                                     ", 0 if need be)");
    }
    static void fill(EnzymeConstData& cd, const Model& m) { cd.n_layers = static_cast<int32_t>(m.layers.size()); }
    template <class Emit>
    static void slots(const Model& m, Emit& emit) {
        const std::vector<std::string> names = m.layers.at(0).get_parameter_names();
        for (std::size_t i = 0; i < m.layers.size(); ++i) {
            const LTEModel& layer = m.layers[i];
            for (const auto& kv : ratios(m)) static_cast<void>(layer.element_ratio.at(kv.first));
            emit_named(layer, names, layer_prefix(i), emit);
        }
    }
};

template <>
struct ModelClass<LTESharedLayersTraits> : PlainModelClass<LTESharedLayers> {
    static void fill(EnzymeConstData& cd, const Model& m) { cd.n_layers = static_cast<int32_t>(m.temperatures.size()); }
};

template <>
struct ModelClass<LTETimeIntegratedTraits> : PlainModelClass<LTETimeIntegrated> {
    static void fill(EnzymeConstData& cd, const Model& m) { cd.integration_points = m.integration_points; }
};

// The kind whose class the model is (exactly); std::logic_error for a class
// outside the list.
int32_t model_kind_of(const PlasmaModel& model) {
    int32_t kind = -1;
    for_each_model_kind([&](auto traits) {
        using Model = typename ModelClass<decltype(traits)>::Model;
        if (kind < 0 && typeid(model) == typeid(Model)) kind = decltype(traits)::kind;
    });
    if (kind < 0) throw std::logic_error("no flat pipeline for this plasma model class");
    return kind;
}

// f(traits, model as its class) for the model of this kind.
template <class F>
void with_model_class(int32_t model_kind, const PlasmaModel& model, F&& f) {
    dispatch_model(model_kind, [&](auto traits) {
        using Model = typename ModelClass<decltype(traits)>::Model;
        f(traits, dynamic_cast<const Model&>(model));
    });
}

std::vector<double> to_std(const Eigen::VectorXd& v) { return std::vector<double>(v.data(), v.data() + v.size()); }

Eigen::VectorXd to_eigen(const std::vector<double>& v) {
    return Eigen::Map<const Eigen::VectorXd>(v.data(), static_cast<Eigen::Index>(v.size()));
}

// A fine grid built (at least two points), its size and step.
void store_fine_grid(const Eigen::VectorXd& built, std::vector<double>& fine, int64_t& n_fine, double& step) {
    fine = to_std(built);
    n_fine = static_cast<int64_t>(fine.size());
    if (n_fine < 2) throw std::logic_error("a fine grid needs at least two points");
    step = fine[1] - fine[0];
}

// A Voigt instrument's fine grid over `grid` (at least two wavelengths) and
// its kernel (voigt_grid: the class road's, bit for bit).
void fill_voigt(const PlasmaModel& model, const Eigen::VectorXd& grid, double sigma, double gamma, double accuracy,
                std::vector<double>& fine, int64_t& n_fine, double& step, SharedSpectrum& kernel_spectrum,
                int64_t& fft_length) {
    const VoigtGrid g = voigt_grid(model, grid, sigma, gamma, accuracy);
    store_fine_grid(g.fine, fine, n_fine, step);
    kernel_spectrum = g.kernel.spectrum;
    fft_length = g.kernel.fft_length;
}

// Aryelle's grid: the model's fine grid, its step also resolving the
// instrument's own Gaussian, and its quadrature's products checked
// (aryelle_fine_grid).
void fill_aryelle_fine_grid(EnzymeConstData& cd, const PlasmaModel& model) {
    store_fine_grid(aryelle_fine_grid(model, to_eigen(cd.out_wavelengths)), cd.fine_wavelengths, cd.n_fine,
                    cd.fine_step);
}

// The Sloping transformed grid (it takes the fine grid's place: the model is
// evaluated on it), the width law and the wrapped kernel's spectrum.
void fill_sloping(EnzymeConstData& cd, const SlopingSpectrometer& sloping, const PlasmaModel& model) {
    const Eigen::VectorXd out = to_eigen(cd.out_wavelengths);
    const SlopingLaw law = sloping_law(out, sloping.fwhm_slope, sloping.fwhm_intercept);
    const SlopingGrid g = build_sloping_grid(out, law, model.fine_grid_parts(out), cd.accuracy);
    cd.sloping_sigma_slope = law.a;
    cd.sloping_sigma_intercept = law.b;
    cd.sloping_n = g.points;
    cd.sloping_du = g.du;
    cd.fine_wavelengths.resize(static_cast<std::size_t>(g.points));
    sloping_points(g, cd.fine_wavelengths.data());
    cd.n_fine = cd.sloping_n;
    cd.fine_step = cd.fine_wavelengths[1] - cd.fine_wavelengths[0];
    cd.fft_length = g.fft_length;
    cd.kernel_spectrum = sloping_kernel_spectrum(g);
}

void fill_chemcam(EnzymeConstData& cd, const PlasmaModel& model) {
    const Eigen::VectorXd out = to_eigen(cd.out_wavelengths);
    cd.ccd_ranges.assign(CHEMCAM_CCD_TABLE.size(), CCDRange{});
    for (std::size_t r = 0; r < CHEMCAM_CCD_TABLE.size(); ++r) {
        const CCDSpec& ccd = CHEMCAM_CCD_TABLE[r];
        CCDRange& range = cd.ccd_ranges[r];
        range.detector = r;
        if (cd.n_out < 1) continue;
        const auto [first, last] = ccd_index_range(out, ccd);
        if (first < 0) continue;
        range.out_offset = first;
        range.n_out = last - first + 1;
        const Eigen::VectorXd sub = out.segment(first, range.n_out);
        range.out_wavelengths = to_std(sub);
        range.fine_lines = lines_of(sub);  // the detector's own wavelengths
        // A detector with one wavelength is simulated on [lambda, lambda + FWHM]
        // (with the lines at lambda) and keeps the value at lambda (the first
        // fine point).
        Eigen::VectorXd grid = sub;
        if (range.n_out == 1) {
            grid.resize(2);
            grid << sub[0], sub[0] + ccd.fwhm;
        }
        // A refusal of this detector's grids or kernel is placed in it.
        within_detector(ccd, [&] {
            fill_voigt(model, grid, ccd.fwhm * physics::constants::sigma_per_fwhm, 0.0, cd.accuracy,
                       range.fine_wavelengths, range.n_fine, range.fine_step, range.kernel_spectrum, range.fft_length);
        });
    }
}

// The class-road side of one instrument kind: its class, what it adds to the
// constant-data block (the grid the model is evaluated on, from the model's
// fine grids, and its kernels) and its
// slots of the parameter vector (I::PARAMETER_COUNT of them, after the model
// block and the free scale; none unless it says so).
template <class I>
struct InstrumentClass;

struct NoInstrumentSlots {
    template <class Instrument, class Emit>
    static void slots(const Instrument&, Emit&) {}
};

template <>
struct InstrumentClass<GenericInstrumentTraits> : NoInstrumentSlots {
    using Instrument = GenericSpectrometer;
    static void fill(EnzymeConstData& cd, const Instrument& generic, const PlasmaModel& model) {
        const Eigen::VectorXd out = to_eigen(cd.out_wavelengths);
        check_voigt_widths(generic.sigma, generic.gamma, out, model);
        fill_voigt(model, out, generic.sigma, generic.gamma, cd.accuracy, cd.fine_wavelengths, cd.n_fine, cd.fine_step,
                   cd.kernel_spectrum, cd.fft_length);
    }
};

template <>
struct InstrumentClass<SlopingInstrumentTraits> : NoInstrumentSlots {
    using Instrument = SlopingSpectrometer;
    static void fill(EnzymeConstData& cd, const Instrument& sloping, const PlasmaModel& model) {
        fill_sloping(cd, sloping, model);
    }
};

template <>
struct InstrumentClass<ChemCamInstrumentTraits> {
    using Instrument = ChemCam;
    static void fill(EnzymeConstData& cd, const Instrument& chemcam, const PlasmaModel& model) {
        // The model is evaluated on each detector's grid alone: the block's own
        // fine grid stays empty (a grid over the whole range was refused by its
        // size where the class road computes every detector).
        check_chemcam_scales(chemcam.scale_vio, chemcam.scale_visnir);
        fill_chemcam(cd, model);
    }
    // The scales of the second and third detectors (the first one's is 1).
    template <class Emit>
    static void slots(const Instrument& chemcam, Emit& emit) {
        emit("scale_vio", chemcam.scale_vio);
        emit("scale_visnir", chemcam.scale_visnir);
    }
};

template <>
struct InstrumentClass<AryelleInstrumentTraits> : NoInstrumentSlots {
    using Instrument = Aryelle;
    static void fill(EnzymeConstData& cd, const Instrument&, const PlasmaModel& model) {
        fill_aryelle_fine_grid(cd, model);
        cd.aryelle_sigma_slope = ARYELLE_SIGMA_SLOPE;
        cd.aryelle_sigma_intercept = ARYELLE_SIGMA_INTERCEPT;
        cd.fft_length = 0;
    }
};

// The kind whose class the instrument is (exactly); std::logic_error for a
// class outside the list.
int32_t instrument_kind_of(const Instrument& instrument) {
    int32_t kind = -1;
    for_each_instrument_kind([&](auto traits) {
        using Class = typename InstrumentClass<decltype(traits)>::Instrument;
        if (kind < 0 && typeid(instrument) == typeid(Class)) kind = decltype(traits)::kind;
    });
    if (kind < 0) throw std::logic_error("no flat pipeline for this instrument class");
    return kind;
}

// f(traits, instrument as its class) for the instrument of this kind.
template <class F>
void with_instrument_class(int32_t instrument_kind, const Instrument& instrument, F&& f) {
    for_each_instrument_kind([&](auto traits) {
        using Class = typename InstrumentClass<decltype(traits)>::Instrument;
        if (decltype(traits)::kind == instrument_kind) f(traits, dynamic_cast<const Class&>(instrument));
    });
}

// Element names of the model of this kind (get_model_element_names).
std::vector<std::string> element_names(int32_t model_kind, const PlasmaModel& model) {
    std::vector<std::string> names;
    with_model_class(model_kind, model, [&](auto traits, const auto& m) {
        for (const auto& kv : ModelClass<decltype(traits)>::ratios(m)) names.push_back(kv.first);
    });
    return names;
}

// Walks the parameter slots in order, calling emit(name, value) for each.
template <class Emit>
void for_each_slot(const Experiment& experiment, const EnzymeConstData& cd, Emit&& emit) {
    with_model_class(cd.model_kind, *experiment.plasma_model,
                     [&](auto traits, const auto& model) { ModelClass<decltype(traits)>::slots(model, emit); });
    if (cd.free_scale) emit("scale_factor", experiment.scale_factor);
    with_instrument_class(cd.instrument_kind, *experiment.instrument, [&](auto traits, const auto& instrument) {
        InstrumentClass<decltype(traits)>::slots(instrument, emit);
    });
}

}  // namespace

std::vector<std::string> get_model_element_names(const Experiment& experiment) {
    return element_names(model_kind_of(*experiment.plasma_model), *experiment.plasma_model);
}

int64_t model_block_length(const EnzymeConstData& cd) {
    int64_t length = 0;
    for_each_model_kind([&](auto traits) {
        if (decltype(traits)::kind == cd.model_kind) length = decltype(traits)::block_length(cd);
    });
    return length;
}

EnzymeConstData build_const_data(const Experiment& experiment, BlockUse use) {
    const PlasmaModel& model = *experiment.plasma_model;
    const Instrument& instrument = *experiment.instrument;
    EnzymeConstData cd;

    // 1-3: kinds, element names, plasma data.  Plasma states outside the physical domain, symbols that are no
    // element symbols, elements whose levels or ionisation energies the database lacks or cannot give
    // populations from (a partition function of 0, an ionisation energy that is not finite and > 0; the fine
    // grid's line list needs every stage), lines whose A_ki or Stark multiplier is not finite and >= 0 and
    // populations that cannot be formed at a state the pipeline evaluates (with the element names it
    // evaluates) are refused before any work (models/model_checks.hpp, models/line_checks.hpp,
    // models/population_checks.hpp).
    cd.model_kind = model_kind_of(model);
    with_model_class(cd.model_kind, model,
                     [&](auto traits, const auto& m) { ModelClass<decltype(traits)>::check_elements(m); });
    const std::vector<std::string> names = element_names(cd.model_kind, model);
    check_model_and_lines(model, Populations::line_list, &names);
    cd.instrument_kind = instrument_kind_of(instrument);
    // The plasma data carries the accuracy (7: cd.accuracy), read and checked here once.
    static_cast<physics::PlasmaData&>(cd) = physics::build_data_from_elements(names, checked_accuracy());

    // 4: per-line arrays in line order.
    for (const auto& group : cd.ion_line_groups)
        for (const EmissionLine& line : group.lines) cd.aki.push_back(line.aki);
    for (const auto& group : cd.ion_line_groups)
        for (const EmissionLine& line : group.lines) cd.stark_mult.push_back(line.stark_mult);
    cd.n_aki = static_cast<int64_t>(cd.aki.size());

    // 5-6: output grid, measured values, weights.
    const Spectrum& ts = experiment.true_spectrum;
    check_wavelength_grid(ts.wavelengths);
    check_experiment_lengths(experiment);
    if (use == BlockUse::loss) {
        check_normalisation_inputs(experiment);
        check_loss_weights(experiment);
    }
    cd.out_wavelengths = to_std(ts.wavelengths);
    cd.n_out = static_cast<int64_t>(cd.out_wavelengths.size());
    cd.fine_lines = lines_of(ts.wavelengths);  // whatever grid the model is evaluated on
    cd.y_exp.assign(ts.irradiance.data(), ts.irradiance.data() + cd.n_out);
    cd.loss_weights = to_std(experiment.loss_weights);

    // 8-9: settings.
    cd.loss_type = static_cast<int32_t>(experiment.loss_type);
    cd.normalization_type = static_cast<int32_t>(experiment.normalization_type);
    cd.free_scale = experiment.normalization_type == NormalizationType::OptimizedScaleNorm;
    with_model_class(cd.model_kind, model,
                     [&](auto traits, const auto& m) { ModelClass<decltype(traits)>::fill(cd, m); });

    // 10-11: the grid the model is evaluated on and the instrument data (each instrument's fill: the model's
    // fine grid over the whole output range resolving the instrument too, Sloping's transformed grid in its
    // place, or one grid per ChemCam detector).
    with_instrument_class(cd.instrument_kind, instrument,
                          [&](auto traits, const auto& i) { InstrumentClass<decltype(traits)>::fill(cd, i, model); });

    // 12: parameter count.
    int64_t instrument_slots = 0;
    for_each_instrument_kind([&](auto traits) {
        if (decltype(traits)::kind == cd.instrument_kind) instrument_slots = decltype(traits)::PARAMETER_COUNT;
    });
    cd.n_params = static_cast<int32_t>(model_block_length(cd) + (cd.free_scale ? 1 : 0) + instrument_slots);
    return cd;
}

std::vector<double> build_parameter_vector(const Experiment& experiment, const EnzymeConstData& cd) {
    std::vector<double> params;
    params.reserve(static_cast<std::size_t>(cd.n_params));
    for_each_slot(experiment, cd, [&](const std::string&, double v) { params.push_back(v); });
    params.resize(static_cast<std::size_t>(cd.n_params), 0.0);
    return params;
}

std::vector<std::string> build_parameter_names(const Experiment& experiment, const EnzymeConstData& cd) {
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(cd.n_params));
    for_each_slot(experiment, cd, [&](const std::string& name, double) { names.push_back(name); });
    names.resize(static_cast<std::size_t>(cd.n_params));
    return names;
}

}  // namespace corvane
