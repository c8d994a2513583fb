// Pieces of steps that several indicators share: the sum of a window kept
// bar by bar, the two-pass moments of a window taken relative to its newest
// value, and its squared deviations kept bar by bar.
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

// Moves the sum by x, about to be pushed into the window (the caller pushes
// it next); whether the window will then be full.
inline bool slide_sum(WindowSum& s, const Ring& window, double x) {
    if (!window.full()) {
        s.sum = s.sum + x;
    } else {
        const double oldest = window.oldest();
        s.nonzero -= oldest != 0.0;
        s.sum = s.sum + (x - oldest);
    }
    s.nonzero += x != 0.0;
    const bool full = window.full() || window.size() + 1 == window.capacity();
    if (full && s.nonzero == 0) s.sum = 0.0;
    return full;
}

// Pushes x into the window and its sum; whether the window is full.
inline bool push_sum(WindowSum& s, Ring& window, double x) {
    const bool full = slide_sum(s, window, x);
    window.push(x);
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
// The second pass, about a and the mean of the d.
inline double squares_about(const Ring& window, double a, double mean) {
    double squares = 0.0;
    for (std::size_t k = window.size(); k-- > 0;) {
        const double e = (window.back(k) - a) - mean;
        squares = squares + e * e;
    }
    return squares;
}
inline double squared_deviations(const Ring& window, double divisor) {
    const double a = window.back(0);
    double sum = -0.0;
    for (std::size_t k = window.size(); k-- > 0;) sum = sum + (window.back(k) - a);
    return squares_about(window, a, sum / divisor);
}

// The squared deviations of a window kept bar by bar in O(1). Relative to an
// anchor (the newest value when they were last taken in full), d = x - anchor:
// s1 is the sum of the window's d, s2 the sum of their squares, each slid by
// the value that enters less the one that leaves (s1 + (d_new - d_old),
// s2 + (d_new * d_new - d_old * d_old)); e1 and e2, in units of the
// roundoff u, bound what rounding has moved them since. The squared deviations are s2 - s1 * s1 * (1 / n). When their
// bound of error is above 2^-41 of that (a window of nearly equal values, or
// one far from its anchor), they are taken in full again: the value is
// then squared_deviations' and the sums start again from the newest value.
// A window that is not full has every member 0.
struct Moments {
    double anchor = 0.0;
    double s1 = 0.0;
    double s2 = 0.0;
    double e1 = 0.0;
    double e2 = 0.0;
    static constexpr auto fields =
        fields_of(&Moments::anchor, &Moments::s1, &Moments::s2, &Moments::e1, &Moments::e2);
};

// The unit roundoff of a double, and how far below the squared deviations
// their bound of error must stay.
inline constexpr double kRoundoff = 0x1p-53;
inline constexpr double kTrusted = 0x1p41;

// Sums of d = x - anchor over a full window, oldest first (s1 from -0.0, s2
// from +0.0), with bounds of their rounding.
inline Moments sums_from(const Ring& window, double anchor) {
    Moments m;
    m.anchor = anchor;
    m.s1 = -0.0;
    const double size = static_cast<double>(window.size());
    double magnitudes = 0.0;
    for (std::size_t k = window.size(); k-- > 0;) {
        const double d = window.back(k) - anchor;
        m.s1 = m.s1 + d;
        m.s2 = m.s2 + d * d;
        magnitudes = magnitudes + std::fabs(d);
    }
    m.e1 = size * magnitudes;
    m.e2 = (size + 1.0) * m.s2;
    return m;
}

// Takes the sums in full from the window, anchored at its newest value; the
// squared deviations as squared_deviations gives them (its first pass is s1).
// Rare, and out of the way of the bar-by-bar path.
[[gnu::cold, gnu::noinline]] inline double retake_moments(Moments& m, const Ring& window, double divisor) {
    m = sums_from(window, window.back(0));
    return squares_about(window, m.anchor, m.s1 / divisor);
}

// Pushes x into the window; whether it is full, and then its squared
// deviations in `squares`. `reciprocal` is 1 / divisor.
[[gnu::always_inline]] inline bool push_moments(Moments& m, Ring& window, double x, double divisor,
                                                double reciprocal, double& squares) {
    if (!window.full()) {
        window.push(x);
        if (!window.full()) return false;
        squares = retake_moments(m, window, divisor);
        return true;
    }
    const double d_old = window.oldest() - m.anchor;
    window.push(x);
    const double d_new = x - m.anchor;
    const double q_new = d_new * d_new;
    const double q_old = d_old * d_old;
    const double t1 = d_new - d_old;
    const double t2 = q_new - q_old;
    m.s1 = m.s1 + t1;
    m.s2 = m.s2 + t2;
    m.e1 = m.e1 + (std::fabs(t1) + std::fabs(m.s1));
    m.e2 = m.e2 + (q_new + q_old + std::fabs(t2) + m.s2);
    const double centre = m.s1 * m.s1 * reciprocal;
    const double value = m.s2 - centre;
    // What the sums' errors do to s1 * s1 / n, the rounding of the last four
    // operations (1 / n's included), and the d themselves rounded (at most
    // 2u * s2 once squared and summed against the deviations).
    const double e1 = kRoundoff * m.e1;
    const double bound = kRoundoff * (m.e2 + 4.0 * centre + std::fabs(value) + 2.0 * m.s2) +
                         (2.0 * std::fabs(m.s1) + e1) * e1 * reciprocal;
    if (!(value >= kTrusted * bound)) [[unlikely]] {
        squares = retake_moments(m, window, divisor);
        return true;
    }
    squares = value;
    return true;
}

// Whether a window's moments could be what push_moments leaves: all 0 while
// it fills; once full, finite, bounds not negative, and the sums within
// twice their bounds (and their own rounding) of the sums taken afresh.
inline bool moments_match(const Moments& m, const Ring& window) {
    if (!window.full()) return m.anchor == 0.0 && m.s1 == 0.0 && m.s2 == 0.0 && m.e1 == 0.0 && m.e2 == 0.0;
    const double members[] = {m.anchor, m.s1, m.s2, m.e1, m.e2};
    for (double x : members) {
        if (!steps::is_finite(x)) return false;
    }
    if (m.e1 < 0.0 || m.e2 < 0.0 || m.s2 < 0.0) return false;
    const Moments fresh = sums_from(window, m.anchor);
    return std::fabs(m.s1 - fresh.s1) <= 2.0 * kRoundoff * (m.e1 + fresh.e1) &&
           std::fabs(m.s2 - fresh.s2) <= 2.0 * kRoundoff * (m.e2 + fresh.e2);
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
