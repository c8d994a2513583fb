// Williams' %R: -100 * (highest high - close) / (highest high - lowest low)
// over the last `period` bars, 0 when the range is none. The highest high
// and the lowest low are kept as deques of candidates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/table/extremes.hpp"
#include "quorvane/table/step.hpp"
#include "quorvane/table/sums.hpp"

namespace quorvane::indicators {

struct Willr {
    static constexpr std::string_view name = "willr";
    static constexpr std::size_t inputs = 3;
    static constexpr std::size_t outputs = 1;
    // The highs' candidates and their bars, the lows' and theirs.
    static constexpr std::size_t windows = 4;

    struct Config {
        std::uint64_t period;

        explicit Config(const double* params) : period(static_cast<std::uint64_t>(params[0])) {}
        std::size_t window(std::size_t) const { return period; }
    };

    struct State {
        std::uint64_t bars = 0;
    };
    static constexpr auto fields = table::fields_of(&State::bars);

    using Highest = table::Candidates<table::Extreme::largest>;
    using Lowest = table::Candidates<table::Extreme::smallest>;

    static void step(State& s, table::Ring* rings, const Config& c, const double* in, double* out) {
        const std::uint64_t bar = s.bars++;
        Highest::push(rings[0], rings[1], in[0], bar, c.period);
        Lowest::push(rings[2], rings[3], in[1], bar, c.period);
        if (s.bars < c.period) {
            out[0] = table::kNaN;
            return;
        }
        const double highest = rings[0].front();
        const double lowest = rings[2].front();
        out[0] = table::near(highest, lowest) ? 0.0 : -100.0 * (highest - in[2]) / (highest - lowest);
    }

    static bool ready(const State& s, const table::Ring*, const Config& c) { return s.bars >= c.period; }

    static bool valid(const State& s, const table::Ring* rings, const Config& c) {
        return Highest::valid(rings[0], rings[1], s.bars, c.period) &&
               Lowest::valid(rings[2], rings[3], s.bars, c.period);
    }
};

}  // namespace quorvane::indicators
