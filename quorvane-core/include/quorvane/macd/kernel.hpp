// The one-series kernel of MACD (src/macd.cpp).
#pragma once

#include <cstddef>

#include "quorvane/runs.hpp"

namespace quorvane {

// MACD line, signal line and histogram. Caller guarantees
// 1 <= fast_period < slow_period, signal_period >= 1, and outputs of data.size().
void compute_macd(std::size_t fast_period, std::size_t slow_period, std::size_t signal_period,
                  InputRun data, OutputRun macd_output, OutputRun signal_output,
                  OutputRun hist_output);

}  // namespace quorvane
