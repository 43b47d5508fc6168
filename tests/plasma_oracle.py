"""Independent NumPy evaluations of the plasma physics, for the tests.

Written from the physical formulas (Saha-Boltzmann, Planck, Voigt
approximation and the extent of an instrument's Voigt kernel, LTE transfer,
hydrogen-like continuum), vectorised over the grid; shared by test_physics.py,
test_models.py, test_instruments.py and bench/bench_instruments.py.
"""

import numpy as np
import scipy.constants as sc

import dbfixture

K_EV = 8.617333262e-05
K_J = 1.380649e-23
AMU = 1.66053906892e-27
C = 299792458.0
HC = 1.9864458571489286e-25
TWO_HC2 = 1.1910429723971884e-16
E_4PI = 1.2749716550371721e-20
RY_J = 2.179872361103e-18
# Kramers free-free coefficient per steradian, from SciPy's constants: the
# emission over all directions, (32 pi / 3) (e^2 / 4 pi eps0)^3 / (m_e c^3)
# sqrt(2 pi / (3 m_e Ry)), divided by 4 pi (W m^3 Hz^-1 sr^-1, times sqrt(Ry / kT)).
_E2 = sc.e**2 / (4.0 * np.pi * sc.epsilon_0)
C_FF_SR = (8.0 / 3.0) * _E2**3 / (sc.m_e * sc.c**3) * np.sqrt(2.0 * np.pi / (3.0 * sc.m_e * RY_J))
# Atomic masses (u) as the element table holds them.
MASS = {"H": 1.007, "He": 4.002, "Li": 6.941, "C": 12.011, "Na": 22.99, "Mg": 24.305, "Ca": 40.078, "Fe": 55.845}
Z = {"H": 1, "He": 2, "Li": 3, "C": 6, "Na": 11, "Mg": 12, "Ca": 20, "Fe": 26}
ROMAN = dbfixture.ROMAN

# Four-term rational approximation of the Voigt function.
VA = np.array([-1.2150, -1.3509, -1.2150, -1.3509])
VB = np.array([1.2359, 0.3786, -1.2359, -0.3786])
VC = np.array([-0.3085, 0.5906, -0.3085, 0.5906])
VD = np.array([0.0210, -1.1858, -0.0210, 1.1858])


def voigt(x, sigma, gamma):
    """Unit-area Voigt profile (sigma: Gaussian std dev, gamma: Lorentzian HWHM)."""
    x = np.asarray(x, dtype=float)[..., None]
    X = x / (sigma * np.sqrt(2.0))
    Y = gamma / (sigma * np.sqrt(2.0))
    v = (VC * (Y - VA) + VD * (X - VB)) / ((Y - VA) ** 2 + (X - VB) ** 2)
    return v.sum(axis=-1) / (sigma * np.sqrt(2.0 * np.pi))


def kernel_extent(sigma, gamma, accuracy):
    """Half-width (nm) of an instrument's Voigt kernel: where the profile falls
    to `accuracy` times its peak, by bisection."""
    threshold = accuracy * voigt(0.0, sigma, gamma)
    lo, hi = 0.0, 4.0 * sigma + 300.0 * gamma
    for _ in range(60):
        mid = 0.5 * (lo + hi)
        if voigt(mid, sigma, gamma) > threshold:
            lo = mid
        else:
            hi = mid
    return hi


def nearest_point(wl, centre):
    """Index of the grid point nearest the centre; a tie goes to the upper point."""
    above = int(np.searchsorted(wl, centre, side="right"))  # first point > centre
    if above == 0:
        return 0
    if above == len(wl):
        return len(wl) - 1
    return above - 1 if centre - wl[above - 1] < wl[above] - centre else above


def walk_window(wl, centre, values, cut):
    """The points [lo, hi) a line's profile values add to: from the grid point
    nearest the line's (shifted) centre outward on both sides up to the first
    value not above the cut; none when the nearest point's value is not."""
    j = nearest_point(wl, centre)
    if not values[j] > cut:
        return j + 1, j + 1
    below = np.flatnonzero(~(values[:j] > cut))
    above = np.flatnonzero(~(values[j + 1 :] > cut))
    return (below[-1] + 1 if below.size else 0), (j + 1 + above[0] if above.size else len(wl))


def planck(wl_nm, T):
    lam = np.asarray(wl_nm, dtype=float) * 1e-9
    return TWO_HC2 / lam**5 / np.expm1(HC / (lam * K_J * T))


class Tables:
    """The three tables as Python dicts, from the same rows the CSV files hold."""

    def __init__(self, lines, ions, levels):
        self.ie = dict(ions)
        self.levels = {}
        for name, g, e in levels:
            self.levels.setdefault(name, []).append((g, e))
        self.lines = {}
        for row in lines:
            name = f"{row[0]} {ROMAN[int(row[1]) - 1]}"
            self.lines.setdefault(name, []).append(row)

    def partition(self, ion, T, stop=True):
        """sum g exp(-E/kT) below the ionisation limit; stop=True ends at the
        first level at or above it, stop=False skips such levels."""
        u, limit = 0.0, self.ie[ion]
        for g, e in self.levels[ion]:
            if e >= limit:
                if stop:
                    break
                continue
            u += g * np.exp(-e / (K_EV * T))
        return u

    def saha(self, el, s, T, numerator=6.987666833373484e-68):
        lam3 = (numerator / (1.2576861498092276e-53 * T)) ** 1.5
        lo, up = f"{el} {ROMAN[s]}", f"{el} {ROMAN[s + 1]}"
        return 2.0 / lam3 * self.partition(up, T) / self.partition(lo, T) * np.exp(-self.ie[lo] / (K_EV * T))

    def fractions(self, el, T, ne):
        n = min(Z[el] - 1, 5)
        r = np.cumprod([1.0] + [self.saha(el, s, T) / ne for s in range(n)])
        return r[:n] / r.sum()

    def f_sum(self, ratios, T, ne):
        return sum(
            w / MASS[el] * sum(s * p for s, p in enumerate(self.fractions(el, T, ne))) for el, w in ratios.items()
        )

    def line_params(self, ratios, T, ne, use_stark_mult=1.0):
        """Every line of the model's ions: (ion, wl, S, sigma, gamma, centre, B, acc)."""
        fsum = self.f_sum(ratios, T, ne)
        t = np.log10(T)
        out = []
        for el, w in sorted(ratios.items()):
            pops = self.fractions(el, T, ne)
            n_el = ne * w / MASS[el] / fsum
            for s in range(min(Z[el] - 1, 5)):
                ion = f"{el} {ROMAN[s]}"
                if ion not in self.lines:
                    continue
                U = self.partition(ion, T, stop=False)
                for r in self.lines[ion]:
                    wl, aki, ei, ek, gk, N = r[2], r[3], r[4], r[5], r[7], r[8]
                    a0, a1, a2, b0, b1, b2 = r[9:15]
                    S = (ek - ei) * E_4PI * aki * n_el * pops[s] * gk * np.exp(-ek / (K_EV * T)) / U
                    sigma = wl * np.sqrt(K_J * T / (MASS[el] * AMU * C * C))
                    width = 10 ** (a0 + a1 * t + a2 * t * t)
                    gamma = use_stark_mult * width / 10 * ne * 1e-6 / N / 2 if N != 0 else 0.0
                    centre = wl + width * (b0 + b1 * t + b2 * t * t) / 10 if N != 0 else wl  # N = 0: no Stark data
                    out.append((ion, wl, S, sigma, gamma, centre, r[15]))
        return out

    def emission_all_points(self, ratios, T, ne, wl):
        """Line emission at an accuracy of 0: every line on the grid adds its
        profile on the stretch around its centre where the profile stays
        positive (walk_window with a cut of 0)."""
        eps = np.zeros_like(wl)
        for _ion, lam, S, sigma, gamma, centre, _ in self.line_params(ratios, T, ne):
            if not wl[0] <= lam <= wl[-1]:
                continue
            v = voigt(wl - centre, sigma, gamma) * S * 1e9
            lo, hi = walk_window(wl, centre, v, 0.0)
            eps[lo:hi] += v[lo:hi]
        return eps

    def continuum(self, ratios, T, ne, wl):
        """Hydrogen-like free-free and free-bound emission coefficients per
        steradian (W m^-4 sr^-1), Gaunt factors 1."""
        fsum = self.f_sum(ratios, T, ne)
        ions = []
        for el, w in sorted(ratios.items()):
            if Z[el] <= 2:
                continue
            pops = self.fractions(el, T, ne)
            n_el = ne * w / MASS[el] / fsum
            ions += [(s, pops[s] * n_el) for s in range(1, len(pops)) if pops[s] * n_el > 0]
        kT = K_J * T
        lam = np.asarray(wl) * 1e-9
        hnu = HC / lam
        K = np.exp(-hnu / kT) * np.sqrt(RY_J / kT) * C_FF_SR * ne * C / lam**2
        ff = sum(z * z * nz for z, nz in ions) * K
        fb = np.zeros_like(lam)
        for z, nz in ions:
            for n in range(1, 31):
                bound = z * z * RY_J / n**2  # binding energy of shell n
                ok = bound <= hnu * (1 + 1e-15)
                fb += np.where(ok, np.exp(bound / kT) * z**4 / n**3 * nz, 0.0)
        return ff, K * 2.0 * (RY_J / kT) * fb


def write_tables(directory, lines, ions, levels):
    """Write rows in the three-file CSV format."""
    return dbfixture.write_tables(directory, lines, ions, levels)


def simple_element(el, ies, lines=(), n_stage_levels=None):
    """Rows of an element whose stages each hold levels (g 1, 0 eV) and (g 3, 2 eV)
    below their ionisation energies; lines given as (stage, wl, aki, ei, ek, gk, N, a0, a1, a2, b0)."""
    ions, levels, rows = [], [], []
    for s, ie in enumerate(ies):
        name = f"{el} {ROMAN[s]}"
        ions.append((name, float(ie)))
        levels += [(name, 1.0, 0.0), (name, 3.0, 2.0)]
    for s, wl, aki, ei, ek, gk, N, a0, a1, a2, b0 in lines:
        rows.append((el, s + 1, wl, aki, ei, ek, 1.0, gk, N, a0, a1, a2, b0, 0.0, 0.0, 0.1))
    return rows, ions, levels


def load(directory):
    import _corvane

    _corvane.set_database_path(directory)
    _corvane.load_databases(0)
