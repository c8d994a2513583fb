// SMA's book row (quorvane/sma/book.hpp): one bar for every symbol, eight
// symbols a step in vectors where every lane's state allows, the scalar step
// of quorvane/sma/book_step.hpp for a step whose lanes are in a rare state
// (symbols whose counts differ).
#include "rows.hpp"

#include <cstddef>
#include <cstdint>

#include "book_rows.hpp"
#include "quorvane/sma/book.hpp"
#include "quorvane/sma/book_step.hpp"

namespace quorvane::panel::QUORVANE_ISA {

using namespace rows;

void sma_book_row(const SmaColumns& b, const double* values, double* output, bool commit) {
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
    const double reciprocal = steps::sma_reciprocal(p);
    if (!b.uniform) {
        for (std::size_t s = 0; s < n; ++s) {
            output[s] = steps::sma_book_one(b, s, values[s], reciprocal, commit);
        }
    } else {
        const std::uint64_t count = b.counts[0];
        double* row = b.ring + static_cast<std::size_t>(count % p) * n;
        const bool full = count >= p;
        const bool first = count + 1 == p;
        sweep(0, n, [&]<class L>(std::size_t s, std::size_t) QUORVANE_INLINE {
            const L x = load<L>(bytes(values + s));
            const L sum = full ? steps::sma_slide(load<L>(bytes(b.sums + s)), x, load<L>(bytes(row + s)))
                               : steps::sma_fill(load<L>(bytes(b.sums + s)), x);
            const L y = full || first ? steps::sma_value(sum, splat<L>(reciprocal)) : splat<L>(kNaN);
            store(bytes(output + s), y);
            if (commit) {
                store(bytes(b.sums + s), sum);
                store(bytes(row + s), x);
                store(bytes(b.lasts + s), y);
            }
        });
    }
    if (commit) advance(b.counts, n);
}

}  // namespace quorvane::panel::QUORVANE_ISA
