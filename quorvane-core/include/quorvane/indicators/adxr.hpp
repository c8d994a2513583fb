// Average directional movement index rating (Wilder): (ADX + the ADX of
// period - 1 bars before) / 2, with ADX as adx.hpp computes it.
#pragma once

#include <cmath>
#include <cstddef>
#include <string_view>

#include "quorvane/indicators/adx.hpp"
#include "quorvane/table/averages.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct Adxr {
    static constexpr std::string_view name = "adxr";
    static constexpr std::size_t inputs = 3;
    static constexpr std::size_t outputs = 1;
    // The last `period` ADX values.
    static constexpr std::size_t windows = 1;

    struct Config {
        Adx::Config adx;
        std::size_t period;

        explicit Config(const double* params)
            : adx(params), period(static_cast<std::size_t>(params[0])) {}
        std::size_t window(std::size_t) const { return period; }
    };

    using State = Adx::State;
    static constexpr auto fields = Adx::fields;

    static void step(State& s, table::Ring* rings, const Config& c, const double* in, double* out) {
        out[0] = table::kNaN;
        if (!Adx::update(s, c.adx, in)) return;
        const double adx = s.average.value;
        rings[0].push(adx);
        if (rings[0].full()) out[0] = (adx + rings[0].front()) / 2.0;
    }

    static bool ready(const State&, const table::Ring* rings, const Config&) { return rings[0].full(); }

    // ADX values are kept only once ADX has them; none of them is NaN.
    static bool valid(const State& s, const table::Ring* rings, const Config& c) {
        bool values = rings[0].size() == 0 || Adx::ready(s, nullptr, c.adx);
        for (std::size_t k = 0; k < rings[0].size(); ++k) values &= rings[0].back(k) >= 0.0;
        return values && Adx::valid(s, nullptr, c.adx);
    }
};

}  // namespace quorvane::indicators
