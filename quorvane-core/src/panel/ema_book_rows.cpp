// EMA's book row (quorvane/ema/book.hpp): one bar for every symbol, eight
// symbols a step in vectors where every lane's state allows, the scalar step
// of quorvane/ema/book_step.hpp for a step whose lanes are in a rare state
// (a symbol still seeking its first window).
#include "rows.hpp"

#include <cstddef>
#include <cstdint>

#include "book_rows.hpp"
#include "quorvane/ema/book.hpp"
#include "quorvane/ema/book_step.hpp"

namespace quorvane::panel::QUORVANE_ISA {

using namespace rows;

void ema_book_row(const EmaColumns& b, const double* values, double* output, bool commit) {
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
    const steps::EmaWeights w(p);
    sweep(0, n, [&]<class L>(std::size_t s, std::size_t) QUORVANE_INLINE {
        bool seeking = false;
        for (std::size_t k = 0; k < lanes<L>; ++k) seeking |= b.runs[s + k] < p;
        if (seeking) {
            for (std::size_t k = 0; k < lanes<L>; ++k) {
                output[s + k] = steps::ema_book_one(b, s + k, values[s + k], w, commit);
            }
            return;
        }
        const L x = load<L>(bytes(values + s));
        const L average = load<L>(bytes(b.values + s));
        const auto finite = steps::is_finite(x);
        const L moved = steps::ema_update(average, x, splat<L>(w.alpha), splat<L>(w.beta));
        L y;
        L kept;
        if constexpr (sizeof(L) == sizeof(double)) {
            y = finite ? moved : kNaN;
            kept = finite ? moved : average;
        } else {
            y = finite ? moved : splat<L>(kNaN);
            kept = finite ? moved : average;
        }
        store(bytes(output + s), y);
        if (commit) {
            store(bytes(b.values + s), kept);
            store(bytes(b.lasts + s), y);
        }
    });
    if (commit) advance(b.counts, n);
}

}  // namespace quorvane::panel::QUORVANE_ISA
