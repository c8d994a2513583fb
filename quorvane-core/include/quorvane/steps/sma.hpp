// Simple moving average, one step: a window sum from -0.0, the entering
// minus the leaving value added to it, scaled by the reciprocal of the period.
#pragma once

#include <cstddef>

#include "quorvane/steps/arithmetic.hpp"

namespace quorvane::steps {
inline namespace QUORVANE_ISA {

inline double sma_reciprocal(std::size_t period) { return 1.0 / static_cast<double>(period); }

// The first window, value by value from -0.0.
template <class V>
inline V sma_fill(V sum, V entering) {
    return add_first_nan(sum, entering);
}
// One bar further: the difference is formed first, then added.
template <class V>
inline V sma_slide(V sum, V entering, V leaving) {
    return add_first_nan(sum, entering - leaving);
}
template <class V>
inline V sma_value(V sum, V reciprocal) {
    return reciprocal * sum;
}

// Bar by bar. `leaving` is the value `period` bars before `entering`, read
// only once `period` values have been seen (pass anything before that).
// Gives NaN until the first window is full. Period >= 1.
struct SmaState {
    std::size_t seen = 0;
    double sum = -0.0;

    double step(double entering, double leaving, std::size_t period, double reciprocal) {
        if (seen < period) {
            sum = sma_fill(sum, entering);
            return ++seen < period ? kNaN : sma_value(sum, reciprocal);
        }
        sum = sma_slide(sum, entering, leaving);
        return sma_value(sum, reciprocal);
    }
};

}  // namespace QUORVANE_ISA
}  // namespace quorvane::steps
