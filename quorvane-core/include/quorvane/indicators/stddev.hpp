// Standard deviation: the square root of the window's squared deviations
// from its mean (two passes over the window, relative to its newest value)
// divided by the period, times nbdev.
#pragma once

#include <cmath>
#include <cstddef>
#include <string_view>

#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/table/step.hpp"
#include "quorvane/table/sums.hpp"

namespace quorvane::indicators {

struct Stddev {
    static constexpr std::string_view name = "stddev";
    static constexpr std::size_t inputs = 1;
    static constexpr std::size_t outputs = 1;
    static constexpr std::size_t windows = 1;

    struct Config {
        std::size_t period;
        double divisor;
        double nbdev;

        explicit Config(const double* params)
            : period(static_cast<std::size_t>(params[0])), divisor(params[0]), nbdev(params[1]) {}
        std::size_t window(std::size_t) const { return period; }
    };

    // Everything is in the window.
    struct State {};
    static constexpr auto fields = table::fields_of();

    static void step(State&, table::Ring* rings, const Config& c, const double* in, double* out) {
        rings[0].push(in[0]);
        out[0] = rings[0].full()
                     ? std::sqrt(table::squared_deviations(rings[0], c.divisor) / c.divisor) * c.nbdev
                     : table::kNaN;
    }

    static bool ready(const State&, const table::Ring* rings, const Config&) { return rings[0].full(); }

    static bool valid(const State&, const table::Ring* rings, const Config&) {
        bool finite = true;
        for (std::size_t k = 0; k < rings[0].size(); ++k) finite &= steps::is_finite(rings[0].back(k));
        return finite;
    }
};

}  // namespace quorvane::indicators
