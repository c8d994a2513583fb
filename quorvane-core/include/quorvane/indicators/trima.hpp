// Triangular moving average: the simple average over q values of the simple
// average over period + 1 - q values, q = period / 2 + 1 (rounded down): an
// odd period averages twice over (period + 1) / 2, an even one over
// period / 2, then over period / 2 + 1. Each simple average is a window sum
// kept bar by bar (table/sums.hpp) times 1 / its length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/table/step.hpp"
#include "quorvane/table/sums.hpp"

namespace quorvane::indicators {

struct Trima {
    static constexpr std::string_view name = "trima";
    static constexpr std::size_t inputs = 1;
    static constexpr std::size_t outputs = 1;
    // The values, the first averages.
    static constexpr std::size_t windows = 2;

    struct Config {
        std::size_t second;  // q
        std::size_t first;   // period + 1 - q
        double first_reciprocal;
        double second_reciprocal;

        explicit Config(const double* params)
            : second(static_cast<std::size_t>(params[0]) / 2 + 1),
              first(static_cast<std::size_t>(params[0]) + 1 - second),
              first_reciprocal(1.0 / static_cast<double>(first)),
              second_reciprocal(1.0 / static_cast<double>(second)) {}
        std::size_t window(std::size_t k) const { return k == 0 ? first : second; }
    };

    struct State {
        double first_sum = -0.0;
        std::uint64_t first_nonzero = 0;
        double second_sum = -0.0;
        std::uint64_t second_nonzero = 0;
    };
    static constexpr auto fields = table::fields_of(&State::first_sum, &State::first_nonzero,
                                                    &State::second_sum, &State::second_nonzero);

    static void step(State& s, table::Ring* rings, const Config& c, const double* in, double* out) {
        out[0] = table::kNaN;
        table::WindowSum first{s.first_sum, s.first_nonzero};
        const bool first_full = table::push_sum(first, rings[0], in[0]);
        s.first_sum = first.sum;
        s.first_nonzero = first.nonzero;
        if (!first_full) return;
        table::WindowSum second{s.second_sum, s.second_nonzero};
        const bool second_full = table::push_sum(second, rings[1], s.first_sum * c.first_reciprocal);
        s.second_sum = second.sum;
        s.second_nonzero = second.nonzero;
        if (second_full) out[0] = s.second_sum * c.second_reciprocal;
    }

    static bool ready(const State&, const table::Ring* rings, const Config&) { return rings[1].full(); }

    static bool valid(const State& s, const table::Ring* rings, const Config& c) {
        // The second window fills only once the first is full, and its
        // newest value is the first window's average.
        const bool linked = rings[1].size() == 0 ||
                            (rings[0].full() && rings[1].back(0) == s.first_sum * c.first_reciprocal);
        return linked && table::window_finite(rings[0]) &&
               table::sum_matches({s.first_sum, s.first_nonzero}, rings[0]) &&
               table::sum_matches({s.second_sum, s.second_nonzero}, rings[1]);
    }
};

}  // namespace quorvane::indicators
