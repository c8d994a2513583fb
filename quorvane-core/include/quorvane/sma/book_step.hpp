// One symbol of SMA's book (quorvane/sma/book.hpp) moved one bar by the
// scalar step (quorvane/steps/book.hpp says when).
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorvane/sma/book.hpp"
#include "quorvane/steps/arithmetic.hpp"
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

}  // namespace QUORVANE_ISA
}  // namespace quorvane::steps
