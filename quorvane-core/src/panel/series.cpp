// Series stored one after another: each through its one-series kernel.
#include "quorvane/panel.hpp"

namespace quorvane::panel {

// Each series is computed on its own, with no state carried from one to the next. Output is
// indexed by data's positions, so it needs at least data.size() runs.
void sma_series(std::size_t period, std::span<const InputRun> data,
                std::span<const OutputRun> output) {
    for (std::size_t k = 0; k < data.size(); ++k) compute_sma(period, data[k], output[k]);
}

void ema_series(std::size_t period, std::span<const InputRun> data,
                std::span<const OutputRun> output) {
    for (std::size_t k = 0; k < data.size(); ++k) compute_ema(period, data[k], output[k]);
}

void macd_series(std::size_t fast_period, std::size_t slow_period, std::size_t signal_period,
                 std::span<const InputRun> data, std::span<const OutputRun> macd_output,
                 std::span<const OutputRun> signal_output, std::span<const OutputRun> hist_output) {
    for (std::size_t k = 0; k < data.size(); ++k) {
        compute_macd(fast_period, slow_period, signal_period, data[k], macd_output[k],
                     signal_output[k], hist_output[k]);
    }
}

// high's size sets how many series there are; low, close and output are indexed with the same k,
// so each needs at least that many runs.
void atr_series(std::size_t period, std::span<const InputRun> high, std::span<const InputRun> low,
                std::span<const InputRun> close, std::span<const OutputRun> output) {
    for (std::size_t k = 0; k < high.size(); ++k) {
        compute_atr(period, high[k], low[k], close[k], output[k]);
    }
}

}  // namespace quorvane::panel
