// Balance of power: (close - open) / (high - low), 0 when high and low are
// equal. A value every bar; the state only says whether a bar has come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct Bop {
    static constexpr std::string_view name = "bop";
    static constexpr std::size_t inputs = 4;
    static constexpr std::size_t outputs = 1;
    static constexpr std::size_t windows = 0;
    // Its outputs at a bar come from that bar's inputs alone.
    static constexpr bool pointwise = true;

    struct Config {
        explicit Config(const double*) {}
        std::size_t window(std::size_t) const { return 0; }
    };

    // `seen`: 1 once a bar has come.
    // Over a double, or over lanes (table/lanes.hpp).
    template <class D>
    struct StateOf {
        std::uint64_t seen = 0;
        static constexpr auto fields = table::fields_of(&StateOf::seen);
    };
    using State = StateOf<double>;
    static constexpr auto fields = State::fields;

    template <class D>
    static void step(StateOf<D>& s, table::Ring*, const Config&, const D* in, D* out) {
        s.seen = 1;
        out[0] = in[1] != in[2] ? (in[3] - in[0]) / (in[1] - in[2]) : steps::splat<D>(0.0);
    }

    static bool ready(const State& s, const table::Ring*, const Config&) { return s.seen == 1; }

    static bool valid(const State& s, const table::Ring*, const Config&) { return s.seen <= 1; }
};

}  // namespace quorvane::indicators
