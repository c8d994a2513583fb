// Accumulation/distribution line: from 0.0, each bar adds
// ((close - low) - (high - close)) / (high - low) * volume, nothing when
// high == low.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct Ad {
    static constexpr std::string_view name = "ad";
    static constexpr std::size_t inputs = 4;
    static constexpr std::size_t outputs = 1;
    static constexpr std::size_t windows = 0;

    struct Config {
        explicit Config(const double*) {}
        std::size_t window(std::size_t) const { return 0; }
    };

    // `bars`: 1 once the first bar is in.
    struct State {
        std::uint64_t bars = 0;
        double line = 0.0;
    };
    static constexpr auto fields = table::fields_of(&State::bars, &State::line);

    // The line moved by one bar of high, low, close, volume (ADOSC shares it).
    static double accumulate(double line, const double* in) {
        const double high = in[0];
        const double low = in[1];
        const double close = in[2];
        if (high == low) return line;
        return line + ((close - low) - (high - close)) / (high - low) * in[3];
    }

    static void step(State& s, table::Ring*, const Config&, const double* in, double* out) {
        s.bars = 1;
        s.line = accumulate(s.line, in);
        out[0] = s.line;
    }

    static bool ready(const State& s, const table::Ring*, const Config&) { return s.bars != 0; }

    static bool valid(const State& s, const table::Ring*, const Config&) {
        return s.bars <= 1 && (s.bars == 1 || s.line == 0.0) && !std::isnan(s.line);
    }
};

}  // namespace quorvane::indicators
