// Midpoint: (highest + lowest) / 2 of the last `period` values, the highest
// and the lowest each from a deque of candidates (table/extremes.hpp), O(1)
// amortised a bar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/table/extremes.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct Midpoint {
    static constexpr std::string_view name = "midpoint";
    static constexpr std::size_t inputs = 1;
    static constexpr std::size_t outputs = 1;
    // The highest's candidates and their bar numbers, the lowest's.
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
        const double lowest = table::push_extreme<table::Extreme::smallest>(rings[2], rings[3], in[0], s.bars, c.period);
        ++s.bars;
        out[0] = s.bars >= c.period ? (highest + lowest) / 2.0 : table::kNaN;
    }

    static bool ready(const State& s, const table::Ring*, const Config& c) { return s.bars >= c.period; }

    static bool valid(const State& s, const table::Ring* rings, const Config& c) {
        return table::Candidates<table::Extreme::largest>::valid(rings[0], rings[1], s.bars, c.period) &&
               table::Candidates<table::Extreme::smallest>::valid(rings[2], rings[3], s.bars, c.period) &&
               same_values(rings);
    }

    // Whether a bar in both deques has the same value in each (both end
    // with the newest bar).
    static bool same_values(const table::Ring* rings) {
        std::size_t h = rings[1].size();
        std::size_t l = rings[3].size();
        while (h > 0 && l > 0) {
            const double high_bar = rings[1].back(h - 1);
            const double low_bar = rings[3].back(l - 1);
            if (high_bar == low_bar && rings[0].back(h - 1) != rings[2].back(l - 1)) return false;
            if (high_bar <= low_bar) --h;
            if (low_bar <= high_bar) --l;
        }
        return true;
    }
};

}  // namespace quorvane::indicators
