// Variance (of the population): the window's squared deviations from its
// mean (kept bar by bar, taken in full again when their rounding could show:
// sums.hpp) divided by the period.
#pragma once

#include <cstddef>
#include <string_view>

#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/table/step.hpp"
#include "quorvane/table/sums.hpp"

namespace quorvane::indicators {

struct Var {
    static constexpr std::string_view name = "var";
    static constexpr std::size_t inputs = 1;
    static constexpr std::size_t outputs = 1;
    static constexpr std::size_t windows = 1;

    struct Config {
        std::size_t period;
        double divisor;
        double reciprocal;

        explicit Config(const double* params)
            : period(static_cast<std::size_t>(params[0])), divisor(params[0]), reciprocal(1.0 / params[0]) {}
        std::size_t window(std::size_t) const { return period; }
    };

    struct State {
        table::Moments moments;
    };
    static constexpr auto fields = table::fields_of(&State::moments);

    static void step(State& s, table::Ring* rings, const Config& c, const double* in, double* out) {
        double squares = 0.0;
        out[0] = table::push_moments(s.moments, rings[0], in[0], c.divisor, c.reciprocal, squares)
                     ? squares / c.divisor
                     : table::kNaN;
    }

    static bool ready(const State&, const table::Ring* rings, const Config&) { return rings[0].full(); }

    static bool valid(const State& s, const table::Ring* rings, const Config&) {
        return table::window_finite(rings[0]) && table::moments_match(s.moments, rings[0]);
    }
};

}  // namespace quorvane::indicators
