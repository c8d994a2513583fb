// The one-series kernel of the simple moving average (src/sma.cpp).
#pragma once

#include <cstddef>

#include "quorvane/runs.hpp"

namespace quorvane {

// Simple moving average over a trailing window of `period` values.
void compute_sma(std::size_t period, InputRun data, OutputRun output);

}  // namespace quorvane
