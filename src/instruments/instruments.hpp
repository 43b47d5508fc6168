#pragma once
// All instrument classes, the FFT and the shared kernel builders.
#include "instruments/aryelle.hpp"
#include "instruments/chemcam.hpp"
#include "instruments/fft.hpp"
#include "instruments/generic_spectrometer.hpp"
#include "instruments/instrument.hpp"
#include "instruments/instrument_kernels.hpp"
#include "instruments/sloping_spectrometer.hpp"
