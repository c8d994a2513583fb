// Accumulation/distribution line: from 0.0, each bar adds
// ((close - low) - (high - close)) / (high - low) * volume, nothing when
// high == low.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/steps/arithmetic.hpp"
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
    // Over a double, or over lanes (table/lanes.hpp).
    template <class D>
    struct StateOf {
        std::uint64_t bars = 0;
        D line{};
        static constexpr auto fields = table::fields_of(&StateOf::bars, &StateOf::line);
    };
    using State = StateOf<double>;
    static constexpr auto fields = State::fields;

    // The line moved by one bar of high, low, close, volume (ADOSC shares it).
    template <class D>
    static D accumulate(D line, const D* in) {
        const D high = in[0];
        const D low = in[1];
        const D close = in[2];
        return high == low ? line : line + ((close - low) - (high - close)) / (high - low) * in[3];
    }

    template <class D>
    static void step(StateOf<D>& s, table::Ring*, const Config&, const D* in, D* out) {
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
