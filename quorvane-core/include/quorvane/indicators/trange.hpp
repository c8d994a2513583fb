// True range: the largest of the bar's range and its distances from the
// previous close, from the second bar on.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/steps/true_range.hpp"
#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/table/lanes.hpp"
#include "quorvane/table/lead.hpp"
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

    // A series from a fresh state, up to its first bar with a non-finite
    // input (drive.hpp): the step's true range, two bars at a time, each
    // against the close before it; then the state those bars leave.
    static std::size_t lead(State& s, table::Ring*, const Config&, const std::byte* const* from,
                            std::byte* const* to, std::size_t n) {
        using V = table::LaneVector;
        constexpr std::size_t kD = sizeof(double);
        const auto write = [&](std::size_t a, std::size_t b) {
            std::size_t t = a;
            if (t == 0 && t < b) {
                steps::store(to[0], table::kNaN);
                t = 1;
            }
            for (; t + table::kLanes <= b; t += table::kLanes) {
                const std::size_t at = t * kD;
                steps::store(to[0] + at, steps::true_range(steps::load<V>(from[0] + at), steps::load<V>(from[1] + at),
                                                           steps::load<V>(from[2] + at - kD)));
            }
            for (; t < b; ++t) {
                const std::size_t at = t * kD;
                steps::store(to[0] + at, steps::true_range(steps::load<double>(from[0] + at),
                                                           steps::load<double>(from[1] + at),
                                                           steps::load<double>(from[2] + at - kD)));
            }
        };
        const std::size_t t = table::finite_stretches<3>(from, n, write);
        if (t != 0) {
            s.bars = 1;
            s.previous = steps::load<double>(from[2] + (t - 1) * kD);
        }
        return t;
    }

    static bool ready(const State& s, const table::Ring*, const Config&) { return s.bars != 0; }

    static bool valid(const State& s, const table::Ring*, const Config&) {
        return s.bars == 0 ? s.previous == 0.0 && !std::signbit(s.previous)
                           : s.bars == 1 && steps::is_finite(s.previous);
    }
};

}  // namespace quorvane::indicators
