#include "models/population_checks.hpp"

#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "atomic_data/databases.hpp"
#include "atomic_data/elements.hpp"
#include "atomic_data/number_text.hpp"
#include "atomic_data/refusal.hpp"
#include "models/plasma_model.hpp"
#include "physics/physics_functions.hpp"
#include "physics/plasma_data.hpp"
#include "physics/populations.hpp"

namespace corvane {

namespace {

using Ratios = std::map<std::string, double>;

// The two roads to the populations: the array kernels (physics::saha_chain,
// whose partition functions leave out a level at or above the ionisation
// energy and go on) and the tables (table_saha_chain, whose partition
// functions stop there).
enum class Road { kernels, tables };

// Whose densities a road divides by the charge sum: none (the stage
// fractions), the elements with lines (the spectrum and the line list), those
// with a charged stage, lithium on (the continuum), or every element (the
// element densities).
enum class Divides { none, elements_with_lines, elements_with_ions, every_element };

struct Element {
    std::string symbol;
    double mass = 0.0;              // u
    std::uint32_t stages = 0;       // n = min(Z - 1, 5) populated stages
    bool has_lines = false;         // LINES holds one of its stages I to n
    double first_energy = 0.0;      // IONIZATION_ENERGIES of stage I (0 when absent), eV
    std::vector<std::string> ions;  // names of stages I to n + 1
    physics::PlasmaData data;       // the kernels' entries of this element alone
};

Element element_of(const std::string& symbol, const ElementData& data) {
    Element el;
    el.symbol = symbol;
    el.mass = data.atomic_mass;
    el.stages = physics::stage_count(data.atomic_number);
    for (std::uint32_t s = 0; s <= el.stages; ++s) {
        std::string ion = symbol + " " + to_roman(s + 1u);
        if (s < el.stages && LINES.count(ion) > 0) el.has_lines = true;
        el.ions.push_back(std::move(ion));
    }
    const auto energy = IONIZATION_ENERGIES.find(el.ions[0]);
    if (energy != IONIZATION_ENERGIES.end()) el.first_energy = energy->second;
    el.data = physics::build_level_data({symbol});
    return el;
}

// The element's Saha chain at (T, ne) as the road forms it: by the very
// functions its computations call.
physics::SahaChain<double> road_chain(const Element& el, double T, double ne, Road road) {
    if (road == Road::tables) return table_saha_chain(el.symbol, el.stages, T, ne);
    return physics::saha_chain<double>(&el.data, 0, T, ne, static_cast<int>(el.stages));
}

enum class Defect { none, partition, ratio, overflow };

// What the check finds in one element's chain at one state: its stage
// fractions, or the first step at which they cannot be formed.
struct Chain {
    Defect defect = Defect::none;
    std::uint32_t stage = 0;         // partition: that stage; ratio: the lower stage; overflow: that stage
    double value = 0.0;              // the partition function, ratio or population at fault
    double u_low = 0.0, u_up = 0.0;  // the partition functions of a ratio at fault
    double first_ratio = 0.0;        // n(II) / n(I)
    double fractions[5] = {};        // stages I to n
};

// The road's chain judged step by step, in the order of the Saha chain
// I -> II -> ...: a populated stage's partition function that is 0 or not
// finite (it divides), the upper one's that is not finite, a ratio that is
// not finite, a population or running sum that overflows.
Chain form_chain(const Element& el, double T, double ne, Road road) {
    const physics::SahaChain<double> chain = road_chain(el, T, ne, road);
    Chain c;
    const auto fail = [&c](Defect defect, std::uint32_t stage, double value) {
        c.defect = defect;
        c.stage = stage;
        c.value = value;
        return c;
    };
    for (std::uint32_t i = 0; i < el.stages; ++i) {
        const double u_low = chain.u[i];
        const double u_up = chain.u[i + 1];
        if (!(std::isfinite(u_low) && u_low > 0.0)) return fail(Defect::partition, i, u_low);
        if (!std::isfinite(u_up)) return fail(Defect::partition, i + 1, u_up);
        if (i == 0) c.first_ratio = chain.ratio[0];
        c.u_low = u_low;
        c.u_up = u_up;
        if (!std::isfinite(chain.ratio[i])) return fail(Defect::ratio, i, chain.ratio[i]);
        if (!std::isfinite(chain.p[i + 1]) || !std::isfinite(chain.sums[i + 1]))
            return fail(Defect::overflow, i + 1, chain.p[i + 1]);
    }
    physics::stage_fractions(chain, c.fractions);
    return c;
}

// Whether a road forms the element's populations where they reach a result:
// the kernels form those of every element but use helium's only for its
// lines; the tables form (and the fractions return) every element's but
// hydrogen's, which has none.
bool formed(const Element& el, Road road) {
    if (road == Road::tables) return el.stages >= 1;
    return el.stages >= 2 || (el.stages == 1 && el.has_lines);
}

bool divides(const Element& el, Divides d) {
    switch (d) {
        case Divides::none:
            return false;
        case Divides::elements_with_lines:
            return el.has_lines;
        case Divides::elements_with_ions:
            return el.stages >= 2;
        case Divides::every_element:
            return true;
    }
    return false;
}

std::string state_text(double T, double ne, const std::string& where) {
    return "T = " + number_text(T) + " K and n_e = " + number_text(ne) + " m^-3" + where;
}

const std::string REFERENCE_TEXT = "the reference state " + number_text(REFERENCE_TEMPERATURE) + " K, " +
                                   number_text(REFERENCE_ELECTRON_DENSITY) + " m^-3";

// What the chain found, in words: "the partition function of Ca I is 0", ...
std::string chain_fault(const Element& el, const Chain& c) {
    switch (c.defect) {
        case Defect::partition:
            return "the partition function of " + el.ions[c.stage] + " is " + number_text(c.value);
        case Defect::ratio:
            return "the Saha ratio " + el.ions[c.stage] + " -> " + el.ions[c.stage + 1] + " is " +
                   number_text(c.value) + " (partition functions " + number_text(c.u_low) + " and " +
                   number_text(c.u_up) + ")";
        case Defect::overflow:
            return "the population of " + el.ions[c.stage] + " relative to " + el.ions[0] + " overflows";
        case Defect::none:
            break;
    }
    return "";
}

// The ions whose levels the fault concerns: "Ca I", "Ca I and Ca II", "Ca I to Ca III".
std::string fault_ions(const Element& el, const Chain& c) {
    switch (c.defect) {
        case Defect::partition:
            return el.ions[c.stage];
        case Defect::ratio:
            return el.ions[c.stage] + " and " + el.ions[c.stage + 1];
        default:
            return el.ions[0] + " to " + el.ions[c.stage];
    }
}

// An element of the state's composition.
struct Member {
    const Element* el;
    double ratio;
};

// The charge sum of the members' chains (the operations of the kernels and
// of LTEModel::calculate_f_sum) and the densities that divide by it: the
// member whose density is not <= MAX_ELEMENT_DENSITY (the largest; -1 when
// none) and that density.
struct Charge {
    double f_sum = 0.0;
    int worst = -1;
    double density = 0.0;
};

Charge charge_of(const std::vector<Member>& members, const std::vector<Chain>& chains, double ne, Divides d) {
    Charge q;
    for (std::size_t k = 0; k < members.size(); ++k) {
        const double charge = physics::stage_charge(chains[k].fractions, static_cast<int>(members[k].el->stages));
        q.f_sum = q.f_sum + physics::charge_term(members[k].ratio, members[k].el->mass, charge);
    }
    for (std::size_t k = 0; k < members.size(); ++k) {
        if (!divides(*members[k].el, d)) continue;
        const double density = physics::element_density(members[k].ratio, ne, members[k].el->mass, q.f_sum);
        if (!(density <= MAX_ELEMENT_DENSITY) && (q.worst < 0 || density > q.density)) {
            q.worst = static_cast<int>(k);
            q.density = density;
        }
    }
    return q;
}

class PopulationCheck {
public:
    // The chains of the composition at (T, ne) on the road, then its charge sum.
    void run(const Ratios& ratios, double T, double ne, const std::string& where, Road road, Divides d) {
        const std::vector<Member> members = members_of(ratios);
        std::vector<Chain> chains(members.size());
        for (std::size_t k = 0; k < members.size(); ++k) {
            if (!formed(*members[k].el, road)) continue;
            chains[k] = form_chain(*members[k].el, T, ne, road);
            if (chains[k].defect != Defect::none) chain_failed(*members[k].el, chains[k], T, where, ne, road);
        }
        const Charge q = charge_of(members, chains, ne, d);
        if (q.worst >= 0) charge_failed(members, chains, q, T, ne, where, road, d);
    }

private:
    std::vector<Member> members_of(const Ratios& ratios) {
        std::vector<Member> members;
        for (const auto& [symbol, ratio] : ratios) {
            auto it = elements_.find(symbol);
            if (it == elements_.end()) {
                const auto data = ELEMENT_DATA.find(symbol);
                if (data == ELEMENT_DATA.end()) continue;  // check_model_symbols refuses it first
                it = elements_.emplace(symbol, element_of(symbol, data->second)).first;
            }
            members.push_back({&it->second, ratio});
        }
        return members;
    }

    [[noreturn]] void chain_failed(const Element& el, const Chain& c, double T, const std::string& where, double ne,
                                   Road road) const {
        if (form_chain(el, REFERENCE_TEMPERATURE, REFERENCE_ELECTRON_DENSITY, road).defect != Defect::none)
            throw Refused<std::out_of_range>("element '" + el.symbol + "' has levels for " + fault_ions(el, c) +
                                             " in the loaded database from which its populations cannot be formed at " +
                                             number_text(T) + " K" + where + " nor at " + REFERENCE_TEXT + ": " +
                                             chain_fault(el, c) +
                                             "; load a database whose levels give finite partition functions > 0");
        throw Refused<std::invalid_argument>(
            "the populations of element '" + el.symbol + "' cannot be formed at " + state_text(T, ne, where) + ": " +
            chain_fault(el, c) +
            "; this temperature or electron density lies outside the range where they can "
            "be formed (they form at " +
            REFERENCE_TEXT + ")");
    }

    [[noreturn]] void charge_failed(const std::vector<Member>& members, const std::vector<Chain>& chains,
                                    const Charge& q, double T, double ne, const std::string& where, Road road,
                                    Divides d) const {
        // The member that gives (or would give) the most charge: the largest
        // first Saha ratio among those with a charged stage and a ratio > 0
        // (where they are equal, 0 at the coldest states, the lowest first
        // ionisation energy).
        int carrier = -1;
        std::string dividing;
        for (std::size_t k = 0; k < members.size(); ++k) {
            const Member& m = members[k];
            if (m.el->stages >= 2 && m.ratio > 0.0 &&
                (carrier < 0 || ionises_more(m, chains[k], members, chains, carrier)))
                carrier = static_cast<int>(k);
            if (divides(*m.el, d)) dividing += (dividing.empty() ? "'" : ", '") + m.el->symbol + "'";
        }
        if (carrier < 0)
            throw Refused<std::invalid_argument>(
                "no element" + where +
                " with a ratio > 0 can carry charge (hydrogen and helium have no charged "
                "stage below their top one), but the densities of " +
                dividing + " divide by the charge sum; add an element from lithium on with a ratio > 0");
        const Element& el = *members[static_cast<std::size_t>(carrier)].el;
        const std::string ratio_text = "the Saha ratio " + el.ions[0] + " -> " + el.ions[1];
        if (!reference_forms(members, road, d)) {
            const Chain ref = form_chain(el, REFERENCE_TEMPERATURE, REFERENCE_ELECTRON_DENSITY, road);
            throw Refused<std::out_of_range>(
                "element '" + el.symbol + "' has an ionisation energy and levels for " + el.ions[0] + " and " +
                el.ions[1] + " in the loaded database with which the elements give too few electrons at " +
                number_text(T) + " K" + where + " nor at " + REFERENCE_TEXT + " (" + ratio_text + " is " +
                number_text(ref.first_ratio) + " there); load a database with usable ionisation energies and levels");
        }
        const std::string most = " (element '" + el.symbol + "' ionises most, and " + ratio_text + " is " +
                                 number_text(chains[static_cast<std::size_t>(carrier)].first_ratio) +
                                 "); the temperature is too low (or the electron density too high) to form the "
                                 "populations";
        if (!(q.f_sum > 0.0))
            throw Refused<std::invalid_argument>("no element gives up electrons at " + state_text(T, ne, where) +
                                                 ": the charge sum is " + number_text(q.f_sum) + most);
        throw Refused<std::invalid_argument>(
            "the elements barely ionise at " + state_text(T, ne, where) + ": giving these electrons would take " +
            number_text(q.density) + " atoms and ions of element '" +
            members[static_cast<std::size_t>(q.worst)].el->symbol + "' per m^3, more than 2^511 = 6.7e+153" + most);
    }

    static bool ionises_more(const Member& m, const Chain& c, const std::vector<Member>& members,
                             const std::vector<Chain>& chains, int than) {
        const std::size_t k = static_cast<std::size_t>(than);
        if (c.first_ratio != chains[k].first_ratio) return c.first_ratio > chains[k].first_ratio;
        return m.el->first_energy < members[k].el->first_energy;
    }

    // Whether the chains and the charge sum form at the reference state.
    static bool reference_forms(const std::vector<Member>& members, Road road, Divides d) {
        std::vector<Chain> chains(members.size());
        for (std::size_t k = 0; k < members.size(); ++k) {
            if (!formed(*members[k].el, road)) continue;
            chains[k] = form_chain(*members[k].el, REFERENCE_TEMPERATURE, REFERENCE_ELECTRON_DENSITY, road);
            if (chains[k].defect != Defect::none) return false;
        }
        return charge_of(members, chains, REFERENCE_ELECTRON_DENSITY, d).worst < 0;
    }

    std::map<std::string, Element> elements_;  // each element's tables, looked up once
};

}  // namespace

void check_model_populations(const PlasmaModel& model, PopulationUse use,
                             const std::vector<std::string>* kernel_elements) {
    const bool spectrum = use == PopulationUse::spectrum || use == PopulationUse::spectrum_and_line_list;
    const bool line_list = use == PopulationUse::spectrum_and_line_list || use == PopulationUse::line_list;
    PopulationCheck check;
    for (const PlasmaState& state : model.plasma_states()) {
        const Ratios& ratios = *state.ratios;
        const double T = state.temperature;
        const double ne = state.electron_density;
        if (spectrum && state.spectrum) {
            if (kernel_elements == nullptr) {
                check.run(ratios, T, ne, state.where, Road::kernels, Divides::elements_with_lines);
            } else {
                Ratios own;
                for (const std::string& symbol : *kernel_elements) {
                    const auto it = ratios.find(symbol);
                    if (it != ratios.end()) own.insert(*it);
                }
                check.run(own, T, ne, state.where, Road::kernels, Divides::elements_with_lines);
            }
        }
        if (spectrum && state.continuum)
            check.run(ratios, T, ne, state.where, Road::tables, Divides::elements_with_ions);
        if (line_list && state.line_list)
            check.run(ratios, T, ne, state.where, Road::tables, Divides::elements_with_lines);
        if (use == PopulationUse::stage_fractions && state.line_list)
            check.run(ratios, T, ne, state.where, Road::tables, Divides::none);
        if (use == PopulationUse::element_densities && state.line_list)
            check.run(ratios, T, ne, state.where, Road::tables, Divides::elements_with_ions);
        if (use == PopulationUse::all_element_densities && state.line_list)
            check.run(ratios, T, ne, state.where, Road::tables, Divides::every_element);
    }
}

}  // namespace corvane
