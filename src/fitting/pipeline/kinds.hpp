#pragma once
// The one list of kinds.  Every (model kind, instrument kind) pair of the flat
// pipeline, every family's named entries, tables and dispatch come from the
// two lists below: a new kind adds one line here, a new family one use of
// CORVANE_FOR_EACH_PAIR.
//
//   CORVANE_MODEL_KINDS(X, extra)       X(model_token, ModelTraits, extra)
//   CORVANE_INSTRUMENT_KINDS(X, extra)  X(instrument_token, InstrumentTraits, extra)
//   CORVANE_FOR_EACH_PAIR(X)            X(model_token, instrument_token, ModelTraits, InstrumentTraits)
//
// Tokens name the entries (<family>_<model_token>_<instrument_token>); the
// traits carry the kind codes (ModelTraits::kind, InstrumentTraits::kind).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "fitting/pipeline/instrument_steps.hpp"
#include "fitting/pipeline/model_traits.hpp"

#define CORVANE_MODEL_KINDS(X, extra)                             \
    X(lte, ::corvane::LTEModelTraits, extra)                      \
    X(layers, ::corvane::LTELayersTraits, extra)                  \
    X(time_integrated, ::corvane::LTETimeIntegratedTraits, extra) \
    X(two_time, ::corvane::LTETwoTimeTraits, extra)               \
    X(shared_layers, ::corvane::LTESharedLayersTraits, extra)

#define CORVANE_INSTRUMENT_KINDS(X, extra)                \
    X(generic, ::corvane::GenericInstrumentTraits, extra) \
    X(sloping, ::corvane::SlopingInstrumentTraits, extra) \
    X(chemcam, ::corvane::ChemCamInstrumentTraits, extra) \
    X(aryelle, ::corvane::AryelleInstrumentTraits, extra)

#define CORVANE_FOR_EACH_PAIR(X) CORVANE_MODEL_KINDS(CORVANE_PAIRS_OF_MODEL_, X)
#define CORVANE_PAIRS_OF_MODEL_(model_token, M, X) CORVANE_INSTRUMENT_KINDS(CORVANE_PAIR_, (X, model_token, M))
#define CORVANE_PAIR_(instrument_token, I, args) CORVANE_PAIR_EXPAND_(CORVANE_PAIR_CALL_, instrument_token, I, args)
#define CORVANE_PAIR_EXPAND_(F, it, I, args) F(it, I, CORVANE_PAIR_UNPACK_ args)
#define CORVANE_PAIR_UNPACK_(X, mt, M) X, mt, M
#define CORVANE_PAIR_CALL_(it, I, ...) CORVANE_PAIR_CALL2_(it, I, __VA_ARGS__)
#define CORVANE_PAIR_CALL2_(it, I, X, mt, M) X(mt, it, M, I)

// CORVANE_FOR_EACH_PAIR_WITH(X, (a, b, ...)) calls X(model_token, instrument_token,
// ModelTraits, InstrumentTraits, a, b, ...) for every pair: a family's own
// arguments carried through the crossing.
#define CORVANE_FOR_EACH_PAIR_WITH(X, extra) CORVANE_MODEL_KINDS(CORVANE_PAIRS_OF_MODEL_WITH_, (X, extra))
#define CORVANE_PAIRS_OF_MODEL_WITH_(model_token, M, X_extra) \
    CORVANE_INSTRUMENT_KINDS(CORVANE_PAIR_WITH_, (X_extra, model_token, M))
#define CORVANE_PAIR_WITH_(it, I, args) CORVANE_PAIR_WITH_EXPAND_(it, I, CORVANE_PAIR_UNPACK_ args)
#define CORVANE_PAIR_WITH_EXPAND_(it, I, ...) CORVANE_PAIR_WITH_CALL_(it, I, __VA_ARGS__)
#define CORVANE_PAIR_WITH_CALL_(it, I, X_extra, mt, M) \
    CORVANE_PAIR_WITH_APPLY_(CORVANE_PAIR_WITH_FN_ X_extra, (mt, it, M, I, CORVANE_PAIR_WITH_ARGS_ X_extra))
#define CORVANE_PAIR_WITH_FN_(X, extra) X
#define CORVANE_PAIR_WITH_ARGS_(X, extra) CORVANE_PAIR_WITH_STRIP_ extra
#define CORVANE_PAIR_WITH_STRIP_(...) __VA_ARGS__
#define CORVANE_PAIR_WITH_APPLY_(X, args) X args

namespace corvane {

// Number of (model, instrument) pairs.
#define CORVANE_COUNT_PAIR_(mt, it, M, I) +1
inline constexpr std::size_t PAIR_COUNT = 0 CORVANE_FOR_EACH_PAIR(CORVANE_COUNT_PAIR_);
#undef CORVANE_COUNT_PAIR_

// The enums of kind codes (const_data.hpp) and the lists agree: a code names
// an enumerator exactly when the list has a kind of that code, once.
namespace kinds_detail {

// Whether V names an enumerator of its enum: the compiler spells a named value
// by its name in the function's signature, any other as a cast or a number.
template <auto V>
constexpr bool is_enumerator() {
    constexpr std::string_view f = __PRETTY_FUNCTION__;
    constexpr std::size_t at = f.rfind("V = ");
    static_assert(at != std::string_view::npos, "the compiler spells template arguments in an unknown way");
    constexpr char c = f[at + 4];
    return c != '(' && c != '-' && !(c >= '0' && c <= '9');
}

template <class Kind>
constexpr int times_listed(int32_t code) {
    int n = 0;
    if constexpr (std::is_same_v<Kind, ModelKind>) {
#define CORVANE_COUNT_MODEL_CODE_(mt, M, unused) n += M::kind == code ? 1 : 0;
        CORVANE_MODEL_KINDS(CORVANE_COUNT_MODEL_CODE_, _)
#undef CORVANE_COUNT_MODEL_CODE_
    } else {
#define CORVANE_COUNT_INSTRUMENT_CODE_(it, I, unused) n += I::kind == code ? 1 : 0;
        CORVANE_INSTRUMENT_KINDS(CORVANE_COUNT_INSTRUMENT_CODE_, _)
#undef CORVANE_COUNT_INSTRUMENT_CODE_
    }
    return n;
}

// Codes -16 .. 111 checked: every enumerator listed once, nothing else listed.
constexpr int32_t FIRST_CHECKED_CODE = -16;
template <class Kind, int... I>
constexpr bool enum_matches_list(std::integer_sequence<int, I...>) {
    return ((times_listed<Kind>(FIRST_CHECKED_CODE + I) ==
             (is_enumerator<static_cast<Kind>(FIRST_CHECKED_CODE + I)>() ? 1 : 0)) &&
            ...);
}

}  // namespace kinds_detail

static_assert(kinds_detail::enum_matches_list<ModelKind>(std::make_integer_sequence<int, 128>{}),
              "ModelKind and CORVANE_MODEL_KINDS disagree: every enumerator once in the list, nothing else");
static_assert(kinds_detail::enum_matches_list<InstrumentKind>(std::make_integer_sequence<int, 128>{}),
              "InstrumentKind and CORVANE_INSTRUMENT_KINDS disagree: every enumerator once in the list, nothing else");

[[noreturn]] void throw_unknown_kinds(int32_t model_kind, int32_t instrument_kind);

// f(ModelTraits{}, InstrumentTraits{}) for the pair of these kind codes; kinds
// outside the list throw std::logic_error naming them.
template <class F>
decltype(auto) dispatch_pipeline(int32_t model_kind, int32_t instrument_kind, F&& f) {
#define CORVANE_DISPATCH_PAIR_(mt, it, M, I) \
    if (model_kind == M::kind && instrument_kind == I::kind) return f(M{}, I{});
    CORVANE_FOR_EACH_PAIR(CORVANE_DISPATCH_PAIR_)
#undef CORVANE_DISPATCH_PAIR_
    throw_unknown_kinds(model_kind, instrument_kind);
}

// f(ModelTraits{}) for this model kind code; std::logic_error outside the list.
template <class F>
decltype(auto) dispatch_model(int32_t model_kind, F&& f) {
#define CORVANE_DISPATCH_MODEL_(mt, M, unused) \
    if (model_kind == M::kind) return f(M{});
    CORVANE_MODEL_KINDS(CORVANE_DISPATCH_MODEL_, _)
#undef CORVANE_DISPATCH_MODEL_
    throw_unknown_kinds(model_kind, -1);
}

// f(ModelTraits{}) for every model kind, in list order.
template <class F>
void for_each_model_kind(F&& f) {
#define CORVANE_VISIT_MODEL_(mt, M, unused) f(M{});
    CORVANE_MODEL_KINDS(CORVANE_VISIT_MODEL_, _)
#undef CORVANE_VISIT_MODEL_
}

// f(InstrumentTraits{}) for every instrument kind, in list order.
template <class F>
void for_each_instrument_kind(F&& f) {
#define CORVANE_VISIT_INSTRUMENT_(it, I, unused) f(I{});
    CORVANE_INSTRUMENT_KINDS(CORVANE_VISIT_INSTRUMENT_, _)
#undef CORVANE_VISIT_INSTRUMENT_
}

// One row of a family's table.
template <class Fn>
struct PairEntry {
    int32_t model_kind;
    int32_t instrument_kind;
    Fn fn;
};

template <class Fn>
using PairTable = std::array<PairEntry<Fn>, PAIR_COUNT>;

// The entry of these kind codes, or null outside the table.
template <class Fn>
Fn find_pair_entry(const PairTable<Fn>& table, int32_t model_kind, int32_t instrument_kind) {
    for (const PairEntry<Fn>& e : table)
        if (e.model_kind == model_kind && e.instrument_kind == instrument_kind) return e.fn;
    return nullptr;
}

}  // namespace corvane

// A family's table from its named entries <family>_<model>_<instrument>:
//   const PairTable<Fn> TABLE{{CORVANE_FOR_EACH_PAIR(ROW)}};
// with ROW(mt, it, M, I) = CORVANE_PAIR_TABLE_ROW(<family>, mt, it, M, I).
#define CORVANE_PAIR_TABLE_ROW(family, mt, it, M, I) {M::kind, I::kind, &family##_##mt##_##it},

// Defines Fn <family>_entry(model_kind, instrument_kind) over such a table.
#define CORVANE_DEFINE_ENTRY_LOOKUP(family, Fn, table)                         \
    Fn family##_entry(int32_t model_kind, int32_t instrument_kind) {           \
        return ::corvane::find_pair_entry(table, model_kind, instrument_kind); \
    }
