// The true range of a bar, one step of the average true range and of the
// directional movement: for a double and for vectors of doubles alike.
#pragma once

#include "quorvane/steps/arithmetic.hpp"

namespace quorvane::steps {
inline namespace QUORVANE_ISA {

// The largest of the bar's range and its distances from the previous close,
// passing over NaN.
template <class V>
inline V true_range(V high, V low, V previous_close) {
    const V range = high - low;
    const V up = magnitude(high - previous_close);
    const V down = magnitude(low - previous_close);
    return max_over_nan(max_over_nan(range, up), down);
}

}  // namespace QUORVANE_ISA
}  // namespace quorvane::steps
