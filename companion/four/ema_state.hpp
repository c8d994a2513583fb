// The EMA's live state: the period, the weights and the average of
// quorvane's step (steps/ema.hpp).
#pragma once

#include "live_snapshot.hpp"
#include "live_states.hpp"

#include <quorvane/kernels.hpp>
#include <quorvane/steps/ema.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorvane::tools::live {

class EmaLive {
public:
    // Its byte in the bytes form's header: never to change.
    static constexpr Kind kind = Kind{2};
    static constexpr std::size_t inputs = 1;
    static constexpr std::size_t outputs = 1;
    using Out = double;

    explicit EmaLive(std::uint32_t period) : period_(period), weights_(period ? period : 1) {}

    double step(const double* in) {
        ++count_;
        if (period_ == 0) return last_ = kNaN;
        return last_ = state_.step(in[0], period_, weights_);
    }
    void extend(const InputRun* in, const OutputRun* out, std::size_t n) {
        if (n == 0) return;
        steps::EmaState s = state_;
        const steps::EmaWeights w = weights_;
        const std::size_t p = period_;
        double last = kNaN;
        for (std::size_t i = 0; i < n; ++i) {
            last = p == 0 ? kNaN : s.step(in[0][i], p, w);
            out[0].store(i, last);
        }
        state_ = s;
        count_ += n;
        last_ = last;
    }
    double peek(const double* in) const {
        if (period_ == 0) return kNaN;
        steps::EmaState copy = state_;
        return copy.step(in[0], period_, weights_);
    }
    bool ready() const { return period_ != 0 && !state_.seeking(period_) && !is_nan(state_.value); }
    std::uint64_t count() const { return count_; }
    double last() const { return last_; }
    std::array<std::uint32_t, 1> periods() const { return {period_}; }

    void write(SnapshotWriter& out) const {
        out.u32(period_);
        out.u64(count_);
        out.f64(last_);
        out.u64(state_.run);
        out.f64(state_.value);
    }
    static std::optional<EmaLive> read(SnapshotReader& in) {
        EmaLive s(in.u32());
        s.count_ = in.u64();
        s.last_ = in.f64();
        const std::uint64_t run = in.u64();
        s.state_.value = in.f64();
        if (!in.complete() || run > s.period_ || run > s.count_) return std::nullopt;
        s.state_.run = static_cast<std::size_t>(run);
        if (!s.possible()) return std::nullopt;
        return s;
    }

private:
    template <class> friend class Columns;
    // With the run within the period and the bars (checked before): a run
    // starts from -0.0, and a bar gives NaN until the average is seeded,
    // then the average (NaN for a value not finite).
    bool possible() const {
        if (count_ > kMostBars) return false;
        if (state_.run == 0 && !same_bits(state_.value, -0.0)) return false;
        if (period_ == 0 || state_.run < period_) return is_nan(last_);
        return is_nan(last_) || same_bits(last_, state_.value);
    }

    std::uint32_t period_;
    steps::EmaWeights weights_;
    steps::EmaState state_{};
    std::uint64_t count_ = 0;
    double last_ = kNaN;
};

}  // namespace quorvane::tools::live
