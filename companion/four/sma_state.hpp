// The SMA's live state: the period, the running sum of quorvane's step
// (steps/sma.hpp) and the window's values, read back for the value leaving it.
#pragma once

#include "live_ring.hpp"
#include "live_snapshot.hpp"
#include "live_states.hpp"

#include <quorvane/kernels.hpp>
#include <quorvane/steps/sma.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorvane::tools::live {

class SmaLive {
public:
    // Its byte in the bytes form's header: never to change.
    static constexpr Kind kind = Kind{1};
    static constexpr std::size_t inputs = 1;
    static constexpr std::size_t outputs = 1;
    using Out = double;

    explicit SmaLive(std::uint32_t period)
        : period_(period), reciprocal_(period ? steps::sma_reciprocal(period) : 0.0), ring_(period) {}

    double step(const double* in) {
        const double x = in[0];
        ++count_;
        if (period_ == 0) return last_ = kNaN;
        const double leaving = ring_.full() ? ring_.oldest() : 0.0;
        last_ = state_.step(x, leaving, period_, reciprocal_);
        ring_.push(x);
        return last_;
    }
    // Bars `period` and more into the run read the leaving value from the run
    // itself; the ring takes the run's last values at the end.
    void extend(const InputRun* in, const OutputRun* out, std::size_t n) {
        if (n == 0) return;
        if (period_ == 0) {
            out[0].fill(0, n, kNaN);
            count_ += n;
            last_ = kNaN;
            return;
        }
        const InputRun x = in[0];
        const OutputRun y = out[0];
        const std::size_t p = period_;
        const std::size_t head = n < p ? n : p;
        double last = kNaN;
        for (std::size_t i = 0; i < head; ++i) {
            const double v = x[i];
            last = state_.step(v, ring_.full() ? ring_.oldest() : 0.0, p, reciprocal_);
            y.store(i, last);
            ring_.push(v);
        }
        steps::SmaState s = state_;
        const double r = reciprocal_;
        for (std::size_t i = p; i < n; ++i) {
            last = s.step(x[i], x[i - p], p, r);
            y.store(i, last);
        }
        state_ = s;
        if (n > p) {
            // Only the last p of bars p .. n - 1 stay in the ring.
            for (std::size_t i = n - p > p ? n - p : p; i < n; ++i) ring_.push(x[i]);
        }
        count_ += n;
        last_ = last;
    }
    double peek(const double* in) const {
        if (period_ == 0) return kNaN;
        steps::SmaState copy = state_;
        return copy.step(in[0], ring_.full() ? ring_.oldest() : 0.0, period_, reciprocal_);
    }
    // A missing value in the sum ends the average for good.
    bool ready() const { return period_ != 0 && state_.seen >= period_ && !is_nan(state_.sum); }
    std::uint64_t count() const { return count_; }
    double last() const { return last_; }
    std::array<std::uint32_t, 1> periods() const { return {period_}; }

    void write(SnapshotWriter& out) const {
        out.u32(period_);
        out.u64(count_);
        out.f64(last_);
        out.u64(state_.seen);
        out.f64(state_.sum);
        ring_.write(out);
    }
    static std::optional<SmaLive> read(SnapshotReader& in) {
        SmaLive s(in.u32());
        s.count_ = in.u64();
        s.last_ = in.f64();
        const std::uint64_t seen = in.u64();
        s.state_.sum = in.f64();
        if (!s.ring_.read(in) || !in.complete()) return std::nullopt;
        if (seen != (s.count_ < s.period_ ? s.count_ : s.period_) || s.ring_.size() != seen) {
            return std::nullopt;
        }
        s.state_.seen = static_cast<std::size_t>(seen);
        if (!s.possible()) return std::nullopt;
        return s;
    }

private:
    template <class> friend class Columns;
    // With the window as long as the bars allow (checked before): the sum
    // and the last value those bars give.
    bool possible() const {
        if (count_ > kMostBars) return false;
        if (period_ == 0) return same_bits(state_.sum, -0.0) && is_nan(last_);
        if (count_ > period_) return same_value(last_, steps::sma_value(state_.sum, reciprocal_));
        // Every bar is still in the window: the sum is theirs from -0.0.
        double sum = -0.0;
        for (std::size_t k = ring_.size(); k-- > 0;) sum = steps::sma_fill(sum, ring_.back(k));
        if (!same_value(sum, state_.sum)) return false;
        return count_ < period_ ? is_nan(last_) : same_value(last_, steps::sma_value(sum, reciprocal_));
    }

    std::uint32_t period_;
    double reciprocal_;
    steps::SmaState state_{};
    Ring ring_;
    std::uint64_t count_ = 0;
    double last_ = kNaN;
};

}  // namespace quorvane::tools::live
