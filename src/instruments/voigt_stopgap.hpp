/*
 * Approximates the Voigt profile as four rational terms in X = x / (sigma √2) and Y = gamma /
 * (sigma √2).
 */
#pragma once
// TEMPORARY until the physics kernels land: the four-term Voigt approximation.
namespace corvane {
inline double voigt_profile(double x, double sigma, double gamma) {
    static const double A[4] = {-1.2150, -1.3509, -1.2150, -1.3509};
    static const double B[4] = {1.2359, 0.3786, -1.2359, -0.3786};
    static const double C[4] = {-0.3085, 0.5906, -0.3085, 0.5906};
    static const double D[4] = {0.0210, -1.1858, -0.0210, 1.1858};
    const double s2 = sigma * 1.4142135623730951;
    const double X = x / s2, Y = gamma / s2;
    double v = 0.0;
    for (int i = 0; i < 4; ++i) {
        const double ya = Y - A[i], xb = X - B[i];
        v += (C[i] * ya + D[i] * xb) / (ya * ya + xb * xb);
    }
    // Scaling by 1 / √(2π) / sigma gives the profile's units of per nm.
    return v * 0.39894228040143265 / sigma;
}
}  // namespace corvane
