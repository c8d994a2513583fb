// Tillson's T3: six exponential averages chained, e1 of the values, each
// next of the one before, each seeded with the mean of its own first
// `period` inputs (table/averages.hpp); the value is c1 * e6 + c2 * e5 +
// c3 * e4 + c4 * e3, left to right, with a = vfactor, c1 = -a^3,
// c2 = 3a^2 + 3a^3, c3 = -6a^2 - 3a - 3a^3, c4 = 1 + 3a + a^3 + 3a^2.
#pragma once

#include <cstddef>
#include <string_view>

#include "quorvane/table/averages.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct T3 {
    static constexpr std::string_view name = "t3";
    static constexpr std::size_t inputs = 1;
    static constexpr std::size_t outputs = 1;
    static constexpr std::size_t windows = 0;

    struct Config {
        table::ExponentialWeights weights;
        double c1, c2, c3, c4;

        explicit Config(const double* params) : weights(params[0]) {
            const double a = params[1];
            const double a2 = a * a;
            const double a3 = a * a * a;
            c1 = -a3;
            c2 = 3.0 * a2 + 3.0 * a3;
            c3 = -6.0 * a2 - 3.0 * a - 3.0 * a3;
            c4 = 1.0 + 3.0 * a + a3 + 3.0 * a2;
        }
        std::size_t window(std::size_t) const { return 0; }
    };

    struct State {
        table::ExponentialPart e1, e2, e3, e4, e5, e6;
    };
    static constexpr auto fields =
        table::fields_of(&State::e1, &State::e2, &State::e3, &State::e4, &State::e5, &State::e6);

    static void step(State& s, table::Ring*, const Config& c, const double* in, double* out) {
        table::ExponentialPart* const chain[] = {&s.e1, &s.e2, &s.e3, &s.e4, &s.e5, &s.e6};
        double x = in[0];
        for (table::ExponentialPart* part : chain) {
            if (!part->update(x, c.weights)) {
                out[0] = table::kNaN;
                return;
            }
            x = part->value;
        }
        out[0] = c.c1 * s.e6.value + c.c2 * s.e5.value + c.c3 * s.e4.value + c.c4 * s.e3.value;
    }

    static bool ready(const State& s, const table::Ring*, const Config& c) { return s.e6.ready(c.weights); }

    static bool valid(const State& s, const table::Ring*, const Config& c) {
        return table::chain_valid({&s.e1, &s.e2, &s.e3, &s.e4, &s.e5, &s.e6}, c.weights);
    }
};

}  // namespace quorvane::indicators
