// MACD, one step: fast EMA minus slow EMA, its signal EMA and the histogram.
// Both averages are seeded from the windows ending at the first bar past the
// warm-up span (bars 0 .. slow - 2) whose value is not NaN, and seeded again
// whenever the fast average is NaN there. A NaN value gets NaN outputs and
// leaves every average as it is; infinities are values.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

#include "quorvane/steps/arithmetic.hpp"

namespace quorvane::steps {
inline namespace QUORVANE_ISA {

// Periods satisfy 1 <= fast < slow and signal >= 1.
struct MacdWeights {
    std::size_t fast_period;
    std::size_t slow_period;
    std::size_t signal_period;
    double fast_divisor;
    double slow_divisor;
    double fast_alpha;
    double slow_alpha;
    double signal_alpha;

    MacdWeights(std::size_t fast, std::size_t slow, std::size_t signal)
        : fast_period(fast), slow_period(slow), signal_period(signal),
          fast_divisor(static_cast<double>(fast)), slow_divisor(static_cast<double>(slow)),
          fast_alpha(2.0 / (fast_divisor + 1.0)), slow_alpha(2.0 / (slow_divisor + 1.0)),
          signal_alpha(2.0 / (static_cast<double>(signal) + 1.0)) {}

    // Bars 0 .. slow - 2 get NaN whatever their values.
    bool warming_up(std::size_t bar) const { return bar < slow_period - 1; }
    // Whether a NaN signal is started at this bar (>= slow - 1): from bar
    // slow + signal - 2 on, formed without wrap-around.
    bool signal_ready(std::size_t bar) const {
        return bar - (slow_period - 1) >= signal_period - 1;
    }
};

// The smoothing factors in every lane of V.
template <class V>
struct MacdCoefficients {
    V fast_alpha, fast_complement, slow_alpha, slow_complement, signal_alpha, signal_complement;

    explicit MacdCoefficients(const MacdWeights& w)
        : fast_alpha(splat<V>(w.fast_alpha)), fast_complement(splat<V>(1.0 - w.fast_alpha)),
          slow_alpha(splat<V>(w.slow_alpha)), slow_complement(splat<V>(1.0 - w.slow_alpha)),
          signal_alpha(splat<V>(w.signal_alpha)),
          signal_complement(splat<V>(1.0 - w.signal_alpha)) {}
};

// x is not NaN, and x * alpha is never NaN where x is not: plain addition is
// exact here.
template <class V>
inline V macd_smooth(V average, V x, V alpha, V complement) {
    return average * complement + x * alpha;
}
// Both products may be NaN (an infinite average times a zero complement, and
// a NaN x).
template <class V>
inline V macd_smooth_nan(V average, V x, V alpha, V complement) {
    return add_first_nan(average * complement, x * alpha);
}

// window(k) is the value k bars before the current one (k = 0: the current
// one); the sum runs newest first, from -0.0.
template <class Window>
inline double macd_window_sum(const Window& window, std::size_t length) {
    double sum = -0.0;
    for (std::size_t k = 0; k < length; ++k) sum = add_first_nan(sum, window(k));
    return sum;
}
template <class V>
inline V macd_seed(V sum, V divisor) {
    return sum / divisor;
}

// Both averages moved by x (not NaN).
template <class V>
inline void macd_smooth_both(V& fast, V& slow, V x, const MacdCoefficients<V>& c) {
    fast = macd_smooth(fast, x, c.fast_alpha, c.fast_complement);
    slow = macd_smooth(slow, x, c.slow_alpha, c.slow_complement);
}

template <class V>
struct MacdLines {
    V macd, signal, hist;
};

// The signal after a bar's MACD value. A NaN signal stays as it is (its NaN
// is written) until `ready`, then starts at the MACD value.
template <class V, class Ready>
inline V macd_next_signal(V signal, V macd, Ready ready, const MacdCoefficients<V>& c) {
    if constexpr (std::same_as<V, double>) {
        // A branch, taken the same way nearly always: a select would put
        // the comparison on the signal's chain of operations.
        if (signal != signal) return ready ? macd : signal;
        return macd_smooth_nan(signal, macd, c.signal_alpha, c.signal_complement);
    } else {
        const V moved = macd_smooth_nan(signal, macd, c.signal_alpha, c.signal_complement);
        const V started = ready ? macd : signal;
        return signal != signal ? started : moved;
    }
}
template <class V>
inline V macd_hist(V macd, V signal) {
    return signal != signal ? splat<V>(kNaN) : macd - signal;
}

// The outputs of a bar from its (new) fast and slow averages; moves the
// signal.
template <class V, class Ready>
inline MacdLines<V> macd_lines(V fast, V slow, V& signal, Ready ready,
                               const MacdCoefficients<V>& c) {
    const V macd = fast - slow;
    signal = macd_next_signal(signal, macd, ready, c);
    return {macd, signal, macd_hist(macd, signal)};
}

// Bar by bar: `bar` counts from 0, window(k) gives the value of bar - k for
// k < slow period (the seeds read back that far).
struct MacdState {
    double fast = kNaN;
    double slow = kNaN;
    double signal = kNaN;

    template <class Window>
    MacdLines<double> step(double x, std::size_t bar, const Window& window, const MacdWeights& w,
                           const MacdCoefficients<double>& c) {
        if (!move_averages(x, bar, window, w, c)) return {kNaN, kNaN, kNaN};
        return macd_lines(fast, slow, signal, w.signal_ready(bar), c);
    }

    // Seeds or moves both averages; false for a bar that moves nothing (the
    // warm-up span, a NaN value).
    template <class Window>
    bool move_averages(double x, std::size_t bar, const Window& window, const MacdWeights& w,
                       const MacdCoefficients<double>& c) {
        if (w.warming_up(bar) || x != x) return false;
        if (fast != fast) {
            fast = macd_seed(macd_window_sum(window, w.fast_period), w.fast_divisor);
            // A NaN fast seed makes this bar's outputs the fast seed's NaN
            // (the first operand of fast - slow) whatever the slow seed is,
            // and the next bar that gets here seeds both again before the
            // slow average is read: the slow window need not be summed.
            slow = fast == fast ? macd_seed(macd_window_sum(window, w.slow_period), w.slow_divisor)
                                : fast;
        } else {
            macd_smooth_both(fast, slow, x, c);
        }
        return true;
    }
};

// TA-Lib's start of the signal, asked for by name: the signal is the mean of
// the first `signal_period` MACD values that are not NaN (summed oldest
// first, from -0.0, divided by the period) and none of the three lines has a
// value before it. Once started, the signal moves as macd_lines moves it; a
// NaN signal starts over with a new mean.
struct MacdMeanSeed {
    double sum = -0.0;
    std::uint64_t seen = 0;  // MACD values summed, below signal_period

    // The lines of a bar whose averages moved; moves the signal.
    MacdLines<double> lines(double fast, double slow, double& signal, const MacdWeights& w,
                            const MacdCoefficients<double>& c) {
        const double macd = fast - slow;
        if (signal == signal) {
            signal = macd_smooth_nan(signal, macd, c.signal_alpha, c.signal_complement);
            return {macd, signal, macd_hist(macd, signal)};
        }
        if (macd != macd) return {kNaN, kNaN, kNaN};
        sum = sum + macd;
        if (++seen < w.signal_period) return {kNaN, kNaN, kNaN};
        signal = sum / static_cast<double>(w.signal_period);
        sum = -0.0;
        seen = 0;
        return {macd, signal, macd - signal};
    }
};

}  // namespace QUORVANE_ISA
}  // namespace quorvane::steps
