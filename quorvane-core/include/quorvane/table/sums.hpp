// Pieces of steps that several indicators share: the sum of a window kept
// bar by bar, and the two-pass moments of a window taken relative to its
// newest value.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "quorvane/table/step.hpp"

namespace quorvane::table {

// The sum of a window's values: while it fills, sum + x from -0.0; once
// full, sum + (x - oldest). `nonzero` counts the window's values that are
// not 0; when there are none the sum is exactly 0.0 whatever rounding left
// behind (a ratio of two sums then never divides residues).
struct WindowSum {
    double sum = -0.0;
    std::uint64_t nonzero = 0;
};

// Pushes x into the window and its sum; whether the window is full.
inline bool push_sum(WindowSum& s, Ring& window, double x) {
    if (!window.full()) {
        s.sum = s.sum + x;
    } else {
        const double oldest = window.oldest();
        s.nonzero -= oldest != 0.0;
        s.sum = s.sum + (x - oldest);
    }
    window.push(x);
    s.nonzero += x != 0.0;
    const bool full = window.full();
    if (full && s.nonzero == 0) s.sum = 0.0;
    return full;
}

// Whether the count of nonzero values is the window's, and the sum what
// push_sum leaves: -0.0 for an empty window, a zero when no value is
// nonzero, never NaN.
inline bool sum_matches(const WindowSum& s, const Ring& window) {
    std::uint64_t nonzero = 0;
    for (std::size_t k = 0; k < window.size(); ++k) nonzero += window.back(k) != 0.0;
    if (nonzero != s.nonzero || std::isnan(s.sum)) return false;
    if (window.size() == 0) return s.sum == 0.0 && std::signbit(s.sum);
    return nonzero != 0 || s.sum == 0.0;
}

// Whether every value the window holds is finite (as a window of inputs
// always is).
inline bool window_finite(const Ring& window) {
    bool finite = true;
    for (std::size_t k = 0; k < window.size(); ++k) finite &= steps::is_finite(window.back(k));
    return finite;
}

// The squared deviations of a full window from its mean, summed: every value
// taken relative to the newest one a (d = x - a, exact for neighbouring
// prices), their mean m = (sum of d, oldest first, from -0.0) / size, then
// the sum of (d - m)^2, oldest first, from +0.0.
inline double squared_deviations(const Ring& window, double divisor) {
    const double a = window.back(0);
    double sum = -0.0;
    for (std::size_t k = window.size(); k-- > 0;) sum = sum + (window.back(k) - a);
    const double mean = sum / divisor;
    double squares = 0.0;
    for (std::size_t k = window.size(); k-- > 0;) {
        const double e = (window.back(k) - a) - mean;
        squares = squares + e * e;
    }
    return squares;
}

// The largest and the smallest value of a window.
inline double window_max(const Ring& window) {
    double best = window.back(0);
    for (std::size_t k = 1; k < window.size(); ++k) best = window.back(k) > best ? window.back(k) : best;
    return best;
}
inline double window_min(const Ring& window) {
    double best = window.back(0);
    for (std::size_t k = 1; k < window.size(); ++k) best = window.back(k) < best ? window.back(k) : best;
    return best;
}

// a and b count as equal: |a - b| <= 1e-14 * (|a| + |b|) (a range or a move
// this small is taken for none).
inline bool near(double a, double b) { return std::fabs(a - b) <= 1e-14 * (std::fabs(a) + std::fabs(b)); }

}  // namespace quorvane::table
