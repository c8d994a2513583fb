// Indicators over many series in one call. No Python, no allocation.
//
// Every series' result is bit for bit what the one-series kernel of
// kernels.hpp gives for that series alone: many chains of operations run side
// by side (vector lanes, several series in flight), each in its own fixed
// order.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "quorvane/kernels.hpp"

namespace quorvane::panel {

// A block of `rows` bars of `columns` series, time down the rows: the value
// of series c at bar t is the double at data + t * row_stride + c * 8 (the
// values of one bar lie side by side). Addresses need not be aligned.
struct RowsIn {
    const std::byte* data;
    std::ptrdiff_t row_stride;  // bytes from one bar to the next
    std::size_t rows;
    std::size_t columns;
};
struct RowsOut {
    std::byte* data;
    std::ptrdiff_t row_stride;
    std::size_t rows;
    std::size_t columns;
};

// Time-major blocks, swept bar by bar across the series. All blocks of one
// call have the same rows and columns; no output shares memory with an
// input or another output. Row 0 of a block is the first bar of its series
// (MACD's seeds read back up a column, ATR reads the close of the row
// before). A call uses at most 24 KiB of stack and allocates nothing; calls
// on disjoint columns may run on any number of threads at once.
void sma_rows(std::size_t period, RowsIn data, RowsOut output);
void ema_rows(std::size_t period, RowsIn data, RowsOut output);
void macd_rows(std::size_t fast_period, std::size_t slow_period, std::size_t signal_period,
               RowsIn data, RowsOut macd_output, RowsOut signal_output, RowsOut hist_output);
void atr_rows(std::size_t period, RowsIn high, RowsIn low, RowsIn close, RowsOut output);

// Series stored one after another, each contiguous: up to series_chunk of
// them per call, series k from data[k] into output[k] (of one length each).
inline constexpr std::size_t series_chunk = 8;
void sma_series(std::size_t period, std::span<const InputRun> data,
                std::span<const OutputRun> output);
void ema_series(std::size_t period, std::span<const InputRun> data,
                std::span<const OutputRun> output);
void macd_series(std::size_t fast_period, std::size_t slow_period, std::size_t signal_period,
                 std::span<const InputRun> data, std::span<const OutputRun> macd_output,
                 std::span<const OutputRun> signal_output, std::span<const OutputRun> hist_output);
void atr_series(std::size_t period, std::span<const InputRun> high, std::span<const InputRun> low,
                std::span<const InputRun> close, std::span<const OutputRun> output);

// The instruction-set variants of the row kernels: the names this processor
// runs (the baseline first), the one in use, and a way to choose another
// (false when the name is unknown or the processor lacks it). The names are
// "baseline" (SSE2 on x86, plain C++ elsewhere), "avx2" and "avx512". The
// first call picks avx2 where this processor runs it (avx512 was no faster),
// else the baseline, or the one the environment variable
// QUORVANE_TOOLS_VARIANT names if it runs here.
// use_variant may be called from any thread at any time: each kernel call
// reads the variant once when it starts; every variant gives the same bits.
std::span<const std::string_view> supported_variants();
std::string_view current_variant();
bool use_variant(std::string_view name);

}  // namespace quorvane::panel
