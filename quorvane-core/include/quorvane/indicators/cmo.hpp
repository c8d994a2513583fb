// Chande momentum oscillator: 100 * (gain - loss) / (gain + loss), 0 when
// both are 0; the changes from one value to the next split into gains and
// losses, each through Wilder's average (the plain mean of the first
// `period`, then average + (change - average) / period), as the RSI's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/table/averages.hpp"
#include "quorvane/steps/arithmetic.hpp"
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
    // Over a double, or over lanes (table/lanes.hpp).
    template <class D>
    struct StateOf {
        std::uint64_t started = 0;
        D previous{};
        table::WilderPartOf<D> gain;
        table::WilderPartOf<D> loss;
        static constexpr auto fields = table::fields_of(&StateOf::started, &StateOf::previous, &StateOf::gain, &StateOf::loss);
    };
    using State = StateOf<double>;
    static constexpr auto fields = State::fields;

    template <class D>
    static void step(StateOf<D>& s, table::Ring*, const Config& c, const D* in, D* out) {
        const D x = in[0];
        out[0] = steps::splat<D>(table::kNaN);
        if (s.started == 0) {
            s.started = 1;
            s.previous = x;
            return;
        }
        const D zero = steps::splat<D>(0.0);
        const D change = x - s.previous;
        s.previous = x;
        const bool averaged = s.gain.update(change > zero ? change : zero, c.wilder);
        s.loss.update(change < zero ? -change : zero, c.wilder);
        if (!averaged) return;
        const D total = s.gain.value + s.loss.value;
        out[0] = total != zero ? 100.0 * (s.gain.value - s.loss.value) / total : zero;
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
