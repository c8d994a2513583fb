// The largest or the smallest of the last `period` values of a series, kept
// in O(1) amortised per bar: a deque of candidates in two rings of capacity
// `period`, their values and their bar numbers (0, 1, 2... over the bars the
// step has seen), oldest first. A new value drops the candidates at the back
// it equals or beats (none of them can be the extreme again; on ties the
// newest bar stays), and the front leaves once it is `period` bars old. The
// front is then the window's extreme, held last at its bar.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "quorvane/table/step.hpp"

namespace quorvane::table {

enum class Extreme { largest, smallest };

// values.front() is the window's extreme, bars.front() its newest bar.
template <Extreme E>
struct Candidates {
    // The value of bar `bar` (one more than the last pushed), in a window
    // of the last `period` bars (bar numbers stay below 2^53: exact as
    // doubles).
    static void push(Ring& values, Ring& bars, double x, std::uint64_t bar, std::uint64_t period) {
        const double expired = static_cast<double>(bar) - static_cast<double>(period);
        while (values.size() != 0 && bars.front() <= expired) {
            values.pop_front();
            bars.pop_front();
        }
        while (values.size() != 0 && !worse(x, values.back(0))) {
            values.pop_back();
            bars.pop_back();
        }
        values.push(x);
        bars.push(static_cast<double>(bar));
    }

    // Whether the candidates could be those of a series of `count` bars:
    // finite values, each worse than the one before it, at whole bars in
    // order within the window, the newest at bar count - 1.
    static bool valid(const Ring& values, const Ring& bars, std::uint64_t count, std::uint64_t period) {
        const std::size_t size = values.size();
        if (bars.size() != size || count > (std::uint64_t{1} << 53)) return false;
        if (count == 0 || size == 0) return count == 0 && size == 0;
        if (bars.back(0) != static_cast<double>(count - 1)) return false;
        const double oldest = count > period ? static_cast<double>(count - period) : 0.0;
        for (std::size_t k = size; k-- > 0;) {
            const double value = values.back(k);
            const double bar = bars.back(k);
            if (!steps::is_finite(value) || !(bar >= oldest) || bar != std::floor(bar)) return false;
            if (k + 1 < size && !(bar > bars.back(k + 1) && worse(value, values.back(k + 1)))) {
                return false;
            }
        }
        return true;
    }

    // Whether a is strictly worse than b (smaller when the largest is kept).
    static bool worse(double a, double b) { return E == Extreme::largest ? a < b : a > b; }
};

// Pushes x, the value of bar `bar`, and gives the window's extreme.
template <Extreme E>
inline double push_extreme(Ring& values, Ring& bars, double x, std::uint64_t bar, std::uint64_t period) {
    Candidates<E>::push(values, bars, x, bar, period);
    return values.front();
}

}  // namespace quorvane::table
