// Weighted moving average: weights 1 (oldest) to `period` (newest), divided
// by period * (period + 1) / 2. The weighted sum is taken over the window
// each bar, oldest first from -0.0 (O(period) a bar): a running weighted sum
// moved by the window's running sum drifts with the rounding of that sum,
// past 1e-10 relative within 200,000 bars near 1e5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/table/step.hpp"
#include "quorvane/table/sums.hpp"

namespace quorvane::indicators {

struct Wma {
    static constexpr std::string_view name = "wma";
    static constexpr std::size_t inputs = 1;
    static constexpr std::size_t outputs = 1;
    static constexpr std::size_t windows = 1;

    struct Config {
        std::size_t period;
        double divisor;

        explicit Config(const double* params)
            : period(static_cast<std::size_t>(params[0])),
              divisor(static_cast<double>(period * (period + 1) / 2)) {}
        std::size_t window(std::size_t) const { return period; }
    };

    struct State {};
    static constexpr auto fields = table::fields_of();

    static void step(State&, table::Ring* rings, const Config& c, const double* in, double* out) {
        table::Ring& window = rings[0];
        window.push(in[0]);
        if (!window.full()) {
            out[0] = table::kNaN;
            return;
        }
        double weighted = -0.0;
        for (std::size_t k = c.period; k-- > 0;) {
            weighted = weighted + static_cast<double>(c.period - k) * window.back(k);
        }
        out[0] = weighted / c.divisor;
    }

    static bool ready(const State&, const table::Ring* rings, const Config&) { return rings[0].full(); }

    static bool valid(const State&, const table::Ring* rings, const Config&) {
        return table::window_finite(rings[0]);
    }
};

}  // namespace quorvane::indicators
