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
#include "quorvane/steps/arithmetic.hpp"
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
    // Over a double, or over lanes (table/lanes.hpp).
    template <class D>
    struct StateOf {
        std::uint64_t bars = 0;
        D previous{};
        table::WilderPartOf<D> atr;
        static constexpr auto fields = table::fields_of(&StateOf::bars, &StateOf::previous, &StateOf::atr);
    };
    using State = StateOf<double>;
    static constexpr auto fields = State::fields;

    template <class D>
    static void step(StateOf<D>& s, table::Ring*, const Config& c, const D* in, D* out) {
        const D close = in[2];
        if (s.bars == 0) {
            s.previous = close;
            s.bars = 1;
            out[0] = steps::splat<D>(table::kNaN);
            return;
        }
        const D range = steps::true_range(in[0], in[1], s.previous);
        s.previous = close;
        if (!s.atr.update(range, c.weights)) {
            out[0] = steps::splat<D>(table::kNaN);
            return;
        }
        const D zero = steps::splat<D>(0.0);
        out[0] = close != zero ? s.atr.value / close * 100.0 : zero;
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
