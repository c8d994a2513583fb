// Bollinger bands: the middle band is the simple average of the window (its
// sum kept bar by bar, times 1 / period), the deviation the square root of
// the window's squared deviations from its mean (kept bar by bar, taken in
// full again when their rounding could show: sums.hpp) divided by the period;
// upper = middle + nbdev_up * deviation, lower = middle - nbdev_down *
// deviation.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/table/step.hpp"
#include "quorvane/table/sums.hpp"

namespace quorvane::indicators {

struct Bbands {
    static constexpr std::string_view name = "bbands";
    static constexpr std::size_t inputs = 1;
    static constexpr std::size_t outputs = 3;
    static constexpr std::size_t windows = 1;

    struct Config {
        std::size_t period;
        double divisor;
        double reciprocal;
        double up;
        double down;

        explicit Config(const double* params)
            : period(static_cast<std::size_t>(params[0])), divisor(params[0]),
              reciprocal(1.0 / params[0]), up(params[1]), down(params[2]) {}
        std::size_t window(std::size_t) const { return period; }
    };

    struct State {
        double sum = -0.0;
        std::uint64_t nonzero = 0;
        table::Moments moments;
    };
    static constexpr auto fields = table::fields_of(&State::sum, &State::nonzero, &State::moments);

    static void step(State& s, table::Ring* rings, const Config& c, const double* in, double* out) {
        // The sum slides first: the moments push the value into the window.
        table::WindowSum sum{s.sum, s.nonzero};
        table::slide_sum(sum, rings[0], in[0]);
        s.sum = sum.sum;
        s.nonzero = sum.nonzero;
        double squares = 0.0;
        if (!table::push_moments(s.moments, rings[0], in[0], c.divisor, c.reciprocal, squares)) {
            out[0] = out[1] = out[2] = table::kNaN;
            return;
        }
        const double middle = s.sum * c.reciprocal;
        const double deviation = std::sqrt(squares / c.divisor);
        out[0] = middle + c.up * deviation;
        out[1] = middle;
        out[2] = middle - c.down * deviation;
    }

    static bool ready(const State&, const table::Ring* rings, const Config&) { return rings[0].full(); }

    static bool valid(const State& s, const table::Ring* rings, const Config&) {
        return table::sum_matches({s.sum, s.nonzero}, rings[0]) && table::moments_match(s.moments, rings[0]);
    }
};

}  // namespace quorvane::indicators
