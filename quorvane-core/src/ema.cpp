// Exponential moving average: seeded with the mean of the first window of
// `period` consecutive finite values; non-finite values after it are passed
// over without touching the average.
#include "ema.hpp"

#include <cstddef>

#include "kernel_support.hpp"
#include "quorvane/ema/kernel.hpp"
#include "quorvane/steps/ema.hpp"

namespace quorvane {

using detail::is_finite;
using detail::kNaN;

detail::EmaStart detail::start_ema(std::size_t period, InputRun data, OutputRun output) {
    const std::size_t n = data.size();
    if (!detail::start_moving_average(period, n, output)) return {};

    const InputRun in = data;
    const OutputRun out = output;
    const std::size_t p = period;
    // Each position below n is written once, here or by the steps, NaN or value.

    // First window of p finite values. No window that starts at or before a
    // non-finite value can succeed, so the search resumes right after it;
    // it stops as soon as too few values remain.
    std::size_t run = 0;
    std::size_t j = 0;
    while (run < p && n - j >= p - run) {
        run = is_finite(in[j]) ? run + 1 : 0;
        ++j;
    }
    if (run < p) {
        out.fill(0, n, kNaN);
        return {};
    }
    // The window is in[j - p] .. in[j - 1].
    out.fill(0, j - 1, kNaN);

    const steps::EmaWeights w(p);
    double sum = -0.0;
    for (std::size_t k = j - p; k < j; ++k) sum = steps::ema_seed_add(sum, in[k]);
    const double average = steps::ema_seed(sum, w.divisor);
    out.store(j - 1, average);
    return {j, average, j < n};
}

void compute_ema(std::size_t period, InputRun data, OutputRun output) {
    detail::EmaStart start = detail::start_ema(period, data, output);
    if (!start.running) return;
    const steps::EmaWeights w(period);
    for (std::size_t j = start.next; j < data.size(); ++j) {
        detail::step_ema(data, output, j, start.average, w);
    }
}

}  // namespace quorvane
