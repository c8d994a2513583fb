// Linear regression slope: the slope per bar of LINEARREG's least-squares
// line through the window (linearreg.hpp).
#pragma once

#include <cstddef>
#include <string_view>

#include "quorvane/indicators/linearreg.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct LinearregSlope {
    static constexpr std::string_view name = "linearreg_slope";
    static constexpr std::size_t inputs = 1;
    static constexpr std::size_t outputs = 1;
    static constexpr std::size_t windows = 1;

    using Config = Linearreg::Config;
    using State = Linearreg::State;
    // The same Config, State and fields as Linearreg, so both indicators keep the same sums the
    // same way.
    static constexpr auto fields = Linearreg::fields;

    static void step(State& s, table::Ring* rings, const Config& c, const double* in, double* out) {
        // `move` slides or retakes the sums, then the slope is ((w - s) - jm s) / sxx: for the
        // window 1, 2, 3 anchored at 3, d = -2, -1, 0, s = -3, w = -4, jm = 1, sxx = 2, so (-1 +
        // 3) / 2 = 1.
        out[0] = Linearreg::move(s, rings[0], c, in[0]) ? Linearreg::line(s, c).slope : table::kNaN;
    }

    static bool ready(const State& s, const table::Ring* rings, const Config& c) {
        return Linearreg::ready(s, rings, c);
    }
    static bool valid(const State& s, const table::Ring* rings, const Config& c) {
        return Linearreg::valid(s, rings, c);
    }
};

}  // namespace quorvane::indicators
