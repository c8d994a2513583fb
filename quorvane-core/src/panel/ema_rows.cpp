// EMA over a time-major block. A column seeks its first window of `period`
// finite values with the scalar step; once every lane of a step of lanes has
// its average, the lanes move together (a non-finite value keeps the
// average and gets NaN, as in the scalar step).
#include "rows.hpp"

#include <array>
#include <cstddef>

#include "quorvane/steps/ema.hpp"

namespace quorvane::panel::QUORVANE_ISA {

using namespace rows;

void ema_rows(std::size_t period, RowsIn data, RowsOut output) {
    const std::size_t n = data.rows;
    if (period - 1 >= n) {
        nan_rows(output);
        return;
    }
    const std::size_t p = period;
    const steps::EmaWeights w(p);
    const Lanes alpha = splat<Lanes>(w.alpha);
    const Lanes beta = splat<Lanes>(w.beta);

    with_stores({output}, [&]<bool S>() QUORVANE_INLINE {
        for (std::size_t c0 = 0; c0 < data.columns; c0 += kBlock) {
            const std::size_t c1 = c0 + kBlock < data.columns ? c0 + kBlock : data.columns;
            // steps::EmaState of each column, split into its two members.
            alignas(64) double values[kBlock];
            std::size_t runs[kBlock];
            // Per step of lanes: whether any of its columns still seeks.
            bool seeking[kBlock / kWidth];
            for (std::size_t k = 0; k < c1 - c0; ++k) {
                values[k] = -0.0;
                runs[k] = 0;
            }
            for (std::size_t k = 0; k < kBlock / kWidth; ++k) seeking[k] = true;

            // The scalar step of one column; returns whether it still seeks.
            auto scalar = [&](std::size_t t, std::size_t c, std::size_t slot) {
                steps::EmaState state{runs[slot], values[slot]};
                store(at(output, t, c), state.step(load<double>(at(data, t, c)), p, w));
                runs[slot] = state.run;
                values[slot] = state.value;
                return state.seeking(p);
            };

            for (std::size_t t = 0; t < n; ++t) {
                const RowIn x_row(data, t);
                const std::array rows_ahead{ahead(data, t)};
                const RowOut out_row(output, t);
                sweep(c0, c1, rows_ahead, [&]<class L>(std::size_t c, std::size_t slot) QUORVANE_INLINE {
                    if constexpr (sizeof(L) == sizeof(double)) {
                        scalar(t, c, slot);
                    } else if (seeking[slot / kWidth]) {
                        bool any = false;
                        for (std::size_t k = 0; k < kWidth; ++k) any |= scalar(t, c + k, slot + k);
                        seeking[slot / kWidth] = any;
                    } else {
                        const Lanes x = load<Lanes>(x_row.at(c));
                        Lanes& average = slot_of<Lanes>(values, slot);
                        const auto finite = steps::is_finite(x);
                        const Lanes moved = steps::ema_update(average, x, alpha, beta);
                        average = finite ? moved : average;
                        put<S>(out_row.at(c), finite ? moved : splat<Lanes>(kNaN));
                    }
                });
            }
        }
    });
}

}  // namespace quorvane::panel::QUORVANE_ISA
