// EMA's book (quorvane/book.hpp): its columns and its row.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane::panel {

struct EmaColumns {
    std::size_t period;
    std::size_t symbols;
    std::size_t* runs;
    double* values;
    std::uint64_t* counts;
    double* lasts;
};

void ema_book_row(const EmaColumns& book, const double* values, double* output, bool commit);

}  // namespace quorvane::panel
