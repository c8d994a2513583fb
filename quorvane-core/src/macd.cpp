// MACD: fast EMA minus slow EMA, its signal EMA and the histogram. Both
// averages are seeded from the windows ending at the first index past the
// warm-up span whose value is not NaN, and seeded again whenever the fast
// average is NaN there. Only NaN counts as missing; infinities are values.
#include <algorithm>
#include <cstddef>

#include "kernel_support.hpp"
#include "quorvane/fault.hpp"
#include "quorvane/macd/kernel.hpp"
#include "quorvane/steps/macd.hpp"

namespace quorvane {

using detail::is_finite;
using detail::kNaN;
using detail::quieted;

namespace {

// in[last] + in[last - 1] + ... + in[last - length + 1], newest first, from -0.0.
double window_sum(InputRun in, std::size_t last, std::size_t length) {
    return steps::macd_window_sum([&](std::size_t k) { return in[last - k]; }, length);
}

// Where a NaN, +inf and -inf were last read, as index + 1 (0: never).
struct Sightings {
    std::size_t nan = 0;
    std::size_t pos_inf = 0;
    std::size_t neg_inf = 0;

    void note_non_finite(double x, std::size_t i) {
        if (x != x) {
            nan = i + 1;
        } else if (x > 0.0) {
            pos_inf = i + 1;
        } else {
            neg_inf = i + 1;
        }
    }

    // For the window from in[first] to the value read last: when it holds
    // what makes its newest-first sum NaN, sets `sum` to exactly that NaN and
    // returns true; false means the window has to be summed.
    //
    // Adding newest first, the sum turns NaN either at the newest NaN of the
    // window (then it is that NaN, quieted) or earlier, when both infinities
    // were met before it (then it is the NaN the hardware generates for
    // +inf + -inf, which every later addition keeps, add_first_nan). Without infinities
    // newer than the NaN, the values before it add up to a finite number or
    // an overflowed infinity, never to a NaN. With infinities of one sign
    // only, an overflow to the other one could still turn it NaN early: sum.
    bool nan_sum(InputRun in, std::size_t first, double& sum) const {
        if (nan > first) {
            const bool pos_newer = pos_inf > nan;
            const bool neg_newer = neg_inf > nan;
            if (pos_newer && neg_newer) {
                sum = in[pos_inf - 1] + in[neg_inf - 1];
                return true;
            }
            if (!pos_newer && !neg_newer) {
                sum = quieted(in[nan - 1]);
                return true;
            }
            return false;
        }
        if (pos_inf > first && neg_inf > first) {
            sum = in[pos_inf - 1] + in[neg_inf - 1];
            return true;
        }
        return false;
    }
};

// The seeds use what was seen while reading the data: no output shares its
// memory, so the values read stay as they were.
void run_macd(const steps::MacdWeights& w, InputRun in, std::size_t n, OutputRun macd_out,
              OutputRun signal_out, OutputRun hist_out) {
    const steps::MacdCoefficients<double> c(w);

    Sightings seen;
    auto seed = [&](std::size_t i, std::size_t period, double divisor) {
        double sum;
        if (!seen.nan_sum(in, i + 1 - period, sum)) sum = window_sum(in, i, period);
        return steps::macd_seed(sum, divisor);
    };

    std::size_t i = 0;
    const std::size_t warm_up = std::min(n, w.slow_period - 1);
    for (; i < warm_up; ++i) {
        const double x = in[i];
        if (!is_finite(x)) [[unlikely]] seen.note_non_finite(x, i);
        macd_out.store(i, kNaN);
        signal_out.store(i, kNaN);
        hist_out.store(i, kNaN);
    }

    double fast = kNaN;
    double slow = kNaN;
    double signal = kNaN;
    for (; i < n; ++i) {
        const double x = in[i];
        if (!is_finite(x)) [[unlikely]] {
            seen.note_non_finite(x, i);
            if (x != x) {
                macd_out.store(i, kNaN);
                signal_out.store(i, kNaN);
                hist_out.store(i, kNaN);
                continue;
            }
        }

        if (fast != fast) [[unlikely]] {
            fast = seed(i, w.fast_period, w.fast_divisor);
            // A NaN fast seed makes this index's outputs the fast seed's NaN
            // (the first operand of fast - slow) whatever the slow seed is,
            // and the next index that gets here seeds both again before the
            // slow average is read: the slow window need not be summed.
            slow = fast == fast ? seed(i, w.slow_period, w.slow_divisor) : fast;
        } else {
            steps::macd_smooth_both(fast, slow, x, c);
        }

        const double macd = fast - slow;
        macd_out.store(i, macd);
        signal = steps::macd_next_signal(signal, macd, w.signal_ready(i), c);
        signal_out.store(i, signal);
        hist_out.store(i, steps::macd_hist(macd, signal));
    }
}

}  // namespace

void compute_macd(std::size_t fast_period, std::size_t slow_period, std::size_t signal_period,
                  InputRun data, OutputRun macd_output, OutputRun signal_output,
                  OutputRun hist_output) {
    const std::size_t n = data.size();
    if (n == 0) return;
    if (fast_period == 0 || fast_period >= slow_period || signal_period == 0) {
        report_fault("MACD periods must satisfy 1 <= fast < slow and signal >= 1");
    }
    // Every position written is at most n - 1.
    detail::check_index(n - 1, macd_output.size());
    detail::check_index(n - 1, signal_output.size());
    detail::check_index(n - 1, hist_output.size());

    const steps::MacdWeights weights(fast_period, slow_period, signal_period);
    run_macd(weights, data, n, macd_output, signal_output, hist_output);
}

}  // namespace quorvane
