// Exponential moving average, one step: seeded with the mean of the first
// window of `period` consecutive finite values (summed from -0.0 in order),
// then average * beta + x * alpha for every finite value; a non-finite value
// leaves the average as it is and gets NaN.
#pragma once

#include <cstddef>

#include "quorvane/steps/arithmetic.hpp"

namespace quorvane::steps {
inline namespace QUORVANE_ISA {

struct EmaWeights {
    double divisor;
    double alpha;
    double beta;

    explicit EmaWeights(std::size_t period)
        : divisor(static_cast<double>(period)),
          alpha(2.0 / (static_cast<double>(period) + 1.0)),
          beta(1.0 - alpha) {}
};

// The window's values are all finite: their sum is never NaN.
template <class V>
inline V ema_seed_add(V sum, V x) {
    return sum + x;
}
template <class V>
inline V ema_seed(V sum, V divisor) {
    return sum / divisor;
}
// x is finite, so only the first product can be NaN (an infinite average
// times a zero beta): at most one NaN operand, plain addition is exact.
template <class V>
inline V ema_update(V average, V x, V alpha, V beta) {
    return average * beta + x * alpha;
}

// Bar by bar. While fewer than `period` finite values in a row have been
// seen, `value` is their running sum (restarted from -0.0 after every
// non-finite value); from then on it is the average. Period >= 1.
struct EmaState {
    std::size_t run = 0;
    double value = -0.0;

    bool seeking(std::size_t period) const { return run < period; }

    double step(double x, std::size_t period, const EmaWeights& w) {
        if (run < period) {
            if (!is_finite(x)) {
                run = 0;
                value = -0.0;
                return kNaN;
            }
            value = ema_seed_add(value, x);
            if (++run < period) return kNaN;
            value = ema_seed(value, w.divisor);
            return value;
        }
        if (!is_finite(x)) return kNaN;
        value = ema_update(value, x, w.alpha, w.beta);
        return value;
    }
};

}  // namespace QUORVANE_ISA
}  // namespace quorvane::steps
