// The largest or the smallest of the last `period` values of a series, kept
// in O(1) amortised per bar: the extreme and the bar it stands at, beside a
// window of the last `period` values. A new value at least as good as the
// extreme takes its place (on ties the newest bar stays); when the extreme's
// bar leaves the window, the window is scanned again, oldest first, so the
// newest of equal values is the one kept. The bars are numbered 0, 1, 2...
// over the bars the step has seen.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorvane/table/step.hpp"
#include "quorvane/table/sums.hpp"

namespace quorvane::table {

enum class Extreme { largest, smallest };

// A part of a state: the window's extreme and its bar.
template <Extreme E>
struct Tracked {
    double value = 0.0;
    std::uint64_t at = 0;
    static constexpr auto fields = fields_of(&Tracked::value, &Tracked::at);

    // Whether a is at least as good as b (as large, when the largest is kept).
    static bool as_good(double a, double b) { return E == Extreme::largest ? a >= b : a <= b; }

    // The extreme of the window, whose newest value is bar `bar`: value and bar.
    static Tracked scan(const Ring& window, std::uint64_t bar) {
        Tracked best;
        for (std::size_t k = window.size(); k-- > 0;) {
            const double x = window.back(k);
            if (k + 1 == window.size() || as_good(x, best.value)) {
                best.value = x;
                best.at = bar - k;
            }
        }
        return best;
    }

    // Pushes x, the value of bar `bar` (the bars before it already pushed),
    // into the window of capacity `period`; gives the window's extreme.
    double push(Ring& window, double x, std::uint64_t bar, std::uint64_t period) {
        window.push(x);
        return track(window, x, bar, period);
    }
    // The same with x already pushed (a window two extremes share).
    double track(const Ring& window, double x, std::uint64_t bar, std::uint64_t period) {
        if (bar == 0 || as_good(x, value)) {
            value = x;
            at = bar;
        } else if (at + period <= bar) [[unlikely]] {
            *this = scan(window, bar);
        }
        return value;
    }

    // Whether this could be the extreme of a series of `count` bars whose
    // last values the window holds: nothing before the first bar, else the
    // window's extreme at its bar.
    bool valid(const Ring& window, std::uint64_t count, std::uint64_t period) const {
        if (count == 0) return value == 0.0 && at == 0 && window.size() == 0;
        if (window.size() != (count < period ? count : period) || !window_finite(window)) return false;
        const Tracked best = scan(window, count - 1);
        return value == best.value && at == best.at;
    }
};

using Highest = Tracked<Extreme::largest>;
using Lowest = Tracked<Extreme::smallest>;

}  // namespace quorvane::table
