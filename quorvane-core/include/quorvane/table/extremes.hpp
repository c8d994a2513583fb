// The largest or the smallest of the last `period` values of a series, in
// O(1) amortised a bar: a deque of candidates in two rings, the candidates'
// values and their bar numbers (0 for the series' first bar), oldest first.
// A new value removes the candidates it equals or beats (they can never be
// the extreme again), then joins at the back; the front, when it has left
// the window, goes. The front is the window's extreme; among equal values,
// the newest. Each ring's capacity is the period.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "quorvane/table/step.hpp"

namespace quorvane::table {

// Bar numbers are kept as doubles: exact up to 2^53 bars.
inline constexpr std::uint64_t kMaxBars = std::uint64_t{1} << 53;

// Whether candidate a keeps candidate b (older) out: a equals or beats it.
template <bool Largest>
inline bool covers(double a, double b) {
    return Largest ? a >= b : a <= b;
}

// Pushes x, the value of bar `bar`, and gives the extreme of the bars
// bar + 1 - period .. bar (of the bars so far while fewer).
template <bool Largest>
inline double push_extreme(Ring& values, Ring& bars, double x, std::uint64_t bar, std::uint64_t period) {
    if (bars.size() > 0 && bars.front() + static_cast<double>(period) <= static_cast<double>(bar)) {
        values.pop_front();
        bars.pop_front();
    }
    while (values.size() > 0 && covers<Largest>(x, values.back(0))) {
        values.pop_back();
        bars.pop_back();
    }
    values.push(x);
    bars.push(static_cast<double>(bar));
    return values.front();
}

// Whether the rings hold what push_extreme leaves after `seen` bars: a
// candidate a bar, the newest bar last, bar numbers rising within the
// window, values finite and strictly falling (rising for the smallest).
template <bool Largest>
inline bool extreme_matches(const Ring& values, const Ring& bars, std::uint64_t seen, std::uint64_t period) {
    const std::size_t n = values.size();
    if (bars.size() != n || seen > kMaxBars || (n == 0) != (seen == 0) || n > period) return false;
    if (n == 0) return true;
    if (bars.back(0) != static_cast<double>(seen - 1) ||
        bars.front() + static_cast<double>(period) < static_cast<double>(seen))
        return false;
    for (std::size_t k = 0; k < n; ++k) {
        const double value = values.back(k);
        const double bar = bars.back(k);
        if (!steps::is_finite(value) || !(bar >= 0.0) || bar != std::floor(bar)) return false;
        if (k > 0 && (!(bars.back(k) < bars.back(k - 1)) || covers<Largest>(values.back(k - 1), value)))
            return false;
    }
    return true;
}

}  // namespace quorvane::table
