// Aroon: over the last period + 1 bars, up = 100 * (period - bars since the
// highest high) / period and down likewise with the lowest low; on ties the
// newest bar counts. The highest high and the lowest low are each kept with
// the bar they stand at beside the window (table/extremes.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/table/extremes.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct Aroon {
    static constexpr std::string_view name = "aroon";
    static constexpr std::size_t inputs = 2;
    static constexpr std::size_t outputs = 2;
    // The last period + 1 highs, and lows; the suffixes of their blocks
    // (derived).
    static constexpr std::size_t windows = 4;
    static constexpr std::size_t derived = 2;

    struct Config {
        std::uint64_t period;
        double divisor;

        explicit Config(const double* params)
            : period(static_cast<std::uint64_t>(params[0])), divisor(params[0]) {}
        std::size_t window(std::size_t) const { return period + 1; }
    };

    struct State {
        std::uint64_t bars = 0;
        table::Highest highest;
        table::Lowest lowest;
    };
    static constexpr auto fields = table::fields_of(&State::bars, &State::highest, &State::lowest);

    // Moves the state one bar; whether the lines have values (then in down
    // and up). Shared with AROONOSC.
    [[gnu::always_inline]] static bool lines(State& s, table::Ring* rings, const Config& c, const double* in,
                                             double& down, double& up) {
        const std::uint64_t bar = s.bars++;
        s.highest.push(rings[0], rings[2], in[0], bar, c.period + 1);
        s.lowest.push(rings[1], rings[3], in[1], bar, c.period + 1);
        if (s.bars <= c.period) return false;
        // The extreme's place in the window, 0 the oldest bar.
        const auto place = [&](std::uint64_t at) { return static_cast<double>(c.period - (bar - at)); };
        up = 100.0 * place(s.highest.at) / c.divisor;
        down = 100.0 * place(s.lowest.at) / c.divisor;
        return true;
    }

    static void step(State& s, table::Ring* rings, const Config& c, const double* in, double* out) {
        if (!lines(s, rings, c, in, out[0], out[1])) out[0] = out[1] = table::kNaN;
    }

    static void rebuild(State& s, table::Ring* rings, const Config& c) {
        rings[0].align(s.bars);
        rings[1].align(s.bars);
        s.highest.rebuild(rings[0], rings[2], s.bars, c.period + 1);
        s.lowest.rebuild(rings[1], rings[3], s.bars, c.period + 1);
    }

    static bool ready(const State& s, const table::Ring*, const Config& c) { return s.bars > c.period; }

    static bool valid(const State& s, const table::Ring* rings, const Config& c) {
        return s.highest.valid(rings[0], s.bars, c.period + 1) && s.lowest.valid(rings[1], s.bars, c.period + 1);
    }
};

}  // namespace quorvane::indicators
