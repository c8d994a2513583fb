// Money flow index: from the second bar, the typical price tp = (high + low
// + close) / 3 and the money flow tp * volume, positive when tp rose from
// the previous bar's, negative when it fell, neither when the two are `near`
// (a move of rounding noise is none); the window sums of each over `period`
// bars; the index 100 * positive / (positive + negative), 0 when both are 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/table/step.hpp"
#include "quorvane/table/sums.hpp"

namespace quorvane::indicators {

struct Mfi {
    static constexpr std::string_view name = "mfi";
    static constexpr std::size_t inputs = 4;
    static constexpr std::size_t outputs = 1;
    // The positive flows, the negative flows.
    static constexpr std::size_t windows = 2;

    struct Config {
        std::size_t period;

        explicit Config(const double* params) : period(static_cast<std::size_t>(params[0])) {}
        std::size_t window(std::size_t) const { return period; }
    };

    // `started`: 1 once a bar has been kept (its typical price in `previous`).
    struct State {
        std::uint64_t started = 0;
        double previous = 0.0;
        double positive = -0.0;
        std::uint64_t positive_nonzero = 0;
        double negative = -0.0;
        std::uint64_t negative_nonzero = 0;
    };
    static constexpr auto fields =
        table::fields_of(&State::started, &State::previous, &State::positive, &State::positive_nonzero,
                         &State::negative, &State::negative_nonzero);

    static void step(State& s, table::Ring* rings, const Config&, const double* in, double* out) {
        out[0] = table::kNaN;
        const double typical = (in[0] + in[1] + in[2]) / 3.0;
        if (s.started == 0) {
            s.started = 1;
            s.previous = typical;
            return;
        }
        const double flow = typical * in[3];
        const bool still = table::near(typical, s.previous);
        table::WindowSum positive{s.positive, s.positive_nonzero};
        table::WindowSum negative{s.negative, s.negative_nonzero};
        const bool full =
            table::push_sum(positive, rings[0], typical > s.previous && !still ? flow : 0.0);
        table::push_sum(negative, rings[1], typical < s.previous && !still ? flow : 0.0);
        s.positive = positive.sum;
        s.positive_nonzero = positive.nonzero;
        s.negative = negative.sum;
        s.negative_nonzero = negative.nonzero;
        s.previous = typical;
        if (!full) return;
        const double total = s.positive + s.negative;
        out[0] = total != 0.0 ? 100.0 * s.positive / total : 0.0;
    }

    static bool ready(const State&, const table::Ring* rings, const Config&) { return rings[0].full(); }

    // A bar's flow goes to one side at most.
    static bool valid(const State& s, const table::Ring* rings, const Config&) {
        const std::size_t bars = rings[0].size();
        bool sides = bars == rings[1].size();
        for (std::size_t k = 0; sides && k < bars; ++k)
            sides = rings[0].back(k) == 0.0 || rings[1].back(k) == 0.0;
        const bool started = s.started == 1 ? steps::is_finite(s.previous)
                                            : s.started == 0 && s.previous == 0.0 && bars == 0;
        const bool empty = bars != 0 || (s.positive == 0.0 && s.negative == 0.0);
        return sides && started && empty &&
               table::sum_matches({s.positive, s.positive_nonzero}, rings[0]) &&
               table::sum_matches({s.negative, s.negative_nonzero}, rings[1]);
    }
};

}  // namespace quorvane::indicators
