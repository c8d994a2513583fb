// ATR over time-major blocks: each column's sum of true ranges, then its
// average, carried across the bars; the previous close is row t - 1.
#include "rows.hpp"

#include <array>
#include <cstddef>

#include "quorvane/steps/atr.hpp"

namespace quorvane::panel::QUORVANE_ISA {

using namespace rows;

// Row 0 and rows 1 to period - 1 come out NaN. Row period holds the first average: the sum of the
// true ranges of bars 1 to period, divided by w.divisor. Each later row moves that average on with
// w.reciprocal.
void atr_rows(std::size_t period, RowsIn high, RowsIn low, RowsIn close, RowsOut output) {
    const std::size_t n = high.rows;
    // The first average sits at row period, so it needs at least period + 1 rows; with fewer rows,
    // or with period 0, every output is NaN.
    if (period == 0 || n <= period) {
        nan_rows(output);
        return;
    }
    const steps::AtrWeights w(period);

    with_stores({output}, [&]<bool S>() QUORVANE_INLINE {
        // Each block of up to kBlock columns is carried through all the bars before the next block
        // starts, and its per-column state lives in values.
        for (std::size_t c0 = 0; c0 < high.columns; c0 += kBlock) {
            const std::size_t c1 = c0 + kBlock < high.columns ? c0 + kBlock : high.columns;
            // The running sum of true ranges up to bar `period`, the average after.
            alignas(64) double values[kBlock];
            for (std::size_t k = 0; k < c1 - c0; ++k) values[k] = 0.0;

            // A bar's true range reads the close of row t - 1, which is why row 0 has no range and
            // is written NaN.
            auto range = [&]<class L>(std::size_t t, std::size_t c) QUORVANE_INLINE {
                return steps::true_range(load<L>(at(high, t, c)), load<L>(at(low, t, c)),
                                         load<L>(at(close, t - 1, c)));
            };
            nan_row(output, 0, c0, c1);
            for (std::size_t t = 1; t < period; ++t) {
                sweep(c0, c1, [&]<class L>(std::size_t c, std::size_t slot) QUORVANE_INLINE {
                    L& sum = slot_of<L>(values, slot);
                    sum = steps::atr_fill(sum, range.template operator()<L>(t, c));
                    put<S>(at(output, t, c), splat<L>(kNaN));
                });
            }
            // With period 3, the ranges of bars 1, 2 and 3 are summed, and row 3 gets the first
            // average.
            sweep(c0, c1, [&]<class L>(std::size_t c, std::size_t slot) QUORVANE_INLINE {
                L& value = slot_of<L>(values, slot);
                value = steps::atr_seed(steps::atr_fill(value, range.template operator()<L>(period, c)),
                                        splat<L>(w.divisor));
                put<S>(at(output, period, c), value);
            });
            // From here on, values holds the average rather than the running sum.
            for (std::size_t t = period + 1; t < n; ++t) {
                const RowIn high_row(high, t), low_row(low, t), close_row(close, t - 1);
                const RowOut out_row(output, t);
                const std::array rows_ahead{ahead(high, t), ahead(low, t), ahead(close, t)};
                sweep(c0, c1, rows_ahead, [&]<class L>(std::size_t c, std::size_t slot) QUORVANE_INLINE {
                    L& atr = slot_of<L>(values, slot);
                    const L range = steps::true_range(load<L>(high_row.at(c)), load<L>(low_row.at(c)),
                                                      load<L>(close_row.at(c)));
                    atr = steps::atr_update(atr, range, splat<L>(w.reciprocal));
                    put<S>(out_row.at(c), atr);
                });
            }
        }
    });
}

}  // namespace quorvane::panel::QUORVANE_ISA
