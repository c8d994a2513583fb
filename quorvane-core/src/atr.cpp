// Average true range: the mean of the first `period` true ranges, then moved
// by 1/period of the gap to each new true range.
#include <cstddef>

#include "kernel_support.hpp"
#include "quorvane/atr/kernel.hpp"
#include "quorvane/steps/atr.hpp"

namespace quorvane {

using detail::kNaN;

namespace {

// True range of bar i >= 1: reads high[i], low[i] and close[i - 1] only.
inline double true_range(InputRun high, InputRun low, InputRun close, std::size_t i) {
    return steps::true_range(high[i], low[i], close[i - 1]);
}

}  // namespace

void compute_atr(std::size_t period, InputRun high, InputRun low, InputRun close,
                 OutputRun output) {
    const std::size_t n = high.size();
    const std::size_t m = output.size();
    const OutputRun out = output;

    if (period == 0 || n <= period) {
        out.fill(0, m, kNaN);
        return;
    }
    // Bars 1 .. n - 1 are read (close up to n - 2); positions up to n - 1 written.
    detail::check_index(n - 1, m);
    detail::check_index(n - 1, low.size());
    detail::check_index(n - 2, close.size());

    // Positions period .. n - 1 all get a value; only the others need the NaN.
    out.fill(0, period, kNaN);
    out.fill(n, m - n, kNaN);

    const InputRun h = high;
    const InputRun l = low;
    const InputRun c = close;

    const steps::AtrWeights w(period);
    double sum = 0.0;
    for (std::size_t i = 1; i <= period; ++i) sum = steps::atr_fill(sum, true_range(h, l, c, i));
    double atr = steps::atr_seed(sum, w.divisor);
    out.store(period, atr);

    for (std::size_t i = period + 1; i < n; ++i) {
        atr = steps::atr_update(atr, true_range(h, l, c, i), w.reciprocal);
        out.store(i, atr);
    }
}

}  // namespace quorvane
