// SMA over a time-major block: each column's window sum carried across the
// bars, the leaving value read back `period` rows up.
#include "rows.hpp"

#include <array>
#include <cstddef>

#include "quorvane/steps/sma.hpp"

namespace quorvane::panel::QUORVANE_ISA {

using namespace rows;

void sma_rows(std::size_t period, RowsIn data, RowsOut output) {
    const std::size_t n = data.rows;
    // Period 0 and periods longer than the series both wrap to >= n here.
    if (period - 1 >= n) {
        // No full window fits, so every output is NaN; for example, period 5 over 3 rows gives 4
        // >= 3.
        nan_rows(output);
        return;
    }
    const std::size_t p = period;
    const double reciprocal = steps::sma_reciprocal(p);

    with_stores({output}, [&]<bool S>() QUORVANE_INLINE {
        for (std::size_t c0 = 0; c0 < data.columns; c0 += kBlock) {
            const std::size_t c1 = c0 + kBlock < data.columns ? c0 + kBlock : data.columns;
            alignas(64) double sums[kBlock];
            // -0.0 is the identity of addition, so the first fill leaves the sum equal to the
            // first value exactly.
            for (std::size_t k = 0; k < c1 - c0; ++k) sums[k] = -0.0;

            // Rows 0 to p - 2 only fill the sum and output NaN; with p = 3, rows 0 and 1 are NaN.
            for (std::size_t t = 0; t + 1 < p; ++t) {
                sweep(c0, c1, [&]<class L>(std::size_t c, std::size_t slot) QUORVANE_INLINE {
                    L& sum = slot_of<L>(sums, slot);
                    sum = steps::sma_fill(sum, load<L>(at(data, t, c)));
                    put<S>(at(output, t, c), splat<L>(kNaN));
                });
            }
            // Row p - 1 completes the first window and gives the first average (row 2 when p = 3).
            sweep(c0, c1, [&]<class L>(std::size_t c, std::size_t slot) QUORVANE_INLINE {
                L& sum = slot_of<L>(sums, slot);
                sum = steps::sma_fill(sum, load<L>(at(data, p - 1, c)));
                put<S>(at(output, p - 1, c), steps::sma_value(sum, splat<L>(reciprocal)));
            });
            for (std::size_t t = p; t < n; ++t) {
                const RowIn entering(data, t), leaving(data, t - p);
                const RowOut out_row(output, t);
                const std::array rows_ahead{ahead(data, t)};
                sweep(c0, c1, rows_ahead, [&]<class L>(std::size_t c, std::size_t slot) QUORVANE_INLINE {
                    L& sum = slot_of<L>(sums, slot);
                    // The sum adds row t and drops row t - p; with p = 3 and t = 5, row 2 leaves
                    // and the window is rows 3 to 5.
                    sum = steps::sma_slide(sum, load<L>(entering.at(c)), load<L>(leaving.at(c)));
                    put<S>(out_row.at(c), steps::sma_value(sum, splat<L>(reciprocal)));
                });
            }
        }
    });
}

}  // namespace quorvane::panel::QUORVANE_ISA
