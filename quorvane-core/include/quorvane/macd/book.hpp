// MACD's book (quorvane/book.hpp): its columns, with a ring of slow_period
// rows, and its row.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane::panel {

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

void macd_book_row(const MacdColumns& book, const double* values, double* macd_output,
                   double* signal_output, double* hist_output, bool commit);

}  // namespace quorvane::panel
