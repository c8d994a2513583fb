// Relative strength index (Wilder): each change from the previous value is a
// gain or a loss; the first averages are the sums of the first `period`
// gains and losses, each from +0.0 in order, divided by the period; then
// each average moves as (average * (period - 1) + change) / period. The
// index is 100 * gain / (gain + loss), 0 when both averages are 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct Rsi {
    static constexpr std::string_view name = "rsi";
    static constexpr std::size_t inputs = 1;
    static constexpr std::size_t outputs = 1;
    static constexpr std::size_t windows = 0;

    struct Config {
        std::uint64_t period;
        double divisor;
        double kept;  // period - 1

        explicit Config(const double* params)
            : period(static_cast<std::uint64_t>(params[0])), divisor(params[0]),
              kept(params[0] - 1.0) {}
        std::size_t window(std::size_t) const { return 0; }
    };

    // `bars`: the values seen, up to period + 1 (then the averages move).
    struct State {
        std::uint64_t bars = 0;
        double previous = 0.0;
        double gain = 0.0;
        double loss = 0.0;
    };
    static constexpr auto fields =
        table::fields_of(&State::bars, &State::previous, &State::gain, &State::loss);

    static double index(double gain, double loss) {
        const double total = gain + loss;
        return total == 0.0 ? 0.0 : 100.0 * gain / total;
    }

    static void step(State& s, table::Ring*, const Config& c, const double* in, double* out) {
        const double x = in[0];
        if (s.bars == 0) {
            s.previous = x;
            s.bars = 1;
            out[0] = table::kNaN;
            return;
        }
        const double change = x - s.previous;
        s.previous = x;
        const double up = change > 0.0 ? change : 0.0;
        const double down = change < 0.0 ? -change : 0.0;
        if (s.bars > c.period) [[likely]] {
            s.gain = (s.gain * c.kept + up) / c.divisor;
            s.loss = (s.loss * c.kept + down) / c.divisor;
            out[0] = index(s.gain, s.loss);
            return;
        }
        s.gain += up;
        s.loss += down;
        if (s.bars++ < c.period) {
            out[0] = table::kNaN;
            return;
        }
        s.gain /= c.divisor;
        s.loss /= c.divisor;
        out[0] = index(s.gain, s.loss);
    }

    static bool ready(const State& s, const table::Ring*, const Config& c) { return s.bars > c.period; }

    static bool valid(const State& s, const table::Ring*, const Config& c) {
        const bool fresh = s.bars == 0 && s.previous == 0.0 && s.gain == 0.0 && s.loss == 0.0;
        return s.bars <= c.period + 1 && (s.bars == 0 ? fresh : steps::is_finite(s.previous)) &&
               s.gain >= 0.0 && s.loss >= 0.0;  // +inf after a change that overflowed
    }
};

}  // namespace quorvane::indicators
