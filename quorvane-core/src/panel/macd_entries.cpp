// MACD's many-series entry points: the row kernel (its periods checked first)
// and the book row of the variant in use, and series one after another, each
// through the one-series kernel.
#include <cstddef>
#include <span>

#include "quorvane/fault.hpp"
#include "quorvane/macd/book.hpp"
#include "quorvane/macd/kernel.hpp"
#include "quorvane/macd/panel.hpp"
#include "variant.hpp"

namespace quorvane::panel {

void macd_rows(std::size_t fast_period, std::size_t slow_period, std::size_t signal_period,
               RowsIn data, RowsOut macd_output, RowsOut signal_output, RowsOut hist_output) {
    if (data.rows == 0 || data.columns == 0) return;
    if (fast_period == 0 || fast_period >= slow_period || signal_period == 0) {
        report_fault("MACD periods must satisfy 1 <= fast < slow and signal >= 1");
    }
    kernels_in_use().macd_rows(fast_period, slow_period, signal_period, data, macd_output,
                               signal_output, hist_output);
}

void macd_book_row(const MacdColumns& book, const double* values, double* macd_output,
                   double* signal_output, double* hist_output, bool commit) {
    kernels_in_use().macd_book_row(book, values, macd_output, signal_output, hist_output, commit);
}

void macd_series(std::size_t fast_period, std::size_t slow_period, std::size_t signal_period,
                 std::span<const InputRun> data, std::span<const OutputRun> macd_output,
                 std::span<const OutputRun> signal_output, std::span<const OutputRun> hist_output) {
    for (std::size_t k = 0; k < data.size(); ++k) {
        compute_macd(fast_period, slow_period, signal_period, data[k], macd_output[k],
                     signal_output[k], hist_output[k]);
    }
}

}  // namespace quorvane::panel
