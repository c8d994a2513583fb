// Momentum: the value less the one `period` bars back. Lagged, shared with
// ROC and ROCP, keeps the last period + 1 values and gives
// Indicator::value(newest, oldest) once the window is full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

template <class Indicator>
struct Lagged {
    static constexpr std::size_t inputs = 1;
    static constexpr std::size_t outputs = 1;
    static constexpr std::size_t windows = 1;

    struct Config {
        std::size_t period;

        explicit Config(const double* params) : period(static_cast<std::size_t>(params[0])) {}
        std::size_t window(std::size_t) const { return period + 1; }
    };

    // Everything is in the window.
    struct State {};
    static constexpr auto fields = table::fields_of();

    static void step(State&, table::Ring* rings, const Config&, const double* in, double* out) {
        rings[0].push(in[0]);
        out[0] = rings[0].full() ? Indicator::value(in[0], rings[0].front()) : table::kNaN;
    }

    static bool ready(const State&, const table::Ring* rings, const Config&) { return rings[0].full(); }

    static bool valid(const State&, const table::Ring* rings, const Config&) {
        bool finite = true;
        for (std::size_t k = 0; k < rings[0].size(); ++k) finite &= steps::is_finite(rings[0].back(k));
        return finite;
    }
};

struct Mom : Lagged<Mom> {
    static constexpr std::string_view name = "mom";
    static double value(double x, double back) { return x - back; }
};

}  // namespace quorvane::indicators
