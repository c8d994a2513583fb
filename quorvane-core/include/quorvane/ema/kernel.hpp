// The one-series kernel of the exponential moving average (src/ema.cpp).
#pragma once

#include <cstddef>

#include "quorvane/runs.hpp"

namespace quorvane {

// Exponential moving average, seeded with the mean of the first window of
// `period` consecutive finite values; later non-finite values are passed over.
void compute_ema(std::size_t period, InputRun data, OutputRun output);

}  // namespace quorvane
