// On-balance volume: the first bar's volume, then plus the volume when the
// close rose, minus it when the close fell, unchanged when equal.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct Obv {
    static constexpr std::string_view name = "obv";
    static constexpr std::size_t inputs = 2;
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
        D previous{};  // the last close
        D total{};
        static constexpr auto fields = table::fields_of(&StateOf::bars, &StateOf::previous, &StateOf::total);
    };
    using State = StateOf<double>;
    static constexpr auto fields = State::fields;

    template <class D>
    static void step(StateOf<D>& s, table::Ring*, const Config&, const D* in, D* out) {
        const D close = in[0];
        const D volume = in[1];
        if (s.bars == 0) {
            s.bars = 1;
            s.total = volume;
        } else {
            s.total = close > s.previous ? s.total + volume : close < s.previous ? s.total - volume : s.total;
        }
        s.previous = close;
        out[0] = s.total;
    }

    static bool ready(const State& s, const table::Ring*, const Config&) { return s.bars != 0; }

    static bool valid(const State& s, const table::Ring*, const Config&) {
        // The total moves by finite volumes: it may overflow, never become NaN.
        if (s.bars == 0) return s.previous == 0.0 && s.total == 0.0;
        return s.bars == 1 && steps::is_finite(s.previous) && !std::isnan(s.total);
    }
};

}  // namespace quorvane::indicators
