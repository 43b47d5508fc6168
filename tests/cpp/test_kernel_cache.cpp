// The kernel-spectrum cache returns exactly what a fresh build returns: the
// block's kernel spectra and the class road's spectra bit for bit with the
// cache emptied and full, and after a change of settings (a new key).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "atomic_data/settings.hpp"
#include "instruments/kernel_cache.hpp"
#include "pipeline_cases.hpp"

using namespace corvane;
using namespace corvane::test_cases;

namespace {

template <class V>
bool same_bits(const V& a, const V& b) {
    // memcmp must not see the null data of an empty vector, even for 0 bytes.
    return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
}

// The kernel spectra of a block (the instrument's and each detector's).
std::vector<KernelSpectrum> spectra(const EnzymeConstData& cd) {
    std::vector<KernelSpectrum> s{cd.kernel_spectrum};
    for (const CCDRange& r : cd.ccd_ranges) s.push_back(r.kernel_spectrum);
    return s;
}

}  // namespace

TEST(KernelCache, CachedSpectraAreTheFreshOnesBitForBit) {
    install_line_tables();
    for (double accuracy : {1e-5, 1e-3}) {
        set_accuracy(accuracy);
        for (int inst : {0, 1, 2}) {
            const Experiment e(LossType::L2Loss, *make_model(0), *make_instrument(inst), grid(462.0, 478.0, 641));
            clear_kernel_cache();
            const auto fresh = spectra(build_const_data(e));
            EXPECT_GT(kernel_cache_size(), 0u);
            const auto cached = spectra(build_const_data(e));
            ASSERT_EQ(fresh.size(), cached.size());
            for (std::size_t k = 0; k < fresh.size(); ++k) EXPECT_TRUE(same_bits(fresh[k], cached[k])) << inst;

            const Eigen::VectorXd wl = Eigen::VectorXd::LinSpaced(641, 462.0, 478.0);
            clear_kernel_cache();
            const Eigen::VectorXd y_fresh = make_instrument(inst)->calculate_spectrum(wl, *make_model(0));
            const Eigen::VectorXd y_cached = make_instrument(inst)->calculate_spectrum(wl, *make_model(0));
            EXPECT_TRUE(same_bits(y_fresh, y_cached)) << inst;
        }
    }
    set_accuracy(1e-5);
}

// A change of settings between calls is a new key: the spectrum after the
// change equals a fresh build under the new settings, not the old entry.
TEST(KernelCache, SettingsChangeBetweenCallsGivesTheFreshSpectrum) {
    install_line_tables();
    const Experiment e(LossType::L2Loss, *make_model(0), *make_instrument(0), grid(462.0, 478.0, 641));
    set_accuracy(1e-5);
    clear_kernel_cache();
    const auto before = build_const_data(e).kernel_spectrum;
    set_accuracy(1e-2);
    const auto after = build_const_data(e).kernel_spectrum;
    clear_kernel_cache();
    const auto fresh = build_const_data(e).kernel_spectrum;
    EXPECT_TRUE(same_bits(after, fresh));
    EXPECT_FALSE(same_bits(before, after));
    set_accuracy(1e-5);
}

// A kind no kernel of the module uses.
constexpr KernelKind OTHER_KIND = static_cast<KernelKind>(7);

TEST(KernelCache, KeepsAFewEntries) {
    clear_kernel_cache();
    for (int k = 0; k < 40; ++k)
        (void)cached_kernel_spectrum(KernelKey{OTHER_KIND, {double(k)}, {4}}, [] { return KernelSpectrum(4); });
    EXPECT_LE(kernel_cache_size(), 16u);
    // Keys compare bit for bit: -0.0 and 0.0 are two keys.
    clear_kernel_cache();
    int builds = 0;
    auto build = [&] {
        ++builds;
        return KernelSpectrum(2);
    };
    (void)cached_kernel_spectrum(KernelKey{OTHER_KIND, {0.0}, {2}}, build);
    (void)cached_kernel_spectrum(KernelKey{OTHER_KIND, {-0.0}, {2}}, build);
    (void)cached_kernel_spectrum(KernelKey{OTHER_KIND, {0.0}, {2}}, build);
    EXPECT_EQ(builds, 2);
}
