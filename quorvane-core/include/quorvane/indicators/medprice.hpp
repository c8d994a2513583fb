// Median price: (high + low) / 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct Medprice {
    static constexpr std::string_view name = "medprice";
    static constexpr std::size_t inputs = 2;
    static constexpr std::size_t outputs = 1;
    // There are no windows: each bar's output comes from that bar's two inputs alone.
    static constexpr std::size_t windows = 0;

    struct Config {
        explicit Config(const double*) {}
        std::size_t window(std::size_t) const { return 0; }
    };

    // `bars`: 1 once a bar is in (the state is ready from then on).
    struct State {
        std::uint64_t bars = 0;
    };
    static constexpr auto fields = table::fields_of(&State::bars);

    static void step(State& s, table::Ring*, const Config&, const double* in, double* out) {
        // Only ever set to 1, never counted, so `valid`'s bars <= 1 holds on every bar.
        s.bars = 1;
        // For high 10 and low 7, (10 + 7) / 2 = 8.5.
        out[0] = (in[0] + in[1]) / 2.0;
    }

    // Ready from the first bar, since no window has to fill.
    static bool ready(const State& s, const table::Ring*, const Config&) { return s.bars != 0; }
    static bool valid(const State& s, const table::Ring*, const Config&) { return s.bars <= 1; }
};

}  // namespace quorvane::indicators
