#include "physics/line_emission.hpp"

namespace corvane::physics {

void compute_emission_coeff(double temperature, double electron_density, double length,
                            const double* element_ratios, int n_elements, const PlasmaData* data,
                            const double* wavelengths, long n, std::vector<double>& emission,
                            const double* aki_override, const double* stark_override) {
    emission_coefficient<double, double>(temperature, electron_density, length, element_ratios, n_elements, data,
                                         wavelengths, n, emission, aki_override, stark_override);
}

void compute_irradiance_lte(double temperature, double electron_density, double length,
                            const double* element_ratios, int n_elements, const PlasmaData* data,
                            const double* wavelengths, long n, std::vector<double>& irradiance,
                            const double* aki_override, const double* stark_override) {
    irradiance_lte<double, double>(temperature, electron_density, length, element_ratios, n_elements, data,
                                   wavelengths, n, irradiance, aki_override, stark_override);
}

template void population_levels<double>(const PlasmaData*, int, double, double, double*, int);

}  // namespace corvane::physics
