// Momentum: the value less the one `period` bars back. Lagged, shared with
// ROC and ROCP, keeps the last period + 1 values and gives
// Indicator::value(newest, oldest) once the window is full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/table/lanes.hpp"
#include "quorvane/table/lead.hpp"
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

    // A series from a fresh state, up to its first bar with a non-finite
    // input: the outputs straight from the series, two bars at a time; then
    // the window as stepping those bars would leave it. Gives how many bars
    // it moved.
    static std::size_t lead(State&, table::Ring* rings, const Config& c, const std::byte* const* from,
                            std::byte* const* to, std::size_t n) {
        using V = table::LaneVector;
        constexpr std::size_t kD = sizeof(double);
        const std::byte* x = from[0];
        std::byte* out = to[0];
        const std::size_t p = c.period;
        // The outputs of the bars [a, b) (table/lead.hpp).
        const auto write = [&](std::size_t a, std::size_t b) {
            std::size_t t = a;
            for (; t < b && t < p; ++t) steps::store(out + t * kD, table::kNaN);
            for (; t + table::kLanes <= b; t += table::kLanes) {
                steps::store(out + t * kD, Indicator::value(steps::load<V>(x + t * kD), steps::load<V>(x + (t - p) * kD)));
            }
            for (; t < b; ++t) {
                steps::store(out + t * kD, Indicator::value(steps::load<double>(x + t * kD),
                                                            steps::load<double>(x + (t - p) * kD)));
            }
        };
        const std::size_t t = table::finite_stretches<1>(from, n, write);
        for (std::size_t k = t > p + 1 ? t - (p + 1) : 0; k < t; ++k) rings[0].push(steps::load<double>(x + k * kD));
        return t;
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
    template <class D>
    static D value(D x, D back) {
        return x - back;
    }
};

}  // namespace quorvane::indicators
