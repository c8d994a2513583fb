// One symbol of a book (quorvane/book.hpp) moved one bar by the scalar step
// of its indicator: the rare lanes of a row, and the rows that update a
// subset of the symbols. The bar count is the caller's to advance (after
// the whole row); `commit` false leaves the book as it is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorvane/book.hpp"
#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/steps/atr.hpp"
#include "quorvane/steps/ema.hpp"
#include "quorvane/steps/macd.hpp"
#include "quorvane/steps/sma.hpp"

namespace quorvane::steps {
inline namespace QUORVANE_ISA {

inline double sma_book_one(const panel::SmaColumns& b, std::size_t s, double x, double reciprocal,
                           bool commit) {
    const std::size_t p = b.period;
    if (p == 0) return kNaN;
    const std::uint64_t count = b.counts[s];
    const std::size_t row = static_cast<std::size_t>(count % p);
    SmaState state{count < p ? static_cast<std::size_t>(count) : p, b.sums[s]};
    double& slot = b.ring[row * b.symbols + s];
    const double y = state.step(x, state.seen == p ? slot : 0.0, p, reciprocal);
    if (commit) {
        b.sums[s] = state.sum;
        slot = x;
        b.lasts[s] = y;
    }
    return y;
}

inline double ema_book_one(const panel::EmaColumns& b, std::size_t s, double x,
                           const EmaWeights& w, bool commit) {
    if (b.period == 0) return kNaN;
    EmaState state{b.runs[s], b.values[s]};
    const double y = state.step(x, b.period, w);
    if (commit) {
        b.runs[s] = state.run;
        b.values[s] = state.value;
        b.lasts[s] = y;
    }
    return y;
}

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

// `seed`: the symbol's mean being summed, for a book whose signal starts
// with a mean (MacdMeanSeed; moved only on commit); null for the default.
inline MacdLines<double> macd_book_one(const panel::MacdColumns& b, std::size_t s, double x,
                                       const MacdWeights& w, const MacdCoefficients<double>& c,
                                       bool commit, MacdMeanSeed* seed = nullptr) {
    const std::uint64_t count = b.counts[s];
    const std::uint64_t capacity = b.slow_period;
    // k < slow period <= count + 1 wherever the step reads back.
    const auto window = [&](std::size_t k) {
        if (k == 0) return x;
        return b.ring[static_cast<std::size_t>((count - k) % capacity) * b.symbols + s];
    };
    MacdState state{b.fasts[s], b.slows[s], b.signals[s]};
    MacdLines<double> lines;
    if (seed == nullptr) {
        lines = state.step(x, static_cast<std::size_t>(count), window, w, c);
    } else {
        MacdMeanSeed moved = *seed;
        lines = state.move_averages(x, static_cast<std::size_t>(count), window, w, c)
                    ? moved.lines(state.fast, state.slow, state.signal, w, c)
                    : MacdLines<double>{kNaN, kNaN, kNaN};
        if (commit) *seed = moved;
    }
    if (commit) {
        b.fasts[s] = state.fast;
        b.slows[s] = state.slow;
        b.signals[s] = state.signal;
        b.ring[static_cast<std::size_t>(count % capacity) * b.symbols + s] = x;
        b.lasts[0][s] = lines.macd;
        b.lasts[1][s] = lines.signal;
        b.lasts[2][s] = lines.hist;
    }
    return lines;
}

}  // namespace QUORVANE_ISA
}  // namespace quorvane::steps
