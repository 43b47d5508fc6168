#pragma once
// The constant-data block of the flat pipeline and the flat parameter vector.
//
// Everything the flat pipeline reads but never differentiates: plasma data for
// the model's elements (the PlasmaData part), the per-line A_ki and Stark
// arrays in line order, the output grid and measured spectrum, loss settings,
// the kind codes, the fine grid and each instrument's precomputed kernel
// spectra.  Built per call from an Experiment (block_builder.hpp); read-only
// afterwards.
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "physics/line_range.hpp"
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

// A kernel spectrum held by the block: shared with the kernel cache, so a
// block neither copies nor owns alone a spectrum that another call built.
// Reads see a vector; a change (tests build spectra by hand) copies first.
class SharedSpectrum {
public:
    using value_type = std::complex<double>;
    using Vector = std::vector<value_type>;

    SharedSpectrum() = default;
    SharedSpectrum(std::shared_ptr<const Vector> spectrum) : p_(std::move(spectrum)) {}   // NOLINT: implicit
    SharedSpectrum(const Vector& values) : p_(std::make_shared<const Vector>(values)) {}  // NOLINT: implicit

    const Vector& vector() const { return p_ ? *p_ : empty_vector(); }
    operator const Vector&() const { return vector(); }  // NOLINT: reads as a vector
    const value_type* data() const { return vector().data(); }
    std::size_t size() const { return vector().size(); }
    bool empty() const { return vector().empty(); }
    const value_type& operator[](std::size_t i) const { return vector()[i]; }
    Vector::const_iterator begin() const { return vector().begin(); }
    Vector::const_iterator end() const { return vector().end(); }

    // Changes work on a copy of their own.
    value_type* mutable_data() { return own().data(); }
    template <class It>
    void assign(It first, It last) {
        p_ = std::make_shared<const Vector>(first, last);
    }
    void resize(std::size_t n) { own().resize(n); }

private:
    static const Vector& empty_vector() {
        static const Vector none;
        return none;
    }
    Vector& own() {
        auto copy = std::make_shared<Vector>(vector());
        Vector& v = *copy;
        p_ = std::move(copy);
        return v;
    }
    std::shared_ptr<const Vector> p_;
};

struct EnzymeConstData : physics::PlasmaData {
    // One ChemCam detector prepared for the pipeline; an empty detector has all
    // counts 0 and empty vectors.
    struct CCDRange {
        std::size_t detector = 0;  // its row of CHEMCAM_CCD_TABLE (instruments/chemcam_rules.hpp)
        int64_t out_offset = 0;    // index in the output grid of its first wavelength
        int64_t n_out = 0;         // consecutive output wavelengths from out_offset
        int64_t n_fine = 0;
        double fine_step = 0.0;                // nm
        std::vector<double> fine_wavelengths;  // over the detector's wavelengths, resolving its Gaussian too
        physics::LineRange fine_lines;         // the lines taken there: those of the detector's wavelengths
        std::vector<double> out_wavelengths;   // the detector's output wavelengths
        SharedSpectrum kernel_spectrum;        // forward FFT of its wrapped Gaussian
        int64_t fft_length = 0;
    };

    int32_t n_params = 0;
    int32_t model_kind = 0;
    int32_t instrument_kind = 0;
    // nm; the model is evaluated here for Generic (the fine grid, its step at
    // most the instrument's FWHM / INSTRUMENT_STEPS_PER_FWHM), Sloping (its
    // transformed grid) and Aryelle (the fine grid, its step at most sigma/8);
    // empty for ChemCam, whose detectors have grids of their own (ccd_ranges)
    std::vector<double> fine_wavelengths;
    int64_t n_fine = 0;
    double fine_step = 0.0;  // nm
    // The lines taken on fine_wavelengths: those of the output grid's range,
    // [out_wavelengths[0], out_wavelengths[n_out - 1]] (the grid itself may
    // run past it).
    physics::LineRange fine_lines;
    std::vector<double> out_wavelengths;  // the output grid (true_spectrum.wavelengths)
    int64_t n_out = 0;
    std::vector<double> y_exp;         // first n_out measured values
    std::vector<double> loss_weights;  // empty or n_out values
    SharedSpectrum kernel_spectrum;    // Generic and Sloping kernel spectra (wrapped, centre at 0)
    int64_t fft_length = 0;
    int32_t loss_type = 0;
    int32_t normalization_type = 0;
    bool free_scale = false;  // OptimizedScaleNorm: the scale factor is a parameter
    int32_t n_layers = 0;
    int32_t integration_points = 0;
    // Sloping: the uniform grid v_k = k*sloping_du of the transformed
    // wavelength v = ln(sigma(lambda)/sigma(lambda_0))/a (standard deviations
    // from the first wavelength; build_sloping_grid), fine enough that its
    // wavelength step (a*lambda + b)*du nowhere exceeds the model's fine-grid
    // step and that du resolves the instrument's Gaussian (at most its FWHM,
    // 2.3548 standard deviations, / INSTRUMENT_STEPS_PER_FWHM).  Its
    // wavelengths are fine_wavelengths (n_fine = sloping_n points): the model
    // is evaluated there and the Sloping step reads them.
    int64_t sloping_n = 0;
    double sloping_du = 0.0;
    double sloping_sigma_slope = 0.0;      // a = fwhm_slope / 2.3548...
    double sloping_sigma_intercept = 0.0;  // b = fwhm_intercept / 2.3548..., nm
    std::vector<CCDRange> ccd_ranges;      // UV, VIO, VISNIR for ChemCam
    double aryelle_sigma_slope = 0.0;
    double aryelle_sigma_intercept = 0.0;  // nm
    std::vector<double> aki;               // per line, line order
    int64_t n_aki = 0;
    std::vector<double> stark_mult;  // per line, line order
};

using CCDRange = EnzymeConstData::CCDRange;

}  // namespace corvane
