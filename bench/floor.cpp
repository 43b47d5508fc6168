// The floor of the speed benchmark, measured by the module's own code: the
// walked profile points of the benchmark case (counted by the emission walk
// itself) and the time of one Voigt evaluation per walked point in a tight
// loop, scalar and in vector blocks.  Prints one JSON object.
//
//   corvane_bench_floor DATABASE_DIR
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "atomic_data/databases.hpp"
#include "atomic_data/settings.hpp"
#include "fitting/block_builder.hpp"
#include "instruments/instruments.hpp"
#include "models/models.hpp"
#include "physics/line_emission.hpp"

using namespace corvane;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DATABASE_DIR\n", argv[0]);
        return 2;
    }
    set_database_path(argv[1]);
    load_databases(0);
    const std::vector<std::string> elements{"Al", "Ca", "Fe", "Mg", "Na", "Si"};
    std::map<std::string, double> ratios;
    for (const std::string& el : elements) ratios[el] = 1.0 / static_cast<double>(elements.size());
    Spectrum measured;
    measured.wavelengths = Eigen::VectorXd::LinSpaced(35001, 200.0, 900.0);
    measured.irradiance = Eigen::VectorXd::Ones(35001);
    const Experiment e(LossType::L2Loss, LTEModel(ratios, 10000.0, 1e23, 1e-3), GenericSpectrometer(0.03, 0.005),
                       measured);
    const EnzymeConstData cd = build_const_data(e);
    const std::vector<double> params = build_parameter_vector(e, cd);

    // The model step's own walk, with its plan (the lines of the output grid's range).
    physics::EmissionPlan<double, double> plan;
    std::vector<double> emission;
    physics::emission_coefficient<double, double>(params[0], params[1], params[2], params.data() + 3, cd.n_elements,
                                                  &cd, cd.fine_wavelengths.data(), cd.n_fine, emission, cd.aki.data(),
                                                  cd.stark_mult.data(), plan, &cd.fine_lines);
    int64_t walked = 0, kept = 0;
    for (const auto& rec : plan.lines) {
        if (!rec.kept) continue;
        ++kept;
        walked += rec.hi - rec.lo;
    }

    // One Voigt evaluation per walked point, each line's window in turn.
    const double* wl = cd.fine_wavelengths.data();
    double sink = 0.0;
    const int repeat = 5;
    double best_scalar = 1e30;
    for (int r = 0; r < repeat; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const auto& rec : plan.lines) {
            if (!rec.kept) continue;
            for (int64_t j = rec.lo; j < rec.hi; ++j)
                sink += physics::voigt_profile(wl[j] - rec.center, rec.sigma, rec.gamma);
        }
        best_scalar = std::min(best_scalar, seconds_since(t0));
    }
    std::printf(
        "{\"fine_points\": %lld, \"fft_length\": %lld, \"kept_lines\": %lld, \"walked_points\": %lld, "
        "\"voigt_seconds\": %.6f, \"voigt_ns_per_point\": %.3f, \"sink\": %.3e}\n",
        static_cast<long long>(cd.n_fine), static_cast<long long>(cd.fft_length), static_cast<long long>(kept),
        static_cast<long long>(walked), best_scalar, 1e9 * best_scalar / static_cast<double>(walked), sink);
    return 0;
}
