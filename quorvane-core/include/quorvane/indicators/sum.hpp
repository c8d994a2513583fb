// The sum of the last `period` values, kept bar by bar (table/sums.hpp):
// while the window fills, sum + x from -0.0; once full, sum + (x - oldest);
// exactly 0 when no value in the window is nonzero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/table/step.hpp"
#include "quorvane/table/sums.hpp"

namespace quorvane::indicators {

struct Sum {
    static constexpr std::string_view name = "sum";
    static constexpr std::size_t inputs = 1;
    static constexpr std::size_t outputs = 1;
    static constexpr std::size_t windows = 1;

    struct Config {
        std::size_t period;

        explicit Config(const double* params) : period(static_cast<std::size_t>(params[0])) {}
        std::size_t window(std::size_t) const { return period; }
    };

    struct State {
        double sum = -0.0;
        std::uint64_t nonzero = 0;
    };
    static constexpr auto fields = table::fields_of(&State::sum, &State::nonzero);

    static void step(State& s, table::Ring* rings, const Config&, const double* in, double* out) {
        table::WindowSum sum{s.sum, s.nonzero};
        const bool full = table::push_sum(sum, rings[0], in[0]);
        s.sum = sum.sum;
        s.nonzero = sum.nonzero;
        out[0] = full ? s.sum : table::kNaN;
    }

    static bool ready(const State&, const table::Ring* rings, const Config&) { return rings[0].full(); }

    static bool valid(const State& s, const table::Ring* rings, const Config&) {
        return table::sum_matches({s.sum, s.nonzero}, rings[0]) && table::window_finite(rings[0]);
    }
};

}  // namespace quorvane::indicators
