// MACD over many series in one call (quorvane/panel.hpp says the contract).
// The row kernel reads its seeds back up a column.
#pragma once

#include <cstddef>
#include <span>

#include "quorvane/blocks.hpp"
#include "quorvane/runs.hpp"

namespace quorvane::panel {

void macd_rows(std::size_t fast_period, std::size_t slow_period, std::size_t signal_period,
               RowsIn data, RowsOut macd_output, RowsOut signal_output, RowsOut hist_output);
void macd_series(std::size_t fast_period, std::size_t slow_period, std::size_t signal_period,
                 std::span<const InputRun> data, std::span<const OutputRun> macd_output,
                 std::span<const OutputRun> signal_output, std::span<const OutputRun> hist_output);

}  // namespace quorvane::panel
