// Relative strength index (Wilder): each change from the previous value is a
// gain or a loss; each is smoothed by Wilder's average (table/averages.hpp:
// the mean of the first `period`, then average + (x - average) / period as
// average + (x - average) * (1 / period)). The index is
// 100 * gain / (gain + loss), 0 when both averages are 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/table/averages.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct Rsi {
    static constexpr std::string_view name = "rsi";
    static constexpr std::size_t inputs = 1;
    static constexpr std::size_t outputs = 1;
    static constexpr std::size_t windows = 0;

    struct Config {
        table::WilderWeights weights;

        explicit Config(const double* params) : weights(params[0]) {}
        std::size_t window(std::size_t) const { return 0; }
    };

    struct State {
        std::uint64_t started = 0;  // 1 once a first value is seen
        double previous = 0.0;
        table::WilderPart gain;
        table::WilderPart loss;
    };
    static constexpr auto fields =
        table::fields_of(&State::started, &State::previous, &State::gain, &State::loss);

    static double ratio(double part, double total) { return total != 0.0 ? 100.0 * part / total : 0.0; }

    static void step(State& s, table::Ring*, const Config& c, const double* in, double* out) {
        const double x = in[0];
        if (s.started == 0) [[unlikely]] {
            s.started = 1;
            s.previous = x;
            out[0] = table::kNaN;
            return;
        }
        const double change = x - s.previous;
        s.previous = x;
        const bool ready = s.gain.update(change > 0.0 ? change : 0.0, c.weights);
        s.loss.update(change < 0.0 ? -change : 0.0, c.weights);
        out[0] = ready ? ratio(s.gain.value, s.gain.value + s.loss.value) : table::kNaN;
    }

    static bool ready(const State& s, const table::Ring*, const Config& c) {
        return s.gain.ready(c.weights);
    }

    static bool valid(const State& s, const table::Ring*, const Config& c) {
        if (s.started == 0) {
            return s.previous == 0.0 && s.gain.count == 0 && s.loss.count == 0 &&
                   s.gain.value == 0.0 && s.loss.value == 0.0;
        }
        return s.started == 1 && s.gain.count == s.loss.count && s.gain.valid(c.weights) &&
               s.loss.valid(c.weights) && s.gain.value >= 0.0 && s.loss.value >= 0.0;
    }
};

}  // namespace quorvane::indicators
