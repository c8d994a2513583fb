// SMA's book (quorvane/book.hpp): its columns, with a ring of `period` rows,
// and its row.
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

void sma_book_row(const SmaColumns& book, const double* values, double* output, bool commit);

}  // namespace quorvane::panel
