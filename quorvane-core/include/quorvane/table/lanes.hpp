// Steps over lanes: an indicator whose state is a template over its number
// type (`StateOf<D>`, D a double or a vector of doubles, its counters plain
// integers) and whose step is a template over the same D moves several
// series at once, one a lane, as long as their counters agree: a step's
// branches look at counters only, and every choice made on values is a
// select (`cond ? a : b` over D). Each lane then gets exactly the bits the
// step over a double gives it.
//
// The drivers (drive.hpp) keep a group of series as one state over lanes
// while their counters agree and every input of the bar is finite, and as a
// state a series otherwise; here is how one turns into the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::table {

// The vector of lanes the drivers move series in.
using LaneVector = steps::double2;
inline constexpr std::size_t kLanes = steps::lanes<LaneVector>;

template <class I>
concept LaneIndicator =
    I::windows == 0 &&
    requires(typename I::template StateOf<LaneVector>& s, const typename I::Config& c,
             const LaneVector* in, LaneVector* out) {
        I::step(s, static_cast<Ring*>(nullptr), c, in, out);
        requires std::is_same_v<typename I::State, typename I::template StateOf<double>>;
    };

// An indicator whose outputs at a bar come from that bar's inputs alone
// (`pointwise`: its state only says that a bar has come, as a price
// transform's): a series of it moves kLanes bars at a time.
template <class I>
concept Pointwise = LaneIndicator<I> && requires { requires I::pointwise; };

namespace lanes {

// Bit l set where lane l of a mask is set; kAll: every lane.
inline unsigned bits(steps::mask_of<LaneVector> mask) {
#if defined(__SSE2__)
    return static_cast<unsigned>(_mm_movemask_pd(reinterpret_cast<__m128d>(mask)));
#else
    unsigned set = 0;
    for (std::size_t l = 0; l < kLanes; ++l) set |= (mask[l] != 0 ? 1u : 0u) << l;
    return set;
#endif
}
inline constexpr unsigned kAll = (1u << kLanes) - 1;

// Member by member over a state over lanes and its lanes' states, in the
// order of their `fields`: a counter is shared, a double is one lane, a part
// is walked the same way.
template <class Lanes, class One>
void gather(Lanes& to, const One* const* from) {
    if constexpr (std::is_same_v<One, std::uint64_t>) {
        to = *from[0];
    } else if constexpr (std::is_same_v<One, double>) {
        for (std::size_t l = 0; l < kLanes; ++l) to[l] = *from[l];
    } else {
        [&]<std::size_t... K>(std::index_sequence<K...>) {
            (
                [&] {
                    using Member = std::remove_cvref_t<decltype(from[0]->*std::get<K>(One::fields.members))>;
                    const Member* parts[kLanes];
                    for (std::size_t l = 0; l < kLanes; ++l) parts[l] = &(from[l]->*std::get<K>(One::fields.members));
                    gather(to.*std::get<K>(Lanes::fields.members), parts);
                }(),
                ...);
        }(std::make_index_sequence<One::fields.size>{});
    }
}

template <class Lanes, class One>
void scatter(const Lanes& from, One* const* to) {
    if constexpr (std::is_same_v<One, std::uint64_t>) {
        for (std::size_t l = 0; l < kLanes; ++l) *to[l] = from;
    } else if constexpr (std::is_same_v<One, double>) {
        for (std::size_t l = 0; l < kLanes; ++l) *to[l] = from[l];
    } else {
        [&]<std::size_t... K>(std::index_sequence<K...>) {
            (
                [&] {
                    using Member = std::remove_cvref_t<decltype(to[0]->*std::get<K>(One::fields.members))>;
                    Member* parts[kLanes];
                    for (std::size_t l = 0; l < kLanes; ++l) parts[l] = &(to[l]->*std::get<K>(One::fields.members));
                    scatter(from.*std::get<K>(Lanes::fields.members), parts);
                }(),
                ...);
        }(std::make_index_sequence<One::fields.size>{});
    }
}

// Whether two states' counters agree (their doubles may differ).
template <class One>
bool same_counters(const One& a, const One& b) {
    if constexpr (std::is_same_v<One, std::uint64_t>) {
        return a == b;
    } else if constexpr (std::is_same_v<One, double>) {
        return true;
    } else {
        return std::apply([&](auto... member) { return (same_counters(a.*member, b.*member) && ...); },
                          One::fields.members);
    }
}

}  // namespace lanes

}  // namespace quorvane::table
