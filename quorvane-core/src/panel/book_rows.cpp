// Book rows (quorvane/book.hpp): one bar for every symbol, eight symbols a
// step in vectors where every lane's state allows, the scalar step of
// steps/book.hpp for a step whose lanes are in a rare state (EMA seeking,
// ATR before its first average, MACD seeding or fed NaN, SMA and MACD
// symbols whose counts differ).
#include "rows.hpp"

#include <cstddef>
#include <cstdint>

#include "quorvane/book.hpp"
#include "quorvane/steps/book.hpp"

namespace quorvane::panel::QUORVANE_ISA {

using namespace rows;

namespace {

// These are byte views of the columns, for the loads and stores of rows.hpp.
const std::byte* bytes(const double* p) { return reinterpret_cast<const std::byte*>(p); }
std::byte* bytes(double* p) { return reinterpret_cast<std::byte*>(p); }

// It is called here only after a committed row, and moves each symbol's bar count on by one.
void advance(std::uint64_t* counts, std::size_t symbols) {
    for (std::size_t s = 0; s < symbols; ++s) ++counts[s];
}

}  // namespace

// Period 0 writes NaN for every symbol; on commit the lasts become NaN and the counts still move
// on.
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
    // Symbols whose counts differ each take the scalar step, since each of them sits at a
    // different ring row.
    if (!b.uniform) {
        for (std::size_t s = 0; s < n; ++s) {
            output[s] = steps::sma_book_one(b, s, values[s], reciprocal, commit);
        }
    } else {
        // With uniform counts, the first symbol's count stands for all. Ring row count % p holds
        // the values from p bars back: with period 3 and count 5 it is row 2, written at count 2,
        // which now leaves the window.
        const std::uint64_t count = b.counts[0];
        double* row = b.ring + static_cast<std::size_t>(count % p) * n;
        // Before the window fills, the sum only grows. With period 3, counts 0 and 1 give NaN,
        // count 2 (first) gives the first mean, and from count 3 on (full) the oldest value is
        // slid out.
        const bool full = count >= p;
        const bool first = count + 1 == p;
        sweep(0, n, [&]<class L>(std::size_t s, std::size_t) QUORVANE_INLINE {
            const L x = load<L>(bytes(values + s));
            const L sum = full ? steps::sma_slide(load<L>(bytes(b.sums + s)), x, load<L>(bytes(row + s)))
                               : steps::sma_fill(load<L>(bytes(b.sums + s)), x);
            const L y = full || first ? steps::sma_value(sum, splat<L>(reciprocal)) : splat<L>(kNaN);
            store(bytes(output + s), y);
            // The sums, the ring row and the lasts are stored only on commit; otherwise the row
            // writes output alone.
            if (commit) {
                store(bytes(b.sums + s), sum);
                store(bytes(row + s), x);
                store(bytes(b.lasts + s), y);
            }
        });
    }
    if (commit) advance(b.counts, n);
}

// If any lane of a group has a run still below p, the whole group takes the scalar step lane by
// lane. Otherwise a finite value moves the average and is written, while a non-finite one writes
// NaN and keeps the stored average unchanged.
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
        // A one-lane L is a plain double, so kNaN is used as it is; wider lanes need it splatted.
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

// A symbol at count p or below has no average to move yet, so it sends its whole group through the
// scalar step.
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
        // The previous close comes from the book, not from the input; on commit the current close
        // replaces it for the next bar.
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

// Both coefficient sets come from the same weights: one serves the scalar step and one serves full
// vectors.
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
        // Counts that differ, or a bar still within the warm-up, send every symbol through the
        // scalar step.
        for (std::size_t s = 0; s < n; ++s) scalar(s);
    } else {
        // The ring holds slow_period rows of n values, and this bar's value goes into row count %
        // slow_period.
        double* row = b.ring + static_cast<std::size_t>(b.counts[0] % b.slow_period) * n;
        sweep(0, n, [&]<class L>(std::size_t s, std::size_t) QUORVANE_INLINE {
            // A one-lane L takes the scalar step.
            if constexpr (sizeof(L) == sizeof(double)) {
                scalar(s);
            } else {
                const Lanes x = load<Lanes>(bytes(values + s));
                Lanes fast = load<Lanes>(bytes(b.fasts + s));
                Lanes signal = load<Lanes>(bytes(b.signals + s));
                // A NaN signal moves only once ready: the scalar step knows when.
                if (any_lane((x != x) | (fast != fast) | (signal != signal))) [[unlikely]] {
                    // A NaN value, fast average or signal in any lane sends all kWidth lanes of
                    // the group to the scalar step.
                    for (std::size_t k = 0; k < kWidth; ++k) scalar(s + k);
                    return;
                }
                Lanes slow = load<Lanes>(bytes(b.slows + s));
                steps::macd_smooth_both(fast, slow, x, c);
                // Past the warm-up, and with no NaN in the state, the signal is passed as ready.
                const steps::MacdLines<Lanes> lines = steps::macd_lines(fast, slow, signal, true, c);
                store(bytes(macd_output + s), lines.macd);
                store(bytes(signal_output + s), lines.signal);
                store(bytes(hist_output + s), lines.hist);
                // On commit, the averages, this value's ring slot and the three lines (stored as
                // lasts) are all written back.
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
    // The counts move on once for the whole row, after every symbol's step.
    if (commit) advance(b.counts, n);
}

}  // namespace quorvane::panel::QUORVANE_ISA
