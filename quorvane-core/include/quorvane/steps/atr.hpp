// Average true range, one step: the true range of a bar from its high, its
// low and the previous close; the sum of the first `period` true ranges from
// +0.0, divided by the period; then moved by 1/period of the gap to each new
// true range.
#pragma once

#include <cstddef>

#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/steps/true_range.hpp"

namespace quorvane::steps {
inline namespace QUORVANE_ISA {

struct AtrWeights {
    double divisor;
    double reciprocal;

    explicit AtrWeights(std::size_t period)
        : divisor(static_cast<double>(period)), reciprocal(1.0 / divisor) {}
};

template <class V>
inline V atr_fill(V sum, V range) {
    return add_first_nan(sum, range);
}
template <class V>
inline V atr_seed(V sum, V divisor) {
    return sum / divisor;
}
template <class V>
inline V atr_update(V atr, V range, V reciprocal) {
    return add_first_nan(atr, (range - atr) * reciprocal);
}

// Bar by bar: NaN up to bar `period` (the first bar has no true range), the
// first average there. `value` is the running sum of true ranges until then,
// the average after. Period >= 1.
struct AtrState {
    std::size_t bar = 0;
    double previous_close = 0.0;
    double value = 0.0;

    double step(double high, double low, double close, std::size_t period, const AtrWeights& w) {
        const std::size_t i = bar++;
        const double previous = previous_close;
        previous_close = close;
        if (i == 0) return kNaN;
        const double range = true_range(high, low, previous);
        if (i < period) {
            value = atr_fill(value, range);
            return kNaN;
        }
        if (i == period) {
            value = atr_seed(atr_fill(value, range), w.divisor);
        } else {
            value = atr_update(value, range, w.reciprocal);
        }
        return value;
    }
};

}  // namespace QUORVANE_ISA
}  // namespace quorvane::steps
