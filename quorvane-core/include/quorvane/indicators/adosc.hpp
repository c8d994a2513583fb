// Chaikin A/D oscillator: the fast exponential average of the
// accumulation/distribution line (ad.hpp) less the slow one, both started
// from the first bar's line and moved from the second; given from bar
// max(fast_period, slow_period) - 1. The periods are not swapped: with
// fast_period > slow_period the value changes sign, as TA-Lib's does.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/indicators/ad.hpp"
#include "quorvane/table/averages.hpp"
#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct Adosc {
    static constexpr std::string_view name = "adosc";
    static constexpr std::size_t inputs = 4;
    static constexpr std::size_t outputs = 1;
    static constexpr std::size_t windows = 0;

    struct Config {
        table::ExponentialWeights fast;
        table::ExponentialWeights slow;
        std::uint64_t start;  // the bars before the first value, plus one

        explicit Config(const double* params)
            : fast(params[0], true), slow(params[1], true),
              start(static_cast<std::uint64_t>(std::max(params[0], params[1]))) {}
        std::size_t window(std::size_t) const { return 0; }
    };

    // `bars`: the bars seen, up to `start`.
    // Over a double, or over lanes (table/lanes.hpp).
    template <class D>
    struct StateOf {
        std::uint64_t bars = 0;
        D line{};
        table::ExponentialPartOf<D> fast;
        table::ExponentialPartOf<D> slow;
        static constexpr auto fields = table::fields_of(&StateOf::bars, &StateOf::line, &StateOf::fast, &StateOf::slow);
    };
    using State = StateOf<double>;
    static constexpr auto fields = State::fields;

    template <class D>
    static void step(StateOf<D>& s, table::Ring*, const Config& c, const D* in, D* out) {
        s.line = Ad::accumulate(s.line, in);
        s.fast.update(s.line, c.fast);
        s.slow.update(s.line, c.slow);
        if (s.bars < c.start) ++s.bars;
        out[0] = s.bars == c.start ? s.fast.value - s.slow.value : steps::splat<D>(table::kNaN);
    }

    static bool ready(const State& s, const table::Ring*, const Config& c) { return s.bars == c.start; }

    static bool valid(const State& s, const table::Ring*, const Config& c) {
        const std::uint64_t seeded = s.bars == 0 ? 0 : 1;
        const bool fresh = s.bars != 0 || (s.line == 0.0 && s.fast.value == 0.0 && s.slow.value == 0.0);
        // After the first bar both averages are its line.
        const bool started = s.bars != 1 || (s.fast.value == s.line && s.slow.value == s.line);
        return s.bars <= c.start && s.fast.count == seeded && s.slow.count == seeded && fresh && started &&
               !std::isnan(s.line) && s.fast.valid(c.fast) && s.slow.valid(c.slow);
    }
};

}  // namespace quorvane::indicators
