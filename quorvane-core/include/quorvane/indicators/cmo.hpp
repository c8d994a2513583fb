// Chande momentum oscillator: 100 * (gain - loss) / (gain + loss), 0 when
// both are 0; the changes from one value to the next split into gains and
// losses, each through Wilder's average (the plain mean of the first
// `period`, then average + (change - average) / period), as the RSI's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/table/averages.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct Cmo {
    static constexpr std::string_view name = "cmo";
    static constexpr std::size_t inputs = 1;
    static constexpr std::size_t outputs = 1;
    static constexpr std::size_t windows = 0;

    struct Config {
        table::WilderWeights wilder;

        explicit Config(const double* params) : wilder(params[0]) {}
        std::size_t window(std::size_t) const { return 0; }
    };

    // `started`: 1 once a value has been seen (`previous` holds the last).
    struct State {
        std::uint64_t started = 0;
        double previous = 0.0;
        table::WilderPart gain;
        table::WilderPart loss;
    };
    static constexpr auto fields =
        table::fields_of(&State::started, &State::previous, &State::gain, &State::loss);

    static void step(State& s, table::Ring*, const Config& c, const double* in, double* out) {
        const double x = in[0];
        out[0] = table::kNaN;
        if (s.started == 0) {
            s.started = 1;
            s.previous = x;
            return;
        }
        const double change = x - s.previous;
        s.previous = x;
        const bool averaged = s.gain.update(change > 0.0 ? change : 0.0, c.wilder);
        s.loss.update(change < 0.0 ? -change : 0.0, c.wilder);
        if (!averaged) return;
        const double total = s.gain.value + s.loss.value;
        out[0] = total != 0.0 ? 100.0 * (s.gain.value - s.loss.value) / total : 0.0;
    }

    static bool ready(const State& s, const table::Ring*, const Config& c) { return s.gain.ready(c.wilder); }

    static bool valid(const State& s, const table::Ring*, const Config& c) {
        const table::WilderPart fresh{};
        const bool started = s.started == 1 ? steps::is_finite(s.previous)
                                            : s.started == 0 && s.previous == 0.0 &&
                                                  s.gain.count == 0 && s.gain.value == fresh.value &&
                                                  s.loss.value == fresh.value;
        // Gains and losses are never negative (+inf after a change that
        // overflowed).
        return started && s.gain.valid(c.wilder) && s.loss.valid(c.wilder) &&
               s.gain.count == s.loss.count && s.gain.value >= 0.0 && s.loss.value >= 0.0;
    }
};

}  // namespace quorvane::indicators
