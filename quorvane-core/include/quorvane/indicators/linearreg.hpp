// Linear regression: the least-squares line through the window's values at
// j = 0 (oldest) .. n - 1, its value at the newest bar. The values are taken
// relative to an anchor a, d_j = x_j - a; two sums of them, s = sum of d_j
// and w = sum of (j + 1) d_j (oldest first from -0.0), are taken over the
// window when it fills and again every `period` bars after, the anchor then
// the newest value; on the bars between they slide, w = (w - s) + n d and
// s = s + (d - d_oldest): O(1) amortised a bar. Then m = s * (1 / n), slope =
// ((w - s) - jm s) * (1 / sxx), jm = (n - 1) / 2, sxx = n (n^2 - 1) / 12; the
// value a + (m + slope * jm).
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/table/step.hpp"
#include "quorvane/table/sums.hpp"

namespace quorvane::indicators {

struct Linearreg {
    static constexpr std::string_view name = "linearreg";
    static constexpr std::size_t inputs = 1;
    static constexpr std::size_t outputs = 1;
    static constexpr std::size_t windows = 1;

    struct Config {
        std::size_t period;
        double divisor;
        double middle;   // jm = (n - 1) / 2
        double squares;  // sxx = n (n^2 - 1) / 12, exact below 2^53
        double reciprocal;          // 1 / n
        double squares_reciprocal;  // 1 / sxx

        explicit Config(const double* params)
            : period(static_cast<std::size_t>(params[0])), divisor(params[0]),
              middle(static_cast<double>(period - 1) / 2.0),
              squares(static_cast<double>(static_cast<std::uint64_t>(period) *
                                          (static_cast<std::uint64_t>(period) * period - 1)) /
                      12.0),
              reciprocal(1.0 / divisor), squares_reciprocal(1.0 / squares) {}
        std::size_t window(std::size_t) const { return period; }
    };

    struct State {
        double anchor = 0.0;
        double sum = 0.0;
        double weighted = 0.0;
        std::uint64_t since = 0;  // bars slid since both were taken over the window
        // Bounds of what rounding has moved each sum from exact, in units of
        // the roundoff: a forged state is told from a real one by them.
        double sum_error = 0.0;
        double weighted_error = 0.0;
    };
    static constexpr auto fields = table::fields_of(&State::anchor, &State::sum, &State::weighted,
                                                    &State::since, &State::sum_error, &State::weighted_error);

    struct Line {
        double slope;
        double value;  // at the newest bar
    };

    // Both sums taken over the full window relative to `anchor`, oldest first.
    static State take(const table::Ring& window, const Config& c, double anchor) {
        State s;
        s.anchor = anchor;
        s.sum = -0.0;
        s.weighted = -0.0;
        double magnitude = 0.0;
        double weight = 1.0;
        const auto over = [&](const double* v, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) {
                const double d = v[i] - anchor;
                s.sum = s.sum + d;
                s.weighted = s.weighted + weight * d;
                magnitude = magnitude + std::fabs(d);
                weight = weight + 1.0;
            }
        };
        const table::Ring::Runs runs = window.runs();
        over(runs.older, runs.older_size);
        over(runs.newer, runs.newer_size);
        const double n = static_cast<double>(c.period);
        s.sum_error = n * magnitude;
        s.weighted_error = (n + 1.0) * n * magnitude;
        return s;
    }

    // Pushes x into the window and moves the sums; whether the window is
    // full (LINEARREG_SLOPE shares it).
    static bool move(State& s, table::Ring& window, const Config& c, double x) {
        if (!window.full()) {
            window.push(x);
            if (!window.full()) return false;
            s = take(window, c, x);
        } else if (s.since + 1 == c.period) [[unlikely]] {
            window.push(x);
            s = take(window, c, x);
        } else {
            const double leaving = window.oldest() - s.anchor;
            window.push(x);
            const double d = x - s.anchor;
            const double shifted = s.weighted - s.sum;
            const double added = c.divisor * d;
            s.weighted = shifted + added;
            const double change = d - leaving;
            s.sum = s.sum + change;
            ++s.since;
            s.weighted_error = s.weighted_error + (std::fabs(shifted) + std::fabs(added) + std::fabs(s.weighted));
            s.sum_error = s.sum_error + (std::fabs(change) + std::fabs(s.sum));
        }
        return true;
    }

    // The line through a full window.
    static Line line(const State& s, const Config& c) {
        const double m = s.sum * c.reciprocal;
        const double products = (s.weighted - s.sum) - c.middle * s.sum;
        const double slope = products * c.squares_reciprocal;
        return {slope, s.anchor + (m + slope * c.middle)};
    }

    static void step(State& s, table::Ring* rings, const Config& c, const double* in, double* out) {
        out[0] = move(s, rings[0], c, in[0]) ? line(s, c).value : table::kNaN;
    }

    static bool ready(const State&, const table::Ring* rings, const Config&) { return rings[0].full(); }

    // While the window fills, a fresh state; once full, the anchor the value
    // `since` bars back (the newest when the sums were taken) and both sums
    // within twice their bounds (and the fresh sums' own) of the window's.
    static bool valid(const State& s, const table::Ring* rings, const Config& c) {
        const table::Ring& window = rings[0];
        if (!table::window_finite(window)) return false;
        if (!window.full()) {
            return s.anchor == 0.0 && s.sum == 0.0 && s.weighted == 0.0 && s.since == 0 &&
                   s.sum_error == 0.0 && s.weighted_error == 0.0;
        }
        const double members[] = {s.anchor, s.sum, s.weighted, s.sum_error, s.weighted_error};
        for (double m : members) {
            if (!steps::is_finite(m)) return false;
        }
        if (s.since >= c.period || s.sum_error < 0.0 || s.weighted_error < 0.0) return false;
        if (std::bit_cast<std::uint64_t>(s.anchor) != std::bit_cast<std::uint64_t>(window.back(s.since))) {
            return false;
        }
        const State fresh = take(window, c, s.anchor);
        constexpr double u = 0x1p-53;
        return std::fabs(s.sum - fresh.sum) <= 2.0 * u * (s.sum_error + fresh.sum_error) &&
               std::fabs(s.weighted - fresh.weighted) <= 2.0 * u * (s.weighted_error + fresh.weighted_error);
    }
};

}  // namespace quorvane::indicators
