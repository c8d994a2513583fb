// Parabolic stop and reverse (Wilder). The second bar chooses the side:
// short when its -DM (directional.hpp) is larger than its +DM, else long;
// the first stop is the first bar's low (long) or high (short), the extreme
// point the second bar's high (long) or low (short). On every bar from the
// second, long (a short mirrors it): a low at or below the stop reverses,
// and the value is the extreme point raised to the previous and the current
// highs; else the value is the stop, and a new high becomes the extreme
// point and raises the acceleration factor (up to the maximum). The next
// stop moves toward the extreme point by the factor, kept at most the
// previous and the current lows. On the second bar "the previous" bar is
// itself: the first only chooses the start.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/table/directional.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct Sar {
    static constexpr std::string_view name = "sar";
    static constexpr std::size_t inputs = 2;
    static constexpr std::size_t outputs = 1;
    static constexpr std::size_t windows = 0;

    struct Config {
        double acceleration;
        double maximum;
        double start;  // the factor after a reversal: the acceleration, at most the maximum

        explicit Config(const double* params)
            : acceleration(params[0]), maximum(params[1]),
              start(params[1] < params[0] ? params[1] : params[0]) {}
        std::size_t window(std::size_t) const { return 0; }
    };

    // `bars`: 0 fresh, 1 once the first bar is kept, 2 once the side is
    // chosen. `high` and `low`: the previous bar's.
    struct State {
        std::uint64_t bars = 0;
        std::uint64_t long_side = 0;
        double stop = 0.0;
        double extreme = 0.0;
        double factor = 0.0;
        double high = 0.0;
        double low = 0.0;
    };
    static constexpr auto fields = table::fields_of(&State::bars, &State::long_side, &State::stop,
                                                    &State::extreme, &State::factor, &State::high,
                                                    &State::low);

    // The first of the largest (smallest) values.
    static double largest(double a, double b, double c) {
        const double m = b > a ? b : a;
        return c > m ? c : m;
    }
    static double smallest(double a, double b, double c) {
        const double m = b < a ? b : a;
        return c < m ? c : m;
    }

    static void step(State& s, table::Ring*, const Config& c, const double* in, double* out) {
        const double h = in[0];
        const double l = in[1];
        if (s.bars == 0) {
            s.bars = 1;
            s.high = h;
            s.low = l;
            out[0] = table::kNaN;
            return;
        }
        if (s.bars == 1) {
            const table::DirectionalMoves moves = table::directional_moves(h, l, s.high, s.low);
            s.bars = 2;
            s.long_side = moves.minus > moves.plus ? 0 : 1;
            s.stop = s.long_side != 0 ? s.low : s.high;
            s.extreme = s.long_side != 0 ? h : l;
            s.factor = c.start;
            s.high = h;
            s.low = l;
        }
        if (s.long_side != 0) {
            if (l <= s.stop) {
                s.long_side = 0;
                s.stop = largest(s.extreme, s.high, h);
                out[0] = s.stop;
                s.factor = c.start;
                s.extreme = l;
                s.stop = s.stop + s.factor * (s.extreme - s.stop);
                s.stop = largest(s.stop, s.high, h);
            } else {
                out[0] = s.stop;
                if (h > s.extreme) {
                    s.extreme = h;
                    const double raised = s.factor + c.acceleration;
                    s.factor = c.maximum < raised ? c.maximum : raised;
                }
                s.stop = s.stop + s.factor * (s.extreme - s.stop);
                s.stop = smallest(s.stop, s.low, l);
            }
        } else {
            if (h >= s.stop) {
                s.long_side = 1;
                s.stop = smallest(s.extreme, s.low, l);
                out[0] = s.stop;
                s.factor = c.start;
                s.extreme = h;
                s.stop = s.stop + s.factor * (s.extreme - s.stop);
                s.stop = smallest(s.stop, s.low, l);
            } else {
                out[0] = s.stop;
                if (l < s.extreme) {
                    s.extreme = l;
                    const double raised = s.factor + c.acceleration;
                    s.factor = c.maximum < raised ? c.maximum : raised;
                }
                s.stop = s.stop + s.factor * (s.extreme - s.stop);
                s.stop = largest(s.stop, s.high, h);
            }
        }
        s.high = h;
        s.low = l;
    }

    static bool ready(const State& s, const table::Ring*, const Config&) { return s.bars == 2; }

    // The extreme point is a bar's high or low; the factor runs from its
    // start to the maximum.
    static bool valid(const State& s, const table::Ring*, const Config& c) {
        const bool kept = steps::is_finite(s.high) && steps::is_finite(s.low);
        switch (s.bars) {
            case 0:
                return s.long_side == 0 && s.stop == 0.0 && s.extreme == 0.0 && s.factor == 0.0 &&
                       s.high == 0.0 && s.low == 0.0;
            case 1:
                return kept && s.long_side == 0 && s.stop == 0.0 && s.extreme == 0.0 && s.factor == 0.0;
            case 2:
                return kept && s.long_side <= 1 && !std::isnan(s.stop) &&
                       steps::is_finite(s.extreme) && s.factor >= c.start && s.factor <= c.maximum;
            default:
                return false;
        }
    }
};

}  // namespace quorvane::indicators
