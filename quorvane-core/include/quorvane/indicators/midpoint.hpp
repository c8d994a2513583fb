// Midpoint: (highest + lowest) / 2 of the last `period` values, the highest
// and the lowest each kept with the bar it stands at beside the window
// (table/extremes.hpp), O(1) amortised a bar.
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
    // The last `period` values.
    // The last `period` values; the suffixes of its blocks for each extreme
    // (derived).
    static constexpr std::size_t windows = 3;
    static constexpr std::size_t derived = 2;

    struct Config {
        std::uint64_t period;

        explicit Config(const double* params) : period(static_cast<std::uint64_t>(params[0])) {}
        std::size_t window(std::size_t) const { return static_cast<std::size_t>(period); }
    };

    struct State {
        std::uint64_t bars = 0;
        table::Highest highest;
        table::Lowest lowest;
    };
    static constexpr auto fields = table::fields_of(&State::bars, &State::highest, &State::lowest);

    static void step(State& s, table::Ring* rings, const Config& c, const double* in, double* out) {
        const double highest = s.highest.push(rings[0], rings[1], in[0], s.bars, c.period);
        const double lowest = s.lowest.track(rings[0], rings[2], in[0], s.bars, c.period);
        ++s.bars;
        out[0] = s.bars >= c.period ? (highest + lowest) / 2.0 : table::kNaN;
    }

    static void rebuild(State& s, table::Ring* rings, const Config& c) {
        rings[0].align(s.bars);
        s.highest.rebuild(rings[0], rings[1], s.bars, c.period);
        s.lowest.rebuild(rings[0], rings[2], s.bars, c.period);
    }

    static bool ready(const State& s, const table::Ring*, const Config& c) { return s.bars >= c.period; }

    static bool valid(const State& s, const table::Ring* rings, const Config& c) {
        return s.highest.valid(rings[0], s.bars, c.period) && s.lowest.valid(rings[0], s.bars, c.period);
    }
};

}  // namespace quorvane::indicators
