// MACD's book row (quorvane/macd/book.hpp): one bar for every symbol, eight
// symbols a step in vectors where every lane's state allows, the scalar step
// of quorvane/macd/book_step.hpp for a step whose lanes are in a rare state
// (symbols seeding, fed NaN, or whose counts differ).
#include "rows.hpp"

#include <cstddef>
#include <cstdint>

#include "book_rows.hpp"
#include "quorvane/macd/book.hpp"
#include "quorvane/macd/book_step.hpp"

namespace quorvane::panel::QUORVANE_ISA {

using namespace rows;

void macd_book_row(const MacdColumns& b, const double* values, double* macd_output,
                   double* signal_output, double* hist_output, bool commit) {
    const std::size_t n = b.symbols;
    if (n == 0) return;
    const steps::MacdWeights w(b.fast_period, b.slow_period, b.signal_period);
    const steps::MacdCoefficients<double> scalar_c(w);
    const steps::MacdCoefficients<Lanes> c(w);
    auto scalar = [&](std::size_t s) QUORVANE_OUT_OF_LINE {
        const steps::MacdLines<double> lines = steps::macd_book_one(b, s, values[s], w, scalar_c, commit);
        macd_output[s] = lines.macd;
        signal_output[s] = lines.signal;
        hist_output[s] = lines.hist;
    };
    // The vector path needs one ring row for all and a bar past the warm-up.
    if (!b.uniform || w.warming_up(static_cast<std::size_t>(b.counts[0]))) {
        for (std::size_t s = 0; s < n; ++s) scalar(s);
    } else {
        double* row = b.ring + static_cast<std::size_t>(b.counts[0] % b.slow_period) * n;
        sweep(0, n, [&]<class L>(std::size_t s, std::size_t) QUORVANE_INLINE {
            if constexpr (sizeof(L) == sizeof(double)) {
                scalar(s);
            } else {
                const Lanes x = load<Lanes>(bytes(values + s));
                Lanes fast = load<Lanes>(bytes(b.fasts + s));
                Lanes signal = load<Lanes>(bytes(b.signals + s));
                // A NaN signal moves only once ready: the scalar step knows when.
                if (any_lane((x != x) | (fast != fast) | (signal != signal))) [[unlikely]] {
                    for (std::size_t k = 0; k < kWidth; ++k) scalar(s + k);
                    return;
                }
                Lanes slow = load<Lanes>(bytes(b.slows + s));
                steps::macd_smooth_both(fast, slow, x, c);
                const steps::MacdLines<Lanes> lines = steps::macd_lines(fast, slow, signal, true, c);
                store(bytes(macd_output + s), lines.macd);
                store(bytes(signal_output + s), lines.signal);
                store(bytes(hist_output + s), lines.hist);
                if (commit) {
                    store(bytes(b.fasts + s), fast);
                    store(bytes(b.slows + s), slow);
                    store(bytes(b.signals + s), signal);
                    store(bytes(row + s), x);
                    store(bytes(b.lasts[0] + s), lines.macd);
                    store(bytes(b.lasts[1] + s), lines.signal);
                    store(bytes(b.lasts[2] + s), lines.hist);
                }
            }
        });
    }
    if (commit) advance(b.counts, n);
}

}  // namespace quorvane::panel::QUORVANE_ISA
