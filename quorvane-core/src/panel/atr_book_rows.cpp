// ATR's book row (quorvane/atr/book.hpp): one bar for every symbol, eight
// symbols a step in vectors where every lane's state allows, the scalar step
// of quorvane/atr/book_step.hpp for a step whose lanes are in a rare state
// (a symbol before its first average).
#include "rows.hpp"

#include <cstddef>
#include <cstdint>

#include "book_rows.hpp"
#include "quorvane/atr/book.hpp"
#include "quorvane/atr/book_step.hpp"

namespace quorvane::panel::QUORVANE_ISA {

using namespace rows;

void atr_book_row(const AtrColumns& b, const double* high, const double* low, const double* close,
                  double* output, bool commit) {
    const std::size_t p = b.period;
    const std::size_t n = b.symbols;
    if (n == 0) return;
    if (p == 0) {
        for (std::size_t s = 0; s < n; ++s) output[s] = kNaN;
        if (commit) {
            for (std::size_t s = 0; s < n; ++s) b.lasts[s] = kNaN;
            advance(b.counts, n);
        }
        return;
    }
    const steps::AtrWeights w(p);
    sweep(0, n, [&]<class L>(std::size_t s, std::size_t) QUORVANE_INLINE {
        bool early = false;
        for (std::size_t k = 0; k < lanes<L>; ++k) early |= b.counts[s + k] <= p;
        if (early) {
            for (std::size_t k = 0; k < lanes<L>; ++k) {
                output[s + k] = steps::atr_book_one(b, s + k, high[s + k], low[s + k],
                                                    close[s + k], w, commit);
            }
            return;
        }
        const L range = steps::true_range(load<L>(bytes(high + s)), load<L>(bytes(low + s)),
                                          load<L>(bytes(b.closes + s)));
        const L atr = steps::atr_update(load<L>(bytes(b.values + s)), range, splat<L>(w.reciprocal));
        store(bytes(output + s), atr);
        if (commit) {
            store(bytes(b.values + s), atr);
            store(bytes(b.closes + s), load<L>(bytes(close + s)));
            store(bytes(b.lasts + s), atr);
        }
    });
    if (commit) advance(b.counts, n);
}

}  // namespace quorvane::panel::QUORVANE_ISA
