// The batch drivers of the table's indicators: a series run value by value,
// a time-major block swept bar by bar across its columns. Both move each
// series' cell with `advance` (step.hpp), so every mode gives the bits the
// live state gives bar by bar. No allocation: the windows' values go into
// scratch the caller provides (scratch_doubles says how much).
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "quorvane/kernels.hpp"
#include "quorvane/panel.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::table {

// Columns a block of the time-major sweep moves side by side: their cells
// stay in L1 while the sweep walks down the rows.
inline constexpr std::size_t kBlockColumns = 64;

// The doubles of windows one series of `length` values needs: a window never
// holds more values than the series has.
template <class I>
std::size_t window_doubles(const typename I::Config& c, std::size_t length) {
    std::size_t total = 0;
    for (std::size_t k = 0; k < I::windows; ++k) total += std::min(c.window(k), length);
    return total;
}

// Scratch for one thread: `columns` series of `length` values.
template <class I>
std::size_t scratch_doubles(const typename I::Config& c, std::size_t length, std::size_t columns) {
    return window_doubles<I>(c, length) * columns;
}

// The rings of a cell, their values at `values`, sized for `length` values.
template <class I>
Rings<I> rings_for(Cell<I>& cell, double* values, const typename I::Config& c, std::size_t length) {
    Rings<I> rings;
    std::size_t at = 0;
    for (std::size_t k = 0; k < I::windows; ++k) {
        rings.rings[k] = Ring(&cell.heads[k], values + at, c.window(k));
        at += std::min(c.window(k), length);
    }
    return rings;
}

// One series, from a fresh state.
template <class I>
void run_series(const typename I::Config& c, const std::array<InputRun, I::inputs>& in,
                const std::array<OutputRun, I::outputs>& out, double* scratch) {
    const std::size_t n = in[0].size();
    Cell<I> cell;
    Rings<I> rings = rings_for<I>(cell, scratch, c, n);
    double bar[I::inputs];
    double values[I::outputs];
    for (std::size_t t = 0; t < n; ++t) {
        for (std::size_t k = 0; k < I::inputs; ++k) bar[k] = in[k][t];
        advance<I>(cell, rings.data(), c, bar, values);
        for (std::size_t k = 0; k < I::outputs; ++k) out[k].store(t, values[k]);
    }
}

// A time-major block, every column from a fresh state.
template <class I>
void run_rows(const typename I::Config& c, const std::array<panel::RowsIn, I::inputs>& in,
              const std::array<panel::RowsOut, I::outputs>& out, double* scratch) {
    const std::size_t n = in[0].rows;
    const std::size_t per_column = window_doubles<I>(c, n);
    for (std::size_t c0 = 0; c0 < in[0].columns; c0 += kBlockColumns) {
        const std::size_t width = std::min(kBlockColumns, in[0].columns - c0);
        Cell<I> cells[kBlockColumns];
        Rings<I> rings[kBlockColumns];
        for (std::size_t j = 0; j < width; ++j) {
            cells[j] = Cell<I>{};
            rings[j] = rings_for<I>(cells[j], scratch + j * per_column, c, n);
        }
        for (std::size_t t = 0; t < n; ++t) {
            for (std::size_t j = 0; j < width; ++j) {
                const std::size_t col = (c0 + j) * sizeof(double);
                double bar[I::inputs];
                double values[I::outputs];
                for (std::size_t k = 0; k < I::inputs; ++k) {
                    bar[k] = steps::load<double>(in[k].data + static_cast<std::ptrdiff_t>(t) * in[k].row_stride +
                                                 static_cast<std::ptrdiff_t>(col));
                }
                advance<I>(cells[j], rings[j].data(), c, bar, values);
                for (std::size_t k = 0; k < I::outputs; ++k) {
                    steps::store(out[k].data + static_cast<std::ptrdiff_t>(t) * out[k].row_stride +
                                     static_cast<std::ptrdiff_t>(col),
                                 values[k]);
                }
            }
        }
    }
}

}  // namespace quorvane::table
