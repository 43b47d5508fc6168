#pragma once
// All instrument classes, the FFT, the shared kernel builders and each
// instrument's rules.
#include "instruments/aryelle.hpp"
#include "instruments/aryelle_quadrature.hpp"
#include "instruments/aryelle_rules.hpp"
#include "instruments/chemcam.hpp"
#include "instruments/chemcam_rules.hpp"
#include "instruments/fft.hpp"
#include "instruments/generic_spectrometer.hpp"
#include "instruments/instrument.hpp"
#include "instruments/instrument_kernels.hpp"
#include "instruments/sloping_rules.hpp"
#include "instruments/sloping_spectrometer.hpp"
#include "instruments/voigt_rules.hpp"
