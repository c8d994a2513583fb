// Kaufman's adaptive moving average. The volatility is the sum of the last
// `period` moves |c - c_prev| (a window sum kept bar by bar,
// table/sums.hpp); the average starts as the close before the one that
// fills it, then each bar: er = |c - c[period bars back]| / volatility (1
// when the volatility is 0), sc = (er * (2/3 - 2/31) + 2/31)^2,
// kama = kama + sc * (c - kama).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/table/step.hpp"
#include "quorvane/table/sums.hpp"

namespace quorvane::indicators {

struct Kama {
    static constexpr std::string_view name = "kama";
    static constexpr std::size_t inputs = 1;
    static constexpr std::size_t outputs = 1;
    // The last `period` closes, the last `period` moves.
    static constexpr std::size_t windows = 2;

    static constexpr double kFast = 2.0 / 3.0;
    static constexpr double kSlow = 2.0 / 31.0;

    struct Config {
        std::size_t period;

        explicit Config(const double* params) : period(static_cast<std::size_t>(params[0])) {}
        std::size_t window(std::size_t) const { return period; }
    };

    struct State {
        double volatility = -0.0;
        std::uint64_t nonzero = 0;
        double kama = 0.0;
    };
    static constexpr auto fields = table::fields_of(&State::volatility, &State::nonzero, &State::kama);

    static void step(State& s, table::Ring* rings, const Config&, const double* in, double* out) {
        const double x = in[0];
        table::Ring& closes = rings[0];
        table::Ring& moves = rings[1];
        out[0] = table::kNaN;
        if (closes.size() == 0) {
            closes.push(x);
            return;
        }
        const double previous = closes.back(0);
        const bool first = !moves.full();
        table::WindowSum volatility{s.volatility, s.nonzero};
        const bool full = table::push_sum(volatility, moves, std::fabs(x - previous));
        s.volatility = volatility.sum;
        s.nonzero = volatility.nonzero;
        if (!full) {
            closes.push(x);
            return;
        }
        if (first) s.kama = previous;
        // The closes' window is full: its oldest is the close `period` bars back.
        const double change = std::fabs(x - closes.front());
        closes.push(x);
        const double er = s.volatility != 0.0 ? change / s.volatility : 1.0;
        double sc = er * (kFast - kSlow) + kSlow;
        sc = sc * sc;
        s.kama = s.kama + sc * (x - s.kama);
        out[0] = s.kama;
    }

    static bool ready(const State&, const table::Ring* rings, const Config&) { return rings[1].full(); }

    static bool valid(const State& s, const table::Ring* rings, const Config& c) {
        const table::Ring& closes = rings[0];
        const table::Ring& moves = rings[1];
        // One move fewer than closes while the closes' window fills.
        const bool sized = closes.full() ? moves.size() + 1 >= c.period
                                         : moves.size() + 1 == (closes.size() == 0 ? 1 : closes.size());
        if (!sized || !table::window_finite(closes) || !table::sum_matches({s.volatility, s.nonzero}, moves))
            return false;
        // The moves between the closes held are theirs; the oldest is at least 0.
        for (std::size_t k = 0; k < moves.size(); ++k) {
            const bool held = k + 1 < closes.size();
            if (held ? moves.back(k) != std::fabs(closes.back(k) - closes.back(k + 1)) : !(moves.back(k) >= 0.0))
                return false;
        }
        return moves.full() ? !std::isnan(s.kama) : s.kama == 0.0 && !std::signbit(s.kama);
    }
};

}  // namespace quorvane::indicators
