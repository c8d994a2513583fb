// Relative strength index (Wilder): each change from the previous value is a
// gain or a loss; each is smoothed by Wilder's average (table/averages.hpp:
// the mean of the first `period`, then average + (x - average) / period as
// average + (x - average) * (1 / period)). The index is
// 100 * gain / (gain + loss), 0 when both averages are 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/steps/arithmetic.hpp"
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

    // Over a double, or over lanes (table/lanes.hpp).
    template <class D>
    struct StateOf {
        std::uint64_t started = 0;  // 1 once a first value is seen
        D previous{};
        table::WilderPartOf<D> gain;
        table::WilderPartOf<D> loss;
        static constexpr auto fields =
            table::fields_of(&StateOf::started, &StateOf::previous, &StateOf::gain, &StateOf::loss);
    };
    using State = StateOf<double>;
    static constexpr auto fields = State::fields;

    template <class D>
    static D ratio(D part, D total) {
        const D zero = steps::splat<D>(0.0);
        return total != zero ? steps::splat<D>(100.0) * part / total : zero;
    }

    template <class D>
    static void step(StateOf<D>& s, table::Ring*, const Config& c, const D* in, D* out) {
        const D x = in[0];
        if (s.started == 0) [[unlikely]] {
            s.started = 1;
            s.previous = x;
            out[0] = steps::splat<D>(table::kNaN);
            return;
        }
        const D zero = steps::splat<D>(0.0);
        const D change = x - s.previous;
        s.previous = x;
        const bool ready = s.gain.update(change > zero ? change : zero, c.weights);
        s.loss.update(change < zero ? -change : zero, c.weights);
        out[0] = ready ? ratio(s.gain.value, s.gain.value + s.loss.value) : steps::splat<D>(table::kNaN);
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
