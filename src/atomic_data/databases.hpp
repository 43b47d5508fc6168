#pragma once
// The three CSV atomic databases, the global per-ion tables and ion names.
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvane {

// One spectral line; 15 doubles in this order (the line reader's column order, then stark_mult).
struct EmissionLine {
    double wavelength;         // vacuum Ritz wavelength, nm
    double aki;                // Einstein A_ki, s^-1
    double e_i;                // lower level energy, eV
    double e_k;                // upper level energy, eV
    double g_i;                // lower statistical weight
    double g_k;                // upper statistical weight
    double stark_ref_density;  // reference electron density of the Stark coefficients, cm^-3
    double electron_a0;        // Stark width polynomial in log10 T
    double electron_a1;
    double electron_a2;
    double electron_b0;  // Stark shift polynomial in log10 T
    double electron_b1;
    double electron_b2;
    double acc_fraction;  // accuracy of aki as a fraction
    double stark_mult;    // Stark (Lorentzian) width multiplier, 1.0 at load
};

// Whether a line has Stark data.  N = 0 (an empty or 0 cell) marks a line
// without: it has no Stark width and no Stark shift, whatever its coefficient
// cells hold, and its profile is the Doppler Gaussian on every road.  The
// loader refuses N < 0.
inline bool has_stark_data(const EmissionLine& line) { return line.stark_ref_density != 0.0; }

struct EnergyLevel {
    double g;       // statistical weight
    double energy;  // eV
};

using LineTable = std::unordered_map<std::string, std::vector<EmissionLine>>;
using LevelTable = std::unordered_map<std::string, std::vector<EnergyLevel>>;
using IonizationTable = std::unordered_map<std::string, double>;

// Global tables keyed by ion name ("Fe I"); empty until load_databases().
extern LineTable LINES;
extern LineTable LINES_BACKUP;
extern IonizationTable IONIZATION_ENERGIES;
extern LevelTable LEVELS;

// Roman numeral of n, greedy from 1000 down to 1; 0 gives "".
std::string to_roman(unsigned int n);

// Readers: parse one database file into a new table; the global tables are untouched.
LineTable get_lines_data(const std::string& file_name);
IonizationTable get_ionization_energies(const std::string& file_name);
LevelTable get_levels_data(const std::string& file_name);

void set_database_path(const std::string& path);
std::string get_database_path();
// Read the three files of the database path into the global tables (all or
// nothing: a failure leaves the tables as they were); load_databases does
// nothing while the tables are loaded.  A failure is raised unnamed; the
// binding names it and reports it (report_load_failure) in the words it
// raises.
void load_databases(int verbose);
void reload_databases();
// Writes "\u274C Error loading databases: <what()>" to the process's standard error.
void report_load_failure(const std::exception& failure);

}  // namespace corvane
