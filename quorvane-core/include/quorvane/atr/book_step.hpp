// One symbol of ATR's book (quorvane/atr/book.hpp) moved one bar by the
// scalar step (quorvane/steps/book.hpp says when).
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorvane/atr/book.hpp"
#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/steps/atr.hpp"

namespace quorvane::steps {
inline namespace QUORVANE_ISA {

inline double atr_book_one(const panel::AtrColumns& b, std::size_t s, double high, double low,
                           double close, const AtrWeights& w, bool commit) {
    if (b.period == 0) return kNaN;
    AtrState state{static_cast<std::size_t>(b.counts[s]), b.closes[s], b.values[s]};
    const double y = state.step(high, low, close, b.period, w);
    if (commit) {
        b.closes[s] = state.previous_close;
        b.values[s] = state.value;
        b.lasts[s] = y;
    }
    return y;
}

}  // namespace QUORVANE_ISA
}  // namespace quorvane::steps
