// One symbol of MACD's book (quorvane/macd/book.hpp) moved one bar by the
// scalar step (quorvane/steps/book.hpp says when).
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorvane/macd/book.hpp"
#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/steps/macd.hpp"

namespace quorvane::steps {
inline namespace QUORVANE_ISA {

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
