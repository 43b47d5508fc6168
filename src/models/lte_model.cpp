/*
 * Computes the spectrum of one uniform LTE plasma column from the fields temperature,
 * electron_density, length, element_ratio and include_continuum, which callers may change between
 * calls. Most paths start the same way: get_population_fractions gives each element's stage
 * fractions, calculate_f_sum turns them into the mixture's charge sum, and
 * physics::element_density uses that sum to give each element's number density. The emission
 * coefficient comes from the physics kernels, with the continuum added when asked, and
 * irradiance_of_lines passes it through layer_radiance at each point. The line list applies the
 * same physics to the global LINES and partition-function tables and keeps only the lines whose
 * peak is large enough relative to the strongest one.
 */
#include "models/lte_model.hpp"

#include <cmath>
#include <stdexcept>

#include "atomic_data/elements.hpp"
#include "atomic_data/lookups.hpp"
#include "atomic_data/refusal.hpp"
#include "atomic_data/settings.hpp"
#include "models/model_checks.hpp"
#include "physics/line_emission.hpp"
#include "physics/physics_functions.hpp"

namespace corvane {

namespace {

// Stage is zero-based, so stage 0 asks to_roman for 1 and names the neutral ion.
std::string ion_name(const std::string& symbol, unsigned int stage) { return symbol + " " + to_roman(stage + 1u); }

// Doppler standard deviation (nm) and Stark full width at the model's electron
// density (nm, without the Stark multiplier) of one line, as the line list
// evaluates them.  A line without Stark data has no Stark width.
struct LineWidths {
    double sigma_doppler;
    double stark_fwhm;
};

LineWidths line_widths(const EmissionLine& line, double mass, double temperature, double electron_density) {
    namespace k = physics::constants;
    LineWidths w{};
    // Doppler sigma is lambda * sqrt(kT / (m c^2)) with the mass converted from amu, so it comes
    // out in the wavelength's unit, nm.
    w.sigma_doppler = line.wavelength * std::sqrt((temperature * k::k_B) / ((mass * k::amu) * k::c_light_squared));
    w.stark_fwhm = 0.0;
    if (has_stark_data(line)) {
        // For example, T = 10000 K gives x = 4, so poly = a0 + 4 a1 + 16 a2; 10^poly is then
        // scaled linearly in electron density, so doubling n_e doubles stark_fwhm.
        const double x = std::log10(temperature);
        const double poly = (line.electron_a0 + line.electron_a1 * x) + line.electron_a2 * (x * x);
        w.stark_fwhm = std::pow(10.0, poly) / 10.0 * electron_density / line.stark_ref_density * 1e-6;
    }
    return w;
}

// Line-centre radiance of a layer of thickness L filled by this line alone.
double peak_height(double strength, const LineWidths& w, double wavelength, double temperature, double length) {
    // The profile takes half the Stark full width as its Lorentzian parameter.
    const double v0 = physics::voigt_profile(0.0, w.sigma_doppler, 0.5 * w.stark_fwhm);
    const double b = blackbody_irradiance(wavelength, temperature);
    const double eps0 = strength * 1e9 * v0;
    // This radiance is used only to rank lines against the strongest one in
    // get_emission_coefficient_data.
    return physics::layer_radiance(eps0, b, length);
}

}  // namespace

// The constructor stores the values as given; check_plasma_state is what refuses bad ones.
LTEModel::LTEModel(std::map<std::string, double> element_ratio_, double temperature_, double electron_density_,
                   double length_)
    : element_ratio(std::move(element_ratio_)),
      temperature(temperature_),
      electron_density(electron_density_),
      length(length_) {}

// The copy carries include_continuum and every element ratio, so the clone computes the same
// spectrum.
std::shared_ptr<PlasmaModel> LTEModel::clone() const { return std::make_shared<LTEModel>(*this); }

std::string LTEModel::class_name() const { return "LTEModel"; }

std::set<std::string> LTEModel::line_elements() const { return symbols_of(element_ratio); }

std::set<std::string> LTEModel::continuum_elements() const {
    // check_model_data asks for the line list's stages of these elements, because the continuum
    // reads their population fractions.
    return include_continuum ? line_elements() : std::set<std::string>{};
}

std::vector<PlasmaState> LTEModel::plasma_states() const {
    // The single state holds the address of element_ratio, so it must not outlive this model.
    return {{&element_ratio, temperature, electron_density, "", true, true, include_continuum}};
}

double& LTEModel::get_parameter(const std::string& name) {
    if (name == "temperature") return temperature;
    if (name == "electron_density") return electron_density;
    if (name == "length") return length;
    // Inserting into a std::map leaves other references valid, so a reference returned earlier
    // still points at its entry.
    return element_ratio[name];  // an unknown name becomes an element with ratio 0
}

void LTEModel::set_parameter(const std::string& name, double value) {
    if (name == "temperature") {
        temperature = value;
    } else if (name == "electron_density") {
        electron_density = value;
    } else if (name == "length") {
        length = value;
    } else {
        auto it = element_ratio.find(name);
        // Unlike get_parameter, an unknown symbol is refused here rather than added.
        if (it == element_ratio.end())
            throw Refused<std::invalid_argument>("unknown parameter name '" + name + "'. Valid names are " +
                                                 valid_parameter_names() + ".");
        it->second = value;
    }
}

std::string LTEModel::valid_parameter_names() const {
    return "'temperature', 'electron_density', 'length', or any element symbol present in element_ratio";
}

std::vector<std::string> LTEModel::get_parameter_names() const {
    // The three fixed names come first, then the element symbols in the map's sorted order.
    std::vector<std::string> names = {"temperature", "electron_density", "length"};
    for (const auto& entry : element_ratio) names.push_back(entry.first);
    return names;
}

double LTEModel::calculate_f_sum(const std::map<std::string, Eigen::VectorXd>& populations) const {
    double f_sum = 0.0;
    for (const auto& [symbol, ratio] : element_ratio) {
        const ElementData& el = element_data(symbol);
        const unsigned n = physics::stage_count(el.atomic_number);
        double charge = 0.0;
        // A stage count below 2 (hydrogen has 0, helium 1) means no charged stage is counted, so
        // the charge stays 0 and no fractions are read. Fe (Z = 26) has 5 stages.
        if (n >= 2) {
            // at() throws std::out_of_range for a symbol that has no fractions.
            const Eigen::VectorXd& p = populations.at(symbol);
            if (p.size() < static_cast<Eigen::Index>(n))
                throw std::out_of_range("LTEModel::calculate_f_sum: too few stage fractions for '" + symbol + "'");
            charge = physics::stage_charge(p.data(), static_cast<int>(n));
        }
        f_sum = f_sum + physics::charge_term(ratio, el.atomic_mass, charge);
    }
    return f_sum;
}

std::map<std::string, Eigen::VectorXd> LTEModel::get_population_fractions() const {
    std::map<std::string, Eigen::VectorXd> fractions;
    for (const auto& entry : element_ratio)
        fractions[entry.first] = calculate_population_levels(entry.first, temperature, electron_density);
    return fractions;
}

std::map<std::string, double> LTEModel::_calculate_element_fractions() const {
    // The charge sum depends on every element, so adding or changing one element changes all the
    // densities.
    const auto populations = get_population_fractions();
    const double f_sum = calculate_f_sum(populations);
    std::map<std::string, double> densities;
    for (const auto& [symbol, ratio] : element_ratio)
        densities[symbol] = physics::element_density(ratio, electron_density, element_data(symbol).atomic_mass, f_sum);
    return densities;
}

Eigen::VectorXd LTEModel::calculate_emission_coefficient(const Eigen::VectorXd& wavelengths) const {
    return calculate_emission_coefficient(wavelengths, lines_of(wavelengths));
}

Eigen::VectorXd LTEModel::calculate_emission_coefficient(const Eigen::VectorXd& wavelengths,
                                                         const physics::LineRange& lines) const {
    // Both vectors are filled in one pass in the map's order, so index i of ratios belongs to
    // symbols[i].
    std::vector<std::string> symbols;
    std::vector<double> ratios;
    for (const auto& entry : element_ratio) {
        symbols.push_back(entry.first);
        ratios.push_back(entry.second);
    }
    const double accuracy = checked_accuracy();
    // The kernel data is rebuilt from the element tables on every call, at the current accuracy
    // setting.
    const physics::PlasmaData data = physics::build_data_from_elements(symbols, accuracy);
    std::vector<double> emission;
    physics::compute_emission_coeff(temperature, electron_density, length, ratios.data(),
                                    static_cast<int>(symbols.size()), &data, wavelengths.data(),
                                    static_cast<long>(wavelengths.size()), emission, nullptr, nullptr, &lines);
    // The kernel's output is copied into a vector of the grid's length.
    Eigen::VectorXd result = Eigen::Map<const Eigen::VectorXd>(emission.data(), wavelengths.size());
    // The continuum is added after the lines, in the same unit.
    if (include_continuum) add_continuum_emission(wavelengths, result);
    return result;
}

Eigen::VectorXd LTEModel::irradiance_of_lines(const Eigen::VectorXd& wavelengths,
                                              const physics::LineRange& lines) const {
    const Eigen::VectorXd eps = calculate_emission_coefficient(wavelengths, lines);
    const Eigen::Index n = wavelengths.size();
    Eigen::VectorXd irradiance(n);
    // Each iteration writes only its own element, so the points are independent.
    physics::parallel_for(0, n, physics::grain::POINTWISE, [&](Eigen::Index i) {
        const double b = physics::planck_radiance<double>(wavelengths[i], temperature);
        irradiance[i] = physics::layer_radiance(eps[i], b, length);
    });
    return irradiance;
}

// ---------------------------------------------------------------------------
// Line list and narrowest line width (from the global tables).
// ---------------------------------------------------------------------------

double LTEModel::calculate_emission_for_one_line(unsigned int stage, double element_density,
                                                 const Eigen::VectorXd& populations, double partition_function,
                                                 const EmissionLine& line) const {
    namespace k = physics::constants;
    // Boltzmann factor exp(-E_k / kT) with E_k in eV, times g_k / U, times the density of the
    // stage, times the photon energy (E_k - E_i) converted by e / 4 pi, times A_ki. A partition
    // function of 0 makes this infinite or not a number, which check_model_data refuses in
    // advance.
    return std::exp(-line.e_k / (k::k_B_eV * temperature)) * (line.g_k / partition_function) *
           (element_density * populations[stage]) * ((line.e_k - line.e_i) * k::e_over_4pi * line.aki);
}

std::pair<LTEModel::KeptLines, double> LTEModel::get_emission_coefficient_data(
    const Eigen::VectorXd& wavelengths) const {
    const auto populations = get_population_fractions();
    const double f_sum = calculate_f_sum(populations);
    double max_peak = 0.0;
    KeptLines result;
    // An empty grid gives no lines and a largest peak of 0.
    if (wavelengths.size() == 0) return {result, max_peak};
    // The grid is taken as ascending: its first and last points bound the range of lines.
    const double first = wavelengths[0];
    const double last = wavelengths[wavelengths.size() - 1];

    struct Candidate {
        const EmissionLine* line;
        double strength;
        double peak;
    };
    std::map<std::string, std::vector<Candidate>> candidates;
    for (const auto& [symbol, ratio] : element_ratio) {
        const ElementData& el = element_data(symbol);
        // Hydrogen has no populated stages, so it contributes no lines.
        if (el.atomic_number == 1) continue;
        const double n_el = physics::element_density(ratio, electron_density, el.atomic_mass, f_sum);
        const unsigned n_stages = physics::stage_count(el.atomic_number);
        const Eigen::VectorXd& pops = populations.at(symbol);
        for (unsigned s = 0; s < n_stages; ++s) {
            const std::string ion = ion_name(symbol, s);
            const auto lines = LINES.find(ion);
            if (lines == LINES.end()) continue;
            // The table partition function is evaluated once per ion, not once per line.
            const double u = calculate_partition_function(ion, temperature);
            for (const EmissionLine& line : lines->second) {
                if (line.wavelength < first) continue;
                // The break relies on each ion's lines being sorted by wavelength.
                if (line.wavelength > last) break;
                const double strength = calculate_emission_for_one_line(s, n_el, pops, u, line);
                const LineWidths w = line_widths(line, el.atomic_mass, temperature, electron_density);
                const double peak = peak_height(strength, w, line.wavelength, temperature, length);
                // The pointer into LINES is used only within this call, and the kept lines below
                // are copied into the result.
                candidates[ion].push_back({&line, strength, peak});
                if (peak > max_peak) max_peak = peak;
            }
        }
    }
    // Filtering needs the largest peak over all ions first, hence two passes. For example, an
    // accuracy of 1e-3 and a largest peak of 5 keep only peaks above 0.005. The comparison is
    // strict, so with a largest peak of 0 nothing is kept.
    const double threshold = checked_accuracy() * max_peak;
    for (const auto& [ion, list] : candidates)
        for (const Candidate& c : list)
            if (c.peak > threshold) result[ion].emplace_back(*c.line, c.strength);
    return {result, max_peak};
}

std::vector<LTEModel::LineTuple> LTEModel::get_lines(const Eigen::VectorXd& wavelengths) const {
    const auto data = get_emission_coefficient_data(wavelengths);
    std::vector<LineTuple> lines;
    for (const auto& [ion, list] : data.first) {
        // The element symbol is the ion name up to its space, so "Fe II" gives "Fe".
        const double mass = element_data(ion.substr(0, ion.find(' '))).atomic_mass;
        for (const auto& [line, strength] : list) {
            const LineWidths w = line_widths(line, mass, temperature, electron_density);
            // The Gaussian FWHM comes from sigma and is combined with the Stark (Lorentzian) width
            // into a Voigt FWHM.
            const double f_g = physics::constants::fwhm_per_sigma * w.sigma_doppler;
            const double f_l = w.stark_fwhm;
            const double f_v = physics::voigt_fwhm(f_g, f_l);
            lines.emplace_back(ion, line.wavelength, strength, f_v, line.acc_fraction);
        }
    }
    return lines;
}

double LTEModel::get_minimum_voigt_fwhm(const Eigen::VectorXd& wavelengths) const {
    // NO_LINE_FWHM is returned when no listed line has a positive width; widths of 0 are skipped.
    double result = NO_LINE_FWHM;
    for (const auto& line : get_lines(wavelengths)) {
        const double f_v = std::get<3>(line);
        if (f_v > 0.0 && f_v < result) result = f_v;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Continuum: hydrogen-like free-free and free-bound emission (Kramers, Gaunt
// factors 1), as emission coefficients per steradian, W m^-4 sr^-1: the unit of
// the line emission they are added to.
// ---------------------------------------------------------------------------

std::pair<Eigen::VectorXd, Eigen::VectorXd> LTEModel::calculate_continuum_emission(
    const Eigen::VectorXd& wavelengths) const {
    namespace k = physics::constants;
    constexpr double rydberg = 2.179872361103e-18;  // Ry = h c R_inf, J
    // Kramers free-free emission per steradian and unit frequency of ions of
    // charge z: j_nu = c_ff sqrt(Ry / kT) z^2 n_z n_e exp(-h nu / kT), W m^-3 Hz^-1 sr^-1,
    // c_ff = (8/3) (e^2 / (4 pi eps0))^3 / (m_e c^3) sqrt(2 pi / (3 m_e Ry)) (CODATA 2022):
    // the value integrated over all directions divided by 4 pi.  j_lambda = j_nu c / lambda^2.
    constexpr double c_ff = 1.3701669364076087e-54;
    constexpr int max_shell = 30;

    const Eigen::Index n = wavelengths.size();
    Eigen::VectorXd free_free = Eigen::VectorXd::Zero(n);
    Eigen::VectorXd free_bound = Eigen::VectorXd::Zero(n);

    const auto populations = get_population_fractions();
    const double f_sum = calculate_f_sum(populations);

    struct Ion {
        unsigned z;
        double density;  // m^-3
    };
    std::vector<Ion> ions;
    double z2_sum = 0.0;
    for (const auto& [symbol, ratio] : element_ratio) {
        const ElementData& el = element_data(symbol);
        // H and He have no charged stage here, so they add no continuum.
        if (el.atomic_number <= 2) continue;
        const double n_el = physics::element_density(ratio, electron_density, el.atomic_mass, f_sum);
        const unsigned n_stages = physics::stage_count(el.atomic_number);
        const Eigen::VectorXd& pops = populations.at(symbol);
        // Stage s carries charge z = s, so the neutral stage s = 0 is left out.
        for (unsigned s = 1; s < n_stages; ++s) {
            const double n_z = pops[s] * n_el;
            if (n_z > 0.0) {
                ions.push_back({s, n_z});
                // Free-free emission is proportional to the sum of z^2 n_z over all ions, so it is
                // summed once, outside the wavelength loop.
                z2_sum += static_cast<double>(s * s) * n_z;
            }
        }
    }

    const double kT = temperature * k::k_B;
    const double r = rydberg / kT;
    // Multiplied by exp(-h nu / kT) / lambda^2, this gives j_lambda = j_nu c / lambda^2 per unit
    // z^2 n_z.
    const double c_free = std::sqrt(r) * c_ff * electron_density * k::c_light;  // W m sr^-1 per (z^2 n_z)
    for (Eigen::Index i = 0; i < n; ++i) {
        // Grid wavelengths are in nm.
        const double lam = wavelengths[i] * 1e-09;
        const double x = k::hc / (kT * lam);  // h nu / kT
        // exp(-h nu / kT) / lambda^2 as one exponential, so that a vanishing
        // exp(-h nu / kT) never meets an overflowing 1 / lambda^2 (0 * inf).
        const double shift = -x - 2.0 * std::log(lam);
        const double h_nu = k::hc / lam;
        // Shell n has binding energy z^2 Ry / n^2 no greater than h nu when n >= z q. For example,
        // z = 1 and h nu = Ry / 4 give q = 2, so shells 2 to 30 are summed.
        const double q = std::sqrt(rydberg / h_nu);
        // Recombination onto shell n adds to free-free the hydrogenic ratio
        // 2 z^2 (Ry / kT) / n^3 * exp(z^2 Ry / (n^2 kT)), for every shell whose binding
        // energy z^2 Ry / n^2 does not exceed h nu; its exponential joins the one above.
        double f = 0.0;
        for (const Ion& ion : ions) {
            const double z = static_cast<double>(ion.z);
            const double zq = z * q;
            if (!(zq <= max_shell)) continue;  // lowest bound shell above 30 (or not a number)
            int n_min = static_cast<int>(std::ceil(zq));
            // A ceiling of 0 or 1 still starts the sum at shell 1, the lowest shell.
            if (n_min < 2) n_min = 1;
            for (int shell = n_min; shell <= max_shell; ++shell) {
                const double nn = static_cast<double>(shell);
                // Each term is exp(z^2 r / n^2 + shift) z^4 / n^3 n_z. Multiplied by 2 r c_free
                // below, it equals the free-free share of that ion times the hydrogenic ratio.
                f += std::exp(z * z * r / (nn * nn) + shift) * (z * z * z * z / (nn * nn * nn)) * ion.density;
            }
        }
        // Both parts use the shared exponential shift, so neither forms 0 * inf at short
        // wavelengths.
        free_free[i] = (c_free * std::exp(shift)) * z2_sum;
        free_bound[i] = ((2.0 * r) * c_free) * f;
    }
    return {std::move(free_free), std::move(free_bound)};
}

void LTEModel::add_continuum_emission(const Eigen::VectorXd& wavelengths, Eigen::VectorXd& emission) const {
    // The lengths are compared before the continuum is computed, so a mismatch leaves emission
    // untouched.
    if (emission.size() != wavelengths.size())
        throw std::invalid_argument("LTEModel::add_continuum_emission: emission has " +
                                    std::to_string(emission.size()) + " values for " +
                                    std::to_string(wavelengths.size()) + " wavelengths");
    const auto [free_free, free_bound] = calculate_continuum_emission(wavelengths);
    // The continuum is added in place to the line emission already in emission.
    for (Eigen::Index i = 0; i < emission.size(); ++i) emission[i] = (free_free[i] + free_bound[i]) + emission[i];
}

}  // namespace corvane
