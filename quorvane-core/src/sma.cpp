// Simple moving average: a window sum carried along the series and scaled by
// the reciprocal of the period.
#include <cstddef>

#include "kernel_support.hpp"
#include "quorvane/sma/kernel.hpp"
#include "quorvane/steps/sma.hpp"

namespace quorvane {

using detail::kNaN;

void compute_sma(std::size_t period, InputRun data, OutputRun output) {
    const std::size_t n = data.size();
    if (!detail::start_moving_average(period, n, output)) return;

    const InputRun in = data;
    const OutputRun out = output;
    const std::size_t p = period;

    // Positions p - 1 .. n - 1 all get a value; only the others need the NaN.
    out.fill(0, p - 1, kNaN);

    double sum = -0.0;
    for (std::size_t k = 0; k < p; ++k) sum = steps::sma_fill(sum, in[k]);
    const double r = steps::sma_reciprocal(p);
    out.store(p - 1, steps::sma_value(sum, r));

    // The entering minus the leaving value, added to the carried sum. A plain
    // loop: the carried sum is one chain of additions, so unrolling buys
    // nothing. Unrolled by eight it measured the same (n = 10^6, period 10,
    // this project's flags: 815 against 817 us, and again within noise after
    // the shared start went into kernel_support.hpp), so it was dropped.
    for (std::size_t i = p; i < n; ++i) {
        sum = steps::sma_slide(sum, in[i], in[i - p]);
        out.store(i, steps::sma_value(sum, r));
    }
}

}  // namespace quorvane
