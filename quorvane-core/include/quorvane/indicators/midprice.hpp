// Midprice: (highest high + lowest low) / 2 over the last `period` bars, the
// highest and the lowest each from a deque of candidates
// (table/extremes.hpp), O(1) amortised a bar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/table/extremes.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct Midprice {
    static constexpr std::string_view name = "midprice";
    static constexpr std::size_t inputs = 2;
    static constexpr std::size_t outputs = 1;
    // The highs' candidates and their bar numbers, the lows'.
    static constexpr std::size_t windows = 4;

    struct Config {
        std::uint64_t period;

        explicit Config(const double* params) : period(static_cast<std::uint64_t>(params[0])) {}
        std::size_t window(std::size_t) const { return static_cast<std::size_t>(period); }
    };

    struct State {
        std::uint64_t bars = 0;
    };
    static constexpr auto fields = table::fields_of(&State::bars);

    static void step(State& s, table::Ring* rings, const Config& c, const double* in, double* out) {
        const double highest = table::push_extreme<table::Extreme::largest>(rings[0], rings[1], in[0], s.bars, c.period);
        const double lowest = table::push_extreme<table::Extreme::smallest>(rings[2], rings[3], in[1], s.bars, c.period);
        ++s.bars;
        out[0] = s.bars >= c.period ? (highest + lowest) / 2.0 : table::kNaN;
    }

    static bool ready(const State& s, const table::Ring*, const Config& c) { return s.bars >= c.period; }

    static bool valid(const State& s, const table::Ring* rings, const Config& c) {
        return table::Candidates<table::Extreme::largest>::valid(rings[0], rings[1], s.bars, c.period) &&
               table::Candidates<table::Extreme::smallest>::valid(rings[2], rings[3], s.bars, c.period);
    }
};

}  // namespace quorvane::indicators
