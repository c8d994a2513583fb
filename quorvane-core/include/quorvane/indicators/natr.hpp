// Normalised average true range: ATR / close * 100 (0 when the close is 0),
// the ATR being Wilder's average of the true ranges from the second bar on:
// the mean of the first `period`, then atr + (tr - atr) * (1 / period)
// (table/averages.hpp).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/steps/atr.hpp"
#include "quorvane/table/averages.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct Natr {
    static constexpr std::string_view name = "natr";
    static constexpr std::size_t inputs = 3;
    static constexpr std::size_t outputs = 1;
    static constexpr std::size_t windows = 0;

    struct Config {
        table::WilderWeights weights;

        explicit Config(const double* params) : weights(params[0]) {}
        std::size_t window(std::size_t) const { return 0; }
    };

    // `bars`: 1 once a close is held.
    struct State {
        std::uint64_t bars = 0;
        double previous = 0.0;
        table::WilderPart atr;
    };
    static constexpr auto fields = table::fields_of(&State::bars, &State::previous, &State::atr);

    static void step(State& s, table::Ring*, const Config& c, const double* in, double* out) {
        const double close = in[2];
        if (s.bars == 0) {
            s.previous = close;
            s.bars = 1;
            out[0] = table::kNaN;
            return;
        }
        const double range = steps::true_range(in[0], in[1], s.previous);
        s.previous = close;
        if (!s.atr.update(range, c.weights)) {
            out[0] = table::kNaN;
            return;
        }
        out[0] = close != 0.0 ? s.atr.value / close * 100.0 : 0.0;
    }

    static bool ready(const State& s, const table::Ring*, const Config& c) { return s.atr.ready(c.weights); }

    static bool valid(const State& s, const table::Ring*, const Config& c) {
        const bool held = s.bars == 0 ? s.previous == 0.0 && !std::signbit(s.previous) && s.atr.count == 0
                                      : s.bars == 1 && steps::is_finite(s.previous);
        // True ranges are never negative, nor is their sum or average.
        return held && s.atr.valid(c.weights) && s.atr.value >= 0.0 &&
               (s.atr.count != 0 || (s.atr.value == 0.0 && !std::signbit(s.atr.value)));
    }
};

}  // namespace quorvane::indicators
