// Triple exponential average: (3 * e1 - 3 * e2) + e3, e1 the exponential
// average of the values, e2 that of e1, e3 that of e2, each seeded with the
// mean of its own first `period` inputs (table/averages.hpp).
#pragma once

#include <cstddef>
#include <string_view>

#include "quorvane/table/averages.hpp"
#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct Tema {
    static constexpr std::string_view name = "tema";
    static constexpr std::size_t inputs = 1;
    static constexpr std::size_t outputs = 1;
    static constexpr std::size_t windows = 0;

    struct Config {
        table::ExponentialWeights weights;

        explicit Config(const double* params) : weights(params[0]) {}
        std::size_t window(std::size_t) const { return 0; }
    };

    // Over a double, or over lanes (table/lanes.hpp).
    template <class D>
    struct StateOf {
        table::ExponentialPartOf<D> e1;
        table::ExponentialPartOf<D> e2;
        table::ExponentialPartOf<D> e3;
        static constexpr auto fields = table::fields_of(&StateOf::e1, &StateOf::e2, &StateOf::e3);
    };
    using State = StateOf<double>;
    static constexpr auto fields = State::fields;

    template <class D>
    static void step(StateOf<D>& s, table::Ring*, const Config& c, const D* in, D* out) {
        if (!s.e1.update(in[0], c.weights) || !s.e2.update(s.e1.value, c.weights) ||
            !s.e3.update(s.e2.value, c.weights)) {
            out[0] = steps::splat<D>(table::kNaN);
            return;
        }
        out[0] = 3.0 * s.e1.value - 3.0 * s.e2.value + s.e3.value;
    }

    static bool ready(const State& s, const table::Ring*, const Config& c) { return s.e3.ready(c.weights); }

    static bool valid(const State& s, const table::Ring*, const Config& c) {
        return table::chain_valid({&s.e1, &s.e2, &s.e3}, c.weights);
    }
};

}  // namespace quorvane::indicators
