// ATR over many series in one call (quorvane/panel.hpp says the contract).
// The row kernel reads the close of the row before.
#pragma once

#include <cstddef>
#include <span>

#include "quorvane/blocks.hpp"
#include "quorvane/runs.hpp"

namespace quorvane::panel {

void atr_rows(std::size_t period, RowsIn high, RowsIn low, RowsIn close, RowsOut output);
void atr_series(std::size_t period, std::span<const InputRun> high, std::span<const InputRun> low,
                std::span<const InputRun> close, std::span<const OutputRun> output);

}  // namespace quorvane::panel
