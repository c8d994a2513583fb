// Weighted close price: (high + low + close * 2) / 4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct Wclprice {
    static constexpr std::string_view name = "wclprice";
    static constexpr std::size_t inputs = 3;
    static constexpr std::size_t outputs = 1;
    static constexpr std::size_t windows = 0;
    // Its outputs at a bar come from that bar's inputs alone.
    static constexpr bool pointwise = true;

    struct Config {
        explicit Config(const double*) {}
        std::size_t window(std::size_t) const { return 0; }
    };

    // `bars`: 1 once a bar is in (the state is ready from then on).
    // Over a double, or over lanes (table/lanes.hpp).
    template <class D>
    struct StateOf {
        std::uint64_t bars = 0;
        static constexpr auto fields = table::fields_of(&StateOf::bars);
    };
    using State = StateOf<double>;
    static constexpr auto fields = State::fields;

    template <class D>
    static void step(StateOf<D>& s, table::Ring*, const Config&, const D* in, D* out) {
        s.bars = 1;
        out[0] = (in[0] + in[1] + in[2] * 2.0) / 4.0;
    }

    static bool ready(const State& s, const table::Ring*, const Config&) { return s.bars != 0; }
    static bool valid(const State& s, const table::Ring*, const Config&) { return s.bars <= 1; }
};

}  // namespace quorvane::indicators
