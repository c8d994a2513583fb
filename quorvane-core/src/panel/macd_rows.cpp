// MACD over a time-major block. The lanes of a step move together while
// every value is a number and every fast average is seeded; a step where a
// value is NaN or a fast average is NaN (first seeding, seeding again) runs
// the scalar step for its columns, which read their seeds' windows back up
// the column, newest first.
#include "rows.hpp"

#include <array>
#include <cstddef>

#include "quorvane/steps/macd.hpp"

namespace quorvane::panel::QUORVANE_ISA {

using namespace rows;

// Each block of up to kBlock columns runs alone: its warm-up rows, then every later row, stepping
// the block's three averages per column through the bars.
void macd_rows(std::size_t fast_period, std::size_t slow_period, std::size_t signal_period,
               RowsIn data, RowsOut macd_output, RowsOut signal_output, RowsOut hist_output) {
    const std::size_t n = data.rows;
    const steps::MacdWeights w(fast_period, slow_period, signal_period);
    const steps::MacdCoefficients<double> scalar_c(w);
    const steps::MacdCoefficients<Lanes> c(w);
    // Rows before the slow average's first value. For example, slow 26 over 100 rows gives 25 NaN
    // rows (0 to 24); over 10 rows, all 10 are NaN and the loop below runs no row.
    const std::size_t warm_up = n < w.slow_period - 1 ? n : w.slow_period - 1;

    with_stores({macd_output, signal_output, hist_output}, [&]<bool S>() QUORVANE_INLINE {
        for (std::size_t c0 = 0; c0 < data.columns; c0 += kBlock) {
            const std::size_t c1 = c0 + kBlock < data.columns ? c0 + kBlock : data.columns;
            // steps::MacdState of each column, split into its three members.
            alignas(64) double fasts[kBlock];
            alignas(64) double slows[kBlock];
            alignas(64) double signals[kBlock];
            // A NaN fast average sends a step of lanes to the scalar step, so every column's first
            // bar after the warm-up seeds through it.
            for (std::size_t k = 0; k < c1 - c0; ++k) fasts[k] = slows[k] = signals[k] = kNaN;

            for (std::size_t t = 0; t < warm_up; ++t) {
                nan_row(macd_output, t, c0, c1);
                nan_row(signal_output, t, c0, c1);
                nan_row(hist_output, t, c0, c1);
            }

            // The scalar step for a column: it loads the column's state from the three buffers,
            // steps it, writes it back, and stores the three lines. It is kept out of line because
            // it runs only for the rare steps.
            auto scalar = [&](std::size_t t, std::size_t col, std::size_t slot) QUORVANE_OUT_OF_LINE {
                steps::MacdState state{fasts[slot], slows[slot], signals[slot]};
                // Value k rows above t in the same column; the step's window reads need k <= t, or
                // t - k wraps.
                auto window = [&](std::size_t k) { return load<double>(at(data, t - k, col)); };
                const steps::MacdLines<double> lines =
                    state.step(load<double>(at(data, t, col)), t, window, w, scalar_c);
                fasts[slot] = state.fast;
                slows[slot] = state.slow;
                signals[slot] = state.signal;
                store(at(macd_output, t, col), lines.macd);
                store(at(signal_output, t, col), lines.signal);
                store(at(hist_output, t, col), lines.hist);
            };

            for (std::size_t t = warm_up; t < n; ++t) {
                // Depends on the row alone, so it is worked out once and shared by every lane of
                // the row.
                const bool ready = w.signal_ready(t);
                const RowIn x_row(data, t);
                const RowOut macd_row(macd_output, t), signal_row(signal_output, t), hist_row(hist_output, t);
                const std::array rows_ahead{ahead(data, t)};
                sweep(c0, c1, rows_ahead, [&]<class L>(std::size_t col, std::size_t slot) QUORVANE_INLINE {
                    if constexpr (sizeof(L) == sizeof(double)) {
                        scalar(t, col, slot);
                    } else {
                        const Lanes x = load<Lanes>(x_row.at(col));
                        Lanes& fast = slot_of<Lanes>(fasts, slot);
                        // x != x holds only for NaN. If any lane's value or fast average is NaN,
                        // the whole step of kWidth columns takes the scalar step, so the step
                        // knows when to seed or seed again; slow and signal are not checked here.
                        if (any_lane((x != x) | (fast != fast))) [[unlikely]] {
                            for (std::size_t k = 0; k < kWidth; ++k) scalar(t, col + k, slot + k);
                            return;
                        }
                        Lanes& slow = slot_of<Lanes>(slows, slot);
                        Lanes& signal = slot_of<Lanes>(signals, slot);
                        // fast and slow are references into the buffers, so the update is the
                        // column's new state.
                        steps::macd_smooth_both(fast, slow, x, c);
                        const steps::MacdLines<Lanes> lines = steps::macd_lines(fast, slow, signal, ready, c);
                        put<S>(macd_row.at(col), lines.macd);
                        put<S>(signal_row.at(col), lines.signal);
                        put<S>(hist_row.at(col), lines.hist);
                    }
                });
            }
        }
    });
}

}  // namespace quorvane::panel::QUORVANE_ISA
