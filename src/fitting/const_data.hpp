#pragma once
// The constant-data block of the flat pipeline and the flat parameter vector.
//
// Everything the flat pipeline reads but never differentiates: plasma data for
// the model's elements (the PlasmaData part), the per-line A_ki and Stark
// arrays in line order, the output grid and measured spectrum, loss settings,
// the kind codes, the fine grid and each instrument's precomputed kernel
// spectra.  Built per call from an Experiment; read-only afterwards.
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "fitting/experiment.hpp"
#include "physics/plasma_data.hpp"

namespace corvane {

// Plasma model kind; 1 is never produced.
enum class ModelKind : int32_t {
    LTEModel = 0,
    LTELayers = 2,
    LTETimeIntegrated = 3,
    LTETwoTime = 4,
    LTESharedLayers = 5,
};

enum class InstrumentKind : int32_t {
    GenericSpectrometer = 0,
    SlopingSpectrometer = 1,
    ChemCam = 2,
    Aryelle = 3,
};

struct EnzymeConstData : physics::PlasmaData {
    // One ChemCam detector prepared for the pipeline; an empty detector has all
    // counts 0 and empty vectors.
    struct CCDRange {
        int64_t out_offset = 0;  // index in the output grid of its first wavelength
        int64_t n_out = 0;       // consecutive output wavelengths from out_offset
        int64_t n_fine = 0;
        double fine_step = 0.0;  // nm
        std::vector<double> fine_wavelengths;  // model's fine grid over the detector's wavelengths
        std::vector<double> out_wavelengths;   // the detector's output wavelengths
        std::vector<std::complex<double>> kernel_spectrum;  // forward FFT of its wrapped Gaussian
        int64_t fft_length = 0;
    };

    int32_t n_params = 0;
    int32_t model_kind = 0;
    int32_t instrument_kind = 0;
    std::vector<double> fine_wavelengths;  // nm; the model is evaluated here for Generic and Sloping
    int64_t n_fine = 0;
    double fine_step = 0.0;                // nm
    std::vector<double> out_wavelengths;   // the output grid (true_spectrum.wavelengths)
    int64_t n_out = 0;
    std::vector<double> y_exp;             // first n_out measured values
    std::vector<double> loss_weights;      // empty or n_out values
    std::vector<std::complex<double>> kernel_spectrum;  // Generic and Sloping kernel spectra
    int64_t fft_length = 0;
    int32_t loss_type = 0;
    int32_t normalization_type = 0;
    bool free_scale = false;  // OptimizedScaleNorm: the scale factor is a parameter
    int32_t n_layers = 0;
    int32_t integration_points = 0;
    std::vector<double> sloping_u;            // uniform grid of u = ln(a*lambda + b)/a
    std::vector<double> sloping_wavelengths;  // nm, wavelength of each u point
    int64_t sloping_n = 0;
    double sloping_du = 0.0;
    double sloping_sigma_slope = 0.0;      // a = fwhm_slope / 2.3548...
    double sloping_sigma_intercept = 0.0;  // b = fwhm_intercept / 2.3548..., nm
    std::vector<CCDRange> ccd_ranges;      // UV, VIO, VISNIR for ChemCam
    double aryelle_sigma_slope = 0.0;
    double aryelle_sigma_intercept = 0.0;  // nm
    std::vector<double> aki;               // per line, line order
    int64_t n_aki = 0;
    std::vector<double> stark_mult;        // per line, line order
};

using CCDRange = EnzymeConstData::CCDRange;

// Element names of the experiment's model in ascending byte order (the first
// layer's for LTELayers).
std::vector<std::string> get_model_element_names(const Experiment& experiment);

// The block for an experiment.  Throws std::invalid_argument (ValueError) for a
// grid of fewer than two, non-finite or not strictly ascending wavelengths, for
// instrument widths that are not finite and positive, and for counts above the
// instrument size limit; the length errors of check_experiment_lengths; and
// passes through table lookups (std::out_of_range).
EnzymeConstData build_const_data(const Experiment& experiment);

// Length of the model's block of the parameter vector (0 outside the table).
int64_t model_block_length(const EnzymeConstData& data);

// Parameter vector in slot order: model block, then scale_factor under
// OptimizedScaleNorm, then scale_vio and scale_visnir for ChemCam.
std::vector<double> build_parameter_vector(const Experiment& experiment, const EnzymeConstData& data);

// Slot names of the parameter vector, in slot order.
std::vector<std::string> build_parameter_names(const Experiment& experiment, const EnzymeConstData& data);

// Wrapped unit-sum Voigt kernel for a signal of n_fine samples of spacing step,
// transformed by fft_forward; fft_length is the transform length (>= n_fine + 2h).
// who names the caller in the size-guard errors.
void build_voigt_kernel_spectrum(int64_t n_fine, std::vector<std::complex<double>>& kernel_spectrum,
                                 int64_t& fft_length, double sigma, double gamma, double accuracy, double step,
                                 const std::string& who = "build_const_data");

}  // namespace corvane
