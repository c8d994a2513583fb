// SMA's many-series entry points: the row kernel and the book row of the
// variant in use, and series one after another, each through the one-series
// kernel.
#include <cstddef>
#include <span>

#include "quorvane/sma/book.hpp"
#include "quorvane/sma/kernel.hpp"
#include "quorvane/sma/panel.hpp"
#include "variant.hpp"

namespace quorvane::panel {

void sma_rows(std::size_t period, RowsIn data, RowsOut output) {
    kernels_in_use().sma_rows(period, data, output);
}

void sma_book_row(const SmaColumns& book, const double* values, double* output, bool commit) {
    kernels_in_use().sma_book_row(book, values, output, commit);
}

void sma_series(std::size_t period, std::span<const InputRun> data,
                std::span<const OutputRun> output) {
    for (std::size_t k = 0; k < data.size(); ++k) compute_sma(period, data[k], output[k]);
}

}  // namespace quorvane::panel
