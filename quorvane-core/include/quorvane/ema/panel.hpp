// EMA over many series in one call (quorvane/panel.hpp says the contract).
#pragma once

#include <cstddef>
#include <span>

#include "quorvane/blocks.hpp"
#include "quorvane/runs.hpp"

namespace quorvane::panel {

void ema_rows(std::size_t period, RowsIn data, RowsOut output);
void ema_series(std::size_t period, std::span<const InputRun> data,
                std::span<const OutputRun> output);

}  // namespace quorvane::panel
