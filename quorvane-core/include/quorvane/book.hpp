// Books: one indicator's state for many symbols, stored column-wise (one
// array per state member, symbol s at index s), moved one row (one bar per
// symbol) at a time. A row runs in vector lanes across the symbols where
// every lane's state allows it, the scalar step of steps/*.hpp for the
// lanes in rare states (seeking, seeding, NaN, a window not yet full), so
// that every symbol gets bit for bit what the one-series step gives.
//
// The rings of SMA and MACD hold each symbol's last `capacity` values: row r
// of the ring (values r * symbols .. r * symbols + symbols - 1) holds the
// value of the bar count % capacity == r. `rows` of them are allocated
// (count < capacity for every symbol reads only rows below count).
// `uniform`: every symbol has seen the same number of bars (the vector path
// of SMA and MACD needs a common ring row).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane::panel {

struct SmaColumns {
    std::size_t period;
    std::size_t symbols;
    bool uniform;
    double* sums;
    std::uint64_t* counts;
    double* lasts;
    double* ring;
};
struct EmaColumns {
    std::size_t period;
    std::size_t symbols;
    std::size_t* runs;
    double* values;
    std::uint64_t* counts;
    double* lasts;
};
struct AtrColumns {
    std::size_t period;
    std::size_t symbols;
    double* closes;  // the previous close
    double* values;
    std::uint64_t* counts;  // also the bar number of the step
    double* lasts;
};
struct MacdColumns {
    std::size_t fast_period, slow_period, signal_period;
    std::size_t symbols;
    bool uniform;
    double* fasts;
    double* slows;
    double* signals;
    std::uint64_t* counts;
    double* lasts[3];  // macd, signal, hist
    double* ring;      // slow_period rows
};

// One row: values (and outputs) contiguous, `symbols` of each; `commit`
// false leaves the book as it is (peek). No allocation; the ring rows the
// row writes exist (min(capacity, count + 1) rows for every count).
void sma_book_row(const SmaColumns& book, const double* values, double* output, bool commit);
void ema_book_row(const EmaColumns& book, const double* values, double* output, bool commit);
void atr_book_row(const AtrColumns& book, const double* high, const double* low,
                  const double* close, double* output, bool commit);
void macd_book_row(const MacdColumns& book, const double* values, double* macd_output,
                   double* signal_output, double* hist_output, bool commit);

}  // namespace quorvane::panel
