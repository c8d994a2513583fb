// ATR's many-series entry points: the row kernel and the book row of the
// variant in use, and series one after another, each through the one-series
// kernel.
#include <cstddef>
#include <span>

#include "quorvane/atr/book.hpp"
#include "quorvane/atr/kernel.hpp"
#include "quorvane/atr/panel.hpp"
#include "variant.hpp"

namespace quorvane::panel {

void atr_rows(std::size_t period, RowsIn high, RowsIn low, RowsIn close, RowsOut output) {
    kernels_in_use().atr_rows(period, high, low, close, output);
}

void atr_book_row(const AtrColumns& book, const double* high, const double* low,
                  const double* close, double* output, bool commit) {
    kernels_in_use().atr_book_row(book, high, low, close, output, commit);
}

void atr_series(std::size_t period, std::span<const InputRun> high, std::span<const InputRun> low,
                std::span<const InputRun> close, std::span<const OutputRun> output) {
    for (std::size_t k = 0; k < high.size(); ++k) {
        compute_atr(period, high[k], low[k], close[k], output[k]);
    }
}

}  // namespace quorvane::panel
