// ATR's book (quorvane/book.hpp): its columns and its row.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane::panel {

struct AtrColumns {
    std::size_t period;
    std::size_t symbols;
    double* closes;  // the previous close
    double* values;
    std::uint64_t* counts;  // also the bar number of the step
    double* lasts;
};

void atr_book_row(const AtrColumns& book, const double* high, const double* low,
                  const double* close, double* output, bool commit);

}  // namespace quorvane::panel
