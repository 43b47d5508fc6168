#include "physics/plasma_data.hpp"

#include "atomic_data/elements.hpp"
#include "atomic_data/lookups.hpp"

namespace corvane::physics {

namespace {
std::string ion_name(const std::string& symbol, std::uint32_t stage) { return symbol + " " + to_roman(stage + 1u); }
}  // namespace

std::int64_t PlasmaData::total_lines() const {
    std::int64_t n = 0;
    for (const auto& group : ion_line_groups) n += static_cast<std::int64_t>(group.lines.size());
    return n;
}

PlasmaData build_level_data(const std::vector<std::string>& elements) {
    PlasmaData data;
    const std::size_t n_el = elements.size();
    data.n_elements = static_cast<std::int32_t>(n_el);
    data.atomic_masses.resize(n_el);
    data.n_stages.resize(n_el);
    data.ion_offsets.resize(n_el);

    std::int32_t entries = 0;
    for (std::size_t e = 0; e < n_el; ++e) {
        const ElementData& el = element_data(elements[e]);
        data.atomic_masses[e] = el.atomic_mass;
        data.n_stages[e] = stage_count(el.atomic_number);
        if (static_cast<std::int32_t>(data.n_stages[e]) > data.max_stages)
            data.max_stages = static_cast<std::int32_t>(data.n_stages[e]);
        data.ion_offsets[e] = entries;
        entries += static_cast<std::int32_t>(data.n_stages[e]) + 1;
    }

    data.ion_levels.resize(static_cast<std::size_t>(entries));
    data.ionization_energies.assign(static_cast<std::size_t>(entries), 1e30);

    for (std::size_t e = 0; e < n_el; ++e) {
        for (std::uint32_t s = 0; s <= data.n_stages[e]; ++s) {
            const std::string name = ion_name(elements[e], s);
            const std::size_t k = static_cast<std::size_t>(data.ion_offsets[e]) + s;
            const auto lv = LEVELS.find(name);
            const auto ie = IONIZATION_ENERGIES.find(name);
            if (lv != LEVELS.end() && ie != IONIZATION_ENERGIES.end()) {
                IonLevels& entry = data.ion_levels[k];
                entry.ionization_limit = ie->second;
                entry.n_levels = static_cast<std::int32_t>(lv->second.size());
                entry.g.reserve(lv->second.size());
                entry.energies.reserve(lv->second.size());
                for (const EnergyLevel& level : lv->second) {
                    entry.g.push_back(level.g);
                    entry.energies.push_back(level.energy);
                }
            }
            if (s < data.n_stages[e] && ie != IONIZATION_ENERGIES.end()) data.ionization_energies[k] = ie->second;
        }
    }

    return data;
}

PlasmaData build_data_from_elements(const std::vector<std::string>& elements, double accuracy) {
    PlasmaData data = build_level_data(elements);
    data.accuracy = accuracy;
    for (std::size_t e = 0; e < elements.size(); ++e) {
        for (std::uint32_t s = 0; s < data.n_stages[e]; ++s) {
            const auto it = LINES.find(ion_name(elements[e], s));
            if (it == LINES.end()) continue;
            IonLineData group;
            group.element_index = static_cast<std::int32_t>(e);
            group.stage = static_cast<std::int32_t>(s);
            group.atomic_mass = data.atomic_masses[e];
            group.lines = it->second;
            data.ion_line_groups.push_back(std::move(group));
        }
    }
    return data;
}

}  // namespace corvane::physics
