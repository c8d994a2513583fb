// The exponential moving average in two parts, so that several series can
// move side by side (src/panel/series.cpp): the start (the search for the
// first window of finite values and the seed) and the steps after it.
#pragma once

#include <cstddef>

#include "kernel_support.hpp"
#include "quorvane/ema/kernel.hpp"
#include "quorvane/steps/ema.hpp"

namespace quorvane::detail {

// Where a series stands after its start: the next position to step and the
// average so far; `running` is false when the series is complete already
// (no window, or the window ends the series).
struct EmaStart {
    std::size_t next = 0;
    double average = 0.0;
    bool running = false;
};

// Writes every position up to the seed (NaN before it) and the positions
// beyond the series; the positions from `next` on are the steps' to write.
EmaStart start_ema(std::size_t period, InputRun in, OutputRun out);

// One step at position j: the average moves for a finite value, which it
// writes; a value that is not finite gets NaN and leaves it as it is.
inline void step_ema(InputRun in, OutputRun out, std::size_t j, double& average,
                     const steps::EmaWeights& w) {
    const double x = in[j];
    if (steps::is_finite(x)) {
        average = steps::ema_update(average, x, w.alpha, w.beta);
        out.store(j, average);
    } else {
        out.store(j, kNaN);
    }
}

}  // namespace quorvane::detail
