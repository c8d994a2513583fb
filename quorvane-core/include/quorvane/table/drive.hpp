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
#include "quorvane/steps/stores.hpp"
#include "quorvane/table/lanes.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::table {

// Columns a block of the time-major sweep a cell at a time (the indicators
// with windows) moves side by side: their cells stay in L1 while the sweep
// walks down the rows. (The sweep over lanes sizes its blocks itself.)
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

// One series of a pointwise indicator, kLanes bars at a time: each bar is
// its step over its own inputs, so a lane gives the bits the step over a
// double gives (and a bar with a non-finite input, NaN).
template <Pointwise I>
void run_pointwise(const typename I::Config& c, const std::byte* const* from, std::byte* const* to,
                   std::size_t n) {
    using V = LaneVector;
    const auto one = [&](std::size_t t) {
        Cell<I> cell;
        Rings<I> none;
        double bar[I::inputs];
        double values[I::outputs];
        const std::size_t at = t * sizeof(double);
        for (std::size_t k = 0; k < I::inputs; ++k) bar[k] = steps::load<double>(from[k] + at);
        advance<I>(cell, none.data(), c, bar, values);
        for (std::size_t k = 0; k < I::outputs; ++k) steps::store(to[k] + at, values[k]);
    };
    std::size_t t = 0;
    for (; t + kLanes <= n; t += kLanes) {
        const std::size_t at = t * sizeof(double);
        V bar[I::inputs];
        unsigned finite_lanes = lanes::kAll;
        for (std::size_t k = 0; k < I::inputs; ++k) {
            bar[k] = steps::load<V>(from[k] + at);
            finite_lanes &= lanes::bits(steps::is_finite(bar[k]));
        }
        if (finite_lanes != lanes::kAll) [[unlikely]] {
            for (std::size_t l = 0; l < kLanes; ++l) one(t + l);
            continue;
        }
        typename I::template StateOf<V> state{};
        V values[I::outputs];
        I::step(state, static_cast<Ring*>(nullptr), c, bar, values);
        for (std::size_t k = 0; k < I::outputs; ++k) steps::store(to[k] + at, values[k]);
    }
    for (; t < n; ++t) one(t);
}

// One series, from a fresh state.
template <class I>
void run_series(const typename I::Config& c, const std::array<InputRun, I::inputs>& in,
                const std::array<OutputRun, I::outputs>& out, double* scratch) {
    const std::size_t n = in[0].size();
    Cell<I> cell;
    Rings<I> rings = rings_for<I>(cell, scratch, c, n);
    // The runs' starts in locals: the stores of outputs may alias anything
    // in memory, and the runs' descriptions would be read again after each.
    const std::byte* from[I::inputs];
    std::byte* to[I::outputs];
    for (std::size_t k = 0; k < I::inputs; ++k) from[k] = in[k].bytes();
    for (std::size_t k = 0; k < I::outputs; ++k) to[k] = out[k].bytes();
    if constexpr (Pointwise<I>) {
        run_pointwise<I>(c, from, to, n);
        return;
    }
    // An indicator may move the series' first bars itself, faster than bar
    // by bar (`lead`: up to its first bar with a non-finite input), leaving
    // its cell as the steps would.
    std::size_t t = 0;
    if constexpr (requires { I::lead(cell.state, rings.data(), c, from, to, n); }) {
        t = I::lead(cell.state, rings.data(), c, from, to, n);
    }
    double bar[I::inputs];
    double values[I::outputs];
    for (; t < n; ++t) {
        const std::size_t at = t * sizeof(double);
        for (std::size_t k = 0; k < I::inputs; ++k) bar[k] = steps::load<double>(from[k] + at);
        advance<I>(cell, rings.data(), c, bar, values);
        for (std::size_t k = 0; k < I::outputs; ++k) steps::store(to[k] + at, values[k]);
    }
}

// Where bar t of column `col` (a byte offset) of a time-major block lies.
template <class Rows>
inline auto row_at(const Rows& rows, std::size_t t, std::size_t col) {
    return rows.data + static_cast<std::ptrdiff_t>(t) * rows.row_stride + static_cast<std::ptrdiff_t>(col);
}

// How many rows ahead the sweeps ask for their block's lines: rows lie a
// page or more apart, further than the processor's own prefetchers look.
inline constexpr std::size_t kAhead = 8;

// Asks for row t's lines of the block's columns [c0, c0 + width), inputs to
// read and (unless they are streamed, which bypasses the cache) outputs to
// write. Inlined where it is called: the compiler takes a function of
// prefetches alone for one without effects and drops its calls.
template <class I, bool Streaming = false>
[[gnu::always_inline]] inline void prefetch_rows(const std::array<panel::RowsIn, I::inputs>& in,
                          const std::array<panel::RowsOut, I::outputs>& out, std::size_t t, std::size_t c0,
                          std::size_t width) {
    constexpr std::size_t kLine = 64;
    const std::size_t first = c0 * sizeof(double);
    const std::size_t end = (c0 + width) * sizeof(double);
    for (std::size_t k = 0; k < I::inputs; ++k) {
        for (std::size_t at = first; at < end; at += kLine) __builtin_prefetch(row_at(in[k], t, at), 0, 3);
    }
    if constexpr (!Streaming) {
        for (std::size_t k = 0; k < I::outputs; ++k) {
            for (std::size_t at = first; at < end; at += kLine) __builtin_prefetch(row_at(out[k], t, at), 1, 3);
        }
    }
}

// Where row t of each input and output of a time-major block starts, kept
// in locals by the sweeps: the stores of outputs may alias anything in
// memory, and the compiler would read the blocks' descriptions again after
// every one.
template <class I>
struct RowPlaces {
    const std::byte* in[I::inputs];
    std::byte* out[I::outputs];

    [[gnu::always_inline]] RowPlaces(const std::array<panel::RowsIn, I::inputs>& ins,
                                     const std::array<panel::RowsOut, I::outputs>& outs, std::size_t t) {
        for (std::size_t k = 0; k < I::inputs; ++k) in[k] = row_at(ins[k], t, 0);
        for (std::size_t k = 0; k < I::outputs; ++k) out[k] = row_at(outs[k], t, 0);
    }
};

// One bar of column `col` (a byte offset) of a row through its cell, its
// outputs streamed or not (steps/stores.hpp).
template <class I, bool Streaming = false>
[[gnu::always_inline]] inline void cell_bar(Cell<I>& cell, Ring* rings, const typename I::Config& c,
                                            const RowPlaces<I>& row, std::size_t col) {
    double bar[I::inputs];
    double values[I::outputs];
    for (std::size_t k = 0; k < I::inputs; ++k) bar[k] = steps::load<double>(row.in[k] + col);
    advance<I>(cell, rings, c, bar, values);
    for (std::size_t k = 0; k < I::outputs; ++k) steps::put<Streaming>(row.out[k] + col, values[k]);
}

// Columns a block of the sweep over lanes moves side by side: as many as
// keep its states within kLaneBlockBytes of stack, a multiple of 64 from 64
// to 1,024. Rows lie a page or more apart, so each row a block starts is a
// new page for the processor to find; a wider block reads more of each.
inline constexpr std::size_t kLaneBlockBytes = 24 * 1024;
template <class I>
consteval std::size_t lane_block_columns() {
    using Lanes = typename I::template StateOf<LaneVector>;
    const std::size_t per_column = sizeof(Cell<I>) + sizeof(Lanes) / kLanes + 1;
    std::size_t columns = 1024;
    while (columns > 64 && columns * per_column > kLaneBlockBytes) columns /= 2;
    return columns;
}

// The sweep over lanes asks for its inputs' lines this many rows ahead,
// a line at a time as it goes across the row.
inline constexpr std::size_t kLaneAhead = 2;
inline constexpr std::size_t kLineDoubles = 64 / sizeof(double);

// A time-major block of an indicator whose step runs over lanes: neighbouring
// columns go kLanes at a time through one state over lanes while their
// counters agree and the bar's inputs are all finite. A bar where only some
// lanes' inputs are finite turns the group into a state a column; it is one
// state over lanes again as soon as the columns' counters agree.
template <LaneIndicator I>
void run_rows_in_lanes(const typename I::Config& c, const std::array<panel::RowsIn, I::inputs>& in,
                       const std::array<panel::RowsOut, I::outputs>& out) {
    using V = LaneVector;
    using One = typename I::State;
    using Lanes = typename I::template StateOf<V>;
    constexpr std::size_t kColumns = lane_block_columns<I>();
    constexpr std::size_t kGroups = kColumns / kLanes;
    const std::size_t n = in[0].rows;
    steps::with_stores(out, [&]<bool S>() __attribute__((always_inline)) {
        for (std::size_t c0 = 0; c0 < in[0].columns; c0 += kColumns) {
            const std::size_t width = std::min(kColumns, in[0].columns - c0);
            const std::size_t groups = width / kLanes;
            Lanes lanes[kGroups];
            bool split[kGroups];
            Cell<I> cells[kColumns];
            Rings<I> none;
            for (std::size_t g = 0; g < kGroups; ++g) {
                lanes[g] = Lanes{};
                split[g] = false;
            }
            for (std::size_t j = 0; j < width; ++j) cells[j] = Cell<I>{};
            for (std::size_t t = 0; t < n; ++t) {
                const RowPlaces<I> row(in, out, t);
                const RowPlaces<I> ahead(in, out, t + kLaneAhead < n ? t + kLaneAhead : t);
                for (std::size_t g = 0; g < groups; ++g) {
                    const std::size_t first = g * kLanes;
                    const std::size_t col = (c0 + first) * sizeof(double);
                    if (first % kLineDoubles == 0) {
                        for (std::size_t k = 0; k < I::inputs; ++k) __builtin_prefetch(ahead.in[k] + col, 0, 3);
                    }
                    if (!split[g]) {
                        V bar[I::inputs];
                        unsigned finite_lanes = lanes::kAll;
                        for (std::size_t k = 0; k < I::inputs; ++k) {
                            bar[k] = steps::load<V>(row.in[k] + col);
                            finite_lanes &= lanes::bits(steps::is_finite(bar[k]));
                        }
                        if (finite_lanes == lanes::kAll || finite_lanes == 0) [[likely]] {
                            V values[I::outputs];
                            if (finite_lanes == lanes::kAll) [[likely]] {
                                I::step(lanes[g], static_cast<Ring*>(nullptr), c, bar, values);
                            } else {
                                for (std::size_t k = 0; k < I::outputs; ++k) values[k] = steps::splat<V>(kNaN);
                            }
                            for (std::size_t k = 0; k < I::outputs; ++k) steps::put<S>(row.out[k] + col, values[k]);
                            continue;
                        }
                        One* to[kLanes];
                        for (std::size_t l = 0; l < kLanes; ++l) to[l] = &cells[first + l].state;
                        lanes::scatter(lanes[g], to);
                        split[g] = true;
                    }
                    for (std::size_t l = 0; l < kLanes; ++l) {
                        cell_bar<I, S>(cells[first + l], none.data(), c, row, col + l * sizeof(double));
                    }
                    bool same = true;
                    for (std::size_t l = 1; l < kLanes; ++l) {
                        same = same && lanes::same_counters(cells[first].state, cells[first + l].state);
                    }
                    if (same) {
                        const One* from[kLanes];
                        for (std::size_t l = 0; l < kLanes; ++l) from[l] = &cells[first + l].state;
                        lanes::gather(lanes[g], from);
                        split[g] = false;
                    }
                }
                for (std::size_t j = groups * kLanes; j < width; ++j) {
                    cell_bar<I, S>(cells[j], none.data(), c, row, (c0 + j) * sizeof(double));
                }
            }
        }
    });
}

// A time-major block, every column from a fresh state.
template <class I>
void run_rows(const typename I::Config& c, const std::array<panel::RowsIn, I::inputs>& in,
              const std::array<panel::RowsOut, I::outputs>& out, double* scratch) {
    if constexpr (LaneIndicator<I>) {
        run_rows_in_lanes<I>(c, in, out);
        return;
    }
    const std::size_t n = in[0].rows;
    const std::size_t per_column = window_doubles<I>(c, n);
    steps::with_stores(out, [&]<bool S>() __attribute__((always_inline)) {
        for (std::size_t c0 = 0; c0 < in[0].columns; c0 += kBlockColumns) {
            const std::size_t width = std::min(kBlockColumns, in[0].columns - c0);
            Cell<I> cells[kBlockColumns];
            Rings<I> rings[kBlockColumns];
            for (std::size_t j = 0; j < width; ++j) {
                cells[j] = Cell<I>{};
                rings[j] = rings_for<I>(cells[j], scratch + j * per_column, c, n);
            }
            for (std::size_t t = 0; t < n; ++t) {
                if (t + kAhead < n) prefetch_rows<I, S>(in, out, t + kAhead, c0, width);
                const RowPlaces<I> row(in, out, t);
                for (std::size_t j = 0; j < width; ++j) {
                    cell_bar<I, S>(cells[j], rings[j].data(), c, row, (c0 + j) * sizeof(double));
                }
            }
        }
    });
}

}  // namespace quorvane::table
