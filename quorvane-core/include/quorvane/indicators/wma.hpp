// Weighted moving average: weights 1 (oldest) to `period` (newest), divided
// by period * (period + 1) / 2. The weighted sum w and the window's sum s are
// taken over the window (oldest first from -0.0, w = w + k * x_k, k = 1 for
// the oldest) when it fills and again every `period` bars after; on the bars
// between they slide, w = (w - s) + period * x, s = s + (x - oldest): O(1)
// amortised a bar. Left to slide for
// ever they would drift with the rounding of s (past 1e-10 relative within
// 200,000 bars near 1e5); taken again every `period` bars they stay within
// `period` slides of exact.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/table/step.hpp"
#include "quorvane/table/sums.hpp"

namespace quorvane::indicators {

struct Wma {
    static constexpr std::string_view name = "wma";
    static constexpr std::size_t inputs = 1;
    static constexpr std::size_t outputs = 1;
    static constexpr std::size_t windows = 1;

    struct Config {
        std::size_t period;
        double divisor;

        explicit Config(const double* params)
            : period(static_cast<std::size_t>(params[0])),
              divisor(static_cast<double>(period * (period + 1) / 2)) {}
        std::size_t window(std::size_t) const { return period; }
    };

    struct State {
        double weighted = 0.0;
        double sum = 0.0;
        std::uint64_t since = 0;  // bars slid since both were taken over the window
        // Bounds of what rounding has moved each from exact, in units of the
        // roundoff: a forged state is told from a real one by them.
        double weighted_error = 0.0;
        double sum_error = 0.0;
    };
    static constexpr auto fields = table::fields_of(&State::weighted, &State::sum, &State::since,
                                                    &State::weighted_error, &State::sum_error);

    // Both sums taken over the full window, oldest first.
    static State take(const table::Ring& window, const Config& c) {
        State s;
        s.weighted = -0.0;
        s.sum = -0.0;
        double magnitude = 0.0;
        for (std::size_t k = c.period; k-- > 0;) {
            const double x = window.back(k);
            s.weighted = s.weighted + static_cast<double>(c.period - k) * x;
            s.sum = s.sum + x;
            magnitude = magnitude + std::fabs(x);
        }
        const double n = static_cast<double>(c.period);
        s.sum_error = n * magnitude;
        s.weighted_error = (n + 1.0) * n * magnitude;
        return s;
    }

    static void step(State& s, table::Ring* rings, const Config& c, const double* in, double* out) {
        table::Ring& window = rings[0];
        const double x = in[0];
        if (!window.full()) {
            window.push(x);
            if (!window.full()) {
                out[0] = table::kNaN;
                return;
            }
            s = take(window, c);
        } else if (s.since + 1 == c.period) [[unlikely]] {
            window.push(x);
            s = take(window, c);
        } else {
            const double oldest = window.oldest();
            window.push(x);
            const double shifted = s.weighted - s.sum;
            const double added = static_cast<double>(c.period) * x;
            s.weighted = shifted + added;
            const double move = x - oldest;
            s.sum = s.sum + move;
            ++s.since;
            s.weighted_error = s.weighted_error + (std::fabs(shifted) + std::fabs(added) + std::fabs(s.weighted));
            s.sum_error = s.sum_error + (std::fabs(move) + std::fabs(s.sum));
        }
        out[0] = s.weighted / c.divisor;
    }

    static bool ready(const State&, const table::Ring* rings, const Config&) { return rings[0].full(); }

    // While the window fills, a fresh state; once full, both sums within
    // twice their bounds (and the fresh sums' own) of the window's sums.
    static bool valid(const State& s, const table::Ring* rings, const Config& c) {
        const table::Ring& window = rings[0];
        if (!table::window_finite(window)) return false;
        if (!window.full()) {
            return s.weighted == 0.0 && s.sum == 0.0 && s.since == 0 && s.weighted_error == 0.0 &&
                   s.sum_error == 0.0;
        }
        const double members[] = {s.weighted, s.sum, s.weighted_error, s.sum_error};
        for (double m : members) {
            if (!steps::is_finite(m)) return false;
        }
        if (s.since >= c.period || s.weighted_error < 0.0 || s.sum_error < 0.0) return false;
        const State fresh = take(window, c);
        constexpr double u = 0x1p-53;
        return std::fabs(s.sum - fresh.sum) <= 2.0 * u * (s.sum_error + fresh.sum_error) &&
               std::fabs(s.weighted - fresh.weighted) <= 2.0 * u * (s.weighted_error + fresh.weighted_error);
    }
};

}  // namespace quorvane::indicators
