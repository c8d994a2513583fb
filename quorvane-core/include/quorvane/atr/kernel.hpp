// The one-series kernel of the average true range (src/atr.cpp).
#pragma once

#include <cstddef>

#include "quorvane/runs.hpp"

namespace quorvane {

// Average true range. Caller guarantees high, low, close and output of one length.
void compute_atr(std::size_t period, InputRun high, InputRun low, InputRun close,
                 OutputRun output);

}  // namespace quorvane
