// True range: the largest of the bar's range and its distances from the
// previous close, from the second bar on.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/steps/true_range.hpp"
#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct Trange {
    static constexpr std::string_view name = "trange";
    static constexpr std::size_t inputs = 3;
    static constexpr std::size_t outputs = 1;
    static constexpr std::size_t windows = 0;

    struct Config {
        explicit Config(const double*) {}
        std::size_t window(std::size_t) const { return 0; }
    };

    // `bars`: 1 once a close is held.
    // Over a double, or over lanes (table/lanes.hpp).
    template <class D>
    struct StateOf {
        std::uint64_t bars = 0;
        D previous{};
        static constexpr auto fields = table::fields_of(&StateOf::bars, &StateOf::previous);
    };
    using State = StateOf<double>;
    static constexpr auto fields = State::fields;

    template <class D>
    static void step(StateOf<D>& s, table::Ring*, const Config&, const D* in, D* out) {
        out[0] = s.bars == 0 ? steps::splat<D>(table::kNaN) : steps::true_range(in[0], in[1], s.previous);
        s.previous = in[2];
        s.bars = 1;
    }

    static bool ready(const State& s, const table::Ring*, const Config&) { return s.bars != 0; }

    static bool valid(const State& s, const table::Ring*, const Config&) {
        return s.bars == 0 ? s.previous == 0.0 && !std::signbit(s.previous)
                           : s.bars == 1 && steps::is_finite(s.previous);
    }
};

}  // namespace quorvane::indicators
