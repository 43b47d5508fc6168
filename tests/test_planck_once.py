"""Planck's law, one function and one value.

The kernels' radiance, the adjoints' radiance and its temperature derivative
and the public blackbody_irradiance are formed by the same operations, so a
saturated plasma (exp(-eps L / B) underflowed to 0, the irradiance is B)
radiates blackbody_irradiance bit for bit; blackbody_irradiance stays
Planck's law to its rounding against a 50-digit computation.

Fault guarded: blackbody_irradiance formed lambda^5 by pow and the kernels by
a product of five factors: a saturated Ca plasma at 10^4 K on 3001 points of
390-400 nm equalled it at 1984 points and differed by up to 4.4e-16 at the
other 1017.
"""

import math

import numpy as np
import pytest
from scipy import constants

import _corvane as c
from test_finite_results import planck_oracle

EPS = np.finfo(float).eps
WL = np.linspace(390.0, 400.0, 3001)


@pytest.mark.parametrize("kind", ["LTEModel", "LTELayers"])
def test_saturated_plasma_is_blackbody_irradiance_bit_for_bit(demo_db, kind):
    """Ca at 10^4 K, 1e25 m^-3, a column of 1 km on the demo database."""
    if kind == "LTEModel":
        model = c.LTEModel({"Ca": 1.0}, 1e4, 1e25, 1e3)
    else:
        model = c.LTELayers([{"Ca": 1.0}], [1e4], [1e25], [1e3])
    got = model.calculate_irradiance(WL)
    want = np.array([c.blackbody_irradiance(w, 1e4) for w in WL])
    differ = np.flatnonzero(got != want)
    assert differ.size == 0, (differ.size, np.max(np.abs(got[differ] / want[differ] - 1.0)))


# x = hc / (lambda k T) from 1e-12 to 740 (past 709 the radiance is formed in
# halves) at wavelengths from 0.01 nm to 10 mm; radiances below the normal
# doubles (x above 700 at 10 mm) keep fewer digits and are left out.
X = np.geomspace(1e-12, 740.0, 37)
WAVELENGTHS = np.geomspace(1e-2, 1e7, 10)


@pytest.mark.parametrize("wavelength", WAVELENGTHS)
def test_blackbody_irradiance_is_plancks_law_to_its_rounding(wavelength):
    """Against 50 decimal digits at the same (double) arguments: within
    (4 + 2 x / (1 - exp(-x))) eps, a few roundings of a = 2hc^2 / lambda^5
    and of x, the latter multiplied by the condition x / (1 - exp(-x)) of the
    radiance in x (1.3e-15 where x is small, 3.3e-13 at x = 740)."""
    hc_k = constants.h * constants.c / constants.k
    checked = 0
    for x in X:
        T = hc_k / (wavelength * 1e-9 * x)
        want = planck_oracle(wavelength, T)
        if want < np.finfo(float).tiny:
            continue
        got = c.blackbody_irradiance(wavelength, T)
        checked += 1
        x_exact = hc_k / (wavelength * 1e-9 * T)
        bound = (4.0 + 2.0 * x_exact / -math.expm1(-x_exact)) * EPS
        assert abs(got - want) <= bound * want, (wavelength, T, x, (got - want) / want / EPS)
    assert checked >= 34
