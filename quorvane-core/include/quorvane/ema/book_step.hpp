// One symbol of EMA's book (quorvane/ema/book.hpp) moved one bar by the
// scalar step (quorvane/steps/book.hpp says when).
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorvane/ema/book.hpp"
#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/steps/ema.hpp"

namespace quorvane::steps {
inline namespace QUORVANE_ISA {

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

}  // namespace QUORVANE_ISA
}  // namespace quorvane::steps
